/*
 * Pins what hosts, saved states and users can see of the parameters: their ids and order, choice
 * texts, defaults, and the conversions between 0..1, real values and text. The fixture builds a
 * new processor for each test, so every check starts from the defaults. Two value-parameterised
 * classes extend it: one goes from a real value through 0..1 to the shown text, the other from
 * typed text through 0..1 back to a real value. Their cases stand in the instantiation lists, so a
 * new text rule needs just another row.
 */
#include "Engine/ModParams.h"
#include "Processor/KavrelModAudioProcessor.h"

#include <gtest/gtest.h>

class ParameterLayoutTest : public ::testing::Test
{
protected:
    // The id must name a parameter that exists, as a reference has no way to say "none". The check
    // is an EXPECT because a fatal ASSERT returns without a value and compiles in void functions
    // only.
    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    KavrelModAudioProcessor processor;
};

TEST_F (ParameterLayoutTest, FourParametersInHostOrder)
{
    const auto& params = processor.getParameters();
    // Fatal, since the loop below indexes the list up to 3.
    ASSERT_EQ (params.size(), 4);

    const char* ids[] = { "type", "rate", "depth", "mix" };
    const char* names[] = { "Type", "Rate", "Depth", "Mix" };

    for (int i = 0; i < 4; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (ids[i]));
        EXPECT_EQ (p->getName (100), juce::String (names[i]));
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        // The unit is already part of the value's text, as in "0.50 Hz"; a host that appends the
        // label would show it twice.
        EXPECT_EQ (p->getLabel(), juce::String());
    }

    // The tree's type is the name of the element in a saved state, so renaming it would cut the
    // link to states already stored.
    EXPECT_EQ (processor.parameters.state.getType().toString(), juce::String ("PARAMS"));
}

TEST_F (ParameterLayoutTest, FixedSettingsAreNotParameters)
{
    for (const auto& fixed : getFixedSettings())
        EXPECT_EQ (processor.parameters.getParameter (fixed.id), nullptr) << fixed.id;

    // The four parameters come first, in host order, followed by the six fixed settings.
    EXPECT_EQ (getSettingIds().size(), 10);
    EXPECT_EQ (getSettingIds().joinIntoString (","),
               juce::String ("type,rate,depth,mix,feedback,stereo,sync,shape,stages,locut"));
}

// The choice texts are what the editor shows and the render tool accepts; their indices are the
// stored values, so their order is part of the saved format.
TEST_F (ParameterLayoutTest, ChoiceListsKeepTheirTextsAndOrder)
{
    const std::pair<const juce::StringArray*, const char*> lists[] = {
        { &typeChoices, "Chorus,Flanger,Phaser,Tremolo" },
        { &syncChoices, "Off,1/1,1/2,1/4,1/4T,1/8,1/8T,1/16,1/32" },
        { &shapeChoices, "Sine,Triangle,Square,Random" },
        { &stagesChoices, "4,6,8,12" },
    };

    // Joining the list checks texts, order and number in one comparison: an entry inserted in the
    // middle fails just as a renamed one does.
    for (const auto& [list, texts] : lists)
        EXPECT_EQ (list->joinIntoString (","), juce::String (texts));

    EXPECT_EQ (typeChoices.size(), kavrel::settings::effectTypeCount) << "one choice per effect type";
}

TEST_F (ParameterLayoutTest, DefaultsAreStoredAsRealValues)
{
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("type")->load(), 0.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("rate")->load(), 0.5f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("depth")->load(), 50.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("mix")->load(), 50.0f);

    // With a range of 0.05 to 10 Hz the position is ((0.5 - 0.05) / 9.95) ^ 0.35 = 0.0452 ^ 0.35,
    // about 0.338. The next line goes the other way: 0.05 + 9.95 * 0.5 ^ (1 / 0.35), about 1.423
    // Hz.
    EXPECT_NEAR (param ("rate").getDefaultValue(), 0.3384f, 0.0005f) << "rate skew 0.35 puts 0.5 Hz near 0.338";
    EXPECT_NEAR (param ("rate").getNormalisableRange().convertFrom0to1 (0.5f), 1.423f, 0.001f) << "rate knob centre";
}

namespace
{
    struct TextCase
    {
        const char* id;
        float realValue;
        const char* text;
    };
} // namespace

class ParameterTexts : public ParameterLayoutTest, public ::testing::WithParamInterface<TextCase>
{};

TEST_P (ParameterTexts, ShowsValueInItsUnit)
{
    const auto c = GetParam();
    auto& p = param (c.id);
    // The host asks with a normalised value and a short maximum length: texts are never cut.
    EXPECT_EQ (p.getText (p.convertTo0to1 (c.realValue), 2), juce::String (c.text)) << c.id << " at " << c.realValue;
}

// The rows sit at the edges of the rules. Rate has two decimals up to 9.99 and one from 10.0 on.
// Percentages round halves to the even number: 50.5 gives "50", 51.5 gives "52".
INSTANTIATE_TEST_SUITE_P (Values, ParameterTexts,
                          ::testing::Values (TextCase { "rate", 0.5f, "0.50 Hz" }, TextCase { "rate", 5.0f, "5.00 Hz" },
                                             TextCase { "rate", 9.99f, "9.99 Hz" },
                                             TextCase { "rate", 10.0f, "10.0 Hz" },
                                             TextCase { "rate", 0.05f, "0.05 Hz" }, TextCase { "depth", 50.0f, "50 %" },
                                             TextCase { "depth", 50.5f, "50 %" }, TextCase { "depth", 51.5f, "52 %" },
                                             TextCase { "mix", 0.0f, "0 %" }, TextCase { "mix", 100.0f, "100 %" },
                                             TextCase { "type", 0.0f, "Chorus" },
                                             TextCase { "type", 3.0f, "Tremolo" }));

namespace
{
    struct EntryCase
    {
        const char* id;
        const char* typed;
        float expectedReal;
    };
} // namespace

class ParameterTextEntry : public ParameterLayoutTest, public ::testing::WithParamInterface<EntryCase>
{};

TEST_P (ParameterTextEntry, TakesTheLeadingNumber)
{
    const auto c = GetParam();
    auto& p = param (c.id);
    // The text gives a 0..1 position, which is turned back into the real value; the tolerance
    // covers the rounding of that round trip.
    EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.typed)), c.expectedReal, 1.0e-4f)
        << c.id << " typed \"" << c.typed << "\"";
}

// A number beyond the range is limited to its end, so "99 Hz" gives 10. Choice names must match in
// case: "Phaser" gives index 2, while "phaser" matches nothing and gives the first choice.
INSTANTIATE_TEST_SUITE_P (Values, ParameterTextEntry,
                          ::testing::Values (EntryCase { "depth", "75 %", 75.0f }, EntryCase { "depth", "75", 75.0f },
                                             EntryCase { "mix", "12.5 %", 12.5f }, EntryCase { "rate", "2.5 Hz", 2.5f },
                                             EntryCase { "rate", "2.5", 2.5f }, EntryCase { "rate", "99 Hz", 10.0f },
                                             EntryCase { "type", "Phaser", 2.0f },
                                             EntryCase { "type", "phaser", 0.0f }));
