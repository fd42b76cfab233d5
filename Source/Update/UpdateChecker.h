#pragma once

#include "ManifestFetch.h"
#include "UpdateInfo.h"

#include <array>
#include <atomic>
#include <memory>

class CheckRegistry;

// One editor's view of the background check for a newer published version. The fetch itself
// runs once per process in a worker thread owned by the CheckRegistry; every editor that asks
// shares it and polls its answer on the editor's timer, so the message thread never waits for
// the network. The environment variable KAVREL_UPDATE_TEST puts the check into a test mode that
// invents an answer without any network access.
// [message thread] except Shared, which the worker thread writes.
class UpdateChecker
{
public:
    // The state of one fetch, shared by the registry, its worker and every editor that asked.
    struct Shared
    {
        enum State
        {
            running = 0,
            done = 1,  // a body arrived and was parsed, whether or not it announced an update
            failed = 2 // no connection, an empty body or cancelled: the next editor tries again
        };

        // Written once by the worker, read by the editors.
        juce::CriticalSection resultLock;
        bool available = false;
        juce::String version, url, notes;

        // The worker's fetch while it runs, so that shutdown can end it from outside.
        juce::CriticalSection fetchLock;
        kavrel::update::ManifestFetch* activeFetch = nullptr;
        kavrel::update::FetchRules rules;

        std::atomic<bool> cancel { false };
        std::atomic<int> state { running };
        juce::String manifestUrl;

        UpdateInfo getResult() const;
    };

    static constexpr const char* ownVersion = JucePlugin_VersionString; // the version this build reports to the host
    static constexpr const char* productKey = "mod";
    static constexpr const char* editionKey = "free";
    static constexpr int highestSchema = 2; // manifests with "schema" 3 or more are ignored

    // Checks through the process's registry (or the one a test put in its place).
    UpdateChecker() = default;

    // Checks through the given registry, which must outlive this object.
    explicit UpdateChecker (CheckRegistry& registryToUse) : registry (&registryToUse) {}

    // Begins the check for this editor; only the first call does anything.
    void start();

    // The current answer; cheap enough for every timer tick.
    UpdateInfo getResult() const;

    bool isStarted() const { return started; }
    bool isInTestMode() const { return testMode; }

    // The fetch this editor shares (empty in test mode, before start, or when none could start).
    std::shared_ptr<Shared> getSharedCheck() const { return shared; }

    // The answer a manifest gives: an update when it names a newer version of
    // productKey / "free" than ownVersion in a schema below 3; otherwise the empty answer.
    static UpdateInfo parseManifest (const juce::String& text, const juce::String& product,
                                     const juce::String& installedVersion);

    // The same for the body's bytes as they arrived (UTF-8; anything else is refused).
    static UpdateInfo parseManifest (const char* utf8, size_t numBytes, const juce::String& product,
                                     const juce::String& installedVersion);

    // The first three dot-separated parts of a version, each read the way C's atol reads a
    // number (leading blanks and a sign allowed, stops at the first other character, no digits
    // give 0). Missing parts are 0 and parts after the third are ignored.
    using VersionParts = std::array<juce::int64, 3>;
    static VersionParts parseVersion (const juce::String& version);

    // True when a's first unequal part is larger than b's; equal versions are not newer.
    static bool isNewerVersion (const juce::String& a, const juce::String& b);

    // The note the test mode shows when KAVREL_UPDATE_TEST_NOTES is not set.
    static juce::String getTestModeNote();

private:
    CheckRegistry* registry = nullptr;

    std::shared_ptr<Shared> shared;
    bool started = false;
    bool testMode = false;
    UpdateInfo testAnswer;
};
