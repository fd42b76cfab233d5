/*
 * Creates an audio file and appends blocks of channel buffers to it, interleaving them on the way.
 * open() decides the path for the whole file: when it sets up a quantiser, write() sends integers,
 * otherwise floats. The quantiser lives as long as the writer, so its noise sequence and clip
 * count run on from block to block. The calls go open(), write() for each block, then close(),
 * whose result tells whether the file was finished.
 */
#include "SoundFileWriter.h"

#include "SoundFileOpen.h"

namespace kavrel::render
{
    namespace
    {
        // Vorbis quality 0.7 of 1 (about 220 kbit/s for stereo at 44.1 kHz): transparent for
        // nearly all material, as a rendered effect deserves. libsndfile's scale runs the other way.
        constexpr double vorbisCompressionLevel = 0.3;
    } // namespace

    // Closes a file that close() was not called for; an error at this point goes unreported.
    SoundFileWriter::~SoundFileWriter()
    {
        if (handle != nullptr)
            sf_close (static_cast<SNDFILE*> (handle));
    }

    juce::Result SoundFileWriter::open (const juce::File& file, const OutputEncoding& encoding, double sampleRate,
                                        int channels)
    {
        jassert (handle == nullptr);

        SF_INFO info {};
        // libsndfile takes a whole number of Hz, so a rate of 44100.4 is written as 44100.
        info.samplerate = juce::roundToInt (sampleRate);
        info.channels = channels;
        info.format = encoding.libsndfileFormat;

        // Checked before the file is created, so a refused combination leaves nothing on the disk.
        if (sf_format_check (&info) == SF_FALSE)
            return juce::Result::fail (encoding.describe() + " cannot hold " + juce::String (channels) + " channels at "
                                       + juce::String (info.samplerate) + " Hz");

        juce::String error;
        const auto descriptor = createNewFileForWriting (file, error);

        if (descriptor < 0)
            return juce::Result::fail (error);

        // libsndfile owns the descriptor from here, also when it fails.
        auto* soundFile = sf_open_fd (descriptor, SFM_WRITE, &info, SF_TRUE);

        if (soundFile == nullptr)
            return juce::Result::fail ("cannot create \"" + file.getFullPathName() + "\" as " + encoding.describe()
                                       + ": " + sf_strerror (nullptr));

        handle = soundFile;
        numChannels = channels;
        // This and the compression level have to be set before the first samples are written.
        sf_command (soundFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

        if (encoding.format == FileFormat::ogg)
        {
            // sf_command takes a pointer to a writable double, so the constant is copied.
            auto level = vorbisCompressionLevel;
            sf_command (soundFile, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level));
        }

        if (! encoding.isFloat)
            quantiser.emplace (encoding.bitsPerSample, channels, encoding.dither);

        return juce::Result::ok();
    }

    bool SoundFileWriter::write (const juce::AudioBuffer<float>& source, int numSamples)
    {
        auto* soundFile = static_cast<SNDFILE*> (handle);
        // The source may have more channels than the file; those beyond numChannels are ignored.
        jassert (soundFile != nullptr && source.getNumChannels() >= numChannels);

        const auto total = (size_t) numSamples * (size_t) numChannels;
        sf_count_t written = 0;

        if (quantiser.has_value())
        {
            integers.resize (total);

            // Each channel must see its samples in time order, because the quantiser advances one
            // noise state per channel.
            for (int i = 0; i < numSamples; ++i)
                for (int c = 0; c < numChannels; ++c)
                    integers[(size_t) i * (size_t) numChannels + (size_t) c] =
                        quantiser->quantise (source.getSample (c, i), c);

            // The integers already fill the 32-bit range: without dither, 0.5 at 16 bits is step
            // 16384, shifted left by 16 to 1073741824.
            written = sf_writef_int (soundFile, integers.data(), (sf_count_t) numSamples);
        }
        else
        {
            floats.resize (total);
            auto* out = floats.data();

            if (numChannels == 2)
            {
                // One pass with a fixed stride, which the compiler turns into vector shuffles.
                const auto* left = source.getReadPointer (0);
                const auto* right = source.getReadPointer (1);

                for (int i = 0; i < numSamples; ++i)
                {
                    out[2 * i] = left[i];
                    out[2 * i + 1] = right[i];
                }
            }
            else
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    const auto* in = source.getReadPointer (c);

                    for (int i = 0; i < numSamples; ++i)
                        out[(size_t) i * (size_t) numChannels + (size_t) c] = in[i];
                }
            }

            written = sf_writef_float (soundFile, floats.data(), (sf_count_t) numSamples);
        }

        if (written != (sf_count_t) numSamples)
        {
            lastError = sf_strerror (soundFile);
            return false;
        }

        return true;
    }

    // The handle is cleared before closing, so neither a second close() nor the destructor closes
    // it again; closing with nothing open succeeds. The quantiser stays, so the clip count can
    // still be read afterwards.
    juce::Result SoundFileWriter::close()
    {
        auto* soundFile = static_cast<SNDFILE*> (handle);
        handle = nullptr;

        if (soundFile == nullptr)
            return juce::Result::ok();

        // The handle is gone after this call even when it fails, so the message is looked up from
        // the returned error number.
        const auto error = sf_close (soundFile);

        if (error != 0)
            return juce::Result::fail (sf_error_number (error));

        return juce::Result::ok();
    }
} // namespace kavrel::render
