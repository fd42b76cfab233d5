// The preset browser and the preset box on the desktop, driven by synthesised mouse and key
// events through their window.
#include "EditorTestSupport.h"
#include "SyntheticInput.h"

#include "Editor/PresetComboBox.h"
#include "Editor/PresetPanel.h"
#include "Processor/KavrelModAudioProcessor.h"
#include "Processor/PresetTestSupport.h"

#include <gtest/gtest.h>

using namespace kavrel::test;

namespace juce
{
    // Readable lists in failure messages.
    inline void PrintTo (const StringArray& list, std::ostream* os)
    {
        *os << "{ \"" << list.joinIntoString ("\", \"").toStdString() << "\" }";
    }
} // namespace juce

namespace
{
    // Tiles are looked up by their component name, so this must match the English caption letter
    // for letter. The tile stands last in "My Presets", after the user's own presets.
    const char* const saveCardTitle = "+ Save Current";

    // Looks at direct children only and keeps their order, which the layout checks rely on.
    // Subclasses of ComponentType match too, because the test is a dynamic_cast. The pointers stay
    // owned by the parent, and the list is empty when nothing matches.
    template <typename ComponentType>
    std::vector<ComponentType*> childrenOfType (juce::Component& parent)
    {
        std::vector<ComponentType*> result;

        for (auto* child : parent.getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                result.push_back (typed);

        return result;
    }

    void closeAlerts()
    {
        // Cancelling a modal component finishes through the message loop. Without the pump, the
        // alert could still be on the desktop when the next count is taken.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (50);
    }

    // The text editor posts Return and Escape to itself, so the loop runs after the key.
    void pressKey (juce::Component& target, int keyCode)
    {
        SyntheticInput::key (target, juce::KeyPress (keyCode));
        pumpMessages();
    }

    void typeText (juce::Component& target, const juce::String& text)
    {
        // Each character is passed both as the key code and as the text character, since a text
        // editor inserts the latter. The loop does not run here, so anything the keys post waits
        // for the next pump.
        for (auto c : text)
            SyntheticInput::key (target, juce::KeyPress ((int) c, {}, c));
    }
} // namespace

// A 500 x 400 window holding the browser, as the editor holds it, with every callback recorded.
struct PresetPanelFixture : ProcessorFixture
{
    // The panel goes in as a hidden child, so each test has to call show() before it clicks
    // anything. The callbacks are set before that, so no notification from a shown browser is
    // missed.
    PresetPanelFixture()
    {
        window.setBounds (60, 60, 500, 400);
        window.setOpaque (true);
        window.addChildComponent (panel);
        panel.setBounds (window.getLocalBounds());
        window.addToDesktop (0);
        window.setVisible (true);

        panel.onPresetsChanged = [this] { ++presetsChanged; };
        panel.onFactoryPresetChosen = [this] (int i) { factoryChosen.push_back (i); };
        panel.onUserPresetChosen = [this] (const juce::String& name) { userChosen.add (name); };
        panel.onUserPresetSaved = [this] (const juce::String& name) { saved.add (name); };
        pumpMessages();
    }

    ~PresetPanelFixture() override
    {
        // Alerts go first, while the panel and the window still exist; the members are destroyed
        // only after this body has run.
        closeAlerts();
        window.removeFromDesktop();
    }

    // Takes the first viewport among the panel's direct children and requires that there is one.
    juce::Viewport& viewport() { return *childrenOfType<juce::Viewport> (panel).front(); }
    juce::Component& content() { return *viewport().getViewedComponent(); }

    // Read afresh on each call, because saving, deleting and changing the category replace the
    // tiles. A pointer from this list must not be used after such a step.
    std::vector<juce::Component*> cards()
    {
        std::vector<juce::Component*> result;

        for (auto* child : content().getChildren())
            result.push_back (child);

        return result;
    }

    // Titles come in child order, so comparing the list with an expected one checks the order of
    // the tiles as well as their names.
    juce::StringArray cardTitles()
    {
        juce::StringArray titles;

        for (auto* card : cards())
            titles.add (card->getName());

        return titles;
    }

    // Gives the first tile with that name, or nullptr when the current category has none. Tests
    // that are not sure of the tile assert on the result before they click.
    juce::Component* card (const juce::String& title)
    {
        for (auto* c : cards())
            if (c->getName() == title)
                return c;

        return nullptr;
    }

    // The category buttons share their type with the close, save and cancel buttons, so those
    // three are left out by component name. A new text button placed directly on the panel would
    // be counted as a category unless its name is added here.
    std::vector<juce::TextButton*> categoryButtons()
    {
        std::vector<juce::TextButton*> result;

        for (auto* button : childrenOfType<juce::TextButton> (panel))
            if (! juce::StringArray ({ "close", "save", "cancel" }).contains (button->getName()))
                result.push_back (button);

        return result;
    }

    // Stops at the first button with this text. ADD_FAILURE does not end the test, so after an
    // unknown category the test runs on with the old one still shown.
    void clickCategory (const juce::String& category)
    {
        for (auto* button : categoryButtons())
            if (button->getButtonText() == category)
                return SyntheticInput::clickCentre (*button);

        ADD_FAILURE() << "no category button " << category;
    }

    // The entry stays a child of the panel while it is hidden, which is why tests can ask for its
    // visibility after it has closed. The cast result is dereferenced unchecked, so the child must
    // exist and be a TextEditor.
    juce::TextEditor& nameEditor() { return *dynamic_cast<juce::TextEditor*> (childNamed (panel, "presetName")); }

    // Opens the browser on "My Presets", clicks "+ Save Current", types text and presses Return.
    void saveThroughTheBrowser (const juce::String& text)
    {
        // The ASSERT macros return from this helper only. A calling test continues after a failure
        // here and then reports its own expectations as well.
        panel.show();
        clickCategory ("My Presets");
        auto* saveCard = card (saveCardTitle);
        ASSERT_NE (saveCard, nullptr) << "My Presets has no save tile";
        SyntheticInput::clickCentre (*saveCard);
        ASSERT_TRUE (panel.isNameEntryActive()) << "the save tile did not open the name entry";
        typeText (panel, text);
        pressKey (panel, juce::KeyPress::returnKey);
    }

    // Declared before the panel, so the panel is destroyed first and can still detach itself from
    // a living parent.
    juce::Component window;
    // Works on the processor's own store, so tests can add presets through p.presetStore and check
    // there what the browser saved.
    PresetPanel panel { p.presetStore };

    // The counter and the lists record each callback in order, so tests can tell a missing
    // notification from a doubled one.
    int presetsChanged = 0;
    std::vector<int> factoryChosen;
    juce::StringArray userChosen;
    juce::StringArray saved;
};

// Pins the pixel positions for one window size. The frame is inset by 30 px on each side, giving
// 440 x 340 in the 500 x 400 window, and the close button sits 12 px in from its top and right
// edges.
TEST_F (PresetPanelFixture, LayoutOfA500By400WindowMatchesTheDesign)
{
    panel.show();
    pumpMessages();

    EXPECT_EQ (childNamed (panel, "close")->getBounds(), juce::Rectangle<int> (430, 42, 28, 28))
        << "close button not at the frame's top right (frame 30, 30, 440, 340)";

    const auto buttons = categoryButtons();
    ASSERT_EQ (buttons.size(), 6u) << "five factory categories and My Presets expected";

    // Buttons are 34 px apart: 30 px high with a 4 px gap, so the last one, k = 5, starts at 94 +
    // 170 = 264. Sharing the 256 px column among six buttons and five gaps would give (256 - 20) /
    // 6 = 39 px each, hence the cap.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ (buttons[(size_t) k]->getBounds(), juce::Rectangle<int> (50, 94 + k * 34, 150, 30))
            << "category button " << k << ": the 39 px computed height must be capped at 30";

    EXPECT_EQ (viewport().getBounds(), juce::Rectangle<int> (213, 94, 237, 256)) << "grid area beside the column";
    EXPECT_FALSE (viewport().isHorizontalScrollBarShown()) << "the grid scrolls vertically only";
    EXPECT_EQ (viewport().getScrollBarThickness(), 10);

    // Fewer than three presets in the category leave the other cells empty.
    ASSERT_EQ (cards().size(), 1u) << "category Basic should hold just Init";
    // 205 / 3 is 68.3, cut to 68. Three tiles and two 10 px gaps take 224 px and so fit the 225 px
    // content.
    EXPECT_EQ (cards()[0]->getBounds(), juce::Rectangle<int> (0, 0, 68, 86)) << "tile width (225 - 20) / 3";
    // The content is 12 px narrower than the 237 px viewport, which leaves room for the 10 px
    // vertical bar and gives no reason for a horizontal one.
    EXPECT_EQ (content().getBounds().getWidth(), 225);
    EXPECT_EQ (content().getBounds().getHeight(), 256) << "content at least as high as the viewport";

    // This part comes last because opening the name entry hides the grid measured above.
    clickCategory ("My Presets");
    SyntheticInput::clickCentre (*card (saveCardTitle));
    // Entry, save and cancel form one row with 4 px gaps: 330 + 4 + 62 + 4 + 36 = 436 px. Centred,
    // the row starts at (500 - 436) / 2 = 32 across and (400 - 36) / 2 = 182 down.
    EXPECT_EQ (nameEditor().getBounds(), juce::Rectangle<int> (32, 182, 330, 36)) << "name entry centred on the panel";
    EXPECT_EQ (childNamed (panel, "save")->getBounds(), juce::Rectangle<int> (366, 182, 62, 36));
    EXPECT_EQ (childNamed (panel, "cancel")->getBounds(), juce::Rectangle<int> (432, 182, 36, 36));
}

// Walks through the categories by clicking and compares the tiles with the factory table itself,
// so adding a factory preset does not break the test.
TEST_F (PresetPanelFixture, CategoriesListFactoryPresetsWithTheirAccentThenMyPresets)
{
    panel.show();
    juce::StringArray expected = getFactoryPresetCategories();
    expected.add ("My Presets");
    EXPECT_EQ (panel.getCategories(), expected);

    const auto& presets = getFactoryPresets();

    // The last entry, "My Presets", is left out because its tiles come from the store and not from
    // the factory table. It is checked after the loop.
    for (int c = 0; c < expected.size() - 1; ++c)
    {
        clickCategory (expected[c]);
        EXPECT_EQ (panel.getCurrentCategory(), c) << "clicking category " << expected[c] << " did not select it";

        juce::StringArray names;

        // Names are gathered in table order, so the tiles must keep the order of the table within
        // their category.
        for (const auto& preset : presets)
            if (expected[c] == preset.category)
                names.add (preset.name);

        EXPECT_EQ (cardTitles(), names) << "tiles of category " << expected[c];

        // Checks the unlit buttons too; a click that lit the new button but left the old one on
        // would fail here.
        for (int k = 0; k < (int) categoryButtons().size(); ++k)
            EXPECT_EQ (categoryButtons()[(size_t) k]->getToggleState(), k == c) << "only the shown category is lit";
    }

    // No user presets: only the save tile.
    clickCategory ("My Presets");
    EXPECT_EQ (cardTitles(), juce::StringArray ({ saveCardTitle })) << "My Presets without user presets";

    const struct
    {
        // Indexes outside the palette are part of the contract: 11 must give the colour of 0, and
        // -1 that of 10, as a table of eleven colours that wraps both ways would.
        int index;
        juce::uint32 argb;
    } accents[] = { { 0, 0xFF9AA6B8 }, { 4, 0xFF8B7BF0 }, { 10, 0xFFE0565F }, { 11, 0xFF9AA6B8 }, { -1, 0xFFE0565F } };

    for (const auto& a : accents)
        EXPECT_EQ (PresetPanel::getCategoryAccent (a.index).getARGB(), a.argb) << "accent of category " << a.index;
}

// Covers both kinds of tile, since factory presets are reported by index and user presets by name,
// each through its own callback.
TEST_F (PresetPanelFixture, ChoosingATileClosesTheBrowserWhichReopensOnTheSameCategory)
{
    panel.show();
    clickCategory ("Tremolo");
    ASSERT_NE (card ("Tremolo"), nullptr);
    SyntheticInput::clickCentre (*card ("Tremolo"));

    // The index counts through the whole factory list, not through the category: this tile is the
    // only one shown, at position 0, and still reports 4.
    EXPECT_EQ (factoryChosen, std::vector<int> ({ 4 })) << "the Tremolo tile must report factory index 4";
    EXPECT_FALSE (panel.isVisible()) << "choosing a preset must close the browser";

    panel.show();
    EXPECT_EQ (panel.getCategories()[panel.getCurrentCategory()], "Tremolo") << "the browser forgot the category";
    EXPECT_EQ (cardTitles(), juce::StringArray ({ "Tremolo" }));

    // The preset goes straight into the store while the browser is open. It shows up because
    // choosing the category builds the tiles from the store.
    ASSERT_TRUE (p.presetStore.savePreset ("Mine"));
    clickCategory ("My Presets");
    SyntheticInput::clickCentre (*card ("Mine"));
    EXPECT_EQ (userChosen, juce::StringArray ({ "Mine" }));
    EXPECT_FALSE (panel.isVisible());
}

// Tries each way out in turn. The panel has to be shown again before each one, as the previous
// step has hidden it.
TEST_F (PresetPanelFixture, BackdropAndEscapeCloseButTheFrameDoesNot)
{
    panel.show();
    SyntheticInput::click (panel, { 220, 60 }); // inside the frame, on its title
    EXPECT_TRUE (panel.isVisible()) << "a click on the frame closed the browser";

    pressKey (panel, juce::KeyPress::escapeKey);
    EXPECT_FALSE (panel.isVisible()) << "Escape must close the browser";

    panel.show();
    // The frame starts at 30, 30, so this point lies outside it, on the backdrop.
    SyntheticInput::click (panel, { 10, 10 });
    EXPECT_FALSE (panel.isVisible()) << "a click on the backdrop must close the browser";

    panel.show();
    SyntheticInput::clickCentre (*childNamed (panel, "close"));
    EXPECT_FALSE (panel.isVisible()) << "the X button must close the browser";
}

TEST_F (PresetPanelFixture, SavingStoresTheTrimmedNameAndListsIt)
{
    // Two blanks on either side show that the trimming happens before the name is stored and
    // before it is reported.
    saveThroughTheBrowser ("  Lead  ");

    EXPECT_EQ (p.presetStore.getPresetNames(), juce::StringArray ({ "Lead" })) << "the name must be stored trimmed";
    EXPECT_EQ (saved, juce::StringArray ({ "Lead" }));
    EXPECT_EQ (presetsChanged, 1);
    EXPECT_TRUE (panel.isVisible()) << "the browser stays open after saving";
    EXPECT_FALSE (panel.isNameEntryActive());
    EXPECT_FALSE (nameEditor().isVisible());
    EXPECT_TRUE (viewport().isVisible()) << "the grid did not come back";
    EXPECT_EQ (cardTitles(), juce::StringArray ({ "Lead", saveCardTitle }));

    // The same name again replaces it; the save button works as Return does.
    SyntheticInput::clickCentre (*card (saveCardTitle));
    // The entry must open empty here. If it had kept the earlier text, the names would run
    // together and the store would end up with a second preset.
    typeText (panel, "Lead");
    SyntheticInput::clickCentre (*childNamed (panel, "save"));
    EXPECT_EQ (p.presetStore.getPresetNames(), juce::StringArray ({ "Lead" })) << "a second preset of the same name";
    // Replacing a preset counts as a change as well, so the owner is notified a second time even
    // though the list of names is the same.
    EXPECT_EQ (presetsChanged, 2);
}

// A blank name is treated as leaving the entry: nothing is stored, no callback runs and the grid
// returns.
TEST_F (PresetPanelFixture, BlankNameOrCancelSavesNothing)
{
    saveThroughTheBrowser ("   ");
    EXPECT_TRUE (p.presetStore.getPresetNames().isEmpty()) << "a blank name was saved";
    EXPECT_EQ (presetsChanged, 0) << "a blank name must close the entry silently";
    EXPECT_TRUE (viewport().isVisible());

    // Round 0 leaves by Escape, round 1 by the cancel button. Escape must close only the entry and
    // not the browser, or the second round would have no visible tile to click.
    for (const auto leave : { 0, 1 })
    {
        SyntheticInput::clickCentre (*card (saveCardTitle));
        typeText (panel, "Never");

        if (leave == 0)
            pressKey (panel, juce::KeyPress::escapeKey);
        else
            SyntheticInput::clickCentre (*childNamed (panel, "cancel"));

        EXPECT_FALSE (panel.isNameEntryActive()) << (leave == 0 ? "Escape" : "cancel button") << " did not leave";
        EXPECT_TRUE (viewport().isVisible());
    }

    EXPECT_TRUE (p.presetStore.getPresetNames().isEmpty());
    EXPECT_TRUE (saved.isEmpty());
}

TEST_F (PresetPanelFixture, TheNameEntryTakesTheKeysAndShowsItsPrompt)
{
    panel.show();
    clickCategory ("My Presets");
    SyntheticInput::clickCentre (*card (saveCardTitle));

    // The argument false asks whether the editor itself has the focus, so focus on one of its
    // children would not count.
    EXPECT_TRUE (nameEditor().hasKeyboardFocus (false)) << "the name entry must take the keyboard";
    EXPECT_EQ (nameEditor().getTextToShowWhenEmpty(), "Enter preset name");
    EXPECT_EQ (dynamic_cast<juce::TextButton*> (childNamed (panel, "save"))->getButtonText(), "Save");
    EXPECT_FALSE (viewport().isVisible()) << "the grid must give way to the name entry";

    // Hiding from the entry keeps it set until the next show, which clears it.
    SyntheticInput::click (panel, { 5, 5 });
    EXPECT_FALSE (panel.isVisible());
    panel.show();
    EXPECT_FALSE (panel.isNameEntryActive());
    EXPECT_TRUE (viewport().isVisible());
}

TEST_F (PresetPanelFixture, JapaneseFlagChangesThePanelsOwnTexts)
{
    // Set before show(), so that the tiles are built with the Japanese texts. The category button
    // keeps its English caption, which is why clickCategory() still finds it.
    panel.english = false;
    panel.show();
    clickCategory ("My Presets");
    EXPECT_EQ (cardTitles(), juce::StringArray ({ juce::String (juce::CharPointer_UTF8 ("＋ 現在を保存")) }));

    // The English title cannot find this tile, so it is taken by its place: the save tile is the
    // last one.
    SyntheticInput::clickCentre (*cards().back());
    EXPECT_EQ (nameEditor().getTextToShowWhenEmpty(), juce::String (juce::CharPointer_UTF8 ("プリセット名を入力")));
    EXPECT_EQ (dynamic_cast<juce::TextButton*> (childNamed (panel, "save"))->getButtonText(),
               juce::String (juce::CharPointer_UTF8 ("保存")));
}

// Deleting rebuilds the tiles, and doing that inside the click would destroy the tile whose mouse
// event is still running. The store is therefore checked before and after the message loop runs.
TEST_F (PresetPanelFixture, DeletingATileRemovesThePresetAfterTheEvent)
{
    ASSERT_TRUE (p.presetStore.savePreset ("One"));
    ASSERT_TRUE (p.presetStore.savePreset ("Two"));
    panel.show();
    clickCategory ("My Presets");
    auto* one = card ("One");
    ASSERT_NE (one, nullptr);

    // The cross: the top-right 34 x 34 corner of the tile.
    SyntheticInput::click (*one, { one->getWidth() - 10, 10 });
    EXPECT_EQ (p.presetStore.getPresetNames(), juce::StringArray ({ "One", "Two" }))
        << "the delete must not run inline";

    // The deferred delete runs here and replaces the tiles; the pointer "one" must not be used
    // from here on.
    pumpMessages();
    EXPECT_EQ (p.presetStore.getPresetNames(), juce::StringArray ({ "Two" }));
    EXPECT_EQ (cardTitles(), juce::StringArray ({ "Two", saveCardTitle })) << "tiles not rebuilt after the delete";
    EXPECT_EQ (presetsChanged, 1);
    EXPECT_TRUE (userChosen.isEmpty()) << "the cross must not also load the preset";
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (countAlerts ("Could not save presets"), 0);
}

TEST_F (PresetPanelFixture, ManyPresetsScrollVerticallyOnly)
{
    // Ten presets and the save tile give eleven tiles, enough to outgrow the 256 px viewport.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (p.presetStore.savePreset ("P" + juce::String (i)));

    panel.show();
    clickCategory ("My Presets");
    ASSERT_EQ (cards().size(), 11u);
    // A row is 86 px of tile and a 10 px gap, and 11 tiles in threes need 4 rows: 384 px, more
    // than the viewport shows.
    EXPECT_EQ (content().getHeight(), 4 * 96) << "eleven tiles make four rows of 96 px";
    // 10 = 3 * 3 + 1, so the tile sits at y = 3 * 96 = 288 and x = 68 + 10 = 78.
    EXPECT_EQ (cards()[10]->getBounds(), juce::Rectangle<int> (78, 288, 68, 86)) << "tile 10: row 3, column 1";
    EXPECT_TRUE (viewport().isVerticalScrollBarShown());
    EXPECT_FALSE (viewport().isHorizontalScrollBarShown());
}

// Checks the colour arithmetic alone, without a panel: the two base colours and the results
// expected for them.
TEST (PresetPanelTile, HoverBrightensTheTileByATenth)
{
    // JUCE's brighter (0.1): each of red, green and blue becomes 255 - (255 - c) / 1.1.
    EXPECT_EQ (juce::Colour (0xFF232A38).brighter (0.1f).getARGB(), 0xFF373D4Au);
    // The fraction is dropped: red 0x1C is 28, and 255 - 227 / 1.1 = 48.6 becomes 48, or 0x30.
    EXPECT_EQ (juce::Colour (0xFF1C2431).brighter (0.1f).getARGB(), 0xFF303743u);
}
TEST_F (PresetPanelFixture, APastedNameWithATabIsRefusedWithAMessageThatSaysWhy)
{
    panel.show();
    clickCategory ("My Presets");
    SyntheticInput::clickCentre (*card (saveCardTitle));
    ASSERT_TRUE (panel.isNameEntryActive());

    // The tab comes in through the clipboard, as a paste would bring it. This overwrites whatever
    // the system clipboard held.
    juce::SystemClipboard::copyTextToClipboard ("Lead\tGuitar");
    SyntheticInput::key (panel, juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0));
    pumpMessages();
    // Makes sure the tab survived the paste. Had the editor dropped it, the name would be valid
    // and the rest would test nothing.
    ASSERT_EQ (nameEditor().getText(), "Lead\tGuitar") << "the paste did not reach the name entry";
    pressKey (panel, juce::KeyPress::returnKey);
    pumpMessages (100);

    EXPECT_TRUE (p.presetStore.getPresetNames().isEmpty()) << "a name with a tab was stored";
    EXPECT_FALSE (p.presetStore.getPresetFile().exists()) << "a refused name wrote the file";
    EXPECT_TRUE (saved.isEmpty());
    // The two alerts have different titles, so a refused name and a failed write can be told apart
    // by counting.
    EXPECT_EQ (countAlerts ("Could not save presets"), 0)
        << "a refused name is no failed write (disk space, permissions)";
    ASSERT_EQ (countAlerts ("This preset name cannot be stored"), 1) << "the refusal must be shown";

    auto& desktop = juce::Desktop::getInstance();

    // Alert windows are desktop components of their own and not children of the panel, so the
    // search goes through the desktop.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
        {
            const auto text = alert->getDescription();
            EXPECT_TRUE (text.contains ("Tabs")) << "the message does not say that tabs are refused: " << text;
            EXPECT_TRUE (text.contains ("U+0009")) << "the message does not name the character: " << text;
        }
    }

    EXPECT_TRUE (viewport().isVisible()) << "the browser did not come back after the message";
}

// A store whose folder cannot be made: every write fails.
struct PresetPanelWriteFailure : PresetPanelFixture
{
    // Puts a file where the store needs a folder. The body runs after both members are built, so
    // the store already exists by then, but nothing has been written yet.
    PresetPanelWriteFailure() { blocker.replaceWithText ("in the way"); }

    // Declared before the store, whose initialiser takes its path from it.
    juce::File blocker = scratch.get().getChildFile ("blocked");
    UserPresetStore failing { p.parameters, blocker.getChildFile ("UserPresets.xml") };
};

// Runs a second browser on the failing store. What matters is the split between callbacks:
// onPresetsChanged runs after failures too, onUserPresetSaved only after a successful write.
TEST_F (PresetPanelWriteFailure, AFailedSaveOrDeleteShowsTheWarningAndLosesNothing)
{
    PresetPanel failingPanel (failing);
    int changes = 0;
    juce::StringArray savedNames;
    failingPanel.onPresetsChanged = [&] { ++changes; };
    failingPanel.onUserPresetSaved = [&] (const juce::String& name) { savedNames.add (name); };
    // The fixture's own panel fills the same window and works on the good store, so it is kept
    // hidden.
    panel.setVisible (false);
    window.addChildComponent (failingPanel);
    failingPanel.setBounds (window.getLocalBounds());

    failingPanel.show();
    std::vector<juce::TextButton*> buttons;

    for (auto* button : childrenOfType<juce::TextButton> (failingPanel))
        if (button->getButtonText() == "My Presets")
            SyntheticInput::clickCentre (*button);

    // The reference is used again after saving and deleting, so the content component must stay
    // the same while its tiles are replaced.
    auto& grid = *childrenOfType<juce::Viewport> (failingPanel).front()->getViewedComponent();
    // The last child is the save tile, here also the only one, as the store is empty.
    SyntheticInput::clickCentre (*grid.getChildren().getLast());
    typeText (failingPanel, "Kept");
    pressKey (failingPanel, juce::KeyPress::returnKey);
    pumpMessages (100);

    EXPECT_EQ (countAlerts ("Could not save presets"), 1) << "a failed write must be reported";
    EXPECT_TRUE (savedNames.isEmpty()) << "a failed save was reported as success";
    EXPECT_EQ (changes, 1) << "the owner must refresh after a failed save too";
    EXPECT_EQ (failing.getPresetNames(), juce::StringArray ({ "Kept" }))
        << "the store must keep the preset for the next write";
    EXPECT_EQ (grid.getChildren().getFirst()->getName(), "Kept") << "the browser lost the preset after the failure";
    // Clears the first warning, so that the count of 1 after the delete can only come from a new
    // alert.
    closeAlerts();

    // Deleting fails to write as well: the warning again, the tile list refreshed.
    auto* kept = grid.getChildren().getFirst();
    // The same spot in the tile's top-right corner that holds the cross.
    SyntheticInput::click (*kept, { kept->getWidth() - 10, 10 });
    pumpMessages (100);
    EXPECT_EQ (countAlerts ("Could not save presets"), 1) << "a failed delete must be reported";
    EXPECT_EQ (changes, 2);
    // The file in the way must survive both attempts; the store may not replace it to make its
    // folder.
    EXPECT_EQ (blocker.loadFileAsString(), "in the way");
}

// The preset box's popup, opened by a click on the box.
struct PresetComboBoxFixture : ::testing::Test
{
    // Gives the box three items with the ids 1, 2 and 1000, the last behind a separator. Id 2 is
    // selected without a notification, so both counters start from zero.
    PresetComboBoxFixture()
    {
        box.addItem ("First", 1);
        box.addItem ("Second", 2);
        box.addSeparator();
        box.addItem ("User", 1000);
        box.setSelectedId (2, juce::dontSendNotification);
        box.onChange = [this] { ++changes; };
        box.onReselect = [this] { ++reselects; };
        box.setBounds (100, 100, 200, 30);
        box.addToDesktop (0);
        box.setVisible (true);
        // JUCE menus close themselves when the application is not in front, so the box has to be
        // brought forward before a popup opens.
        SyntheticInput::bringToForeground (box);
        pumpMessages();
    }

    ~PresetComboBoxFixture() override
    {
        // An open menu reports its result through the message loop, so it is dismissed and the
        // loop run while the box still exists.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages();
    }

    // The popup's window, once it is on the desktop.
    juce::Component* openPopup()
    {
        // Waits up to 100 * 20 ms = 2 s for the popup, then 100 ms more for its window to settle.
        // If it never opens, the result is nullptr.
        SyntheticInput::clickCentre (box);

        for (int wait = 0; wait < 100 && ! box.isPopupActive(); ++wait)
            pumpMessages (20);

        pumpMessages (100);
        auto& desktop = juce::Desktop::getInstance();

        // Goes from the frontmost window backwards and skips the box, which is a desktop window
        // itself.
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c != &box && c->isVisible() && box.isPopupActive())
                return c;

        return nullptr;
    }

    // Clicks the popup's item at row (separators are not rows of their own here).
    void clickItem (juce::Component& popup, int itemIndex)
    {
        // Only visible children at least as high as the box (30 px) count as items, which leaves
        // out the lower separator. The indexes are then 0 for First, 1 for Second and 2 for User.
        std::vector<juce::Component*> items;

        for (auto* child : popup.getChildren())
            if (child->isVisible() && child->getHeight() >= box.getHeight())
                items.push_back (child);

        ASSERT_LT ((size_t) itemIndex, items.size()) << "the popup has " << items.size() << " items of the box height";
        // A popup takes no release within its first 250 ms.
        SyntheticInput::move (*items[(size_t) itemIndex], items[(size_t) itemIndex]->getLocalBounds().getCentre());
        // 400 ms is well past that limit, so the click that follows is accepted.
        pumpMessages (400);
        SyntheticInput::clickCentre (*items[(size_t) itemIndex]);
        // The choice reaches the box through the message loop, so the callbacks can be checked
        // only after this.
        pumpMessages (100);
    }

    PresetComboBox box;
    int changes = 0;
    int reselects = 0;
};

TEST_F (PresetComboBoxFixture, ShowsADashWhenNothingIsSelectedAndCentresItsText)
{
    box.setSelectedId (0, juce::dontSendNotification);
    // The dash is only painted in place of a text; the box's own text stays empty.
    EXPECT_EQ (box.getText(), "");
    EXPECT_EQ (box.getTextWhenNothingSelected(), juce::String (juce::CharPointer_UTF8 ("—")));
    EXPECT_EQ (box.getJustificationType().getFlags(), juce::Justification::centred);
}

// A plain ComboBox stays silent when the selected item is chosen again; this box must report that
// through onReselect and leave onChange alone.
TEST_F (PresetComboBoxFixture, ChoosingTheSelectedItemReselectsAndAnotherItemChanges)
{
    auto* popup = openPopup();
    ASSERT_NE (popup, nullptr) << "a click on the box did not open its popup";
    clickItem (*popup, 1);
    EXPECT_EQ (reselects, 1) << "choosing the selected item again must report a reselect";
    EXPECT_EQ (changes, 0) << "a reselect is not a change";
    EXPECT_FALSE (box.isPopupActive()) << "the popup must close";

    // Each opening makes a new popup window, so the earlier pointer cannot be used again.
    popup = openPopup();
    ASSERT_NE (popup, nullptr);
    clickItem (*popup, 2);
    EXPECT_EQ (box.getSelectedId(), 1000);
    EXPECT_EQ (changes, 1) << "choosing another item must notify the change at once";
    EXPECT_EQ (reselects, 1);
}
