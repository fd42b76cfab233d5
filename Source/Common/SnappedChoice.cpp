/*
 * Keeps a choice parameter as a whole-number index in an atomic and converts to and from the
 * host's 0..1 scale only at the edges. Incoming values pass through indexForValue, which setValue
 * and getText share, so a value's text is looked up for the same choice that setting it would
 * pick. getValue maps the stored index back over the same range.
 */
#include "SnappedChoice.h"

#include <cmath>

namespace kavrel
{

    namespace
    {
        // One unit per choice: three choices give 0..2 in steps of 1, so they sit at 0, 0.5 and 1
        // on the normalised scale.
        juce::NormalisableRange<float> makeRange (int numChoices)
        {
            // A single choice still needs a non-empty range.
            return { 0.0f, (float) juce::jmax (1, numChoices - 1), 1.0f, 1.0f, false };
        }
    }

    SnappedChoice::SnappedChoice (const juce::ParameterID& parameterID, const juce::String& parameterName,
                                  const juce::StringArray& choiceNames, int defaultIndex,
                                  const juce::AudioParameterChoiceAttributes& attributes)
        : RangedAudioParameter (parameterID, parameterName, attributes.getAudioProcessorParameterWithIDAttributes()),
          choices (choiceNames), range (makeRange (choiceNames.size())),
          stringFromIndex (attributes.getStringFromValueFunction()),
          indexFromString (attributes.getValueFromStringFunction())
    {
        defaultValue = convertTo0to1 (getNormalisableRange().snapToLegalValue ((float) defaultIndex));
        index = (float) juce::jlimit (0, juce::jmax (0, choices.size() - 1), defaultIndex);
    }

    SnappedChoice::~SnappedChoice() = default;

    int SnappedChoice::indexForValue (float normalisedValue) const
    {
        // Not a number, or infinite: no choice lies nearest, so the current one stands.
        if (! std::isfinite (normalisedValue))
            return getIndex();

        const auto v = juce::jlimit (0.0f, 1.0f, normalisedValue);
        // With four choices the range is 0..3, so 0.4 becomes 1.2 and snaps to index 1.
        const auto i = juce::roundToInt (range.snapToLegalValue (range.convertFrom0to1 (v)));
        // A single choice has the range 0..1, so a value of 1 arrives here as index 1 and is
        // brought back to 0.
        return juce::jlimit (0, juce::jmax (0, choices.size() - 1), i);
    }

    float SnappedChoice::getValue() const { return convertTo0to1 (range.snapToLegalValue (index.load())); }

    void SnappedChoice::setValue (float newValue) { index.store ((float) indexForValue (newValue)); }

    float SnappedChoice::getDefaultValue() const { return defaultValue; }

    int SnappedChoice::getNumSteps() const { return choices.size(); }

    bool SnappedChoice::isDiscrete() const { return true; }

    juce::String SnappedChoice::getText (float normalisedValue, int maximumLength) const
    {
        const auto i = indexForValue (normalisedValue);

        if (stringFromIndex != nullptr)
            return stringFromIndex (i, maximumLength);

        return choices[i];
    }

    float SnappedChoice::getValueForText (const juce::String& text) const
    {
        // The built-in lookup is case-sensitive; text matching no choice gives -1, which the limit
        // below turns into the first choice.
        auto i = indexFromString != nullptr ? indexFromString (text) : choices.indexOf (text, false);
        i = juce::jlimit (0, juce::jmax (0, choices.size() - 1), i);
        return convertTo0to1 (range.snapToLegalValue ((float) i));
    }

    juce::StringArray SnappedChoice::getAllValueStrings() const { return choices; }

} // namespace kavrel
