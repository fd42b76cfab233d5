// Placement and painting of the main editor's design surface (1080 x 560 px).
#include "KavrelModAudioProcessorEditor.h"

#include "Common/EditorPalette.h"

namespace
{
    const juce::Colour backgroundColour { kavrel::palette::surface };
    const juce::Colour titleColour { 0xFFFFFFFF };
    const juce::Colour versionColour { kavrel::palette::greyText };
    const juce::Colour panelColour { kavrel::palette::panel };
    const juce::Colour proPanelAccent { kavrel::palette::proAccent };

    const char* const titleText = JucePlugin_Name;

    // Used both to measure the title in titleWidth() and to draw it in paintContent(), so a new
    // size here also moves the version text and the header buttons.
    juce::Font titleFont() { return juce::Font (22.0f, juce::Font::bold); }

    // The panels' inner margins (px): 8 left and right, 6 top and bottom; 22 px title row.
    constexpr int panelMarginX = 8, panelMarginY = 6, panelTitleHeight = 22;
}

juce::Colour KavrelModAudioProcessorEditor::typeAccentColour (int typeIndex)
{
    // The graph's colour of the type; an index outside the list takes the nearest type's.
    return ModGraph::typeColour (juce::jlimit (0, kavrel::settings::effectTypeCount - 1, typeIndex));
}

int KavrelModAudioProcessorEditor::titleWidth()
{
    // Rounded up so the text is never measured short, plus 8 px that separate the title from the
    // version text: a measured 150.2 px gives 159.
    return (int) std::ceil (titleFont().getStringWidthFloat (titleText)) + 8;
}

void KavrelModAudioProcessorEditor::drawPanel (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Colour accent)
{
    // The body goes down first, since the 3 px accent strip is painted over its top edge. The
    // strip's 1.5 px radius is half its height, which gives it round ends.
    g.setColour (panelColour);
    g.fillRoundedRectangle (bounds.toFloat(), 6.0f);

    g.setColour (accent);
    g.fillRoundedRectangle (bounds.withHeight (3).toFloat(), 1.5f);
}

// Works purely in design pixels and touches no component: the rectangles come from the title width
// and the fixed header, graph and meter bounds. layoutContent() then hands them to the controls.
// Window scaling plays no part, because the base class transforms the whole canvas.
KavrelModAudioProcessorEditor::Layout KavrelModAudioProcessorEditor::computeLayout (int titleWidthPx)
{
    Layout l;

    // Header row: every take and gap is limited to what is left (Rectangle::removeFrom... clamp),
    // so on a narrow row the items on the right shrink to nothing instead of overlapping.
    auto row = headerRowBounds;

    // Keeps the buttons clear of the title and the version text, which paintContent() draws
    // directly rather than through a component.
    row.removeFromLeft (titleWidthPx + 60);

    l.undo = row.removeFromLeft (54);
    row.removeFromLeft (4);
    l.redo = row.removeFromLeft (54);
    row.removeFromLeft (10);
    l.products = row.removeFromLeft (72);
    row.removeFromLeft (6);
    l.howTo = row.removeFromLeft (72);
    row.removeFromLeft (10);
    l.getPro = row.removeFromLeft (72);
    row.removeFromLeft (10);

    // From here the row is consumed from its right end, so the items appear on screen in the
    // reverse of this order: presets, A, B, copy, init. Whatever remains in the middle goes to the
    // preset controls.
    l.init = row.removeFromRight (52);
    row.removeFromRight (8);
    l.copy = row.removeFromRight (46);
    row.removeFromRight (4);
    l.b = row.removeFromRight (30);
    l.a = row.removeFromRight (30);
    row.removeFromRight (8);
    l.presets = row.removeFromRight (28);
    row.removeFromRight (6);

    // The preset box sits between "<" and ">" with a 4 px gap to each.
    const auto presetArea = row;
    l.prev = row.removeFromLeft (28);
    l.next = row.removeFromRight (28);
    // Computed from the copy taken before the two arrows were cut off. In a 200 px area the box
    // starts at 32 and is 136 wide, ending 4 px before the right arrow at 172. Below 64 px the
    // width stays at 0 instead of turning negative.
    l.presetBox = { presetArea.getX() + 28 + 4, presetArea.getY(), juce::jmax (presetArea.getWidth() - 56 - 8, 0),
                    presetArea.getHeight() };

    // Both panels share top and height. They span x 8 to 380 and 386 to 1072, leaving a 6 px gap
    // between them and 8 px at the right edge of the 1080 px surface.
    l.modPanel = { 8, 360, 372, 194 };
    l.proPanel = { 386, 360, 686, 194 };

    // MOD panel: title, the TYPE column, then RATE, DEPTH and MIX in three equal columns.
    {
        const auto r = l.modPanel;
        auto inner = juce::Rectangle<int> (r.getX() + panelMarginX, r.getY() + panelMarginY,
                                           juce::jmax (r.getWidth() - 2 * panelMarginX, 0),
                                           juce::jmax (r.getHeight() - 2 * panelMarginY, 0));
        l.modHeader = inner.removeFromTop (panelTitleHeight);

        const auto typeColumn = inner.removeFromLeft (104);
        // 38 is the 14 px label plus the 24 px box. With 160 px left below the title row, yc is
        // 388 + 61 = 449, so the label starts at 443 and the box at 457; the pair sits 6 px above
        // the exact centre.
        const auto yc = inner.getY() + (inner.getHeight() - 38) / 2;
        const auto columnWidth = juce::jmax (typeColumn.getWidth() - 4, 0);
        l.typeLabel = { typeColumn.getX() + 2, yc - 6, columnWidth, 14 };
        l.typeBox = { typeColumn.getX() + 2, yc + 8, columnWidth, 24 };

        inner.removeFromLeft (4);
        const auto k = inner.getWidth() / 3;
        l.rate = inner.removeFromLeft (k);
        l.depth = inner.removeFromLeft (k);
        // Takes the remainder of the integer division: 248 px split as 82, 82 and 84.
        l.mix = inner;
    }

    // SHAPE - PRO panel: a row of three knobs, then a row of three choice boxes.
    {
        const auto r = l.proPanel;
        const auto x0 = r.getX() + panelMarginX;
        const auto G = juce::jmax (r.getWidth() - 2 * panelMarginX, 0);
        auto C = juce::jmax (r.getHeight() - 2 * panelMarginY, 0);

        const auto titleHeight = juce::jmin (C, panelTitleHeight);
        l.proHeader = { x0, r.getY() + panelMarginY, G, titleHeight };
        C -= titleHeight;
        const auto y = r.getY() + panelMarginY + titleHeight;

        // Knobs leave 52 px for captions and boxes but keep at least 84 px while the panel has it.
        // Here 160 gives 108; a height of 100 would give 84 and squeeze the boxes instead.
        const auto L = juce::jmin (C, juce::jmax (84, C - 52));
        const auto k = G / 3;
        const auto feedbackWidth = juce::jmin (G, k);
        const auto stereoWidth = juce::jmin (G - feedbackWidth, k);
        l.feedback = { x0, y, feedbackWidth, L };
        l.stereo = { x0 + feedbackWidth, y, stereoWidth, L };
        l.loCut = { x0 + feedbackWidth + stereoWidth, y, G - feedbackWidth - stereoWidth, L };

        C -= L;
        const auto gap = juce::jmin (C, 2);
        const auto captionY = y + L + gap;
        C = juce::jmax (C - gap, 0);
        const auto captionHeight = juce::jmin (C, 13);
        const auto boxY = captionY + captionHeight;
        // With 52 px left under the knobs, the gap takes 2, the caption 13 and the box 24.
        const auto boxHeight = juce::jmin (C - captionHeight, 24);

        auto x = x0;
        auto left = G;

        for (auto [label, box] : { std::pair { &l.syncLabel, &l.syncBox }, std::pair { &l.shapeLabel, &l.shapeBox },
                                   std::pair { &l.stagesLabel, &l.stagesBox } })
        {
            // Uses the same k as the knobs, so each box lines up under a knob; the last column
            // takes the leftover pixels (223, 223, 224).
            const auto width = label == &l.stagesLabel ? left : juce::jmin (left, k);
            const auto innerWidth = juce::jmax (width - 12, 0);
            *label = { x + 6, captionY, innerWidth, captionHeight };
            *box = { x + 6, boxY, innerWidth, boxHeight };
            x += width;
            left -= width;
        }
    }

    l.graph = graphBounds;
    l.meter = meterBounds;
    return l;
}

// The knobs, graph and meter are dereferenced here, so they must exist before
// initialiseScaledEditor() runs, which calls this.
void KavrelModAudioProcessorEditor::layoutContent()
{
    const auto l = computeLayout (titleWidth());

    undoButton.setBounds (l.undo);
    redoButton.setBounds (l.redo);
    productsButton.setBounds (l.products);
    howToButton.setBounds (l.howTo);
    getProButton.setBounds (l.getPro);
    prevButton.setBounds (l.prev);
    presetBox.setBounds (l.presetBox);
    nextButton.setBounds (l.next);
    presetsButton.setBounds (l.presets);
    aButton.setBounds (l.a);
    bButton.setBounds (l.b);
    copyButton.setBounds (l.copy);
    initButton.setBounds (l.init);

    // Kept for paintContent(), which draws the panel backgrounds behind the controls.
    modPanelBounds = l.modPanel;
    proPanelBounds = l.proPanel;

    modHeader.setBounds (l.modHeader);
    typeControl.label.setBounds (l.typeLabel);
    typeControl.box.setBounds (l.typeBox);
    rateKnob->setBounds (l.rate);
    depthKnob->setBounds (l.depth);
    mixKnob->setBounds (l.mix);

    proHeader.setBounds (l.proHeader);
    feedbackKnob->setBounds (l.feedback);
    stereoKnob->setBounds (l.stereo);
    loCutKnob->setBounds (l.loCut);
    syncControl.label.setBounds (l.syncLabel);
    syncControl.box.setBounds (l.syncBox);
    shapeControl.label.setBounds (l.shapeLabel);
    shapeControl.box.setBounds (l.shapeBox);
    stagesControl.label.setBounds (l.stagesLabel);
    stagesControl.box.setBounds (l.stagesBox);

    graph->setBounds (l.graph);
    meter->setBounds (l.meter);
}

void KavrelModAudioProcessorEditor::paintContent (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    // 1048 is the 1080 px surface less 16 px at each side. The version text gets at most 52 px of
    // what the title leaves, and none if the title fills it.
    const auto b = juce::jmin (titleWidth(), 1048);
    g.setColour (titleColour);
    g.setFont (titleFont());
    KavrelKnobLookAndFeel::drawText (g, titleText, juce::Rectangle<float> (16.0f, 0.0f, (float) b, 46.0f),
                                     juce::Justification::centredLeft, true);

    g.setColour (versionColour);
    g.setFont (juce::Font (13.0f, juce::Font::plain));
    g.drawText (juce::String ("V") + JucePlugin_VersionString,
                juce::Rectangle<float> (16.0f + (float) b, 0.0f, (float) juce::jmin (1048 - b, 52), 46.0f),
                juce::Justification::centredLeft, true);

    // The colour is looked up at paint time, so a changed lastTypeIndex shows only after a
    // repaint.
    drawPanel (g, modPanelBounds, typeAccentColour (lastTypeIndex));
    drawPanel (g, proPanelBounds, proPanelAccent);
}
