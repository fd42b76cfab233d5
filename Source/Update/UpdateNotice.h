#pragma once

#include "KavrelUpdateDialog.h"
#include "UpdateChecker.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

class CheckRegistry;

// The editor's side of the update check: its UpdateChecker, the notice while one is shown, and
// whether the user put the notice off for this editor. The editor starts it at the end of its
// initialisation, polls it at the start of every timer tick and gives it the window's bounds in
// its overlay layout. The settings tree is the processor's parameter tree, whose root carries
// "updateCheckOff" and "updateDismissed" (saved with the plug-in's state).
// [message thread]
class UpdateNotice
{
public:
    static inline const juce::Identifier updateCheckOffProperty { "updateCheckOff" };
    static inline const juce::Identifier updateDismissedProperty { "updateDismissed" };
    static constexpr const char* productName = JucePlugin_Name;

    UpdateNotice() = default;

    // Checks through the given registry, which must outlive this object (tests).
    explicit UpdateNotice (CheckRegistry& registry) : updateClient (registry) {}

    ~UpdateNotice();

    // Starts the check unless the settings' "updateCheckOff" (read as bool, absent = false) is
    // true. The switch is read this once: changing it later takes effect in the next editor.
    void startIfEnabled (const juce::ValueTree& settings);

    // Shows the notice over the editor when the check reports a version that is newer, not
    // skipped ("updateDismissed") and not put off with Later in this editor; removes it when
    // there is nothing (any longer) to show. Does nothing without a valid settings tree.
    // currentSettings gives the tree as it is now: the host may replace it (restoring a state)
    // while the notice shows, so Skip asks for it again when pressed.
    void pollUpdate (juce::Component& editor, std::function<juce::ValueTree()> currentSettings);

    // The same with a tree that stays the one to use.
    void pollUpdate (juce::Component& editor, juce::ValueTree settings);

    // The notice, while shown, covers the editor's whole window.
    void setBounds (juce::Rectangle<int> editorBounds);

    KavrelUpdateDialog* getDialog() const { return updateDialog.get(); }
    const UpdateChecker& getUpdateClient() const { return updateClient; }
    bool isLaterPressed() const { return laterPressed; }

private:
    // Takes the notice off the window at once; the object itself goes on the next poll, since
    // this runs inside a click of one of its own buttons.
    void dismissDialog();

    UpdateChecker updateClient;
    std::unique_ptr<KavrelUpdateDialog> updateDialog;
    std::unique_ptr<KavrelUpdateDialog> dismissedDialog;
    bool laterPressed = false;

    JUCE_DECLARE_NON_COPYABLE (UpdateNotice)
};
