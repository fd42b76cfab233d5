#pragma once

#include <juce_core/juce_core.h>

namespace kavrel::render
{
    // The file formats kavrel-render writes (it reads whatever libsndfile recognises by content).
    enum class FileFormat
    {
        wav,   // RIFF WAVE: WAVE_FORMAT_PCM / WAVE_FORMAT_IEEE_FLOAT
        wavex, // RIFF WAVE with WAVE_FORMAT_EXTENSIBLE
        aiff,  // AIFF for integer PCM, AIFF-C ("fl32") for float
        flac,
        ogg, // Ogg Vorbis, lossy
        w64  // Sony Wave64: RIFF with 64-bit sizes, for files beyond 4 GB
    };

    struct FileFormatInfo
    {
        FileFormat format;
        const char* name;        // --format value
        const char* description; // for messages, e.g. "FLAC"
        const char* extension;   // what a batch render with --format gives its outputs, without the dot
    };

    const FileFormatInfo& getInfo (FileFormat format);

    // By --format value (any letter case; "aifc" is the AIFF family, "wave" is wav).
    bool findFormatByName (const juce::String& name, FileFormat& format);

    // By the file name's extension: .wav/.wave, .aif/.aiff/.aifc, .flac, .ogg/.oga, .w64.
    bool findFormatForFile (const juce::File& file, FileFormat& format);

    // "wav, wavex, aiff, ..." for messages and --help.
    juce::String getFormatNames();

    // How samples are stored in an output file.
    struct OutputEncoding
    {
        FileFormat format = FileFormat::wav;
        int bitsPerSample = 32;   // 0 for Ogg Vorbis, which has no bit depth
        bool isFloat = true;      // IEEE float samples (32 bits)
        bool dither = false;      // TPDF dither while reducing to the integer depth
        int libsndfileFormat = 0; // SF_FORMAT_* major | subtype

        juce::String describe() const; // e.g. "FLAC, 24-bit", "WAV, 32-bit float", "Ogg Vorbis"
    };

    // The encoding for `format` at `requestedBits` (0: the format's default: 32-bit float, FLAC
    // 24-bit). Dither applies to 16-bit outputs unless `allowDither` is false. Fails with a message
    // for depths the format cannot hold (FLAC: 16 or 24). Ogg Vorbis ignores the depth.
    juce::Result chooseEncoding (FileFormat format, int requestedBits, bool allowDither, OutputEncoding& encoding);
} // namespace kavrel::render
