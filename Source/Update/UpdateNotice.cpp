/*
 * Turns the background check's answer into an overlay on the editor and remembers what the user
 * chose. Each poll weighs the answer against the skipped version in the settings tree and the
 * Later flag, then creates, keeps or removes the dialog. Skip is stored in the tree, while Later
 * lasts only as long as this object.
 */
#include "UpdateNotice.h"

#include "Common/WebPage.h"

UpdateNotice::~UpdateNotice() = default;

void UpdateNotice::startIfEnabled (const juce::ValueTree& settings)
{
    if (! (bool) settings.getProperty (updateCheckOffProperty, false))
        updateClient.start();
}

void UpdateNotice::pollUpdate (juce::Component& editor, juce::ValueTree settings)
{
    // A ValueTree copy refers to the same shared data, so Skip's write reaches the caller's tree.
    pollUpdate (editor, [settings] { return settings; });
}

void UpdateNotice::pollUpdate (juce::Component& editor, std::function<juce::ValueTree()> currentSettings)
{
    // Runs before the validity check, so a dismissed dialog is freed even when there is no tree.
    dismissedDialog.reset();
    const auto settings = currentSettings();

    if (! settings.isValid())
        return;

    const auto info = updateClient.getResult();
    const auto dismissed = settings.getProperty (updateDismissedProperty).toString();
    // Versions are compared as text: after skipping "1.2.0", "1.2.0" stays hidden but "1.3.0"
    // shows.
    const auto show = info.available && info.version.isNotEmpty() && ! laterPressed && info.version != dismissed;

    if (! show)
    {
        updateDialog.reset();
        return;
    }

    if (updateDialog != nullptr)
        return;

    updateDialog = std::make_unique<KavrelUpdateDialog>();
    updateDialog->setContent (productName, UpdateChecker::ownVersion, info.version, info.notes);

    // Each press opens the page again; the notice stays.
    updateDialog->onUpdate = [url = info.url]
    {
        if (url.isNotEmpty())
            kavrel::openWebPage (url);
    };

    updateDialog->onSkip = [this, currentSettings, version = info.version]
    {
        if (auto live = currentSettings(); live.isValid())
            live.setProperty (updateDismissedProperty, version, nullptr);

        dismissDialog();
    };

    updateDialog->onLater = [this]
    {
        laterPressed = true;
        dismissDialog();
    };

    editor.addAndMakeVisible (*updateDialog);
    updateDialog->setBounds (editor.getLocalBounds());
    // Only raises the dialog; focus is taken separately in the next call.
    updateDialog->toFront (false);
    updateDialog->takeInitialFocus();
}

void UpdateNotice::setBounds (juce::Rectangle<int> editorBounds)
{
    if (updateDialog != nullptr)
        updateDialog->setBounds (editorBounds);
}

void UpdateNotice::dismissDialog()
{
    if (updateDialog == nullptr)
        return;

    updateDialog->setVisible (false);

    if (auto* parent = updateDialog->getParentComponent())
        parent->removeChildComponent (updateDialog.get());

    // Moving also empties updateDialog, so getDialog() returns null and setBounds() skips it from
    // here on.
    dismissedDialog = std::move (updateDialog);
}
