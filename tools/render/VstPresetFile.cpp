/*
 * Loads a preset file into memory after checking its size and first bytes, and saves one so that a
 * partly written file never stands under the final name. The two functions share no state and
 * report each refusal as a Result whose message names the file. Beyond the opening bytes, the
 * contents are passed through without being interpreted.
 */
#include "VstPresetFile.h"

#include "OutputSafety.h"

#include <cstring>

namespace kavrel::render
{
    namespace
    {
        // Every .vstpreset starts with these four bytes, then its version and the class ID.
        constexpr char presetMagic[] = { 'V', 'S', 'T', '3' };
        // In bytes: 4 + 4 + 32 + 8 = 48.
        constexpr size_t smallestPreset = 48; // magic, version, 32-character class ID, list offset

        juce::String quoted (const juce::File& file) { return "\"" + file.getFullPathName() + "\""; }
    } // namespace

    // Sets contents only on success; after a failure the caller's block is as it was.
    juce::Result readVstPresetFile (const juce::File& file, juce::MemoryBlock& contents)
    {
        if (! file.exists())
            return juce::Result::fail ("the preset file " + quoted (file) + " does not exist");

        if (file.isDirectory())
            return juce::Result::fail (quoted (file) + " is a folder, not a preset file");

        const auto size = file.getSize();

        // Exactly 4194304 bytes are still accepted, 4194305 are not. This refuses by the reported
        // size, before anything is opened.
        if (size > largestVstPresetFile)
            return juce::Result::fail (quoted (file) + " is too large for a VST 3 preset (" + juce::String (size)
                                       + " bytes)");

        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return juce::Result::fail ("cannot read the preset file " + quoted (file) + ": "
                                       + stream.getStatus().getErrorMessage());

        // Read at most one byte beyond the limit, so a file that grows while it is read (or a
        // device without a size) is still refused.
        juce::MemoryBlock data;
        stream.readIntoMemoryBlock (data, (ssize_t) largestVstPresetFile + 1);

        if ((juce::int64) data.getSize() > largestVstPresetFile)
            return juce::Result::fail (quoted (file) + " is too large for a VST 3 preset");

        // The size is tested first, so the comparison never reads past the end of a short or empty
        // file.
        if (data.getSize() < smallestPreset || std::memcmp (data.getData(), presetMagic, sizeof (presetMagic)) != 0)
            return juce::Result::fail (quoted (file) + " is not a VST 3 preset (.vstpreset) file");

        contents = std::move (data);
        return juce::Result::ok();
    }

    juce::Result writeVstPresetFile (const juce::File& file, const juce::MemoryBlock& contents, bool replace)
    {
        if (file.isDirectory())
            return juce::Result::fail (quoted (file) + " is a folder");

        if (file.exists() && ! replace)
            return juce::Result::fail ("the preset file " + quoted (file) + " exists (use --force to replace it)");

        if (! file.getParentDirectory().isDirectory())
            return juce::Result::fail ("the folder of " + quoted (file) + " does not exist");

        // Lies in the target's folder, so the move at the end stays on one volume. Its destructor
        // deletes the temporary file if an early return leaves it behind.
        juce::TemporaryFile temporary (file);

        {
            // The inner scope closes the stream before the move; Windows would not rename a file
            // still open here.
            juce::FileOutputStream out (temporary.getFile());

            if (! out.openedOk() || ! out.write (contents.getData(), contents.getSize()))
                return juce::Result::fail ("cannot write " + quoted (file));

            // Pushes out buffered bytes, so that a late write error shows in the status checked
            // next.
            out.flush();

            if (out.getStatus().failed())
                return juce::Result::fail ("writing " + quoted (file)
                                           + " failed (disk full?): " + out.getStatus().getErrorMessage());
        }

        // replace is passed on because a file may have appeared at the name since the check above.
        return moveIntoPlace (temporary.getFile(), file, replace);
    }
} // namespace kavrel::render
