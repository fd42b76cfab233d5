#include "OutputSafety.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif JUCE_LINUX || JUCE_MAC || JUCE_BSD
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace kavrel::render
{
    namespace
    {
        juce::String appearedWhileRendering (const juce::String& path)
        {
            return "\"" + path + "\" appeared while rendering; it was left as it is (use --force to replace it)";
        }

#if JUCE_WINDOWS
        juce::String describeWindowsError (DWORD error)
        {
            wchar_t* text = nullptr;
            const auto length = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                                    | FORMAT_MESSAGE_IGNORE_INSERTS,
                                                nullptr, error, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
            // One line: the system's text can end in (or hold) line breaks.
            auto lines =
                juce::StringArray::fromLines (length > 0 ? juce::String (text, (size_t) length) : juce::String());
            lines.trim();
            lines.removeEmptyStrings();
            const auto message =
                lines.isEmpty() ? "Windows error " + juce::String ((int) error) : lines.joinIntoString (" ");

            if (text != nullptr)
                LocalFree (text);

            return message;
        }

        // Volume serial number and file index: what the file system knows the file by, whatever
        // path, link or hard link leads to it.
        struct FileIdentity
        {
            DWORD volume = 0, indexHigh = 0, indexLow = 0;
        };

        bool getFileIdentity (const juce::File& file, FileIdentity& identity)
        {
            // No access rights are asked for: even a file another program holds open answers.
            // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well.
            const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), 0,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

            if (handle == INVALID_HANDLE_VALUE)
                return false;

            BY_HANDLE_FILE_INFORMATION info {};
            const auto ok = GetFileInformationByHandle (handle, &info) != 0;
            CloseHandle (handle);

            identity = { info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow };
            return ok;
        }
#endif
    } // namespace

    bool isSameFile (const juce::File& a, const juce::File& b)
    {
#if JUCE_WINDOWS
        FileIdentity first, second;

        if (! getFileIdentity (a, first) || ! getFileIdentity (b, second))
            return false;

        return first.volume == second.volume && first.indexHigh == second.indexHigh
               && first.indexLow == second.indexLow;
#elif JUCE_LINUX || JUCE_MAC || JUCE_BSD
        // Device and inode identify a file whatever path, link or hard link leads to it.
        struct stat first
        {
        }, second {};

        if (stat (a.getFullPathName().toRawUTF8(), &first) != 0 || stat (b.getFullPathName().toRawUTF8(), &second) != 0)
            return false;

        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#else
        if (! a.exists() || ! b.exists())
            return false;

        return a.getLinkedTarget() == b.getLinkedTarget();
#endif
    }

    juce::Result moveIntoPlace (const juce::File& temporary, const juce::File& target, bool replace)
    {
        const auto from = temporary.getFullPathName();
        const auto to = target.getFullPathName();

#if JUCE_WINDOWS
        // One rename either way; without MOVEFILE_REPLACE_EXISTING it fails when the target exists.
        if (MoveFileExW (from.toWideCharPointer(), to.toWideCharPointer(), replace ? MOVEFILE_REPLACE_EXISTING : 0)
            != 0)
            return juce::Result::ok();

        const auto error = GetLastError();

        if (! replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
            return juce::Result::fail (appearedWhileRendering (to));

        return juce::Result::fail ("cannot " + juce::String (replace ? "replace" : "create") + " \"" + to
                                   + "\": " + describeWindowsError (error));
#else
        if (replace)
        {
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            // rename() swaps the file in one step; juce::File::moveFileTo deletes the old one first.
            if (std::rename (from.toRawUTF8(), to.toRawUTF8()) == 0)
                return juce::Result::ok();

            return juce::Result::fail ("cannot replace \"" + to + "\": " + juce::String (std::strerror (errno)));
#else
            if (temporary.moveFileTo (target))
                return juce::Result::ok();

            return juce::Result::fail ("cannot replace \"" + to + "\"");
#endif
        }

#if JUCE_LINUX
        if (renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
            return juce::Result::ok();

        if (errno == EEXIST)
            return juce::Result::fail (appearedWhileRendering (to));

        if (errno != EINVAL && errno != ENOSYS) // file systems without RENAME_NOREPLACE fall through
            return juce::Result::fail ("cannot create \"" + to + "\": " + juce::String (std::strerror (errno)));
#endif

        if (target.exists())
            return juce::Result::fail (appearedWhileRendering (to));

        if (temporary.moveFileTo (target))
            return juce::Result::ok();

        return juce::Result::fail ("cannot create \"" + to + "\"");
#endif
    }
} // namespace kavrel::render
