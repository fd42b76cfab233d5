#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kavrel::test
{
    // libsndfile straight, for making inputs in every format and reading the tool's outputs back.
    struct SoundFileContents
    {
        bool ok = false;
        int format = 0; // SF_FORMAT_* major | subtype, as the file says
        double sampleRate = 0.0;
        juce::AudioBuffer<float> audio;
        juce::String error;
    };

    SoundFileContents readSoundFile (const juce::File& file);

    // `format` is SF_FORMAT_* major | subtype. Integer formats take libsndfile's own conversion;
    // read the file back for the exact values it holds.
    bool writeSoundFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int format);
} // namespace kavrel::test
