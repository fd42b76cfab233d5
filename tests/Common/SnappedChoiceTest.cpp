/*
 * Checks how a choice parameter maps between normalised values, choice indices and texts. The two
 * parameterised suites feed tables of values and texts to a fresh parameter from makeType, so no
 * state passes between cases, while the plain tests build their own where they need another
 * default, list or attributes. The expected numbers assume that typeChoices holds four entries, so
 * the tables and divisors must change with that list.
 */
#include "Common/SnappedChoice.h"
#include "Processor/ParameterLayout.h"

#include <gtest/gtest.h>

namespace
{
    kavrel::SnappedChoice makeType()
    {
        return kavrel::SnappedChoice (juce::ParameterID { "type", 1 }, "Type", typeChoices, 0, {});
    }
}

namespace
{
    struct SnapCase
    {
        float normalised;
        int expectedIndex;
        const char* expectedText;
    };
} // namespace

class SnappedChoiceMapping : public ::testing::TestWithParam<SnapCase>
{};

TEST_P (SnappedChoiceMapping, LandsOnTheNearestChoiceAndReadsBackExactly)
{
    const auto c = GetParam();
    auto type = makeType();

    type.setValue (c.normalised);

    EXPECT_EQ (type.getIndex(), c.expectedIndex) << "wrong index for normalised " << c.normalised;
    // The divisor is the last index, not the number of choices: index 2 of 0 to 3 rests at 2/3.
    EXPECT_FLOAT_EQ (type.getValue(), (float) c.expectedIndex / 3.0f) << "value does not rest on the choice";
    // The text is asked for with the raw input, not the value at rest, so getText has to snap by
    // itself: 0.9 must read "Tremolo" although the parameter then holds 1.0.
    EXPECT_EQ (type.getText (c.normalised, 1024), juce::String (c.expectedText));
}

// The inputs sit around the rounding points: 0.16 * 3 = 0.48 stays at 0, 1/6 * 3 = 0.5 goes up to
// 1, and 0.5 * 3 = 1.5 goes up to 2. The last two lie outside 0 to 1 and must end on the first and
// last choice.
INSTANTIATE_TEST_SUITE_P (Values, SnappedChoiceMapping,
                          ::testing::Values (SnapCase { 0.0f, 0, "Chorus" }, SnapCase { 0.1f, 0, "Chorus" },
                                             SnapCase { 0.16f, 0, "Chorus" }, SnapCase { 1.0f / 6.0f, 1, "Flanger" },
                                             SnapCase { 0.5f, 2, "Phaser" }, SnapCase { 2.0f / 3.0f, 2, "Phaser" },
                                             SnapCase { 0.9f, 3, "Tremolo" }, SnapCase { 1.0f, 3, "Tremolo" },
                                             SnapCase { -0.2f, 0, "Chorus" }, SnapCase { 1.7f, 3, "Tremolo" }));

namespace
{
    struct TextCase
    {
        const char* text;
        float expectedValue;
    };
} // namespace

class SnappedChoiceText : public ::testing::TestWithParam<TextCase>
{};

TEST_P (SnappedChoiceText, MatchesChoiceNamesExactly)
{
    const auto c = GetParam();
    const auto type = makeType();
    EXPECT_FLOAT_EQ (type.getValueForText (c.text), c.expectedValue) << "text \"" << c.text << "\"";
}

// Matching is case-sensitive, and a text that matches nothing gives 0.0, the same result as
// "Chorus".
INSTANTIATE_TEST_SUITE_P (Texts, SnappedChoiceText,
                          ::testing::Values (TextCase { "Chorus", 0.0f }, TextCase { "Flanger", 1.0f / 3.0f },
                                             TextCase { "Phaser", 2.0f / 3.0f }, TextCase { "Tremolo", 1.0f },
                                             TextCase { "phaser", 0.0f }, TextCase { "PHASER", 0.0f },
                                             TextCase { "Vibrato", 0.0f }, TextCase { "", 0.0f }));

TEST (SnappedChoice, AnswersLikeADiscreteChoiceParameter)
{
    auto type = makeType();

    EXPECT_EQ (type.getNumSteps(), 4);
    EXPECT_TRUE (type.isDiscrete());
    EXPECT_EQ (type.getAllValueStrings(), typeChoices);
    EXPECT_FLOAT_EQ (type.getDefaultValue(), 0.0f);
    EXPECT_EQ (type.getText (1.0f, 3), juce::String ("Tremolo")) << "texts must never be shortened";
    // The range counts in indices, unlike getValue and getDefaultValue, which are normalised.
    EXPECT_EQ (type.getNormalisableRange().start, 0.0f);
    EXPECT_EQ (type.getNormalisableRange().end, 3.0f);
}

TEST (SnappedChoice, DefaultIndexSetsTheStartingChoice)
{
    kavrel::SnappedChoice choice (juce::ParameterID { "x", 1 }, "X", typeChoices, 2, {});
    EXPECT_EQ (choice.getIndex(), 2);
    EXPECT_FLOAT_EQ (choice.getDefaultValue(), 2.0f / 3.0f);
}

TEST (SnappedChoice, SingleChoiceStillHasARangeAndStaysOnIt)
{
    kavrel::SnappedChoice single (juce::ParameterID { "one", 1 }, "One", juce::StringArray { "Only" }, 0, {});

    EXPECT_EQ (single.getNormalisableRange().start, 0.0f);
    // The end is 1 although the only index is 0, which keeps the range from having zero length.
    EXPECT_EQ (single.getNormalisableRange().end, 1.0f);

    // Scaled by that range, 0.6 would round to index 1, which has no choice, so the index must be
    // held at 0.
    for (auto v : { 0.0f, 0.4f, 0.6f, 1.0f, 2.0f })
    {
        single.setValue (v);
        EXPECT_EQ (single.getIndex(), 0) << "normalised " << v;
        EXPECT_EQ (single.getText (v, 100), juce::String ("Only"));
    }
}

TEST (SnappedChoice, AttributeFunctionsReplaceTheDefaultTexts)
{
    const auto attributes =
        juce::AudioParameterChoiceAttributes()
            .withStringFromValueFunction ([] (int i, int) { return "#" + juce::String (i); })
            .withValueFromStringFunction ([] (const juce::String& t) { return t.getTrailingIntValue(); });
    kavrel::SnappedChoice choice (juce::ParameterID { "x", 1 }, "X", typeChoices, 0, attributes);

    EXPECT_EQ (choice.getText (1.0f, 0), juce::String ("#3"));
    EXPECT_FLOAT_EQ (choice.getValueForText ("#2"), 2.0f / 3.0f);
    // Index 9 is held at 3, the last choice, and 3 / 3 gives 1.0.
    EXPECT_FLOAT_EQ (choice.getValueForText ("#9"), 1.0f) << "index from text must be clamped";
}
