#include "LabeledKnob.h"

#include "EditorPalette.h"

namespace
{
    const juce::Colour captionColour { kavrel::palette::greyText };
    constexpr float dimmedAlpha = 0.45f;

    // Value box below the knob (px).
    constexpr int valueBoxWidth = 62;
    constexpr int valueBoxHeight = 15;
}

LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
                          const juce::String& caption, juce::Colour accent)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    addAndMakeVisible (slider);

    setUpLabel (caption);

    if (parameters.getParameter (parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, parameterId, slider);
}

LabeledKnob::LabeledKnob (const juce::String& caption, juce::Colour accent, const juce::String& valueText,
                          double proportion)
{
    slider.setRange (0.0, 1.0, 0.0);
    slider.setValue (juce::jlimit (0.0, 1.0, proportion), juce::dontSendNotification);

    if (valueText.isNotEmpty())
        slider.textFromValueFunction = [valueText] (double)
        { return valueText; };

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);

    if (valueText.isNotEmpty())
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, valueBoxWidth, valueBoxHeight);
    else
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);

    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    slider.setEnabled (false);
    addAndMakeVisible (slider);

    setUpLabel (caption);

    slider.updateText();
    locked = true;
    setDimmed (true);

    // The mouse reaches the knob, so its tooltip shows; the disabled slider takes no click or drag.
}

LabeledKnob::~LabeledKnob()
{
    attachment.reset();
}

void LabeledKnob::setUpLabel (const juce::String& caption)
{
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, captionColour);
    label.setFont (juce::Font (11.0f, juce::Font::plain));
    addAndMakeVisible (label);
}

void LabeledKnob::setDimmed (bool shouldBeDimmed)
{
    const auto effective = locked || shouldBeDimmed;

    if (effective == dimmed)
        return;

    dimmed = effective;

    if (! locked)
        slider.setEnabled (! dimmed);

    const auto alpha = dimmed ? dimmedAlpha : 1.0f;
    slider.setAlpha (alpha);
    label.setAlpha (alpha);
}

void LabeledKnob::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // 28 px: the 13 px caption and the 15 px value box around the knob square.
    const auto s = h - 28 < 24 ? 24 : juce::jmin (w, h - 28);
    const auto b = juce::jmin (h, s + 28);
    const auto top = (h - b) / 2;
    const auto c = juce::jmin (b, 13);

    label.setBounds (0, top, w, c);
    slider.setBounds (0, top + c, w, b - c);
}
