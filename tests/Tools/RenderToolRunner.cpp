/*
 * Starts the built kavrel-render as a child process and turns what it prints into a ToolRun.
 * runRenderTool refuses empty arguments, switches the current folder just long enough to start the
 * child, and reads the pipe to its end while a watchdog thread stands by to kill it. Only then
 * does it take the exit code and sort the lines into out and err. The remaining functions write
 * and read back WAV files, make a repeatable signal, and fingerprint a file so that its state
 * before and after a run can be compared.
 */
#include "RenderToolRunner.h"

#include "TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavrel::test
{
    namespace
    {
        constexpr std::chrono::seconds toolDeadline { 180 };

        // A match does two jobs in runRenderTool: it marks the run as crashed whatever the exit
        // code says, and with both streams read it sends the line to err. "==" catches report
        // headers of the form ==pid==ERROR, and the indented # catches stack frames. Ordinary tool
        // output must therefore not look like either.
        bool isSanitizerLine (const juce::String& line)
        {
            return line.contains ("Sanitizer") || line.contains ("runtime error:") || line.startsWith ("==")
                   || line.startsWith ("    #");
        }

        // Lines the tool writes to stderr: its error and warning lines and the progress lines.
        bool isStderrLine (const juce::String& line)
        {
            return line.startsWith ("kavrel-render: ") || line.startsWith ("Rendering ") || line.startsWith ("\r")
                   || isSanitizerLine (line);
        }
    } // namespace

    juce::String ToolRun::describe() const
    {
        juce::String text;

        if (exited)
            text << "exit status " << exitCode;
        else
            text << "crashed or did not start";

        return text << "\n--- output ---\n" << output;
    }

    juce::File getRenderToolFile() { return juce::File (juce::String (KAVREL_RENDER_TOOL)); }
    juce::File getBuiltBundle() { return juce::File (juce::String (KAVREL_BUILT_BUNDLE)); }

    ToolRun runRenderTool (const juce::StringArray& arguments, const juce::File& workingDirectory, ToolStreams streams)
    {
        ToolRun run;
        juce::StringArray command { getRenderToolFile().getFullPathName() };

        for (const auto& argument : arguments)
        {
            if (argument.isEmpty()) // juce::ChildProcess drops empty arguments
            {
                run.output = run.err = "the test passed an empty argument, which cannot reach the tool\n";
                return run;
            }

            command.add (argument);
        }

        // The child starts in the current folder; put it back for the rest of the test.
        const auto previous = juce::File::getCurrentWorkingDirectory();
        workingDirectory.setAsCurrentWorkingDirectory();

        juce::ChildProcess child;
        const auto flags = streams == ToolStreams::both
                               ? juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr
                               : juce::ChildProcess::wantStdOut;
        const auto started = startChildProcess (child, command, flags);
        // Restored before the result is looked at, so the failure return below leaves with the old
        // folder too. The child has its own current folder by then.
        previous.setAsCurrentWorkingDirectory();

        if (! started)
        {
            run.output = run.err = "juce::ChildProcess could not start " + command[0] + "\n";
            return run;
        }

        // A tool that hangs (a deadlock, a sanitizer stuck in its report) is killed at a deadline far
        // beyond any case's run, so the case fails with what the tool wrote so far instead of
        // waiting for CTest's timeout and leaving the tool running.
        bool timedOut = false;
        {
            std::mutex mutex;
            std::condition_variable finished;
            bool done = false;
            std::thread watchdog (
                [&]
                {
                    std::unique_lock<std::mutex> lock (mutex);

                    // The predicate covers both orders of events: if done is already true the wait
                    // returns at once, and a spurious wake-up goes back to waiting. It yields
                    // false only when the 180 s are over and done is still false.
                    if (! finished.wait_for (lock, toolDeadline, [&] { return done; }))
                    {
                        timedOut = true;
                        child.kill();
                    }
                });

            // Read before waiting: a child that writes more than the pipe holds blocks on its
            // write, and a wait placed first would never end.
            run.output = child.readAllProcessOutput(); // until the tool closes its end (or is killed)
            child.waitForProcessToFinish (-1);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }
            finished.notify_one();
            // The join must come before timedOut is read and before mutex and finished go out of
            // scope, as the thread uses them by reference.
            watchdog.join();
        }

        if (timedOut)
        {
            run.output << "\n(the tool did not finish within " << (int) toolDeadline.count() << " s and was killed)\n";
            run.err = run.output;
            return run;
        }

        run.exitCode = (int) child.getExitCode();

        bool crashed = false;

        for (const auto& line : juce::StringArray::fromLines (run.output))
        {
            crashed = crashed || isSanitizerLine (line);

            if (line.isEmpty())
                continue;

            if (streams == ToolStreams::both && isStderrLine (line))
                run.err << line << "\n";
            else
                run.out << line << "\n";
        }

        run.exited = ! crashed;
        return run;
    }

    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
    {
        // A JUCE output stream on an existing file appends to it, so without the delete a second
        // WAV would land behind the first.
        file.deleteFile();
        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));

        if (writer == nullptr)
            return false;

        // The writer owns the stream once it exists; until then the unique_ptr frees it on the
        // failure return. Keeping both owners would delete it twice. The writer's destructor
        // completes the WAV header on return.
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    WavContents readWav (const juce::File& file)
    {
        WavContents contents;
        auto stream = file.createInputStream();

        if (stream == nullptr) // no such file: JUCE's reader would read through the null stream
            return contents;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

        if (reader == nullptr)
            return contents;

        contents.sampleRate = reader->sampleRate;
        contents.bitsPerSample = (int) reader->bitsPerSample;
        contents.isFloat = reader->usesFloatingPointData;
        contents.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        contents.ok = reader->read (&contents.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        return contents;
    }

    juce::AudioBuffer<float> makeTestSignal (int numChannels, double sampleRate, int numSamples)
    {
        juce::AudioBuffer<float> audio (numChannels, numSamples);
        juce::Random random (1234);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto frequency = c == 0 ? 440.0 : 660.0;

            for (int i = 0; i < numSamples; ++i)
            {
                // Sine and noise together stay within 0.45 + 0.05 = 0.5, so the sample set to 0.5
                // after the loops is the peak. That write needs at least one channel and one
                // sample.
                const auto tone = 0.45 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
                audio.setSample (c, i, (float) tone + 0.05f * (random.nextFloat() * 2.0f - 1.0f));
            }
        }

        // Exactly 0.5 once, so the printed input peak is known: -6.02 dBFS.
        audio.setSample (0, numSamples / 2, 0.5f);
        return audio;
    }
} // namespace kavrel::test

namespace kavrel::test
{
    juce::String checksumOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
            return {};

        // FNV-1a, 64 bits: plenty to see whether a file changed.
        juce::uint64 hash = 0xcbf29ce484222325ull;

        // The cast to an unsigned byte matters: a signed 0xff would widen to all ones and flip the
        // upper 56 bits too. An empty file skips the loop and gives "cbf29ce484222325/0".
        for (size_t i = 0; i < bytes.getSize(); ++i)
            hash = (hash ^ (juce::uint8) bytes[i]) * 0x100000001b3ull;

        return juce::String (juce::String::toHexString ((juce::int64) hash)) + "/"
               + juce::String ((juce::int64) bytes.getSize());
    }
} // namespace kavrel::test
