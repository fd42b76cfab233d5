// Cost of each effect type per stereo frame at 48 kHz in 512-frame blocks, beside a JUCE peer
// doing comparable work in the same run. Prints a table of ns per frame and the ratio to the peer.

#include "Engine/ModEngine.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr float rateHz = 0.5f, depth = 0.7f, mix = 0.5f, feedback = 0.5f;

    juce::AudioBuffer<float> makeNoise()
    {
        juce::AudioBuffer<float> b (2, blockSize);
        juce::Random random (42);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                b.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

        return b;
    }

    // Runs `processBlock (buffer)` over a fresh copy of one noise block per iteration. The 4 KB copy
    // is timed too (pausing the timer would cost more); both sides of a pair pay it alike.
    template <typename Process>
    void runBlocks (benchmark::State& state, Process&& processBlock)
    {
        const auto source = makeNoise();
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::ScopedNoDenormals noDenormals;

        for (auto _ : state)
        {
            buffer.makeCopyOf (source, true);

            processBlock (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    void kavrel (benchmark::State& state, EffectType type)
    {
        ModEngine engine;
        engine.params.effectType = (int32_t) type;
        engine.params.rateHz = rateHz;
        engine.params.depth = depth;
        engine.params.mix = mix;
        engine.params.feedback = type == EffectType::Chorus || type == EffectType::Tremolo ? 0.0f : feedback;
        engine.prepare (sampleRate, blockSize);

        const TransportInfo transport;
        runBlocks (state, [&] (juce::AudioBuffer<float>& b) { engine.process (b, transport, false); });
    }

    juce::dsp::ProcessSpec stereoSpec() { return { sampleRate, (juce::uint32) blockSize, 2 }; }

    void oscillatorTremolo (benchmark::State& state)
    {
        // One sine oscillator per channel, right a quarter cycle ahead, driving a mixed gain.
        juce::dsp::Oscillator<float> left ([] (float x) { return std::sin (x); });
        juce::dsp::Oscillator<float> right ([] (float x) { return std::sin (x + juce::MathConstants<float>::halfPi); });

        for (auto* osc : { &left, &right })
        {
            osc->prepare ({ sampleRate, (juce::uint32) blockSize, 1 });
            osc->setFrequency (rateHz, true);
        }

        runBlocks (state, [&] (juce::AudioBuffer<float>& b)
        {
            auto* l = b.getWritePointer (0);
            auto* r = b.getWritePointer (1);

            for (int i = 0; i < blockSize; ++i)
            {
                l[i] *= (1.0f - mix) + mix * (1.0f - (0.5f - 0.5f * left.processSample (0.0f)) * depth);
                r[i] *= (1.0f - mix) + mix * (1.0f - (0.5f - 0.5f * right.processSample (0.0f)) * depth);
            }
        });
    }

    void juceChorus (benchmark::State& state, float centreDelayMs, float chorusFeedback)
    {
        juce::dsp::Chorus<float> chorus;
        chorus.prepare (stereoSpec());
        chorus.setRate (rateHz);
        chorus.setDepth (depth);
        chorus.setCentreDelay (centreDelayMs);
        chorus.setFeedback (chorusFeedback);
        chorus.setMix (mix);

        runBlocks (state, [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block (b);
            chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
        });
    }

    void jucePhaser (benchmark::State& state)
    {
        juce::dsp::Phaser<float> phaser;
        phaser.prepare (stereoSpec());
        phaser.setRate (rateHz);
        phaser.setDepth (depth);
        phaser.setCentreFrequency (600.0f);
        phaser.setFeedback (feedback);
        phaser.setMix (mix);

        runBlocks (state, [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block (b);
            phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
        });
    }

    // Console output as usual, plus the adjusted CPU time of every run (steadier than wall time on a busy machine), for the table.
    class CollectingReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration)
                    nsPerBlock[run.benchmark_name()] = run.GetAdjustedCPUTime();

            ConsoleReporter::ReportRuns (runs);
        }

        std::map<std::string, double> nsPerBlock;
    };

    struct Pair
    {
        const char* effect;
        const char* peer;
    };

    const Pair pairs[] = {
        { "Tremolo", "Oscillator-driven gain" },
        { "Chorus", "juce::dsp::Chorus (9 ms)" },
        { "Flanger", "juce::dsp::Chorus (3 ms, feedback 0.5)" },
        { "Phaser", "juce::dsp::Phaser (6 stages, feedback 0.5)" },
    };
}

int main (int argc, char** argv)
{
    const auto reg = [] (const std::string& name, auto fn)
    {
        benchmark::RegisterBenchmark (name.c_str(), fn)->Unit (benchmark::kNanosecond);
    };

    reg ("Kavrel/Tremolo", [] (benchmark::State& s) { kavrel (s, EffectType::Tremolo); });
    reg ("Peer/Tremolo", oscillatorTremolo);
    reg ("Kavrel/Chorus", [] (benchmark::State& s) { kavrel (s, EffectType::Chorus); });
    reg ("Peer/Chorus", [] (benchmark::State& s) { juceChorus (s, 9.0f, 0.0f); });
    reg ("Kavrel/Flanger", [] (benchmark::State& s) { kavrel (s, EffectType::Flanger); });
    reg ("Peer/Flanger", [] (benchmark::State& s) { juceChorus (s, 3.0f, feedback); });
    reg ("Kavrel/Phaser", [] (benchmark::State& s) { kavrel (s, EffectType::Phaser); });
    reg ("Peer/Phaser", jucePhaser);

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    std::printf ("\nStereo frame at 48 kHz, 512-frame blocks (CPU ns per frame; ratio = Kavrel / peer)\n");
    std::printf ("%-9s %10s   %-44s %10s %8s\n", "effect", "Kavrel", "peer", "peer", "ratio");

    for (const auto& p : pairs)
    {
        const auto ours = reporter.nsPerBlock.find (std::string ("Kavrel/") + p.effect);
        const auto theirs = reporter.nsPerBlock.find (std::string ("Peer/") + p.effect);

        if (ours == reporter.nsPerBlock.end() || theirs == reporter.nsPerBlock.end())
            continue;

        const auto a = ours->second / blockSize;
        const auto b = theirs->second / blockSize;
        std::printf ("%-9s %10.2f   %-44s %10.2f %8.2f\n", p.effect, a, p.peer, b, a / b);
    }

    return 0;
}
