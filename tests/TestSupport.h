#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#include "PosixShims.h"

#if JUCE_WINDOWS
#include <cstdio>
#else
#include <unistd.h>
#endif

namespace kavrel::test
{
    // True in a Windows build running under Wine (the Windows tests run nowhere else).
    inline bool runsUnderWine()
    {
#if JUCE_WINDOWS
        return GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version") != nullptr;
#else
        return false;
#endif
    }

    // Points HOME at a scratch folder (CTest already sets one; a bare run gets a fresh one), so
    // no test ever reads or writes the real user folder.
    //
    // On Windows the per-user folder comes from the shell, not from HOME: the tests run only under
    // Wine with WINEPREFIX naming a prefix of their own (scripts/build-windows.sh makes one in the
    // build folder), so %APPDATA% is a scratch folder too. Anywhere else they refuse to start.
    inline void useScratchHome()
    {
#if JUCE_WINDOWS
        const auto* prefix = std::getenv ("WINEPREFIX");

        if (! runsUnderWine() || prefix == nullptr || std::string (prefix).find ("wine-prefix") == std::string::npos)
        {
            std::fprintf (stderr, "These tests write to the user's application-data folder: run them under Wine "
                                  "with WINEPREFIX set to a scratch prefix (scripts/build-windows.sh).\n");
            std::exit (2);
        }
#endif

        const auto* ctestHome = std::getenv ("HOME");
        std::string home = ctestHome != nullptr ? ctestHome : "";

        if (home.empty() || home.find ("test-home") == std::string::npos)
        {
#if JUCE_WINDOWS
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("kavrel-test-home-XXXXXX")
                               .getFullPathName()
                               .toStdString();
            const auto* made = mkdtemp (pattern.data());
            home = made != nullptr ? made : "";
#else
            char pattern[] = "/tmp/kavrel-test-home-XXXXXX";
            home = mkdtemp (pattern);
#endif
        }

        juce::File (home).createDirectory();
        setenv ("HOME", home.c_str(), 1);
    }

    // Starts a program the way the tests do. Under Wine a process start fails now and then before
    // the program runs at all; such a start leaves nothing behind, so it is tried again, up to
    // three times in all.
    inline bool startChildProcess (juce::ChildProcess& child, const juce::StringArray& command,
                                   int streamFlags = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (attempt > 0)
                juce::Thread::sleep (200);

            if (child.start (command, streamFlags))
                return true;
        }

        return false;
    }
}
