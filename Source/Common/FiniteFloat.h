#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kavrel
{

    // A float parameter that behaves like juce::AudioParameterFloat (same range handling, texts and
    // number of steps) but never holds a value that is not a finite number.
    //
    // JUCE's VST 3 glue hands a host's normalised value to setValue unchecked, and the range's clamp
    // lets NaN through, so a single NaN from host automation would reach the engine and stay there.
    // Here a non-finite value, from a host, a stored state or a typed text, leaves the parameter at
    // the last value it held. (juce::AudioParameterFloat keeps its setValue private, so it cannot be
    // wrapped; this class stands in for it.)
    class FiniteFloat : public juce::RangedAudioParameter
    {
    public:
        // defaultValue: the real (denormalised) default. Without a string-from-value function the
        // text is the value with up to seven decimals; without a value-from-string function a text
        // reads as its leading decimal number.
        FiniteFloat (const juce::ParameterID& parameterID, const juce::String& parameterName,
                     juce::NormalisableRange<float> normalisableRange, float defaultValue,
                     const juce::AudioParameterFloatAttributes& attributes = {});

        ~FiniteFloat() override;

        // The current real value, within the range. [any thread]
        float get() const noexcept { return value.load (std::memory_order_relaxed); }

        float getValue() const override;

        // Ignores a value that is not finite; otherwise clamps to 0..1 and stores the real value.
        void setValue (float newValue) override;

        float getDefaultValue() const override;
        int getNumSteps() const override;

        // Text of the real value for normalisedValue; a non-finite one describes the current value,
        // the one the parameter would keep.
        juce::String getText (float normalisedValue, int maximumLength) const override;

        // The normalised value for the text; a text that reads as a non-finite number ("1e999")
        // gives the current value.
        float getValueForText (const juce::String& text) const override;

        const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

        const juce::NormalisableRange<float> range;

    private:
        std::atomic<float> value;
        const float defaultRealValue;
        std::function<juce::String (float, int)> stringFromValue;
        std::function<float (const juce::String&)> valueFromString;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteFloat)
    };

    //==============================================================================
    // Defined here so that every target compiling the parameter layout gets them with it.
    inline FiniteFloat::FiniteFloat (const juce::ParameterID& parameterID, const juce::String& parameterName,
                                     juce::NormalisableRange<float> normalisableRange, float defaultValue,
                                     const juce::AudioParameterFloatAttributes& attributes)
        : RangedAudioParameter (parameterID, parameterName, attributes.getAudioProcessorParameterWithIDAttributes()),
          range (std::move (normalisableRange)), value (defaultValue), defaultRealValue (defaultValue),
          stringFromValue (attributes.getStringFromValueFunction()),
          valueFromString (attributes.getValueFromStringFunction())
    {
        if (stringFromValue == nullptr)
            stringFromValue = [] (float v, int length)
            {
                const juce::String text (v, 7);
                return length > 0 ? text.substring (0, length) : text;
            };

        if (valueFromString == nullptr)
            valueFromString = [] (const juce::String& text) { return text.getFloatValue(); };
    }

    inline FiniteFloat::~FiniteFloat() = default;

    inline float FiniteFloat::getValue() const { return range.convertTo0to1 (get()); }

    inline void FiniteFloat::setValue (float newValue)
    {
        if (std::isfinite (newValue))
            value.store (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, newValue)), std::memory_order_relaxed);
    }

    inline float FiniteFloat::getDefaultValue() const { return range.convertTo0to1 (defaultRealValue); }

    inline int FiniteFloat::getNumSteps() const
    {
        // As juce::AudioParameterFloat reports it: continuous, whatever the interval.
        return juce::AudioProcessorParameter::getNumSteps();
    }

    inline juce::String FiniteFloat::getText (float normalisedValue, int maximumLength) const
    {
        const auto v = std::isfinite (normalisedValue) ? normalisedValue : getValue();
        return stringFromValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v)), maximumLength);
    }

    inline float FiniteFloat::getValueForText (const juce::String& text) const
    {
        const auto real = valueFromString (text);
        return std::isfinite (real) ? range.convertTo0to1 (real) : getValue();
    }

} // namespace kavrel
