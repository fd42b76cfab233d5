#pragma once

#include <juce_core/juce_core.h>

namespace kavrel::render
{
    // The largest .vstpreset file read: far beyond a preset of this plug-in (a few KiB) and a
    // host's metadata, small enough that a wrong file name never fills the memory.
    inline constexpr juce::int64 largestVstPresetFile = 4 * 1024 * 1024;

    // Reads a .vstpreset file whole. Refuses a file that is missing, not a regular file, larger
    // than largestVstPresetFile or not a VST 3 preset (no "VST3" header); the contents are
    // checked further by the SDK's reader when the plug-in takes them.
    juce::Result readVstPresetFile (const juce::File& file, juce::MemoryBlock& contents);

    // Writes contents to file through a temporary file beside it, renamed into place when
    // complete. An existing file is replaced only with replace; nothing is left on failure.
    juce::Result writeVstPresetFile (const juce::File& file, const juce::MemoryBlock& contents, bool replace);
} // namespace kavrel::render
