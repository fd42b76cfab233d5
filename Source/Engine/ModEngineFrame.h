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

template <typename PerRun>
void ModEngine::forEachRun (int numSamples, PerRun&& perRun)
{
    FrameRun run;

    for (int start = 0; start < numSamples; start += frameRun)
    {
        run.length = juce::jmin (frameRun, numSamples - start);

        // All three ramps advance once per sample in every algorithm.
        kavrel::engine::fillRamp (mixRamp, run.mix, run.length);
        kavrel::engine::fillRamp (depthRamp, run.depth, run.length);
        kavrel::engine::fillRamp (feedbackRamp, run.feedback, run.length);
        fillLfoRun (run);

        perRun (start, run);
    }

    publishDisplay (run.lfoLeft[run.length - 1], run.lfoRight[run.length - 1]);
}
