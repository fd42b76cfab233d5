#pragma once

#include "Common/WebPage.h"

namespace kavrel::test
{
    // Records every address handed to the browser, instead of opening it, for as long as it lives.
    struct FakeBrowser
    {
        FakeBrowser()
        {
            kavrel::setBrowserLauncherForTesting (
                [this] (const juce::String& address)
                {
                    opened.add (address);
                    return true;
                });
        }

        ~FakeBrowser() { kavrel::setBrowserLauncherForTesting ({}); }

        FakeBrowser (const FakeBrowser&) = delete;
        FakeBrowser& operator= (const FakeBrowser&) = delete;

        juce::StringArray opened;
    };
}
