#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#if JUCE_WINDOWS
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

    // A descriptor for reading file, or -1 with the reason in error. Only a regular file (or a
    // link to one) is opened: a FIFO, device or socket would block the reader or never end. The
    // open itself cannot block (O_NONBLOCK, cleared once the file is known to be regular), and
    // the check is made on what was opened, so nothing can be swapped in between.
    inline int openRegularFileForReading (const juce::File& file, juce::String& error)
    {
        const auto notRegular = "\"" + file.getFullPathName()
                                + "\" is not a regular file (a pipe, device or socket cannot be read as audio)";
#if JUCE_WINDOWS
        const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);

        if (handle == INVALID_HANDLE_VALUE)
        {
            error = "cannot open \"" + file.getFullPathName() + "\" (Windows error "
                    + juce::String ((int) GetLastError()) + ")";
            return -1;
        }

        if (GetFileType (handle) != FILE_TYPE_DISK)
        {
            CloseHandle (handle);
            error = notRegular;
            return -1;
        }

        const auto descriptor = _open_osfhandle ((intptr_t) handle, _O_RDONLY | _O_BINARY);

        if (descriptor < 0)
        {
            CloseHandle (handle);
            error = "cannot open \"" + file.getFullPathName() + "\"";
        }

        return descriptor;
#else
        const auto descriptor = open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (descriptor < 0)
        {
            error = "cannot open \"" + file.getFullPathName() + "\": " + juce::String (std::strerror (errno));
            return -1;
        }

        struct stat status
        {};

        if (fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
        {
            close (descriptor);
            error = notRegular;
            return -1;
        }

        fcntl (descriptor, F_SETFL, fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);
        return descriptor;
#endif
    }

    // A descriptor for writing a new file at this name, or -1 with the reason in error. The file
    // is created by this call and only then (O_EXCL / CREATE_NEW): an existing file, or a link
    // someone put at the name, makes it fail instead of being followed or truncated.
    inline int createNewFileForWriting (const juce::File& file, juce::String& error)
    {
#if JUCE_WINDOWS
        const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);

        if (handle == INVALID_HANDLE_VALUE)
        {
            const auto code = GetLastError();
            error = "cannot create \"" + file.getFullPathName() + "\""
                    + (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                           ? juce::String (": something else is there")
                           : " (Windows error " + juce::String ((int) code) + ")");
            return -1;
        }

        const auto descriptor = _open_osfhandle ((intptr_t) handle, _O_RDWR | _O_BINARY);

        if (descriptor < 0)
        {
            CloseHandle (handle);
            error = "cannot create \"" + file.getFullPathName() + "\"";
        }

        return descriptor;
#else
        const auto descriptor = open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (descriptor < 0)
            error = "cannot create \"" + file.getFullPathName() + "\": " + juce::String (std::strerror (errno));

        return descriptor;
#endif
    }
} // namespace kavrel::render
