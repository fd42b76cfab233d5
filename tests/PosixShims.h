#pragma once

// The few POSIX calls the tests use, for the Windows build (which runs under Wine). The Windows
// test build includes this header in front of every test source; elsewhere it is empty.
//
// Names and values are UTF-8. The process environment is set as well as the C runtime's copy, so
// that both std::getenv and GetEnvironmentVariableW see a change.

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <windows.h>

// <windows.h> defines near and far (the 16-bit pointer qualifiers) as empty macros: the tests use
// near as a name.
#undef near
#undef far

namespace kavrel::test::posix
{
    inline std::wstring widen (const char* text)
    {
        const auto size = MultiByteToWideChar (CP_UTF8, 0, text, -1, nullptr, 0);

        if (size <= 0)
            return {};

        std::wstring wide ((size_t) size, L'\0');
        MultiByteToWideChar (CP_UTF8, 0, text, -1, wide.data(), size);
        wide.resize ((size_t) size - 1);
        return wide;
    }
} // namespace kavrel::test::posix

inline int setenv (const char* name, const char* value, int overwrite)
{
    const auto wideName = kavrel::test::posix::widen (name);

    if (overwrite == 0 && GetEnvironmentVariableW (wideName.c_str(), nullptr, 0) != 0)
        return 0;

    const auto wideValue = kavrel::test::posix::widen (value);

    if (! SetEnvironmentVariableW (wideName.c_str(), wideValue.c_str()))
        return -1;

    // The C runtime's copy: an empty value would remove it there, the process copy keeps it.
    if (! wideValue.empty() && _wputenv_s (wideName.c_str(), wideValue.c_str()) != 0)
        return -1;

    return 0;
}

inline int unsetenv (const char* name)
{
    const auto wideName = kavrel::test::posix::widen (name);
    SetEnvironmentVariableW (wideName.c_str(), nullptr);
    return _wputenv_s (wideName.c_str(), L"") == 0 ? 0 : -1;
}

// Replaces the trailing "XXXXXX" of pattern and creates that folder, which must not exist yet.
inline char* mkdtemp (char* pattern)
{
    const auto length = std::strlen (pattern);

    if (length < 6 || std::strcmp (pattern + length - 6, "XXXXXX") != 0)
        return nullptr;

    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random (seed() ^ (unsigned) GetCurrentProcessId() ^ (unsigned) GetTickCount());

    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        for (auto i = length - 6; i < length; ++i)
            pattern[i] = letters[random() % (sizeof (letters) - 1)];

        if (CreateDirectoryW (kavrel::test::posix::widen (pattern).c_str(), nullptr))
            return pattern;

        // A name in use takes another name; a folder still being deleted by another process
        // answers "access denied" for a moment, so that is tried again too.
        const auto error = GetLastError();

        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            Sleep (1);
        else if (error != ERROR_ALREADY_EXISTS)
        {
            std::fprintf (stderr, "mkdtemp: cannot create %s (Windows error %lu)\n", pattern, (unsigned long) error);
            return nullptr;
        }
    }

    std::fprintf (stderr, "mkdtemp: no free name for %s\n", pattern);
    return nullptr;
}

#endif
