#include "FakeBrowser.h"

#include <gtest/gtest.h>

using kavrel::test::FakeBrowser;

// The link buttons' fixed addresses and the update manifest's page go through the same door: only
// http and https with a host, and nothing a shell could act on.
TEST (WebPage, OnlyHttpAndHttpsAddressesAreHandedToTheBrowser)
{
    struct Case
    {
        const char* address;
        const char* browsable; // empty: never opened
    };

    const Case cases[] = {
        { "https://www.morlo.example/kavrel/", "https://www.morlo.example/kavrel/" },
        { "https://www.morlo.example/kavrel-mod/update?from=1.0.0#notes",
          "https://www.morlo.example/kavrel-mod/update?from=1.0.0#notes" },
        { "HTTP://www.morlo.example/howto/mod/", "HTTP://www.morlo.example/howto/mod/" },
        { "  https://www.morlo.example/  ", "https://www.morlo.example/" },
        { "https://www.morlo.example/\"$(touch /tmp/x)`id`\\",
          "https://www.morlo.example/%22%24(touch%20/tmp/x)%60id%60%5C" },
        { "https://www.morlo.example/'; rm -rf ~ '", "https://www.morlo.example/%27;%20rm%20-rf%20~%20%27" },
        { "https://www.morlo.example/a b", "https://www.morlo.example/a%20b" },
        { u8"https://www.morlo.example/更新", "https://www.morlo.example/%E6%9B%B4%E6%96%B0" },
        { "file:///etc/passwd", "" },
        { "javascript:alert(1)", "" },
        { "kavrel-custom://open", "" },
        { "mailto:someone@morlo.example", "" },
        { "ftp://www.morlo.example/", "" },
        { "www.morlo.example/update", "" },
        { "https://", "" },
        { "https:///path", "" },
        { "https://www.morlo.example/\nsecond line", "" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        FakeBrowser browser;
        const auto address = juce::String (juce::CharPointer_UTF8 (c.address));
        EXPECT_EQ (kavrel::makeBrowsableAddress (address), juce::String (c.browsable)) << c.address;
        EXPECT_EQ (kavrel::openWebPage (address), *c.browsable != 0) << c.address;
        EXPECT_EQ (browser.opened.size(), *c.browsable != 0 ? 1 : 0) << c.address << ": opened a page it must not";

        for (const auto& opened : browser.opened)
            EXPECT_FALSE (opened.containsAnyOf (" \"'`$\\"))
                << c.address << ": handed a shell character to the browser";
    }
}

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

// The framework's own launcher runs the address through /bin/sh -c, unquoted when it names an
// executable file relative to the working folder: with such a file planted, ";canary" ran canary.
// The browser must get the address as its one argument, with no shell in between.
TEST (WebPage, TheBrowserGetsTheAddressAsItsOneArgumentWithNoShell)
{
    const juce::TemporaryFile scratch;
    const auto root = scratch.getFile();
    ASSERT_TRUE (root.createDirectory());

    const auto writeScript = [] (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, "\n");
        chmod (file.getFullPathName().toRawUTF8(), 0755);
    };

    // The planted file the address names, relative to the working folder, and the command after ";".
    writeScript (root.getChildFile ("https:/x.example/run;canary"), "#!/bin/sh\nexit 0\n");
    const auto bin = root.getChildFile ("bin");
    const auto canaryRan = root.getChildFile ("canary-ran");
    writeScript (bin.getChildFile ("canary"), "#!/bin/sh\ntouch '" + canaryRan.getFullPathName() + "'\n");

    // The browser records its arguments, one per line.
    const auto arguments = root.getChildFile ("browser-arguments");
    writeScript (bin.getChildFile ("xdg-open"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                                    + arguments.getFullPathName() + ".part' && mv '"
                                                    + arguments.getFullPathName() + ".part' '"
                                                    + arguments.getFullPathName() + "'\n");

    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (root.setAsCurrentWorkingDirectory());
    const juce::String oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    const juce::String address = "https://x.example/run;canary";
    ASSERT_EQ (kavrel::makeBrowsableAddress (address), address) << "the premise: the address is opened as it is";
    const auto launched = kavrel::openWebPage (address);

    setenv ("PATH", oldPath.toRawUTF8(), 1);
    previousFolder.setAsCurrentWorkingDirectory();
    ASSERT_TRUE (launched) << "no browser was started";

    const auto until = juce::Time::getMillisecondCounter() + 10000;

    while (! arguments.existsAsFile() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (10);

    juce::Thread::sleep (100);
    EXPECT_FALSE (canaryRan.exists()) << "a shell ran the command after the address's ';'";
    EXPECT_TRUE (arguments.existsAsFile()) << "the browser was never started";
    EXPECT_EQ (arguments.loadFileAsString(), address + "\n")
        << "the browser must get exactly the address, as one argument";
    root.deleteRecursively();
}
#endif
