#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

namespace kavrel::render
{
    // sf_open for any file name: libsndfile takes a UTF-8 name on POSIX; on Windows the wide name
    // goes through sf_wchar_open, so names outside the ANSI code page open too.
    inline SNDFILE* openSoundFile (const juce::File& file, int mode, SF_INFO& info)
    {
#if JUCE_WINDOWS
        return sf_wchar_open (file.getFullPathName().toWideCharPointer(), mode, &info);
#else
        return sf_open (file.getFullPathName().toRawUTF8(), mode, &info);
#endif
    }
} // namespace kavrel::render
