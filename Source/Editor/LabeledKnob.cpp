#include "LabeledKnob.h"

#include "Common/AccessibleControls.h"
#include "Common/EditorPalette.h"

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
    slider.setWantsKeyboardFocus (true);
    // Tab stops at the knob, not at its editable value box inside.
    slider.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    addAndMakeVisible (slider);

    setUpLabel (caption);

    if (parameters.getParameter (parameterId) != nullptr)
        attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, parameterId, slider);
}

LabeledKnob::LabeledKnob (const juce::String& caption, juce::Colour accent, const juce::String& valueText,
                          double proportion)
{
    slider.setRange (0.0, 1.0, 0.0);
    slider.setValue (juce::jlimit (0.0, 1.0, proportion), juce::dontSendNotification);

    if (valueText.isNotEmpty())
        slider.textFromValueFunction = [valueText] (double) { return valueText; };

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);

    if (valueText.isNotEmpty())
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, valueBoxWidth, valueBoxHeight);
    else
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);

    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    slider.setEnabled (false);
    slider.locked = true;
    addAndMakeVisible (slider);

    setUpLabel (caption);

    slider.updateText();
    locked = true;
    setDimmed (true);

    // The mouse reaches the knob, so its tooltip shows; the disabled slider takes no click or drag.
}

LabeledKnob::~LabeledKnob() { attachment.reset(); }

bool LabeledKnob::KnobSlider::leaveValueBox (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    auto* focused = getCurrentlyFocusedComponent();

    if (key.getKeyCode() != juce::KeyPress::tabKey || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()
        || focused == nullptr || ! isParentOf (focused))
        return false;

    // Left to the framework, Tab would move the focus from the box's text editor to the box (the
    // only other focusable component inside the knob), which leaves the editor open and modal with
    // the keys going nowhere; and a move that ends the edit deletes the text editor while the key
    // is still being delivered through it. So the key is taken here, and the box is closed (taking
    // the typed text, as Enter does) and the focus moved on from the knob once the key's delivery
    // is over, as a Tab key move.
    const auto forwards = ! mods.isShiftDown();

    juce::MessageManager::callAsync (
        [knob = juce::Component::SafePointer<KnobSlider> (this), forwards]
        {
            if (knob == nullptr)
                return;

            knob->hideTextBox (false);

            if (knob != nullptr && knob->isShowing())
                knob->moveKeyboardFocusToSibling (forwards);
        });
    return true;
}

void LabeledKnob::KnobSlider::lookAndFeelChanged()
{
    // The slider makes its value box anew here.
    juce::Slider::lookAndFeelChanged();

    for (auto* child : getChildren())
    {
        if (auto* valueBox = dynamic_cast<juce::Label*> (child))
        {
            // Closing the box deletes its text editor: when that had the focus (Enter, Escape),
            // the focus would go nowhere and Tab no longer move it. It comes back to the knob, once
            // the box is closed, unless it has gone elsewhere meanwhile.
            valueBox->onEditorHide = [this]
            {
                if (! isParentOf (getCurrentlyFocusedComponent()))
                    return;

                juce::MessageManager::callAsync (
                    [knob = juce::Component::SafePointer<KnobSlider> (this)]
                    {
                        if (knob != nullptr && knob->isShowing() && getCurrentlyFocusedComponent() == nullptr)
                            knob->grabKeyboardFocus();
                    });
            };
        }
    }
}

bool LabeledKnob::KnobSlider::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();

    if (leaveValueBox (key))
        return true;

    if (! isEnabled() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return juce::Slider::keyPressed (key);

    if (code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey)
    {
        setValue (code == juce::KeyPress::homeKey ? getMinimum() : getMaximum(), juce::sendNotificationSync);
        return true;
    }

    const auto direction = (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)    ? 1
                           : (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey) ? -1
                                                                                                  : 0;

    if (direction == 0)
        return juce::Slider::keyPressed (key);

    const auto current = getValue();
    const auto step = mods.isShiftDown() ? fineStep : coarseStep;
    const auto proportion = juce::jlimit (0.0, 1.0, valueToProportionOfLength (current) + direction * step);
    auto target = proportionOfLengthToValue (proportion);

    // A step smaller than the interval would snap back to where it started.
    if (const auto interval = getInterval(); interval > 0.0 && std::abs (target - current) < interval)
        target = current + direction * interval;

    setValue (juce::jlimit (getMinimum(), getMaximum(), target), juce::sendNotificationSync);
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> LabeledKnob::KnobSlider::createAccessibilityHandler()
{
    // The framework's slider handler, but a locked knob's value cannot be set.
    class KnobValue : public juce::AccessibilityValueInterface
    {
    public:
        explicit KnobValue (KnobSlider& s) : slider (s) {}

        bool isReadOnly() const override { return slider.locked || ! slider.isEnabled(); }
        double getCurrentValue() const override { return slider.getValue(); }
        void setValue (double value) override
        {
            if (! isReadOnly())
                slider.setValue (value, juce::sendNotificationSync);
        }
        juce::String getCurrentValueAsString() const override { return slider.getTextFromValue (slider.getValue()); }
        void setValueAsString (const juce::String& text) override { setValue (slider.getValueFromText (text)); }
        AccessibleValueRange getRange() const override
        {
            return { { slider.getMinimum(), slider.getMaximum() }, slider.getInterval() };
        }

    private:
        KnobSlider& slider;
    };

    if (locked)
        return std::make_unique<kavrel::access::ReadOnlyValueHandler> (
            *this, juce::AccessibilityRole::slider, [this] { return getTextFromValue (getValue()); });

    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::slider, juce::AccessibilityActions {},
        juce::AccessibilityHandler::Interfaces { std::make_unique<KnobValue> (*this) });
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
