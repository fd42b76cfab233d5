#include "Common/Platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (Platform, UserDataFolderLivesUnderHomeConfig)
{
    const auto home = juce::File (juce::String::fromUTF8 (std::getenv ("HOME")));
    const auto folder = kavrel::platform::getUserDataFolder();

    EXPECT_EQ (folder, home.getChildFile (".config/Morlo/KAVREL MOD Free"))
        << "per-user data must follow $HOME, got " << folder.getFullPathName();
    EXPECT_NE (home.getFullPathName().indexOf ("test-home"), -1) << "tests must run with a scratch HOME";
}

TEST (Platform, EnvironmentVariables)
{
    setenv ("KAVREL_PLATFORM_TEST", "yes \xc3\xa9", 1);
    EXPECT_EQ (kavrel::platform::getEnvironmentVariable ("KAVREL_PLATFORM_TEST"), juce::String::fromUTF8 ("yes \xc3\xa9"));

    unsetenv ("KAVREL_PLATFORM_TEST");
    EXPECT_TRUE (kavrel::platform::getEnvironmentVariable ("KAVREL_PLATFORM_TEST").isEmpty());
    EXPECT_TRUE (kavrel::platform::getEnvironmentVariable (nullptr).isEmpty());
}

TEST (Platform, PinningTheModuleSucceeds)
{
    // In the test binary the "module" is the executable itself, which is always loaded.
    EXPECT_TRUE (kavrel::platform::pinModule());
}
