// The real editor on the (Xvfb) desktop, driven only through its window: synthesised clicks,
// wheel turns and key presses, with the editor's 66 ms timer running in the message loop.
#include "EditorTestSupport.h"
#include "UpdateTestSupport.h"
#include "SyntheticInput.h"

#include "Editor/KavrelModAudioProcessorEditor.h"
#include "FakeBrowser.h"
#include "Editor/WebLink.h"
#include "Processor/PresetTestSupport.h"

#include <gtest/gtest.h>

using namespace kavrel::test;

namespace juce
{
    inline void PrintTo (const StringArray& list, std::ostream* os)
    {
        *os << "{ \"" << list.joinIntoString ("\", \"").toStdString() << "\" }";
    }
} // namespace juce

namespace
{
    using Editor = KavrelModAudioProcessorEditor;

    // One notch as this system's window events deliver it.
    constexpr float notch = SyntheticInput::wheelNotch;

    // The items of the box as (id, text), separators as (0, "-").
    std::vector<std::pair<int, juce::String>> itemsOf (juce::ComboBox& box)
    {
        std::vector<std::pair<int, juce::String>> items;

        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        {
            const auto& item = it.getItem();
            items.emplace_back (item.isSeparator ? 0 : item.itemID, item.isSeparator ? "-" : item.text);
        }

        return items;
    }

    juce::Component* canvasOf (Editor& editor)
    {
        for (auto* child : editor.getChildren())
            if (auto* canvas = dynamic_cast<KavrelScaledEditor::Canvas*> (child))
                return canvas;

        return nullptr;
    }

    // The editor's menus open inside its scaled canvas, as its newest child: there once the canvas
    // holds more children than it did before (childrenBefore).
    juce::Component* findPopup (Editor& editor, int childrenBefore)
    {
        if (auto* canvas = canvasOf (editor); canvas != nullptr && canvas->getNumChildComponents() > childrenBefore)
            if (auto* newest = canvas->getChildren().getLast(); newest != nullptr && newest->isVisible())
                return newest;

        return nullptr;
    }
} // namespace

// The editor's window on a processor with its own user preset file (or, with blocked, one whose
// folder can never be made, so every write fails).
struct MainEditorBase : EditorWindowFixture
{
    explicit MainEditorBase (bool blocked) : EditorWindowFixture (blocked ? &blockedFile : &userPresetFileIn) {}

    static juce::File blockedFile (const ScratchFolder& folder)
    {
        const auto blocker = folder.get().getChildFile ("blocked");
        blocker.replaceWithText ("in the way");
        return blocker.getChildFile ("UserPresets.xml");
    }

    // The editor's parts the cases use most, found by their component IDs.
    PresetComboBox& presetBox() const { return part<PresetComboBox> (*editor, "presetBox"); }
    LevelMeter& meter() const { return part<LevelMeter> (*editor, "meter"); }
    PresetPanel& presetPanel() const { return part<PresetPanel> (*editor, "presetPanel"); }

    void click (juce::Component& c)
    {
        SyntheticInput::clickCentre (c);
        pumpMessages();
    }

    // Opens the preset browser by its grid button and shows "My Presets"; the browser's tile grid.
    juce::Component* openMyPresets()
    {
        click (part<juce::Button> (*editor, "presets"));
        auto& panel = presetPanel();

        for (auto* child : panel.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child);
                button != nullptr && button->getButtonText() == "My Presets")
                click (*button);

        return dynamic_cast<juce::Viewport*> (childNamed (panel, ""))->getViewedComponent();
    }

    // A key for the browser's name entry. Through the window when the entry has the keyboard; a
    // bare Xvfb (no window manager) now and then refuses JUCE the X input focus, and then the
    // key goes to the entry directly, as the window would have delivered it.
    void typeKey (PresetPanel& panel, const juce::KeyPress& key)
    {
        auto* entry = childNamed (panel, "presetName");

        if (entry == nullptr || entry->hasKeyboardFocus (true))
            SyntheticInput::key (panel, key);
        else
            entry->keyPressed (key);

        pumpMessages();
    }

    // Opens the preset box's popup by a click and clicks its item at row (separators skipped).
    void chooseFromBox (int row)
    {
        const auto childrenBefore = canvasOf (*editor)->getNumChildComponents();
        click (presetBox());
        auto* popup = findPopup (*editor, childrenBefore);

        for (int wait = 0; wait < 100 && popup == nullptr; ++wait)
        {
            pumpMessages (20);
            popup = findPopup (*editor, childrenBefore);
        }

        pumpMessages (400); // a popup takes no release within its first 250 ms
        ASSERT_NE (popup, nullptr) << "a click on the preset box did not open its popup";

        std::vector<juce::Component*> rows;

        for (auto* child : popup->getChildren())
            if (child->isVisible() && child->getHeight() > 12)
                rows.push_back (child);

        ASSERT_LT ((size_t) row, rows.size()) << "the popup has " << rows.size() << " rows";
        SyntheticInput::move (*rows[(size_t) row], rows[(size_t) row]->getLocalBounds().getCentre());
        pumpMessages (50);
        click (*rows[(size_t) row]);
        pumpMessages (50);
    }

    PresetMarker marker() { return markerOf (p); }

    // Chooses the preset at row in the box, which then holds the keyboard focus as in a host's
    // window. On a bare Xvfb the closing popup now and then hands the focus to the editor
    // instead; the box then takes it back, as the click on it gave it.
    void choosePresetKeepingTheFocus (int row)
    {
        chooseFromBox (row);
        pumpMessages (200); // the popup goes after it closed

        for (int attempt = 0; attempt < 5 && ! presetBox().hasKeyboardFocus (false); ++attempt)
        {
            presetBox().grabKeyboardFocus();
            pumpMessages (100);
        }
    }

    // A right-click on overlay (something that lies over the whole window) at a spot of its own
    // must open the menu where the next click reaches it: choosing its item flips the update
    // check switch.
    void expectTheMenuTakesTheNextClick (juce::Component& overlay)
    {
        auto settings = p.parameters.state;
        const auto offBefore = (bool) settings.getProperty (KavrelScaledEditor::updateCheckOffProperty, false);

        juce::Point<int> spot;
        for (int y = overlay.getHeight() / 4; y < overlay.getHeight() && spot.isOrigin(); y += 7)
            for (int x = overlay.getWidth() / 4; x < overlay.getWidth() && spot.isOrigin(); x += 7)
                if (overlay.getComponentAt (x, y) == &overlay)
                    spot = { x, y };

        ASSERT_FALSE (spot.isOrigin()) << "no free spot on the overlay";

        const auto before = editor->getChildren();
        const auto canvasBefore = canvasOf (*editor)->getChildren();
        SyntheticInput::rightClick (overlay, spot);

        // The menu is a new visible child of the window or of its canvas, wherever it went.
        const auto newVisibleChild = [] (juce::Component& parent, const juce::Array<juce::Component*>& earlier)
        {
            for (auto* child : parent.getChildren())
                if (! earlier.contains (child) && child->isVisible())
                    return child;

            return static_cast<juce::Component*> (nullptr);
        };

        juce::Component* menu = nullptr;
        for (int wait = 0; wait < 100 && menu == nullptr; ++wait)
        {
            pumpMessages (20);
            menu = newVisibleChild (*editor, before);

            if (menu == nullptr)
                menu = newVisibleChild (*canvasOf (*editor), canvasBefore);
        }

        ASSERT_NE (menu, nullptr) << "the right-click opened no menu";
        pumpMessages (400); // a popup takes no release within its first 250 ms

        juce::Component* row = nullptr;
        for (auto* child : menu->getChildren())
            if (child->isVisible() && child->getHeight() > 12)
                row = child;

        ASSERT_NE (row, nullptr) << "the menu shows no item";
        SyntheticInput::move (*row, row->getLocalBounds().getCentre());
        pumpMessages (50);
        click (*row);
        pumpMessages (100);

        EXPECT_NE ((bool) settings.getProperty (KavrelScaledEditor::updateCheckOffProperty, false), offBefore)
            << "the click on the menu's item did not reach it";
    }
};

struct MainEditor : MainEditorBase
{
    MainEditor() : MainEditorBase (false) {}
};

TEST_F (MainEditor, PresetBoxListsFactoryPresetsThenUserPresetsAfterASeparator)
{
    const auto& factory = getFactoryPresets();
    std::vector<std::pair<int, juce::String>> expected;

    for (size_t i = 0; i < factory.size(); ++i)
        expected.emplace_back ((int) i + 1, factory[i].name);

    EXPECT_EQ (itemsOf (presetBox()), expected) << "without user presets there is no separator";
    EXPECT_EQ (presetBox().getSelectedId(), 1) << "a fresh instance shows factory preset 0";
    EXPECT_EQ (presetBox().getText(), "Init");

    ASSERT_TRUE (p.presetStore.savePreset ("Mine"));
    ASSERT_TRUE (p.presetStore.savePreset ("Yours"));
    ASSERT_NO_FATAL_FAILURE (reopen());

    expected.emplace_back (0, "-");
    expected.emplace_back (1000, "Mine");
    expected.emplace_back (1001, "Yours");
    EXPECT_EQ (itemsOf (presetBox()), expected) << "user presets follow a separator, from id 1000";
}

TEST_F (MainEditor, ChoosingFromTheBoxLoadsAndChoosingTheSameAgainReloads)
{
    chooseFromBox (4);
    EXPECT_EQ (marker(), (PresetMarker { 4, {} })) << "row 4 is factory preset 4";
    expectSettings (p, { 3.0f, 5.0f, 40.0f, 100.0f }, "Tremolo from the box");
    EXPECT_EQ (presetBox().getText(), "Tremolo");

    // Edits since loading do not change the box; choosing the same preset again resets them.
    editValue (p, "depth", 90.0f);
    waitOneTick();
    EXPECT_EQ (presetBox().getText(), "Tremolo") << "an edit changed the box";
    chooseFromBox (4);
    expectSettings (p, { 3.0f, 5.0f, 40.0f, 100.0f }, "Tremolo chosen again");
}

TEST_F (MainEditor, StepButtonsWalkEveryItemAndWrapAround)
{
    ASSERT_TRUE (p.presetStore.savePreset ("Mine"));
    ASSERT_NO_FATAL_FAILURE (reopen());
    const auto n = getNumFactoryPresets();

    click (button ("prev"));
    EXPECT_EQ (presetBox().getSelectedId(), 1000) << "\"<\" from the first preset must wrap to the last";
    EXPECT_EQ (marker(), (PresetMarker { PresetMarker::userPreset, "Mine" }));

    click (button ("next"));
    EXPECT_EQ (presetBox().getSelectedId(), 1) << "\">\" from the last preset must wrap to the first";
    EXPECT_EQ (marker(), (PresetMarker { 0, {} }));

    for (int i = 1; i < n; ++i)
        click (button ("next"));

    EXPECT_EQ (marker(), (PresetMarker { n - 1, {} })) << "\">\" must walk the factory presets in order";

    // With nothing shown, ">" takes the second item and "<" the last.
    p.parameters.state.setProperty (kavrel::ids::presetProgram, PresetMarker::noPreset, nullptr);
    waitOneTick();
    EXPECT_EQ (presetBox().getSelectedId(), 0) << "a state without a preset must show nothing";
    click (button ("next"));
    EXPECT_EQ (presetBox().getSelectedId(), 2);

    p.parameters.state.setProperty (kavrel::ids::presetProgram, PresetMarker::noPreset, nullptr);
    waitOneTick();
    click (button ("prev"));
    EXPECT_EQ (presetBox().getSelectedId(), 1000);
}

TEST_F (MainEditor, InitLoadsTheFirstFactoryPreset)
{
    chooseFromBox (3);
    ASSERT_EQ (marker().program, 3);
    click (button ("init"));
    EXPECT_EQ (marker(), (PresetMarker { 0, {} }));
    expectSettings (p, { 0.0f, 0.5f, 50.0f, 50.0f }, "after INIT");
    EXPECT_EQ (presetBox().getText(), "Init");
}

TEST_F (MainEditor, TheBrowserCoversTheWholeWindowAtEveryScale)
{
    for (const auto width : { 540, 918, 1404 })
    {
        editor->setSize (width, width * 560 / 1080);
        pumpMessages();
        click (part<juce::Button> (*editor, "presets"));
        auto* panel = &presetPanel();
        ASSERT_TRUE (panel->isVisible()) << "the grid button did not open the browser";
        EXPECT_EQ (panel->getParentComponent(), editor) << "the browser must lie over the window, unscaled";
        EXPECT_EQ (panel->getBounds(), editor->getLocalBounds()) << "at width " << width;
        SyntheticInput::click (*panel, { 2, 2 });
        EXPECT_FALSE (panel->isVisible());
    }
}

TEST_F (MainEditor, SavingFromTheBrowserSelectsTheNewPresetInTheBox)
{
    auto* grid = openMyPresets();
    auto& panel = presetPanel();

    for (const auto* text : { "  Lead  ", "Lead" })
    {
        click (*grid->getChildren().getLast());
        ASSERT_TRUE (panel.isNameEntryActive());

        for (auto c : juce::String (text))
            typeKey (panel, juce::KeyPress ((int) c, {}, c));

        typeKey (panel, juce::KeyPress (juce::KeyPress::returnKey));
    }

    EXPECT_EQ (p.presetStore.getPresetNames(), juce::StringArray ({ "Lead" }))
        << "saved again under the same name: one preset";
    EXPECT_EQ (marker(), (PresetMarker { PresetMarker::userPreset, "Lead" }))
        << "the saved preset must become the current one";
    EXPECT_EQ (presetBox().getSelectedId(), 1000) << "the box must select the saved preset";
    EXPECT_EQ (presetBox().getText(), "Lead");
}

TEST_F (MainEditor, DeletingTheCurrentPresetLeavesItsNameAsText)
{
    ASSERT_TRUE (p.presetStore.savePreset ("Gone"));
    ASSERT_TRUE (p.presetStore.savePreset ("Kept"));
    ASSERT_NO_FATAL_FAILURE (reopen());
    ASSERT_TRUE (p.loadUserPreset ("Gone"));
    waitOneTick();
    ASSERT_EQ (presetBox().getSelectedId(), 1000);

    auto* grid = openMyPresets();
    auto& panel = presetPanel();
    auto* gone = grid->getChildren().getFirst();
    ASSERT_EQ (gone->getName(), "Gone");
    SyntheticInput::click (*gone, { gone->getWidth() - 10, 10 });
    pumpMessages (100);

    EXPECT_EQ (p.presetStore.getPresetNames(), juce::StringArray ({ "Kept" }));
    EXPECT_EQ (marker(), (PresetMarker { PresetMarker::userPreset, "Gone" })) << "a delete must not touch the marker";
    EXPECT_EQ (presetBox().getSelectedId(), 0) << "a deleted preset is no item any more";
    EXPECT_EQ (presetBox().getText(), "Gone") << "the box must still show the deleted preset's name";

    SyntheticInput::click (panel, { 2, 2 });
    click (button ("next"));
    EXPECT_EQ (presetBox().getSelectedId(), 2) << "\">\" must still walk the remaining items";
}

TEST_F (MainEditor, AMarkedUserPresetMissingFromTheListShowsOnlyItsName)
{
    // A user preset named like a factory preset, no longer in the list (deleted, or from
    // another machine's project): the name is shown, the factory item is not selected.
    p.markUserPreset ("Tremolo");
    waitOneTick();
    EXPECT_EQ (presetBox().getText(), "Tremolo");
    EXPECT_EQ (presetBox().getSelectedId(), 0) << "the factory preset of the same name was selected";

    click (button ("next"));
    EXPECT_EQ (marker(), (PresetMarker { 1, {} })) << "\">\" from nothing shown takes the second item";
}

TEST_F (MainEditor, ABButtonsSwitchSlotsAndTheCopyFlashFadesOverNineTicks)
{
    const juce::Colour highlight (0xFF9AA6B8), dark (0xFF161B26);
    auto colourOf = [] (juce::Button& b) { return b.findColour (juce::TextButton::buttonColourId); };

    EXPECT_EQ (colourOf (button ("a")), highlight) << "A is active in a fresh instance";
    EXPECT_EQ (colourOf (button ("b")), dark);
    EXPECT_EQ (button ("copy").getButtonText(), "A>B");

    // "A" while A is active changes nothing and records nothing.
    click (button ("a"));
    EXPECT_EQ (p.abCompare.getActiveSlot(), 0);
    EXPECT_FALSE (p.undoManager.canUndo()) << "\"A\" on the active slot must not toggle";

    click (button ("b"));
    EXPECT_EQ (p.abCompare.getActiveSlot(), 1);
    EXPECT_EQ (colourOf (button ("b")), highlight);
    EXPECT_EQ (button ("copy").getButtonText(), "B>A") << "the copy button names the direction";

    // The flash: 9 ticks from 80 % of the way to the highlight back to dark, one step per tick.
    SyntheticInput::clickCentre (button ("copy"));
    std::vector<juce::uint32> seen;
    const auto end = juce::Time::getMillisecondCounter() + 1200;

    while (juce::Time::getMillisecondCounter() < end)
    {
        const auto argb = colourOf (button ("a")).getARGB();

        if (seen.empty() || seen.back() != argb)
            seen.push_back (argb);

        pumpMessages (2);
    }

    std::vector<juce::uint32> expected;

    for (int k = 9; k >= 1; --k)
        expected.push_back (dark.interpolatedWith (highlight, (float) k * 0.8f / 9.0f).getARGB());

    expected.push_back (dark.getARGB());
    EXPECT_EQ (seen, expected) << "the inactive button's flash must fade in nine tick steps";
    EXPECT_EQ (colourOf (button ("b")), highlight) << "the active button stays lit during the flash";
}

TEST_F (MainEditor, UndoAndRedoFollowTheHistoryWithinOneTickAndTheirKeys)
{
    waitOneTick();
    EXPECT_FALSE (button ("undo").isEnabled()) << "nothing to undo in a fresh instance";
    EXPECT_FALSE (button ("redo").isEnabled());

    click (button ("init")); // same as the state: nothing recorded
    editValue (p, "rate", 2.0f);
    editValue (p, "rate", 3.0f);
    waitOneTick();
    EXPECT_TRUE (button ("undo").isEnabled()) << "UNDO not enabled within one tick of an edit";

    click (button ("undo"));
    EXPECT_NEAR (valueOf (p, "rate"), 2.0f, 1.0e-4f);
    waitOneTick();
    EXPECT_TRUE (button ("redo").isEnabled()) << "REDO not enabled within one tick of an undo";

    click (button ("redo"));
    EXPECT_NEAR (valueOf (p, "rate"), 3.0f, 1.0e-4f);
    waitOneTick();
    EXPECT_FALSE (button ("redo").isEnabled());

    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const struct
    {
        juce::KeyPress key;
        float rateAfter;
        const char* what;
    } keys[] = {
        { juce::KeyPress ('z', ctrl, 0), 2.0f, "Ctrl+Z undoes" },
        { juce::KeyPress ('z', ctrl | juce::ModifierKeys::shiftModifier, 0), 3.0f, "Ctrl+Shift+Z redoes" },
        { juce::KeyPress ('z', ctrl | juce::ModifierKeys::altModifier, 0), 2.0f, "Ctrl+Alt+Z undoes" },
        { juce::KeyPress ('y', ctrl, 0), 3.0f, "Ctrl+Y redoes" },
    };

    for (const auto& k : keys)
    {
        EXPECT_TRUE (pressKey (k.key)) << k.what << ": key not taken";
        EXPECT_NEAR (valueOf (p, "rate"), k.rateAfter, 1.0e-4f) << k.what;
    }

    EXPECT_FALSE (pressKey (juce::KeyPress ('z', {}, 'z'))) << "a plain Z must not be taken";
}

TEST_F (MainEditor, ArrowKeysStepTheBoxUnderTheMouseButNotALockedOne)
{
    auto& typeBox = choiceBox ("type");
    SyntheticInput::move (typeBox, typeBox.getLocalBounds().getCentre());

    EXPECT_TRUE (pressKey (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_FLOAT_EQ (valueOf (p, "type"), 1.0f) << "Down over TYPE must select the next type";
    pressKey (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_FLOAT_EQ (valueOf (p, "type"), 2.0f) << "Right over TYPE";
    pressKey (juce::KeyPress (juce::KeyPress::upKey));
    pressKey (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_FLOAT_EQ (valueOf (p, "type"), 0.0f) << "Up and Left go back";
    EXPECT_TRUE (pressKey (juce::KeyPress (juce::KeyPress::upKey))) << "at the first item the key is still taken";
    EXPECT_FLOAT_EQ (valueOf (p, "type"), 0.0f) << "no wrap at the first item";

    EXPECT_FALSE (pressKey (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)))
        << "Shift+arrow is not the box's";

    auto& syncBox = choiceBox ("sync");
    SyntheticInput::move (syncBox, syncBox.getLocalBounds().getCentre());
    EXPECT_FALSE (pressKey (juce::KeyPress (juce::KeyPress::downKey))) << "a locked box must let the key fall through";
    EXPECT_EQ (syncBox.getSelectedItemIndex(), 0);
    EXPECT_FLOAT_EQ (valueOf (p, "type"), 0.0f);
}

TEST_F (MainEditor, WheelStepsOneTypePerNotchAndDropsAReversedPart)
{
    auto& typeBox = choiceBox ("type");
    const auto centre = typeBox.getLocalBounds().getCentre();
    auto turn = [&] (float delta)
    {
        SyntheticInput::wheel (typeBox, centre, delta);
        pumpMessages();
        return valueOf (p, "type");
    };

    EXPECT_FLOAT_EQ (turn (-notch), 1.0f) << "one notch down: the next type";
    EXPECT_FLOAT_EQ (turn (-notch), 2.0f);
    EXPECT_FLOAT_EQ (turn (-notch), 3.0f);
    EXPECT_FLOAT_EQ (turn (-notch), 3.0f) << "the wheel must stop at Tremolo";
    EXPECT_FLOAT_EQ (turn (notch), 2.0f) << "one notch up: the type before";
    EXPECT_FLOAT_EQ (turn (2.0f * notch), 0.0f) << "two notches at once: two types";
    EXPECT_FLOAT_EQ (turn (notch), 0.0f) << "the wheel must stop at Chorus";

    // Partial turns add up, but a reversal drops what was gathered the other way.
    EXPECT_FLOAT_EQ (turn (-0.6f * notch), 0.0f);
    EXPECT_FLOAT_EQ (turn (0.3f * notch), 0.0f);
    EXPECT_FLOAT_EQ (turn (-0.6f * notch), 0.0f) << "the reversed part must not count";
    EXPECT_FLOAT_EQ (turn (-0.4f * notch), 1.0f) << "0.6 + 0.4 of a notch in one direction: one step";
}

TEST_F (MainEditor, ArrowKeysStepTheBoxUnderTheMouseWhateverHasTheFocus)
{
    const struct
    {
        const char* focusedBy;
        std::function<void()> giveFocus;
        juce::Component& expectedFocus;
    } cases[] = {
        { "choosing a preset in the preset box", [this] { choosePresetKeepingTheFocus (1); }, presetBox() },
        { "a click on the A button", [this] { click (button ("a")); }, button ("a") },
    };

    auto& typeBox = choiceBox ("type");

    for (const auto& c : cases)
    {
        p.selectFactoryPreset (1); // "Wide Chorus": Chorus at 0.35 Hz
        waitOneTick();

        // A click or a choice gives the focus only while the window has the system's focus, which
        // a bare Xvfb now and then withholds for a moment: give it again (both leave the state as is).
        for (int attempt = 0; attempt < 3 && ! c.expectedFocus.hasKeyboardFocus (false); ++attempt)
        {
            ensureWindowHasTheSystemFocus();
            c.giveFocus();
            waitOneTick();
        }

        ASSERT_TRUE (c.expectedFocus.hasKeyboardFocus (false))
            << c.focusedBy
            << " gave it no keyboard focus (the window has the system's focus: " << editor->getPeer()->isFocused()
            << ")";

        SyntheticInput::move (typeBox, typeBox.getLocalBounds().getCentre());
        EXPECT_TRUE (pressKey (juce::KeyPress (juce::KeyPress::downKey))) << c.focusedBy;
        EXPECT_FLOAT_EQ (valueOf (p, "type"), 1.0f) << "Down over TYPE must step the type after " << c.focusedBy;
        EXPECT_FLOAT_EQ (valueOf (p, "rate"), 0.35f) << "Down over TYPE loaded another preset after " << c.focusedBy;
        EXPECT_EQ (marker(), (PresetMarker { 1, {} })) << c.focusedBy;

        pressKey (juce::KeyPress (juce::KeyPress::upKey));
        EXPECT_FLOAT_EQ (valueOf (p, "type"), 0.0f) << "Up over TYPE after " << c.focusedBy;
        EXPECT_EQ (presetBox().getText(), "Wide Chorus") << c.focusedBy;
    }

    // Away from the choice boxes the focused control keeps its keys: the preset box steps.
    ensureWindowHasTheSystemFocus();
    choosePresetKeepingTheFocus (1);
    waitOneTick();
    ASSERT_TRUE (presetBox().hasKeyboardFocus (false));
    auto& graph = part<ModGraph> (*editor, "graph");
    SyntheticInput::move (graph, graph.getLocalBounds().getCentre());
    pressKey (juce::KeyPress (juce::KeyPress::downKey));
    waitOneTick();
    EXPECT_EQ (marker(), (PresetMarker { 2, {} })) << "Down on the focused preset box away from TYPE";
}

TEST_F (MainEditor, LockedProKnobsShowTheirTooltipsButIgnoreClicksAndDrags)
{
    const struct
    {
        LabeledKnob* knob;
        const char* tooltipStart;
    } cases[] = {
        { &part<LabeledKnob> (*editor, "feedback"), "帰りの量" },
        { &part<LabeledKnob> (*editor, "stereo"), "左右の揺れのずれ" },
        { &part<LabeledKnob> (*editor, "locut"), "この周波数より下は揺らしません" },
    };

    // The tooltip window shows tips only while the program is the one in front.
    ensureWindowHasTheSystemFocus();

    for (const auto& c : cases)
    {
        auto& slider = c.knob->slider;
        const auto caption = c.knob->label.getText();
        const auto valueBefore = slider.getValue();

        // Somewhere without a tooltip first, so each knob's tip starts afresh.
        SyntheticInput::move (part<ModGraph> (*editor, "graph"), { 4, 4 });
        pumpMessages (200);
        SyntheticInput::move (slider, slider.getLocalBounds().getCentre());
        pumpMessages (1200); // the tooltip window waits 700 ms

        auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        ASSERT_NE (under, nullptr) << caption;
        EXPECT_TRUE (under == &slider || slider.isParentOf (under)) << caption << ": the mouse does not reach the knob";
        auto& tooltips = part<juce::TooltipWindow> (*editor, "tooltipWindow");
        EXPECT_TRUE (tooltips.isVisible()) << caption << ": no tooltip shows";
        EXPECT_TRUE (tooltips.getTipFor (*under).startsWith (kavrel::utf8 (c.tooltipStart)))
            << caption << ": the tip is \"" << tooltips.getTipFor (*under) << "\"";

        const auto centre = slider.getLocalBounds().getCentre();
        SyntheticInput::drag (slider, centre, centre.translated (0, -60));
        SyntheticInput::drag (slider, centre, centre.translated (60, 0));
        SyntheticInput::click (slider, centre.translated (-10, 5));
        pumpMessages();
        EXPECT_DOUBLE_EQ (slider.getValue(), valueBefore) << caption << ": a drag or click moved a locked knob";
        EXPECT_FALSE (slider.isEnabled()) << caption;
    }
}

TEST_F (MainEditor, MetersFallToSilenceWhenTheHostStopsProcessing)
{
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (block * 512 + i)));

        p.processBlock (buffer, midi);
    }

    pumpMessages (150);
    ASSERT_GT (meter().getLevel (LevelMeter::inLeft), -12.0f) << "the meter never showed the signal";

    p.releaseResources();

    // Past the one-second peak hold, the markers' slow fall and the readouts' windows; a loaded
    // machine ticks late, hence the margin (the wait ends as soon as all is silent).
    auto silent = [this]
    {
        for (int bar = 0; bar < LevelMeter::numBars; ++bar)
            if (meter().getLevel (bar) > LevelMeter::scaleBottomDb || meter().getPeak (bar) > LevelMeter::scaleBottomDb)
                return false;

        return meter().getInputReadout().getText() == "-inf" && meter().getOutputReadout().getText() == "-inf";
    };
    EXPECT_TRUE (pumpUntil (silent, 20000)) << "the meters never fell to silence";

    for (int bar = 0; bar < LevelMeter::numBars; ++bar)
    {
        EXPECT_LE (meter().getLevel (bar), LevelMeter::scaleBottomDb) << "bar " << bar << " still shows a level";
        EXPECT_LE (meter().getPeak (bar), LevelMeter::scaleBottomDb) << "peak marker " << bar;
    }

    EXPECT_EQ (meter().getInputReadout().getText(), "-inf");
    EXPECT_EQ (meter().getOutputReadout().getText(), "-inf");
}

TEST_F (MainEditor, RightClickOverTheOpenBrowserOpensTheMenuAboveIt)
{
    click (part<juce::Button> (*editor, "presets"));
    ASSERT_TRUE (presetPanel().isVisible());
    expectTheMenuTakesTheNextClick (presetPanel());
    EXPECT_TRUE (presetPanel().isVisible()) << "the click on the menu reached the browser";
}

TEST_F (MainEditor, LinkButtonsOpenTheMakersPagesOnly)
{
    kavrel::test::FakeBrowser browser;

    click (button ("products"));
    click (button ("getPro"));
    click (part<KavrelHelpButton> (*editor, "howTo"));

    const auto product = kavrel::getProductPageAddress();
    EXPECT_TRUE (product.startsWith ("https://")) << product;
    const juce::StringArray expected { product, product, kavrel::getHowToBaseAddress() + "mod/" };
    EXPECT_EQ (browser.opened, expected) << "KAVREL and Get PRO open the product page, HOW TO its how-to page";
}

TEST_F (MainEditor, HeaderTooltipsAreTheJapaneseTexts)
{
    const struct
    {
        juce::SettableTooltipClient* control;
        const char* tooltip;
    } cases[] = {
        { &part<KavrelHelpButton> (*editor, "howTo"), "この製品の使い方（1 画面）をブラウザで開く" },
        { &button ("products"), "KAVREL のプラグインの一覧を見る" },
        { &button ("getPro"),
          "Pro：FEEDBACK・STEREO・LO CUT・SYNC（テンポ同期）・SHAPE（波の形 4 種）・STAGES（段数）・プリセット 9（Free は 5）" },
        { &button ("a"), "A の設定に切り替える" },
        { &button ("b"), "B の設定に切り替える" },
        { &button ("copy"), "いまの設定を反対側へ写す（反対側は上書きされます。UNDO で戻せます）" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.control->getTooltip(), juce::String (juce::CharPointer_UTF8 (c.tooltip)));

    for (auto* silent : std::initializer_list<juce::SettableTooltipClient*> {
             &button ("undo"), &button ("redo"), &button ("prev"), &button ("next"), &button ("init"), &presetBox(),
             &part<juce::Button> (*editor, "presets") })
        EXPECT_TRUE (silent->getTooltip().isEmpty()) << "a control that must have no tooltip has one";
}

TEST_F (MainEditor, ClosingWithTheBrowserAndAPopupOpenIsSafe)
{
    click (part<juce::Button> (*editor, "presets"));
    click (choiceBox ("type"));
    pumpMessages (100);
    editorHolder.reset(); // the sanitizers catch a use after free here
    pumpMessages (100);
    SUCCEED();
}

// The editor of a build that announces a newer version, so its update notice lies over it.
struct MainEditorWithNotice : MainEditorBase
{
    MainEditorWithNotice() : MainEditorBase (false) {}

    kavrel::test::UpdateTestEnvironment updateEnvironment;
    kavrel::test::ScopedEnvironment newerVersion { "KAVREL_UPDATE_TEST", std::string ("1.0.1") };
};

TEST_F (MainEditorWithNotice, RightClickOverTheUpdateNoticeOpensTheMenuAboveIt)
{
    waitOneTick();
    auto* notice = editor->getUpdateNotice().getDialog();
    ASSERT_NE (notice, nullptr) << "the notice did not show";
    ASSERT_TRUE (notice->isVisible());
    expectTheMenuTakesTheNextClick (*notice);
    EXPECT_EQ (editor->getUpdateNotice().getDialog(), notice) << "the click on the menu reached the notice";
}

// A user preset file that cannot be written: the save reports it and nothing else changes.
struct MainEditorWriteFailure : MainEditorBase
{
    MainEditorWriteFailure() : MainEditorBase (true) {}
};

TEST_F (MainEditorWriteFailure, AFailedSaveShowsTheWarningAndKeepsTheBoxAndMarker)
{
    auto& current = p;
    auto* grid = openMyPresets();
    auto& panel = presetPanel();
    click (*grid->getChildren().getLast());

    for (auto c : juce::String ("Lost?"))
        typeKey (panel, juce::KeyPress ((int) c, {}, c));

    typeKey (panel, juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages (100);

    EXPECT_EQ (countAlerts ("Could not save presets"), 1) << "the failed write must be reported";
    EXPECT_EQ (readPresetMarker (current.parameters.state), (PresetMarker { 0, {} }))
        << "a failed save must not mark the preset";
    EXPECT_EQ (current.presetStore.getPresetNames(), juce::StringArray ({ "Lost?" }))
        << "the store keeps it for the next write";
    EXPECT_TRUE (panel.isVisible()) << "the browser stays open";
    EXPECT_EQ (presetFile.getParentDirectory().loadFileAsString(), "in the way");
}
