/*
 * Checks the dialog that announces an update and the notice that decides when it shows. The dialog
 * tests use a KavrelUpdateDialog alone for its geometry, texts, painting and Escape key. The
 * notice tests add a fake editor: startIfEnabled begins the check, and pollUpdate, called as an
 * editor's tick, creates or removes the dialog. Button presses are made by calling onClick
 * directly. The settings tree carries the skipped version and the off switch from one notice to
 * the next, while Later is remembered by the notice itself.
 */
#include "UpdateTestSupport.h"
#include "FakeBrowser.h"

#include "Common/BilingualText.h"
#include "Update/CheckRegistry.h"
#include "Update/KavrelUpdateDialog.h"
#include "Update/UpdateNotice.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

using kavrel::test::FakeBrowser;
using kavrel::test::LocalHttpServer;
using kavrel::test::ScopedEnvironment;

namespace
{
    // The unnamed namespace keeps this function private to its source file, so another test file
    // can define one of the same name without a clash at link time.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    using Layout = KavrelUpdateDialog::Layout;
    using R = juce::Rectangle<int>;

    // What the editor gives the notice: a window-sized component and the processor's tree.
    struct FakeEditor
    {
        // The window needs its size before a notice is polled, since the dialog is laid over the
        // window's bounds.
        FakeEditor() { window.setSize (918, 476); }

        juce::Component window;
        // The tree needs a type name to be valid; a default-constructed ValueTree stands for
        // having no settings. Copies of a ValueTree refer to the same data, so a property set
        // through one is seen by the others.
        juce::ValueTree settings { "PARAMS" };
    };
} // namespace

//==============================================================================
TEST (UpdateDialogLayout, LargestBoxGivesTheDesignedRows)
{
    const auto layout = KavrelUpdateDialog::computeLayout (1000, 500);

    // 86 % of 1000 x 500 would be 860 x 430, so both upper limits apply. Centring then gives x =
    // (1000 - 460) / 2 = 270 and y = (500 - 300) / 2 = 100.
    EXPECT_EQ (layout.box, R (270, 100, 460, 300)) << "the box is limited to 460 x 300 and centred";
    // The rows keep 20 px from the box on each side: x starts at 270 + 20 and the width is 460 -
    // 40 = 420.
    EXPECT_EQ (layout.title, R (290, 120, 420, 24));
    EXPECT_EQ (layout.versionLine, R (290, 144, 420, 18));
    EXPECT_EQ (layout.changeLogHeading, R (290, 176, 420, 16)) << "a 14 px gap under the version line";
    // The height follows from the rows above and below: the notes start at 196 and end 12 px above
    // the buttons at 310, so 298 - 196 = 102.
    EXPECT_EQ (layout.notes, R (290, 196, 420, 102)) << "the notes take what the rows leave";
    // With an 8 px gap the share is (420 - 8) * 0.38 = 156.56, rounded to 157. Skip gets the rest,
    // 420 - 157 - 8 = 255, starting at 290 + 157 + 8 = 455.
    EXPECT_EQ (layout.laterButton, R (290, 310, 157, 30)) << "Later takes 38 % of the row less its gap";
    EXPECT_EQ (layout.skipButton, R (455, 310, 255, 30));
    EXPECT_EQ (layout.updateButton, R (290, 348, 420, 32)) << "Update spans the box at the bottom";
}

TEST (UpdateDialogLayout, ASmallWindowGetsTheSmallestBoxStartingAboveTheTop)
{
    const auto layout = KavrelUpdateDialog::computeLayout (300, 200);

    // 86 % of 300 x 200 is 258 x 172, below the smallest box of 280 x 210. The box is taller than
    // the window, so centring gives y = (200 - 210) / 2 = -5.
    EXPECT_EQ (layout.box, R (10, -5, 280, 210)) << "both lower limits apply, 5 px above the top edge";
    EXPECT_EQ (layout.title, R (30, 15, 240, 24));
    EXPECT_EQ (layout.versionLine, R (30, 39, 240, 18));
    EXPECT_EQ (layout.changeLogHeading, R (30, 71, 240, 16));
    // The notes take the whole loss of height: the box is 90 px lower than the largest one, and
    // 102 - 90 leaves 12, while the other rows keep their heights.
    EXPECT_EQ (layout.notes, R (30, 91, 240, 12));
    EXPECT_EQ (layout.laterButton, R (30, 115, 88, 30));
    EXPECT_EQ (layout.skipButton, R (126, 115, 144, 30));
    EXPECT_EQ (layout.updateButton, R (30, 153, 240, 32));
}

TEST (UpdateDialogLayout, ResizedPlacesTheChildrenAsComputed)
{
    KavrelUpdateDialog dialog;
    // In JUCE a changed size calls resized() before setSize returns, so the children are already
    // placed when their bounds are read.
    dialog.setSize (918, 476);
    const auto layout = KavrelUpdateDialog::computeLayout (918, 476);

    EXPECT_EQ (layout.box, R (229, 88, 460, 300)) << "86 % of 918 x 476 exceeds the upper limits";
    EXPECT_EQ (dialog.getUpdateButton().getBounds(), layout.updateButton);
    EXPECT_EQ (dialog.getSkipButton().getBounds(), layout.skipButton);
    EXPECT_EQ (dialog.getLaterButton().getBounds(), layout.laterButton);
}

//==============================================================================
TEST (UpdateDialogContent, ShowsBothLanguagesTheVersionsAndTrimmedNotes)
{
    KavrelUpdateDialog dialog;
    // The versions are passed bare and the dialog adds the "v" to both. Trimming takes white space
    // off the two ends of the notes only.
    dialog.setContent ("KAVREL MOD Free", "1.0.0", "1.1.0", "  \n Smoother LFO.\n  ");

    EXPECT_EQ (dialog.getVersionLineText(), utf8 (u8"KAVREL MOD Free   v1.0.0 → v1.1.0"));
    EXPECT_EQ (dialog.getNotesText(), "Smoother LFO.") << "notes are trimmed";
    EXPECT_EQ (dialog.getUpdateButton().getButtonText(), utf8 (u8"Update（更新する）"));
    EXPECT_EQ (dialog.getSkipButton().getButtonText(), utf8 (u8"Skip This Version（この版は飛ばす）"));
    EXPECT_EQ (dialog.getLaterButton().getButtonText(), utf8 (u8"Later（あとで）"));
    EXPECT_EQ (dialog.getSkipButton().getTooltip(),
               utf8 (u8"この版の知らせを二度と出しません（次の新しい版では また出ます）"));
    EXPECT_EQ (dialog.getLaterButton().getTooltip(), utf8 (u8"いまは閉じます。次に画面を開いたとき また出ます"));

    dialog.setContent ("KAVREL MOD Free", "1.0.0", "1.1.0", " \t\n ");
    EXPECT_EQ (dialog.getNotesText(), utf8 (u8"No change log was provided.／変更点の記載はありません"))
        << "a change log of only white space counts as missing";
}

TEST (UpdateDialogContent, PaintsTheBackdropTheShadowAndTheBox)
{
    KavrelUpdateDialog dialog;
    dialog.setSize (918, 476);
    // The snapshot paints the component into an image without a window on the screen. At scale 1.0
    // one pixel is one unit of the layout, so box coordinates can be used directly.
    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), false, 1.0f);
    const auto box = KavrelUpdateDialog::computeLayout (918, 476).box;

    EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xB0000000u) << "the backdrop is black at alpha 0xB0";
    // The point lies 3 px left of the box, where the shadow is painted over the backdrop and must
    // raise the alpha above the backdrop's own 0xB0.
    EXPECT_GT (image.getPixelAt (box.getX() - 3, box.getCentreY()).getAlpha(), 0xB0) << "no shadow around the box";
    // A point 6 px inside the right edge lies in the 20 px margin, clear of the text rows and
    // buttons, so the bare fill shows.
    EXPECT_EQ (image.getPixelAt (box.getRight() - 6, box.getY() + 40).getARGB(), 0xFF1B2130u) << "wrong box fill";
}

//==============================================================================
TEST (UpdateDialogKeys, EscapeWithoutModifiersIsLater)
{
    struct Case
    {
        juce::KeyPress key;
        bool later;
    };

    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::escapeKey), true },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::returnKey), false },
        { juce::KeyPress ('a'), false },
    };

    for (const auto& c : cases)
    {
        KavrelUpdateDialog dialog;
        int laterCalls = 0;
        dialog.onLater = [&] { ++laterCalls; };

        // The return value tells JUCE whether the key was used. False lets it travel on to other
        // components, so the dialog must claim nothing but plain Escape.
        EXPECT_EQ (dialog.keyPressed (c.key), c.later) << c.key.getTextDescription() << ": wrong key handling";
        EXPECT_EQ (laterCalls, c.later ? 1 : 0) << c.key.getTextDescription() << ": onLater ran wrongly";
    }

    KavrelUpdateDialog unset;
    EXPECT_TRUE (unset.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)))
        << "Escape is used even without a callback";
}

//==============================================================================
class UpdateNoticeTest : public ::testing::Test
{
protected:
    // Starts the notice as an opening editor does and gives it its first tick.
    void open (UpdateNotice& notice)
    {
        // The check has to be started before the first tick. One tick is enough in test mode,
        // which has its answer at once; a fetched answer needs pollUntilShown.
        notice.startIfEnabled (editor.settings);
        notice.pollUpdate (editor.window, editor.settings);
    }

    // Ticks until the fetched update shows (at most about 4 s).
    void pollUntilShown (UpdateNotice& notice)
    {
        // If the ticks run out, the loop just ends, so the caller has to check getDialog() before
        // using it.
        for (int tick = 0; tick < 400 && notice.getDialog() == nullptr; ++tick)
        {
            notice.pollUpdate (editor.window, editor.settings);
            juce::Thread::sleep (10);
        }
    }

    kavrel::test::UpdateTestEnvironment environment;
    FakeBrowser browser;
    // Notices are locals of the test bodies, so they are destroyed before this window, which is
    // the parent of their dialog.
    FakeEditor editor;
};

TEST_F (UpdateNoticeTest, TestModeShowsTheNoticeOnTheFirstPollWithTheBuiltInNote)
{
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
    // The test mode starts no fetch, so this notice needs no registry of its own and no local
    // server.
    UpdateNotice notice;
    open (notice);

    auto* dialog = notice.getDialog();
    ASSERT_NE (dialog, nullptr) << "a newer test version must show within one tick";
    EXPECT_EQ (dialog->getParentComponent(), &editor.window);
    EXPECT_EQ (dialog->getBounds(), editor.window.getLocalBounds()) << "the notice covers the whole window";
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (dialog->getNotesText(), UpdateChecker::getTestModeNote());
    EXPECT_EQ (dialog->getVersionLineText(), utf8 (u8"KAVREL MOD Free   v1.0.0 → v1.0.1"));

    notice.pollUpdate (editor.window, editor.settings);
    EXPECT_EQ (notice.getDialog(), dialog) << "a shown notice is kept, not rebuilt";
    EXPECT_EQ (editor.window.getNumChildComponents(), 1);
}

TEST_F (UpdateNoticeTest, NothingIsShownForOurOwnOrAnOlderOrAnEmptyTestVersion)
{
    for (const auto* value : { "1.0.0", "0.9", "" })
    {
        ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string (value));
        // The empty value does not switch the test mode on, so that pass runs the real check, and
        // a server that refuses connections keeps it from finding an update.
        LocalHttpServer server (false);
        CheckRegistry registry (server.getUrl(), server.getFetchRules());
        UpdateNotice notice (registry);
        notice.startIfEnabled (editor.settings);

        for (int tick = 0; tick < 3; ++tick)
            notice.pollUpdate (editor.window, editor.settings);

        EXPECT_EQ (notice.getDialog(), nullptr) << "\"" << value << "\" must not show a notice";
        registry.shutdownChecks();
    }
}

TEST_F (UpdateNoticeTest, NewOnTopOfEveryChildAndLaidOutWithTheWindow)
{
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
    juce::Component browserOverlay;
    editor.window.addAndMakeVisible (browserOverlay);

    UpdateNotice notice;
    open (notice);
    ASSERT_NE (notice.getDialog(), nullptr);
    // JUCE paints children with a higher index later. The overlay has index 0, so index 1 is the
    // top of the two.
    EXPECT_EQ (editor.window.getIndexOfChildComponent (notice.getDialog()), 1)
        << "the notice must lie above the preset browser";
    EXPECT_FALSE (notice.getDialog()->hasKeyboardFocus (true)) << "the notice must not take the focus";

    editor.window.setSize (600, 311);
    notice.setBounds (editor.window.getLocalBounds());
    EXPECT_EQ (notice.getDialog()->getBounds(), R (0, 0, 600, 311));
}

TEST_F (UpdateNoticeTest, LaterClosesUntilTheNextEditor)
{
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));

    {
        UpdateNotice notice;
        open (notice);
        ASSERT_NE (notice.getDialog(), nullptr);

        // The handler removes the dialog that holds this button, so the dialog has to be asked for
        // again afterwards; a pointer kept from before the click would no longer be valid to use.
        notice.getDialog()->getLaterButton().onClick();
        EXPECT_EQ (notice.getDialog(), nullptr) << "Later must close the notice";
        EXPECT_EQ (editor.window.getNumChildComponents(), 0) << "a closed notice must leave the window at once";

        notice.pollUpdate (editor.window, editor.settings);
        EXPECT_EQ (notice.getDialog(), nullptr) << "Later must keep the notice away in this editor";
    }

    // The same settings tree is used again, so only something stored there could hold this notice
    // back, and Later stores nothing.
    UpdateNotice reopened;
    open (reopened);
    EXPECT_NE (reopened.getDialog(), nullptr) << "the next editor must show the notice again";
    EXPECT_FALSE (editor.settings.hasProperty (UpdateNotice::updateDismissedProperty))
        << "Later must not skip the version";
}

TEST_F (UpdateNoticeTest, EscapeOnTheNoticeIsLater)
{
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
    UpdateNotice notice;
    open (notice);
    ASSERT_NE (notice.getDialog(), nullptr);

    // The key goes straight to the dialog, because the notice does not take the keyboard focus
    // when it opens.
    EXPECT_FALSE (notice.getDialog()->keyPressed (
        juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NE (notice.getDialog(), nullptr) << "Shift+Escape must do nothing";

    EXPECT_TRUE (notice.getDialog()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (notice.getDialog(), nullptr) << "Escape must act as Later";
    EXPECT_TRUE (notice.isLaterPressed());
}

TEST_F (UpdateNoticeTest, SkipKeepsThisVersionAwayButANewerOneShows)
{
    {
        ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
        UpdateNotice notice;
        open (notice);
        ASSERT_NE (notice.getDialog(), nullptr);

        notice.getDialog()->getSkipButton().onClick();
        EXPECT_EQ (notice.getDialog(), nullptr) << "Skip must close the notice";
        // The skipped version is kept as text in the settings, which is what lets a notice made
        // later recognise it.
        EXPECT_EQ (editor.settings.getProperty (UpdateNotice::updateDismissedProperty).toString(), "1.0.1")
            << "Skip must store the skipped version in the state";
    }

    {
        ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
        UpdateNotice reopened;
        open (reopened);
        EXPECT_EQ (reopened.getDialog(), nullptr) << "a skipped version must never show again";
    }

    // The tree still holds "1.0.1" as the skipped version, and 1.0.2 has to show in spite of it.
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.2"));
    UpdateNotice newer;
    open (newer);
    EXPECT_NE (newer.getDialog(), nullptr) << "a version after the skipped one must show";
}

TEST_F (UpdateNoticeTest, ARestoredStateThatSkipsTheVersionRemovesTheNotice)
{
    ScopedEnvironment version ("KAVREL_UPDATE_TEST", std::string ("1.0.1"));
    UpdateNotice notice;
    open (notice);
    ASSERT_NE (notice.getDialog(), nullptr);

    // The property changes while the dialog is open, so the next tick has to compare the shown
    // version with the settings again. The nullptr means that no undo manager records the change.
    editor.settings.setProperty (UpdateNotice::updateDismissedProperty, "1.0.1", nullptr);
    notice.pollUpdate (editor.window, editor.settings);
    EXPECT_EQ (notice.getDialog(), nullptr) << "the notice must go when the state skips its version";

    // A default-constructed ValueTree is invalid and has no properties, and pollUpdate must cope
    // with being given one.
    notice.pollUpdate (editor.window, juce::ValueTree());
    EXPECT_EQ (notice.getDialog(), nullptr) << "without a settings tree nothing happens";
}

TEST_F (UpdateNoticeTest, TheSwitchedOffCheckStartsNoFetch)
{
    LocalHttpServer server;
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    editor.settings.setProperty (UpdateNotice::updateCheckOffProperty, true, nullptr);

    UpdateNotice notice (registry);
    notice.startIfEnabled (editor.settings);
    EXPECT_FALSE (notice.getUpdateClient().isStarted()) << "updateCheckOff must keep the check from starting";
    EXPECT_EQ (registry.getNumFetchesStarted(), 0);
    EXPECT_EQ (server.getNumRequests(), 0);

    editor.settings.setProperty (UpdateNotice::updateCheckOffProperty, false, nullptr);
    // A new notice is used because the switch is read in startIfEnabled, when an editor opens.
    UpdateNotice next (registry);
    next.startIfEnabled (editor.settings);
    EXPECT_EQ (registry.getNumFetchesStarted(), 1) << "switched back on, the next editor checks";
    registry.shutdownChecks();
}

TEST_F (UpdateNoticeTest, UpdateOpensTheManifestsPageEachTimeAndStaysOpen)
{
    LocalHttpServer server;
    server.setResponse (
        R"({"mod": {"free": {"version": "1.2.0", "url": "https://www.morlo.example/kavrel-mod/1.2.0", "notes": "New."}}})");
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    UpdateNotice notice (registry);
    notice.startIfEnabled (editor.settings);

    pollUntilShown (notice);

    auto* dialog = notice.getDialog();
    ASSERT_NE (dialog, nullptr) << "the fetched update never showed";
    EXPECT_EQ (dialog->getNotesText(), "New.");

    // Two presses must give two entries in browser.opened, so the button neither ignores the
    // second press nor closes the dialog after the first.
    dialog->getUpdateButton().onClick();
    dialog->getUpdateButton().onClick();
    notice.pollUpdate (editor.window, editor.settings);
    EXPECT_EQ (notice.getDialog(), dialog) << "Update must leave the notice open";
    EXPECT_EQ (browser.opened, juce::StringArray ({ "https://www.morlo.example/kavrel-mod/1.2.0",
                                                    "https://www.morlo.example/kavrel-mod/1.2.0" }))
        << "each press must open the page once";
    registry.shutdownChecks();
}

TEST_F (UpdateNoticeTest, UpdateNeverOpensAPageThatIsNotHttpOrHttps)
{
    for (const auto* page : { "file:///etc/passwd", "javascript:alert(1)", "kavrel-custom://install", "" })
    {
        LocalHttpServer server;
        // The page goes into the JSON unescaped, which works because none of the four texts holds
        // a quote or a backslash.
        server.setResponse (std::string (R"({"mod": {"free": {"version": "1.2.0", "url": ")") + page + R"("}}})");
        CheckRegistry registry (server.getUrl(), server.getFetchRules());
        UpdateNotice notice (registry);
        notice.startIfEnabled (editor.settings);

        pollUntilShown (notice);

        ASSERT_NE (notice.getDialog(), nullptr) << page << ": the update never showed";
        notice.getDialog()->getUpdateButton().onClick();
        // An empty address opens nothing either; no other page takes its place. The list is shared
        // by all four passes, so it has to stay empty throughout.
        EXPECT_TRUE (browser.opened.isEmpty()) << page << ": a page that is not http(s) was opened";
        EXPECT_NE (notice.getDialog(), nullptr) << page;
        registry.shutdownChecks();
    }
}
