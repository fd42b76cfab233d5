#include "EditorTestSupport.h"

using Editor = KavrelModAudioProcessorEditor;
using Rect = juce::Rectangle<int>;

namespace
{
    struct Placement
    {
        const char* name;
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
    const auto layout = Editor::computeLayout (180);

    for (const auto& p : placements)
        EXPECT_EQ (layout.*(p.member), p.expected) << p.name << " misplaced";
}

TEST (EditorLayout, ATitleWiderThanTheRowLeavesTheHeaderButtonsNoWidth)
{
    const auto layout = Editor::computeLayout (1100);

    for (auto member : { &Editor::Layout::undo, &Editor::Layout::redo, &Editor::Layout::products,
                         &Editor::Layout::howTo, &Editor::Layout::getPro, &Editor::Layout::init,
                         &Editor::Layout::copy, &Editor::Layout::a, &Editor::Layout::b,
                         &Editor::Layout::presets, &Editor::Layout::prev, &Editor::Layout::next,
                         &Editor::Layout::presetBox })
        EXPECT_EQ ((layout.*member).getWidth(), 0) << "header item still has width at " << (layout.*member).toString();

    EXPECT_EQ (layout.rate, (Rect { 124, 388, 82, 160 })) << "panels do not depend on the title";
}

TEST (EditorLayout, TypeAccentColourCoversEveryIndex)
{
    const std::pair<int, juce::uint32> cases[] = {
        { -5, 0xFF4A90E2 },
        { -1, 0xFF4A90E2 },
        { 0, 0xFF4A90E2 },
        { 1, 0xFF33C1C9 },
        { 2, 0xFF8B7BF0 },
        { 3, 0xFFE0A13A },
        { 4, 0xFFE0A13A },
        { 99, 0xFFE0A13A },
    };

    for (auto [t, argb] : cases)
        EXPECT_EQ (Editor::typeAccentColour (t).getARGB(), argb) << "accent of type index " << t;
}

struct EditorPlacement : kavrel::test::EditorFixture
{
};

TEST_F (EditorPlacement, ChildrenSitWhereTheLayoutPutsThemOnTheCanvas)
{
    auto editor = openEditor();
    const auto layout = Editor::computeLayout (Editor::titleWidth());

    EXPECT_GT (Editor::titleWidth(), 8) << "title measured with no width";

    const std::pair<juce::Component*, Rect> cases[] = {
        { &editor->undoButton, layout.undo },
        { &editor->presetBox, layout.presetBox },
        { &editor->initButton, layout.init },
        { &editor->typeControl.box, layout.typeBox },
        { editor->rateKnob.get(), layout.rate },
        { editor->mixKnob.get(), layout.mix },
        { editor->loCutKnob.get(), layout.loCut },
        { &editor->stagesControl.box, layout.stagesBox },
        { &editor->proHeader, layout.proHeader },
        { editor->graph.get(), layout.graph },
        { editor->meter.get(), layout.meter },
    };

    for (auto [component, expected] : cases)
    {
        EXPECT_EQ (component->getBounds(), expected) << component->getName() << " not where the layout puts it";
        EXPECT_EQ (component->getParentComponent(), &editor->getCanvas()) << "child not moved onto the canvas";
    }

    EXPECT_EQ (editor->modPanelBounds, layout.modPanel);
    EXPECT_EQ (editor->proPanelBounds, layout.proPanel);
}

TEST_F (EditorPlacement, ControlsAreBoundAndProControlsLocked)
{
    auto editor = openEditor();

    ASSERT_NE (editor->typeControl.attachment, nullptr) << "TYPE box not attached";
    EXPECT_FALSE (editor->typeControl.locked);
    EXPECT_TRUE (editor->typeControl.box.isEnabled());
    EXPECT_EQ (editor->typeControl.box.getNumItems(), typeChoices.size());

    processor.parameters.getParameter (kavrel::ids::type)->setValueNotifyingHost (1.0f);
    EXPECT_EQ (editor->typeControl.box.getSelectedItemIndex(), 3) << "TYPE box does not follow the parameter";

    for (auto* knob : { editor->rateKnob.get(), editor->depthKnob.get(), editor->mixKnob.get() })
    {
        EXPECT_NE (knob->attachment, nullptr) << knob->label.getText() << " not attached";
        EXPECT_TRUE (knob->slider.isEnabled()) << knob->label.getText();
    }

    processor.parameters.getParameter (kavrel::ids::rate)->setValueNotifyingHost (1.0f);
    EXPECT_DOUBLE_EQ (editor->rateKnob->slider.getValue(), 10.0) << "RATE knob does not follow the parameter";
    EXPECT_EQ (editor->rateKnob->slider.getTextFromValue (editor->rateKnob->slider.getValue()), "10.0 Hz");

    const std::pair<LabeledKnob*, const char*> proKnobs[] = {
        { editor->feedbackKnob.get(), "0 %" }, { editor->stereoKnob.get(), "90°" }, { editor->loCutKnob.get(), "Off" }
    };

    for (auto [knob, text] : proKnobs)
    {
        EXPECT_TRUE (knob->isLocked() && knob->isDimmed()) << knob->label.getText() << " not locked";
        EXPECT_FALSE (knob->slider.isEnabled()) << knob->label.getText();
        EXPECT_EQ (knob->slider.getTextFromValue (knob->slider.getValue()), kavrel::utf8 (text));
    }

    const std::pair<Editor::ChoiceControl*, int> proBoxes[] = {
        { &editor->syncControl, 0 }, { &editor->shapeControl, 0 }, { &editor->stagesControl, 1 }
    };

    for (auto [control, index] : proBoxes)
    {
        EXPECT_TRUE (control->locked) << control->box.getName();
        EXPECT_EQ (control->attachment, nullptr) << control->box.getName() << " bound to a parameter";
        EXPECT_FALSE (control->box.isEnabled()) << control->box.getName();
        EXPECT_EQ (control->box.getSelectedItemIndex(), index) << control->box.getName();
        EXPECT_TRUE (control->box.getTooltip().endsWith (kavrel::utf8 ("（Pro の機能です）"))) << control->box.getName();
    }
}

TEST_F (EditorPlacement, TickFollowsTheEffectTypeInTheModAccent)
{
    auto editor = openEditor();
    EXPECT_EQ (editor->lastTypeIndex, -1) << "no type shown before the first tick";

    for (int t = 0; t < 4; ++t)
    {
        processor.parameters.getParameter (kavrel::ids::type)->setValueNotifyingHost ((float) t / 3.0f);
        editor->timerTick();

        EXPECT_EQ (editor->lastTypeIndex, t);
        EXPECT_EQ (editor->modHeader.findColour (juce::Label::textColourId), Editor::typeAccentColour (t))
            << "MOD title colour does not follow type " << t;
        EXPECT_TRUE (editor->feedbackKnob->isDimmed()) << "locked FEEDBACK knob lit for type " << t;
    }
}
