/*
 * Checks the editor's geometry first as plain numbers and then on a live editor. The first tests
 * call computeLayout with a chosen title width and compare the rectangles with a table of
 * literals, without opening an editor. The fixture tests open one on the fixture's processor and
 * compare child bounds, painted panel edges and the links between controls and parameters with
 * what the layout and the parameters say. Parameter changes are made through the processor, and
 * the editor's tick is called by hand where a colour depends on it.
 */
#include "EditorTestSupport.h"

using Editor = KavrelModAudioProcessorEditor;
using Rect = juce::Rectangle<int>;

namespace
{
    struct Placement
    {
        const char* name;
        // A pointer to a data member, so that one loop can read whichever rectangle a row names
        // through layout.*member.
        Rect Editor::Layout::*member;
        Rect expected;
    };

    // The header row for a 180 px title, and the two panels (which do not depend on the title).
    const Placement placements[] = {
        { "UNDO", &Editor::Layout::undo, { 252, 8, 54, 30 } },
        { "REDO", &Editor::Layout::redo, { 310, 8, 54, 30 } },
        { "KAVREL", &Editor::Layout::products, { 374, 8, 72, 30 } },
        { "HOW TO", &Editor::Layout::howTo, { 452, 8, 72, 30 } },
        { "Get PRO", &Editor::Layout::getPro, { 534, 8, 72, 30 } },
        { "INIT", &Editor::Layout::init, { 1016, 8, 52, 30 } },
        { "copy", &Editor::Layout::copy, { 962, 8, 46, 30 } },
        { "B", &Editor::Layout::b, { 928, 8, 30, 30 } },
        { "A", &Editor::Layout::a, { 898, 8, 30, 30 } },
        { "grid", &Editor::Layout::presets, { 862, 8, 28, 30 } },
        { "<", &Editor::Layout::prev, { 616, 8, 28, 30 } },
        { ">", &Editor::Layout::next, { 828, 8, 28, 30 } },
        { "preset box", &Editor::Layout::presetBox, { 648, 8, 176, 30 } },

        { "MOD panel", &Editor::Layout::modPanel, { 8, 360, 372, 194 } },
        { "MOD title", &Editor::Layout::modHeader, { 16, 366, 356, 22 } },
        { "TYPE caption", &Editor::Layout::typeLabel, { 18, 443, 100, 14 } },
        { "TYPE box", &Editor::Layout::typeBox, { 18, 457, 100, 24 } },
        { "RATE", &Editor::Layout::rate, { 124, 388, 82, 160 } },
        { "DEPTH", &Editor::Layout::depth, { 206, 388, 82, 160 } },
        { "MIX", &Editor::Layout::mix, { 288, 388, 84, 160 } },

        { "PRO panel", &Editor::Layout::proPanel, { 386, 360, 686, 194 } },
        { "PRO title", &Editor::Layout::proHeader, { 394, 366, 670, 22 } },
        { "FEEDBACK", &Editor::Layout::feedback, { 394, 388, 223, 108 } },
        { "STEREO", &Editor::Layout::stereo, { 617, 388, 223, 108 } },
        { "LO CUT", &Editor::Layout::loCut, { 840, 388, 224, 108 } },
        { "SYNC caption", &Editor::Layout::syncLabel, { 400, 498, 211, 13 } },
        { "SYNC box", &Editor::Layout::syncBox, { 400, 511, 211, 24 } },
        { "SHAPE caption", &Editor::Layout::shapeLabel, { 623, 498, 211, 13 } },
        { "SHAPE box", &Editor::Layout::shapeBox, { 623, 511, 211, 24 } },
        { "STAGES caption", &Editor::Layout::stagesLabel, { 846, 498, 212, 13 } },
        { "STAGES box", &Editor::Layout::stagesBox, { 846, 511, 212, 24 } },

        { "graph", &Editor::Layout::graph, { 12, 52, 938, 296 } },
        { "meter", &Editor::Layout::meter, { 958, 52, 110, 296 } },
    };
}

TEST (EditorLayout, PlacesEveryControlForATitleOf180Px)
{
    // The table can be checked by adding up. The preset box runs from 648 to 824, 4 px clear of
    // the arrows that end at 644 and start at 828. Where a width does not divide evenly the last
    // column takes the rest: the PRO panel's 670 px become 223, 223 and 224, and the 248 px for
    // the MOD knobs become 82, 82 and 84.
    const auto layout = Editor::computeLayout (180);

    for (const auto& p : placements)
        EXPECT_EQ (layout.*(p.member), p.expected) << p.name << " misplaced";
}

TEST (EditorLayout, ATitleWiderThanTheRowLeavesTheHeaderButtonsNoWidth)
{
    // A title of 1100 px is wider than the 1080 px canvas image used below, so nothing is left for
    // the row. Widths must then stop at exactly 0; a negative width would fail here as well.
    const auto layout = Editor::computeLayout (1100);

    for (auto member : { &Editor::Layout::undo, &Editor::Layout::redo, &Editor::Layout::products,
                         &Editor::Layout::howTo, &Editor::Layout::getPro, &Editor::Layout::init, &Editor::Layout::copy,
                         &Editor::Layout::a, &Editor::Layout::b, &Editor::Layout::presets, &Editor::Layout::prev,
                         &Editor::Layout::next, &Editor::Layout::presetBox })
        EXPECT_EQ ((layout.*member).getWidth(), 0) << "header item still has width at " << (layout.*member).toString();

    EXPECT_EQ (layout.rate, (Rect { 124, 388, 82, 160 })) << "panels do not depend on the title";
}

TEST (EditorLayout, TypeAccentColourCoversEveryIndex)
{
    // Indexes outside 0 to 3 take the nearest end: -5 gives the colour of type 0, and 4 and 99
    // give that of type 3.
    const std::pair<int, juce::uint32> cases[] = {
        { -5, 0xFF4A90E2 }, { -1, 0xFF4A90E2 }, { 0, 0xFF4A90E2 }, { 1, 0xFF33C1C9 },
        { 2, 0xFF8B7BF0 },  { 3, 0xFFE0A13A },  { 4, 0xFFE0A13A }, { 99, 0xFFE0A13A },
    };

    for (auto [t, argb] : cases)
        EXPECT_EQ (Editor::typeAccentColour (t).getARGB(), argb) << "accent of type index " << t;
}

struct EditorPlacement : kavrel::test::EditorFixture
{};

TEST_F (EditorPlacement, ChildrenSitWhereTheLayoutPutsThemOnTheCanvas)
{
    auto editor = openEditor();
    // The title's width is measured, not fixed, so the expected layout is computed from the same
    // measurement the editor uses. A failed measurement would shift both sides alike and go
    // unnoticed in the loop, hence the separate check that the width is more than 8.
    const auto layout = Editor::computeLayout (Editor::titleWidth());

    EXPECT_GT (Editor::titleWidth(), 8) << "title measured with no width";

    const std::pair<juce::Component*, Rect> cases[] = {
        { &part<juce::TextButton> (*editor, "undo"), layout.undo },
        { &part<PresetComboBox> (*editor, "presetBox"), layout.presetBox },
        { &part<juce::TextButton> (*editor, "init"), layout.init },
        { &part<juce::ComboBox> (*editor, "type"), layout.typeBox },
        { &part<LabeledKnob> (*editor, "rate"), layout.rate },
        { &part<LabeledKnob> (*editor, "mix"), layout.mix },
        { &part<LabeledKnob> (*editor, "locut"), layout.loCut },
        { &part<juce::ComboBox> (*editor, "stages"), layout.stagesBox },
        { &part<juce::Label> (*editor, "proHeader"), layout.proHeader },
        { &part<ModGraph> (*editor, "graph"), layout.graph },
        { &part<LevelMeter> (*editor, "meter"), layout.meter },
    };

    for (auto [component, expected] : cases)
    {
        // Bounds are relative to the parent, so they prove the position only together with the
        // check that the parent is the canvas.
        EXPECT_EQ (component->getBounds(), expected) << component->getName() << " not where the layout puts it";
        EXPECT_EQ (component->getParentComponent(), &editor->getCanvas()) << "child not moved onto the canvas";
    }

    // The panels are painted, not children: the canvas's painting puts each body up to the
    // layout's edges (the surface just beyond) and its accent strip along the top.
    juce::Image image (juce::Image::RGB, 1080, 560, true);
    {
        // paintContent is called directly on an image that holds both panels with room to spare:
        // the PRO panel ends at 386 + 686 = 1072 across and 360 + 194 = 554 down.
        juce::Graphics g (image);
        editor->paintContent (g);
    }

    const auto colourAt = [&image] (int x, int y) { return image.getPixelAt (x, y).getARGB(); };
    constexpr juce::uint32 surface = 0xFF0C0F16, body = 0xFF161B26;

    for (auto [what, r, accent] : { std::tuple { "MOD panel", layout.modPanel, 0xFF4A90E2u },
                                    std::tuple { "PRO panel", layout.proPanel, 0xFF4FBF6Bu } })
    {
        // Each edge is probed on the panel's centre lines, away from the corners. getRight() and
        // getBottom() are the first column and row outside: the MOD panel starts at 8 and is 372
        // wide, so column 379 is still body and column 380 is surface.
        const auto x = r.getCentreX(), y = r.getCentreY();
        EXPECT_EQ (colourAt (r.getX(), y), body) << what << ", left edge";
        EXPECT_EQ (colourAt (r.getX() - 1, y), surface) << what << ", left of it";
        EXPECT_EQ (colourAt (r.getRight() - 1, y), body) << what << ", right edge";
        EXPECT_EQ (colourAt (r.getRight(), y), surface) << what << ", right of it";
        EXPECT_EQ (colourAt (x, r.getBottom() - 1), body) << what << ", bottom edge";
        EXPECT_EQ (colourAt (x, r.getBottom()), surface) << what << ", below it";
        EXPECT_EQ (colourAt (x, r.getY()), accent) << what << ", accent strip";
        // Three rows down the strip must have ended: with the panel's top at 360, row 360 shows
        // the accent and row 363 the body.
        EXPECT_EQ (colourAt (x, r.getY() + 3), body) << what << ", below the strip";
        EXPECT_EQ (colourAt (x, r.getY() - 1), surface) << what << ", above it";
    }
}

TEST_F (EditorPlacement, ControlsAreBoundAndProControlsLocked)
{
    auto editor = openEditor();
    auto& typeBox = part<juce::ComboBox> (*editor, "type");
    auto& type = *processor.parameters.getRawParameterValue (kavrel::ids::type);

    EXPECT_TRUE (typeBox.isEnabled());
    EXPECT_EQ (typeBox.getAlpha(), 1.0f) << "TYPE box drawn locked";
    EXPECT_EQ (part<juce::Label> (*editor, "typeLabel").getAlpha(), 1.0f) << "TYPE caption drawn locked";
    EXPECT_EQ (typeBox.getNumItems(), typeChoices.size());

    // The synchronous notification runs the box's listeners before the call returns, so the
    // parameter can be read on the next line. The raw value holds the index of the choice as a
    // float.
    typeBox.setSelectedItemIndex (2, juce::sendNotificationSync);
    ASSERT_EQ (type.load(), 2.0f) << "TYPE box not attached: the parameter does not follow it";

    // Host values are normalised from 0 to 1, so 1 selects the last of the four types, index 3.
    // For RATE further down the same 1 means the top of its range, 10 Hz.
    processor.parameters.getParameter (kavrel::ids::type)->setValueNotifyingHost (1.0f);
    EXPECT_EQ (typeBox.getSelectedItemIndex(), 3) << "TYPE box does not follow the parameter";

    for (const auto* id : { kavrel::ids::rate, kavrel::ids::depth, kavrel::ids::mix })
    {
        const auto& knob = part<LabeledKnob> (*editor, id);
        EXPECT_NE (knob.attachment, nullptr) << knob.label.getText() << " not attached";
        EXPECT_TRUE (knob.slider.isEnabled()) << knob.label.getText();
    }

    auto& rate = part<LabeledKnob> (*editor, "rate").slider;
    processor.parameters.getParameter (kavrel::ids::rate)->setValueNotifyingHost (1.0f);
    EXPECT_DOUBLE_EQ (rate.getValue(), 10.0) << "RATE knob does not follow the parameter";
    EXPECT_EQ (rate.getTextFromValue (rate.getValue()), "10.0 Hz");

    const std::pair<const char*, const char*> proKnobs[] = { { "feedback", "0 %" },
                                                             { "stereo", "90°" },
                                                             { "locut", "Off" } };

    for (auto [id, text] : proKnobs)
    {
        auto& knob = part<LabeledKnob> (*editor, id);
        EXPECT_TRUE (knob.isLocked() && knob.isDimmed()) << knob.label.getText() << " not locked";
        EXPECT_FALSE (knob.slider.isEnabled()) << knob.label.getText();
        EXPECT_EQ (knob.slider.getTextFromValue (knob.slider.getValue()), kavrel::utf8 (text));
    }

    // The ids are juce::String here, unlike those of the knobs, because the caption's name is
    // built below as id + "Label".
    const std::pair<juce::String, int> proBoxes[] = { { "sync", 0 }, { "shape", 0 }, { "stages", 1 } };

    for (const auto& [id, index] : proBoxes)
    {
        auto& box = part<juce::ComboBox> (*editor, id);
        // Alpha is kept in 8 bits.
        EXPECT_NEAR (box.getAlpha(), 0.45f, 0.5f / 255.0f) << box.getName() << " not drawn locked";
        // The 8-bit step explains the tolerance: 0.45 x 255 = 114.75 is stored as 115 and reads
        // back as about 0.451, which is within half a step, about 0.002.
        EXPECT_NEAR (part<juce::Label> (*editor, id + "Label").getAlpha(), 0.45f, 0.5f / 255.0f)
            << box.getName() << " caption not drawn locked";
        EXPECT_FALSE (box.isEnabled()) << box.getName();
        EXPECT_EQ (box.getSelectedItemIndex(), index) << box.getName();
        EXPECT_TRUE (box.getTooltip().endsWith (kavrel::utf8 ("（Pro の機能です）"))) << box.getName();

        // Bound to nothing: another item changes nothing the processor keeps.
        const auto state = processor.parameters.state.toXmlString();
        // Picks an item other than the current one, 1 for index 0 and 0 for index 1, so that a
        // change really happens. It is sent synchronously, so a bound parameter would already have
        // altered the state when it is compared.
        box.setSelectedItemIndex (index == 0 ? 1 : 0, juce::sendNotificationSync);
        EXPECT_EQ (processor.parameters.state.toXmlString(), state) << box.getName() << " bound to a parameter";
        // Puts the fixed choice back without telling any listener.
        box.setSelectedItemIndex (index, juce::dontSendNotification);
    }
}

TEST_F (EditorPlacement, TickFollowsTheEffectTypeInTheModAccent)
{
    // Opened on Tremolo: until the first tick the title keeps the MOD section's own colour.
    processor.parameters.getParameter (kavrel::ids::type)->setValueNotifyingHost (1.0f);
    // Type 3 has the accent 0xFFE0A13A, so finding 0xFF4A90E2 in the title shows that opening the
    // editor alone does not apply the type's colour.
    auto editor = openEditor();
    const auto& title = part<juce::Label> (*editor, "modHeader");
    EXPECT_EQ (title.findColour (juce::Label::textColourId).getARGB(), 0xFF4A90E2)
        << "a type shown before the first tick";

    for (int t = 0; t < 4; ++t)
    {
        // The four types are spread evenly over 0 to 1, so t / 3 lands on index t. Type 0 shares
        // its accent with the untouched title, but the ticks before have not changed it yet, so it
        // is types 1 to 3 that show the colour moving.
        processor.parameters.getParameter (kavrel::ids::type)->setValueNotifyingHost ((float) t / 3.0f);
        editor->timerTick();

        EXPECT_EQ (title.findColour (juce::Label::textColourId), Editor::typeAccentColour (t))
            << "MOD title colour does not follow type " << t;
        EXPECT_TRUE (part<LabeledKnob> (*editor, "feedback").isDimmed()) << "locked FEEDBACK knob lit for type " << t;
    }
}
