#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's preset selector. Its popup ticks only the selected preset, and choosing the
// preset that is already selected is reported through onReselect (a plain ComboBox would stay
// silent), so the editor can reload it and drop the edits made since. [message thread]
class PresetComboBox : public juce::ComboBox
{
public:
    PresetComboBox();

    // The user picked the item that is already selected. Unset: nothing happens.
    std::function<void()> onReselect;

    // Shows text with no item selected. Unlike setText, an item that happens to have the same
    // text is not selected (a deleted user preset named like a factory preset stays a name).
    void showTextWithoutSelection (const juce::String& text);

    void showPopup() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetComboBox)
};
