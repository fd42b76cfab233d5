/*
 * Checks the modulation graph's texts, the caching of its static layer, its repaint areas, its
 * pixels and its timer. Most tests put settings and engine values into a fake source, let the
 * graph pull them in with refresh(), paint it into an off-screen image and then look at recorded
 * texts, layer counts or pixel colours. A change to the source therefore has to be followed by a
 * refresh before anything is checked. One text test uses a real processor instead, and the last
 * group runs the snapshot tool as a child process and searches its picture with the same curve
 * finder.
 */
#include "Editor/ModGraph.h"
#include "Engine/PhaserResponse.h"
#include "Processor/KavrelModAudioProcessor.h"
#include "TestSupport.h"
#include "X11TestAtoms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace
{
    constexpr int graphW = 938, graphH = 296; // the graph's design size in the editor

    // A state a test sets directly, counting how often the graph reads it.
    struct FakeGraphSource : ModGraph::Source
    {
        // The settings are read here, so the counter stands for one full read of the source; the
        // timer test relies on that to tell a tick that did work from one that returned early.
        ModParams buildModParams() const override
        {
            ++reads;
            return params;
        }

        EngineDisplay getEngineDisplay() const override { return display; }

        void copyLevelHistory (std::array<float, ModGraph::historySize>& oldestFirst) const override
        {
            oldestFirst = history;
        }

        // Tests change only the fields they care about. The rest stay at the struct's defaults,
        // which the first text test expects to draw as a 0.50 Hz sine chorus.
        ModParams params;
        EngineDisplay display;
        std::array<float, ModGraph::historySize> history {};
        // Mutable because the counting happens inside a const override.
        mutable int reads = 0;
    };

    // A graph on a given state, with every text it draws recorded.
    struct GraphRig
    {
        // The text callback captures this, so a rig must stay where it was built: a copied or
        // moved rig would leave the callback pointing at the old object.
        explicit GraphRig (int w = graphW, int h = graphH)
        {
            graph.stopTimer(); // ticks are driven by hand
            graph.setSize (w, h);
            graph.onTextDrawn = [this] (const juce::String& text, juce::Rectangle<float>) { texts.add (text); };
        }

        // Pulls the current source state in first, then draws the graph with its children into a
        // cleared image. The size is raised to at least 1 x 1 so that a graph with an empty side
        // still gets a valid image to draw on.
        juce::Image paint()
        {
            graph.refresh();
            juce::Image image (juce::Image::ARGB, juce::jmax (1, graph.getWidth()), juce::jmax (1, graph.getHeight()),
                               true);
            juce::Graphics g (image);
            graph.paintEntireComponent (g, true);
            return image;
        }

        bool drew (const juce::String& text) const { return texts.contains (text); }

        // Looks for a part of any recorded text, whereas drew() needs the whole string to match.
        // Absent texts are checked this way, so "FB" also catches "9.00 ms   FB 50 %".
        bool drewAnythingContaining (const juce::String& part) const
        {
            for (const auto& t : texts)
                if (t.contains (part))
                    return true;

            return false;
        }

        juce::String allTexts() const { return texts.joinIntoString (" | "); }

        // Must be declared before the graph, which takes a reference to it during member
        // initialisation and is destroyed before it.
        FakeGraphSource source;
        ModGraph graph { source };
        // Grows with every paint and is never cleared, so it holds the texts of all paints of this
        // rig, not just the last one.
        juce::StringArray texts;
    };

    // Compares each colour channel by itself and ignores alpha; callers that need an opaque pixel
    // test alpha separately.
    bool near (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    // Topmost and bottommost rows in columns [x0, x1) and rows [y0, y1) whose pixel is the opaque
    // colour (the solid left curve); nullopt when there is none.
    std::optional<juce::Range<int>> rowsOfColour (const juce::Image& image, juce::Colour colour, int x0, int x1, int y0,
                                                  int y1)
    {
        // Becomes the smallest range that spans all matching rows, so gaps inside it go unnoticed:
        // hits in rows 10 and 20 give [10, 21). The end is exclusive, which is why callers
        // subtract 1 from getEnd() to get the lowest matching row.
        std::optional<juce::Range<int>> rows;

        // The search box is clipped to the image, so callers may pass bounds that reach past its
        // edges.
        for (int y = juce::jmax (0, y0); y < juce::jmin (y1, image.getHeight()); ++y)
            for (int x = juce::jmax (0, x0); x < juce::jmin (x1, image.getWidth()); ++x)
                if (near (image.getPixelAt (x, y), colour, 10) && image.getPixelAt (x, y).getAlpha() == 255)
                {
                    // One matching pixel is enough for a row, hence the break to the next row.
                    rows = rows ? rows->getUnionWith (juce::Range<int> (y, y + 1)) : juce::Range<int> (y, y + 1);
                    break;
                }

        return rows;
    }

    juce::Rectangle<float> bottomPanel() { return ModGraph::bottomPanelBounds ((float) graphW, (float) graphH); }
    ModGraph::Plot bottomPlot() { return ModGraph::viewPlot (bottomPanel()); }

    // Windows on a bare Xvfb need the window-manager atoms before JUCE opens its display.
    const bool windowManagerAtomsInterned = kavrel::test::createWindowManagerAtoms();

    // The bytes c2 b0 are the degree sign in UTF-8. The space after them also ends the hex escape;
    // a letter from a to f there would be read as part of it.
    const juce::String degreeApart = juce::String (juce::CharPointer_UTF8 ("90\xc2\xb0 apart"));
} // namespace

//==============================================================================
TEST (ModGraphTexts, DefaultsShowTheChorusAroundNineMilliseconds)
{
    GraphRig rig;
    rig.source.display.delayMs = 9.0f; // start of a cycle: LFO 0
    rig.paint();

    // These must match whole strings, including the double and triple spaces that separate the
    // parts of a header.
    for (const auto* text :
         { "LFO  -  solid = left, dotted = right", "0.50 Hz   Sine",
           "DELAY  -  around 9 ms (that is what makes it a chorus)", "9.00 ms", "0 ms", "4 ms", "8 ms", "12 ms" })
        EXPECT_TRUE (rig.drew (text)) << "missing \"" << text << "\" in: " << rig.allTexts();

    EXPECT_TRUE (rig.drew (degreeApart)) << "missing the stereo offset in: " << rig.allTexts();

    // Each of these belongs to a setting that is off, or to another effect type, so even a part of
    // such a text is an error.
    for (const auto* absent : { "FB", "LO CUT", "SYNC", "auto-pan" })
        EXPECT_FALSE (rig.drewAnythingContaining (absent))
            << "the defaults must not show \"" << absent << "\": " << rig.allTexts();
}

TEST (ModGraphTexts, HeadersAndCaptionsFollowEverySetting)
{
    // One row of the table: a change to the default state, the texts that must be drawn exactly as
    // written, and the fragments that no drawn text may contain.
    struct Case
    {
        const char* name;
        std::function<void (ModParams&, EngineDisplay&)> set;
        std::vector<juce::String> present;
        std::vector<juce::String> absent;
    };

    // clang-format off
    const Case cases[] = {
        { "tremolo at full depth, LFO at the bottom",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 3; p.depth = 1.0f; p.mix = 1.0f; d.tremoloGainLeft = 0.0f; },
          { "0 %", "50 %", "100 %", "VOLUME  -  the shaded area is the sound that is actually coming out" },
          { "auto-pan", "LO CUT" } },
        { "tremolo at full depth, LFO at the top",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 3; p.depth = 1.0f; p.mix = 1.0f; d.tremoloGainLeft = 1.0f; },
          { "100 %" },
          {} },
        { "tremolo header includes the dry share",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 3; p.mix = 0.3f; d.tremoloGainLeft = 0.0f; },
          { "70 %" },
          {} },
        { "tremolo at 180 degrees is auto-pan",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 3; p.stereoPhaseDegrees = 180.0f; d.tremoloGainLeft = 1.0f; },
          { "100 %   auto-pan", juce::String (juce::CharPointer_UTF8 ("180\xc2\xb0 apart")) },
          {} },
        { "flanger with feedback",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 1; p.feedback = 0.5f; d.delayMs = 3.21f; },
          { "DELAY  -  short and fast (that is what makes it a flanger)", "3.21 ms   FB 50 %" },
          {} },
        { "negative feedback",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 0; p.feedback = -0.95f; d.delayMs = 9.0f; },
          { "9.00 ms   FB -95 %" },
          {} },
        { "feedback below half a percent is not shown",
          [] (ModParams& p, EngineDisplay& d)
          { p.feedback = 0.004f; d.delayMs = 9.0f; },
          { "9.00 ms" },
          { "FB" } },
        { "phaser at depth 0",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 2; p.depth = 0.0f; d.phaserCentreHz = 600.0f; },
          { "600 Hz", "NOTCHES  -  6 all-pass stages sweeping left and right", "-12 dB", "0 dB", "12 dB", "100", "1k", "10k" },
          { "FB" } },
        { "phaser centre not yet published falls back to 600 Hz",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 2; d.phaserCentreHz = 0.0f; },
          { "600 Hz" },
          {} },
        { "phaser with feedback and 12 stages",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 2; p.phaserStagesIndex = 3; p.feedback = 0.5f; d.phaserCentreHz = 2757.3f; },
          { "2757 Hz   FB 50 %", "NOTCHES  -  12 all-pass stages sweeping left and right" },
          {} },
        { "unknown stage index counts as 6",
          [] (ModParams& p, EngineDisplay&)
          { p.effectType = 2; p.phaserStagesIndex = 9; },
          { "NOTCHES  -  6 all-pass stages sweeping left and right" },
          {} },
        { "four stages",
          [] (ModParams& p, EngineDisplay&)
          { p.effectType = 2; p.phaserStagesIndex = 0; },
          { "NOTCHES  -  4 all-pass stages sweeping left and right" },
          {} },
        { "tempo sync names the division",
          [] (ModParams& p, EngineDisplay& d)
          { p.syncDivision = 3; p.lfoShape = 1; d.synced = true; },
          { "SYNC 1/4   Triangle" },
          { "Hz   " } },
        { "free rate comes from the engine's period",
          [] (ModParams& p, EngineDisplay& d)
          { p.rateHz = 3.0f; p.lfoShape = 3; d.lfoPeriodSeconds = 0.25f; },
          { "4.00 Hz   Random" },
          {} },
        { "no period yet: the set rate",
          [] (ModParams& p, EngineDisplay& d)
          { p.rateHz = 7.5f; p.lfoShape = 2; d.lfoPeriodSeconds = 0.0f; },
          { "7.50 Hz   Square" },
          {} },
        { "lo-cut on the chorus",
          [] (ModParams& p, EngineDisplay&)
          { p.loCutHz = 200.0f; },
          { "LO CUT 200 Hz  -  lows stay dry" },
          {} },
        { "lo-cut on the tremolo",
          [] (ModParams& p, EngineDisplay&)
          { p.effectType = 3; p.loCutHz = 150.4f; },
          { "LO CUT 150 Hz  -  lows stay dry" },
          {} },
        { "lo-cut on the phaser",
          [] (ModParams& p, EngineDisplay&)
          { p.effectType = 2; p.loCutHz = 20000.0f; },
          { "LO CUT 20000 Hz  -  lows stay dry" },
          {} },
        { "lo-cut at 1 Hz is off",
          [] (ModParams& p, EngineDisplay&)
          { p.loCutHz = 1.0f; },
          {},
          { "LO CUT" } },
        { "an unknown effect type draws the chorus view",
          [] (ModParams& p, EngineDisplay& d)
          { p.effectType = 7; d.delayMs = 11.0f; },
          { "DELAY  -  around 9 ms (that is what makes it a chorus)", "11.00 ms" },
          {} },
        { "no stereo offset",
          [] (ModParams& p, EngineDisplay&)
          { p.stereoPhaseDegrees = 0.0f; },
          { juce::String (juce::CharPointer_UTF8 ("0\xc2\xb0 apart")) },
          {} },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        // A fresh rig for each case, so neither settings nor recorded texts carry over and satisfy
        // or break a later one.
        GraphRig rig;
        c.set (rig.source.params, rig.source.display);
        rig.paint();

        for (const auto& text : c.present)
            EXPECT_TRUE (rig.drew (text)) << c.name << ": missing \"" << text << "\" in: " << rig.allTexts();

        for (const auto& text : c.absent)
            EXPECT_FALSE (rig.drewAnythingContaining (text))
                << c.name << ": unexpected \"" << text << "\" in: " << rig.allTexts();
    }
}

TEST (ModGraphTexts, ReadsTheProcessorsSettingsDisplayAndHistory)
{
    KavrelModAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // 20 blocks of 512 samples are 10240 samples, about 0.21 s at 48 kHz. At 0.5 Hz the LFO gets
    // through roughly a tenth of a cycle, enough for the phase check below to see it above 0.
    for (int block = 0; block < 20; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) (block * 512 + i)));

        processor.processBlock (buffer, midi);
    }

    // Declared after the processor, so the graph is destroyed while the processor it points to is
    // still alive.
    ModGraph graph (&processor);
    graph.stopTimer();
    graph.setSize (graphW, graphH);
    juce::StringArray texts;
    graph.onTextDrawn = [&texts] (const juce::String& t, juce::Rectangle<float>) { texts.add (t); };
    graph.refresh();

    juce::Image image (juce::Image::ARGB, graphW, graphH, true);
    juce::Graphics g (image);
    graph.paintEntireComponent (g, true);

    // No block is processed between the graph's refresh and this read, so both must hold the very
    // same values and can be compared for exact equality.
    const auto display = processor.getEngineDisplay();
    EXPECT_EQ (graph.getDisplay().phaseCycles, display.phaseCycles) << "the graph must copy the engine's display";
    EXPECT_GT (display.phaseCycles, 0.0f);
    // The expected text is built from the engine's value with two decimals, so the check holds
    // whatever delay the LFO has reached by now.
    EXPECT_TRUE (texts.contains (juce::String (display.delayMs, 2) + " ms"))
        << "header must show the engine's delay: " << texts.joinIntoString (" | ");
    EXPECT_TRUE (texts.contains ("0.50 Hz   Sine")) << texts.joinIntoString (" | ");
}

TEST (ModGraphTexts, WithoutAProcessorShowsTheStartState)
{
    // A null processor is a supported input: the graph then draws default settings and a default
    // display, which has a delay of 0 and a period of 2 s, hence 1 / 2 = 0.50 Hz.
    ModGraph graph (nullptr);
    graph.setSize (graphW, graphH);
    juce::StringArray texts;
    graph.onTextDrawn = [&texts] (const juce::String& t, juce::Rectangle<float>) { texts.add (t); };
    graph.refresh();

    juce::Image image (juce::Image::ARGB, graphW, graphH, true);
    juce::Graphics g (image);
    graph.paintEntireComponent (g, true);

    EXPECT_TRUE (texts.contains ("0.50 Hz   Sine")) << "start state: period 2 s";
    EXPECT_TRUE (texts.contains ("0.00 ms")) << texts.joinIntoString (" | ");
}

//==============================================================================
TEST (ModGraphCache, StaticLayerIsRebuiltOnAChangeOrOtherCurvesNotPerRepaint)
{
    GraphRig rig (400, 200);

    // A change to apply and the total number of layer builds expected after it. The total is
    // cumulative: the same number as in the row before means the cached layer was reused.
    struct Step
    {
        const char* name;
        std::function<void (GraphRig&)> change;
        int builds; // static layers drawn so far
    };

    // All steps act on one rig, so each starts from the state its predecessors left and cannot be
    // moved without recounting. The random shape shows why the whole cycle counts: going from
    // phase 1.5 to 2.01 enters cycle 2, whose random values differ, and forces a build, while 2.6
    // is still in cycle 2 and does not. The square looks the same in each cycle, so crossing from
    // 0.5 to 1.01 builds nothing.
    const Step steps[] = {
        { "first paint", [] (GraphRig&) {}, 1 },
        { "phase moves inside the cycle", [] (GraphRig& r) { r.source.display.phaseCycles = 0.4f; }, 1 },
        { "and again", [] (GraphRig& r) { r.source.display.phaseCycles = 0.99f; }, 1 },
        { "display values move",
          [] (GraphRig& r)
          {
              r.source.display.lfoLeft = 0.7f;
              r.source.display.delayMs = 11.8f;
          },
          1 },
        { "history moves", [] (GraphRig& r) { r.source.history.fill (0.5f); }, 1 },
        { "next whole cycle of a square: the same curves",
          [] (GraphRig& r)
          {
              r.source.params.lfoShape = 2;
              r.source.display.phaseCycles = 0.5f;
          },
          2 },
        { "its next whole cycle", [] (GraphRig& r) { r.source.display.phaseCycles = 1.01f; }, 2 },
        { "inside it", [] (GraphRig& r) { r.source.display.phaseCycles = 1.5f; }, 2 },
        { "random shape", [] (GraphRig& r) { r.source.params.lfoShape = 3; }, 3 },
        { "its next whole cycle brings other values", [] (GraphRig& r) { r.source.display.phaseCycles = 2.01f; }, 4 },
        { "inside that one", [] (GraphRig& r) { r.source.display.phaseCycles = 2.6f; }, 4 },
        { "back to the sine", [] (GraphRig& r) { r.source.params.lfoShape = 0; }, 5 },
        { "depth changes", [] (GraphRig& r) { r.source.params.depth = 0.8f; }, 6 },
        { "mix changes", [] (GraphRig& r) { r.source.params.mix = 0.3f; }, 7 },
        { "effect type changes", [] (GraphRig& r) { r.source.params.effectType = 2; }, 8 },
        { "phaser repaints", [] (GraphRig& r) { r.source.display.phaserCentreHz = 900.0f; }, 8 },
        { "rate changes the info text", [] (GraphRig& r) { r.source.display.lfoPeriodSeconds = 1.0f; }, 9 },
        { "rate alone is no key (the period gives the text)", [] (GraphRig& r) { r.source.params.rateHz = 3.0f; }, 9 },
        { "stages change", [] (GraphRig& r) { r.source.params.phaserStagesIndex = 2; }, 10 },
        { "sync flag changes", [] (GraphRig& r) { r.source.display.synced = true; }, 11 },
        { "stereo offset changes the right curve", [] (GraphRig& r) { r.source.params.stereoPhaseDegrees = 45.0f; },
          12 },
        { "resize", [] (GraphRig& r) { r.graph.setSize (300, 150); }, 13 },
        { "same size again", [] (GraphRig& r) { r.graph.setSize (300, 150); }, 13 },
    };

    for (const auto& step : steps)
    {
        step.change (rig);
        rig.paint();
        // The second paint has no change before it and must reuse the layer; a graph that rebuilt
        // on every paint would overshoot the expected count here.
        rig.paint();
        EXPECT_EQ (rig.graph.getStaticLayerBuildCount(), step.builds) << "after \"" << step.name << "\"";
    }
}

TEST (ModGraphCache, MovingPartsChangeEveryRepaintOverTheSameLayer)
{
    GraphRig rig;
    rig.source.display.phaseCycles = 0.1f;
    const auto first = rig.paint();
    rig.source.display.phaseCycles = 0.6f;
    rig.source.display.lfoLeft = -0.95f;
    const auto second = rig.paint();

    // With a single build for both paints, the differences checked below can only come from what
    // is drawn over the cached layer.
    ASSERT_EQ (rig.graph.getStaticLayerBuildCount(), 1);

    // The LFO playhead moves from 10 % to 60 % of the plot width.
    const auto top = ModGraph::topPanelBounds ((float) graphW, (float) graphH);
    // The plot is taken to start 10 px inside the panel on either side, so its width is 20 px less
    // than the panel's. The probe coordinates depend on this inset and must follow it if the
    // layout changes.
    const auto plotX = top.getX() + 10.0f, plotW = top.getWidth() - 20.0f;
    const auto y = (int) (top.getY() + 30.0f);
    // The factors are half the phases because the plot is two cycles wide: phase 0.1 lies at 0.05
    // of the width and phase 0.6 at 0.3.
    const auto oldX = (int) (plotX + 0.05f * plotW), newX = (int) (plotX + 0.3f * plotW);

    EXPECT_NE (first.getPixelAt (oldX, y), second.getPixelAt (oldX, y)) << "the old playhead must be gone";
    EXPECT_NE (first.getPixelAt (newX, y), second.getPixelAt (newX, y)) << "the new playhead must be drawn";
}

TEST (ModGraphCache, RepaintsOnlyWhatMovedAndNothingWhenNothingDid)
{
    struct Case
    {
        const char* name;
        int effectType;
        // Selects both the margin and the size limit used below. The delay views redraw only
        // narrow parts on a tick, while the other two may redraw their whole bottom plot.
        bool plotMoves; // the view's whole plot changes with the display (tremolo, phaser)
    };

    const Case cases[] = {
        { "chorus", 0, false }, { "flanger", 1, false }, { "phaser", 2, true }, { "tremolo", 3, true }
    };

    for (const auto& c : cases)
    {
        GraphRig rig;
        rig.source.params.effectType = c.effectType;
        rig.source.display.phaseCycles = 0.1f;
        rig.paint();
        // paint() has already taken in this state, so a second refresh finds no difference and
        // must leave the area empty.
        rig.graph.refresh();
        EXPECT_TRUE (rig.graph.getLastRepaintArea().isEmpty())
            << c.name << ": a tick with nothing new must repaint nothing";

        // Every kind of moving value changes at once, so the same step gives each of the four
        // views something to redraw.
        rig.source.display.phaseCycles = 0.12f;
        rig.source.display.delayMs = 9.4f;
        rig.source.display.phaserCentreHz = 640.0f;
        rig.source.display.tremoloGainLeft = 0.8f;
        rig.source.history.fill (0.3f);
        rig.graph.refresh();

        const auto area = rig.graph.getLastRepaintArea();
        const auto bounds = rig.graph.getLocalBounds();
        EXPECT_FALSE (area.isEmpty()) << c.name;
        // Clear of the graph's outer pixels, so the editor behind it is never asked to paint; a
        // changing plot reaches out to the right edge (the renderer's row residue ends there).
        const auto inner =
            c.plotMoves ? bounds.withTrimmedLeft (1).withTrimmedTop (1).withTrimmedBottom (1) : bounds.reduced (1);
        EXPECT_TRUE (inner.contains (area.getBounds())) << c.name << ": " << area.getBounds().toString();

        // Adds up the single rectangles instead of measuring their bounding box, which would also
        // count the untouched space between parts that lie far apart.
        const auto painted = [&area]
        {
            juce::int64 n = 0;

            for (const auto& r : area)
                n += (juce::int64) r.getWidth() * r.getHeight();

            return n;
        }();

        const auto whole = (juce::int64) bounds.getWidth() * bounds.getHeight();
        // The graph has 938 * 296 = 277648 pixels, so a tick may repaint fewer than 138824 of them
        // when the plot moves and fewer than 34706 when it does not.
        EXPECT_LT (painted, whole / (c.plotMoves ? 2 : 8))
            << c.name << ": a tick must repaint the moving parts, not the graph";

        // Depth is part of the static layer, so changing it makes the cached picture stale
        // everywhere and partial repainting would leave old curves on screen.
        rig.source.params.depth = 0.2f;
        rig.graph.refresh();
        EXPECT_EQ (rig.graph.getLastRepaintArea().getBounds(), bounds)
            << c.name << ": a new setting repaints the whole graph";
    }
}

TEST (ModGraphPaint, ZeroSizedGraphPaintsNothing)
{
    // Covers both sides empty and each side empty on its own, since a check on only one of them
    // would let the other through.
    for (const auto& size : { juce::Point<int> (0, 0), juce::Point<int> (0, 200), juce::Point<int> (300, 0) })
    {
        GraphRig rig (size.x, size.y);
        // The target has a real size although the graph has none, so that anything drawn by
        // mistake lands on a pixel that can be found.
        juce::Image image (juce::Image::ARGB, 16, 16, true);
        {
            // The graphics context lives in its own scope and is gone before the pixels are read.
            juce::Graphics g (image);
            rig.graph.refresh();
            // Calls paint() directly, so it is the graph's own handling of an empty size that is
            // tested.
            rig.graph.paint (g);
        }

        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0)
                    << "a " << size.x << " x " << size.y << " graph drew a pixel";

        EXPECT_EQ (rig.graph.getStaticLayerBuildCount(), 0)
            << "no static layer for a " << size.x << " x " << size.y << " graph";
        EXPECT_TRUE (rig.texts.isEmpty()) << "no text for a zero-sized graph";
    }
}

TEST (ModGraphPaint, OpaqueGraphCoversEveryPixelOfItsBounds)
{
    // An opaque component's parent skips painting beneath it: any pixel the graph leaves out
    // would show stale window content.
    for (int type : { 0, 2, 3 })
        for (const auto& size : { juce::Point<int> (graphW, graphH), juce::Point<int> (37, 23) })
        {
            GraphRig rig (size.x, size.y);
            rig.source.params.effectType = type;
            ASSERT_TRUE (rig.graph.isOpaque()) << "the graph must tell its parent it covers its bounds";

            rig.graph.refresh();
            // Created without clearing because the next fill covers it. Magenta serves as the
            // marker for pixels the graph did not touch, so the test depends on the graph never
            // using that exact colour.
            juce::Image image (juce::Image::RGB, size.x, size.y, false);
            juce::Graphics g (image);
            g.fillAll (juce::Colours::magenta);
            rig.graph.paintEntireComponent (g, true);

            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    ASSERT_NE (image.getPixelAt (x, y), juce::Colours::magenta)
                        << "type " << type << ", " << size.x << " x " << size.y << ": pixel (" << x << ", " << y
                        << ") left unpainted";
        }
}

TEST (ModGraphPaint, ScaledWindowsGetTheCachedLayerPixelForPixel)
{
    // At the editor's opening scale the layer is drawn at 85 % and copied back one to one; it
    // must still cover the whole graph and show the same picture as at 100 %.
    for (auto scale : { 0.85f, 0.5f, 1.3f })
    {
        GraphRig rig;
        juce::Component window;
        // Two pixels larger than the scaled graph, so its rounded-up right and bottom edges still
        // lie inside the image.
        window.setSize (juce::roundToInt ((float) graphW * scale) + 2, juce::roundToInt ((float) graphH * scale) + 2);
        juce::Component surface;
        surface.setBounds (0, 0, graphW, graphH);
        // The scale sits on the parent, as a transform. The graph itself keeps its design size and
        // meets the scale only through the graphics context it paints into.
        surface.setTransform (juce::AffineTransform::scale (scale));
        surface.addAndMakeVisible (rig.graph);
        window.addAndMakeVisible (surface);
        rig.graph.setTopLeftPosition (0, 0);
        rig.graph.refresh();

        juce::Image image (juce::Image::RGB, window.getWidth(), window.getHeight(), false);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::magenta);
        window.paintEntireComponent (g, false);

        // Rounded outwards to whole pixels. At 0.85 the graph measures 797.3 x 251.6, which gives
        // 798 x 252.
        const auto covered = juce::Rectangle<float> (0.0f, 0.0f, (float) graphW * scale, (float) graphH * scale)
                                 .getSmallestIntegerContainer();

        // The last column and row are left out because a fractional size covers them only in part
        // and the background may show through. At 0.85 the check ends at x = 796 and y = 250.
        for (int y = 0; y < covered.getBottom() - 1; ++y)
            for (int x = 0; x < covered.getRight() - 1; ++x)
                ASSERT_NE (image.getPixelAt (x, y), juce::Colours::magenta)
                    << "scale " << scale << ": pixel (" << x << ", " << y << ") left unpainted";

        // The bottom panel's fill sits where the unscaled picture puts it.
        const auto panel = bottomPanel();
        // The point is chosen in design pixels and then scaled, so one position serves all three
        // scales.
        const auto probe = juce::Point<float> (panel.getCentreX(), panel.getBottom() - 8.0f) * scale; // below the plot
        EXPECT_TRUE (near (image.getPixelAt ((int) probe.x, (int) probe.y), ModGraph::panelFill, 3))
            << "scale " << scale;
        // One paint at any scale must need exactly one layer.
        EXPECT_EQ (rig.graph.getStaticLayerBuildCount(), 1);
    }
}

TEST (ModGraphPaint, TinyAndExtremeStatesPaintWithoutFault)
{
    // Every field over its full range, including values this edition never sends.
    for (int type : { -1, 0, 1, 2, 3, 4 })
        for (int shape : { 0, 1, 2, 3, 7 })
            for (auto size : { juce::Point<int> (1, 1), juce::Point<int> (40, 60), juce::Point<int> (graphW, graphH) })
            {
                // 6 types, 5 shapes and 3 sizes make 90 combinations, each with a fresh rig. Types
                // -1 and 4, shape 7 and division 42 lie outside the known choices, and a history
                // of 3.0 is far above full scale. Painting has to get through all of them, and the
                // layer count shows that it really drew, even at 1 x 1.
                GraphRig rig (size.x, size.y);
                auto& p = rig.source.params;
                p.effectType = type;
                p.lfoShape = shape;
                p.depth = 1.0f;
                p.mix = 1.0f;
                p.feedback = 0.95f;
                p.stereoPhaseDegrees = 180.0f;
                p.syncDivision = 42;
                p.phaserStagesIndex = 3;
                p.loCutHz = 500.0f;
                rig.source.display.synced = true;
                rig.source.display.phaseCycles = 4095.9f;
                rig.source.display.phaserCentreHz = 30000.0f;
                rig.source.history.fill (3.0f);
                rig.paint();
                EXPECT_EQ (rig.graph.getStaticLayerBuildCount(), 1);
            }
}

//==============================================================================
TEST (ModGraphPixels, ChorusDefaultCurveSwingsBetweenSevenAndElevenMs)
{
    GraphRig rig;
    const auto image = rig.paint();
    const auto plot = bottomPlot();
    // Maps a delay to a row: 0 ms lies on the plot's bottom and 14 ms on its top. 7 ms is thus
    // halfway up and 11 ms is 11 / 14, about 79 %, of the height.
    const auto delayY = [&plot] (float ms) { return plot.bottom() - plot.h * ms / 14.0f; };

    // The box reaches a little past the plot at the top and bottom, because a stroke that follows
    // the edge has part of its thickness outside.
    const auto rows = rowsOfColour (image, ModGraph::typeColour (0), (int) plot.x, (int) (plot.x + plot.w),
                                    (int) plot.y - 2, (int) plot.bottom() + 3);
    ASSERT_TRUE (rows.has_value()) << "no solid chorus curve in the delay plot";

    // Rows count downwards, so the first row of the range belongs to the longest delay and the
    // last to the shortest.
    EXPECT_NEAR ((float) rows->getStart(), delayY (11.0f), 2.0f) << "the curve's top must be 11 ms";
    EXPECT_NEAR ((float) rows->getEnd() - 1.0f, delayY (7.0f), 2.0f) << "the curve's bottom must be 7 ms";
}

TEST (ModGraphPixels, TremoloAtFullDepthTouchesZeroAndHundredPercent)
{
    GraphRig rig;
    rig.source.params.effectType = 3;
    rig.source.params.depth = 1.0f;
    rig.source.params.mix = 1.0f;
    const auto image = rig.paint();
    const auto plot = bottomPlot();

    const auto rows = rowsOfColour (image, ModGraph::typeColour (3), (int) plot.x, (int) (plot.x + plot.w),
                                    (int) plot.y - 2, (int) plot.bottom() + 3);
    ASSERT_TRUE (rows.has_value()) << "no solid tremolo curve in the gain plot";

    EXPECT_NEAR ((float) rows->getStart(), plot.y, 2.0f) << "the curve must reach 100 %";
    EXPECT_NEAR ((float) rows->getEnd() - 1.0f, plot.bottom(), 2.0f) << "the curve must reach 0 %";

    // At half depth it stops at 50 %.
    GraphRig half;
    // Both rigs have the same size, so the plot taken for the first also fits this one. With mix 1
    // and depth 0.5 the gain never drops below 0.5, and the lowest row has to lie half the plot
    // height above the bottom.
    half.source.params.effectType = 3;
    half.source.params.depth = 0.5f;
    half.source.params.mix = 1.0f;
    const auto halfRows = rowsOfColour (half.paint(), ModGraph::typeColour (3), (int) plot.x, (int) (plot.x + plot.w),
                                        (int) plot.y - 2, (int) plot.bottom() + 3);
    ASSERT_TRUE (halfRows.has_value());
    EXPECT_NEAR ((float) halfRows->getEnd() - 1.0f, plot.bottom() - 0.5f * plot.h, 2.0f)
        << "half depth must stop at 50 %";
}

TEST (ModGraphPixels, PhaserAtDepthZeroHasItsNotchColumnAndCentreLineAt600Hz)
{
    GraphRig rig;
    rig.source.params.effectType = 2;
    // Without depth the sweep stands still, so the notch has one known place to look for.
    rig.source.params.depth = 0.0f;
    rig.source.display.phaserCentreHz = 600.0f;
    const auto image = rig.paint();
    const auto plot = bottomPlot();
    const auto colour = ModGraph::typeColour (2);
    // Truncated to a whole column. The checks to the left and right count from it, so they stay
    // next to the line even when the exact position is fractional.
    const auto x600 = (int) ModGraph::phaserX (plot, 600.0);

    ASSERT_TRUE (rig.drew ("600 Hz")) << rig.allTexts();
    // Confirms the calculated response before any pixel is read: if this holds and a pixel check
    // below fails, the fault is in the drawing and not in the maths.
    ASSERT_NEAR (PhaserResponse (600.0, 6, 0.5f, 0.0f, 48000.0, 0.0).magnitudeDb (600.0), -120.0f, 0.01f);

    // The solid trace dives to the bottom (−24 dB and below) right beside the centre line...
    for (auto x : { x600 - 1, x600 + 1 })
    {
        const auto rows = rowsOfColour (image, colour, x, x + 1, (int) plot.y - 2, (int) plot.bottom() + 3);
        ASSERT_TRUE (rows.has_value()) << "no trace in column " << x;
        // Accepts a lowest row from half a pixel above the plot's bottom to two and a half below
        // it, which leaves room for the thickness of the stroke.
        EXPECT_NEAR ((float) rows->getEnd() - 1.0f, plot.bottom() + 1.0f, 1.5f)
            << "the notch must reach the bottom at 600 Hz";
    }

    // ...while at 30 Hz it stays near 0 dB.
    const auto x30 = (int) ModGraph::phaserX (plot, 30.0);
    const auto rows30 = rowsOfColour (image, colour, x30, x30 + 1, (int) plot.y - 2, (int) plot.bottom() + 3);
    ASSERT_TRUE (rows30.has_value());
    // A smaller y means a higher level, so the lowest trace pixel in this column must still be
    // above the -3 dB line.
    EXPECT_LT ((float) rows30->getEnd(), ModGraph::phaserY (plot, -3.0f)) << "no notch at 30 Hz";

    // The white centre line: the column at x(600) is lighter than the panel beside it, above the trace.
    const auto y = (int) plot.y + 3;
    const auto onLine = image.getPixelAt (x600, y), beside = image.getPixelAt (x600 + 4, y);
    EXPECT_TRUE (near (beside, ModGraph::panelFill, 3)) << "beside the centre line only the panel shows";
    // Alpha 76 of 255 is about 0.3, so the expected colour is the panel fill moved 30 % of the way
    // to white. This holds only where nothing but the panel lies under the line.
    EXPECT_TRUE (near (onLine, ModGraph::panelFill.interpolatedWith (juce::Colours::white, 76.0f / 255.0f), 4))
        << "the centre line is white at alpha 76";
}

//==============================================================================
TEST (ModGraphTimer, DoesNothingWhileHiddenAndRefreshesWhileShowing)
{
    // Uses the fake source without a rig, because a rig stops the timer at once and this test
    // first has to see it running, at 33 ms or about 30 ticks a second.
    FakeGraphSource source;
    juce::Component window;
    window.setSize (graphW, graphH);

    ModGraph graph (source);
    EXPECT_TRUE (graph.isTimerRunning());
    EXPECT_EQ (graph.getTimerInterval(), 33);
    graph.stopTimer();
    graph.setBounds (0, 0, graphW, graphH);
    window.addAndMakeVisible (graph);

    // The graph is visible in its parent, but the window is not on the desktop yet. Its own
    // visibility flag is thus not enough; the whole chain up to the screen counts.
    graph.timerCallback();
    EXPECT_EQ (source.reads, 0) << "a graph in a window that is not on screen must not read anything";

    // Checked before addToDesktop(), which needs a working X display.
    ASSERT_TRUE (windowManagerAtomsInterned) << "no X display";
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (graph.isShowing());
    // Changed only once the window is showing, so finding this value in the graph proves that the
    // tick copied the display as well as the settings.
    source.display.phaseCycles = 1.25f;
    graph.timerCallback();
    EXPECT_EQ (source.reads, 1) << "a showing graph reads once per tick";
    EXPECT_EQ (graph.getDisplay().phaseCycles, 1.25f);

    // Hides only the parent; the graph's own flag stays set. The steps after it turn this around,
    // with a showing window and a hidden graph, and the read count must stay at 1 in both.
    window.setVisible (false);
    graph.timerCallback();
    EXPECT_EQ (source.reads, 1) << "a hidden window must stop the graph's timer work";

    window.setVisible (true);
    graph.setVisible (false);
    graph.timerCallback();
    EXPECT_EQ (source.reads, 1) << "a hidden graph must do no timer work";

    window.removeFromDesktop();
}

//==============================================================================
// The same pictures through kavrel-snapshot, as a user makes them: the whole editor of a processor
// set to a state, at window scale 1 so design pixels are image pixels.
namespace
{
    struct EditorSnapshot
    {
        juce::Image image;
        juce::String output;
        // Stays at -1 when the tool cannot be started, so the tests' check for 0 fails before they
        // look at an empty image.
        int exitCode = -1;
    };

    // Runs the tool with the given options and the output path as its last argument, then loads
    // the picture it wrote. An image that cannot be read comes back invalid, not as an error.
    EditorSnapshot runSnapshot (const juce::StringArray& args)
    {
        const auto file = juce::File::createTempFile (".png");
        juce::StringArray command { KAVREL_SNAPSHOT_TOOL, "--scale", "1" };
        command.addArray (args);
        command.add (file.getFullPathName());

        EditorSnapshot result;
        juce::ChildProcess tool;

        if (kavrel::test::startChildProcess (tool, command))
        {
            // The output is read to its end before waiting. In the other order a child that fills
            // the pipe would block on writing while this side waits for it to exit.
            result.output = tool.readAllProcessOutput();
            // By now the child has normally closed its output, so the 60 s limit covers just the
            // rest of its shutdown and not its whole running time.
            tool.waitForProcessToFinish (60000);
            result.exitCode = (int) tool.getExitCode();
            result.image = juce::ImageFileFormat::loadFrom (file);
        }

        // The temporary file is removed whether or not the tool ran; the loaded image no longer
        // needs it.
        file.deleteFile();
        return result;
    }

    // The graph's place in the editor (design px).
    constexpr int graphLeft = 12, graphTop = 52;

    // The bottom view's plot, in editor pixels.
    ModGraph::Plot editorPlot()
    {
        // Plot coordinates are relative to the graph, so they are shifted by its position in the
        // editor: a point at (0, 0) in the graph is pixel (12, 52) in the snapshot. The size needs
        // no change as long as the scale is 1.
        auto plot = bottomPlot();
        plot.x += (float) graphLeft;
        plot.y += (float) graphTop;
        return plot;
    }

    std::optional<juce::Range<int>> curveRows (const juce::Image& image, int effectType, int x0, int x1)
    {
        const auto plot = editorPlot();
        return rowsOfColour (image, ModGraph::typeColour (effectType), x0, x1, (int) plot.y - 2,
                             (int) plot.bottom() + 3);
    }
} // namespace

TEST (ModGraphSnapshot, ChorusDefaultSwingsBetweenSevenAndElevenMs)
{
    const auto shot = runSnapshot ({});
    ASSERT_EQ (shot.exitCode, 0) << shot.output;
    // Proves that the picture really is at scale 1. At any other width the fixed offsets would
    // point to the wrong pixels and the curve checks would mean nothing.
    ASSERT_EQ (shot.image.getWidth(), 1080) << shot.output;

    const auto plot = editorPlot();
    const auto rows = curveRows (shot.image, 0, (int) plot.x, (int) (plot.x + plot.w));
    ASSERT_TRUE (rows.has_value()) << "no solid chorus curve in the editor's graph";
    // The same 0 to 14 ms axis as in the pixel test, but the state now comes from the tool's
    // defaults and not from the fake source.
    EXPECT_NEAR ((float) rows->getStart(), plot.bottom() - plot.h * 11.0f / 14.0f, 2.0f)
        << "top of the curve must be 11 ms";
    EXPECT_NEAR ((float) rows->getEnd() - 1.0f, plot.bottom() - plot.h * 7.0f / 14.0f, 2.0f)
        << "bottom of the curve must be 7 ms";
}

TEST (ModGraphSnapshot, TremoloAtFullDepthSpansZeroToHundredPercent)
{
    // The command-line form of the state used in the pixel test: effect type 3 by name, with depth
    // and mix as percentages instead of 1.0.
    const auto shot = runSnapshot ({ "--type", "Tremolo", "--depth", "100", "--mix", "100", "--play", "0.25" });
    ASSERT_EQ (shot.exitCode, 0) << shot.output;

    const auto plot = editorPlot();
    const auto rows = curveRows (shot.image, 3, (int) plot.x, (int) (plot.x + plot.w));
    ASSERT_TRUE (rows.has_value()) << "no solid tremolo curve in the editor's graph";
    EXPECT_NEAR ((float) rows->getStart(), plot.y, 2.0f) << "the curve must reach 100 %";
    EXPECT_NEAR ((float) rows->getEnd() - 1.0f, plot.bottom(), 2.0f) << "the curve must reach 0 %";
}

TEST (ModGraphSnapshot, PhaserAtDepthZeroHasItsNotchColumnAt600Hz)
{
    // Only type and depth are given here, so the 600 Hz centre has to come out of the tool's own
    // run and is not set by hand as in the pixel test.
    const auto shot = runSnapshot ({ "--type", "Phaser", "--depth", "0", "--play", "0.25" });
    ASSERT_EQ (shot.exitCode, 0) << shot.output;

    const auto plot = editorPlot();
    const auto x600 = (int) ModGraph::phaserX (plot, 600.0);

    for (auto x : { x600 - 1, x600 + 1 })
    {
        // A range one column wide, so a match cannot come from a neighbouring part of the trace.
        const auto rows = curveRows (shot.image, 2, x, x + 1);
        ASSERT_TRUE (rows.has_value()) << "no trace in column " << x;
        EXPECT_NEAR ((float) rows->getEnd() - 1.0f, plot.bottom() + 1.0f, 1.5f)
            << "the notch at 600 Hz must reach the bottom";
    }

    const auto x30 = (int) ModGraph::phaserX (plot, 30.0);
    const auto rows30 = curveRows (shot.image, 2, x30, x30 + 1);
    ASSERT_TRUE (rows30.has_value());
    EXPECT_LT ((float) rows30->getEnd(), ModGraph::phaserY (plot, -3.0f)) << "no notch at 30 Hz";

    // Three rows below the plot's top, where the line crosses bare panel and its blended colour
    // can be predicted.
    const auto y = (int) plot.y + 3;
    EXPECT_TRUE (near (shot.image.getPixelAt (x600, y),
                       ModGraph::panelFill.interpolatedWith (juce::Colours::white, 76.0f / 255.0f), 4))
        << "the white centre line must sit at x(600)";
}
