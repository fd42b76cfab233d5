/*
 * Runs the box's popup itself instead of leaving it to ComboBox: it ticks a copy of the menu,
 * shows it asynchronously, and turns the result into a new selection, a call of onReselect or,
 * when the menu is dismissed, nothing.
 */
#include "PresetComboBox.h"

#include "Common/AccessibleControls.h"

PresetComboBox::PresetComboBox()
{
    setJustificationType (juce::Justification::centred);
    setTextWhenNothingSelected (juce::String (juce::CharPointer_UTF8 ("—")));
}

void PresetComboBox::showTextWithoutSelection (const juce::String& text)
{
    // Clearing the selection also empties the label, so it has to come before the text is written.
    setSelectedId (0, juce::dontSendNotification);

    // The box's text is its one child, a label; setText would look for an item of that text.
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            label->setText (text, juce::dontSendNotification);

    repaint();
}

void PresetComboBox::showPopup()
{
    // A copy, so that the ticks set below do not stay in the box's own menu.
    auto menu = *getRootMenu();
    const auto selectedId = getSelectedId();

    for (juce::PopupMenu::MenuItemIterator iterator (menu, true); iterator.next();)
    {
        auto& item = iterator.getItem();

        if (item.itemID != 0)
            item.isTicked = (item.itemID == selectedId);
    }

    auto& boxLookAndFeel = getLookAndFeel();
    menu.setLookAndFeel (&boxLookAndFeel);

    // The look and feel takes the popup's item height from this label: the whole box height.
    juce::Label sizeLabel;
    sizeLabel.setBounds (0, 0, getWidth(), getHeight());
    const auto options = boxLookAndFeel.getOptionsForComboBoxPopupMenu (*this, sizeLabel);

    menu.showMenuAsync (options,
                        [safeThis = juce::Component::SafePointer<PresetComboBox> (this)] (int result)
                        {
                            // The box may have been destroyed while the menu was open.
                            if (safeThis == nullptr)
                                return;

                            // Runs for a dismissed menu too; without it the box would go on
                            // treating its popup as open and not open it again.
                            safeThis->hidePopup();

                            if (result == 0)
                                return;

                            if (result == safeThis->getSelectedId())
                            {
                                if (safeThis->onReselect)
                                    safeThis->onReselect();
                            }
                            else
                            {
                                safeThis->setSelectedId (result, juce::sendNotificationSync);
                            }
                        });
}

std::unique_ptr<juce::AccessibilityHandler> PresetComboBox::createAccessibilityHandler()
{
    return std::make_unique<kavrel::access::ChoiceBoxHandler> (*this);
}
