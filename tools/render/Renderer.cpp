#include "Renderer.h"

#include "Console.h"

#include <cmath>
#include <iostream>

namespace kavrel::render
{
    namespace
    {
        // Percent done on stderr: one rewritten line on a terminal, else a line per 10 %.
        class ProgressLine
        {
        public:
            ProgressLine (juce::int64 total, bool enabled) : totalSamples (juce::jmax<juce::int64> (1, total)),
                                                             active (enabled),
                                                             terminal (isStderrTerminal())
            {
            }

            void update (juce::int64 done)
            {
                if (! active)
                    return;

                const auto percent = (int) (100 * done / totalSamples);
                const auto step = terminal ? 1 : 10;

                if (percent / step == lastShown / step)
                    return;

                lastShown = percent;

                if (terminal)
                    std::cerr << "\rRendering " << percent << " %" << std::flush;
                else
                    std::cerr << "Rendering " << percent << " %" << std::endl;
            }

            void finish()
            {
                if (active && terminal)
                    std::cerr << "\r" << std::string (20, ' ') << "\r" << std::flush;
            }

        private:
            const juce::int64 totalSamples;
            const bool active;
            const bool terminal;
            int lastShown = 0;
        };

        bool allFinite (const juce::AudioBuffer<float>& buffer, int numSamples)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto* samples = buffer.getReadPointer (c);

                for (int i = 0; i < numSamples; ++i)
                    if (! std::isfinite (samples[i]))
                        return false;
            }

            return true;
        }
    } // namespace

    juce::Result render (HostedPlugin& plugin,
                         RenderPlayHead& playHead,
                         const RenderSource& source,
                         SoundFileWriter& writer,
                         int blockSize,
                         juce::int64 tailSamples,
                         bool showProgress,
                         RenderStats& stats)
    {
        const auto numChannels = plugin.getNumChannels();
        const auto total = source.lengthInSamples + tailSamples;

        juce::AudioBuffer<float> block (numChannels, blockSize);
        ProgressLine progress (total, showProgress);
        stats = {};
        playHead.rewind();

        for (juce::int64 position = 0; position < total;)
        {
            const auto numSamples = (int) juce::jmin<juce::int64> (blockSize, total - position);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, numSamples);
            view.clear();

            const auto fromSource = (int) juce::jlimit<juce::int64> (0, numSamples, source.lengthInSamples - position);

            if (fromSource > 0)
            {
                juce::AudioBuffer<float> input (block.getArrayOfWritePointers(), source.numChannels, fromSource);

                if (! source.read (input, position, fromSource))
                    return juce::Result::fail ("reading the input failed at sample " + juce::String (position) + (source.describeReadError != nullptr ? ": " + source.describeReadError() : juce::String()));

                stats.inputPeak = juce::jmax (stats.inputPeak, input.getMagnitude (0, fromSource));
            }

            plugin.process (view);

            if (! allFinite (view, numSamples))
                return juce::Result::fail ("the plug-in produced non-finite samples near " + juce::String ((double) position / source.sampleRate, 3) + " s");

            stats.outputPeak = juce::jmax (stats.outputPeak, view.getMagnitude (0, numSamples));

            if (! writer.write (view, numSamples))
                return juce::Result::fail ("writing the output failed (disk full?): " + writer.getLastError());

            playHead.advance (numSamples);
            position += numSamples;
            stats.outputLength = position;
            progress.update (position);
        }

        progress.finish();
        return juce::Result::ok();
    }
} // namespace kavrel::render
