#pragma once

#include <juce_core/juce_core.h>

namespace kavrel::render
{
    // True when stderr is a terminal (a console window on Windows), not a file or a pipe.
    bool isStderrTerminal();

    // The program's arguments as text. POSIX passes UTF-8 in argv; Windows passes argv in the
    // ANSI code page, which cannot hold every file name, so there they come from the wide
    // command line instead.
    juce::StringArray getCommandLineArguments (int argc, char* argv[]);

    // While it exists, a Windows console shows the tool's UTF-8 output as UTF-8; the console's
    // own code page is put back afterwards. Files and pipes get the same bytes on every system.
    class Utf8Console
    {
    public:
        Utf8Console();
        ~Utf8Console();

    private:
        unsigned int previousCodePage = 0;

        JUCE_DECLARE_NON_COPYABLE (Utf8Console)
    };
} // namespace kavrel::render
