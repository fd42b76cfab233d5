#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace kavrel::test
{
    // Points HOME at a scratch folder (CTest already sets one; a bare run gets a fresh one), so
    // no test ever reads or writes the real user folder.
    inline void useScratchHome()
    {
        const auto* ctestHome = std::getenv ("HOME");
        std::string home = ctestHome != nullptr ? ctestHome : "";

        if (home.empty() || home.find ("test-home") == std::string::npos)
        {
            char pattern[] = "/tmp/kavrel-test-home-XXXXXX";
            home = mkdtemp (pattern);
        }

        juce::File (home).createDirectory();
        setenv ("HOME", home.c_str(), 1);
    }
}
