/*
 * Paints knobs, labels and power-shaped toggles from the bounds and colours handed in, keeping no
 * state between calls. Label text takes a fixed path: fitFont picks a height that fits the width,
 * the font is set on the graphics, and drawText then reads it back from there to decide whether
 * bold has to be imitated. Knob and toggle geometry is derived from the shorter side, so both stay
 * round and centred in bounds of another shape.
 */
#include "KavrelKnobLookAndFeel.h"

#include "Common/EditorPalette.h"

namespace
{
    const juce::Colour trackColour { 0xFF31363F };
    const juce::Colour bodyTopColour { 0xFF3C424C };
    const juce::Colour bodyBottomColour { 0xFF23272E };
    const juce::Colour rimColour { 0x30FFFFFF };
    const juce::Colour pointerColour { 0xFFFFFFFF };
    const juce::Colour toggleOffColour { 0xFF5A626E };

    // Shrinking stops at this font height (px); smaller text is clipped instead.
    constexpr float smallestFitHeight = 9.0f;
}

KavrelKnobLookAndFeel::KavrelKnobLookAndFeel() { applyColours (*this); }

// Changes colour ids and nothing else, so it works on a look and feel of another class too.
// Setting a colour here does not notify components; those that have already copied colours need a
// look-and-feel change message afterwards.
void KavrelKnobLookAndFeel::applyColours (juce::LookAndFeel& lookAndFeel)
{
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xFFFFFFFF));
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    lookAndFeel.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF2A2E36));
    lookAndFeel.setColour (juce::ComboBox::textColourId, juce::Colour (0xFFFFFFFF));
    lookAndFeel.setColour (juce::ComboBox::outlineColourId, juce::Colour (kavrel::palette::outline));
    lookAndFeel.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF23262D));
}

void KavrelKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Leaves a 3 px margin on each side and takes the shorter side as diameter. For 60 x 70 at the
    // origin: w = 54, h = 64, d = 54, centre (30, 35).
    const auto w = (float) juce::jmax (width - 6, 0);
    const auto h = (float) juce::jmax (height - 6, 0);
    const auto d = juce::jmin (w, h);
    const auto cx = (float) x + 3.0f + w / 2.0f;
    const auto cy = (float) y + 3.0f + h / 2.0f;

    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    // sliderPos runs from 0 to 1 between the two angles. The value arc ends at this angle and the
    // pointer is turned by it, so the two agree.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    // The 3 px stroke is centred on this radius: with d = 54 it is 25, so the stroke reaches 26.5
    // and stays inside the 27 px half width. The body below has radius 21, which leaves a 2.5 px
    // gap.
    const auto arcRadius = d / 2.0f - 2.0f;

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (trackColour);
    g.strokePath (track, stroke);

    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (fill);
    g.strokePath (value, stroke);

    const auto r = d / 2.0f - 6.0f;
    g.setGradientFill (juce::ColourGradient (bodyTopColour, cx, cy - r, bodyBottomColour, cx, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    // The 1 px line is centred on its ellipse, so the half-pixel inset puts its outer edge on the
    // body's edge. The limit keeps the size from going negative on a tiny knob.
    const auto rimSize = juce::jmax (2.0f * r - 1.0f, 0.0f);
    g.setColour (rimColour);
    g.drawEllipse (cx - r + 0.5f, cy - r + 0.5f, rimSize, rimSize, 1.0f);

    // Points straight up at angle 0: from 3 px inside the body's edge to 55 % of the radius.
    juce::Path pointer;
    // Built around the origin so that the rotation turns it about the knob's centre; the move to
    // (cx, cy) has to come second. With r = 21 the bar runs from y = -18 to -6.45.
    pointer.addRoundedRectangle (-1.2f, 3.0f - r, 2.4f, 0.55f * r, 1.2f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));
    g.setColour (pointerColour);
    g.fillPath (pointer);
}

juce::Font KavrelKnobLookAndFeel::fitFont (juce::Font font, const juce::String& text, int availableWidth)
{
    // With no width to fit, the loop would shrink the font to its limit for nothing.
    if (text.isEmpty() || availableWidth <= 0)
        return font;

    for (;;)
    {
        // Tested before measuring, so a font that starts at or under the limit comes back
        // unchanged. Steps are 0.5 px: 12 px takes at most six to reach 9, and 9.2 px may end at
        // 8.7.
        if (font.getHeight() <= smallestFitHeight)
            break;

        juce::GlyphArrangement glyphs;
        // The whole line is measured, white space included, with the font at its current height;
        // it is laid out anew after each step.
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);

        if ((float) availableWidth >= glyphs.getBoundingBox (0, -1, true).getWidth())
            break;

        font.setHeight (juce::jlimit (0.1f, 10000.0f, font.getHeight() - 0.5f));
    }

    return font;
}

void KavrelKnobLookAndFeel::drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                                      juce::Justification justification, bool useEllipsesIfTooBig)
{
    const auto font = g.getCurrentFont();
    g.drawText (text, area, justification, useEllipsesIfTooBig);

    if (! font.isBold())
        return;

    // A typeface that has its own bold style is already heavy enough. Otherwise a second pass
    // follows, 0.6 px to the right for a 12 px font.
    if (const auto typeface = font.getTypefacePtr();
        typeface != nullptr && typeface->getStyle().containsIgnoreCase ("bold"))
        return;

    g.drawText (text, area.translated (font.getHeight() * 0.05f, 0.0f), justification, useEllipsesIfTooBig);
}

void KavrelKnobLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While the text is edited, the label's editor component shows it, so drawing it here too
    // would double it.
    if (label.isBeingEdited())
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    const auto text = label.getText();
    const auto font = fitFont (label.getFont(), text, textArea.getWidth());

    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
    // The font has to be set before drawText, which reads it from the graphics.
    g.setFont (font);
    drawText (g, text, textArea.toFloat(), label.getJustificationType(), false);

    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRect (label.getLocalBounds());
}

void KavrelKnobLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();
    const auto s = juce::jmin (width, height);
    const auto d = juce::jmax (s - 3.0f, 0.0f);
    const auto left = width / 2.0f - s / 2.0f + 1.5f;
    const auto top = height / 2.0f - s / 2.0f + 1.5f;
    const auto cx = left + d / 2.0f;
    const auto cy = top + d / 2.0f;

    g.setColour (button.getToggleState() ? button.findColour (juce::ToggleButton::tickColourId) : toggleOffColour);

    // For a 24 px button d = 21, the line is 2.16 px thick and the ring's radius 8.34. The 1.4 px
    // minimum takes over below a side of about 15.6 px.
    const auto t = juce::jmax (s * 0.09f, 1.4f);
    const auto radius = d / 2.0f - t;

    // The ring leaves its gap at the top, where the stem stands.
    juce::Path ring;
    // Angles run clockwise from the top: 0.28 pi is 50.4 degrees and 1.72 pi is 309.6, which
    // leaves a gap of 100.8 degrees centred on the stem.
    ring.addCentredArc (cx, cy, radius, radius, 0.0f, 0.28f * juce::MathConstants<float>::pi,
                        1.72f * juce::MathConstants<float>::pi, true);
    g.strokePath (ring, juce::PathStrokeType (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.fillRoundedRectangle (cx - t / 2.0f, top + 0.4f * t, t, 0.4f * d, t / 2.0f);
}
