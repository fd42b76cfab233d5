#pragma once

#include "AudioFileFormat.h"
#include "SampleQuantiser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace kavrel::render
{
    // Writes an audio file through libsndfile in the given encoding. Float outputs store the
    // samples as they are; integer outputs go through our own SampleQuantiser (rounding, TPDF
    // dither at 16 bits, clipping) and reach libsndfile as exact integers, so no conversion of
    // the library's own decides the values. No PEAK chunk, so the same render gives the same bytes.
    class SoundFileWriter
    {
    public:
        SoundFileWriter() = default;
        ~SoundFileWriter();

        // Creates file, which must not exist yet (createNewFileForWriting), and starts it.
        juce::Result open (const juce::File& file, const OutputEncoding& encoding, double sampleRate, int numChannels);

        // Appends the first `numSamples` of every channel of `source`.
        bool write (const juce::AudioBuffer<float>& source, int numSamples);

        // Finishes the file (headers, the last Vorbis pages). Fails when anything was not written.
        juce::Result close();

        // Samples that were beyond full scale in an integer output, clipped.
        juce::int64 getNumClipped() const { return quantiser.has_value() ? quantiser->getNumClipped() : 0; }

        juce::String getLastError() const { return lastError; }

    private:
        void* handle = nullptr; // SNDFILE*
        int numChannels = 0;
        std::optional<SampleQuantiser> quantiser; // integer outputs only
        std::vector<float> floats;
        std::vector<int32_t> integers;
        juce::String lastError;

        JUCE_DECLARE_NON_COPYABLE (SoundFileWriter)
    };
} // namespace kavrel::render
