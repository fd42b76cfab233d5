#include "Common/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if JUCE_WINDOWS
TEST (Platform, UserDataFolderLivesUnderRoamingAppData)
{
    // %APPDATA% is the roaming application-data folder the shell reports (under Wine: in the
    // scratch prefix the tests run in).
    const auto* appData = std::getenv ("APPDATA");
    ASSERT_NE (appData, nullptr) << "the Windows environment names no APPDATA";
    const auto folder = kavrel::platform::getUserDataFolder();

    EXPECT_EQ (folder.getFullPathName(), juce::String (appData) + "\\Morlo\\KAVREL MOD Free")
        << "per-user data must live in %APPDATA%\\Morlo\\KAVREL MOD Free";
    EXPECT_EQ (folder, juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                           .getChildFile ("Morlo/KAVREL MOD Free"))
        << "the plug-in and JUCE must agree on the application-data folder";
    EXPECT_EQ (kavrel::platform::getWindowSettingsFile(), folder.getChildFile ("Window.xml"))
        << "the window settings live beside the user presets";
}
#else
TEST (Platform, UserDataFolderLivesUnderHomeConfig)
{
    const auto home = juce::File (juce::String::fromUTF8 (std::getenv ("HOME")));
    const auto folder = kavrel::platform::getUserDataFolder();

    EXPECT_EQ (folder, home.getChildFile (".config/Morlo/KAVREL MOD Free"))
        << "per-user data must follow $HOME, got " << folder.getFullPathName();
    EXPECT_EQ (kavrel::platform::getWindowSettingsFile(), folder.getChildFile ("Window.xml"))
        << "the window settings live beside the user presets";
    EXPECT_NE (home.getFullPathName().indexOf ("test-home"), -1) << "tests must run with a scratch HOME";
}
#endif

TEST (Platform, EnvironmentVariables)
{
    setenv ("KAVREL_PLATFORM_TEST", "yes \xc3\xa9", 1);
    EXPECT_EQ (kavrel::platform::getEnvironmentVariable ("KAVREL_PLATFORM_TEST"),
               juce::String::fromUTF8 ("yes \xc3\xa9"));

    // Longer than any first guess of a buffer size.
    const auto longValue = juce::String::repeatedString ("0123456789", 100);
    setenv ("KAVREL_PLATFORM_TEST", longValue.toRawUTF8(), 1);
    EXPECT_EQ (kavrel::platform::getEnvironmentVariable ("KAVREL_PLATFORM_TEST"), longValue)
        << "a 1000-character value must be read whole";

    // A defined but empty variable is set; only an undefined one is not.
    setenv ("KAVREL_PLATFORM_TEST", "", 1);
    EXPECT_TRUE (kavrel::platform::isEnvironmentVariableSet ("KAVREL_PLATFORM_TEST"))
        << "an empty value must count as set";
    EXPECT_TRUE (kavrel::platform::getEnvironmentVariable ("KAVREL_PLATFORM_TEST").isEmpty());

    unsetenv ("KAVREL_PLATFORM_TEST");
    EXPECT_FALSE (kavrel::platform::isEnvironmentVariableSet ("KAVREL_PLATFORM_TEST"))
        << "an unset variable must not count as set";
    EXPECT_FALSE (kavrel::platform::isEnvironmentVariableSet (nullptr));
    EXPECT_TRUE (kavrel::platform::getEnvironmentVariable ("KAVREL_PLATFORM_TEST").isEmpty());
    EXPECT_TRUE (kavrel::platform::getEnvironmentVariable (nullptr).isEmpty());
}

TEST (Platform, PinningTheModuleSucceeds)
{
    // In the test binary the "module" is the executable itself, which is always loaded.
    EXPECT_TRUE (kavrel::platform::pinModule());
}

// The path a plug-in takes: its module was opened with dlopen by a host, and pins itself there.
// The executable shortcut cannot answer for a module opened by its absolute path, so a true
// answer comes from the loader.
#if JUCE_WINDOWS
TEST (Platform, AModuleLoadedByAHostPinsItselfThroughTheLoader)
{
    const auto path = juce::String (KAVREL_PIN_PROBE);
    auto* module = LoadLibraryW (path.toWideCharPointer());
    ASSERT_NE (module, nullptr) << "cannot load " << path << ", error " << GetLastError();

    using PinFunction = int (*)();
    auto* pin = reinterpret_cast<PinFunction> (reinterpret_cast<void*> (GetProcAddress (module, "kavrelPinProbe")));
    ASSERT_NE (pin, nullptr) << "the probe exports no kavrelPinProbe";

    EXPECT_EQ (pin(), 1) << "a module loaded with LoadLibrary could not pin itself";

    // The host lets go of the module; pinned, it stays loaded.
    FreeLibrary (module);
    EXPECT_NE (GetModuleHandleW (path.toWideCharPointer()), nullptr)
        << "the pinned module was unloaded by the host's FreeLibrary";
}
#else
TEST (Platform, AModuleOpenedByAHostPinsItselfThroughTheLoader)
{
    auto* handle = dlopen (KAVREL_PIN_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    using PinFunction = int (*)();
    auto* pin = reinterpret_cast<PinFunction> (dlsym (handle, "kavrelPinProbe"));
    ASSERT_NE (pin, nullptr) << dlerror();

    EXPECT_EQ (pin(), 1) << "a module opened with dlopen could not pin itself";

    // The host lets go of the module; pinned, it stays loaded.
    dlclose (handle);
    auto* stillLoaded = dlopen (KAVREL_PIN_PROBE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE (stillLoaded, nullptr) << "the pinned module was unloaded by the host's dlclose";

    if (stillLoaded != nullptr)
        dlclose (stillLoaded);
}
#endif

TEST (Platform, AFolderLockIsHeldByOneHolderAtATime)
{
    const auto folder = juce::File::createTempFile ("kavrel-lock");
    const auto lockedFolder = folder.getChildFile ("Morlo");

    {
        const kavrel::platform::ScopedFolderLock first (lockedFolder, 0);
        ASSERT_TRUE (first.isHeld()) << "a free folder could not be locked";
        EXPECT_TRUE (lockedFolder.isDirectory()) << "the missing folder was not created";

        const kavrel::platform::ScopedFolderLock second (lockedFolder, 30);
        EXPECT_FALSE (second.isHeld()) << "a held folder was locked a second time";
    }

    const kavrel::platform::ScopedFolderLock afterwards (lockedFolder, 0);
    EXPECT_TRUE (afterwards.isHeld()) << "the lock was not released";
    EXPECT_EQ (lockedFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "the lock left a file behind";

    // A regular file where the folder should be: there is nothing to lock.
    ASSERT_TRUE (folder.getChildFile ("file").replaceWithText ("x"));
    const kavrel::platform::ScopedFolderLock blocked (folder.getChildFile ("file"), 0);
    EXPECT_FALSE (blocked.isHeld());

    folder.deleteRecursively();
}

// Two instances that save for the first time create the same user folder at once. JUCE's
// createDirectory fails for the one that loses the race on any level; createFolder must not.
// All threads pass one juce::File, whose text they share.
TEST (Platform, AFolderCreatedByManyThreadsAtOnceIsMadeForEveryOne)
{
    const auto root = juce::File::createTempFile ("kavrel-folders");
    constexpr int numThreads = 8;

    for (int round = 0; round < 60; ++round)
    {
        const auto target = root.getChildFile (juce::String (round)).getChildFile ("maker").getChildFile ("plug-in");
        std::atomic<int> waiting { numThreads };
        std::atomic<int> failures { 0 };
        std::vector<std::thread> threads;

        for (int t = 0; t < numThreads; ++t)
            threads.emplace_back (
                [&]
                {
                    --waiting;

                    while (waiting.load() > 0)
                        std::this_thread::yield();

                    if (! kavrel::platform::createFolder (target).wasOk())
                        ++failures;
                });

        for (auto& thread : threads)
            thread.join();

        ASSERT_EQ (failures.load(), 0) << "round " << round << ": a creator that lost the race was told it failed";
        ASSERT_TRUE (target.isDirectory());
    }

    // A file where a level should be: a clear failure, after a bounded number of tries.
    const auto blocked = root.getChildFile ("file");
    ASSERT_TRUE (blocked.replaceWithText ("in the way"));
    EXPECT_TRUE (kavrel::platform::createFolder (blocked.getChildFile ("below")).failed());
    EXPECT_TRUE (kavrel::platform::createFolder (blocked).failed());
    EXPECT_TRUE (kavrel::platform::createFolder (juce::File()).failed());
    EXPECT_TRUE (kavrel::platform::createFolder (root).wasOk()) << "an existing folder is made already";

    root.deleteRecursively();
}
