/*
 * Reads small files whole and replaces them through a temporary file and a rename, once with Win32
 * calls and once with POSIX calls. A read opens the path, checks the type and size on the open
 * handle, then collects blocks until the end or the limit, and empties the result unless it
 * succeeded. A replacement first follows links to the real target, then creates a temporary file
 * in the target's folder, writes, flushes, closes and renames it, in that order. A failure on the
 * way removes the temporary file and leaves the target alone. The functions share no state between
 * calls.
 */
#include "PlatformFiles.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#endif

namespace kavrel::platform
{

#if JUCE_WINDOWS

    namespace
    {
        // Reads the calling thread's last error, so it has to run before another system call
        // overwrites that code.
        juce::String describeLastError()
        {
            const auto code = GetLastError();
            WCHAR text[512] = {};
            // The limit of 511 leaves room for the terminator. A code without a system message
            // leaves the text empty, and just the number in brackets is reported.
            FormatMessageW (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 511,
                            nullptr);
            return juce::String (text).trim() + " (" + juce::String ((int) code) + ")";
        }

        // Owns one file handle, with INVALID_HANDLE_VALUE, which CreateFileW returns on failure,
        // as its empty state. Hand it on by reference: a copy would close the same handle a second
        // time.
        struct ScopedHandle
        {
            explicit ScopedHandle (HANDLE h) : handle (h) {}
            ~ScopedHandle() { close(); }

            bool isValid() const { return handle != INVALID_HANDLE_VALUE; }

            // Succeeds on an empty handle. The handle is forgotten even when CloseHandle fails, so
            // the destructor does not close it again.
            bool close()
            {
                const auto ok = ! isValid() || CloseHandle (handle) != 0;
                handle = INVALID_HANDLE_VALUE;
                return ok;
            }

            HANDLE handle;
        };
    }

    ReadResult readRegularFile (const juce::File& file, size_t maximumBytes, juce::MemoryBlock& result)
    {
        // Emptied first, so the early returns below leave no old bytes behind.
        result.reset();
        const auto path = file.getFullPathName();

        if (path.isEmpty())
            return ReadResult::missing;

        // Others may keep reading, writing or renaming it meanwhile; a directory fails to open.
        ScopedHandle h (CreateFileW (path.toWideCharPointer(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));

        if (! h.isValid())
        {
            const auto code = GetLastError();
            return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ReadResult::missing
                                                                                : ReadResult::unreadable;
        }

        // The stream inside may allocate more than it has written and trims the block to size when
        // it is destroyed. Leaving the lambda ends the stream before the block is reset or handed
        // back.
        const auto outcome = [&]
        {
            LARGE_INTEGER size {};

            // Pipes and consoles are not disk files and stop here. The sign is checked before the
            // cast, since a negative size would turn into a huge unsigned one. A file of exactly
            // maximumBytes passes.
            if (GetFileType (h.handle) != FILE_TYPE_DISK || ! GetFileSizeEx (h.handle, &size) || size.QuadPart < 0
                || (unsigned long long) size.QuadPart > maximumBytes)
                return ReadResult::unreadable;

            // The size can change while reading: read up to one byte past the limit to tell.
            juce::MemoryOutputStream out (result, false);
            char buffer[16384];

            for (;;)
            {
                DWORD got = 0;

                if (! ReadFile (h.handle, buffer, (DWORD) sizeof (buffer), &got, nullptr))
                    return ReadResult::unreadable;

                // A successful read of no bytes is the end of the file.
                if (got == 0)
                    break;

                out.write (buffer, got);

                // With a limit of 20000, a file that grows to 30000 after the size check gives
                // 16384 bytes, then 30000 in total, and is refused here.
                if (out.getDataSize() > maximumBytes)
                    return ReadResult::unreadable;
            }

            return ReadResult::read;
        }();

        if (outcome != ReadResult::read)
            result.reset();

        return outcome;
    }

    juce::Result replaceFileContents (const juce::File& file, const void* data, size_t numBytes)
    {
        auto target = file.getFullPathName();

        if (target.isEmpty())
            return juce::Result::fail ("no file name");

        // These are the attributes of a link itself, not of what it leads to. A path that cannot
        // be queried is treated as a new file.
        auto attributes = GetFileAttributesW (target.toWideCharPointer());

        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        {
            // A link: the file it finally leads to is the one replaced.
            ScopedHandle link (CreateFileW (target.toWideCharPointer(), 0,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            WCHAR finalPath[32768] = {};

            if (! link.isValid()
                || GetFinalPathNameByHandleW (link.handle, finalPath, 32767, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                       == 0)
                return juce::Result::fail (file.getFullPathName()
                                           + " is a link that leads nowhere: " + describeLastError());

            // The final path replaces the link's own, so the temporary file is created in the real
            // file's folder and the rename leaves the link alone. The attributes are read again
            // because the first ones described the link.
            target = juce::String (finalPath);
            attributes = GetFileAttributesW (target.toWideCharPointer());
        }

        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return juce::Result::fail (target + " is a folder");

        const auto separator = juce::jmax (target.lastIndexOfChar ('\\'), target.lastIndexOfChar ('/'));

        if (separator < 0)
            return juce::Result::fail (target + " names no folder");

        const auto folder = target.substring (0, separator + 1);
        const auto name = target.substring (separator + 1);
        juce::String temporary;
        ScopedHandle out (INVALID_HANDLE_VALUE);
        juce::Random random;

        // CREATE_NEW refuses a name that is taken, and that is the one error for which another
        // random name helps. Any other error ends the loop at once.
        for (int attempt = 0; attempt < 16 && ! out.isValid(); ++attempt)
        {
            temporary = folder + "." + name + "." + juce::String::toHexString (random.nextInt64()) + ".tmp";
            out.handle = CreateFileW (temporary.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);

            if (! out.isValid() && GetLastError() != ERROR_FILE_EXISTS)
                break;
        }

        if (! out.isValid())
            return juce::Result::fail ("cannot create a file in " + folder + ": " + describeLastError());

        // The reason is taken first, because closing and deleting can change the last error. The
        // file was opened without sharing, so it must be closed before it can be deleted.
        auto failAndRemove = [&] (const juce::String& what)
        {
            const auto reason = describeLastError();
            out.close();
            DeleteFileW (temporary.toWideCharPointer());
            return juce::Result::fail (what + ": " + reason);
        };

        // Writes at most 1 MiB a call: 2500000 bytes go out as 1048576, 1048576 and 402848 when
        // each call takes its whole chunk. A call that writes nothing counts as a failure, or the
        // loop would not end. With numBytes 0 the new file stays empty.
        for (size_t written = 0; written < numBytes;)
        {
            DWORD did = 0;
            const auto chunk = (DWORD) juce::jmin<size_t> (numBytes - written, 1 << 20);

            if (! WriteFile (out.handle, static_cast<const char*> (data) + written, chunk, &did, nullptr) || did == 0)
                return failAndRemove ("cannot write " + temporary);

            written += did;
        }

        // The data must be on disk before the rename, or a crash could leave the target's name on
        // incomplete contents.
        if (! FlushFileBuffers (out.handle))
            return failAndRemove ("cannot write " + temporary);

        // The rename needs this handle closed, since it shares nothing.
        if (! out.close())
            return failAndRemove ("cannot write " + temporary);

        // While any program has the file open (another instance reading it, a virus scanner, an
        // indexer or a sync tool looking at it), Windows refuses to replace it. Such a look lasts
        // moments: try again for up to about half a second before giving up.
        for (int attempt = 0;; ++attempt)
        {
            if (MoveFileExW (temporary.toWideCharPointer(), target.toWideCharPointer(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                break;

            const auto error = GetLastError();

            // Attempts 0 to 50 make 51 tries with 50 sleeps of 10 ms between them. A lasting
            // denial of access looks the same as a passing one, so it also blocks the caller for
            // the full time.
            if (attempt >= 50 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            {
                // failAndRemove reads the last error again, so it is set back to the one tested
                // here.
                SetLastError (error);
                return failAndRemove ("cannot replace " + target);
            }

            Sleep (10);
        }

        return juce::Result::ok();
    }

#else

    namespace
    {
        juce::String describe (int error) { return juce::String::fromUTF8 (std::strerror (error)); }

        // write may take fewer bytes than offered, so the loop goes on from where it stopped.
        // After a failed call errno is left for the caller to report.
        bool writeAll (int descriptor, const char* data, size_t numBytes)
        {
            while (numBytes > 0)
            {
                const auto did = ::write (descriptor, data, numBytes);

                // A signal arrived before anything was written; the same bytes are offered again.
                if (did < 0 && errno == EINTR)
                    continue;

                if (did <= 0)
                    return false;

                data += did;
                numBytes -= (size_t) did;
            }

            return true;
        }
    }

    ReadResult readRegularFile (const juce::File& file, size_t maximumBytes, juce::MemoryBlock& result)
    {
        result.reset();
        const auto path = file.getFullPathName();

        if (path.isEmpty())
            return ReadResult::missing;

        // Without O_NONBLOCK opening a FIFO would wait for a writer.
        const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

        if (descriptor < 0)
            return errno == ENOENT ? ReadResult::missing : ReadResult::unreadable;

        const auto outcome = [&]
        {
            struct stat status
            {};

            // fstat looks at the opened descriptor, not at the path, so the file checked is the
            // file read even if the name is given to another one meanwhile.
            if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode) || status.st_size < 0
                || (unsigned long long) status.st_size > maximumBytes)
                return ReadResult::unreadable;

            // The size can change while reading: read up to one byte past the limit to tell.
            juce::MemoryOutputStream out (result, false);
            char buffer[16384];

            for (;;)
            {
                const auto got = ::read (descriptor, buffer, sizeof (buffer));

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0)
                    return ReadResult::unreadable;

                if (got == 0)
                    break;

                out.write (buffer, (size_t) got);

                if (out.getDataSize() > maximumBytes)
                    return ReadResult::unreadable;
            }

            return ReadResult::read;
        }();

        ::close (descriptor);

        if (outcome != ReadResult::read)
            result.reset();

        return outcome;
    }

    juce::Result replaceFileContents (const juce::File& file, const void* data, size_t numBytes)
    {
        std::string target = file.getFullPathName().toStdString();

        // The leading slash also guarantees that the searches for the last slash below find one.
        if (target.empty() || target.front() != '/')
            return juce::Result::fail ("no absolute file name");

        // A symbolic link (or a chain of them): the file it finally names is replaced.
        for (int links = 0;; ++links)
        {
            struct stat status
            {};

            // lstat describes the link itself. The loop also ends at a name that does not exist,
            // so a link to nothing gets its target created.
            if (::lstat (target.c_str(), &status) != 0 || ! S_ISLNK (status.st_mode))
                break;

            // Up to 40 links are followed; two links that point at each other end here.
            if (links == 40)
                return juce::Result::fail (file.getFullPathName() + ": too many levels of symbolic links");

            char buffer[PATH_MAX];
            const auto length = ::readlink (target.c_str(), buffer, sizeof (buffer));

            // readlink adds no terminator and cuts a long path silently, so a completely filled
            // buffer is refused as possibly cut.
            if (length <= 0 || (size_t) length >= sizeof (buffer))
                return juce::Result::fail (file.getFullPathName() + ": the symbolic link cannot be read");

            std::string next (buffer, (size_t) length);
            // A relative link counts from the folder that holds it: /a/b/link pointing to ../c
            // becomes /a/b/../c.
            target = next.front() == '/' ? next : target.substr (0, target.rfind ('/') + 1) + next;
        }

        struct stat existing
        {};
        const auto exists = ::stat (target.c_str(), &existing) == 0;

        if (exists && S_ISDIR (existing.st_mode))
            return juce::Result::fail (juce::String::fromUTF8 (target.c_str()) + " is a folder");

        // The rename would put a plain file in place of a FIFO or device.
        if (exists && ! S_ISREG (existing.st_mode))
            return juce::Result::fail (juce::String::fromUTF8 (target.c_str()) + " is not a regular file");

        const auto separator = target.rfind ('/');
        const auto folder = target.substr (0, separator + 1);
        // mkostemp writes the chosen name over the six X, so temporary then holds the real path.
        // For /home/u/a.xml the pattern is /home/u/.a.xml.XXXXXX, in the same folder because
        // rename cannot cross file systems.
        std::string temporary = folder + "." + target.substr (separator + 1) + ".XXXXXX";
        const auto descriptor = ::mkostemp (temporary.data(), O_CLOEXEC);

        if (descriptor < 0)
            return juce::Result::fail ("cannot create a file in " + juce::String::fromUTF8 (folder.c_str()) + ": "
                                       + describe (errno));

        // Takes the error as an argument because close and unlink may change errno. It closes the
        // descriptor, so it is usable just until the close below.
        auto failAndRemove = [&] (const char* what, int error)
        {
            ::close (descriptor);
            ::unlink (temporary.c_str());
            return juce::Result::fail (juce::String (what) + " " + juce::String::fromUTF8 (target.c_str()) + ": "
                                       + describe (error));
        };

        // The new file gets the old one's permissions; a new one those JUCE gives its files.
        if (::fchmod (descriptor, exists ? (existing.st_mode & 07777) : 0644) != 0)
            return failAndRemove ("cannot set the permissions for", errno);

        // fsync runs once all the bytes are written, and before the rename.
        if (! writeAll (descriptor, static_cast<const char*> (data), numBytes) || ::fsync (descriptor) != 0)
            return failAndRemove ("cannot write", errno);

        // The descriptor must not be closed a second time, even after a failure: another thread
        // may already have been given its number. So this path and the next clean up without
        // failAndRemove.
        if (::close (descriptor) != 0)
        {
            const auto error = errno;
            ::unlink (temporary.c_str());
            return juce::Result::fail ("cannot write " + juce::String::fromUTF8 (target.c_str()) + ": "
                                       + describe (error));
        }

        // Programs that already have the old file open go on reading the old contents.
        if (::rename (temporary.c_str(), target.c_str()) != 0)
        {
            const auto error = errno;
            ::unlink (temporary.c_str());
            return juce::Result::fail ("cannot replace " + juce::String::fromUTF8 (target.c_str()) + ": "
                                       + describe (error));
        }

        // The rename itself reaches the disk with the folder.
        if (const auto folderDescriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            folderDescriptor >= 0)
        {
            (void) ::fsync (folderDescriptor);
            ::close (folderDescriptor);
        }

        // A folder that could not be opened or flushed is no failure, since the new contents
        // already carry the name.
        return juce::Result::ok();
    }

#endif

} // namespace kavrel::platform
