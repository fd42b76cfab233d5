#pragma once

#include "UpdateChecker.h"

#include <memory>
#include <mutex>
#include <vector>

// The update fetches of one loaded plug-in module. At most one fetch is current: editors that open
// while it runs, or after it has finished, share it; only a failed fetch is replaced by a new one,
// when the next editor opens. When JUCE shuts its GUI framework down (the last plug-in instance of
// the process is gone), running fetches are cancelled and waited for at most 200 ms in total; a
// worker thread that is still running then is abandoned and the module keeps itself loaded, so
// that its code is never unmapped under the thread.
// [message thread]; the workers touch only their UpdateChecker::Shared.
class CheckRegistry
{
public:
    static constexpr int shutdownBudgetMs = 200;

    // manifestUrl: the address every fetch of this registry reads. installShutdownHook: cancel the
    // fetches at JUCE's shutdown (the module's own registry does; a test's registry shuts down
    // itself).
    explicit CheckRegistry (juce::String manifestUrl, bool installShutdownHook = false);

    // A registry whose fetches follow other rules (tests only: a local server), without the hook.
    CheckRegistry (juce::String manifestUrl, kavrel::update::FetchRules rules);

    // Deletes the workers whose threads have ended; a still running one is left undeleted.
    ~CheckRegistry();

    // The module's registry, reading the configured manifest address.
    static CheckRegistry& getInstance();

    // The registry that editors' checks use: the module's, unless a ScopedOverride is alive.
    static CheckRegistry& getActive();

    // Puts another registry in place of the module's for as long as it lives (tests only: it
    // keeps them off the network and gives each test a registry of its own).
    class ScopedOverride
    {
    public:
        explicit ScopedOverride (CheckRegistry& replacement);
        ~ScopedOverride();

    private:
        CheckRegistry* previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedOverride)
    };

    // The current fetch, or a new one when there is none or the last one failed. Empty once
    // shutdown has run or when the worker thread could not start.
    std::shared_ptr<UpdateChecker::Shared> startSharedCheck();

    // Cancels every running fetch and waits for the workers for at most shutdownBudgetMs in
    // total; afterwards no new fetch starts. True when every worker thread ended in time; false
    // when one was abandoned (the module is then pinned).
    bool shutdownChecks();

    juce::String getManifestUrl() const { return manifestUrl; }
    bool isShuttingDown() const;

    // Worker threads not yet cleaned up (running, or ended since the last fetch started).
    int getNumWorkers() const;

    // Started fetches over this registry's life, for tests that prove sharing and retries.
    int getNumFetchesStarted() const;

private:
    class Worker;

    void pruneFinishedWorkers(); // registry mutex held
    void installHookOnce();      // registry mutex held

    const juce::String manifestUrl;
    const bool installsShutdownHook;
    const kavrel::update::FetchRules fetchRules;

    mutable std::mutex mutex;
    std::shared_ptr<UpdateChecker::Shared> current;
    std::vector<Worker*> workers; // owned, except that an abandoned one is dropped undeleted
    bool shuttingDown = false;
    bool hookInstalled = false;
    int fetchesStarted = 0;

    JUCE_DECLARE_NON_COPYABLE (CheckRegistry)
};
