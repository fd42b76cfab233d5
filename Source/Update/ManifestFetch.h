#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace kavrel::update
{
    // What a fetch may do beyond the fixed rules (https only, redirects only to https, at most
    // maxRedirects of them, the body capped at bodyLimitBytes, the whole transfer within
    // deadlineMs). The module's fetch uses the defaults.
    struct FetchRules
    {
        // The first request may also be plain http (tests only: their local HTTP server).
        // Redirects still go to https addresses only.
        bool allowPlainHttpFirstRequest = false;

        // A PEM file of certificates trusted for this fetch (tests only: their own TLS server);
        // empty: the system's store.
        juce::String caBundle;
    };

    // One GET of the manifest, on the calling thread, ended early from any other thread by cancel().
    // On Linux the transfer is libcurl's, with the rules set on it as options; on other systems it
    // is JUCE's web stream (WinINet on Windows), with redirects followed here, one hop at a time
    // and each checked, and the deadline checked between reads of one byte, each of which the
    // receive time-out (connectionTimeoutMs) bounds.
    class ManifestFetch
    {
    public:
        static constexpr int connectionTimeoutMs = 4000;
        static constexpr int maxRedirects = 2;
        static constexpr int bodyLimitBytes = 65536; // bytes beyond it are never read
        // The whole transfer, connection and redirects included. A manifest is under 1 KiB;
        // even the capped 64 KiB arrive in this time at 6.5 KiB/s.
        static constexpr int deadlineMs = 10000;

        ManifestFetch (juce::String url, FetchRules rules);
        ~ManifestFetch();

        enum class Outcome
        {
            answered, // a response arrived; body holds it (at most bodyLimitBytes, maybe cut there)
            failed,   // no connection, a refused address or redirect, an error or the deadline
            cancelled // cancel() was called
        };

        // [worker thread] Runs the transfer to its end; call once.
        Outcome run (juce::MemoryBlock& body);

        // [any thread] Makes run() return soon with Outcome::cancelled.
        void cancel();

        // True for an address this fetch may request at all: https, or http as the first request
        // when the rules allow it.
        static bool isAllowedAddress (const juce::String& url, bool isRedirect, const FetchRules& rules);

    private:
        struct Transfer;

        const juce::String url;
        const FetchRules rules;
        std::atomic<bool> cancelled { false };
        std::unique_ptr<Transfer> transfer;

        JUCE_DECLARE_NON_COPYABLE (ManifestFetch)
    };
} // namespace kavrel::update
