/*
 * Checks what the processor answers when a host questions it: bus layouts, fixed properties,
 * programs, and the values it hands to the engine. Each test builds a fresh processor, so no
 * setting carries over. The layout rows run through one parameterised test, each row giving a
 * layout and the expected answer. The last test overwrites raw parameter values and reads what
 * buildModParams makes of them.
 */
#include "Processor/KavrelModAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
    using Set = juce::AudioChannelSet;

    // A disabled input is left out, which gives a layout with no input bus at all; a disabled
    // output is still listed, as a bus with no channels.
    juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout l;
        if (! in.isDisabled())
            l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    }
}

namespace
{
    struct LayoutCase
    {
        const char* name;
        Set input;
        Set output;
        bool accepted;
    };
} // namespace

class BusLayoutRule : public ::testing::TestWithParam<LayoutCase>
{};

TEST_P (BusLayoutRule, AcceptsOnlyMatchingMonoOrStereo)
{
    const auto c = GetParam();
    KavrelModAudioProcessor processor;
    EXPECT_EQ (processor.checkBusesLayoutSupported (layout (c.input, c.output)), c.accepted) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Layouts, BusLayoutRule,
                          ::testing::Values (LayoutCase { "stereo to stereo", Set::stereo(), Set::stereo(), true },
                                             LayoutCase { "mono to mono", Set::mono(), Set::mono(), true },
                                             LayoutCase { "stereo to mono", Set::stereo(), Set::mono(), false },
                                             LayoutCase { "mono to stereo", Set::mono(), Set::stereo(), false },
                                             LayoutCase { "5.1 to 5.1", Set::create5point1(), Set::create5point1(),
                                                          false },
                                             LayoutCase { "no input to stereo", Set::disabled(), Set::stereo(), false },
                                             LayoutCase { "disabled output", Set::stereo(), Set::disabled(), false }),
                          [] (const auto& testInfo)
                          {
                              // GoogleTest accepts only letters, digits and underscores here, and
                              // names must stay unique after filtering: "5.1 to 5.1" becomes
                              // "51_to_51". Capitals would be dropped too.
                              return juce::String (testInfo.param.name)
                                  .retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ")
                                  .replaceCharacter (' ', '_')
                                  .toStdString();
                          });

TEST (ProcessorHostAnswers, IdentityAndBuses)
{
    KavrelModAudioProcessor processor;

    EXPECT_EQ (processor.getName(), juce::String ("KAVREL MOD Free"));
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.3);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // The lines below dereference getBus, which returns null for a bus that does not exist, so a
    // wrong count has to end the test here.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
}

TEST (ProcessorHostAnswers, OneProgramNamedDefault)
{
    KavrelModAudioProcessor processor;

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // 7 and -1 lie outside the single program, yet must get the same name as 0.
    for (auto index : { 0, 1, 7, -1 })
        EXPECT_EQ (processor.getProgramName (index), juce::String ("Default")) << "program " << index;

    const auto before = processor.parameters.copyState().toXmlString();
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String ("Default"));
    EXPECT_EQ (processor.parameters.copyState().toXmlString(), before) << "program calls must not touch the settings";
}

TEST (ProcessorHostAnswers, BuildModParamsClampsRawValues)
{
    // Depth and mix are stored as percent but reach the engine as fractions, so a raw 150 clamps
    // to 100 % and arrives as 1.0. Settings the case leaves alone arrive as their defaults, such
    // as 50 % as 0.5. A type of 2.5 must become 3, which rounding halves to the even number would
    // miss.
    struct Case
    {
        const char* id;
        float raw;
        int type;
        float rate, depth, mix;
    };

    // The tree's own setters clamp, so write the raw atomics the way a corrupt state could.
    const Case cases[] = {
        { "type", 2.5f, 3, 0.5f, 0.5f, 0.5f },   { "type", 3.7f, 3, 0.5f, 0.5f, 0.5f },
        { "type", -0.4f, 0, 0.5f, 0.5f, 0.5f },  { "rate", 0.01f, 0, 0.05f, 0.5f, 0.5f },
        { "rate", 20.0f, 0, 10.0f, 0.5f, 0.5f }, { "depth", 150.0f, 0, 0.5f, 1.0f, 0.5f },
        { "mix", -5.0f, 0, 0.5f, 0.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so a raw value stored for one cannot show up in the next.
        KavrelModAudioProcessor processor;
        processor.parameters.getRawParameterValue (c.id)->store (c.raw);
        const auto p = processor.buildModParams();

        EXPECT_EQ (p.effectType, c.type) << c.id << " raw " << c.raw;
        EXPECT_FLOAT_EQ (p.rateHz, c.rate) << c.id << " raw " << c.raw;
        EXPECT_FLOAT_EQ (p.depth, c.depth) << c.id << " raw " << c.raw;
        EXPECT_FLOAT_EQ (p.mix, c.mix) << c.id << " raw " << c.raw;
        // These must come out the same whichever raw setting the case overwrote.
        EXPECT_FLOAT_EQ (p.feedback, 0.0f);
        EXPECT_FLOAT_EQ (p.stereoPhaseDegrees, 90.0f);
        EXPECT_EQ (p.syncDivision, 0);
        EXPECT_EQ (p.lfoShape, 0);
        EXPECT_EQ (p.phaserStagesIndex, 1);
        EXPECT_FLOAT_EQ (p.loCutHz, 0.0f);
    }
}
