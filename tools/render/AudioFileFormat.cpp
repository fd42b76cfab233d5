/*
 * Maps the output formats between their names, file extensions and libsndfile codes, and turns a
 * requested format and bit depth into a full OutputEncoding. Two constant tables drive the
 * lookups: `formats` describes each format, `extensions` holds the spellings that lead to one. A
 * caller first finds a FileFormat by name or by file, then passes it to chooseEncoding(), which
 * checks the depth and fills in the libsndfile code.
 */
#include "AudioFileFormat.h"

#include <sndfile.h>

namespace kavrel::render
{
    namespace
    {
        // The order matters: getFormatNames() lists the entries in this order, and getInfo() falls
        // back to the first one.
        const FileFormatInfo formats[] = {
            { FileFormat::wav, "wav", "WAV", "wav" },
            { FileFormat::wavex, "wavex", "WAV (WAVE_FORMAT_EXTENSIBLE)", "wav" },
            { FileFormat::aiff, "aiff", "AIFF", "aiff" },
            { FileFormat::flac, "flac", "FLAC", "flac" },
            { FileFormat::ogg, "ogg", "Ogg Vorbis", "ogg" },
            { FileFormat::w64, "w64", "W64", "w64" },
        };

        // Several spellings may share one format. No entry leads to wavex, so a .wav file name
        // gives plain wav and wavex has to be asked for by name.
        struct Alias
        {
            const char* text;
            FileFormat format;
        };

        // Extensions (and the extra --format spellings) of each family.
        const Alias extensions[] = {
            { "wav", FileFormat::wav },   { "wave", FileFormat::wav },  { "aif", FileFormat::aiff },
            { "aiff", FileFormat::aiff }, { "aifc", FileFormat::aiff }, { "flac", FileFormat::flac },
            { "ogg", FileFormat::ogg },   { "oga", FileFormat::ogg },   { "w64", FileFormat::w64 },
        };

        int majorFormatOf (FileFormat format)
        {
            switch (format)
            {
            case FileFormat::wav: return SF_FORMAT_WAV;
            case FileFormat::wavex: return SF_FORMAT_WAVEX;
            case FileFormat::aiff: return SF_FORMAT_AIFF;
            case FileFormat::flac: return SF_FORMAT_FLAC;
            case FileFormat::ogg: return SF_FORMAT_OGG;
            case FileFormat::w64: return SF_FORMAT_W64;
            }

            // Reached only with a value outside the enum; each enumerator returns above.
            return 0;
        }
    } // namespace

    // The reference points into the constant table and stays valid. An unknown value asserts in
    // debug builds and otherwise gets the wav entry.
    const FileFormatInfo& getInfo (FileFormat format)
    {
        for (const auto& info : formats)
            if (info.format == format)
                return info;

        jassertfalse;
        return formats[0];
    }

    // Tries the names first, then the extension spellings: " AIFC " becomes "aifc", is no name,
    // and is found as an alias of aiff. `format` is left untouched when the result is false.
    bool findFormatByName (const juce::String& name, FileFormat& format)
    {
        const auto wanted = name.trim().toLowerCase();

        for (const auto& info : formats)
        {
            if (wanted == info.name)
            {
                format = info.format;
                return true;
            }
        }

        for (const auto& alias : extensions)
        {
            if (wanted == alias.text)
            {
                format = alias.format;
                return true;
            }
        }

        return false;
    }

    bool findFormatForFile (const juce::File& file, FileFormat& format)
    {
        // JUCE returns the extension with its dot, so "Take.WAV" gives "wav" here. A file without
        // an extension gives an empty text, which matches nothing.
        const auto extension = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();

        for (const auto& alias : extensions)
        {
            if (extension == alias.text)
            {
                format = alias.format;
                return true;
            }
        }

        return false;
    }

    juce::String getFormatNames()
    {
        juce::StringArray names;

        for (const auto& info : formats)
            names.add (info.name);

        return names.joinIntoString (", ");
    }

    juce::String OutputEncoding::describe() const
    {
        const juce::String name (getInfo (format).description);

        if (bitsPerSample == 0)
            return name;

        return name + ", " + juce::String (bitsPerSample) + (isFloat ? "-bit float" : "-bit")
               + (dither ? " with TPDF dither" : "");
    }

    juce::Result chooseEncoding (FileFormat format, int requestedBits, bool allowDither, OutputEncoding& encoding)
    {
        // Starts from the defaults, so nothing from an earlier call survives. On failure
        // `encoding` is already changed and must not be used.
        encoding = {};
        encoding.format = format;

        if (format == FileFormat::ogg)
        {
            encoding.bitsPerSample = 0;
            encoding.isFloat = true;
            encoding.libsndfileFormat = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            return juce::Result::ok();
        }

        const auto hasFloat = format != FileFormat::flac;
        auto bits = requestedBits != 0 ? requestedBits : (hasFloat ? 32 : 24);

        // Tested before the general depth check, so that FLAC at 32 bits gets the message naming
        // the depths it holds.
        if (bits == 32 && ! hasFloat)
            return juce::Result::fail (juce::String (getInfo (format).description)
                                       + " holds 16 or 24 bits, not 32 (use --bits 16 or --bits 24)");

        if (bits != 16 && bits != 24 && bits != 32)
            return juce::Result::fail ("unsupported depth of " + juce::String (bits) + " bits");

        encoding.bitsPerSample = bits;
        encoding.isFloat = bits == 32;
        encoding.dither = bits == 16 && allowDither;
        // libsndfile wants container and sample type in one value: wav at 24 bits gives
        // SF_FORMAT_WAV | SF_FORMAT_PCM_24.
        encoding.libsndfileFormat = majorFormatOf (format)
                                    | (bits == 16   ? SF_FORMAT_PCM_16
                                       : bits == 24 ? SF_FORMAT_PCM_24
                                                    : SF_FORMAT_FLOAT);
        return juce::Result::ok();
    }
} // namespace kavrel::render
