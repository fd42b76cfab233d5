#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The notice of a newer version, laid over the whole editor window: a dimmed backdrop and a
// centred box with the product and both versions, the change log and three choices (open the
// update page, skip this version for good, close for now). Its fixed texts carry English and
// Japanese together. The owner decides what the choices do through the callbacks; an unset
// callback does nothing.
// [message thread]
class KavrelUpdateDialog : public juce::Component
{
public:
    KavrelUpdateDialog();

    // Version line "<product>   v<installed> → v<new>"; the notes trimmed, or the two-language
    // "no change log" text when nothing is left.
    void setContent (const juce::String& productName, const juce::String& installedVersion,
                     const juce::String& newVersion, const juce::String& notesText);

    std::function<void()> onUpdate; // Update button
    std::function<void()> onSkip;   // Skip button
    std::function<void()> onLater;  // Later button and Escape

    // Where everything sits for a dialog of width x height (design of the box: 86 % of the window
    // within 280…460 x 210…300 px, 20 px padding).
    struct Layout
    {
        juce::Rectangle<int> box, title, versionLine, changeLogHeading, notes, laterButton, skipButton, updateButton;
    };

    static Layout computeLayout (int width, int height);

    juce::String getVersionLineText() const { return versionLine.getText(); }
    juce::String getNotesText() const { return notes.getText(); }
    juce::TextButton& getUpdateButton() { return updateButton; }
    juce::TextButton& getSkipButton() { return skipButton; }
    juce::TextButton& getLaterButton() { return laterButton; }

    // Gives the Update button the keyboard focus, when the dialog is on screen in a window that
    // has the system's focus (the owner calls it as the dialog appears).
    void takeInitialFocus();

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    juce::Label title, versionLine, changeLogHeading;
    juce::TextEditor notes;
    juce::TextButton updateButton, skipButton, laterButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavrelUpdateDialog)
};
