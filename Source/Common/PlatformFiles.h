#pragma once

#include <juce_core/juce_core.h>

// Reading and replacing the small files the plug-in keeps (presets, settings) straight through the
// operating system, where JUCE's file classes would block or lose data: JUCE opens a FIFO and
// waits for a writer, and File::replaceFileIn falls back to deleting the target and copying when
// a rename fails (a symbolic link becomes a plain file, an empty folder of that name disappears).
namespace kavrel::platform
{
    enum class ReadResult
    {
        read,
        missing,   // nothing of that name (a symbolic link to nothing included)
        unreadable // not a regular file, no permission, a read error, or more than maximumBytes
    };

    // The whole file into result. The file is opened without waiting (a FIFO or a device is
    // refused, never read), and only a regular file is read. [any thread]
    ReadResult readRegularFile (const juce::File& file, size_t maximumBytes, juce::MemoryBlock& result);

    // Replaces the file's contents with the bytes in one rename: they are written to a new
    // temporary file beside it (created exclusively), flushed to disk, and renamed over it, so
    // the file holds either the old or the new contents, whatever happens. A symbolic link is
    // followed: the file it finally points to is replaced and the link stays. A folder or
    // anything else that is not a regular file in the way is a failure and stays as it is; so is
    // a folder that does not exist. An existing file keeps its permissions (POSIX). On Windows a
    // file another program holds open for a moment is waited for (up to about half a second).
    // The result's message says what failed. [any thread]
    juce::Result replaceFileContents (const juce::File& file, const void* data, size_t numBytes);
}
