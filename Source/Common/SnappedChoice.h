#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kavrel
{

    // A choice parameter whose value always rests exactly on a choice index. Unlike
    // juce::AudioParameterChoice it keeps the index itself, so getValue() never drifts between
    // steps, and a host that sends any normalised value lands on the nearest choice. A value that is
    // not a finite number (NaN or infinity from a host) leaves the choice as it is.
    class SnappedChoice : public juce::RangedAudioParameter
    {
    public:
        SnappedChoice (const juce::ParameterID& parameterID, const juce::String& parameterName,
                       const juce::StringArray& choiceNames, int defaultIndex,
                       const juce::AudioParameterChoiceAttributes& attributes = {});

        ~SnappedChoice() override;

        float getValue() const override;
        void setValue (float newValue) override;
        float getDefaultValue() const override;
        int getNumSteps() const override;
        bool isDiscrete() const override;
        juce::String getText (float normalisedValue, int maximumLength) const override;
        float getValueForText (const juce::String& text) const override;
        juce::StringArray getAllValueStrings() const override;

        const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

        // The current choice, 0..number of choices - 1.
        int getIndex() const noexcept { return (int) index.load(); }

        const juce::StringArray choices;

    private:
        int indexForValue (float normalisedValue) const;

        const juce::NormalisableRange<float> range;
        std::atomic<float> index { 0.0f };
        float defaultValue = 0.0f;
        std::function<juce::String (int, int)> stringFromIndex;
        std::function<int (const juce::String&)> indexFromString;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnappedChoice)
    };

} // namespace kavrel
