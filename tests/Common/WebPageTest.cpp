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
        { "https://www.morlo.example/kavrel-mod/update?from=1.0.0#notes", "https://www.morlo.example/kavrel-mod/update?from=1.0.0#notes" },
        { "HTTP://www.morlo.example/howto/mod/", "HTTP://www.morlo.example/howto/mod/" },
        { "  https://www.morlo.example/  ", "https://www.morlo.example/" },
        { "https://www.morlo.example/\"$(touch /tmp/x)`id`\\", "https://www.morlo.example/%22%24(touch%20/tmp/x)%60id%60%5C" },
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
            EXPECT_FALSE (opened.containsAnyOf (" \"'`$\\")) << c.address << ": handed a shell character to the browser";
    }
}
