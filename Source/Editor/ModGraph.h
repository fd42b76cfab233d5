#pragma once

#include "CachedLayer.h"
#include "Engine/ModEngine.h"
#include "Engine/ModParams.h"
#include "Engine/PhaserResponse.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class KavrelModAudioProcessor;

// The live picture of the effect: a top panel with two cycles of the left (solid) and right
// (dotted) LFO and a moving playhead, and a bottom panel for the effect type (tremolo gain over
// the output history, chorus/flanger delay curves, or the phaser's magnitude response).
//
// Everything that changes only with the settings (grids, captions, curves) is drawn into a
// cached image; the moving parts are drawn over it on every repaint. The cache is rebuilt when
// its key changes: with the settings, and at most once per LFO cycle while they stay put (only
// when the new cycle's curves differ, as the Random shape's do). All ten ModParams
// fields are drawn over their full ranges, including the ones this edition keeps fixed.
// [message thread]
class ModGraph : public juce::Component, public juce::Timer
{
public:
    static constexpr int historySize = 256; // entries of the output-level history, 1 ms each
    static constexpr int timerIntervalMs = 33;

    // What the graph reads on each tick. The processor is one (through an adapter); tests and
    // tools can hand in any state. [message thread; values may mix two audio blocks]
    class Source
    {
    public:
        virtual ~Source() = default;

        // The settings the user has set (not the engine's ramped values).
        virtual ModParams buildModParams() const = 0;
        virtual EngineDisplay getEngineDisplay() const = 0;
        // The 256 history entries, oldest first; linear peak magnitudes.
        virtual void copyLevelHistory (std::array<float, historySize>& oldestFirst) const = 0;
    };

    // Reads the processor (not owned; may be null, then the graph shows its start state).
    explicit ModGraph (KavrelModAudioProcessor* processor);
    // Reads `source`, which must outlive the graph.
    explicit ModGraph (Source& source);
    ~ModGraph() override;

    // One 33 ms tick: nothing at all unless the graph is showing; otherwise refresh().
    void timerCallback() override;

    // Takes a new snapshot of the settings, the display values and the history, and repaints
    // what it changes: the whole graph when the cached layer must be drawn anew, else only the
    // areas of the moving parts (before and after), and nothing when nothing moved.
    void refresh();

    // The areas (component pixels) the last refresh() asked to be repainted.
    const juce::RectangleList<int>& getLastRepaintArea() const noexcept { return lastRepaintArea; }

    void paint (juce::Graphics&) override;

    //==============================================================================
    // Called with every text the graph draws, in the order drawn (static layer texts only when
    // that layer is rebuilt). Unset, nothing is called.
    std::function<void (const juce::String& text, juce::Rectangle<float> area)> onTextDrawn;

    // How often the static layer has been drawn since construction.
    int getStaticLayerBuildCount() const noexcept { return staticBuilds; }

    const ModParams& getParams() const noexcept { return params; }
    const EngineDisplay& getDisplay() const noexcept { return display; }

    //==============================================================================
    // Colours of the graph; typeColour gives 0xff9aa6b8 for an unknown effect type.
    static juce::Colour typeColour (int effectType);
    static const juce::Colour greyText;
    static const juce::Colour panelFill;
    // The editor surface behind the graph: the graph is opaque and fills its corners and the
    // gap between the panels with it, so a repaint never has to paint the surface beneath and
    // the cached layer is a plain copy instead of a blend.
    static const juce::Colour surfaceColour;

    // The LFO panel's info text, e.g. "0.50 Hz   Sine" or "SYNC 1/4   Sine".
    static juce::String lfoInfoText (const ModParams&, const EngineDisplay&);

    // What the graph tells assistive technology: the captions of both panels, and the values it
    // reads out, e.g. "LFO 0.50 Hz, delay 8.98 ms" (DisplayAccessibility.cpp).
    static juce::String accessibleCaption (const ModParams&);
    static juce::String accessibleReadout (const ModParams&, const EngineDisplay&);
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Geometry of a bottom-panel view (tremolo, chorus/flanger, phaser) inside its panel.
    struct Plot
    {
        float x, y, w, h;
        float bottom() const noexcept { return y + h; }
    };
    static Plot viewPlot (juce::Rectangle<float> panel);

    // The LFO panel and the view panel for a component of width x height.
    static juce::Rectangle<float> topPanelBounds (float width, float height);
    static juce::Rectangle<float> bottomPanelBounds (float width, float height);

    // Phaser scales: frequency (Hz, log 20 Hz..20 kHz) to x, level (dB, ±24) to y.
    static float phaserX (const Plot&, double frequencyHz);
    static float phaserY (const Plot&, float levelDb);

private:
    enum class RenderPass
    {
        none,
        staticLayer,
        dynamicLayer
    };

    struct CacheKey
    {
        int width = -1, height = -1;
        float pixelScale = 0.0f; // physical pixels per component pixel of the cached image
        int effectType = 0, lfoShape = 0, syncDivision = 0, phaserStagesIndex = 0;
        bool synced = false;
        float stereoPhaseDegrees = 0.0f, depth = 0.0f, mix = 0.0f, feedback = 0.0f, loCutHz = 0.0f;
        int curves = 0; // curvesVersion()
        juce::String lfoInfo;
        bool valid = false;

        bool operator== (const CacheKey&) const;
    };

    class ProcessorSource;

    CacheKey makeKey (float pixelScale) const;

    // Where the moving parts of the current snapshot are drawn (the playheads with their dots,
    // the view's readout and, for the phaser view, the whole plot).
    juce::RectangleList<int> movingAreas() const;
    // Where the tremolo view's shaded output history differs between `other` and the snapshot's.
    void addHistoryAreas (juce::RectangleList<int>& areas, const std::array<float, historySize>& other) const;
    // The bottom view's readout ("9.00 ms", "75 %", "600 Hz" with their suffixes).
    juce::String movingReadoutText() const;
    double phaserCentre() const noexcept; // Hz, the left channel's
    float tremoloGain() const noexcept;   // the left channel's, mixed
    static juce::Rectangle<float> headerArea (juce::Rectangle<float> panel);
    static juce::Font headerFont();
    // True when the snapshot's moving parts are drawn exactly as those of `other` would be.
    bool movesLike (double otherPhase, const EngineDisplay& other,
                    const std::array<float, historySize>& otherHistory) const;

    // Draws the static or the dynamic elements of every panel into g, by renderPass.
    void drawLayout (juce::Graphics& g);
    void drawLfoPanel (juce::Graphics& g, juce::Rectangle<float> panel);
    void drawTremoloView (juce::Graphics& g, juce::Rectangle<float> panel);
    void drawDelayView (juce::Graphics& g, juce::Rectangle<float> panel);
    void drawPhaserView (juce::Graphics& g, juce::Rectangle<float> panel);

    // The phaser view's parts: the static grid, scales and caption; the live responses (the
    // right channel dotted, the left as an outline, the lo-cut band and the centre line).
    void drawPhaserGrid (juce::Graphics& g, juce::Rectangle<float> panel, const Plot& plot);
    void drawPhaserResponse (juce::Graphics& g, const Plot& plot);
    // Both responses at these centres (Hz) as per-column extremes (y), into the column arrays.
    void computePhaserColumns (const Plot& plot, double centreLeft, double centreRight);
    // One column per plot pixel, at least 96.
    static int phaserColumnCount (const Plot& plot) noexcept;
    static constexpr int phaserSubSteps = 4;    // per column, so a notch narrower than a column still shows its depth
    static constexpr int phaserRightStride = 2; // the right trace is dotted: drawn on every second column only
    // The pixels a view's moving parts over its plot can touch.
    static juce::Rectangle<int> plotPaintArea (const Plot& plot);

    void drawPanelBackground (juce::Graphics& g, juce::Rectangle<float> panel) const;
    void drawCaption (juce::Graphics& g, juce::Rectangle<float> panel, const juce::String& text) const;
    void drawHeader (juce::Graphics& g, juce::Rectangle<float> panel, const juce::String& text) const;
    void drawLoCutMarker (juce::Graphics& g, const Plot& plot, float lineY, bool textBelow);
    void drawLoCutText (juce::Graphics& g, const Plot& plot, float top) const;
    void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                    juce::Justification justification, bool useEllipsis = true) const;

    // Two LFO cycles from the whole cycle floor (phase): N + 1 points, N = max (64, plot width).
    int curvePointCount (float plotW) const noexcept;
    double curvePhase (int i, int n) const noexcept;
    // Changes whenever the LFO values the curves of the cached layer are drawn from change: with
    // the shape, the stereo offset, the plot widths, or a new whole cycle that brings other values
    // (Random); a periodic shape's next cycle brings the same values and keeps the layer.
    int curvesVersion() const;
    // The left and right channels across those two cycles; yOf (value) is the y of an LFO value,
    // the right channel rightOffset cycles ahead.
    template <typename YOfValue>
    void traceChannels (juce::Path& left, juce::Path& right, float plotX, float plotW, LfoShape shape,
                        double rightOffset, YOfValue&& yOf) const;
    // Playhead x, or false when the phase lies outside the two plotted cycles.
    bool playheadX (float plotX, float plotW, float& x) const noexcept;

    bool isStatic() const noexcept { return renderPass == RenderPass::staticLayer; }
    bool isDynamic() const noexcept { return renderPass == RenderPass::dynamicLayer; }

    std::unique_ptr<Source> ownedSource;
    Source* source = nullptr;

    ModParams params;
    EngineDisplay display;
    double phase = 0.0; // display phaseCycles, widened
    std::array<float, historySize> history {};

    juce::RectangleList<int> lastRepaintArea;

    struct CurveMemo
    {
        int version = 0;
        double wholeCycle = 0.0, rightOffset = 0.0;
        LfoShape shape = LfoShape::Sine;
        int topPoints = 0, viewPoints = 0;
        std::vector<float> values, scratch;
    };
    mutable CurveMemo curveMemo;

    RenderPass renderPass = RenderPass::none;
    CachedLayer cachedLayer;
    CacheKey cacheKey;
    int staticBuilds = 0;

    // Per-column minimum and maximum y of the left and right phaser responses.
    std::vector<float> columnMinLeft, columnMaxLeft, columnMinRight, columnMaxRight;
    // The phaser's sample frequencies (four per column) as unit-circle points; they depend only on
    // the column count, so they are computed again only when the plot's width changes.
    std::vector<PhaserResponse::Point> phaserPoints;
    std::vector<double> leftPowers, rightPowers; // squared gains at those points, this frame
    // Lower edge (y) of the chorus/flanger band, one value per curve point.
    std::vector<float> bandEdge;
    juce::Path scratchPath, scratchStroke;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModGraph)
};
