// Parameter values that are not finite numbers, sent by a host as parameter changes through the
// built bundle. The plug-in keeps the last sound value of the parameter, its output stays finite
// and the effect keeps working.
#include "HostHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockLength = 512;
    constexpr float level = 0.5f;

    // The real value the parameter holds in the plug-in's saved state; NaN when absent.
    double storedValue (const kavrel::test::HostHarness& harness, const char* id)
    {
        const auto state = harness.getPluginState();

        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
            if (const auto* params = xml->getChildByName ("PARAMS"))
                if (const auto* param = params->getChildByAttribute ("id", id))
                    return param->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN());

        return std::numeric_limits<double>::quiet_NaN();
    }

    juce::AudioBuffer<float> constantLevel (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, numSamples);

        return buffer;
    }
} // namespace

// A full-depth tremolo at 5 Hz: its gain swings between 0 and 1 five times a second.
TEST (NonFiniteHost, AHostValueThatIsNotFiniteLeavesTheParameterAndTheTremoloWorking)
{
    struct Target
    {
        const char* title;
        const char* id;
        double soundValue;
    };

    const Target targets[] {
        { "Rate", "rate", 5.0 }, { "Depth", "depth", 100.0 }, { "Mix", "mix", 100.0 }, { "Type", "type", 3.0 }
    };
    const float values[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() };

    for (const auto& target : targets)
    {
        for (const auto value : values)
        {
            SCOPED_TRACE (juce::String (target.title) + " set to " + juce::String (value));
            juce::String error;
            auto harness = kavrel::test::HostHarness::load (sampleRate, blockLength, error);
            ASSERT_NE (harness, nullptr) << error;

            harness->setNormalised ("Type", 1.0f);
            harness->setNormalised ("Depth", 1.0f);
            harness->setNormalised ("Mix", 1.0f);
            harness->setFromText ("Rate", "5");
            harness->settle();
            ASSERT_DOUBLE_EQ (storedValue (*harness, target.id), target.soundValue)
                << "the sound value did not reach the plug-in";

            harness->setNormalised (target.title, value);

            // The change travels with a block three times the announced length, which the
            // plug-in's block guard splits; then ordinary blocks follow.
            auto longBlock = constantLevel (3 * blockLength);
            harness->process (longBlock);
            auto after = constantLevel (24000);
            harness->processInBlocks (after, blockLength);

            ASSERT_TRUE (kavrel::test::allFinite (longBlock) && kavrel::test::allFinite (after))
                << "the output is not finite";

            // The last 0.2 s hold one whole LFO cycle.
            auto lowest = 1.0f, highest = 0.0f;

            for (int i = after.getNumSamples() - 9600; i < after.getNumSamples(); ++i)
            {
                const auto gain = after.getSample (0, i) / level;
                lowest = juce::jmin (lowest, gain);
                highest = juce::jmax (highest, gain);
            }

            EXPECT_LT (lowest, 0.02f) << "the tremolo stopped modulating (its trough is gone)";
            EXPECT_GT (highest, 0.98f) << "the tremolo stopped modulating (its crest is gone)";

            EXPECT_DOUBLE_EQ (storedValue (*harness, target.id), target.soundValue)
                << "the parameter lost its last sound value";
        }
    }
}
