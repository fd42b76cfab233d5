/*
 * Opens an audio file, learns its format and length, and hands out its samples as de-interleaved
 * float blocks. open() gets a descriptor, wraps it in an Input and lets libsndfile decode through
 * that object's callbacks. read() then pulls interleaved frames through the same path and spreads
 * them over the channels of the destination. Two positions are kept apart: Input counts bytes of
 * the file, SoundFileReader counts sample frames. open() has to succeed before read() is called,
 * and the Input has to outlive the libsndfile handle that points to it.
 */
#include "SoundFileReader.h"

#include "SoundFileOpen.h"

#include <algorithm>
#include <limits>

namespace kavrel::render
{
    // The input file as libsndfile's virtual I/O reads it: from a buffer of 256 KiB refilled by
    // one read of the descriptor at a time. Opened by descriptor, libsndfile would make a system
    // call for every 8 KiB it decodes (some 6,000 for a 3-minute 24-bit stereo file, a third of
    // the time reading it takes). A seek only moves the position; the next read outside the
    // buffer refills it from there. [the thread reading the file]
    struct SoundFileReader::Input
    {
        explicit Input (int fd) : descriptor (fd), buffer (bufferBytes)
        {
#if JUCE_WINDOWS
            // Measures the file by seeking to its end; a failed seek (-1) counts as length 0. The
            // descriptor is left at the end, which does no harm because readAt() names its offset
            // on each call.
            length = juce::jmax<sf_count_t> (0, _lseeki64 (descriptor, 0, SEEK_END));
#else
            length = juce::jmax<sf_count_t> (0, lseek (descriptor, 0, SEEK_END));
#endif
        }

        ~Input()
        {
#if JUCE_WINDOWS
            _close (descriptor);
#else
            close (descriptor);
#endif
        }

        static constexpr size_t bufferBytes = 256 * 1024;

        // Up to size bytes from offset; 0 at the end, negative on an error.
        sf_count_t readAt (sf_count_t offset, char* destination, size_t size) const
        {
#if JUCE_WINDOWS
            // _read has no offset argument, so the descriptor is moved first.
            if (_lseeki64 (descriptor, offset, SEEK_SET) != offset)
                return -1;

            return _read (descriptor, destination, (unsigned int) size);
#else
            for (;;)
            {
                // pread takes the offset itself and leaves the descriptor's own position alone; a
                // call interrupted by a signal before it got data is repeated.
                const auto got = pread (descriptor, destination, size, (off_t) offset);

                if (got >= 0 || errno != EINTR)
                    return got;
            }
#endif
        }

        // Alternates between copying what the buffer holds at position and refilling it from
        // there, until count bytes are delivered. At the end of the file or on an error it returns
        // the bytes copied so far, which may be 0.
        sf_count_t read (char* destination, sf_count_t count)
        {
            sf_count_t done = 0;

            while (done < count)
            {
                if (position >= bufferStart && position < bufferStart + bufferFill)
                {
                    // With bufferStart 262144, bufferFill 262144 and position 300000, copying
                    // starts at buffer index 37856 and at most 224288 bytes are available.
                    const auto n = std::min (count - done, bufferStart + bufferFill - position);
                    std::copy_n (buffer.data() + (position - bufferStart), (size_t) n, destination + done);
                    done += n;
                    position += n;
                    continue;
                }

                const auto got = readAt (position, buffer.data(), buffer.size());

                if (got <= 0)
                    break;

                bufferStart = position;
                bufferFill = got;
            }

            return done;
        }

        sf_count_t seek (sf_count_t offset, int whence)
        {
            // An unknown whence gives the base -1, which the next check refuses.
            const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : whence == SEEK_END ? length : -1;

            // The sum is tested for overflow before it is formed, and a target before the start is
            // refused: offset -150 from position 100 would be -50. A target beyond the end is
            // accepted, and the next read there finds no bytes.
            if (base < 0 || (offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0)
                return -1;

            position = base + offset;
            return position;
        }

        // One table serves every reader, since it holds no state: libsndfile passes the Input back
        // as the last argument of each callback. The order of the entries is fixed by
        // SF_VIRTUAL_IO: length, seek, read, write, tell. Write accepts nothing, as the file is
        // only read.
        static SF_VIRTUAL_IO& functions()
        {
            static SF_VIRTUAL_IO io {
                [] (void* input) { return static_cast<Input*> (input)->length; },
                [] (sf_count_t offset, int whence, void* input)
                { return static_cast<Input*> (input)->seek (offset, whence); },
                [] (void* destination, sf_count_t count, void* input)
                { return static_cast<Input*> (input)->read (static_cast<char*> (destination), count); },
                [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; },
                [] (void* input) { return static_cast<Input*> (input)->position; },
            };
            return io;
        }

        const int descriptor;
        sf_count_t length = 0, position = 0;
        std::vector<char> buffer;
        sf_count_t bufferStart = 0, bufferFill = 0; // the bytes of the file the buffer holds
    };

    namespace
    {
        // Asks libsndfile for the names of the container and of the sample encoding, each picked
        // out of format by its mask. These queries need no open file, hence the null handle. An
        // unknown container becomes "audio file", and an unknown encoding is left out.
        juce::String describeFormat (int format)
        {
            SF_FORMAT_INFO info {};
            info.format = format & SF_FORMAT_TYPEMASK;
            juce::String text = sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0
                                    ? juce::String (info.name)
                                    : juce::String ("audio file");

            SF_FORMAT_INFO subtype {};
            subtype.format = format & SF_FORMAT_SUBMASK;

            if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof (subtype)) == 0)
                text << ", " << subtype.name;

            return text;
        }
    } // namespace

    // Defined here and not in the header because the unique_ptr member needs the complete Input
    // type.
    SoundFileReader::SoundFileReader() = default;

    // The handle is closed in the body, before the members are destroyed, so the Input is still
    // alive if libsndfile calls back while closing.
    SoundFileReader::~SoundFileReader()
    {
        if (handle != nullptr)
            sf_close (static_cast<SNDFILE*> (handle));
    }

    juce::Result SoundFileReader::open (const juce::File& file)
    {
        // One object opens one file; a second open would lose the first handle.
        jassert (handle == nullptr);

        juce::String error;
        const auto descriptor = openRegularFileForReading (file, error);

        if (descriptor < 0)
            return juce::Result::fail (error);

        SF_INFO info {};
        // From here the Input owns the descriptor and closes it in its destructor.
        input = std::make_unique<Input> (descriptor);
        auto* soundFile = sf_open_virtual (&Input::functions(), SFM_READ, &info, input.get());

        if (soundFile == nullptr)
        {
            // Destroying the Input closes the descriptor. The reason is asked for with a null
            // handle, because a failed open leaves no handle to ask.
            input.reset();
            return juce::Result::fail ("cannot read \"" + file.getFullPathName()
                                       + "\": " + juce::String (sf_strerror (nullptr))
                                       + " (readable: WAV, AIFF, FLAC, Ogg Vorbis, W64)");
        }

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

        // Blocks read in sequence need no seek: after 512 samples from 0, position is 512 and a
        // start of 512 goes straight on.
        if (start != position)
        {
            if (sf_seek (soundFile, (sf_count_t) start, SEEK_SET) < 0)
            {
                lastError = "cannot seek to sample " + juce::String (start);
                return false;
            }

            position = start;
        }

        // Sized in single values, frames times channels: 512 stereo frames take 1024 floats. Later
        // blocks of the same or a smaller size reuse the memory.
        interleaved.resize ((size_t) numSamples * (size_t) numChannels);
        const auto got = sf_readf_float (soundFile, interleaved.data(), (sf_count_t) numSamples);

        // libsndfile counts whole frames here, and a short count is treated as failure. With
        // position 1024 and 100 of 512 frames delivered, the message says the file ends after 1124
        // samples.
        if (got != (sf_count_t) numSamples)
        {
            const auto reason = juce::String (sf_strerror (soundFile));
            lastError = "the file ends after " + juce::String (position + juce::jmax<sf_count_t> (0, got)) + " of "
                        + juce::String (lengthInSamples) + " samples (truncated or damaged"
                        + (sf_error (soundFile) != SF_ERR_NO_ERROR ? ": " + reason : juce::String()) + ")";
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
            // Sample i of channel c lies at i * numChannels + c, so with 6 channels sample 3 of
            // channel 1 is at index 19.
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
