/*
 * Hides the differences between Windows and POSIX consoles: terminal detection, arguments as
 * Unicode text, and UTF-8 output. Utf8Console changes the console's code page for its lifetime, so
 * it should outlive the output it is meant for.
 */
#include "Console.h"

#include <cstdio>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace kavrel::render
{
    bool isStderrTerminal()
    {
#if JUCE_WINDOWS
        return _isatty (_fileno (stderr)) != 0;
#else
        return isatty (STDERR_FILENO) != 0;
#endif
    }

    juce::StringArray getCommandLineArguments (int argc, char* argv[])
    {
        juce::StringArray arguments;

#if JUCE_WINDOWS
        juce::ignoreUnused (argc, argv);
        int count = 0;

        if (auto* wide = CommandLineToArgvW (GetCommandLineW(), &count))
        {
            // Starts at 1 to leave out the program's own name, as the POSIX branch does. If
            // Windows cannot split the command line, the list stays empty.
            for (int i = 1; i < count; ++i)
                arguments.add (juce::String (wide[i]));

            // CommandLineToArgvW returns one block, strings included, which the caller must free
            // with LocalFree.
            LocalFree (wide);
        }
#else
        for (int i = 1; i < argc; ++i)
            arguments.add (juce::String::fromUTF8 (argv[i]));
#endif

        return arguments;
    }

    Utf8Console::Utf8Console()
    {
#if JUCE_WINDOWS
        // No console (output to a file or a pipe): the code page is 0 and stays untouched.
        previousCodePage = GetConsoleOutputCP();

        if (previousCodePage != 0 && previousCodePage != CP_UTF8)
            SetConsoleOutputCP (CP_UTF8);
#endif
    }

    Utf8Console::~Utf8Console()
    {
#if JUCE_WINDOWS
        // Text still buffered must reach the console before the code page changes back, or it
        // would be shown in the wrong encoding.
        std::fflush (stdout);
        std::fflush (stderr);

        if (previousCodePage != 0 && previousCodePage != CP_UTF8)
            SetConsoleOutputCP (previousCodePage);
#endif
    }
} // namespace kavrel::render
