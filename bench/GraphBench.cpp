// Repaint cost of the modulation graph (each view) and the level meter at their default sizes,
// drawn by JUCE's software renderer into an opaque juce::Image (as a window's backing store), and
// the cost per second of an open editor repainting both at 30 frames per second, at the window's
// opening and largest sizes. Beside them, in the same run: JUCE's own live display
// (juce::AudioVisualiserComponent at the graph's size) and the bare blit of a graph-sized image.
//
// Counters: "ms/frame" per repaint (the thread's CPU time), and for the editor "core%@30fps" =
// share of one core spent on 30 repaints per second and "painted%" = share of the window's pixels
// repainted. Run under a display (xvfb-run) so JUCE's GUI can start.

#include "Editor/KavrelModAudioProcessorEditor.h"
#include "Editor/LevelMeter.h"
#include "Editor/ModGraph.h"
#include "Engine/ModLaws.h"
#include "Engine/PhaserResponse.h"
#include "Processor/MeterSource.h"

#include <benchmark/benchmark.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <complex>
#include <memory>
#include <utility>
#include <vector>

namespace
{
    constexpr int graphW = 938, graphH = 296; // design pixels (editor layout)
    constexpr int meterW = 110, meterH = 296;
    constexpr double designW = 1080.0, designH = 560.0;
    constexpr float defaultScale = 0.85f;          // the editor's window scale when it first opens
    constexpr int largestW = 1404, largestH = 728; // the largest window (scale 1.3)
    constexpr double framesPerSecond = 30.0;
    constexpr double lfoRateHz = 0.5;

    void startGui()
    {
        // Never shut down: the benchmarks run until exit, and JUCE's shutdown would run after the
        // statics it relies on are gone.
        static auto* gui = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (gui);
    }

    // An engine-like state that moves on by one frame at a time at 0.5 Hz.
    struct MovingSource : ModGraph::Source, MeterSource
    {
        ModParams params;
        double phase = 0.0; // cycles
        float level = 0.5f;

        void advance()
        {
            phase = std::fmod (phase + lfoRateHz / framesPerSecond, 4096.0);
            level = 0.3f + 0.2f * (float) std::sin (phase * 6.283185307179586 * 7.0);
        }

        ModParams buildModParams() const override { return params; }

        EngineDisplay getEngineDisplay() const override
        {
            const auto d = juce::jlimit (0.0f, 1.0f, params.depth);
            const auto left = (float) std::sin (6.283185307179586 * phase);
            EngineDisplay e;
            e.phaseCycles = (float) phase;
            e.phaseFraction = (float) (phase - std::floor (phase));
            e.lfoLeft = left;
            e.lfoRight = (float) std::sin (6.283185307179586 * (phase + 0.25));
            e.delayMs = kavrel::engine::chorusDelayMs (left, d);
            e.tremoloGainLeft = 1.0f - (0.5f - 0.5f * left) * d;
            e.tremoloGainRight = 1.0f - (0.5f - 0.5f * e.lfoRight) * d;
            e.phaserCentreHz = (float) kavrel::engine::phaserCentreHz (left, d);
            e.lfoPeriodSeconds = (float) (1.0 / lfoRateHz);
            return e;
        }

        void copyLevelHistory (std::array<float, ModGraph::historySize>& h) const override
        {
            for (size_t i = 0; i < h.size(); ++i)
                h[i] = level * (0.8f + 0.2f * (float) std::sin (0.1 * (double) i + phase * 40.0));
        }

        float getLevel (bool isOutput, int channel) override
        {
            return level * (isOutput ? 0.9f : 1.0f) * (channel == 0 ? 1.0f : 0.8f);
        }
    };

    // CPU time of this thread: the share of a core a frame takes, whatever else the machine runs.
    double threadSeconds()
    {
#if defined(_WIN32)
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
#else
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
#endif
    }

    // Runs frame() once per iteration, after between() (untimed), and times the frames by hand too
    // (this thread's CPU time), for counters that need the time per frame.
    template <typename Frame, typename Between>
    void runFrames (benchmark::State& state, Frame&& frame, Between&& between, double framesPerSecondForCounter = 0.0)
    {
        double spent = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            between();
            state.ResumeTiming();

            const auto start = threadSeconds();
            frame();
            spent += threadSeconds() - start;
        }

        const auto perFrame = spent / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
        state.counters["ms/frame"] = perFrame * 1000.0;

        if (framesPerSecondForCounter > 0.0)
            state.counters["core%@30fps"] = perFrame * framesPerSecondForCounter * 100.0;
    }

    template <typename Frame>
    void runFrames (benchmark::State& state, Frame&& frame)
    {
        runFrames (state, std::forward<Frame> (frame), [] {});
    }

    //==============================================================================
    // A stopped graph of one effect type at its layout size, painting into an opaque image.
    // startGui() first.
    struct GraphPainter
    {
        explicit GraphPainter (int effectType)
        {
            source.params.effectType = effectType;
            graph.stopTimer();
            graph.setSize (graphW, graphH);
        }

        void paintAt (double phase)
        {
            source.phase = phase;
            graph.refresh();
            graph.paint (g);
            benchmark::DoNotOptimize (image.getPixelData());
        }

        MovingSource source;
        ModGraph graph { static_cast<ModGraph::Source&> (source) };
        juce::Image image { juce::Image::RGB, graphW, graphH, true };
        juce::Graphics g { image };
    };

    // One graph repaint with the static layer cached (the common frame).
    void graphFrame (benchmark::State& state, int effectType)
    {
        startGui();
        GraphPainter painter (effectType);
        painter.paintAt (0.0); // builds the static layer

        // Inside one cycle: only the moving parts are drawn anew.
        runFrames (state, [&] { painter.paintAt (0.1 + 0.8 * (double) (state.iterations() % 100) / 100.0); });
    }

    // One graph repaint that also redraws the static layer (once per LFO cycle).
    void graphRebuild (benchmark::State& state, int effectType)
    {
        startGui();
        GraphPainter painter (effectType);
        double cycle = 0.0;

        runFrames (state,
                   [&]
                   {
                       cycle += 1.0; // a new whole cycle on every frame
                       painter.paintAt (std::fmod (cycle, 4096.0) + 0.3);
                   });
    }

    void meterFrame (benchmark::State& state)
    {
        startGui();
        MovingSource source;
        LevelMeter meter (&source);
        meter.stopTimer();
        meter.setSize (meterW, meterH);
        juce::Image image (juce::Image::RGB, meterW, meterH, true);
        juce::Graphics g (image);

        runFrames (state,
                   [&]
                   {
                       source.advance();
                       meter.timerCallback();
                       meter.paint (g);
                       benchmark::DoNotOptimize (image.getPixelData());
                   });
    }

    //==============================================================================
    // The open editor at a window size, repainted where the graph and the meter ask to be (the
    // areas a host window invalidates and paints) once per 33 ms tick, into an opaque image as a
    // window's backing store. Between frames, untimed, the processor runs the 33 ms of audio
    // (a 1 kHz sine) that a host would have sent, so the LFO moves at 0.5 Hz and the graph's
    // static layer is redrawn on every 60th frame, as in use.
    void editorFrame (benchmark::State& state, int effectType, int width, int height)
    {
        startGui();

        const auto home = juce::File::createTempFile ("kavrel-graph-bench");
        home.createDirectory();

        {
            KavrelModAudioProcessor processor (home.getChildFile ("UserPresets.xml"));
            processor.parameters.state.setProperty ("updateCheckOff", true, nullptr); // stays offline
            auto* type = processor.parameters.getParameter (kavrel::ids::type);
            type->setValueNotifyingHost (type->convertTo0to1 ((float) effectType));

            constexpr double sampleRate = 48000.0;
            constexpr int blockLength = 1600; // 33.3 ms
            processor.setPlayConfigDetails (2, 2, sampleRate, blockLength);
            processor.prepareToPlay (sampleRate, blockLength);

            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            auto* modEditor = dynamic_cast<KavrelModAudioProcessorEditor*> (editor.get());

            auto* graphPart = modEditor != nullptr
                                  ? dynamic_cast<ModGraph*> (modEditor->getCanvas().findChildWithID ("graph"))
                                  : nullptr;
            auto* meterPart = modEditor != nullptr
                                  ? dynamic_cast<LevelMeter*> (modEditor->getCanvas().findChildWithID ("meter"))
                                  : nullptr;

            if (graphPart == nullptr || meterPart == nullptr)
            {
                state.SkipWithError ("the processor made no editor with a graph and a meter");
                return;
            }

            editor->setSize (width, height);
            auto& graph = *graphPart;
            auto& meter = *meterPart;
            graph.stopTimer();
            meter.stopTimer();

            juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
            {
                juce::Graphics first (image);
                editor->paintEntireComponent (first, false);
            }

            juce::AudioBuffer<float> block (2, blockLength);
            juce::MidiBuffer midi;
            juce::int64 frames = 0;
            double repaintedPixels = 0.0;

            runFrames (
                state,
                [&]
                {
                    graph.refresh();
                    meter.timerCallback();

                    juce::RectangleList<int> dirty;

                    for (const auto& area : graph.getLastRepaintArea())
                        dirty.add (editor->getLocalArea (&graph, area));

                    for (const auto& area : meter.getLastRepaintArea())
                        dirty.add (editor->getLocalArea (&meter, area));

                    dirty.clipTo (editor->getLocalBounds());

                    if (! dirty.isEmpty())
                    {
                        juce::Graphics g (image);
                        g.reduceClipRegion (dirty);
                        editor->paintEntireComponent (g, false);
                    }

                    for (const auto& area : dirty)
                        repaintedPixels += (double) area.getWidth() * (double) area.getHeight();

                    benchmark::DoNotOptimize (image.getPixelData());
                },
                [&]
                {
                    for (int i = 0; i < blockLength; ++i)
                    {
                        const auto x =
                            0.5f * (float) std::sin (6.283185307179586 * 1000.0 * (double) (frames + i) / sampleRate);
                        block.setSample (0, i, x);
                        block.setSample (1, i, x);
                    }

                    frames += blockLength;
                    processor.processBlock (block, midi);
                },
                framesPerSecond);

            // Share of the window's pixels painted per frame.
            state.counters["painted%"] = 100.0 * repaintedPixels
                                         / ((double) juce::jmax ((benchmark::IterationCount) 1, state.iterations())
                                            * (double) width * (double) height);
        }

        home.deleteRecursively();
    }

    //==============================================================================
    // JUCE's own live display at the graph's size: two channels scrolling, 256 samples of history.
    void peerVisualiser (benchmark::State& state)
    {
        startGui();
        juce::AudioVisualiserComponent visualiser (2);
        visualiser.setBufferSize (256);
        visualiser.setSamplesPerBlock (48);
        visualiser.setSize (graphW, graphH);
        juce::AudioBuffer<float> block (2, 48);
        juce::Image image (juce::Image::RGB, graphW, graphH, true);
        juce::Graphics g (image);
        int n = 0;

        runFrames (state,
                   [&]
                   {
                       for (int c = 0; c < 2; ++c)
                           for (int i = 0; i < 48; ++i)
                               block.setSample (c, i, 0.5f * std::sin (0.01f * (float) (n + i) + (float) c));

                       n += 48;
                       visualiser.pushBuffer (block);
                       visualiser.paint (g);
                       benchmark::DoNotOptimize (image.getPixelData());
                   });
    }

    // The phaser view's response model alone: one channel's 4 × 894 evaluations per frame, as the graph
    // makes them (points computed once, extremes in squared gain), beside the same formula written with
    // std::complex and a log per evaluation, as the graph evaluated it before.
    constexpr int phaserEvaluations = 4 * 894;

    double phaserFrequency (int i) { return 20.0 * std::pow (1000.0, (double) i / (double) (phaserEvaluations - 1)); }

    void phaserModel (benchmark::State& state)
    {
        std::vector<PhaserResponse::Point> points;

        for (int i = 0; i < phaserEvaluations; ++i)
            points.push_back (PhaserResponse::pointAt (phaserFrequency (i), 48000.0));

        double centre = 600.0;

        for (auto _ : state)
        {
            centre = centre > 2000.0 ? 300.0 : centre * 1.01;
            const PhaserResponse model (centre, 6, 0.5f, 0.0f, 48000.0, 0.0);
            float sum = 0.0f;

            for (int i = 0; i < phaserEvaluations; i += 4)
            {
                auto low = model.power (points[(size_t) i]), high = low;

                for (int s = 1; s < 4; ++s)
                {
                    const auto p = model.power (points[(size_t) (i + s)]);
                    low = std::min (low, p);
                    high = std::max (high, p);
                }

                sum += PhaserResponse::powerToDb (low) + PhaserResponse::powerToDb (high);
            }

            benchmark::DoNotOptimize (sum);
        }

        state.counters["ns/eval"] = benchmark::Counter ((double) phaserEvaluations * (double) state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void phaserModelStdComplex (benchmark::State& state)
    {
        using Complex = std::complex<double>;
        constexpr double pi = 3.141592653589793;
        double centre = 600.0;

        for (auto _ : state)
        {
            centre = centre > 2000.0 ? 300.0 : centre * 1.01;
            const auto t = std::tan (pi * centre / 48000.0);
            const auto a = (1.0 - t) / (1.0 + t);
            float sum = 0.0f;

            for (int i = 0; i < phaserEvaluations; ++i)
            {
                const auto w = 2.0 * pi * phaserFrequency (i) / 48000.0;
                const Complex z { std::cos (-w), std::sin (-w) };
                const auto h1 = (z - a) / (1.0 - a * z);
                Complex h { 1.0, 0.0 };

                for (int k = 0; k < 6; ++k)
                    h *= h1;

                const auto y = 0.5 + 0.5 * h;
                sum += (float) (20.0 * std::log10 (std::max (std::abs (y), 1e-6)));
            }

            benchmark::DoNotOptimize (sum);
        }

        state.counters["ns/eval"] = benchmark::Counter ((double) phaserEvaluations * (double) state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    // The floor of any repaint of that size: one blit of a graph-sized cached image.
    void baselineBlit (benchmark::State& state)
    {
        startGui();
        juce::Image layer (juce::Image::ARGB, graphW, graphH, true);
        juce::Graphics (layer).fillAll (juce::Colour (0xc010141d));
        juce::Image image (juce::Image::RGB, graphW, graphH, true);
        juce::Graphics g (image);

        runFrames (state,
                   [&]
                   {
                       g.drawImageAt (layer, 0, 0);
                       benchmark::DoNotOptimize (image.getPixelData());
                   });
    }

    [[maybe_unused]] const auto registered = []
    {
        const auto unit = benchmark::kMicrosecond;
        const char* views[] = { "Chorus", "Flanger", "Phaser", "Tremolo" };

        for (int t = 0; t < 4; ++t)
        {
            benchmark::RegisterBenchmark ((std::string ("Graph/Frame/") + views[t]).c_str(),
                                          [t] (benchmark::State& s) { graphFrame (s, t); })
                ->Unit (unit);
            benchmark::RegisterBenchmark ((std::string ("Graph/Rebuild/") + views[t]).c_str(),
                                          [t] (benchmark::State& s) { graphRebuild (s, t); })
                ->Unit (unit);
        }

        benchmark::RegisterBenchmark ("Meter/Frame", meterFrame)->Unit (unit);
        benchmark::RegisterBenchmark ("Phaser/Model", phaserModel)->Unit (unit);
        benchmark::RegisterBenchmark ("Peer/Phaser/Model/StdComplex", phaserModelStdComplex)->Unit (unit);
        // The window at its opening scale and at its largest.
        const std::pair<const char*, juce::Point<int>> sizes[] = {
            { "Default", { juce::roundToInt (designW * defaultScale), juce::roundToInt (designH * defaultScale) } },
            { "Largest", { largestW, largestH } }
        };

        // KAVREL_GRAPH_BENCH_FRAMES=N runs each open-editor benchmark for exactly N frames, one
        // run, so instruction counts (callgrind) compare the same frames whatever the speed.
        const auto fixedFrames =
            juce::SystemStats::getEnvironmentVariable ("KAVREL_GRAPH_BENCH_FRAMES", {}).getIntValue();

        for (const auto& [sizeName, size] : sizes)
            for (int t = 0; t < 4; ++t)
            {
                auto* editorBench = benchmark::RegisterBenchmark (
                                        (std::string ("Editor/Frame/") + sizeName + "/" + views[t]).c_str(),
                                        [t, size = size] (benchmark::State& s) { editorFrame (s, t, size.x, size.y); })
                                        ->Unit (unit);

                if (fixedFrames > 0)
                    editorBench->Iterations (fixedFrames);
            }
        benchmark::RegisterBenchmark ("Peer/Frame/AudioVisualiserComponent", peerVisualiser)->Unit (unit);
        benchmark::RegisterBenchmark ("Baseline/Frame/ImageBlit", baselineBlit)->Unit (unit);
        return true;
    }();
} // namespace
