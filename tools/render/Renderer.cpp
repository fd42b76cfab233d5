#include "Renderer.h"

#include "Console.h"
#include "Common/PeakScan.h"

#include <array>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <iostream>

namespace kavrel::render
{
    namespace
    {
        constexpr int chunkFrames = 16384;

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

        // The largest magnitude of the first numSamples of every channel, or NaN when any sample
        // is not finite. One pass.
        float peakIfFinite (const juce::AudioBuffer<float>& buffer, int numSamples)
        {
            PeakScan all;

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto scan = scanPeak (buffer.getReadPointer (c), numSamples);
                all.peak = juce::jmax (all.peak, scan.peak);
                all.finite = all.finite && scan.finite;
            }

            return all.finite ? all.peak : std::numeric_limits<float>::quiet_NaN();
        }

        // Writes the rendered chunks on a thread of its own while the next ones are read and
        // processed: a few chunk buffers go round, each written in turn, in order. Between the
        // constructor and finish() only the writing thread touches the SoundFileWriter.
        class WriteBehind
        {
        public:
            WriteBehind (SoundFileWriter& w, int numChannels, int chunkLength) : writer (w)
            {
                for (auto& buffer : buffers)
                    buffer.setSize (numChannels, chunkLength);

                thread = std::thread ([this]
                                      { writeLoop(); });
            }

            ~WriteBehind() { finish(); }

            // The next free buffer, once the thread has written what it held; null after a
            // write failed. [rendering thread]
            juce::AudioBuffer<float>* acquire()
            {
                std::unique_lock lock (mutex);
                changed.wait (lock, [this]
                              { return failed || queued < (int) buffers.size(); });
                return failed ? nullptr : &buffers[(size_t) ((first + queued) % (int) buffers.size())];
            }

            // Queues the first numSamples of the buffer acquire() gave. [rendering thread]
            void submit (int numSamples)
            {
                {
                    const std::scoped_lock lock (mutex);
                    lengths[(size_t) ((first + queued) % (int) buffers.size())] = numSamples;
                    ++queued;
                }

                changed.notify_all();
            }

            // Writes what is queued and stops the thread; false when a write failed. [rendering thread]
            bool finish()
            {
                if (thread.joinable())
                {
                    {
                        const std::scoped_lock lock (mutex);
                        stopping = true;
                    }

                    changed.notify_all();
                    thread.join();
                }

                return ! failed;
            }

        private:
            void writeLoop()
            {
                for (;;)
                {
                    std::unique_lock lock (mutex);
                    changed.wait (lock, [this]
                                  { return queued > 0 || stopping; });

                    if (queued == 0 || failed)
                        return;

                    auto& buffer = buffers[(size_t) first];
                    const auto length = lengths[(size_t) first];
                    lock.unlock();

                    const auto ok = writer.write (buffer, length);

                    lock.lock();
                    first = (first + 1) % (int) buffers.size();
                    --queued;
                    failed = failed || ! ok;
                    lock.unlock();
                    changed.notify_all();
                }
            }

            SoundFileWriter& writer;
            std::array<juce::AudioBuffer<float>, 3> buffers;
            std::array<int, 3> lengths {};
            std::mutex mutex;
            std::condition_variable changed;
            int first = 0, queued = 0; // the oldest queued buffer, and how many are queued
            bool stopping = false, failed = false;
            std::thread thread;
        };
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

        // The file is read and written a chunk of whole blocks at a time (about 16k frames): far
        // fewer, larger reads and writes than one per block. The plug-in still gets blockSize
        // frames per call, in place, so the output is the same for any chunk length.
        const auto blocksPerChunk = juce::jmax (1, chunkFrames / blockSize);
        const auto chunkLength = blocksPerChunk * blockSize;
        ProgressLine progress (total, showProgress);
        stats = {};
        playHead.rewind();
        WriteBehind writeBehind (writer, numChannels, chunkLength);
        const auto writeFailure = [&writer]
        { return juce::Result::fail ("writing the output failed (disk full?): " + writer.getLastError()); };

        for (juce::int64 position = 0; position < total;)
        {
            auto* chunk = writeBehind.acquire();

            if (chunk == nullptr)
                return writeBehind.finish(), writeFailure();

            const auto numSamples = (int) juce::jmin<juce::int64> (chunkLength, total - position);
            juce::AudioBuffer<float> view (chunk->getArrayOfWritePointers(), numChannels, numSamples);
            const auto fromSource = (int) juce::jlimit<juce::int64> (0, numSamples, source.lengthInSamples - position);

            // Silence where the source gives nothing: the tail, and channels it lacks.
            for (int c = 0; c < numChannels; ++c)
            {
                const auto from = c < source.numChannels ? fromSource : 0;

                if (from < numSamples)
                    view.clear (c, from, numSamples - from);
            }

            if (fromSource > 0)
            {
                juce::AudioBuffer<float> input (chunk->getArrayOfWritePointers(), source.numChannels, fromSource);

                if (! source.read (input, position, fromSource))
                    return juce::Result::fail ("reading the input failed at sample " + juce::String (position) + (source.describeReadError != nullptr ? ": " + source.describeReadError() : juce::String()));

                stats.inputPeak = juce::jmax (stats.inputPeak, input.getMagnitude (0, fromSource));
            }

            for (int offset = 0; offset < numSamples; offset += blockSize)
            {
                const auto length = juce::jmin (blockSize, numSamples - offset);
                juce::AudioBuffer<float> block (chunk->getArrayOfWritePointers(), numChannels, offset, length);
                plugin.process (block);
                const auto peak = peakIfFinite (block, length);

                if (std::isnan (peak))
                    return juce::Result::fail ("the plug-in produced non-finite samples near " + juce::String ((double) (position + offset) / source.sampleRate, 3) + " s");

                stats.outputPeak = juce::jmax (stats.outputPeak, peak);
                playHead.advance (length);
                progress.update (position + offset + length);
            }

            writeBehind.submit (numSamples);
            position += numSamples;
            stats.outputLength = position;
        }

        if (! writeBehind.finish())
            return writeFailure();

        progress.finish();
        return juce::Result::ok();
    }
} // namespace kavrel::render
