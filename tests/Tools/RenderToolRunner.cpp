#include "RenderToolRunner.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kavrel::test
{
    juce::String ToolRun::describe() const
    {
        juce::String text;

        if (exited)
            text << "exit status " << exitCode;
        else if (signal != 0)
            text << "killed by signal " << signal << " (" << strsignal (signal) << ")";
        else
            text << "did not start";

        return text << "\n--- stdout ---\n" << out << "--- stderr ---\n" << err;
    }

    juce::File getRenderToolFile() { return juce::File (juce::String (KAVREL_RENDER_TOOL)); }
    juce::File getBuiltBundle() { return juce::File (juce::String (KAVREL_BUILT_BUNDLE)); }

    ToolRun runRenderTool (const juce::StringArray& arguments, const juce::File& workingDirectory)
    {
        ToolRun run;

        const auto outFile = workingDirectory.getNonexistentChildFile ("tool-stdout", ".txt");
        const auto outPath = outFile.getFullPathName().toStdString();
        const auto errFile = workingDirectory.getNonexistentChildFile ("tool-stderr", ".txt");
        const auto errPath = errFile.getFullPathName().toStdString();
        const auto cwd = workingDirectory.getFullPathName().toStdString();

        std::vector<std::string> argumentStrings { getRenderToolFile().getFullPathName().toStdString() };

        for (const auto& argument : arguments)
            argumentStrings.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& argument : argumentStrings)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addchdir_np (&actions, cwd.c_str());
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        pid_t pid = 0;
        const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        if (spawned == 0)
        {
            int status = 0;

            while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }

            run.exited = WIFEXITED (status);
            run.exitCode = run.exited ? WEXITSTATUS (status) : -1;
            run.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        }
        else
        {
            run.err = "posix_spawn failed: " + juce::String (std::strerror (spawned)) + "\n";
        }

        run.out = outFile.loadFileAsString();
        run.err += errFile.loadFileAsString();
        outFile.deleteFile();
        errFile.deleteFile();
        return run;
    }

    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
    {
        file.deleteFile();
        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(),
                                                                              bitsPerSample, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    WavContents readWav (const juce::File& file)
    {
        WavContents contents;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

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
                const auto tone = 0.45 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
                audio.setSample (c, i, (float) tone + 0.05f * (random.nextFloat() * 2.0f - 1.0f));
            }
        }

        // Exactly 0.5 once, so the printed input peak is known: -6.02 dBFS.
        audio.setSample (0, numSamples / 2, 0.5f);
        return audio;
    }
}
