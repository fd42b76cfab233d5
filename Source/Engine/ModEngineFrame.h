/*
 * Walks a block in runs of up to frameRun frames, filling each run's ramps and LFO values before
 * handing it to the algorithm's callback. In record mode the finished runs and the closing
 * skeleton state are kept, and in replay mode they are handed out again instead of being computed.
 * One walker prepares a run just before use, the other one run ahead so its sines can interleave
 * with the callback. Both need at least one sample, since the display takes the last frame.
 */
#pragma once

// The skeleton shared by the four algorithms; included only by the engine's own .cpp files so
// the per-run lambda inlines.

#include "ModEngine.h"

namespace kavrel::engine
{
    // Fills out[0 .. n) with the ramp's next n values, exactly as n getNextValue() calls would.
    inline void fillRamp (LinearRamp& ramp, float* out, int n) noexcept
    {
        if (! ramp.isSmoothing())
        {
            const auto v = ramp.getTargetValue();

            for (int i = 0; i < n; ++i)
                out[i] = v;

            return;
        }

        for (int i = 0; i < n; ++i)
            out[i] = ramp.getNextValue();
    }
}

inline void ModEngine::beginRun (FrameRun& run, int firstSample, int numSamples) noexcept
{
    run.length = juce::jmin (frameRun, numSamples - firstSample);
    kavrel::engine::fillRamp (mixRamp, run.mix, run.length);
    kavrel::engine::fillRamp (depthRamp, run.depth, run.length);
    kavrel::engine::fillRamp (feedbackRamp, run.feedback, run.length);
}

// Run starts are derived afresh from numSamples, so it must equal the recorded pass's length: 130
// samples read cache entries 0 to 2, holding 64, 64 and 2 frames.
template <typename PerRun>
void ModEngine::replayRuns (int numSamples, PerRun&& perRun)
{
    int k = 0;

    for (int start = 0; start < numSamples; start += frameRun)
        perRun (start, static_cast<const FrameRun&> (runCache[(size_t) k++]));

    // Leaves ramps, phase and smoothing where the recorded pass ended, so a replay never advances
    // them a second time.
    restoreSkeleton (runCacheEnd);
    const auto& last = runCache[(size_t) k - 1];
    publishDisplay (last.lfoLeft[last.length - 1], last.lfoRight[last.length - 1]);
}

template <typename PerRun>
void ModEngine::forEachRun (int numSamples, PerRun&& perRun)
{
    if (runCacheMode == RunCacheMode::replay)
    {
        replayRuns (numSamples, perRun);
        return;
    }

    const auto recording = runCacheMode == RunCacheMode::record;
    FrameRun run;

    for (int start = 0, k = 0; start < numSamples; start += frameRun, ++k)
    {
        beginRun (run, start, numSamples);
        fillLfoRun (run);

        if (recording)
            runCache[(size_t) k] = run;

        perRun (start, run);
    }

    if (recording)
        runCacheEnd = saveSkeleton();

    publishDisplay (run.lfoLeft[run.length - 1], run.lfoRight[run.length - 1]);
}

template <typename PerRun>
void ModEngine::forEachRunWithLfoAhead (int numSamples, PerRun&& perRun)
{
    if (runCacheMode == RunCacheMode::replay)
    {
        // Replayed runs already hold finished LFO values, so ahead() has nothing to do.
        replayRuns (numSamples, [&] (int start, const FrameRun& run) { perRun (start, run, [] {}); });
        return;
    }

    const auto recording = runCacheMode == RunCacheMode::record;
    FrameRun runs[2];
    int current = 0;
    const auto vectorSine = (LfoShape) params.lfoShape == LfoShape::Sine;
    const auto offset = lfoOffsetCycles();

    beginRun (runs[0], 0, numSamples);
    fillLfoRun (runs[0]);

    for (int start = 0, k = 0; start < numSamples; start += frameRun, ++k)
    {
        auto& run = runs[current];
        auto& next = runs[1 - current];

        if (recording)
            runCache[(size_t) k] = run;

        const auto hasNext = start + frameRun < numSamples;
        int pieces = 0, done = 0;
        auto sinesOk = true;

        if (hasNext)
        {
            // The ramps and the phase walk run in order; only the sines wait for ahead().
            beginRun (next, start + frameRun, numSamples);
            // From here the member ramps and phase are already a run ahead, so perRun must take
            // its values from `run`.
            walkLfoPhases (next);
            // A last run of 50 frames pads to 56, giving 7 pieces.
            pieces = vectorSine ? paddedLength (next.length) / lfoPiece : 0;
        }

        const auto ahead = [&]
        {
            // Surplus calls do nothing; a failed piece still lets later ones run, but sinesOk
            // stays false.
            if (done < pieces)
                sinesOk = lfoSinePiece (next, done++, offset) && sinesOk;
        };

        perRun (start, static_cast<const FrameRun&> (run), ahead);

        if (hasNext)
        {
            while (done < pieces)
                ahead();

            finishLfoRun (next, vectorSine && sinesOk);
        }

        current = 1 - current;
    }

    if (recording)
        runCacheEnd = saveSkeleton();

    // The index flipped after the final run, so the other slot holds it.
    const auto& last = runs[1 - current];
    publishDisplay (last.lfoLeft[last.length - 1], last.lfoRight[last.length - 1]);
}
