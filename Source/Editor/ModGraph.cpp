/*
 * Draws an effect's modulation as two stacked panels, the LFO curve on top and a view of the
 * current effect below, and keeps the repaints small. On a timer tick refresh() samples the source
 * into params, display, history and phase, compares them with the previous sample and invalidates
 * the areas that moved. paint() runs drawLayout() twice: a static pass into cachedLayer when the
 * cache key has changed, then a dynamic pass on top of it. The draw functions ask isStatic() and
 * isDynamic() which pass is running, so one function holds both halves of a view. What the dynamic
 * pass draws has to lie within the areas refresh() invalidates, or old pixels stay on screen.
 */
#include "ModGraph.h"

#include "Common/EditorPalette.h"
#include "Engine/Lfo.h"
#include "Engine/ModLaws.h"
#include "Engine/PhaserResponse.h"
#include "Processor/KavrelModAudioProcessor.h"
#include "Processor/ParameterLayout.h"

#include <cmath>
#include <cstring>
#include <tuple>

// ProcessorSource hands the graph's array straight to the processor, so both sizes have to agree.
static_assert (ModGraph::historySize == KavrelModAudioProcessor::historySize,
               "the graph copies the processor's whole history");

namespace
{
    using juce::Colour;
    using juce::Rectangle;

    // The points cached in phaserPoints are computed for this rate and rebuilt only when their
    // number changes; a rate that could vary would have to join that test.
    constexpr double phaserSampleRate = 48000.0; // the response model's fixed rate

    // The cast selects the byte overload of withAlpha (0..255) over the float one (0..1); an alpha
    // of 26 is about 10 % opaque.
    Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }

    juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }
    juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

    // "   FB 50 %" when the feedback is audible, else nothing.
    juce::String feedbackSuffix (float feedback)
    {
        // Below half a percent the number would round to 0 %, so nothing is shown: 0.004 gives an
        // empty text, -0.5 gives "FB -50 %".
        if (std::abs (feedback) > 0.005f)
            return "   FB " + juce::String (juce::roundToInt (100.0f * feedback)) + " %";

        return {};
    }

    // Path stroked as 4-pixel dashes with 3-pixel gaps at `thickness`, then filled.
    void fillDashed (juce::Graphics& g, const juce::Path& path, float thickness, juce::Path& scratch)
    {
        static constexpr float dashes[] = { 4.0f, 3.0f };
        // The caller lends the scratch path so that its storage is reused. It must be a different
        // object from path, which this clear() would otherwise empty before it is read.
        scratch.clear();
        juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt)
            .createDashedStroke (scratch, path, dashes, 2);
        g.fillPath (scratch);
    }

    void strokeSolid (juce::Graphics& g, const juce::Path& path, float thickness)
    {
        g.strokePath (path,
                      juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Truncating y puts the line on one whole pixel row instead of blurring it over two. A plot
    // clamped to zero width draws nothing.
    void horizontalLine (juce::Graphics& g, float y, float left, float right)
    {
        if (right > left)
            g.drawHorizontalLine ((int) y, left, right);
    }

    void verticalLine (juce::Graphics& g, float x, float top, float bottom)
    {
        if (bottom > top)
            g.drawVerticalLine ((int) x, top, bottom);
    }

    // The renderer builds a shape's edge table over the bounds of the whole clip and cuts it, row
    // by row, to every area being repainted; clipped to the disc first, it works on the disc's
    // own rows alone. The pixels are the same.
    void fillDisc (juce::Graphics& g, float cx, float cy, float diameter)
    {
        const juce::Rectangle<float> disc (cx - 0.5f * diameter, cy - 0.5f * diameter, diameter, diameter);
        juce::Graphics::ScopedSaveState state (g);

        // The 2 extra pixels keep the disc's anti-aliased edge inside the clip. A false result
        // means nothing of the disc is in the area being painted, and the fill is skipped.
        if (g.reduceClipRegion (disc.expanded (2.0f).getSmallestIntegerContainer()))
            g.fillEllipse (disc);
    }

    float clamp01 (float v) noexcept { return juce::jlimit (0.0f, 1.0f, v); }
} // namespace

//==============================================================================
// The processor seen through the graph's narrow source.
class ModGraph::ProcessorSource : public ModGraph::Source
{
public:
    explicit ProcessorSource (KavrelModAudioProcessor& p) : processor (p) {}

    ModParams buildModParams() const override { return processor.buildModParams(); }
    EngineDisplay getEngineDisplay() const override { return processor.getEngineDisplay(); }
    void copyLevelHistory (std::array<float, historySize>& oldestFirst) const override
    {
        processor.copyLevelHistory (oldestFirst);
    }

private:
    // Not owned: the processor has to outlive the graph, whose timer keeps reading it.
    KavrelModAudioProcessor& processor;
};

const juce::Colour ModGraph::greyText (kavrel::palette::greyText);
const juce::Colour ModGraph::panelFill (0xff10141d);
const juce::Colour ModGraph::surfaceColour (kavrel::palette::surface);

//==============================================================================
ModGraph::ModGraph (KavrelModAudioProcessor* processor)
{
    // With a null processor no source is made, and refresh() skips the sampling when source is
    // null.
    if (processor != nullptr)
    {
        ownedSource = std::make_unique<ProcessorSource> (*processor);
        // The rest of the class reads through this plain pointer, so it need not know whether the
        // source is owned or borrowed.
        source = ownedSource.get();
    }

    // An opaque component is not painted over its parent, so paint() has to cover every pixel,
    // including the gap between the panels and their rounded corners. That is why the cached layer
    // is given surfaceColour.
    setOpaque (true);
    startTimer (timerIntervalMs);
}

// The source is borrowed and has to outlive the graph.
ModGraph::ModGraph (Source& s) : source (&s)
{
    setOpaque (true);
    startTimer (timerIntervalMs);
}

ModGraph::~ModGraph()
{
    // The ticks end before the state they use is torn down.
    stopTimer();
    cachedLayer.clear();
}

//==============================================================================
void ModGraph::timerCallback()
{
    // A hidden editor (closed tab, minimised window) costs nothing.
    if (! isShowing())
        return;

    // Skipped ticks leave the last sample in place, so the first tick after the graph shows again
    // compares with that and misses no change. refresh() itself makes no visibility test.
    refresh();
}

void ModGraph::refresh()
{
    // This has to come before the sampling: movingAreas() works from phase, display and params,
    // and afterwards it would give the new places twice, leaving the old playhead on screen.
    const auto before = movingAreas(); // where the moving parts are on screen now

    const auto previousPhase = phase;
    const auto previousDisplay = display;
    const auto previousHistory = history;

    if (source != nullptr)
    {
        params = source->buildModParams();
        display = source->getEngineDisplay();
        source->copyLevelHistory (history);
    }

    phase = (double) display.phaseCycles;

    // A non-finite phase would invalidate the cache key on every repaint.
    if (! std::isfinite (phase))
        phase = 0.0;

    lastRepaintArea.clear();

    // Settings, size or a new LFO cycle: the cached layer is drawn anew on the next paint.
    if (! cacheKey.valid || ! (makeKey (cacheKey.pixelScale) == cacheKey))
    {
        // The test above builds its key with the pixel density of the last paint, because the real
        // one is known only from the Graphics in paint(), which checks it again. A new cycle whose
        // curves have the same values keeps the key and does not get here.
        lastRepaintArea.add (getLocalBounds());
        repaint();
        return;
    }

    if (movesLike (previousPhase, previousDisplay, previousHistory))
        return;

    // Each moving part's area before and after as one rectangle when they lie close together
    // (the playhead's steps, a readout's new width), else both. The rectangles may overlap:
    // merged into a list of disjoint ones they would fall apart into many small pieces.
    const auto after = movingAreas();
    juce::RectangleList<int> areas;

    // Parts are paired by index. movingAreas() adds them in a fixed order and drops empty ones, so
    // equal counts are taken to mean the same parts. A change of effect type changes the key and
    // has returned before this.
    if (before.getNumRectangles() == after.getNumRectangles())
    {
        for (int i = 0; i < after.getNumRectangles(); ++i)
        {
            const auto a = before.getRectangle (i), b = after.getRectangle (i);

            // Strips at 93..107 and 103..117 become one of 93..117. When the playhead jumps back
            // to the left edge at the end of a cycle the two stay separate, so the stretch between
            // them is not repainted.
            if (a.expanded (8).intersects (b))
            {
                areas.addWithoutMerging (a.getUnion (b));
            }
            else
            {
                areas.addWithoutMerging (a);
                areas.addWithoutMerging (b);
            }
        }
    }
    else
    {
        // A part has appeared or gone, so the indices no longer match; all old and all new areas
        // are repainted.
        areas = before;

        for (const auto& b : after)
            areas.addWithoutMerging (b);
    }

    // The output history is left out of movingAreas() because its area depends on the old and the
    // new levels together.
    if (params.effectType == (int) EffectType::Tremolo)
        addHistoryAreas (areas, previousHistory);

    lastRepaintArea = areas;

    for (const auto& area : areas)
        repaint (area);
}

// Compares just the sampled values that the current view's dynamic pass draws. Settings such as
// mix and feedback also affect the picture, but they are part of the cache key, which refresh()
// has tested before this call.
bool ModGraph::movesLike (double otherPhase, const EngineDisplay& other,
                          const std::array<float, historySize>& otherHistory) const
{
    // Comparing bits makes a NaN equal to itself, so a value stuck at NaN does not repaint on
    // every tick. 0 and -0 count as different, which costs one needless repaint.
    const auto same = [] (auto a, auto b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };

    if (! (same (phase, otherPhase) && same (display.lfoLeft, other.lfoLeft)
           && same (display.lfoRight, other.lfoRight)))
        return false;

    switch ((EffectType) params.effectType)
    {
    case EffectType::Phaser: return same (display.phaserCentreHz, other.phaserCentreHz);
    case EffectType::Tremolo:
        // The right channel's gain is not compared, as the view's dot and readout use the left one
        // alone.
        return same (display.tremoloGainLeft, other.tremoloGainLeft)
               && std::memcmp (history.data(), otherHistory.data(), sizeof (history)) == 0;
    case EffectType::Chorus:
    case EffectType::Flanger:
    default: return same (display.delayMs, other.delayMs);
    }
}

juce::RectangleList<int> ModGraph::movingAreas() const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    juce::RectangleList<int> areas;

    if (w <= 0.0f || h <= 0.0f)
        return areas;

    // Room for the dots (8 px across) and the edge pixels of what is drawn at a border; the
    // areas keep clear of the graph's outer pixels (the moving parts never come near them), so
    // the editor behind the graph is never asked to paint.
    constexpr float margin = 6.0f;
    // One pixel is taken off each side here, while the fills that reach the right edge use the
    // full bounds instead.
    const auto inside = getLocalBounds().reduced (1);
    const auto add = [&] (juce::Rectangle<float> part)
    {
        if (! part.isEmpty())
            areas.addWithoutMerging (part.expanded (margin).getSmallestIntegerContainer().getIntersection (inside));
    };
    // A plot whose fills change: out to the graph's right edge, because the renderer can leave a
    // fill's faint residue in a row up to the right end of the area it paints.
    const auto addToRightEdge = [&] (juce::Rectangle<float> part)
    {
        areas.addWithoutMerging (part.expanded (margin)
                                     .getSmallestIntegerContainer()
                                     .withRight (getWidth())
                                     .getIntersection (getLocalBounds()));
    };

    // A playhead strip: the line over the plot's height and its dots, which stay inside the plot.
    const auto playheadStrip = [this] (float plotX, float plotY, float plotW, float plotH)
    {
        // The strip is one pixel wide; the margin of 6 that add() puts around it covers the dots,
        // whose radius is at most 4. Without a playhead it is empty, and add() drops it.
        float x = 0.0f;
        return playheadX (plotX, plotW, x) ? juce::Rectangle<float> (x - 0.5f, plotY, 1.0f, plotH)
                                           : juce::Rectangle<float>();
    };

    // The first strip below repeats the insets of the plot in drawLfoPanel(), 10 at the sides and
    // 20 above and below. Both places have to change together, or the playhead leaves a trail.
    const auto top = topPanelBounds (w, h);
    const auto bottom = bottomPanelBounds (w, h);
    const auto plot = viewPlot (bottom);

    // Each playhead over its own plot: the two stand apart by up to the width of the view's
    // scale column, and the rows between the plots do not move.
    add (playheadStrip (top.getX() + 10.0f, top.getY() + 20.0f, juce::jmax (top.getWidth() - 20.0f, 0.0f),
                        juce::jmax (top.getHeight() - 40.0f, 0.0f)));

    // The readout, drawn flush right in the view's header.
    const auto header = headerArea (bottom);
    // The text is flush right, so its left edge moves with its length. It is measured with the
    // font drawHeader() uses, plus 2 pixels to spare, and never wider than the header.
    const auto readoutWidth =
        juce::jmin (header.getWidth(), headerFont().getStringWidthFloat (movingReadoutText()) + 2.0f);
    add (header.withLeft (header.getRight() - readoutWidth));

    // The whole response curve moves with the sweep, and the line at the centre frequency lies
    // inside the plot as well, so the phaser needs the full plot and no strip of its own.
    if (params.effectType == (int) EffectType::Phaser)
        addToRightEdge ({ plot.x, plot.y, plot.w, plot.h });
    else // for the tremolo view, the output history's changes come from refresh()
        add (playheadStrip (plot.x, plot.y, plot.w, plot.h));

    return areas;
}

void ModGraph::addHistoryAreas (juce::RectangleList<int>& areas, const std::array<float, historySize>& other) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (w <= 0.0f || h <= 0.0f || std::memcmp (history.data(), other.data(), sizeof (history)) == 0)
        return;

    const auto plot = viewPlot (bottomPanelBounds (w, h));
    // The same mapping as the shaded area in drawTremoloView(); if they differed, the repainted
    // rows would miss the edge.
    const auto yOf = [&plot] (float level) { return plot.bottom() - plot.h * clamp01 (level); };

    // The shaded area changes only between its old and its new top edge: the rows both edges pass
    // through, plus the edges' anti-aliased pixels; below both edges and above both, every pixel
    // stays as it was. One rectangle (a window clips a single one with far less work than a list
    // of small ones) out to the graph's right edge, where the renderer can leave a fill's faint
    // residue in a row up to the right end of the area it paints.
    auto top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();

    // Looks for the highest and lowest edge over both histories. With a plot 100 pixels high and
    // levels between 0.2 and 0.6 in the two, only the rows 40 to 80 below the plot's top are
    // repainted, plus the margin.
    for (size_t i = 0; i < history.size(); ++i)
        for (const auto level : { history[i], other[i] })
        {
            top = juce::jmin (top, yOf (level));
            bottom = juce::jmax (bottom, yOf (level));
        }

    constexpr float margin = 3.0f;
    areas.addWithoutMerging (juce::Rectangle<float>::leftTopRightBottom (plot.x, top, plot.x + plot.w, bottom)
                                 .expanded (margin)
                                 .getSmallestIntegerContainer()
                                 .withRight (getWidth())
                                 .getIntersection (getLocalBounds()));
}

// One text for measuring and for drawing: movingAreas() takes its width and the views pass it to
// drawHeader(), so the repainted area fits what is drawn.
juce::String ModGraph::movingReadoutText() const
{
    switch ((EffectType) params.effectType)
    {
    case EffectType::Phaser:
        return juce::String (juce::roundToInt (phaserCentre())) + " Hz" + feedbackSuffix (params.feedback);
    case EffectType::Tremolo:
    {
        auto text = juce::String (juce::roundToInt (100.0f * tremoloGain())) + " %";

        // Within half a degree of 180 the channels run in opposite phase: one gets louder while
        // the other gets quieter.
        if (std::abs (params.stereoPhaseDegrees - 180.0f) < 0.5f)
            text << "   auto-pan";

        return text;
    }
    // An unknown type is treated as a delay effect here, in movesLike() and in drawLayout(). The
    // three switches have to agree, or the readout and the repaint test would belong to another
    // view.
    case EffectType::Chorus:
    case EffectType::Flanger:
    default: return juce::String (display.delayMs, 2) + " ms" + feedbackSuffix (params.feedback);
    }
}

double ModGraph::phaserCentre() const noexcept
{
    const auto shown = (double) display.phaserCentreHz;
    // Zero, a negative value, NaN and infinity all fall back on the resting frequency, which keeps
    // the response model and the logarithm in phaserX() supplied with a positive number.
    return shown > 0.0 && std::isfinite (shown) ? shown : kavrel::engine::phaserCentreAtRestHz; // Hz
}

float ModGraph::tremoloGain() const noexcept
{
    // Applies the mix with the same function as the curve in drawTremoloView(), so the dot and the
    // curve share one scale.
    return kavrel::engine::tremoloMixedGain (display.tremoloGainLeft, params.mix);
}

juce::Rectangle<float> ModGraph::headerArea (juce::Rectangle<float> panel)
{
    return { panel.getX() + 8.0f, panel.getY() + 4.0f, juce::jmax (panel.getWidth() - 16.0f, 0.0f), 16.0f };
}

// Shared by the measuring in movingAreas() and the drawing in drawHeader(). A different font in
// one of them would cut off the readout or leave remains of it.
juce::Font ModGraph::headerFont() { return boldFont (13.0f); }

//==============================================================================
juce::Colour ModGraph::typeColour (int effectType)
{
    switch ((EffectType) effectType)
    {
    case EffectType::Chorus: return Colour (kavrel::palette::modAccent);
    case EffectType::Flanger: return Colour (0xff33c1c9);
    case EffectType::Phaser: return Colour (0xff8b7bf0);
    case EffectType::Tremolo: return Colour (0xffe0a13a);
    default: return Colour (kavrel::palette::lightText);
    }
}

juce::String ModGraph::lfoInfoText (const ModParams& p, const EngineDisplay& d)
{
    juce::String text;

    if (d.synced)
    {
        text = "SYNC " + syncChoices[p.syncDivision];
    }
    else
    {
        // The period the engine reports wins over the rate setting: 0.5 s is shown as 2.00 Hz.
        // Without a positive period the setting is shown, which also avoids a division by zero.
        const auto rate = d.lfoPeriodSeconds > 0.0f ? 1.0f / d.lfoPeriodSeconds : p.rateHz; // Hz
        text = juce::String (rate, 2) + " Hz";
    }

    return text + "   " + shapeChoices[p.lfoShape];
}

juce::Rectangle<float> ModGraph::topPanelBounds (float width, float height)
{
    // The upper panel gets 52 % of the height but at least 90 pixels, and never more than there
    // is: 300 gives 156, 120 gives 90, and 60 gives 60 with nothing left for the lower panel.
    const auto topH = juce::jmin (height, juce::jmax (0.52f * height, 90.0f));
    return { 0.0f, 0.0f, width, topH };
}

juce::Rectangle<float> ModGraph::bottomPanelBounds (float width, float height)
{
    const auto topH = topPanelBounds (width, height).getHeight();
    // The gap shrinks before the panel height could go negative. A height of 300 leaves 300 - 156
    // - 6 = 138 for the lower panel.
    const auto gap = juce::jmin (height - topH, 6.0f);
    return { 0.0f, topH + gap, width, height - topH - gap };
}

// The drawing and the repaint areas both take the lower plot from here. A panel of 400 x 138 gives
// a plot of 346 x 98; a panel too small gives a width or height of 0, never a negative one.
ModGraph::Plot ModGraph::viewPlot (juce::Rectangle<float> panel)
{
    // A 10-pixel margin plus a 34-pixel column for the scale labels.
    return { panel.getX() + 44.0f, panel.getY() + 20.0f,
             juce::jmax (juce::jmax (panel.getWidth() - 20.0f, 0.0f) - 34.0f, 0.0f),
             juce::jmax (panel.getHeight() - 40.0f, 0.0f) };
}

float ModGraph::phaserX (const Plot& plot, double frequencyHz)
{
    const auto f = juce::jlimit (20.0, 20000.0, frequencyHz);
    // A logarithmic axis over three decades, hence the 1000 (20000 / 20): 20 Hz is at the left
    // edge, 200 Hz a third of the way and 2 kHz two thirds. Frequencies outside the range sit on
    // the nearer edge.
    return plot.x + plot.w * (float) (std::log (f / 20.0) / std::log (1000.0));
}

float ModGraph::phaserY (const Plot& plot, float levelDb)
{
    const auto mid = plot.y + 0.5f * plot.h;

    if (std::isnan (levelDb)) // a response model outside its range draws as 0 dB
        levelDb = 0.0f;

    // 0 dB is in the middle and the edges stand for +24 and -24 dB, so +12 dB lies a quarter of
    // the height below the top. Larger values stay on the edge.
    return mid - 0.5f * plot.h * juce::jlimit (-1.0f, 1.0f, levelDb / 24.0f);
}

//==============================================================================
bool ModGraph::CacheKey::operator== (const CacheKey& o) const
{
    // Floats compare exactly: any change of a setting redraws.
    return valid == o.valid && width == o.width && height == o.height && pixelScale == o.pixelScale
           && effectType == o.effectType && lfoShape == o.lfoShape && syncDivision == o.syncDivision
           && phaserStagesIndex == o.phaserStagesIndex && synced == o.synced
           && stereoPhaseDegrees == o.stereoPhaseDegrees && depth == o.depth && mix == o.mix && feedback == o.feedback
           && loCutHz == o.loCutHz && curves == o.curves && lfoInfo == o.lfoInfo;
}

// Each value the static pass draws with has to be in this key and in operator==. One left out
// would keep its old picture on screen until something else changed.
ModGraph::CacheKey ModGraph::makeKey (float pixelScale) const
{
    CacheKey key;
    key.width = getWidth();
    key.height = getHeight();
    key.pixelScale = pixelScale;
    key.effectType = params.effectType;
    key.lfoShape = params.lfoShape;
    key.syncDivision = params.syncDivision;
    key.phaserStagesIndex = params.phaserStagesIndex;
    key.synced = display.synced;
    key.stereoPhaseDegrees = params.stereoPhaseDegrees;
    key.depth = params.depth;
    key.mix = params.mix;
    key.feedback = params.feedback;
    key.loCutHz = params.loCutHz;
    // A single number stands for all sampled LFO values of both panels, so the key stays small and
    // cheap to compare.
    key.curves = curvesVersion();
    // The finished text is compared, not the rate behind it: a period that wobbles by less than
    // the two decimals shown does not redraw the layer.
    key.lfoInfo = lfoInfoText (params, display);
    key.valid = true;
    return key;
}

void ModGraph::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    const auto pixelScale = CachedLayer::pixelScaleOf (g);
    const auto key = makeKey (pixelScale);

    // The layer can be outdated in two ways, by its size and density or by its content, and either
    // one rebuilds it.
    if (! (cachedLayer.fits (w, h, pixelScale) && key == cacheKey))
    {
        cachedLayer.redraw (w, h, pixelScale, surfaceColour,
                            [this] (juce::Graphics& layer)
                            {
                                // Makes isStatic() true, so the draw functions put only their
                                // unmoving half into the layer.
                                renderPass = RenderPass::staticLayer;
                                drawLayout (layer);
                            });
        // refresh() compares with this key from now on, so it has to describe what the layer
        // really holds.
        cacheKey = key;
        ++staticBuilds;
    }

    cachedLayer.drawOnto (g, lastRepaintArea);

    // The moving parts go straight to the screen over the copied layer, on every paint.
    renderPass = RenderPass::dynamicLayer;
    drawLayout (g);
    renderPass = RenderPass::none;
}

//==============================================================================
void ModGraph::drawLayout (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    drawLfoPanel (g, topPanelBounds (w, h));

    const auto bottom = bottomPanelBounds (w, h);

    // Has to come before the view, whose grid and curves lie on it. The upper panel draws its own
    // background in drawLfoPanel().
    if (isStatic())
        drawPanelBackground (g, bottom);

    switch ((EffectType) params.effectType)
    {
    case EffectType::Phaser: drawPhaserView (g, bottom); break;
    case EffectType::Tremolo: drawTremoloView (g, bottom); break;
    case EffectType::Chorus:
    case EffectType::Flanger:
    default: drawDelayView (g, bottom); break;
    }
}

void ModGraph::drawPanelBackground (juce::Graphics& g, juce::Rectangle<float> panel) const
{
    g.setColour (panelFill);
    g.fillRoundedRectangle (panel, 4.0f);
    g.setColour (white (15));
    g.drawRoundedRectangle (panel, 4.0f, 1.0f);
}

void ModGraph::drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                          juce::Justification justification, bool useEllipsis) const
{
    // The callback, if set, is told of a label before the size and clip tests, so it also hears of
    // texts that are then not painted.
    if (onTextDrawn)
        onTextDrawn (text, area);

    // Glyphs are clipped one by one: a text wholly outside the area being repainted is skipped.
    if (area.getWidth() > 0.0f && area.getHeight() > 0.0f
        && g.clipRegionIntersects (area.expanded (2.0f).getSmallestIntegerContainer()))
        g.drawText (text, area, justification, useEllipsis);
}

void ModGraph::drawCaption (juce::Graphics& g, juce::Rectangle<float> panel, const juce::String& text) const
{
    g.setColour (typeColour (params.effectType));
    g.setFont (boldFont (11.0f));
    drawLabel (g, text,
               { panel.getX() + 8.0f, panel.getY() + 4.0f, juce::jmax (panel.getWidth() - 16.0f, 0.0f), 14.0f },
               juce::Justification::topLeft);
}

void ModGraph::drawHeader (juce::Graphics& g, juce::Rectangle<float> panel, const juce::String& text) const
{
    g.setColour (greyText);
    g.setFont (headerFont());
    drawLabel (g, text, headerArea (panel), juce::Justification::topRight);
}

void ModGraph::drawLoCutMarker (juce::Graphics& g, const Plot& plot, float lineY, bool textBelow)
{
    // scratchPath holds the line and scratchStroke its dashes. Other draw functions use the same
    // members, so nothing in them may be relied on after another drawing call.
    auto& line = scratchPath;
    line.clear();
    line.startNewSubPath (plot.x, lineY);
    line.lineTo (plot.x + plot.w, lineY);

    g.setColour (typeColour (params.effectType).withAlpha ((juce::uint8) 140));
    fillDashed (g, line, 1.2f, scratchStroke);

    // The text is 12 pixels high, so both positions leave one pixel between it and the line: below
    // it starts at lineY + 1, above it ends at lineY - 1.
    drawLoCutText (g, plot, textBelow ? lineY + 1.0f : lineY - 13.0f);
}

void ModGraph::drawLoCutText (juce::Graphics& g, const Plot& plot, float top) const
{
    g.setColour (greyText);
    g.setFont (plainFont (9.0f));
    drawLabel (g, "LO CUT " + juce::String (juce::roundToInt (params.loCutHz)) + " Hz  -  lows stay dry",
               { plot.x + 4.0f, top, juce::jmax (plot.w - 8.0f, 0.0f), 12.0f }, juce::Justification::centredLeft);
}

//==============================================================================
int ModGraph::curvePointCount (float plotW) const noexcept { return juce::jmax (64, (int) plotW); }

// The curves show two whole cycles from the start of the current one. With phase 3.7 the points
// run from 3.0 through 4.0 in the middle to 5.0, so the curve stands still while the playhead
// moves along it.
double ModGraph::curvePhase (int i, int n) const noexcept { return std::floor (phase) + 2.0 * (double) i / (double) n; }

// Returns a number that changes when the LFO curves would look different. It samples the same
// phases as the drawing code, so the point counts have to come from the same plot widths.
int ModGraph::curvesVersion() const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto cycle = std::floor (phase);
    const auto shape = (LfoShape) params.lfoShape;
    const auto rightOffset = (double) params.stereoPhaseDegrees / 360.0;
    const auto topPoints = curvePointCount (juce::jmax (topPanelBounds (w, h).getWidth() - 20.0f, 0.0f));
    const auto viewPoints = curvePointCount (viewPlot (bottomPanelBounds (w, h)).w);
    auto& memo = curveMemo;

    // The quick way out for most calls: within one cycle and with unchanged settings the samples
    // cannot differ, so none are taken.
    if (memo.version > 0 && memo.wholeCycle == cycle && memo.shape == shape && memo.rightOffset == rightOffset
        && memo.topPoints == topPoints && memo.viewPoints == viewPoints)
        return memo.version;

    memo.scratch.clear();

    for (auto n : { topPoints, viewPoints })
        for (int i = 0; i <= n; ++i)
        {
            const auto p = curvePhase (i, n);
            memo.scratch.push_back (lfoValue (shape, p));
            memo.scratch.push_back (lfoValue (shape, p + rightOffset));
        }

    // The same values (a periodic shape in its next cycle) draw the same curves: same version.
    if (memo.version == 0 || memo.scratch != memo.values || memo.shape != shape)
    {
        // Swapping keeps the storage of both buffers for the next comparison.
        memo.values.swap (memo.scratch);
        ++memo.version;
    }

    // The inputs are noted even when the version stays the same; otherwise the quick test above
    // would fail on every call for the rest of the cycle.
    memo.wholeCycle = cycle;
    memo.shape = shape;
    memo.rightOffset = rightOffset;
    memo.topPoints = topPoints;
    memo.viewPoints = viewPoints;
    return memo.version;
}

// Traces both channels over one plot, with yOf turning an LFO value into a y. The right channel is
// the same shape read rightOffset cycles further on, 0.25 for 90 degrees. drawDelayView() has a
// loop of its own because it also needs the band between the two.
template <typename YOfValue>
void ModGraph::traceChannels (juce::Path& left, juce::Path& right, float plotX, float plotW, LfoShape shape,
                              double rightOffset, YOfValue&& yOf) const
{
    // n is the number of steps, so there are n + 1 points and the last one lies exactly on the
    // plot's right edge.
    const auto n = curvePointCount (plotW);

    for (int i = 0; i <= n; ++i)
    {
        const auto x = plotX + (float) i / (float) n * plotW;
        const auto p = curvePhase (i, n);
        const auto yl = yOf (lfoValue (shape, p));
        const auto yr = yOf (lfoValue (shape, p + rightOffset));

        if (i == 0)
        {
            left.startNewSubPath (x, yl);
            right.startNewSubPath (x, yr);
        }
        else
        {
            left.lineTo (x, yl);
            right.lineTo (x, yr);
        }
    }
}

bool ModGraph::playheadX (float plotX, float plotW, float& x) const noexcept
{
    // The fraction of the current cycle. As the plot spans two cycles, half of it gives the
    // position: phase 3.25 is an eighth of the way across, where curvePhase() also yields 3.25.
    // The playhead thus runs through the left half, the current cycle.
    const auto d = phase - std::floor (phase);

    // Written as a negation so that a NaN is turned away too. x is then left untouched, and
    // callers draw no playhead.
    if (! (d >= 0.0 && d <= 2.0))
        return false;

    x = plotX + (float) (0.5 * d) * plotW;
    return true;
}

//==============================================================================
void ModGraph::drawLfoPanel (juce::Graphics& g, juce::Rectangle<float> panel)
{
    const auto plotX = panel.getX() + 10.0f;
    const auto plotY = panel.getY() + 20.0f;
    const auto plotW = juce::jmax (panel.getWidth() - 20.0f, 0.0f);
    const auto plotH = juce::jmax (panel.getHeight() - 40.0f, 0.0f);
    const auto cy = plotY + 0.5f * plotH;
    // Leaves 5 % of the height free above and below: in a plot 100 pixels high, the values 1 and
    // -1 lie 5 and 95 pixels below its top.
    const auto amplitude = 0.45f * plotH;
    const auto colour = typeColour (params.effectType);
    const auto shape = (LfoShape) params.lfoShape;
    const auto rightOffset = (double) params.stereoPhaseDegrees / 360.0; // cycles, unclamped

    if (isStatic())
    {
        drawPanelBackground (g, panel);

        g.setColour (white (26));
        horizontalLine (g, cy, plotX, plotX + plotW);

        // The start of the plot, the border between its two cycles and the end.
        for (auto f : { 0.0f, 0.5f, 1.0f })
            verticalLine (g, plotX + f * plotW, plotY, plotY + plotH);

        if (display.synced)
        {
            g.setColour (colour.withAlpha ((juce::uint8) 46));

            // Quarter cycles, as the plot holds two cycles. The fourth eighth is missing because
            // the line at 0.5 above is already there.
            for (auto i : { 1, 2, 3, 5, 6, 7 })
                verticalLine (g, plotX + (float) i / 8.0f * plotW, plotY, plotY + plotH);
        }

        juce::Path left, right;
        traceChannels (left, right, plotX, plotW, shape, rightOffset,
                       [cy, amplitude] (float v) { return cy - v * amplitude; });

        g.setColour (colour.withAlpha ((juce::uint8) 140));
        // The right curve comes first so that the solid left one lies over it where they cross or
        // coincide.
        fillDashed (g, right, 1.6f, scratchStroke);
        g.setColour (colour);
        strokeSolid (g, left, 2.0f);

        drawCaption (g, panel, "LFO  -  solid = left, dotted = right");
        // This header can go into the static layer because its text is part of the cache key. The
        // lower views draw theirs in the dynamic pass, since their readouts move.
        drawHeader (g, panel, lfoInfoText (params, display));

        g.setColour (greyText);
        g.setFont (plainFont (10.0f));
        drawLabel (g,
                   juce::String (juce::roundToInt (params.stereoPhaseDegrees))
                       + juce::String (juce::CharPointer_UTF8 ("\xc2\xb0 apart")),
                   { panel.getX() + 8.0f, panel.getY() + 3.0f, juce::jmax (panel.getWidth() - 16.0f, 0.0f),
                     juce::jmax (panel.getHeight() - 6.0f, 0.0f) },
                   juce::Justification::bottomRight);
    }

    if (isDynamic())
    {
        float x = 0.0f;

        if (playheadX (plotX, plotW, x))
        {
            g.setColour (white (64));
            verticalLine (g, x, plotY, plotY + plotH);

            g.setColour (colour.withAlpha ((juce::uint8) 115));
            // The right dot comes before the left one, which covers it when both channels have the
            // same value.
            fillDisc (g, x, cy - display.lfoRight * amplitude, 7.0f);

            const auto yl = cy - display.lfoLeft * amplitude;
            g.setColour (juce::Colours::white);
            // The white disc of 8 pixels under the coloured one of 5 leaves a white ring 1.5
            // pixels wide.
            fillDisc (g, x, yl, 8.0f);
            g.setColour (colour);
            fillDisc (g, x, yl, 5.0f);
        }
    }
}

//==============================================================================
void ModGraph::drawTremoloView (juce::Graphics& g, juce::Rectangle<float> panel)
{
    const auto plot = viewPlot (panel);
    const auto colour = typeColour (params.effectType);
    const auto mix = params.mix;
    const auto gainY = [&plot] (float gain) { return plot.bottom() - plot.h * clamp01 (gain); };

    if (isStatic())
    {
        for (auto gain : { 0.0f, 0.5f, 1.0f })
        {
            const auto y = gainY (gain);
            g.setColour (white (gain == 0.0f ? 36 : 18));
            horizontalLine (g, y, plot.x, plot.x + plot.w);

            g.setColour (greyText);
            g.setFont (plainFont (9.0f));
            drawLabel (g, juce::String (juce::roundToInt (100.0f * gain)) + " %",
                       { panel.getX() + 2.0f, y - 7.0f, 34.0f, 14.0f }, juce::Justification::centredRight);
        }

        drawCaption (g, panel, "VOLUME  -  the shaded area is the sound that is actually coming out");

        const auto d = clamp01 (params.depth);
        const auto shape = (LfoShape) params.lfoShape;
        const auto rightOffset = (double) params.stereoPhaseDegrees / 360.0;
        // The depth law first, then the mix, so the curve shows the gain after the dry part is
        // added. At a mix of less than full, the dips get shallower accordingly.
        const auto gainOf = [d, mix] (float v)
        { return kavrel::engine::tremoloMixedGain (kavrel::engine::tremoloGain (v, d), mix); };

        juce::Path left, right;
        traceChannels (left, right, plot.x, plot.w, shape, rightOffset,
                       [&gainY, &gainOf] (float v) { return gainY (gainOf (v)); });

        g.setColour (colour.withAlpha ((juce::uint8) 128));
        fillDashed (g, right, 1.4f, scratchStroke);
        g.setColour (colour);
        strokeSolid (g, left, 2.0f);

        // A cut of 1 Hz or less counts as off and gets no marker, here and in the other two views.
        if (params.loCutHz > 1.0f)
            drawLoCutMarker (g, plot, plot.y + 1.0f, true);
    }

    if (isDynamic())
    {
        // The last 256 ms of output peaks across the plot width.
        auto& area = scratchPath;
        area.clear();
        // The path starts and ends on the plot's bottom line, so closing it gives a filled area
        // under the levels instead of a line.
        area.startNewSubPath (plot.x, plot.bottom());

        // Dividing by historySize - 1 puts the first level on the left edge and the last one on
        // the right edge.
        for (int i = 0; i < historySize; ++i)
            area.lineTo (plot.x + (float) i * plot.w / (float) (historySize - 1),
                         plot.bottom() - plot.h * clamp01 (history[(size_t) i]));

        area.lineTo (plot.x + plot.w, plot.bottom());
        area.closeSubPath();
        {
            // The fill clips against the plot alone, not against every area being repainted.
            juce::Graphics::ScopedSaveState plotOnly (g);
            g.reduceClipRegion (plotPaintArea (plot));
            // Filled before the playhead and the dot, which therefore stay visible over the
            // shading.
            g.setColour (white (26));
            g.fillPath (area);
        }

        const auto gainLeft = tremoloGain();
        float x = 0.0f;

        if (playheadX (plot.x, plot.w, x))
        {
            g.setColour (white (56));
            verticalLine (g, x, plot.y, plot.bottom());

            g.setColour (juce::Colours::white);
            fillDisc (g, x, gainY (gainLeft), 7.0f);
        }

        drawHeader (g, panel, movingReadoutText());
    }
}

//==============================================================================
void ModGraph::drawDelayView (juce::Graphics& g, juce::Rectangle<float> panel)
{
    const auto plot = viewPlot (panel);
    const auto colour = typeColour (params.effectType);
    const auto isFlanger = params.effectType == (int) EffectType::Flanger;
    const auto delayY = [&plot] (float ms) { return plot.bottom() - plot.h * clamp01 (ms / 14.0f); }; // 0..14 ms

    if (isStatic())
    {
        for (auto ms : { 0, 4, 8, 12 })
        {
            const auto y = delayY ((float) ms);
            g.setColour (white (20));
            horizontalLine (g, y, plot.x, plot.x + plot.w);

            g.setColour (greyText);
            g.setFont (plainFont (9.0f));
            drawLabel (g, juce::String (ms) + " ms", { panel.getX() + 4.0f, y - 7.0f, 32.0f, 14.0f },
                       juce::Justification::centredRight);
        }

        const auto d = clamp01 (params.depth);
        const auto shape = (LfoShape) params.lfoShape;
        const auto rightOffset = (double) params.stereoPhaseDegrees / 360.0;
        const auto delayOf = [d, isFlanger] (float v) // ms, the engine's delay laws
        { return kavrel::engine::delayMs (isFlanger, v, d); };

        const auto n = curvePointCount (plot.w);
        juce::Path left, right, band;
        // Holds the band's lower edge until the way back, so the delays need not be computed a
        // second time.
        bandEdge.resize ((size_t) n + 1);

        for (int i = 0; i <= n; ++i)
        {
            const auto x = plot.x + (float) i / (float) n * plot.w;
            const auto p = curvePhase (i, n);
            const auto ml = delayOf (lfoValue (shape, p));
            const auto mr = delayOf (lfoValue (shape, p + rightOffset));
            const auto yl = delayY (ml), yr = delayY (mr);
            // y grows downwards, so the longer of the two delays is the band's upper edge and the
            // shorter one its lower edge.
            const auto upper = delayY (juce::jmax (ml, mr));
            bandEdge[(size_t) i] = delayY (juce::jmin (ml, mr));

            if (i == 0)
            {
                left.startNewSubPath (x, yl);
                right.startNewSubPath (x, yr);
                band.startNewSubPath (x, upper);
            }
            else
            {
                left.lineTo (x, yl);
                right.lineTo (x, yr);
                band.lineTo (x, upper);
            }
        }

        // Goes back from right to left along the lower edge, which makes the band one closed
        // outline even where the two curves cross.
        for (int i = n; i >= 0; --i)
            band.lineTo (plot.x + (float) i / (float) n * plot.w, bandEdge[(size_t) i]);

        band.closeSubPath();

        // More feedback of either sign gives a stronger band: 0 gives 0.12 (byte 31), 0.5 and -0.5
        // both give 0.27 (byte 69). The limits below keep the value from wrapping in the cast to a
        // byte.
        const auto bandAlpha = std::abs (params.feedback) * 0.3f + 0.12f;
        const auto alphaByte =
            bandAlpha <= 0.0f ? 0 : (bandAlpha >= 1.0f ? 255 : juce::roundToInt (255.0f * bandAlpha));
        g.setColour (colour.withAlpha ((juce::uint8) alphaByte));
        g.fillPath (band);

        g.setColour (colour.withAlpha ((juce::uint8) 128));
        fillDashed (g, right, 1.4f, scratchStroke);
        g.setColour (colour);
        strokeSolid (g, left, 2.0f);

        if (params.loCutHz > 1.0f)
            drawLoCutMarker (g, plot, plot.bottom() - 1.0f, false);

        drawCaption (g, panel,
                     isFlanger ? "DELAY  -  short and fast (that is what makes it a flanger)"
                               : "DELAY  -  around 9 ms (that is what makes it a chorus)");
    }

    if (isDynamic())
    {
        float x = 0.0f;

        if (playheadX (plot.x, plot.w, x))
        {
            g.setColour (white (56));
            verticalLine (g, x, plot.y, plot.bottom());

            g.setColour (juce::Colours::white);
            // The dot uses the delay the engine reports, not the curve, so the two can lie
            // slightly apart.
            fillDisc (g, x, delayY (display.delayMs), 7.0f);
        }

        drawHeader (g, panel, movingReadoutText());
    }
}

//==============================================================================
void ModGraph::drawPhaserView (juce::Graphics& g, juce::Rectangle<float> panel)
{
    const auto plot = viewPlot (panel);

    if (isStatic())
        drawPhaserGrid (g, panel, plot);

    if (isDynamic())
    {
        // A repaint that leaves the plot alone (the playhead above, the readout) skips the model.
        if (g.clipRegionIntersects (plotPaintArea (plot)))
            drawPhaserResponse (g, plot);

        drawHeader (g, panel, movingReadoutText());
    }
}

juce::Rectangle<int> ModGraph::plotPaintArea (const Plot& plot)
{
    // What a view draws over its plot (strokes, dots, outlines) keeps within 4 pixels of it.
    return juce::Rectangle<float> (plot.x, plot.y, plot.w, plot.h).expanded (6.0f).getSmallestIntegerContainer();
}

void ModGraph::drawPhaserGrid (juce::Graphics& g, juce::Rectangle<float> panel, const Plot& plot)
{
    // phaserY() spans 24 dB either way, so the lines at 12 and -12 lie halfway between the centre
    // line and the edges.
    for (auto level : { -12, 0, 12 })
    {
        const auto y = phaserY (plot, (float) level);
        g.setColour (white (level == 0 ? 36 : 18));
        horizontalLine (g, y, plot.x, plot.x + plot.w);

        g.setColour (greyText);
        g.setFont (plainFont (9.0f));
        drawLabel (g, juce::String (level) + " dB", { panel.getX() + 2.0f, y - 7.0f, 34.0f, 14.0f },
                   juce::Justification::centredRight);
    }

    const std::pair<double, const char*> decades[] = { { 100.0, "100" }, { 1000.0, "1k" }, { 10000.0, "10k" } };

    for (const auto& [frequency, label] : decades)
    {
        const auto x = phaserX (plot, frequency);
        g.setColour (white (18));
        verticalLine (g, x, plot.y, plot.bottom());

        g.setColour (greyText);
        g.setFont (plainFont (9.0f));
        drawLabel (g, label, { x - 14.0f, plot.bottom() - 1.0f, 28.0f, 12.0f }, juce::Justification::centred);
    }

    const auto stages = kavrel::engine::phaserStageCount (params.phaserStagesIndex);
    drawCaption (g, panel, "NOTCHES  -  " + juce::String (stages) + " all-pass stages sweeping left and right");
}

// The minimum of 96 also keeps the divisor columns - 1, used for frequencies and x positions, well
// above zero.
int ModGraph::phaserColumnCount (const Plot& plot) noexcept { return juce::jmax (96, (int) plot.w); }

// Gives each pixel column the lowest and highest y of the response within it. Several frequencies
// per column are evaluated, so a narrow notch between two columns still shows at its depth.
void ModGraph::computePhaserColumns (const Plot& plot, double centreLeft, double centreRight)
{
    const auto stages = kavrel::engine::phaserStageCount (params.phaserStagesIndex);
    const PhaserResponse leftModel (centreLeft, stages, params.mix, params.feedback, phaserSampleRate, params.loCutHz);
    const PhaserResponse rightModel (centreRight, stages, params.mix, params.feedback, phaserSampleRate,
                                     params.loCutHz);

    const auto columns = phaserColumnCount (plot);
    columnMinLeft.resize ((size_t) columns);
    columnMaxLeft.resize ((size_t) columns);
    columnMinRight.resize ((size_t) columns);
    columnMaxRight.resize ((size_t) columns);

    // The points depend on the column count and two constants alone, so a matching size proves
    // they are still right, and the costly powers are not computed again as the sweep moves.
    if (phaserPoints.size() != (size_t) (columns * phaserSubSteps))
    {
        phaserPoints.resize ((size_t) (columns * phaserSubSteps));

        for (int j = 0; j < columns; ++j)
            for (int s = 0; s < phaserSubSteps; ++s)
            {
                // With 101 columns, column 50 has position 0.5, which is 20 * sqrt(1000), about
                // 632 Hz. The sub-steps of the last column would go past 20 kHz and are held at 1.
                const auto position =
                    juce::jmin (((double) j + s / (double) phaserSubSteps) / (double) (columns - 1), 1.0);
                const auto f = 20.0 * std::pow (1000.0, position); // Hz, 20 Hz..20 kHz
                phaserPoints[(size_t) (j * phaserSubSteps + s)] = PhaserResponse::pointAt (f, phaserSampleRate);
            }
    }

    // The dB scale and phaserY are monotonic, so the column's extremes are taken on the squared
    // gain and only they are converted (two logarithms per column and channel).
    const auto columnExtremes = [&plot] (double low, double high)
    {
        const auto y1 = phaserY (plot, PhaserResponse::powerToDb (low));
        const auto y2 = phaserY (plot, PhaserResponse::powerToDb (high));
        return std::pair { juce::jmin (y1, y2), juce::jmax (y1, y2) };
    };

    // Every sub-step of the left trace, and the right trace's on the columns it draws.
    leftPowers.resize (phaserPoints.size());
    // Only every phaserRightStride-th column of this buffer is filled below. The rest holds old or
    // zero values and must not be read.
    rightPowers.resize (phaserPoints.size());
    leftModel.powers (phaserPoints.data(), (int) phaserPoints.size(), leftPowers.data());

    for (int j = 0; j < columns; j += phaserRightStride)
        rightModel.powers (phaserPoints.data() + j * phaserSubSteps, phaserSubSteps,
                           rightPowers.data() + j * phaserSubSteps);

    for (int j = 0; j < columns; ++j)
    {
        auto lowL = std::numeric_limits<double>::max(), highL = std::numeric_limits<double>::lowest();
        auto lowR = lowL, highR = highL;

        const auto withRight = j % phaserRightStride == 0;

        for (int s = 0; s < phaserSubSteps; ++s)
        {
            const auto pl = leftPowers[(size_t) (j * phaserSubSteps + s)];
            lowL = juce::jmin (lowL, pl);
            highL = juce::jmax (highL, pl);

            if (withRight)
            {
                const auto pr = rightPowers[(size_t) (j * phaserSubSteps + s)];
                lowR = juce::jmin (lowR, pr);
                highR = juce::jmax (highR, pr);
            }
        }

        // A higher gain has a smaller y, so columnExtremes sorts the pair; the Min arrays hold the
        // upper edge on screen.
        std::tie (columnMinLeft[(size_t) j], columnMaxLeft[(size_t) j]) = columnExtremes (lowL, highL);

        if (withRight)
            std::tie (columnMinRight[(size_t) j], columnMaxRight[(size_t) j]) = columnExtremes (lowR, highR);
    }
}

void ModGraph::drawPhaserResponse (juce::Graphics& g, const Plot& plot)
{
    const auto colour = typeColour (params.effectType);
    const auto depth = clamp01 (params.depth);
    const auto centreLeft = phaserCentre();
    // The left centre is the reported one. The right centre is worked out from the right LFO value
    // and the depth.
    computePhaserColumns (plot, centreLeft, kavrel::engine::phaserCentreHz (display.lfoRight, depth));

    const auto columns = phaserColumnCount (plot);
    const auto columnX = [&plot, columns] (int j) { return plot.x + (float) j * plot.w / (float) (columns - 1); };

    {
        // The fills below clip against the plot alone, not against every area being repainted.
        juce::Graphics::ScopedSaveState plotOnly (g);
        g.reduceClipRegion (plotPaintArea (plot));

        // Right: short marks on every second column, a dotted trace.
        g.setColour (colour.withAlpha ((juce::uint8) 128));

        // Has to use the same stride as computePhaserColumns(), which leaves the columns in
        // between without right values.
        for (int j = 0; j < columns; j += phaserRightStride)
        {
            const auto minR = columnMinRight[(size_t) j], maxR = columnMaxRight[(size_t) j];
            g.fillRect (
                juce::Rectangle<float> (columnX (j) - 0.7f, minR - 0.7f, 1.4f, juce::jmax (maxR - minR + 1.4f, 1.4f)));
        }

        // Left: one outline around the column extremes, at least 2 pixels thick.
        auto& outline = scratchPath;
        // The outline runs left to right one pixel above the upper edges and back one pixel below
        // the lower ones, so a flat stretch is still 2 pixels thick.
        outline.clear();

        for (int j = 0; j < columns; ++j)
        {
            if (j == 0)
                outline.startNewSubPath (columnX (j), columnMinLeft[0] - 1.0f);
            else
                outline.lineTo (columnX (j), columnMinLeft[(size_t) j] - 1.0f);
        }

        for (int j = columns - 1; j >= 0; --j)
            outline.lineTo (columnX (j), columnMaxLeft[(size_t) j] + 1.0f);

        outline.closeSubPath();
        g.setColour (colour);
        g.fillPath (outline);

        if (params.loCutHz > 1.0f)
        {
            // Shades the range below the cut. A cut under 20 Hz lands on the left edge, which
            // gives a shade of no width and just the line.
            const auto xl = phaserX (plot, params.loCutHz);
            g.setColour (colour.withAlpha ((juce::uint8) 41));
            g.fillRect (juce::Rectangle<float> (plot.x, plot.y, juce::jmax (xl - plot.x, 0.0f), plot.h));
            g.setColour (colour.withAlpha ((juce::uint8) 140));
            verticalLine (g, xl, plot.y, plot.bottom());
        }
    }

    if (params.loCutHz > 1.0f)
        drawLoCutText (g, plot, plot.y + 1.0f);

    g.setColour (white (76));
    // Marks the left channel's current centre and takes the place of a playhead in this view, as
    // its horizontal axis is frequency, not time.
    verticalLine (g, phaserX (plot, centreLeft), plot.y, plot.bottom());
}
