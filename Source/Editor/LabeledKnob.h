#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A rotary slider with its caption above it. Either bound to a parameter of the tree, or a
// locked display-only knob that shows a fixed position and value text.
class LabeledKnob : public juce::Component
{
public:
    // The rotary slider of a knob. With the keyboard focus it takes the arrow keys (up and right
    // turn it up by 2 % of its travel, 0.2 % with Shift, at least one step of its interval) and
    // Home and End for its ends. Tab and Shift+Tab in its value box take the typed value and go
    // on to the next (previous) control, as from the knob itself; when Enter or Escape closes the
    // box, the focus goes back to the knob. A locked knob tells assistive technology its value
    // text as a read-only value.
    class KnobSlider : public juce::Slider
    {
    public:
        static constexpr double coarseStep = 0.02, fineStep = 0.002; // of the travel

        bool keyPressed (const juce::KeyPress& key) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        void lookAndFeelChanged() override;

        bool locked = false;

    private:
        // Tab or Shift+Tab with the focus inside the value box (its text editor, or the box itself
        // after Enter): true when it was taken.
        bool leaveValueBox (const juce::KeyPress& key);
    };

    // Bound to the parameter parameterId; stays unbound (but enabled) when the tree lacks it.
    LabeledKnob (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
                 const juce::String& caption, juce::Colour accent);

    // Locked, bound to nothing: proportion 0..1 is the knob position, valueText the value box
    // text (no value box when empty).
    LabeledKnob (const juce::String& caption, juce::Colour accent, const juce::String& valueText, double proportion);

    ~LabeledKnob() override;

    // Dims (alpha 0.45) and disables the knob; a locked knob stays dimmed and disabled.
    void setDimmed (bool shouldBeDimmed);
    bool isDimmed() const noexcept { return dimmed; }
    bool isLocked() const noexcept { return locked; }

    void resized() override;

    KnobSlider slider;
    juce::Label label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    void setUpLabel (const juce::String& caption);

    bool dimmed = false;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};
