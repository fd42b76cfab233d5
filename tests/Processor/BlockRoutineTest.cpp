/*
 * Drives blocks of audio through the plug-in processor, normally and bypassed, and checks the
 * samples, the peak meters, the level history and the graph phase. Rig owns one prepared processor
 * and a running sample index, so a signal written as a function of that index continues from one
 * run to the next. Setting a parameter prepares the processor again, which drops a half-filled
 * history step, so the tests set parameters before the audio they measure. The last two tests
 * compare longer streams: one across host block sizes, the other around a type change with fades
 * on and off.
 */
#include "Processor/FactoryPresets.h"
#include "Processor/KavrelModAudioProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>

namespace
{
    using History = std::array<float, KavrelModAudioProcessor::historySize>;

    // A processor as a host prepares it, with the four host parameters in their own units.
    struct Rig
    {
        explicit Rig (double sampleRate = 48000.0, int channels = 2, int maxBlock = 4096)
            : numChannels (channels), rate (sampleRate), blockSize (maxBlock)
        {
            // The channel layout and rate are set before prepareToPlay, so the processor already
            // knows its channel count when it prepares.
            processor.setPlayConfigDetails (channels, channels, sampleRate, maxBlock);
            processor.prepareToPlay (sampleRate, maxBlock);
        }

        // Sets a parameter and prepares again, so it applies from the first sample without a ramp.
        void set (const char* id, float value)
        {
            auto* parameter = processor.parameters.getParameter (id);
            // setValueNotifyingHost takes a normalised value from 0 to 1, so the value in the
            // parameter's own units is converted first.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            processor.prepareToPlay (rate, blockSize);
        }

        // Processes numSamples of f (channel, index) in one block and returns the output.
        juce::AudioBuffer<float> run (int numSamples, const std::function<float (int, int)>& f, bool bypassed = false)
        {
            juce::AudioBuffer<float> buffer (numChannels, numSamples);

            // The index passed to f counts from the first run of this Rig, not from the start of
            // the block: after a run of 512, the next block starts at i = 512.
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (c, i, f (c, sampleCount + i));

            sampleCount += numSamples;
            juce::MidiBuffer midi;

            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);

            return buffer;
        }

        History history() const
        {
            // Zeroed first and then filled by the processor, so callers get a snapshot that later
            // blocks do not alter.
            History h {};
            processor.copyLevelHistory (h);
            return h;
        }

        KavrelModAudioProcessor processor;
        int numChannels;
        double rate;
        int blockSize;
        // Advanced by run only. Neither set nor a direct prepareToPlay resets it, so a test signal
        // goes on where it was.
        int sampleCount = 0;
    };

}

TEST (BlockRoutine, HistoryStepIsOneMillisecond)
{
    // The step is a thousandth of the rate in whole samples: 44100 gives 44.1, so 44. Rates below
    // 1000, such as 499, still give at least one sample, and a zero or negative rate gives the 48
    // samples of a 48 kHz stream.
    const struct
    {
        double rate;
        int step;
    } cases[] = {
        { 44100.0, 44 }, { 48000.0, 48 }, { 22050.0, 22 }, { 8000.0, 8 },    { 96000.0, 96 },
        { 400.0, 1 },    { 499.0, 1 },    { 0.0, 48 },     { -44100.0, 48 },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.rate);
        EXPECT_EQ (rig.processor.getHistoryStepLength(), c.step) << "wrong history step at " << c.rate << " Hz";
    }
}

TEST (BlockRoutine, HistoryStepsRunAcrossBlockBoundaries)
{
    Rig rig (44100.0);
    rig.set ("mix", 0.0f); // exact passthrough, so the history sees the input

    // A rising ramp: each entry holds the last (largest) sample of its 44-sample step.
    rig.run (512, [] (int, int i) { return (float) (i + 1) / 1024.0f; });
    auto h = rig.history();

    // 512 samples hold 11 full steps of 44 (484 samples) and leave 28 over. The newest entry sits
    // at index 255, so k = 0 reads index 245 and expects 44/1024, while k = 10 reads 255 and
    // expects 484/1024.
    for (int k = 0; k < 11; ++k)
        EXPECT_FLOAT_EQ (h[(size_t) (256 - 11 + k)], (float) (44 * (k + 1)) / 1024.0f) << "wrong history entry " << k;

    EXPECT_EQ (h[256 - 12], 0.0f) << "512 samples wrote more than 11 entries";

    // 28 samples are pending: 15 more do not complete the step, the 16th does.
    rig.run (15, [] (int, int) { return 0.9f; });
    EXPECT_EQ (rig.history(), h) << "a step completed before 44 samples";

    // The completing sample is only 0.1, yet the entry must be 0.9: an entry holds the peak of its
    // step, not its last sample. The 28 pending ramp samples reach at most 0.5, so they do not
    // hide the 0.9.
    rig.run (1, [] (int, int) { return 0.1f; });
    h = rig.history();
    EXPECT_FLOAT_EQ (h[255], 0.9f) << "the step carried over the block boundary was not completed";
    // The new entry pushed the earlier ones down by one, so the 484/1024 that was at 255 is now at
    // 254.
    EXPECT_FLOAT_EQ (h[254], 11.0f * 44.0f / 1024.0f);
}

TEST (BlockRoutine, PreparingAgainKeepsTheHistoryButRestartsTheStep)
{
    Rig rig (48000.0);
    rig.set ("mix", 0.0f);
    rig.run (100, [] (int, int) { return 0.5f; }); // two entries, four samples pending
    const auto before = rig.history();

    // At the new rate a step is 44 samples instead of 48, and the four pending samples must be
    // dropped.
    rig.processor.prepareToPlay (44100.0, 4096);
    EXPECT_EQ (rig.history(), before) << "prepareToPlay cleared the history";

    // Had the four pending samples survived, 4 + 43 = 47 would have passed 44 and written an entry
    // here.
    rig.run (43, [] (int, int) { return 0.25f; });
    EXPECT_EQ (rig.history(), before) << "the pending step survived prepareToPlay";

    // This is the 44th sample since preparing. The entry reads 0.25, so the 0.5 peak of the
    // dropped samples is gone as well.
    rig.run (1, [] (int, int) { return 0.25f; });
    EXPECT_FLOAT_EQ (rig.history()[255], 0.25f);
}

TEST (BlockRoutine, MetersClampChannelIndicesAndMirrorMono)
{
    {
        Rig rig;
        rig.set ("mix", 0.0f);
        // Channel 0 is negative, so its expected level of 0.25 shows that the meters take absolute
        // values. With the mix at 0 the output meters must read the same as the input.
        rig.run (256, [] (int c, int) { return c == 0 ? -0.25f : 0.75f; });

        const struct
        {
            bool output;
            int channel;
            float level;
        } cases[] = {
            { false, 0, 0.25f }, { false, 1, 0.75f }, { true, 5, 0.75f }, { true, -3, 0.25f }, { false, 99, 0.75f },
        };

        // Indices past the end read the last channel and negative ones read channel 0: 5 and 99
        // give 0.75, -3 gives 0.25.
        for (const auto& c : cases)
            EXPECT_EQ (rig.processor.getLevel (c.output, c.channel), c.level)
                << "wrong " << (c.output ? "output" : "input") << " level for channel index " << c.channel;
    }

    {
        Rig rig (48000.0, 1);
        // A single sample of 0.6 among 0.1s tells a block peak from an average or a last-sample
        // reading. The mix keeps its default here, so the output level is not known in advance and
        // only the two channel readings are compared with each other.
        rig.run (256, [] (int, int i) { return i == 17 ? 0.6f : 0.1f; });
        EXPECT_EQ (rig.processor.getLevel (false, 1), rig.processor.getLevel (false, 0)) << "mono input meters differ";
        EXPECT_EQ (rig.processor.getLevel (false, 0), 0.6f);
        EXPECT_EQ (rig.processor.getLevel (true, 1), rig.processor.getLevel (true, 0)) << "mono output meters differ";
    }
}

TEST (BlockRoutine, NonFiniteSamplesNeverReachMetersOrHistory)
{
    for (const auto bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN() })
    {
        Rig rig;
        rig.set ("mix", 0.0f); // the bad sample reaches the output too
        // 48 samples are exactly one history step at 48 kHz, so one entry is due by the end of the
        // block.
        rig.run (48, [bad] (int c, int i) { return c == 0 && i == 5 ? bad : 0.1f; });

        for (const auto output : { false, true })
        {
            const auto level = rig.processor.getLevel (output, 0);
            EXPECT_TRUE (std::isfinite (level)) << "non-finite meter reading for " << bad;
            // Two outcomes are accepted for the affected channel: the whole block reads 0, or the
            // bad sample is skipped and the rest gives 0.1. The next test narrows this to 0 for
            // positive infinity.
            EXPECT_TRUE (level == 0.0f || level == 0.1f) << "meter reading " << level << " for a block holding " << bad;
        }

        EXPECT_EQ (rig.processor.getLevel (false, 1), 0.1f);

        // The bad sample must add nothing to the peak but still count towards the step. If it were
        // not counted, only 47 samples would be pending and the newest entry would still be 0.
        const auto h = rig.history();
        EXPECT_FLOAT_EQ (h[255], 0.1f) << "history entry took " << bad << " or the step did not count it";
    }
}

TEST (BlockRoutine, InfiniteSampleStoresZeroAsThatChannelsPeak)
{
    Rig rig;
    rig.set ("mix", 0.0f);
    // One infinite sample makes the peak of channel 1 read 0 for the block, although its other 63
    // samples are 0.2. Channel 0 must keep its own peak.
    rig.run (64, [] (int c, int i) { return c == 1 && i == 3 ? std::numeric_limits<float>::infinity() : 0.2f; });
    EXPECT_EQ (rig.processor.getLevel (false, 1), 0.0f);
    EXPECT_EQ (rig.processor.getLevel (true, 1), 0.0f);
    EXPECT_EQ (rig.processor.getLevel (false, 0), 0.2f);
}

TEST (BlockRoutine, BypassLeavesAudioWhileMetersHistoryAndGraphMove)
{
    Rig rig;
    rig.set ("type", 3.0f);
    rig.set ("depth", 100.0f);
    rig.set ("mix", 100.0f);

    // The second channel runs one radian ahead. A 512-sample block spans about 5.1 radians, more
    // than half a cycle, so each block contains a peak close to 0.5 on both channels.
    const auto input = [] (int c, int i) { return 0.5f * std::sin ((float) i * 0.01f + (float) c); };
    float lastPhase = -1.0f;

    for (int block = 0; block < 8; ++block)
    {
        // Read before run, which advances the counter; the comparison below needs the index the
        // block started at.
        const auto start = rig.sampleCount;
        const auto out = rig.run (512, input, true);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (out.getSample (c, i), input (c, start + i)) << "bypassed tremolo changed sample " << i;

        // lastPhase starts at -1, so a phase of 0 after the first block would still pass. Each
        // later block must move the phase strictly forward.
        const auto phase = rig.processor.getEngineDisplay().phaseCycles;
        EXPECT_GT (phase, lastPhase) << "graph phase stood still while bypassed";
        lastPhase = phase;
    }

    EXPECT_EQ (rig.processor.getLevel (true, 0), rig.processor.getLevel (false, 0));
    EXPECT_GT (rig.processor.getLevel (true, 0), 0.4f) << "output meter did not follow the bypassed audio";
    // 4096 samples make 85 full steps, the last one covering samples 4032 to 4079. There channel 0
    // peaks near 0.25 and channel 1 near 0.41, so this passes only if an entry takes the second
    // channel into account.
    EXPECT_GT (rig.history()[255], 0.4f) << "history did not move while bypassed";
}

TEST (BlockRoutine, SameOutputForAnyHostBlockSize)
{
    for (const auto type : { 0.0f, 1.0f, 2.0f, 3.0f })
    {
        juce::AudioBuffer<float> expected;

        // 4096 has to come first, because that pass stores the reference the other sizes are
        // compared with. Size 7 does not divide 8192, so it also ends on a short block of 2
        // samples.
        for (const auto blockSize : { 4096, 1, 7, 64, 512 })
        {
            Rig rig;
            rig.set ("type", type);
            rig.set ("rate", 4.0f);
            rig.set ("depth", 90.0f);
            rig.set ("mix", 70.0f);

            juce::AudioBuffer<float> all (2, 8192);
            // The fixed seed gives each block size the same noise, so a difference in the output
            // can only come from how it was cut up.
            juce::Random random (99);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 8192; ++i)
                    all.setSample (c, i, random.nextFloat() - 0.5f);

            for (int start = 0; start < 8192; start += blockSize)
            {
                // This buffer refers to the samples of all from start onwards instead of owning a
                // copy, so processBlock writes its result straight into all.
                juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), 2, start,
                                                juce::jmin (blockSize, 8192 - start));
                juce::MidiBuffer midi;
                rig.processor.processBlock (block, midi);
            }

            if (blockSize == 4096)
            {
                expected.makeCopyOf (all);
                continue;
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 8192; ++i)
                    ASSERT_EQ (all.getSample (c, i), expected.getSample (c, i))
                        << "type " << type << " differs with " << blockSize << "-sample blocks at sample " << i;
        }
    }
}

// A type change mid-stream fades in, wherever it comes from: host automation, a preset load, the
// A/B switch and a restored state. A 440 Hz sine at half scale: the largest second difference
// within 20 ms of the change stays within 3× the larger of the 20 ms before and after; with the
// test-only switch that turns fades off, the same change jumps (so each source did change the
// type at that block).
TEST (BlockRoutine, TypeChangesFromEverySourceFadeWithoutAJump)
{
    // The presets are picked by position, so the two assertions below stop the test if the list
    // order changes.
    const auto wideChorus = getFactoryPresets()[1], classicPhaser = getFactoryPresets()[3];
    ASSERT_EQ (wideChorus.type, EffectType::Chorus);
    ASSERT_EQ (classicPhaser.type, EffectType::Phaser);

    struct Source
    {
        const char* name;
        std::function<void (Rig&)> setUp;  // before playback, the chorus set
        std::function<void (Rig&)> change; // between two blocks, to the phaser
    };

    // Filled by the state restore source's setUp and read by its change, so it has to outlive both
    // calls.
    juce::MemoryBlock phaserState;

    const Source sources[] = {
        { "automation", [] (Rig&) {},
          [] (Rig& rig)
          {
              auto* type = rig.processor.parameters.getParameter ("type");
              type->setValueNotifyingHost (type->convertTo0to1 (2.0f));
          } },
        { "preset load", [] (Rig&) {}, [&] (Rig& rig) { rig.processor.applyFactoryPreset (classicPhaser); } },
        { "A/B",
          [&] (Rig& rig)
          {
              rig.processor.toggleAB(); // B gets the phaser, A keeps the chorus
              rig.processor.applyFactoryPreset (classicPhaser);
              rig.processor.toggleAB();
          },
          [] (Rig& rig) { rig.processor.toggleAB(); } },
        { "state restore",
          [&] (Rig& rig)
          {
              // The state is captured while the phaser is active, then the chorus comes back, so
              // playback starts from the chorus as with the other sources.
              rig.processor.applyFactoryPreset (classicPhaser);
              rig.processor.getStateInformation (phaserState);
              rig.processor.applyFactoryPreset (wideChorus);
          },
          [&] (Rig& rig) { rig.processor.setStateInformation (phaserState.getData(), (int) phaserState.getSize()); } },
    };

    // Measures how sharply the signal bends. The plain test tone gives about 0.5 × 0.0627², or
    // 0.002, while a sudden step between two samples adds roughly its own height. The loop skips
    // the first and last sample because each value needs both neighbours.
    const auto secondDifference = [] (const juce::AudioBuffer<float>& b, int from, int to)
    {
        auto largest = 0.0f;

        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = juce::jmax (1, from); i < juce::jmin (to, b.getNumSamples() - 1); ++i)
                largest = juce::jmax (
                    largest, std::abs (b.getSample (c, i + 1) - 2.0f * b.getSample (c, i) + b.getSample (c, i - 1)));

        return largest;
    };

    for (const auto& source : sources)
    {
        for (const auto fades : { true, false })
        {
            // Set before the Rig is built, so the switch is in place from construction through the
            // last block of this pass.
            if (! fades)
                setenv ("KAVREL_TEST_NO_CROSSFADE", "1", 1);

            Rig rig (44100.0, 2, 256);
            rig.processor.applyFactoryPreset (wideChorus);
            source.setUp (rig);
            ASSERT_EQ (rig.processor.parameters.getRawParameterValue ("type")->load(), 0.0f) << source.name;
            // Prepares once more after setUp, so changes made there are settled before the first
            // block and cannot blur the measured one.
            rig.processor.prepareToPlay (44100.0, 256);

            const auto tone = [] (int, int i)
            { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 44100.0); };
            // 882 samples are 20 ms at 44.1 kHz. The change falls at sample 22016, a multiple of
            // 256, so the loop below is sure to hit it. The three windows after it end at 24662,
            // which rounds up to 97 blocks, or 24832 samples.
            const auto window = 882, switchAt = 86 * 256, total = (switchAt + 3 * window + 255) / 256 * 256;
            juce::AudioBuffer<float> output (2, total);

            for (int start = 0; start < total; start += 256)
            {
                if (start == switchAt)
                {
                    source.change (rig);
                    ASSERT_EQ (rig.processor.parameters.getRawParameterValue ("type")->load(), 2.0f) << source.name;
                }

                const auto block = rig.run (256, tone);

                for (int c = 0; c < 2; ++c)
                    output.copyFrom (c, start, block, c, 0, 256);
            }

            if (! fades)
                unsetenv ("KAVREL_TEST_NO_CROSSFADE");

            // The steady level is the larger bend of samples 20252 to 21134, with the chorus
            // alone, and 22898 to 23780, with the phaser after the fade. Taking the larger keeps a
            // naturally rougher effect from counting as a jump.
            const auto steady = juce::jmax (secondDifference (output, switchAt - 2 * window, switchAt - window),
                                            secondDifference (output, switchAt + window, switchAt + 2 * window));
            const auto ratio = secondDifference (output, switchAt - window, switchAt + window) / steady;

            if (fades)
                EXPECT_LE (ratio, 3.0f) << source.name << ": the output jumps at the change";
            else
                EXPECT_GT (ratio, 3.0f) << source.name << " without fades: the change did not take hold at that block";
        }
    }
}
