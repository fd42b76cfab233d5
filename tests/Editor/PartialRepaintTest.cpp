// The open editor as a window shows it: on every tick only what the graph and the meter ask to be
// repainted is painted over the last picture, and that picture must stay pixel for pixel the one
// a whole repaint gives, for every view, at the opening and the largest window size, through LFO
// cycles, level changes and a setting changed on the way.
#include "EditorTestSupport.h"
#include "Editor/LevelMeter.h"
#include "Editor/ModGraph.h"
#include "Processor/KavrelModAudioProcessor.h"
#include "Processor/ParameterLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockLength = 1600; // one 33 ms tick of audio

    class OpenEditor
    {
    public:
        OpenEditor (int effectType, int width, int height) : processor (home.get().getChildFile ("UserPresets.xml"))
        {
            processor.parameters.state.setProperty ("updateCheckOff", true, nullptr);
            set (kavrel::ids::type, (float) effectType);
            set (kavrel::ids::rate, 3.0f); // a new LFO cycle every 10 ticks
            processor.setPlayConfigDetails (2, 2, sampleRate, blockLength);
            processor.prepareToPlay (sampleRate, blockLength);

            editor.reset (processor.createEditorIfNeeded());
            auto* modEditor = dynamic_cast<KavrelModAudioProcessorEditor*> (editor.get());

            if (modEditor != nullptr)
            {
                graph = &part<ModGraph> (*modEditor, "graph");
                meter = &part<LevelMeter> (*modEditor, "meter");
            }

            editor->setSize (width, height);

            if (graph != nullptr && meter != nullptr)
            {
                graph->stopTimer();
                meter->stopTimer();
            }

            screen = paintWhole();
        }

        ~OpenEditor()
        {
            editor.reset();
            processor.releaseResources();
        }

        bool isComplete() const { return graph != nullptr && meter != nullptr; }

        void set (const char* id, float value)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        // 33 ms of a 1 kHz sine at `level` through the processor.
        void play (float level)
        {
            for (int i = 0; i < blockLength; ++i)
            {
                const auto x = level
                               * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) (frames + i)
                                                   / sampleRate);
                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }

            frames += blockLength;
            processor.processBlock (block, midi);
        }

        // One tick: the graph and the meter refresh, and what they asked for is painted over the
        // last picture, clipped to those areas as a window clips its repaint.
        juce::int64 tick()
        {
            graph->refresh();
            meter->timerCallback();

            juce::RectangleList<int> dirty;

            for (const auto& area : graph->getLastRepaintArea())
                dirty.add (editor->getLocalArea (graph, area));

            for (const auto& area : meter->getLastRepaintArea())
                dirty.add (editor->getLocalArea (meter, area));

            juce::int64 pixels = 0;

            for (const auto& area : dirty)
                pixels += (juce::int64) area.getWidth() * area.getHeight();

            if (! dirty.isEmpty())
            {
                juce::Graphics g (screen);
                g.reduceClipRegion (dirty);
                editor->paintEntireComponent (g, false);
            }

            return pixels;
        }

        juce::Image paintWhole() const
        {
            juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
            return image;
        }

        juce::Image screen;

    private:
        kavrel::test::ScratchHome home;
        KavrelModAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        ModGraph* graph = nullptr;
        LevelMeter* meter = nullptr;
        juce::AudioBuffer<float> block { 2, blockLength };
        juce::MidiBuffer midi;
        juce::int64 frames = 0;
    };

    // Where two pictures differ: the count and the first pixel, for the message.
    struct Difference
    {
        int count = 0;
        juce::Point<int> first;
    };

    Difference compare (const juce::Image& a, const juce::Image& b)
    {
        Difference d;
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly),
            db (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (da.getPixelColour (x, y) != db.getPixelColour (x, y) && d.count++ == 0)
                    d.first = { x, y };

        return d;
    }
} // namespace

class PartialRepaint : public ::testing::TestWithParam<std::tuple<int, juce::Point<int>>>
{};

TEST_P (PartialRepaint, LeavesTheSamePixelsAsAWholeRepaint)
{
    const auto [effectType, size] = GetParam();
    OpenEditor editor (effectType, size.x, size.y);
    ASSERT_TRUE (editor.isComplete()) << "the editor has no graph and meter";

    juce::int64 painted = 0;
    int ticks = 0;

    // Loud, then a step down and silence (bars, peaks and readouts fall), then loud again with a
    // new depth on the way; more than three LFO cycles in all.
    const float levels[] = { 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.3f, 0.3f, 0.0f };

    for (int round = 0; round < 4; ++round)
    {
        if (round == 2)
        {
            // The knob repaints itself; the graph learns of the setting on its next tick.
            editor.set (kavrel::ids::depth, 30.0f);
            editor.screen = editor.paintWhole();
        }

        for (const auto level : levels)
        {
            editor.play (level);
            painted += editor.tick();
            ++ticks;

            const auto d = compare (editor.screen, editor.paintWhole());
            ASSERT_EQ (d.count, 0) << "tick " << ticks << ": " << d.count
                                   << " pixels differ from a whole repaint, the first at " << d.first.toString();
        }
    }

    // What was repainted stays a fraction of the window (the setting and the new cycles repaint the graph).
    EXPECT_LT (painted, (juce::int64) ticks * size.x * size.y / 2);
}

namespace
{
    std::string caseName (const ::testing::TestParamInfo<PartialRepaint::ParamType>& info)
    {
        const char* views[] = { "Chorus", "Flanger", "Phaser", "Tremolo" };
        return std::string (views[std::get<0> (info.param)])
               + (std::get<1> (info.param).x == 918 ? "AtOpeningSize" : "AtLargestSize");
    }
} // namespace

INSTANTIATE_TEST_SUITE_P (ViewsAndSizes, PartialRepaint,
                          ::testing::Combine (::testing::Values (0, 1, 2, 3),
                                              ::testing::Values (juce::Point<int> (918, 476),
                                                                 juce::Point<int> (1404, 728))),
                          caseName);
