// Switching the effect type or the host's bypass during playback, through the built bundle: a
// 440 Hz sine at −6 dBFS, Depth 60 %, Mix 60 %, Rate 1 Hz, the change between two blocks. Near the
// switch the output must not jump: its largest second difference within 20 ms of the switch
// stays within 3× the steady value around it (the larger of the 20 ms before and the 20 ms after
// that window). The same check fails on the same renders with the fade switched off.
#include "HostHarness.h"
#include "../PosixShims.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
    constexpr int blockLength = 512;

    struct Switch
    {
        std::string name;
        int fromType, toType; // 0..3
        bool bypassBefore, bypassAfter;
        bool byStateRestore = false; // the new type arrives in a restored state, not as automation
    };

    float typeNormalised (int type) { return (float) type / 3.0f; }

    float largestSecondDifference (const juce::AudioBuffer<float>& b, int channel, int from, int to)
    {
        const auto* x = b.getReadPointer (channel);
        auto largest = 0.0f;

        for (int i = juce::jmax (from, 1); i < juce::jmin (to, b.getNumSamples() - 1); ++i)
            largest = juce::jmax (largest, std::abs (x[i + 1] - 2.0f * x[i] + x[i - 1]));

        return largest;
    }

    // Renders the switch and returns the largest second difference near it over its steady value.
    float jumpRatio (kavrel::test::HostHarness& harness, double sampleRate, const Switch& s)
    {
        const auto window = (int) std::lround (0.02 * sampleRate);
        const auto switchAt = (int) std::lround (0.5 * sampleRate) / blockLength * blockLength;

        juce::MemoryBlock restored;

        if (s.byStateRestore)
        {
            harness.setNormalised ("Type", typeNormalised (s.toType));
            restored = harness.getState();
        }

        harness.setNormalised ("Type", typeNormalised (s.fromType));
        harness.settle();

        juce::AudioBuffer<float> output (2, switchAt + 3 * window);

        for (int i = 0; i < output.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                output.setSample (
                    c, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / sampleRate)));

        juce::AudioBuffer<float> before (output.getArrayOfWritePointers(), 2, 0, switchAt);
        juce::AudioBuffer<float> after (output.getArrayOfWritePointers(), 2, switchAt,
                                        output.getNumSamples() - switchAt);
        harness.processInBlocks (before, blockLength, s.bypassBefore);

        if (s.byStateRestore)
            harness.setState (restored);
        else
            harness.setNormalised ("Type", typeNormalised (s.toType));

        harness.processInBlocks (after, blockLength, s.bypassAfter);

        auto ratio = 0.0f;

        for (int c = 0; c < 2; ++c)
        {
            const auto steady =
                juce::jmax (largestSecondDifference (output, c, switchAt - 2 * window, switchAt - window),
                            largestSecondDifference (output, c, switchAt + window, switchAt + 2 * window));
            ratio =
                juce::jmax (ratio, largestSecondDifference (output, c, switchAt - window, switchAt + window) / steady);
        }

        return ratio;
    }

    std::vector<Switch> allSwitches()
    {
        const char* names[] = { "Chorus", "Flanger", "Phaser", "Tremolo" };
        std::vector<Switch> switches;

        for (int from = 0; from < 4; ++from)
            for (int to = 0; to < 4; ++to)
                if (from != to)
                    switches.push_back ({ std::string (names[from]) + " -> " + names[to], from, to, false, false });

        for (int type = 0; type < 4; ++type)
        {
            switches.push_back ({ std::string ("bypass on, ") + names[type], type, type, false, true });
            switches.push_back ({ std::string ("bypass off, ") + names[type], type, type, true, false });
        }

        switches.push_back ({ "Phaser -> Chorus by a state restore", 2, 0, false, false, true });
        return switches;
    }

    // Sets the test-only switch that turns the fades off, for its lifetime.
    struct FadesOff
    {
        FadesOff() { setenv ("KAVREL_TEST_NO_CROSSFADE", "1", 1); }
        ~FadesOff() { unsetenv ("KAVREL_TEST_NO_CROSSFADE"); }
    };
} // namespace

TEST (CrossfadeHost, TypeAndBypassSwitchesDoNotJumpAtEitherRate)
{
    for (const auto sampleRate : { 44100.0, 96000.0 })
    {
        juce::String error;
        auto harness = kavrel::test::HostHarness::load (sampleRate, blockLength, error);
        ASSERT_NE (harness, nullptr) << error.toStdString();
        harness->setFromText ("Depth", "60");
        harness->setFromText ("Mix", "60");
        harness->setFromText ("Rate", "1");

        for (const auto& s : allSwitches())
        {
            const auto ratio = jumpRatio (*harness, sampleRate, s);
            EXPECT_LE (ratio, 3.0f) << s.name << " at " << sampleRate << " Hz: the output jumps";
        }

        // The control: the same renders with hard switches fail the same check.
        const FadesOff fadesOff;

        for (const auto& s : allSwitches())
        {
            const auto ratio = jumpRatio (*harness, sampleRate, s);
            EXPECT_GT (ratio, 3.0f) << s.name << " at " << sampleRate
                                    << " Hz without the fade: the check cannot see a jump";
        }
    }
}
