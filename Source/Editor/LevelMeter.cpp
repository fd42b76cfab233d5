#include "LevelMeter.h"

#include "Common/EditorPalette.h"
#include "Processor/MeterSource.h"

#include <cmath>
#include <cstring>

namespace
{
    const juce::Colour background (kavrel::palette::panel);
    const juce::Colour scaleLine (kavrel::palette::outline);
    const juce::Colour greyText (kavrel::palette::greyText);
    const juce::Colour barTrack (0xff14161a);
    const juce::Colour green (0xff57b86a);
    const juce::Colour yellow (0xffd8b13a);
    const juce::Colour red (kavrel::palette::alert);

    constexpr float releaseKeep = 0.8f; // share of the old bar level kept per tick
    constexpr float holdLineDb = -48.0f;
} // namespace

const juce::Colour LevelMeter::surfaceColour (kavrel::palette::surface);

//==============================================================================
void LevelMeter::ReadoutValue::update (float x)
{
    if (! valid)
    {
        shown = candidate = x;
        valid = true;
        holdTicks = peakHoldTicks;
        tickCount = 0;
    }
    else if (x > shown)
    {
        shown = candidate = x;
        holdTicks = peakHoldTicks;
        tickCount = 0;
    }
    else
    {
        if (x > candidate)
            candidate = x;

        if (holdTicks > 0)
            --holdTicks;

        if (++tickCount >= windowTicks)
        {
            if (holdTicks == 0)
                shown = candidate;

            candidate = x;
            tickCount = 0;
        }
    }
}

juce::String LevelMeter::ReadoutValue::getText() const
{
    if (! valid || shown <= holdLineDb)
        return "-inf";

    return juce::String (shown, 1);
}

//==============================================================================
LevelMeter::LevelMeter (MeterSource* meterSource) : source (meterSource)
{
    level.fill (floorDb);
    peak.fill (floorDb);
    hold.fill (0);
    setOpaque (true);
    startTimer (timerIntervalMs);
}

LevelMeter::~LevelMeter() { stopTimer(); }

float LevelMeter::toDecibels (float magnitude) noexcept
{
    if (magnitude > 0.0f)
        return juce::jmax (20.0f * std::log10 (magnitude), floorDb);

    return floorDb;
}

void LevelMeter::timerCallback()
{
    const auto read = [this] (bool isOutput, int channel)
    { return toDecibels (source != nullptr ? source->getLevel (isOutput, channel) : 0.0f); };

    const std::array<float, numBars> readings { read (false, 0), read (false, 1), read (true, 0), read (true, 1) };
    const auto oldLevel = level, oldPeak = peak;
    const auto oldInputText = inputReadout.getText(), oldOutputText = outputReadout.getText();

    for (size_t k = 0; k < (size_t) numBars; ++k)
    {
        const auto d = readings[k];

        // Instant attack, exponential release in dB.
        if (d >= level[k])
            level[k] = d;
        else
            level[k] = level[k] * releaseKeep + d * (1.0f - releaseKeep);

        float candidate;

        if (d >= peak[k])
        {
            hold[k] = peakHoldTicks;
            candidate = d;
        }
        else if (hold[k] > 0)
        {
            --hold[k];
            candidate = peak[k];
        }
        else
        {
            // Falls 0.15 dB plus 0.5 % of its height above −48 dB per tick.
            candidate = juce::jmax (peak[k] - (peak[k] + 48.0f) * 0.1f * 0.05f - 0.15f, d);
        }

        peak[k] = juce::jmax (level[k], candidate);
    }

    inputReadout.update (juce::jmax (peak[inRight], peak[inLeft]));
    outputReadout.update (juce::jmax (peak[outRight], peak[outLeft]));

    // One rectangle around all changes (a window repaints a single rectangle with far less
    // clipping work than a list of small ones), out to the right edge: the renderer can leave a
    // fill's faint residue in a row up to the right end of the area it paints.
    juce::RectangleList<int> changed;
    addChangedAreas (changed, oldLevel, oldPeak, oldInputText, oldOutputText);
    const auto bounds = changed.getBounds();
    const auto area = bounds.isEmpty() ? bounds : bounds.withRight (getWidth()).getIntersection (getLocalBounds());

    lastRepaintArea.clear();

    if (! area.isEmpty())
    {
        lastRepaintArea.add (area);
        repaint (area);
    }
}

void LevelMeter::addChangedAreas (juce::RectangleList<int>& areas, const std::array<float, numBars>& oldLevel,
                                  const std::array<float, numBars>& oldPeak, const juce::String& oldInputText,
                                  const juce::String& oldOutputText) const
{
    const auto l = computeLayout (getWidth(), getHeight());
    const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };

    // Rows from y0 to y1 of a bar's column, with a pixel to spare for the edges' anti-aliasing.
    const auto addRows = [&areas] (const juce::Rectangle<float>& bar, float y0, float y1)
    {
        const auto top = juce::jmin (y0, y1), bottom = juce::jmax (y0, y1);
        areas.add (juce::Rectangle<float>::leftTopRightBottom (bar.getX(), top, bar.getRight(), bottom)
                       .expanded (1.0f)
                       .getSmallestIntegerContainer());
    };

    for (size_t k = 0; k < (size_t) numBars; ++k)
    {
        const auto& bar = l.bars[k];

        if (bar.isEmpty())
            continue;

        // The fill's top edge with its rounded corners (2 px); a bar out of sight has its top at the bottom.
        if (! same (level[k], oldLevel[k]))
        {
            const auto topOf = [&l, &bar] (float db) { return db > scaleBottomDb ? levelY (l, db) : bar.getBottom(); };
            const auto oldTop = topOf (oldLevel[k]), newTop = topOf (level[k]);
            addRows (bar, juce::jmin (oldTop, newTop), juce::jmax (oldTop, newTop) + 2.0f);
        }

        // The one-pixel peak marker, where it was and where it is.
        if (! same (peak[k], oldPeak[k]))
            for (auto db : { oldPeak[k], peak[k] })
                if (db > scaleBottomDb)
                {
                    const auto y = (float) (int) levelY (l, db);
                    addRows (bar, y, y + 1.0f);
                }
    }

    if (inputReadout.getText() != oldInputText && ! l.inGroup.isEmpty())
        areas.add (l.inGroup);

    if (outputReadout.getText() != oldOutputText && ! l.outGroup.isEmpty())
        areas.add (l.outGroup);
}

//==============================================================================
LevelMeter::Layout LevelMeter::computeLayout (int width, int height)
{
    Layout l;

    const auto innerW = juce::jmax (width - 12, 0);
    const auto innerH = juce::jmax (height - 12, 0);

    const auto labelH = juce::jmin (innerH, 16);
    const auto readoutH = juce::jmin (innerH - labelH, 18);
    const auto barH = innerH - labelH - readoutH;

    l.labelHeight = (float) labelH;
    l.barTop = (float) (6 + labelH);
    l.barHeight = (float) barH;

    const auto scaleW = juce::jmin (innerW, 24);
    const auto groupsW = innerW - scaleW;
    const auto inW = groupsW / 2;
    const auto readoutTop = 6 + labelH + barH;

    l.scaleWidth = (float) scaleW;
    l.innerRight = (float) (6 + innerW);
    l.inGroup = { 6 + scaleW, readoutTop, inW, readoutH };
    l.outGroup = { 6 + scaleW + inW, readoutTop, groupsW - inW, readoutH };

    for (int g = 0; g < 2; ++g)
    {
        const auto& group = g == 0 ? l.inGroup : l.outGroup;
        const auto innerLeft = (float) group.getX() + 2.0f;
        const auto inner = (float) juce::jmax (group.getWidth() - 4, 0);
        const auto barW = juce::jmax ((inner - 2.0f) / 2.0f, 0.0f);

        l.groupInner[(size_t) g] = { innerLeft, 6.0f, inner, (float) labelH };
        l.bars[(size_t) (2 * g)] = { innerLeft, l.barTop, barW, l.barHeight };
        l.bars[(size_t) (2 * g + 1)] = { innerLeft + barW + 2.0f, l.barTop, barW, l.barHeight };
    }

    return l;
}

float LevelMeter::levelY (const Layout& l, float levelDb) noexcept
{
    const auto t = juce::jlimit (0.0f, 1.0f, (scaleTopDb - levelDb) / (scaleTopDb - scaleBottomDb));
    return t * l.barHeight + l.barTop;
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    const auto l = computeLayout (w, h);

    // Background, scale, empty tracks and labels change only with the size: they are drawn
    // once, at the screen's pixel density, and copied on every tick.
    const auto pixelScale = CachedLayer::pixelScaleOf (g);

    if (! staticLayer.fits (w, h, pixelScale))
        staticLayer.redraw (w, h, pixelScale, surfaceColour,
                            [this, &l] (juce::Graphics& layer) { paintStaticLayer (layer, l); });

    staticLayer.drawOnto (g, lastRepaintArea);

    // Bars, with one gradient over the whole bar height: green to 55 %, yellow at 78 %, red on top.
    for (size_t k = 0; k < (size_t) numBars; ++k)
    {
        const auto& bar = l.bars[k];

        if (bar.isEmpty() || ! (level[k] > scaleBottomDb))
            continue;

        juce::ColourGradient gradient (green, bar.getX(), bar.getBottom(), red, bar.getX(), bar.getY(), false);
        gradient.addColour (0.55, green);
        gradient.addColour (0.78, yellow);
        g.setGradientFill (gradient);
        g.fillRoundedRectangle (bar.withTop (levelY (l, level[k])), 2.0f);
    }

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 217));

    for (size_t k = 0; k < (size_t) numBars; ++k)
    {
        const auto& bar = l.bars[k];

        if (peak[k] > scaleBottomDb && bar.getWidth() > 0.0f)
            g.fillRect (juce::Rectangle<float> (bar.getX(), (float) (int) levelY (l, peak[k]), bar.getWidth(), 1.0f));
    }

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (13.0f, juce::Font::bold));

    const std::pair<const juce::Rectangle<int>*, const ReadoutValue*> readouts[] = { { &l.inGroup, &inputReadout },
                                                                                     { &l.outGroup, &outputReadout } };

    // Glyphs are clipped one by one: a readout outside the area being repainted is skipped.
    for (const auto& [area, readout] : readouts)
        if (! area->isEmpty() && g.clipRegionIntersects (*area))
            g.drawFittedText (readout->getText(), *area, juce::Justification::centred, 1, 0.85f);
}

void LevelMeter::paintStaticLayer (juce::Graphics& g, const Layout& l) const
{
    g.setColour (background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    // Scale: lines across the OUT group, values in the left column.
    g.setFont (juce::Font (13.0f, juce::Font::plain));

    for (auto mark : { 0, -6, -12, -24, -36 })
    {
        const auto y = levelY (l, (float) mark);
        const auto lineLeft = (float) l.outGroup.getX();

        if (l.innerRight > lineLeft)
        {
            g.setColour (scaleLine);
            g.drawHorizontalLine ((int) y, lineLeft, l.innerRight);
        }

        if (l.scaleWidth > 0.0f)
        {
            g.setColour (greyText);
            g.drawText (juce::String (mark), juce::Rectangle<float> (6.0f, y - 7.0f, l.scaleWidth, 14.0f),
                        juce::Justification::centredRight, false);
        }
    }

    // The empty tracks cover the scale lines; the level fills go over them on every tick.
    g.setColour (barTrack);

    for (const auto& bar : l.bars)
        if (! bar.isEmpty())
            g.fillRoundedRectangle (bar, 2.0f);

    // The labels sit above the bar area, so drawing them before the bars changes nothing.
    g.setColour (greyText);
    g.setFont (juce::Font (12.0f, juce::Font::bold));

    for (size_t i = 0; i < 2; ++i)
        if (! l.groupInner[i].isEmpty())
            g.drawText (i == 0 ? "IN" : "OUT", l.groupInner[i], juce::Justification::centred, true);
}
