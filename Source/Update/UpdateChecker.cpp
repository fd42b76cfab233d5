/*
 * Answers whether a newer version exists, from one of two sources that start() picks once. A
 * non-empty KAVREL_UPDATE_TEST gives a local answer built on the spot; otherwise start() takes a
 * shared check from the registry, and getResult() reads that check's current state. With neither
 * source set, getResult() returns a default UpdateInfo.
 */
#include "UpdateChecker.h"

#include "CheckRegistry.h"
#include "UpdateAddresses.h"

#include "Common/Platform.h"

//==============================================================================
UpdateInfo UpdateChecker::Shared::getResult() const
{
    // Copies all four fields under one lock, so a caller cannot get a mix of old and new values
    // from a writer holding the same lock.
    const juce::ScopedLock lock (resultLock);
    return { available, version, url, notes };
}

//==============================================================================
void UpdateChecker::start()
{
    if (started)
        return;

    started = true;

    const auto testVersion = kavrel::platform::getEnvironmentVariable ("KAVREL_UPDATE_TEST");

    if (testVersion.isNotEmpty())
    {
        testMode = true;
        testAnswer.available = isNewerVersion (testVersion, ownVersion);
        testAnswer.version = testVersion;
        testAnswer.url = kavrel::update::getStorePageUrl();
        testAnswer.notes = kavrel::platform::isEnvironmentVariableSet ("KAVREL_UPDATE_TEST_NOTES")
                               ? kavrel::platform::getEnvironmentVariable ("KAVREL_UPDATE_TEST_NOTES")
                               : getTestModeNote();
        // Leaves before the registry is touched, so test mode starts no shared check.
        return;
    }

    auto& checks = registry != nullptr ? *registry : CheckRegistry::getActive();
    shared = checks.startSharedCheck();
}

UpdateInfo UpdateChecker::getResult() const
{
    if (testMode)
        return testAnswer;

    if (shared != nullptr)
        return shared->getResult();

    return {};
}

juce::String UpdateChecker::getTestModeNote()
{
    return juce::String (juce::CharPointer_UTF8 (u8"・これは表示の確認用です（通信していません）\n"
                                                 u8"・KAVREL_UPDATE_TEST を外せば出なくなります"));
}
