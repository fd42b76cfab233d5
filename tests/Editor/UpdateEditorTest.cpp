/*
 * Drives the plugin editor's update notice from check to dialog: when it shows, what it covers,
 * and how Later, Skip, the context menu switch and a second editor affect it. Tests that need only
 * an answer set KAVREL_UPDATE_TEST; those that count fetches aim a CheckRegistry of their own at a
 * LocalHttpServer and put it in place with a ScopedOverride. Either has to be set up before an
 * editor is opened, because opening starts the check. The result then becomes visible through
 * pollUpdate(), called by hand or by the editor's timer.
 */
#include "EditorTestSupport.h"
#include "UpdateTestSupport.h"

#include "Update/CheckRegistry.h"
#include "Update/UpdateNotice.h"

#include <gtest/gtest.h>

using kavrel::test::LocalHttpServer;
using kavrel::test::ScopedEnvironment;

namespace
{
    // The editors of one test check through a registry of the test's own.
    struct UpdateEditorFixture : public kavrel::test::EditorFixture
    {
        // Set after the EditorFixture base is built and restored before that base is torn down.
        // With the test-mode variables gone, a test that wants the ready-made answer must set it
        // itself, and one with a server really fetches.
        kavrel::test::UpdateTestEnvironment environment;
    };

    // The version must count as newer than the running plugin's, or neither editor of the
    // shared-fetch test shows a dialog.
    const std::string newerManifest =
        R"({"mod": {"free": {"version": "1.0.1", "url": "https://www.morlo.example/kavrel-mod/1.0.1", "notes": "Smoother."}}})";
} // namespace

TEST_F (UpdateEditorFixture, TestModeShowsTheNoticeOnTheFirstTick)
{
    // Declared before the editor, so the value is there when the check starts and outlives the
    // editor. Its destructor goes back to the fixture's "not set"; the fixture then restores the
    // value of the whole run.
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
    auto editor = openEditor();
    ASSERT_EQ (editor->getUpdateNotice().getDialog(), nullptr) << "nothing shows before the first tick";

    editor->pollUpdate(); // what every tick does first
    const auto* dialog = editor->getUpdateNotice().getDialog();
    ASSERT_NE (dialog, nullptr) << "the test version 1.0.1 must show at once";
    EXPECT_EQ (dialog->getParentComponent(), editor.get()) << "the notice is an unscaled child of the editor";
    EXPECT_EQ (dialog->getBounds(), editor->getLocalBounds()) << "the notice covers the whole window";
    for (auto* child : editor->getChildren())
    {
        if (child != dialog && ! child->isAlwaysOnTop()) // the window's resize corner stays above
        {
            // In JUCE a higher child index lies further in front.
            EXPECT_LT (editor->getIndexOfChildComponent (child), editor->getIndexOfChildComponent (dialog))
                << "the notice must lie above every other child";
        }
    }
    EXPECT_EQ (dialog->getNotesText(), UpdateChecker::getTestModeNote());

    // The bounds are read through the pointer taken before the resize, so the dialog has to
    // survive setSize() and be laid out again, not rebuilt.
    editor->setSize (1080, 560);
    EXPECT_EQ (dialog->getBounds(), editor->getLocalBounds()) << "the notice follows the window's size";
}

TEST_F (UpdateEditorFixture, TheEditorsTimerShowsTheNotice)
{
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
    auto editor = openEditor();
    // Nothing here calls pollUpdate(), so the dialog can come only from the editor's own timer; a
    // call by hand would hide a timer that doesn't run.
    EXPECT_TRUE (kavrel::test::pumpUntil ([&] { return editor->getUpdateNotice().getDialog() != nullptr; }, 5000))
        << "the editor's tick never polled the update check";
}

TEST_F (UpdateEditorFixture, TheRightClickSwitchTurnsTheCheckOffForTheNextEditor)
{
    LocalHttpServer server (false); // refuses: every fetch fails, so every new editor would retry
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    // Locals die in reverse order: the override has to go before the registry it refers to, and
    // the editors before both.
    const CheckRegistry::ScopedOverride useRegistry (registry);

    {
        auto editor = openEditor();
        EXPECT_EQ (registry.getNumFetchesStarted(), 1) << "opening an editor must start the check";
        // True for a failed fetch too: waitForFetch only waits until the state is no longer
        // running. The failure must be in before the last editor opens, which is to retry a failed
        // fetch and not join a running one.
        ASSERT_TRUE (kavrel::test::waitForFetch (editor->getUpdateNotice().getUpdateClient().getSharedCheck()));
        // Result 1 toggles the switch, so the same call turns the check off here and on again
        // below.
        editor->handleContextMenuResult (1); // "Check for updates" unticked
    }

    {
        auto editor = openEditor();
        EXPECT_FALSE (editor->getUpdateNotice().getUpdateClient().isStarted()) << "the switched-off check started";
        EXPECT_EQ (registry.getNumFetchesStarted(), 1) << "no fetch may start while the check is off";
        editor->handleContextMenuResult (1); // ticked again
        EXPECT_FALSE (editor->getUpdateNotice().getUpdateClient().isStarted())
            << "the switch acts on the next editor only";
    }

    auto editor = openEditor();
    // The count is the registry's total: 1 from the first editor, 0 from the second, 1 from the
    // third.
    EXPECT_EQ (registry.getNumFetchesStarted(), 2) << "switched on again, the next editor retries the failed fetch";
    // The last fetch was started but not waited for, so the checks are ended while editor,
    // registry and server all still exist.
    registry.shutdownChecks();
}

TEST_F (UpdateEditorFixture, TwoEditorsShareOneFetchAndBothShowTheNotice)
{
    LocalHttpServer server;
    server.setResponse (newerManifest);
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    const CheckRegistry::ScopedOverride useRegistry (registry);

    // A separate processor, so the sharing can come only from the registry. It must be declared
    // before its editor, which is then destroyed first.
    KavrelModAudioProcessor otherProcessor { home.get().getChildFile ("UserPresets.xml") };
    auto first = openEditor();
    auto second = std::make_unique<kavrel::test::EditorProbe> (otherProcessor);

    EXPECT_EQ (first->getUpdateNotice().getUpdateClient().getSharedCheck(),
               second->getUpdateNotice().getUpdateClient().getSharedCheck())
        << "two editors must share one fetch";
    // Two null pointers would have passed the comparison above; waitForFetch returns false for
    // null, so that case fails here.
    ASSERT_TRUE (kavrel::test::waitForFetch (first->getUpdateNotice().getUpdateClient().getSharedCheck()));

    // waitForFetch runs no message loop, so no timer has ticked since the fetch ended; each editor
    // has to be polled to take up the shared result.
    first->pollUpdate();
    second->pollUpdate();
    EXPECT_NE (first->getUpdateNotice().getDialog(), nullptr);
    EXPECT_NE (second->getUpdateNotice().getDialog(), nullptr);
    EXPECT_EQ (server.getNumRequests(), 1) << "one GET for both editors";
    registry.shutdownChecks();
}

TEST_F (UpdateEditorFixture, SkipIsKeptInThePluginStateAndLaterOnlyInTheEditor)
{
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));

    {
        auto editor = openEditor();
        editor->pollUpdate();
        ASSERT_NE (editor->getUpdateNotice().getDialog(), nullptr);
        editor->getUpdateNotice().getDialog()->getLaterButton().onClick();
        // Polled again so that the check also covers the next tick, which must not bring the
        // dialog back.
        editor->pollUpdate();
        EXPECT_EQ (editor->getUpdateNotice().getDialog(), nullptr) << "Later must close the notice in this editor";
    }

    {
        auto editor = openEditor();
        editor->pollUpdate();
        ASSERT_NE (editor->getUpdateNotice().getDialog(), nullptr)
            << "after Later the reopened editor shows the notice again";
        editor->getUpdateNotice().getDialog()->getSkipButton().onClick();
        // The property holds the version itself and not a flag, which ties the skip to 1.0.1.
        EXPECT_EQ (processor.parameters.state.getProperty (UpdateNotice::updateDismissedProperty).toString(), "1.0.1")
            << "Skip must land in the processor's state";
        EXPECT_FALSE (processor.undoManager.canUndo()) << "Skip must not be an undo step";
    }

    // A new editor on the same processor: only the processor's state can have carried the skip
    // over.
    auto editor = openEditor();
    editor->pollUpdate();
    EXPECT_EQ (editor->getUpdateNotice().getDialog(), nullptr) << "a skipped version must not return";
}

TEST_F (UpdateEditorFixture, SkipAfterTheHostRestoredAStateLandsInTheRestoredState)
{
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
    juce::MemoryBlock saved;
    // Saved before the click on Skip, so the value looked for later can't come from the restored
    // data.
    processor.getStateInformation (saved);

    auto editor = openEditor();
    editor->pollUpdate();
    ASSERT_NE (editor->getUpdateNotice().getDialog(), nullptr);

    // The host restores a project while the notice shows: the settings tree is a new one.
    const auto before = processor.parameters.state;
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // ValueTree compares by identity, not by content: a restored tree with equal settings still
    // counts as another one.
    ASSERT_NE (processor.parameters.state, before) << "the premise: restoring replaces the tree";

    editor->getUpdateNotice().getDialog()->getSkipButton().onClick();
    EXPECT_EQ (processor.parameters.state.getProperty (UpdateNotice::updateDismissedProperty).toString(), "1.0.1")
        << "Skip went to the tree the notice was made with, not the live one";

    juce::MemoryBlock after;
    processor.getStateInformation (after);
    // Loading into a fresh processor shows that the skip survives saving and restoring, not just
    // that the live tree has it.
    KavrelModAudioProcessor reloaded { home.get().getChildFile ("UserPresets.xml") };
    reloaded.setStateInformation (after.getData(), (int) after.getSize());
    EXPECT_EQ (reloaded.parameters.state.getProperty (UpdateNotice::updateDismissedProperty).toString(), "1.0.1")
        << "the skip is not in the saved state";

    editor->pollUpdate();
    EXPECT_EQ (editor->getUpdateNotice().getDialog(), nullptr) << "the skipped version still shows";
}
