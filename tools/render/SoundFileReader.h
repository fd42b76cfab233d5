#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace kavrel::render
{
    // An input audio file read through libsndfile, which recognises the format by its content
    // (WAV incl. WAVE_FORMAT_EXTENSIBLE, AIFF/AIFF-C, FLAC, Ogg Vorbis, W64 and more). Integer
    // samples arrive as floats scaled by 2^-(bits-1), exactly; float samples as they are stored.
    class SoundFileReader
    {
    public:
        SoundFileReader();
        ~SoundFileReader();

        // Fails with a message naming the file when libsndfile cannot open it.
        juce::Result open (const juce::File& file);

        int getNumChannels() const { return numChannels; }
        double getSampleRate() const { return sampleRate; }
        juce::int64 getLengthInSamples() const { return lengthInSamples; }

        // e.g. "FLAC, 24-bit" for the summary line.
        juce::String getFormatDescription() const { return formatDescription; }

        // Fills the first `numSamples` of each channel of `destination` (which has getNumChannels()
        // channels) from sample `start`. False when the file ends early or cannot be read (a
        // truncated or damaged file); `getLastError()` then says why.
        bool read (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples);

        juce::String getLastError() const { return lastError; }

    private:
        struct Input;

        std::unique_ptr<Input> input; // the open file, read through a buffer of its own
        void* handle = nullptr;       // SNDFILE*
        int numChannels = 0;
        double sampleRate = 0.0;
        juce::int64 lengthInSamples = 0;
        juce::int64 position = 0;
        juce::String formatDescription, lastError;
        std::vector<float> interleaved;

        JUCE_DECLARE_NON_COPYABLE (SoundFileReader)
    };
} // namespace kavrel::render
