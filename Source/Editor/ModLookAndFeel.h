#pragma once

#include "KavrelKnobLookAndFeel.h"

// The editor's look and feel: LookAndFeel_V4's dark scheme with six colours changed; knobs,
// labels and toggle buttons drawn by knobLookAndFeel, and pop-up menus opened inside the
// editor's scaled canvas so they scale with the window.
class ModLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ModLookAndFeel();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    // The options' parent; else, walking up from the target component, the first component whose
    // parent is a plug-in editor (the canvas); else null (a desktop window).
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options& options) override;

    KavrelKnobLookAndFeel knobLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLookAndFeel)
};
