#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A rotary slider with its caption above it. Either bound to a parameter of the tree, or a
// locked display-only knob that shows a fixed position and value text.
class LabeledKnob : public juce::Component
{
public:
    // Bound to the parameter parameterId; stays unbound (but enabled) when the tree lacks it.
    LabeledKnob (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
                 const juce::String& caption, juce::Colour accent);

    // Locked, bound to nothing: proportion 0..1 is the knob position, valueText the value box
    // text (no value box when empty).
    LabeledKnob (const juce::String& caption, juce::Colour accent, const juce::String& valueText,
                 double proportion);

    ~LabeledKnob() override;

    // Dims (alpha 0.45) and disables the knob; a locked knob stays dimmed and disabled.
    void setDimmed (bool shouldBeDimmed);
    bool isDimmed() const noexcept { return dimmed; }
    bool isLocked() const noexcept { return locked; }

    void resized() override;

    juce::Slider slider;
    juce::Label label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    void setUpLabel (const juce::String& caption);

    bool dimmed = false;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};
