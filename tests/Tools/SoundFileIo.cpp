/*
 * Moves audio between sound files and JUCE buffers through libsndfile, so tests can make inputs
 * and check outputs. libsndfile holds samples interleaved by frame and juce::AudioBuffer holds
 * them by channel, so both directions pass through a temporary interleaved vector. Failures are
 * returned, not thrown: reading fills in ok and error, writing gives a bool.
 */
#include "SoundFileIo.h"

#include "render/SoundFileOpen.h"

#include <sndfile.h>

#include <vector>

namespace kavrel::test
{
    using kavrel::render::openSoundFile;

    SoundFileContents readSoundFile (const juce::File& file)
    {
        SoundFileContents contents;
        SF_INFO info {};
        auto* soundFile = openSoundFile (file, SFM_READ, info);

        if (soundFile == nullptr)
        {
            // With no handle to ask, a null argument makes libsndfile report its last open error.
            // ok is still false here.
            contents.error = sf_strerror (nullptr);
            return contents;
        }

        contents.format = info.format;
        contents.sampleRate = info.samplerate;
        contents.audio.setSize (info.channels, (int) info.frames);

        // Sample c of frame i sits at i * channels + c: in stereo, frame 3 of channel 1 is element
        // 7.
        std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
        // Counts frames, not single samples. After a short read the rest of the vector stays zero,
        // so the buffer keeps its full length and only ok and error tell.
        const auto got = sf_readf_float (soundFile, interleaved.data(), info.frames);
        sf_close (soundFile);

        for (int c = 0; c < info.channels; ++c)
            for (int i = 0; i < (int) info.frames; ++i)
                contents.audio.setSample (c, i, interleaved[(size_t) i * (size_t) info.channels + (size_t) c]);

        contents.ok = got == info.frames;
        contents.error = contents.ok ? juce::String()
                                     : "read " + juce::String (got) + " of " + juce::String (info.frames) + " frames";
        return contents;
    }

    bool writeSoundFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int format)
    {
        file.deleteFile();

        SF_INFO info {};
        info.samplerate = juce::roundToInt (sampleRate);
        info.channels = audio.getNumChannels();
        info.format = format;
        auto* soundFile = openSoundFile (file, SFM_WRITE, info);

        if (soundFile == nullptr)
            return false;

        std::vector<float> interleaved ((size_t) audio.getNumSamples() * (size_t) audio.getNumChannels());

        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                interleaved[(size_t) i * (size_t) audio.getNumChannels() + (size_t) c] = audio.getSample (c, i);

        const auto written = sf_writef_float (soundFile, interleaved.data(), audio.getNumSamples());
        // sf_close comes first in the condition so that it runs even after a short write; its
        // result also covers errors while finishing the file.
        return sf_close (soundFile) == 0 && written == audio.getNumSamples();
    }
} // namespace kavrel::test
