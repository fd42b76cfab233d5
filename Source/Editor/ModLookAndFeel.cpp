/*
 * Hands the drawing of knobs, labels and toggle buttons to the look and feel it holds, leaves
 * other drawing to LookAndFeel_V4, and picks the component inside the editor that pop-up menus
 * open in.
 */
#include "ModLookAndFeel.h"

#include "EditorFont.h"

#include <juce_audio_processors/juce_audio_processors.h>

ModLookAndFeel::ModLookAndFeel()
{
    // Colours are looked up in this object's own table, so the six values are copied over once; a
    // later change in knobLookAndFeel is not followed.
    for (auto id : { (int) juce::Slider::textBoxTextColourId, (int) juce::Slider::textBoxOutlineColourId,
                     (int) juce::ComboBox::backgroundColourId, (int) juce::ComboBox::textColourId,
                     (int) juce::ComboBox::outlineColourId, (int) juce::PopupMenu::backgroundColourId })
        setColour (id, knobLookAndFeel.findColour (id));

    // Every text of the editor, Japanese included, draws with the typeface the plug-in ships.
    kavrel::useEmbeddedTypeface();
}

void ModLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    knobLookAndFeel.drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
}

void ModLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label) { knobLookAndFeel.drawLabel (g, label); }

void ModLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    knobLookAndFeel.drawToggleButton (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

juce::Component* ModLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    if (auto* parent = options.getParentComponent())
        return parent;

    // For a box in a canvas in the editor, the box's parent is the canvas, so the walk moves up;
    // the canvas's parent is the editor, so the canvas is returned.
    for (auto* c = options.getTargetComponent(); c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::AudioProcessorEditor*> (c->getParentComponent()) != nullptr)
            return c;

    return nullptr;
}
