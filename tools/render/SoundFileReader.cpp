#include "SoundFileReader.h"

#include "SoundFileOpen.h"

namespace kavrel::render
{
    namespace
    {
        juce::String describeFormat (int format)
        {
            SF_FORMAT_INFO info {};
            info.format = format & SF_FORMAT_TYPEMASK;
            juce::String text = sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 ? juce::String (info.name) : juce::String ("audio file");

            SF_FORMAT_INFO subtype {};
            subtype.format = format & SF_FORMAT_SUBMASK;

            if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof (subtype)) == 0)
                text << ", " << subtype.name;

            return text;
        }
    } // namespace

    SoundFileReader::~SoundFileReader()
    {
        if (handle != nullptr)
            sf_close (static_cast<SNDFILE*> (handle));
    }

    juce::Result SoundFileReader::open (const juce::File& file)
    {
        jassert (handle == nullptr);

        juce::String error;
        const auto descriptor = openRegularFileForReading (file, error);

        if (descriptor < 0)
            return juce::Result::fail (error);

        // libsndfile owns the descriptor from here, also when it fails.
        SF_INFO info {};
        auto* soundFile = sf_open_fd (descriptor, SFM_READ, &info, SF_TRUE);

        if (soundFile == nullptr)
            return juce::Result::fail ("cannot read \"" + file.getFullPathName() + "\": " + juce::String (sf_strerror (nullptr)) + " (readable: WAV, AIFF, FLAC, Ogg Vorbis, W64)");

        handle = soundFile;
        numChannels = info.channels;
        sampleRate = (double) info.samplerate;
        lengthInSamples = (juce::int64) info.frames;
        formatDescription = describeFormat (info.format);

        // Float files keep values beyond full scale; integer ones scale by 2^-(bits-1).
        sf_command (soundFile, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        return juce::Result::ok();
    }

    bool SoundFileReader::read (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples)
    {
        auto* soundFile = static_cast<SNDFILE*> (handle);
        jassert (soundFile != nullptr && destination.getNumChannels() == numChannels);

        if (start != position)
        {
            if (sf_seek (soundFile, (sf_count_t) start, SEEK_SET) < 0)
            {
                lastError = "cannot seek to sample " + juce::String (start);
                return false;
            }

            position = start;
        }

        interleaved.resize ((size_t) numSamples * (size_t) numChannels);
        const auto got = sf_readf_float (soundFile, interleaved.data(), (sf_count_t) numSamples);

        if (got != (sf_count_t) numSamples)
        {
            const auto reason = juce::String (sf_strerror (soundFile));
            lastError = "the file ends after " + juce::String (position + juce::jmax<sf_count_t> (0, got)) + " of " + juce::String (lengthInSamples) + " samples (truncated or damaged" + (sf_error (soundFile) != SF_ERR_NO_ERROR ? ": " + reason : juce::String()) + ")";
            return false;
        }

        const auto* in = interleaved.data();

        if (numChannels == 2)
        {
            // One pass with a fixed stride, which the compiler turns into vector shuffles.
            auto* left = destination.getWritePointer (0);
            auto* right = destination.getWritePointer (1);

            for (int i = 0; i < numSamples; ++i)
            {
                left[i] = in[2 * i];
                right[i] = in[2 * i + 1];
            }
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto* out = destination.getWritePointer (c);

                for (int i = 0; i < numSamples; ++i)
                    out[i] = in[(size_t) i * (size_t) numChannels + (size_t) c];
            }
        }

        position += numSamples;
        return true;
    }
} // namespace kavrel::render
