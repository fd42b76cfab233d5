#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Draws the editor's rotary knobs, its labels (shrinking text to fit instead of squeezing it)
// and toggle buttons (as a power glyph). Used through ModLookAndFeel.
class KavrelKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KavrelKnobLookAndFeel();

    // The six colours both of the editor's look-and-feel objects change from the V4 defaults.
    static void applyColours (juce::LookAndFeel& lookAndFeel);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Text that does not fit is drawn smaller, down to a font height of 9 px, then clipped.
    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    // Draws text in the graphics' current font. A bold font whose typeface has no bold face (the
    // embedded typeface has one weight) is drawn twice, the second time 5 % of its height to the
    // right, so bold captions and the title keep their weight.
    static void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                          juce::Justification justification, bool useEllipsesIfTooBig);

    // The font that drawLabel would draw text with in an area of availableWidth px.
    static juce::Font fitFont (juce::Font font, const juce::String& text, int availableWidth);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavrelKnobLookAndFeel)
};
