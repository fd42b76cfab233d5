#pragma once

#include "Processor/UserPresetStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The preset browser: a dimmed full-window overlay with a rounded frame, a column of category
// buttons (the factory categories, then "My Presets") and a scrolling grid of preset tiles. On
// "My Presets" a last tile opens a name entry that saves the current settings as a user preset.
// The owner sizes it to the whole window (window pixels, never scaled) and starts it hidden.
// [message thread]
class PresetPanel : public juce::Component
{
public:
    explicit PresetPanel (UserPresetStore& store);
    ~PresetPanel() override;

    // Run after every save attempt and every delete attempt (the user list may have changed).
    std::function<void()> onPresetsChanged;
    // A factory tile was clicked; argument: index into the factory table.
    std::function<void (int)> onFactoryPresetChosen;
    // A user tile was clicked; argument: the preset's name.
    std::function<void (const juce::String&)> onUserPresetChosen;
    // A save succeeded; argument: the trimmed name it was stored under.
    std::function<void (const juce::String&)> onUserPresetSaved;
    // The panel was hidden (closed, or a preset chosen), after the framework moved the keyboard
    // focus out of it.
    std::function<void()> onHidden;

    // Language of the panel's own texts: true English, false Japanese. The editor sets it each
    // time it opens the panel.
    bool english = true;

    // Rebuilds the categories and the tiles and shows the panel on the category viewed last.
    void show();
    // Shows the tiles of category index (the last category is "My Presets").
    void showCategory (int index);
    // Replaces the grid with the save-name entry.
    void beginNameEntry();
    // Saves under the trimmed name (nothing for an empty one) and returns to the grid.
    void commitSave();
    // Leaves the name entry without saving.
    void cancelNameEntry();
    // Gives the keyboard focus to where the open panel starts: the name box while a name is being
    // entered, else the button of the category in view.
    void takeFocus();

    // The warning shown when writing the user preset file failed (asynchronous, no parent).
    static void showSaveError (bool english);
    // Says that a name holds a character the preset file cannot carry, and which one (U+XXXX).
    static void showNameNotStorable (juce::juce_wchar character, bool english);

    // The accent of the tiles of factory category index (modulo the palette's 11 colours).
    static juce::Colour getCategoryAccent (int categoryIndex);

    int getCurrentCategory() const noexcept { return currentCategory; }
    const juce::StringArray& getCategories() const noexcept { return categories; }
    bool isNameEntryActive() const noexcept { return nameEntryActive; }

    // Escape closes the name entry, else the panel; Tab and Shift+Tab on the panel itself go to
    // its first and last control (the panel keeps the keyboard focus inside while open).
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;

    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void rebuildCategories();
    void layoutCards();
    void deleteUserPreset (const juce::String& name);
    void showBrowsingControls();
    void hideNameEntryControls();
    void setFocusOrder();
    juce::Rectangle<int> getFrameBounds() const;

    UserPresetStore& store;
    juce::StringArray categories;
    int currentCategory = 0;
    juce::OwnedArray<juce::TextButton> categoryButtons;
    juce::Viewport viewport;
    juce::Component content;
    juce::OwnedArray<juce::Component> cards; // tiles in grid order
    juce::TextButton closeButton { "X" };
    juce::TextEditor nameEditor;
    juce::TextButton saveButton { "OK" };
    juce::TextButton cancelButton { "X" };
    bool nameEntryActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
};
