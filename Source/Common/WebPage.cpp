#include "WebPage.h"

#include <array>
#include <string>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace kavrel
{

    namespace
    {
        BrowserLauncher& testLauncher()
        {
            static BrowserLauncher launcher;
            return launcher;
        }

        // Left as they are: letters, digits and the characters that give a URL its structure.
        bool isKeptAsIs (juce::juce_wchar c)
        {
            if (c >= 128)
                return false;

            return juce::CharacterFunctions::isLetterOrDigit (c)
                   || juce::String ("-._~:/?#[]@!&()*+,;=%").containsChar (c);
        }

#if JUCE_LINUX || JUCE_BSD
        // The framework starts the browser through /bin/sh -c and leaves an address unquoted
        // when it names an executable file relative to the working folder, so a planted file
        // turns ";" in an address into a command. Here the browsers are started directly with
        // the address as their one argument: the same programs in the same order, each tried
        // when the one before could not be started or reported failure.
        bool isExecutableFile (const juce::File& file)
        {
            return file.existsAsFile() && access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
        }

        bool startBrowserWithoutShell (const juce::String& address)
        {
            const auto path = juce::StringArray::fromTokens (
                juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {});
            juce::StringArray programs;

            for (const auto* name : { "xdg-open", "/etc/alternatives/x-www-browser", "firefox", "mozilla",
                                      "google-chrome", "chromium-browser", "opera", "konqueror" })
            {
                if (*name == '/')
                {
                    if (isExecutableFile (juce::File (name)))
                        programs.add (name);

                    continue;
                }

                for (const auto& folder : path)
                {
                    if (! juce::File::isAbsolutePath (folder))
                        continue; // never a program relative to the host's working folder

                    const auto candidate = juce::File (folder).getChildFile (name);

                    if (isExecutableFile (candidate))
                    {
                        programs.add (candidate.getFullPathName());
                        break;
                    }
                }
            }

            if (programs.isEmpty())
                return false;

            // Everything the children use is built before fork(): after it they call only
            // fork, execve, waitpid and _exit, which are safe in a child of a threaded process.
            std::vector<std::string> paths;

            for (const auto& program : programs)
                paths.push_back (program.toStdString());

            const auto argument = address.toStdString();
            std::vector<std::array<char*, 3>> argvs;

            for (auto& p : paths)
                argvs.push_back ({ p.data(), const_cast<char*> (argument.c_str()), nullptr });

            // The first child only starts the second and ends, so the host has nothing to reap
            // later; the second, adopted by init, tries the browsers one after another.
            const auto first = fork();

            if (first < 0)
                return false;

            if (first == 0)
            {
                setsid();

                if (fork() == 0)
                {
                    for (auto& argv : argvs)
                    {
                        const auto browser = fork();

                        if (browser == 0)
                        {
                            execve (argv[0], argv.data(), environ);
                            _exit (127);
                        }

                        int status = 0;

                        if (browser > 0 && waitpid (browser, &status, 0) == browser && WIFEXITED (status)
                            && WEXITSTATUS (status) == 0)
                            _exit (0);
                    }

                    _exit (1);
                }

                _exit (0);
            }

            int status = 0;
            waitpid (first, &status, 0);
            return true;
        }
#endif
    } // namespace

    juce::String makeBrowsableAddress (const juce::String& address)
    {
        const auto trimmed = address.trim();
        const auto lower = trimmed.toLowerCase();
        const auto schemeLength = lower.startsWith ("https://") ? 8 : lower.startsWith ("http://") ? 7 : 0;

        if (schemeLength == 0)
            return {};

        const auto hostStart = trimmed[schemeLength];

        if (hostStart == 0 || hostStart == '/' || hostStart == '?' || hostStart == '#')
            return {};

        juce::String result;
        result.preallocateBytes (trimmed.getNumBytesAsUTF8());

        for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c < 0x20 || c == 0x7f)
                return {};

            if (isKeptAsIs (c))
            {
                result += juce::String::charToString (c);
                continue;
            }

            // Each UTF-8 byte of the character as %XX.
            char bytes[8] {};
            juce::CharPointer_UTF8 writer (bytes);
            writer.write (c);

            for (const auto* b = bytes; *b != 0; ++b)
                result += "%" + juce::String::toHexString ((int) (unsigned char) *b).paddedLeft ('0', 2).toUpperCase();
        }

        return result;
    }

    bool openWebPage (const juce::String& address)
    {
        const auto browsable = makeBrowsableAddress (address);

        if (browsable.isEmpty())
            return false;

        if (auto& launcher = testLauncher())
            return launcher (browsable);

#if JUCE_LINUX || JUCE_BSD
        return startBrowserWithoutShell (browsable);
#else
        // Without parsing: the address is handed over exactly as built above (the system's
        // document opener, no command interpreter).
        return juce::URL::createWithoutParsing (browsable).launchInDefaultBrowser();
#endif
    }

    void setBrowserLauncherForTesting (BrowserLauncher launcher) { testLauncher() = std::move (launcher); }

} // namespace kavrel
