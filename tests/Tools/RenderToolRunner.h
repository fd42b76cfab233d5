#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace kavrel::test
{
    // How one run of the built kavrel-render ended.
    struct ToolRun
    {
        int exitCode = -1;     // meaningful when exited is true
        bool exited = false;   // false: killed by a signal (a crash) or never started
        int signal = 0;
        juce::String out;      // stdout
        juce::String err;      // stderr

        juce::String describe() const;
    };

    // Runs kavrel-render with `arguments` in `workingDirectory` (stdout and stderr captured through
    // files there, removed afterwards) and waits for it to end.
    ToolRun runRenderTool (const juce::StringArray& arguments, const juce::File& workingDirectory);

    juce::File getRenderToolFile();
    juce::File getBuiltBundle();

    // WAV helpers for the round trips.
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
}
