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
        constexpr int chunkFrames = 65536;

        // Percent done on stderr: one rewritten line on a terminal, else a line per 10 %.
        class ProgressLine
        {
        public:
            ProgressLine (juce::int64 total, bool enabled)
                : totalSamples (juce::jmax<juce::int64> (1, total)), active (enabled), terminal (isStderrTerminal())
            {}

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

        // The chunks of a render go round a few buffers through three threads: one reads the
        // input into a free buffer (libsndfile's decoding and conversion, the silence of the
        // tail), the rendering thread passes it through the plug-in, one writes it. Each stage
        // takes the chunks in order, and a buffer goes back to the reader once it is written.
        // Between the constructor and finish() only the reading thread touches the source and
        // only the writing thread the SoundFileWriter.
        class ChunkPipeline
        {
        public:
            ChunkPipeline (const RenderSource& s, SoundFileWriter& w, int numChannelsToRender, int chunkLengthToUse,
                           juce::int64 totalLength)
                : source (s), writer (w), numChannels (numChannelsToRender), chunkLength (chunkLengthToUse),
                  total (totalLength)
            {
                for (auto& buffer : buffers)
                    buffer.setSize (numChannels, chunkLength);

                reader = std::thread ([this] { readLoop(); });
                writerThread = std::thread ([this] { writeLoop(); });
            }

            ~ChunkPipeline() { finish(); }

            // The next chunk, in order, once it has been read; null when the input ended with a
            // read error (readFailed()) or a write failed. [rendering thread]
            juce::AudioBuffer<float>* next()
            {
                std::unique_lock lock (mutex);
                changed.wait (lock, [this] { return writeFailed || processed < numRead || readFailure; });
                return writeFailed || processed == numRead ? nullptr : &buffers[slot (processed)];
            }

            // The chunk next() gave has been rendered: it is written next. [rendering thread]
            void submit()
            {
                {
                    const std::scoped_lock lock (mutex);
                    ++processed;
                }

                changed.notify_all();
            }

            // Writes what was submitted and stops both threads; false when a write failed.
            // [rendering thread]
            bool finish()
            {
                if (reader.joinable())
                {
                    {
                        const std::scoped_lock lock (mutex);
                        stopping = true;
                    }

                    changed.notify_all();
                    reader.join();
                    writerThread.join();
                }

                return ! writeFailed;
            }

            // After next() gave null: whether reading failed (else writing did), and where.
            bool readFailed() const { return readFailure; }
            juce::int64 getReadFailurePosition() const { return (juce::int64) numRead * chunkLength; }

            // The largest input magnitude read so far; read it after finish().
            float getInputPeak() const { return inputPeak; }

        private:
            size_t slot (juce::int64 chunk) const { return (size_t) (chunk % (juce::int64) buffers.size()); }

            int lengthOf (juce::int64 chunk) const
            {
                return (int) juce::jmin<juce::int64> (chunkLength, total - chunk * chunkLength);
            }

            void readLoop()
            {
                for (juce::int64 chunk = 0; chunk * chunkLength < total; ++chunk)
                {
                    {
                        std::unique_lock lock (mutex);
                        changed.wait (lock, [this, chunk]
                                      { return stopping || chunk < written + (juce::int64) buffers.size(); });

                        if (stopping)
                            return;
                    }

                    auto& buffer = buffers[slot (chunk)];
                    const auto position = chunk * chunkLength;
                    const auto numSamples = lengthOf (chunk);
                    const auto fromSource =
                        (int) juce::jlimit<juce::int64> (0, numSamples, source.lengthInSamples - position);

                    // Silence where the source gives nothing: the tail, and channels it lacks.
                    for (int c = 0; c < numChannels; ++c)
                    {
                        const auto from = c < source.numChannels ? fromSource : 0;

                        if (from < numSamples)
                            buffer.clear (c, from, numSamples - from);
                    }

                    if (fromSource > 0)
                    {
                        juce::AudioBuffer<float> input (buffer.getArrayOfWritePointers(), source.numChannels,
                                                        fromSource);
                        const auto ok = source.read (input, position, fromSource);

                        if (ok)
                            inputPeak = juce::jmax (inputPeak, input.getMagnitude (0, fromSource));

                        if (! ok)
                        {
                            {
                                const std::scoped_lock lock (mutex);
                                readFailure = true;
                            }

                            changed.notify_all();
                            return;
                        }
                    }

                    {
                        const std::scoped_lock lock (mutex);
                        ++numRead;
                    }

                    changed.notify_all();
                }
            }

            void writeLoop()
            {
                for (;;)
                {
                    std::unique_lock lock (mutex);
                    changed.wait (lock, [this] { return written < processed || stopping; });

                    if (written == processed)
                        return;

                    const auto chunk = written;
                    lock.unlock();

                    const auto ok = writer.write (buffers[slot (chunk)], lengthOf (chunk));

                    lock.lock();
                    ++written;
                    writeFailed = ! ok;
                    lock.unlock();
                    changed.notify_all();

                    if (! ok)
                        return;
                }
            }

            const RenderSource& source;
            SoundFileWriter& writer;
            const int numChannels, chunkLength;
            const juce::int64 total;
            std::array<juce::AudioBuffer<float>, 4> buffers;
            std::mutex mutex;
            std::condition_variable changed;
            juce::int64 numRead = 0, processed = 0, written = 0; // chunks through each stage
            bool readFailure = false, writeFailed = false, stopping = false;
            float inputPeak = 0.0f; // [reading thread until finish()]
            std::thread reader, writerThread;
        };
    } // namespace

    juce::Result render (HostedPlugin& plugin, RenderPlayHead& playHead, const RenderSource& source,
                         SoundFileWriter& writer, int blockSize, juce::int64 tailSamples, bool showProgress,
                         RenderStats& stats)
    {
        const auto numChannels = plugin.getNumChannels();
        const auto total = source.lengthInSamples + tailSamples;

        // The file is read and written a chunk of whole blocks at a time (about 64k frames, 0.5 MiB
        // of stereo floats): far fewer, larger reads and writes than one per block, and few
        // enough hand-overs between the three threads that a busy machine's wake-up delays do
        // not add up. The plug-in still gets blockSize frames per call, in place, so the output is
        // the same for any chunk length.
        const auto blocksPerChunk = juce::jmax (1, chunkFrames / blockSize);
        const auto chunkLength = blocksPerChunk * blockSize;
        ProgressLine progress (total, showProgress);
        stats = {};
        playHead.rewind();
        ChunkPipeline pipeline (source, writer, numChannels, chunkLength, total);
        const auto writeFailure = [&writer]
        { return juce::Result::fail ("writing the output failed (disk full?): " + writer.getLastError()); };

        for (juce::int64 position = 0; position < total;)
        {
            auto* chunk = pipeline.next();

            if (chunk == nullptr)
            {
                pipeline.finish();

                if (pipeline.readFailed())
                    return juce::Result::fail (
                        "reading the input failed at sample " + juce::String (pipeline.getReadFailurePosition())
                        + (source.describeReadError != nullptr ? ": " + source.describeReadError() : juce::String()));

                return writeFailure();
            }

            const auto numSamples = (int) juce::jmin<juce::int64> (chunkLength, total - position);

            for (int offset = 0; offset < numSamples; offset += blockSize)
            {
                const auto length = juce::jmin (blockSize, numSamples - offset);
                juce::AudioBuffer<float> block (chunk->getArrayOfWritePointers(), numChannels, offset, length);
                plugin.process (block);
                const auto peak = peakIfFinite (block, length);

                if (std::isnan (peak))
                    return juce::Result::fail ("the plug-in produced non-finite samples near "
                                               + juce::String ((double) (position + offset) / source.sampleRate, 3)
                                               + " s");

                stats.outputPeak = juce::jmax (stats.outputPeak, peak);
                playHead.advance (length);
                progress.update (position + offset + length);
            }

            pipeline.submit();
            position += numSamples;
            stats.outputLength = position;
        }

        if (! pipeline.finish())
            return writeFailure();

        stats.inputPeak = pipeline.getInputPeak();
        progress.finish();
        return juce::Result::ok();
    }
} // namespace kavrel::render
