/*
 * Builds parameters, transports and test signals, runs them through a ModEngine block by block,
 * and measures the result. A test usually calls makeParams, adjusts single fields, then calls
 * prepareEngine and render, and reads the buffer with peak or firstDifference. The helpers share
 * no state, and noise is seeded, so a repeated run gets the same input.
 */
#pragma once

#include "Engine/ModEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <vector>

namespace kavrel::test
{
    // Fields not named here keep their ModParams defaults, so a test that depends on the LFO
    // shape, sync or lo-cut has to set them itself before preparing.
    inline ModParams makeParams (EffectType type, float depth, float mix, float feedback = 0.0f)
    {
        ModParams p;
        p.effectType = (int32_t) type;
        p.depth = depth;
        p.mix = mix;
        p.feedback = feedback;
        return p;
    }

    // The parameters go in first because prepare() snaps the ramps to them; assigned afterwards, a
    // new mix would fade in over 30 ms.
    inline void prepareEngine (ModEngine& engine, const ModParams& p, double sampleRate = 48000.0, int maxBlock = 4096)
    {
        engine.params = p;
        engine.prepare (sampleRate, maxBlock);
    }

    // A transport that pins a "1/4"-synced LFO to `phaseCycles` at the start of every block; with
    // one-sample blocks the LFO then sits still at that phase.
    inline TransportInfo pinnedPhase (double phaseCycles)
    {
        // At 120 BPM a quarter-note cycle is one beat, so the beat position equals the phase in
        // cycles. For "1/2" the phase is half the value given.
        TransportInfo t;
        t.bpm = 120.0;
        t.hasPpqPosition = true;
        t.ppqPosition = phaseCycles;
        return t;
    }

    // Runs `buffer` through the engine in place, in blocks of blockSize (the last may be shorter).
    inline void render (ModEngine& engine, juce::AudioBuffer<float>& buffer, int blockSize,
                        const TransportInfo& transport = {}, bool bypassed = false)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
            // This buffer only refers to the caller's samples, so processing it changes `buffer`
            // itself.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            engine.process (block, transport, bypassed);
        }
    }

    // Calls f for the whole of channel 0 before channel 1. With a stateful f such as the one in
    // noise(), the channels therefore differ, and a mono signal equals the left channel of a
    // stereo one of the same length and seed.
    inline juce::AudioBuffer<float> makeSignal (int channels, int numSamples,
                                                const std::function<float (int channel, int i)>& f)
    {
        juce::AudioBuffer<float> b (channels, numSamples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                b.setSample (c, i, f (c, i));

        return b;
    }

    inline juce::AudioBuffer<float> sine (int channels, int numSamples, double hz, double sampleRate = 48000.0,
                                          float amplitude = 0.5f)
    {
        return makeSignal (
            channels, numSamples,
            [=] (int, int i)
            { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate); });
    }

    inline juce::AudioBuffer<float> noise (int channels, int numSamples, juce::int64 seed = 1234)
    {
        juce::Random random (seed);
        return makeSignal (channels, numSamples, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
    }

    inline juce::AudioBuffer<float> impulse (int channels, int numSamples, int at, float height = 1.0f)
    {
        return makeSignal (channels, numSamples, [=] (int, int i) { return i == at ? height : 0.0f; });
    }

    // Largest magnitude of one channel over [start, start + length).
    inline float peak (const juce::AudioBuffer<float>& b, int channel, int start, int length)
    {
        float m = 0.0f;

        // jmax keeps m when the sample is NaN, so finiteness needs its own check.
        for (int i = start; i < start + length; ++i)
            m = juce::jmax (m, std::abs (b.getSample (channel, i)));

        return m;
    }

    // Index of the first sample that differs bit for bit, or -1.
    inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
    {
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            if (! (a.getSample (channel, i) == b.getSample (channel, i)))
                return i;

        // With equal samples but different lengths, the shorter length counts as the first
        // difference: 3 against 5 samples gives 3.
        return a.getNumSamples() == b.getNumSamples() ? -1 : juce::jmin (a.getNumSamples(), b.getNumSamples());
    }
}
