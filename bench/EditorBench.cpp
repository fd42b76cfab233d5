// Cost of one full repaint of the open editor at its default scale (918 x 476 px) in JUCE's
// software renderer, beside JUCE's generic editor of the same processor at the same size.
// Needs a display (run under xvfb-run on a headless machine); without one it is skipped.

#include "Processor/KavrelModAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
    constexpr int width = 918, height = 476;

    // Milliseconds per repaint of the last run of each side, for the ratio line.
    double kavrelMs = 0.0, peerMs = 0.0;

    template <typename MakeEditor>
    void repaintEditor (benchmark::State& state, MakeEditor&& makeEditor, double& resultMs)
    {
        juce::ScopedJuceInitialiser_GUI juce;

        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            state.SkipWithError ("no display: run under xvfb-run");
            return;
        }

        // A scratch home: opening an editor reads the window settings and user presets.
        const auto home = juce::File::createTempFile ("kavrel-bench-home");
        home.createDirectory();
        KavrelModAudioProcessor processor (home.getChildFile ("UserPresets.xml"));

        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (makeEditor (processor));
            editor->setSize (width, height);

            juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

            const auto start = juce::Time::getMillisecondCounterHiRes();

            for (auto _ : state)
            {
                juce::Graphics g (image);
                editor->paintEntireComponent (g, true);
                benchmark::DoNotOptimize (image.getPixelAt (width / 2, height / 2));
            }

            if (state.iterations() > 0)
                resultMs = (juce::Time::getMillisecondCounterHiRes() - start) / (double) state.iterations();
        }

        home.deleteRecursively();
    }

    // Printed when the program ends, after the engine table.
    struct RatioLine
    {
        ~RatioLine()
        {
            if (kavrelMs > 0.0 && peerMs > 0.0)
                std::printf ("\nEditor repaint at %d x %d, software renderer (wall ms): Kavrel %.3f, "
                             "juce::GenericAudioProcessorEditor %.3f, ratio %.2f\n",
                             width, height, kavrelMs, peerMs, kavrelMs / peerMs);
        }
    } ratioLine;

    void kavrelEditor (benchmark::State& state)
    {
        repaintEditor (
            state, [] (KavrelModAudioProcessor& p) { return p.createEditorIfNeeded(); }, kavrelMs);
    }

    void genericEditor (benchmark::State& state)
    {
        repaintEditor (
            state, [] (KavrelModAudioProcessor& p) { return new juce::GenericAudioProcessorEditor (p); }, peerMs);
    }
}

BENCHMARK (kavrelEditor)->Name ("Editor/KavrelRepaint")->Unit (benchmark::kMillisecond);
BENCHMARK (genericEditor)->Name ("Editor/GenericEditorRepaint")->Unit (benchmark::kMillisecond);
