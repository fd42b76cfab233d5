#pragma once

// Shared by the benchmark files: the common settings, the noise block and the block loop.

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace kavrel::bench
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr float rateHz = 0.5f, depth = 0.7f, mix = 0.5f, feedback = 0.5f;

    inline juce::AudioBuffer<float> makeNoise (int numSamples)
    {
        juce::AudioBuffer<float> b (2, numSamples);
        juce::Random random (42);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                b.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

        return b;
    }

    // Runs `processBlock (buffer)` over a fresh copy of one noise block per iteration. The copy is
    // timed too (pausing the timer would cost more); every row pays it alike.
    template <typename Process>
    void runBlocks (benchmark::State& state, Process&& processBlock, int numSamples = blockSize)
    {
        const auto source = makeNoise (numSamples);
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::ScopedNoDenormals noDenormals;

        for (auto _ : state)
        {
            buffer.makeCopyOf (source, true);

            processBlock (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (state.iterations() * numSamples);
    }

    // Registers the DaisySP rows ("DaisySP/<type>"); does nothing when the benchmark was built
    // without the DaisySP source. Returns whether it registered any.
    bool registerDaisySPPeers();
} // namespace kavrel::bench
