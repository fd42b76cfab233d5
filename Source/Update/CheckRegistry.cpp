#include "CheckRegistry.h"

#include "UpdateAddresses.h"

#include "Common/Platform.h"

#include <juce_events/juce_events.h>

#include <algorithm>

//==============================================================================
// One fetch of the manifest, on a thread of its own at background priority.
class CheckRegistry::Worker final : public juce::Thread
{
public:
    explicit Worker (std::shared_ptr<UpdateChecker::Shared> sharedCheck)
        : juce::Thread ("KavrelUpdateCheck"), shared (std::move (sharedCheck))
    {}

    UpdateChecker::Shared& getShared() const { return *shared; }

    // [message thread] Ends a running transfer at once (or the one about to start).
    void cancel()
    {
        shared->cancel = true;

        {
            const juce::ScopedLock lock (shared->fetchLock);

            if (shared->activeFetch != nullptr)
                shared->activeFetch->cancel();
        }

        signalThreadShouldExit();
        notify();
    }

    // [worker thread]
    void run() override
    {
        auto& s = *shared;
        kavrel::update::ManifestFetch fetch (s.manifestUrl, s.rules);

        {
            const juce::ScopedLock lock (s.fetchLock);

            if (shouldStop())
            {
                s.state = UpdateChecker::Shared::failed;
                return;
            }

            s.activeFetch = &fetch;
        }

        juce::MemoryBlock body;
        const auto outcome = fetch.run (body);

        {
            const juce::ScopedLock lock (s.fetchLock);
            s.activeFetch = nullptr;
        }

        if (outcome != kavrel::update::ManifestFetch::Outcome::answered || shouldStop())
        {
            s.state = UpdateChecker::Shared::failed;
            return;
        }

        // Bytes that are no valid UTF-8 (garbage, or a character cut in two by the size limit)
        // cannot be a manifest: they finish the fetch without an update. Only an empty body fails.
        const auto* data = static_cast<const char*> (body.getData());
        const auto size = (int) body.getSize();
        const auto isText = size > 0 && juce::CharPointer_UTF8::isValidString (data, size);
        const auto text = isText ? juce::String::fromUTF8 (data, size) : juce::String();

        if (size == 0 || (isText && text.isEmpty()))
        {
            s.state = UpdateChecker::Shared::failed;
            return;
        }

        const auto answer = isText ? UpdateChecker::parseManifest (data, (size_t) size, UpdateChecker::productKey,
                                                                   UpdateChecker::ownVersion)
                                   : UpdateInfo {};

        {
            const juce::ScopedLock lock (s.resultLock);
            s.available = answer.available;
            s.version = answer.version;
            s.url = answer.url;
            s.notes = answer.notes;
        }

        s.state = UpdateChecker::Shared::done;
    }

private:
    bool shouldStop() const { return shared->cancel || threadShouldExit(); }

    std::shared_ptr<UpdateChecker::Shared> shared;

    JUCE_DECLARE_NON_COPYABLE (Worker)
};

//==============================================================================
namespace
{
    // Runs the module registry's shutdown when JUCE deletes its shutdown objects, which happens
    // when the last plug-in instance of the process shuts the GUI framework down.
    class ShutdownHook final : public juce::DeletedAtShutdown
    {
    public:
        ~ShutdownHook() override { CheckRegistry::getInstance().shutdownChecks(); }
    };

    std::atomic<CheckRegistry*> registryOverride { nullptr };
} // namespace

//==============================================================================
CheckRegistry::CheckRegistry (juce::String manifestAddress, bool installShutdownHook)
    : manifestUrl (std::move (manifestAddress)), installsShutdownHook (installShutdownHook)
{}

CheckRegistry::CheckRegistry (juce::String manifestAddress, kavrel::update::FetchRules rules)
    : manifestUrl (std::move (manifestAddress)), installsShutdownHook (false), fetchRules (std::move (rules))
{}

CheckRegistry::~CheckRegistry()
{
    const std::lock_guard<std::mutex> lock (mutex);

    // Destroying a juce::Thread that still runs would wait for it without limit; such a worker
    // is dropped instead (it only touches its own shared state).
    for (auto* worker : workers)
        if (! worker->isThreadRunning())
            delete worker;

    workers.clear();
}

CheckRegistry& CheckRegistry::getInstance()
{
    static CheckRegistry registry { kavrel::update::getManifestUrl(), true };
    return registry;
}

CheckRegistry& CheckRegistry::getActive()
{
    if (auto* replacement = registryOverride.load())
        return *replacement;

    return getInstance();
}

CheckRegistry::ScopedOverride::ScopedOverride (CheckRegistry& replacement)
    : previous (registryOverride.exchange (&replacement))
{}

CheckRegistry::ScopedOverride::~ScopedOverride() { registryOverride = previous; }

//==============================================================================
std::shared_ptr<UpdateChecker::Shared> CheckRegistry::startSharedCheck()
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (shuttingDown)
        return {};

    pruneFinishedWorkers();

    if (current != nullptr && current->state != UpdateChecker::Shared::failed)
        return current;

    auto fetch = std::make_shared<UpdateChecker::Shared>();
    fetch->manifestUrl = manifestUrl;
    fetch->rules = fetchRules;

    auto worker = std::make_unique<Worker> (fetch);

    if (! worker->startThread (juce::Thread::Priority::background))
        return {};

    workers.push_back (worker.release());
    current = fetch;
    ++fetchesStarted;
    installHookOnce();
    return fetch;
}

void CheckRegistry::pruneFinishedWorkers()
{
    workers.erase (std::remove_if (workers.begin(), workers.end(),
                                   [] (Worker* worker)
                                   {
                                       if (worker->isThreadRunning())
                                           return false;

                                       delete worker;
                                       return true;
                                   }),
                   workers.end());
}

void CheckRegistry::installHookOnce()
{
    if (! installsShutdownHook || hookInstalled)
        return;

    new ShutdownHook(); // owned by JUCE's shutdown list
    hookInstalled = true;
}

bool CheckRegistry::shutdownChecks()
{
    const auto t0 = juce::Time::getMillisecondCounter();
    std::vector<Worker*> waitingFor;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        shuttingDown = true;
        current.reset();

        for (auto* worker : workers)
            worker->cancel();

        waitingFor = workers;
    }

    // The mutex is not held here, so no worker could ever wait on it.
    for (auto* worker : waitingFor)
    {
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - t0);
        worker->waitForThreadToExit (std::max (0, shutdownBudgetMs - elapsed));
    }

    const std::lock_guard<std::mutex> lock (mutex);
    bool allEnded = true;

    for (auto* worker : workers)
    {
        if (worker->isThreadRunning())
            allEnded = false; // abandoned: it must never be destroyed while it runs
        else
            delete worker;
    }

    workers.clear();

    if (! allEnded)
        kavrel::platform::pinModule();

    return allEnded;
}

bool CheckRegistry::isShuttingDown() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return shuttingDown;
}

int CheckRegistry::getNumWorkers() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) workers.size();
}

int CheckRegistry::getNumFetchesStarted() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return fetchesStarted;
}
