#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace kavrel::test
{
    // How one run of the built kavrel-render ended.
    struct ToolRun
    {
        int exitCode = -1;   // meaningful when exited is true
        bool exited = false; // false: crashed (a sanitizer report) or never started
        juce::String out;    // the tool's stdout lines
        juce::String err;    // the tool's stderr lines (see runRenderTool)
        juce::String output; // everything, in the order it came

        juce::String describe() const;
    };

    enum class ToolStreams
    {
        both,      // stdout and stderr (one pipe; split by the tool's line conventions)
        stdoutOnly // stderr discarded: shows exactly what went to stdout
    };

    // Runs kavrel-render with `arguments` (none may be empty) in `workingDirectory` through
    // juce::ChildProcess and waits for it to end.
    //
    // juce::ChildProcess gives one pipe for both streams, so `err` holds the lines the tool writes
    // to stderr by its own conventions ("kavrel-render: error|warning: ...", "Rendering N %") and
    // any sanitizer report; a test that needs the streams apart runs with ToolStreams::stdoutOnly.
    // On POSIX it also reads a death by signal as exit status 0, so a crash is recognised by the
    // sanitizer report the test build prints for it.
    ToolRun runRenderTool (const juce::StringArray& arguments, const juce::File& workingDirectory,
                           ToolStreams streams = ToolStreams::both);

    juce::File getRenderToolFile();
    juce::File getBuiltBundle();

    // WAV helpers for the round trips (JUCE's own WAV code, independent of the tool's).
    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample);

    struct WavContents
    {
        bool ok = false;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        bool isFloat = false;
        juce::AudioBuffer<float> audio;
    };

    WavContents readWav (const juce::File& file);

    // A sine per channel (440 Hz left, 660 Hz right, 0.5 peak) with a little deterministic noise,
    // so that any change of gain or delay shows.
    juce::AudioBuffer<float> makeTestSignal (int numChannels, double sampleRate, int numSamples);

    // A checksum and the size of a file's bytes (empty when it cannot be read), to prove a file was left alone.
    juce::String checksumOf (const juce::File& file);
} // namespace kavrel::test
