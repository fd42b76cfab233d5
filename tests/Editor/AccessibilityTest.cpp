// The editor as a screen reader and a keyboard user meet it: what every control and display tells
// the framework's accessibility interface, and walks through the window with real key events
// (delivered through its peer), on the (Xvfb) desktop with the editor's timer running.
#include "EditorTestSupport.h"
#include "SyntheticInput.h"
#include "UpdateTestSupport.h"

#include "Processor/FactoryPresets.h"
#include "Processor/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

#if JUCE_WINDOWS
// The provider interfaces only: MinGW's header of the core's functions does not compile as C++.
#include <uiautomationcore.h>

#include <atomic>
#include <thread>
#endif

using namespace kavrel::test;

namespace
{
    using Role = juce::AccessibilityRole;

    const juce::KeyPress tab { juce::KeyPress::tabKey };
    const juce::KeyPress shiftTab { juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0 };
    const juce::KeyPress enter { juce::KeyPress::returnKey };
    const juce::KeyPress space { juce::KeyPress::spaceKey };
    const juce::KeyPress escape { juce::KeyPress::escapeKey };

    // The title the accessibility interface reports, or "".
    juce::String titleOf (juce::Component* c)
    {
        if (c != nullptr)
            if (auto* handler = c->getAccessibilityHandler())
                return handler->getTitle();

        return {};
    }

    juce::String describe (juce::Component* c)
    {
        if (c == nullptr)
            return "nothing";

        auto text = titleOf (c).isNotEmpty() ? titleOf (c) : c->getName();
        return text.isNotEmpty() ? text : juce::String (typeid (*c).name());
    }

    // Every descendant of parent, depth first.
    void collect (juce::Component& parent, std::vector<juce::Component*>& out)
    {
        for (auto* child : parent.getChildren())
        {
            out.push_back (child);
            collect (*child, out);
        }
    }

    bool isInteractive (Role role)
    {
        return role == Role::button || role == Role::toggleButton || role == Role::comboBox || role == Role::slider
               || role == Role::editableText;
    }
} // namespace

// The editor's window, walked by key and read through the accessibility interface.
struct EditorAccessibility : EditorWindowFixture
{
    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    // Starts a walk with the window itself holding the focus, as a window that just opened.
    void focusTheWindow()
    {
        for (int attempt = 0; attempt < 5 && ! editor->hasKeyboardFocus (false); ++attempt)
        {
            ensureWindowHasTheSystemFocus();
            editor->grabKeyboardFocus();
            pumpMessages();
        }

        ASSERT_TRUE (editor->hasKeyboardFocus (false));
    }

    // Gives c the keyboard focus, asking again while the window is without the system's focus.
    void focusOn (juce::Component& c)
    {
        for (int attempt = 0; attempt < 5 && ! c.hasKeyboardFocus (false); ++attempt)
        {
            ensureWindowHasTheSystemFocus();
            c.grabKeyboardFocus();
            pumpMessages();
        }

        ASSERT_TRUE (c.hasKeyboardFocus (false)) << describe (&c);
    }

    // One focus move by key from the focused control; where it went. A bare Xvfb now and then
    // takes the system's focus from the window for a moment (the framework then parks the
    // keyboard focus on the window itself): the move is made again from the same control.
    juce::Component* move (const juce::KeyPress& key)
    {
        juce::Component::SafePointer<juce::Component> start (focused());

        for (int attempt = 0; attempt < 5; ++attempt)
        {
            ensureWindowHasTheSystemFocus();

            if (start != nullptr && focused() != start)
            {
                start->grabKeyboardFocus();
                pumpMessages();
            }

            pressKey (key);

            if (editor->getPeer()->isFocused() && focused() != editor)
                return focused();
        }

        return focused();
    }

    // The components that count presses of key reach from where the focus is now.
    std::vector<juce::Component*> walk (const juce::KeyPress& key, size_t count)
    {
        std::vector<juce::Component*> reached;

        for (size_t i = 0; i < count; ++i)
            reached.push_back (move (key));

        return reached;
    }

    static std::string names (const std::vector<juce::Component*>& list)
    {
        juce::StringArray texts;

        for (auto* c : list)
            texts.add (describe (c));

        return texts.joinIntoString (", ").toStdString();
    }

    // The editor's parts, found by their component IDs.
    LabeledKnob::KnobSlider& knob (const char* id) const { return part<LabeledKnob> (*editor, id).slider; }
    ModGraph& graph() const { return part<ModGraph> (*editor, "graph"); }
};

// One row per control or display: what the accessibility interface reports for it.
struct AccessibleRow
{
    const char* what;
    juce::Component* component;
    Role role;
    juce::String title;
    juce::String description = {};                    // "" where the control has no explaining tooltip
    std::optional<juce::String> value = std::nullopt; // the value text, where the control has a value
    bool enabled = true;
    std::optional<bool> checked = std::nullopt;
};

void expectRows (const std::vector<AccessibleRow>& rows)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ASSERT_NE (row.component, nullptr);
        auto* handler = row.component->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr) << "no accessibility handler";

        EXPECT_EQ (handler->getRole(), row.role);
        EXPECT_EQ (handler->getTitle(), row.title);
        EXPECT_EQ (handler->getDescription(), row.description);
        EXPECT_FALSE (handler->isIgnored());
        EXPECT_EQ (row.component->isEnabled(), row.enabled) << "enabled, as the system's accessibility layer reads it";

        const auto state = handler->getCurrentState();

        if (row.enabled)
        {
            EXPECT_TRUE (state.isFocusable());
        }

        if (row.value.has_value())
        {
            auto* value = handler->getValueInterface();
            ASSERT_NE (value, nullptr) << "no value";
            EXPECT_EQ (value->getCurrentValueAsString(), *row.value);

            if (! row.enabled)
            {
                EXPECT_TRUE (value->isReadOnly()) << "a locked control's fixed value must not be settable";
            }
        }

        if (row.checked.has_value())
        {
            EXPECT_TRUE (state.isCheckable());
            EXPECT_EQ (state.isChecked(), *row.checked);
        }
    }
}

TEST_F (EditorAccessibility, EveryControlAndDisplayReportsItsRoleTitleDescriptionValueAndState)
{
    waitOneTick();
    const auto tip = [] (juce::Component& c) { return dynamic_cast<juce::SettableTooltipClient&> (c).getTooltip(); };

    auto& e = *editor;
    const std::vector<AccessibleRow> rows {
        { "UNDO, nothing to undo", &button ("undo"), Role::button, "Undo", "", {}, false },
        { "REDO, nothing to redo", &button ("redo"), Role::button, "Redo", "", {}, false },
        { "KAVREL", &button ("products"), Role::button, "KAVREL products", tip (button ("products")) },
        { "HOW TO", &part<KavrelHelpButton> (e, "howTo"), Role::button, "How to",
          tip (part<KavrelHelpButton> (e, "howTo")) },
        { "Get PRO", &button ("getPro"), Role::button, "Get PRO", tip (button ("getPro")) },
        { "<", &button ("prev"), Role::button, "Previous preset", "" },
        { "preset box", &part<PresetComboBox> (e, "presetBox"), Role::comboBox, "Preset", "", juce::String ("Init") },
        { ">", &button ("next"), Role::button, "Next preset", "" },
        { "grid", &part<juce::Button> (e, "presets"), Role::button, "Preset browser", "" },
        { "A, active", &button ("a"), Role::button, "Slot A", tip (button ("a")), {}, true, true },
        { "B", &button ("b"), Role::button, "Slot B", tip (button ("b")), {}, true, false },
        { "A>B", &button ("copy"), Role::button, "Copy A to B", tip (button ("copy")) },
        { "INIT", &button ("init"), Role::button, "Init preset", "" },
        { "TYPE", &choiceBox ("type"), Role::comboBox, "Type", tip (choiceBox ("type")), juce::String ("Chorus") },
        { "RATE", &knob ("rate"), Role::slider, "Rate", tip (knob ("rate")), juce::String ("0.50 Hz") },
        { "DEPTH", &knob ("depth"), Role::slider, "Depth", tip (knob ("depth")), juce::String ("50 %") },
        { "MIX", &knob ("mix"), Role::slider, "Mix", tip (knob ("mix")), juce::String ("50 %") },
        { "FEEDBACK, locked", &knob ("feedback"), Role::slider, "Feedback", tip (knob ("feedback")),
          juce::String ("0 %"), false },
        { "STEREO, locked", &knob ("stereo"), Role::slider, "Stereo", tip (knob ("stereo")), kavrel::utf8 ("90°"),
          false },
        { "LO CUT, locked", &knob ("locut"), Role::slider, "Lo cut", tip (knob ("locut")), juce::String ("Off"),
          false },
        { "SYNC, locked", &choiceBox ("sync"), Role::comboBox, "Sync", tip (choiceBox ("sync")), juce::String ("Off"),
          false },
        { "SHAPE, locked", &choiceBox ("shape"), Role::comboBox, "Shape", tip (choiceBox ("shape")),
          juce::String ("Sine"), false },
        { "STAGES, locked", &choiceBox ("stages"), Role::comboBox, "Stages", tip (choiceBox ("stages")),
          juce::String ("6"), false },
        { "meters", &part<LevelMeter> (e, "meter"), Role::progressBar, "Level meter", "",
          juce::String ("IN -inf dB, OUT -inf dB") },
    };
    expectRows (rows);

    // Every row is in the window's accessibility tree, the disabled ones included (a screen reader
    // reads them as unavailable).
    {
        std::vector<juce::Component*> inTree;
        std::function<void (juce::AccessibilityHandler&, int)> visit = [&] (juce::AccessibilityHandler& h, int depth)
        {
            inTree.push_back (&h.getComponent());

            if (depth < 16)
                for (auto* child : h.getChildren())
                    visit (*child, depth + 1);
        };
        visit (*e.getAccessibilityHandler(), 0);

        for (const auto& row : rows)
            EXPECT_NE (std::find (inTree.begin(), inTree.end(), row.component), inTree.end())
                << row.what << " is not in the tree";
    }

    // The descriptions are the Japanese tooltips themselves.
    for (const auto& row : rows)
        if (row.description.isNotEmpty())
        {
            EXPECT_TRUE (row.description.containsChar (juce::CharPointer_UTF8 ("の")[0]))
                << row.what << ": " << row.description;
        }

    // The graph: its captions as drawn, the values it reads out.
    {
        auto* handler = graph().getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), Role::image);
        EXPECT_EQ (handler->getTitle(), "Modulation graph");

        // A few blocks of audio, so the engine reports its LFO and delay.
        p.selectFactoryPreset (1); // Wide Chorus: 0.35 Hz
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int block = 0; block < 20; ++block)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }

        juce::StringArray drawn;
        graph().onTextDrawn = [&drawn] (const juce::String& text, juce::Rectangle<float>) { drawn.add (text); };
        graph().refresh();
        graph().createComponentSnapshot (graph().getLocalBounds());
        graph().onTextDrawn = nullptr;

        const auto description = handler->getDescription();
        EXPECT_TRUE (description.startsWith ("LFO  -  solid = left, dotted = right. ")) << description;

        for (const auto& caption : { juce::String ("LFO  -  solid = left, dotted = right"),
                                     juce::String ("DELAY  -  around 9 ms (that is what makes it a chorus)") })
        {
            EXPECT_TRUE (drawn.contains (caption)) << "the graph does not draw " << caption;
            EXPECT_TRUE (description.contains (caption)) << description;
        }

        ASSERT_NE (handler->getValueInterface(), nullptr);
        const auto readout = handler->getValueInterface()->getCurrentValueAsString();
        const auto delay = juce::String (graph().getDisplay().delayMs, 2) + " ms";
        EXPECT_EQ (readout, "LFO 0.35 Hz, delay " + delay);
        EXPECT_TRUE (drawn.contains ("0.35 Hz   Sine")) << drawn.joinIntoString (" | ");
        EXPECT_TRUE (drawn.contains (delay))
            << "the graph reads out " << delay << " as well: " << drawn.joinIntoString (" | ");
        EXPECT_GT (graph().getDisplay().delayMs, 5.0f);
        p.releaseResources();
        EXPECT_TRUE (handler->getValueInterface()->isReadOnly());
    }

    // After an edit: UNDO is enabled (REDO still not), B active, the copy button says so.
    button ("b").triggerClick();
    pumpMessages();
    waitOneTick();
    expectRows ({
        { "UNDO after a change", &button ("undo"), Role::button, "Undo", "", {}, true },
        { "REDO, nothing undone", &button ("redo"), Role::button, "Redo", "", {}, false },
        { "A", &button ("a"), Role::button, "Slot A", tip (button ("a")), {}, true, false },
        { "B, active", &button ("b"), Role::button, "Slot B", tip (button ("b")), {}, true, true },
        { "B>A", &button ("copy"), Role::button, "Copy B to A", tip (button ("copy")) },
    });

    // No control of the window is left out of the tables above.
    std::vector<juce::Component*> all;
    collect (*editor, all);

    for (auto* c : all)
    {
        auto* handler = c->getAccessibilityHandler();

        if (handler == nullptr || handler->isIgnored() || ! c->isShowing() || ! isInteractive (handler->getRole())
            || dynamic_cast<juce::Label*> (c->getParentComponent()) != nullptr   // a text box's editor
            || dynamic_cast<juce::Slider*> (c->getParentComponent()) != nullptr) // a knob's value box
            continue;

        const auto listed =
            std::any_of (rows.begin(), rows.end(), [c] (const AccessibleRow& r) { return r.component == c; });
        EXPECT_TRUE (listed) << describe (c) << " is a control the table does not cover";
        EXPECT_TRUE (handler->getTitle().isNotEmpty()) << describe (c) << " has no title";
    }
}

TEST_F (EditorAccessibility, TheBrowserReportsItsCategoriesTilesAndNameEntry)
{
    p.presetStore.savePreset ("Mine");
    part<juce::Button> (*editor, "presets").triggerClick();
    pumpMessages();
    auto& panel = part<PresetPanel> (*editor, "presetPanel");
    ASSERT_TRUE (panel.isVisible());
    ASSERT_NE (panel.getAccessibilityHandler(), nullptr);
    EXPECT_EQ (panel.getAccessibilityHandler()->getTitle(), "Presets");

    std::vector<juce::Component*> all;
    collect (panel, all);

    const auto find = [&all] (Role role, const juce::String& title) -> juce::Component*
    {
        for (auto* c : all)
            if (auto* h = c->getAccessibilityHandler();
                h != nullptr && c->isShowing() && h->getRole() == role && h->getTitle() == title)
                return c;

        return nullptr;
    };

    const auto categories = panel.getCategories();
    ASSERT_GE (categories.size(), 2);

    for (int i = 0; i < categories.size(); ++i)
    {
        auto* button = find (Role::button, categories[i]);
        ASSERT_NE (button, nullptr) << categories[i];
        const auto state = button->getAccessibilityHandler()->getCurrentState();
        EXPECT_TRUE (state.isCheckable()) << categories[i];
        EXPECT_EQ (state.isChecked(), i == panel.getCurrentCategory()) << categories[i];
    }

    EXPECT_NE (find (Role::button, "Close"), nullptr);

    panel.showCategory (0);
    all.clear();
    collect (panel, all);
    EXPECT_NE (find (Role::button, kavrel::utf8 (getFactoryPresets()[0].name)), nullptr) << "the factory tile";

    panel.showCategory (categories.size() - 1);
    all.clear();
    collect (panel, all);
    EXPECT_NE (find (Role::button, "Mine"), nullptr) << "the user tile";
    EXPECT_NE (find (Role::button, "Delete Mine"), nullptr) << "the user tile's delete cross";
    EXPECT_NE (find (Role::button, pickText (kavrel::texts::saveCurrent, true)), nullptr) << "the save tile";

    panel.beginNameEntry();
    all.clear();
    collect (panel, all);
    EXPECT_NE (find (Role::editableText, "Preset name"), nullptr);
    EXPECT_NE (find (Role::button, "Save"), nullptr);
    EXPECT_NE (find (Role::button, "Cancel"), nullptr);
}

TEST_F (EditorAccessibility, TabWalksTheHeaderThenTheModPanelAndRoundAgain)
{
    auto& e = *editor;
    waitOneTick();
    const std::vector<juce::Component*> order {
        // UNDO and REDO are disabled with nothing to undo or redo; the locked PRO controls too.
        &button ("products"),
        &part<KavrelHelpButton> (e, "howTo"),
        &button ("getPro"),
        &button ("prev"),
        &part<PresetComboBox> (e, "presetBox"),
        &button ("next"),
        &part<juce::Button> (e, "presets"),
        &button ("a"),
        &button ("b"),
        &button ("copy"),
        &button ("init"),
        &choiceBox ("type"),
        &knob ("rate"),
        &knob ("depth"),
        &knob ("mix")
    };

    focusTheWindow();
    auto forwards = walk (tab, order.size() + 1);
    auto expected = order;
    expected.push_back (order.front());
    EXPECT_EQ (forwards, expected) << "reached " << names (forwards) << "\nexpected " << names (expected);

    // Shift+Tab walks back the same way, round the start.
    auto backwards = walk (shiftTab, order.size());
    std::vector<juce::Component*> expectedBack (order.rbegin(), order.rend());
    EXPECT_EQ (backwards, expectedBack) << "reached " << names (backwards) << "\nexpected " << names (expectedBack);

    // With something to undo, UNDO is the first stop.
    editValue (p, "depth", 70.0f);
    waitOneTick();
    focusTheWindow();
    EXPECT_EQ (walk (tab, 1).front(), &button ("undo"));
}

TEST_F (EditorAccessibility, TheFocusRingShowsForTheKeyboardOnly)
{
    auto& e = *editor;
    auto* ring = e.findChildWithID ("focusRing"); // on the editor itself, above the canvas
    ASSERT_NE (ring, nullptr);
    EXPECT_FALSE (ring->isVisible()) << "the window opens without a ring";

    ensureWindowHasTheSystemFocus();
    SyntheticInput::clickCentre (button ("a"));
    pumpMessages();
    waitOneTick();
    EXPECT_FALSE (ring->isVisible()) << "a click gave the focus: no ring";

    for (int attempt = 0; attempt < 5 && ! button ("a").hasKeyboardFocus (false); ++attempt)
    {
        ensureWindowHasTheSystemFocus();
        SyntheticInput::clickCentre (button ("a"));
        pumpMessages();
    }

    waitOneTick();
    ASSERT_FALSE (ring->isVisible()) << "a click gave the focus: no ring";
    ASSERT_EQ (move (tab), &button ("b")) << describe (focused());
    waitOneTick();
    ASSERT_TRUE (ring->isVisible()) << "Tab moved the focus: a ring";
    EXPECT_TRUE (ring->getBounds().contains (e.getLocalArea (&button ("b"), button ("b").getLocalBounds())))
        << "the ring lies around the focused button";
    EXPECT_FALSE (ring->getAccessibilityHandler() != nullptr && ! ring->getAccessibilityHandler()->isIgnored());

    SyntheticInput::click (graph(), graph().getLocalBounds().getCentre());
    pumpMessages();
    EXPECT_FALSE (ring->isVisible()) << "a mouse press anywhere ends the keyboard's ring";
}

TEST_F (EditorAccessibility, KnobsTakeArrowsFineWithShiftAndHomeEnd)
{
    auto& slider = knob ("depth");
    focusOn (slider);
    SyntheticInput::move (graph(), graph().getLocalBounds().getCentre()); // away from the boxes

    const struct
    {
        const char* what;
        juce::KeyPress key;
        float depthAfter; // percent
    } cases[] = {
        { "Up", juce::KeyPress (juce::KeyPress::upKey), 52.0f },
        { "Right", juce::KeyPress (juce::KeyPress::rightKey), 54.0f },
        { "Down", juce::KeyPress (juce::KeyPress::downKey), 52.0f },
        { "Shift+Up (fine)", juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), 52.2f },
        { "Shift+Left (fine)", juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0), 52.0f },
        { "Home", juce::KeyPress (juce::KeyPress::homeKey), 0.0f },
        { "Down at the bottom", juce::KeyPress (juce::KeyPress::downKey), 0.0f },
        { "End", juce::KeyPress (juce::KeyPress::endKey), 100.0f },
    };

    for (const auto& c : cases)
    {
        focusOn (slider); // again, should the window have lost the system's focus for a moment
        EXPECT_TRUE (pressKey (c.key)) << c.what;
        EXPECT_NEAR (valueOf (p, "depth"), c.depthAfter, 0.01f) << c.what;
    }

    // With the mouse over TYPE the arrow keys still step the type, the focused knob stays.
    const auto depth = valueOf (p, "depth");
    SyntheticInput::move (choiceBox ("type"), choiceBox ("type").getLocalBounds().getCentre());
    pressKey (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_FLOAT_EQ (valueOf (p, "type"), 1.0f) << "Down over TYPE steps the type";
    EXPECT_FLOAT_EQ (valueOf (p, "depth"), depth);
}

// Typing a value into a knob's value box and leaving it with Tab or Shift+Tab (at once, or after
// Enter closed the box), all by real clicks and keys: the typed value is taken and the focus goes
// to the next (previous) control, with the keyboard's ring around it.
TEST_F (EditorAccessibility, TabInAKnobsValueBoxTakesTheTypedValueAndMovesOn)
{
    auto& e = *editor;
    auto* ring = e.findChildWithID ("focusRing"); // on the editor itself, above the canvas
    ASSERT_NE (ring, nullptr);

    const struct
    {
        const char* what;
        LabeledKnob& knob;
        const char* parameter;
        const char* typed;
        bool enterFirst;
        juce::KeyPress key;
        float valueAfter;
        juce::Component* focusAfter;
    } cases[] = {
        { "Tab from DEPTH", part<LabeledKnob> (e, "depth"), "depth", "70", false, tab, 70.0f, &knob ("mix") },
        { "Shift+Tab from DEPTH", part<LabeledKnob> (e, "depth"), "depth", "25", false, shiftTab, 25.0f,
          &knob ("rate") },
        // With edits to undo, UNDO is the first control.
        { "Tab from MIX, the last control, round to the first", part<LabeledKnob> (e, "mix"), "mix", "10", false, tab,
          10.0f, &button ("undo") },
        { "Tab from RATE", part<LabeledKnob> (e, "rate"), "rate", "2", false, tab, 2.0f, &knob ("depth") },
        { "Enter, then Tab from RATE", part<LabeledKnob> (e, "rate"), "rate", "3", true, tab, 3.0f, &knob ("depth") },
        { "Enter, then Shift+Tab from MIX", part<LabeledKnob> (e, "mix"), "mix", "80", true, shiftTab, 80.0f,
          &knob ("depth") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* valueBox = [&c]() -> juce::Label*
        {
            for (auto* child : c.knob.slider.getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    return label;

            return nullptr;
        }();
        ASSERT_NE (valueBox, nullptr);

        // A bare Xvfb now and then takes the system's focus from the window for a moment, and the
        // framework then parks the keyboard focus on the window itself: the case is made again.
        for (int attempt = 0; attempt < 5 && (attempt == 0 || focused() == editor); ++attempt)
        {
            for (int click = 0; click < 5 && valueBox->getCurrentTextEditor() == nullptr; ++click)
            {
                ensureWindowHasTheSystemFocus();
                SyntheticInput::shortClick (*valueBox, valueBox->getLocalBounds().getCentre());
                pumpMessages();
            }

            auto* textEditor = valueBox->getCurrentTextEditor();
            ASSERT_NE (textEditor, nullptr) << "a click on the value box opens it for typing";

            for (int grab = 0; grab < 5 && ! textEditor->hasKeyboardFocus (false); ++grab)
            {
                ensureWindowHasTheSystemFocus();
                textEditor->grabKeyboardFocus();
                pumpMessages();
            }

            ASSERT_TRUE (textEditor->hasKeyboardFocus (false)) << describe (focused());

            for (const auto* ch = c.typed; *ch != 0; ++ch)
                pressKey (juce::KeyPress (*ch, {}, (juce::juce_wchar) *ch));

            if (c.enterFirst)
            {
                pressKey (enter);
                pumpMessages (100);
                ASSERT_EQ (valueBox->getCurrentTextEditor(), nullptr) << "Enter closed the box";
            }

            EXPECT_TRUE (pressKey (c.key));
            pumpMessages (100);
        }

        EXPECT_EQ (valueBox->getCurrentTextEditor(), nullptr) << "the box closed";
        EXPECT_NEAR (valueOf (p, c.parameter), c.valueAfter, 0.01f) << "the typed value was taken";
        EXPECT_EQ (focused(), c.focusAfter) << describe (focused());
        waitOneTick();
        EXPECT_TRUE (ring->isVisible() && c.focusAfter != nullptr
                     && ring->getBounds().contains (e.getLocalArea (c.focusAfter, c.focusAfter->getLocalBounds())))
            << "the ring lies around the control the focus went to";
    }
}

TEST_F (EditorAccessibility, EnterAndSpacePressButtonsAndOpenBoxes)
{
    ensureWindowHasTheSystemFocus();

    const struct
    {
        const char* what;
        juce::KeyPress key;
    } keys[] = { { "Enter", enter }, { "Space", space } };

    for (const auto& k : keys)
    {
        SCOPED_TRACE (k.what);
        focusOn (button ("a"));
        pressKey (k.key);
        EXPECT_EQ (p.abCompare.getActiveSlot(), 0) << "A stays A";

        focusOn (button ("b"));
        pressKey (k.key);
        pumpMessages();
        EXPECT_EQ (p.abCompare.getActiveSlot(), 1) << "the key pressed B";
        button ("a").triggerClick();
        pumpMessages();

        focusOn (choiceBox ("type"));
        pressKey (k.key);
        pumpMessages (100);
        EXPECT_TRUE (choiceBox ("type").isPopupActive()) << "the key opened the TYPE box";
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (100);
    }
}

TEST_F (EditorAccessibility, TheBrowserKeepsTheFocusInsideUntilEscape)
{
    auto& e = *editor;
    p.presetStore.savePreset ("Mine");
    focusOn (part<juce::Button> (e, "presets"));
    pressKey (enter);
    pumpMessages();

    auto& panel = part<PresetPanel> (e, "presetPanel");
    ASSERT_TRUE (panel.isVisible()) << "Enter on the grid button opens the browser";
    ASSERT_NE (focused(), nullptr);
    EXPECT_TRUE (panel.isParentOf (focused())) << "the browser took the focus: " << describe (focused());

    // Round the browser twice: it never leaves it, and each of its controls comes round again.
    std::vector<juce::Component*> stops;
    for (int i = 0; i < 60; ++i)
    {
        move (tab);
        ASSERT_TRUE (panel.isParentOf (focused()))
            << "Tab left the browser for " << describe (focused()) << " after " << names (stops);
        stops.push_back (focused());
    }

    for (const auto& name : panel.getCategories())
        EXPECT_TRUE (
            std::any_of (stops.begin(), stops.end(), [&name] (juce::Component* c) { return titleOf (c) == name; }))
            << "Tab never reached the category " << name << ": " << names (stops);

    // The first stop after the categories is a tile: on the category in view, the first tile.
    pressKey (escape);
    EXPECT_FALSE (panel.isVisible()) << "Escape closes the browser";
    EXPECT_EQ (focused(), &part<juce::Button> (e, "presets")) << "the focus is back on the grid button";

    // Space opens it too; on "My Presets" Tab from the category reaches the tiles, Enter chooses.
    editValue (p, "depth", 90.0f);
    pressKey (space);
    ASSERT_TRUE (panel.isVisible());
    panel.showCategory (panel.getCategories().size() - 1);
    auto* myPresets = [&panel]() -> juce::Component*
    {
        std::vector<juce::Component*> all;
        collect (panel, all);

        for (auto* c : all)
            if (titleOf (c) == "My Presets")
                return c;

        return nullptr;
    }();
    ASSERT_NE (myPresets, nullptr);
    focusOn (*myPresets);

    juce::Component* tile = nullptr;
    for (int i = 0; i < 20 && tile == nullptr; ++i)
        if (move (tab); titleOf (focused()) == "Mine")
            tile = focused();

    ASSERT_NE (tile, nullptr) << "Tab never reached the tile of the user preset";
    move (tab);
    EXPECT_EQ (titleOf (focused()), "Delete Mine") << "after a user tile comes its delete cross";
    move (shiftTab);
    pressKey (enter);
    pumpMessages();
    EXPECT_FALSE (panel.isVisible()) << "Enter on a tile chooses it";
    EXPECT_EQ (markerOf (p), (PresetMarker { PresetMarker::userPreset, "Mine" }));

    // Escape in the name entry leaves the entry, a second one the browser.
    pressKey (space);
    ASSERT_TRUE (panel.isVisible());
    panel.beginNameEntry();
    pumpMessages();
    pressKey (escape);
    EXPECT_FALSE (panel.isNameEntryActive());
    EXPECT_TRUE (panel.isVisible());
    pressKey (escape);
    EXPECT_FALSE (panel.isVisible());
}

// The editor of a build that announces a newer version, so its update notice lies over it.
struct EditorAccessibilityWithNotice : EditorAccessibility
{
    kavrel::test::UpdateTestEnvironment updateEnvironment;
    kavrel::test::ScopedEnvironment newerVersion { "KAVREL_UPDATE_TEST", std::string ("1.0.1") };
};

TEST_F (EditorAccessibilityWithNotice, TheUpdateNoticeIsDescribedAndKeepsTheFocusUntilEscape)
{
    waitOneTick();
    auto* notice = editor->getUpdateNotice().getDialog();
    ASSERT_NE (notice, nullptr) << "the notice did not show";

    expectRows ({
        { "Update", &notice->getUpdateButton(), Role::button, "Update", kavrel::utf8 (kavrel::texts::update.ja) },
        { "Skip", &notice->getSkipButton(), Role::button, "Skip This Version", notice->getSkipButton().getTooltip() },
        { "Later", &notice->getLaterButton(), Role::button, "Later", notice->getLaterButton().getTooltip() },
    });
    ASSERT_NE (notice->getAccessibilityHandler(), nullptr);
    EXPECT_EQ (notice->getAccessibilityHandler()->getTitle(), "A New Version Is Available");

    for (int attempt = 0; attempt < 5 && focused() != &notice->getUpdateButton(); ++attempt)
    {
        ensureWindowHasTheSystemFocus();
        notice->takeInitialFocus();
        pumpMessages();
    }

    ASSERT_EQ (focused(), &notice->getUpdateButton()) << "the notice gives its Update button the focus";

    std::vector<juce::Component*> stops;
    for (int i = 0; i < 8; ++i)
    {
        move (tab);
        ASSERT_TRUE (notice->isParentOf (focused())) << "Tab left the notice for " << describe (focused());
        stops.push_back (focused());
    }

    for (auto* button : { &notice->getUpdateButton(), &notice->getSkipButton(), &notice->getLaterButton() })
        EXPECT_NE (std::find (stops.begin(), stops.end(), button), stops.end())
            << describe (button) << ": " << names (stops);

    pressKey (escape);
    pumpMessages();
    EXPECT_EQ (editor->getUpdateNotice().getDialog(), nullptr) << "Escape closes the notice";
}

#if JUCE_WINDOWS
namespace
{
    // UI Automation property ids (UIAutomationClient.h).
    constexpr PROPERTYID UIA_NamePropertyId = 30005, UIA_FrameworkIdPropertyId = 30024;

    juce::String bstrProperty (IRawElementProviderSimple& element, PROPERTYID id)
    {
        VARIANT v;
        VariantInit (&v);
        juce::String text;

        if (SUCCEEDED (element.GetPropertyValue (id, &v)) && v.vt == VT_BSTR && v.bstrVal != nullptr)
            text = juce::String (v.bstrVal);

        VariantClear (&v);
        return text;
    }

    // The names of element and everything below it, depth first.
    void collectNames (IRawElementProviderFragment& element, juce::StringArray& names, int depth)
    {
        IRawElementProviderSimple* simple = nullptr;

        if (SUCCEEDED (element.QueryInterface (__uuidof(IRawElementProviderSimple), (void**) &simple))
            && simple != nullptr)
        {
            names.add (bstrProperty (*simple, UIA_NamePropertyId));
            simple->Release();
        }

        if (depth > 16)
            return;

        IRawElementProviderFragment* child = nullptr;

        if (FAILED (element.Navigate (NavigateDirection_FirstChild, &child)))
            return;

        while (child != nullptr)
        {
            collectNames (*child, names, depth + 1);
            IRawElementProviderFragment* next = nullptr;
            child->Navigate (NavigateDirection_NextSibling, &next);
            child->Release();
            child = next;
        }
    }
} // namespace

// The editor's tree as Windows' UI Automation sees it. The system's automation core (under Wine,
// Wine's uiautomationcore, which asks the window with WM_GETOBJECT) finds the window's root
// element and reads its properties from the plug-in's own provider; the tree below is walked
// through the providers' navigation, as the core does for a screen reader.
TEST_F (EditorAccessibility, TheWindowsAutomationTreeHoldsTheControls)
{
    waitOneTick();
    const auto hwnd = static_cast<HWND> (editor->getPeer()->getNativeHandle());

    using Node = void*; // HUIANODE
    using NodeFromHandle = HRESULT (WINAPI*) (HWND, Node*);
    using GetPropertyValue = HRESULT (WINAPI*) (Node, PROPERTYID, VARIANT*);
    using NodeRelease = BOOL (WINAPI*) (Node);

    const auto core = LoadLibraryW (L"uiautomationcore.dll");
    ASSERT_NE (core, nullptr) << "no UI Automation core";
    const auto nodeFromHandle =
        reinterpret_cast<NodeFromHandle> (reinterpret_cast<void*> (GetProcAddress (core, "UiaNodeFromHandle")));
    const auto getPropertyValue =
        reinterpret_cast<GetPropertyValue> (reinterpret_cast<void*> (GetProcAddress (core, "UiaGetPropertyValue")));
    const auto nodeRelease =
        reinterpret_cast<NodeRelease> (reinterpret_cast<void*> (GetProcAddress (core, "UiaNodeRelease")));
    ASSERT_TRUE (nodeFromHandle != nullptr && getPropertyValue != nullptr && nodeRelease != nullptr);

    // A client of the core must not run on the window's own thread (the core sends the window
    // its messages and waits): it asks from a thread of its own while this one runs the loop.
    struct Answer
    {
        HRESULT found = E_FAIL;
        juce::String frameworkId, name;
        std::atomic<bool> done { false };
    };
    auto answer = std::make_shared<Answer>();

    std::thread client (
        [answer, hwnd, nodeFromHandle, getPropertyValue, nodeRelease]
        {
            CoInitializeEx (nullptr, COINIT_MULTITHREADED);
            Node node = nullptr;
            answer->found = nodeFromHandle (hwnd, &node);

            const auto property = [&] (PROPERTYID id)
            {
                VARIANT v;
                VariantInit (&v);
                juce::String text;

                if (SUCCEEDED (getPropertyValue (node, id, &v)) && v.vt == VT_BSTR && v.bstrVal != nullptr)
                    text = juce::String (v.bstrVal);

                VariantClear (&v);
                return text;
            };

            if (answer->found == S_OK)
            {
                answer->frameworkId = property (UIA_FrameworkIdPropertyId);
                answer->name = property (UIA_NamePropertyId);
                nodeRelease (node);
            }

            CoUninitialize();
            answer->done = true;
        });

    for (int wait = 0; wait < 1000 && ! answer->done; ++wait)
        pumpMessages (20);

    if (! answer->done)
    {
        client.detach();
        FAIL() << "the automation core did not answer within 20 s";
    }

    client.join();
    ASSERT_EQ (answer->found, S_OK) << "the automation core found no element for the window";
    EXPECT_EQ (answer->frameworkId, "JUCE") << "the core did not reach the plug-in's provider";
    EXPECT_EQ (answer->name, "KAVREL MOD Free");

    auto* handler = editor->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    auto* root = reinterpret_cast<IRawElementProviderSimple*> (handler->getNativeImplementation());
    ASSERT_NE (root, nullptr);

    IRawElementProviderFragment* fragment = nullptr;
    ASSERT_TRUE (SUCCEEDED (root->QueryInterface (__uuidof(IRawElementProviderFragment), (void**) &fragment))
                 && fragment != nullptr);
    juce::StringArray names;
    collectNames (*fragment, names, 0);
    fragment->Release();

    for (const auto* name : { "Undo", "Preset", "Preset browser", "Slot A", "Copy A to B", "Type", "Rate", "Depth",
                              "Mix", "Feedback", "Stages", "Modulation graph", "Level meter" })
        EXPECT_TRUE (names.contains (name)) << name << " is not in the tree: " << names.joinIntoString (" | ");
}
#endif
