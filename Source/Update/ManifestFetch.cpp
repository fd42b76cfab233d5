#include "ManifestFetch.h"

#if JUCE_LINUX || JUCE_BSD
#include <curl/curl.h>

#include <type_traits>

// CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR came with 7.85, curl_multi_wakeup with 7.68.
static_assert (LIBCURL_VERSION_NUM >= 0x075500, "the update fetch needs libcurl 7.85 or newer");
constexpr unsigned int oldestLibcurl = 0x075500;
#endif

namespace kavrel::update
{

    ManifestFetch::~ManifestFetch() = default;

    bool ManifestFetch::isAllowedAddress (const juce::String& address, bool isRedirect, const FetchRules& rules)
    {
        const auto lower = address.toLowerCase();

        if (lower.startsWith ("https://"))
            return true;

        return lower.startsWith ("http://") && ! isRedirect && rules.allowPlainHttpFirstRequest;
    }

#if JUCE_LINUX || JUCE_BSD
    //==============================================================================
    namespace
    {
        // libcurl, opened when the first fetch is made rather than when the module loads: linked,
        // it and the thirty libraries it needs would be loaded (and their symbols bound) by every
        // host that opens the plug-in, also by those that never check for updates (about 9 ms per
        // load here). Opened once per process and kept until the module unloads; every function
        // the fetch calls is looked up together, so a libcurl that lacks one (older than 7.85, or
        // none at all) leaves the fetch unavailable: it fails, as without a network.
        struct Libcurl
        {
            decltype (&::curl_version_info) versionInfo = nullptr;
            decltype (&::curl_multi_init) multiInit = nullptr;
            decltype (&::curl_multi_cleanup) multiCleanup = nullptr;
            decltype (&::curl_multi_wakeup) multiWakeup = nullptr;
            decltype (&::curl_multi_add_handle) multiAddHandle = nullptr;
            decltype (&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
            decltype (&::curl_multi_perform) multiPerform = nullptr;
            decltype (&::curl_multi_info_read) multiInfoRead = nullptr;
            decltype (&::curl_multi_poll) multiPoll = nullptr;
            decltype (&::curl_easy_init) easyInit = nullptr;
            decltype (&::curl_easy_setopt) easySetopt = nullptr;
            decltype (&::curl_easy_cleanup) easyCleanup = nullptr;

            bool available = false;

            // [any thread] The process's libcurl; the first call opens it (thread-safe).
            static const Libcurl& get()
            {
                static const Libcurl libcurl;
                return libcurl;
            }

        private:
            Libcurl()
            {
                for (const auto* name : { "libcurl.so.4", "libcurl.so" })
                    if (library.open (name))
                        break;

                if (library.getNativeHandle() == nullptr)
                    return;

                auto found = true;
                const auto find = [this, &found] (auto& function, const char* name)
                {
                    function =
                        reinterpret_cast<std::remove_reference_t<decltype (function)>> (library.getFunction (name));
                    found = found && function != nullptr;
                };

                find (versionInfo, "curl_version_info");
                find (multiInit, "curl_multi_init");
                find (multiCleanup, "curl_multi_cleanup");
                find (multiWakeup, "curl_multi_wakeup");
                find (multiAddHandle, "curl_multi_add_handle");
                find (multiRemoveHandle, "curl_multi_remove_handle");
                find (multiPerform, "curl_multi_perform");
                find (multiInfoRead, "curl_multi_info_read");
                find (multiPoll, "curl_multi_poll");
                find (easyInit, "curl_easy_init");
                find (easySetopt, "curl_easy_setopt");
                find (easyCleanup, "curl_easy_cleanup");

                if (found)
                    if (const auto* version = versionInfo (CURLVERSION_NOW))
                        available = version->version_num >= oldestLibcurl;
            }

            juce::DynamicLibrary library;
        };
    } // namespace

    // libcurl's multi interface, so that cancel() can wake the transfer's wait at once.
    struct ManifestFetch::Transfer
    {
        Transfer() : curl (Libcurl::get()), multi (curl.available ? curl.multiInit() : nullptr) {}

        ~Transfer()
        {
            if (multi != nullptr)
                curl.multiCleanup (multi);
        }

        const Libcurl& curl;
        CURLM* const multi;
    };

    namespace
    {
        struct Sink
        {
            juce::MemoryBlock& body;
            bool capped = false;
        };

        // Keeps the body up to the limit; a body beyond it ends the transfer (as a write error).
        size_t writeBody (char* data, size_t size, size_t count, void* userData)
        {
            auto& sink = *static_cast<Sink*> (userData);
            const auto numBytes = size * count;
            const auto room = (size_t) ManifestFetch::bodyLimitBytes - sink.body.getSize();
            const auto taken = std::min (numBytes, room);
            sink.body.append (data, taken);

            if (taken < numBytes)
            {
                sink.capped = true;
                return 0;
            }

            return numBytes;
        }
    } // namespace

    ManifestFetch::ManifestFetch (juce::String address, FetchRules fetchRules)
        : url (std::move (address)), rules (std::move (fetchRules)), transfer (std::make_unique<Transfer>())
    {}

    void ManifestFetch::cancel()
    {
        cancelled = true;

        if (transfer->multi != nullptr)
            transfer->curl.multiWakeup (transfer->multi);
    }

    ManifestFetch::Outcome ManifestFetch::run (juce::MemoryBlock& body)
    {
        body.reset();

        if (cancelled)
            return Outcome::cancelled;

        if (! isAllowedAddress (url, false, rules) || transfer->multi == nullptr)
            return Outcome::failed;

        const auto& curl = transfer->curl;
        auto* easy = curl.easyInit();

        if (easy == nullptr)
            return Outcome::failed;

        Sink sink { body };
        const auto firstProtocols = rules.allowPlainHttpFirstRequest ? "http,https" : "https";
        const auto userAgent = juce::String (JucePlugin_Name "/" JucePlugin_VersionString);

        // Every rule is an option of the transfer itself: protocols for the first request and
        // for redirects, the redirect count, the time-outs (connection, and the whole transfer
        // including redirects) and certificate checks; the body's cap is the write callback's.
        auto configured = true;
        const auto setOption = [&curl, easy, &configured] (CURLoption option, auto value)
        { configured = configured && curl.easySetopt (easy, option, value) == CURLE_OK; };

        setOption (CURLOPT_URL, url.toRawUTF8());
        setOption (CURLOPT_PROTOCOLS_STR, firstProtocols);
        setOption (CURLOPT_REDIR_PROTOCOLS_STR, "https");
        setOption (CURLOPT_FOLLOWLOCATION, 1L);
        setOption (CURLOPT_MAXREDIRS, (long) maxRedirects);
        setOption (CURLOPT_CONNECTTIMEOUT_MS, (long) connectionTimeoutMs);
        setOption (CURLOPT_TIMEOUT_MS, (long) deadlineMs);
        setOption (CURLOPT_NOSIGNAL, 1L);
        setOption (CURLOPT_SSL_VERIFYPEER, 1L);
        setOption (CURLOPT_SSL_VERIFYHOST, 2L);
        setOption (CURLOPT_USERAGENT, userAgent.toRawUTF8());
        setOption (CURLOPT_WRITEFUNCTION, writeBody);
        setOption (CURLOPT_WRITEDATA, static_cast<void*> (&sink));

        if (rules.caBundle.isNotEmpty())
            setOption (CURLOPT_CAINFO, rules.caBundle.toRawUTF8());

        auto finished = false;
        auto result = CURLE_OK;

        if (configured && curl.multiAddHandle (transfer->multi, easy) == CURLM_OK)
        {
            while (! cancelled)
            {
                int running = 0;

                if (curl.multiPerform (transfer->multi, &running) != CURLM_OK)
                    break;

                int queued = 0;

                while (auto* message = curl.multiInfoRead (transfer->multi, &queued))
                {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    {
                        result = message->data.result;
                        finished = true;
                    }
                }

                if (finished || running == 0)
                    break;

                // Returns when the socket is ready, curl's next time-out is due or cancel() woke it.
                curl.multiPoll (transfer->multi, nullptr, 0, 1000, nullptr);
            }

            curl.multiRemoveHandle (transfer->multi, easy);
        }

        curl.easyCleanup (easy);

        if (cancelled)
            return Outcome::cancelled;

        if (finished && (result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.capped)))
            return Outcome::answered;

        return Outcome::failed;
    }

#else
    //==============================================================================
    // JUCE's web stream, told to follow no redirect: it would follow any to http (or ftp).
    struct ManifestFetch::Transfer
    {
        juce::CriticalSection lock;
        juce::WebInputStream* stream = nullptr;
    };

    namespace
    {
        bool isRedirectStatus (int status)
        {
            return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        }

        // An absolute address, or one relative to the current address's origin or folder.
        juce::String resolveLocation (const juce::String& current, const juce::String& location)
        {
            if (location.contains ("://"))
                return location;

            const auto schemeEnd = current.indexOf ("://");

            if (location.startsWith ("//"))
                return current.substring (0, schemeEnd + 1) + location;

            const auto pathStart = current.indexOfChar (schemeEnd + 3, '/');
            const auto origin = pathStart < 0 ? current : current.substring (0, pathStart);

            if (location.startsWithChar ('/'))
                return origin + location;

            const auto folder = pathStart < 0 ? origin + "/" : current.upToLastOccurrenceOf ("/", true, false);
            return folder + location;
        }
    } // namespace

    ManifestFetch::ManifestFetch (juce::String address, FetchRules fetchRules)
        : url (std::move (address)), rules (std::move (fetchRules)), transfer (std::make_unique<Transfer>())
    {}

    void ManifestFetch::cancel()
    {
        cancelled = true;
        const juce::ScopedLock lock (transfer->lock);

        if (transfer->stream != nullptr)
            transfer->stream->cancel();
    }

    ManifestFetch::Outcome ManifestFetch::run (juce::MemoryBlock& body)
    {
        body.reset();

        const auto start = juce::Time::getMillisecondCounter();
        const auto remainingMs = [start] { return deadlineMs - (int) (juce::Time::getMillisecondCounter() - start); };

        auto address = url;

        for (int hop = 0;; ++hop)
        {
            if (cancelled)
                return Outcome::cancelled;

            if (! isAllowedAddress (address, hop > 0, rules) || remainingMs() <= 0)
                return Outcome::failed;

            auto stream = std::make_unique<juce::WebInputStream> (juce::URL (address), false);
            stream->withConnectionTimeout (juce::jmin (connectionTimeoutMs, remainingMs()))
                .withNumRedirectsToFollow (0);

            {
                const juce::ScopedLock lock (transfer->lock);

                if (cancelled)
                    return Outcome::cancelled;

                transfer->stream = stream.get();
            }

            const auto detach = [this, &stream]
            {
                {
                    const juce::ScopedLock lock (transfer->lock);
                    transfer->stream = nullptr;
                }

                stream.reset();
            };

            // connect() also returns true when the transfer ended in an error, which isError() tells.
            if (! stream->connect (nullptr) || stream->isError())
            {
                detach();
                return cancelled ? Outcome::cancelled : Outcome::failed;
            }

            if (isRedirectStatus (stream->getStatusCode()))
            {
                const auto location = stream->getResponseHeaders()["Location"].trim();
                detach();

                if (hop >= maxRedirects || location.isEmpty())
                    return Outcome::failed;

                address = resolveLocation (address, location);
                continue;
            }

            // WinINet's read returns only when it has filled the buffer (or the body ended), so a
            // read asks for one byte while the data arrives slowly: each read then waits at most
            // the receive time-out, and a server that drips its body cannot carry a read past the
            // deadline by more than a few bytes' time. A read that comes back at once found its
            // data already buffered, so the next one asks for twice as much, up to a small chunk;
            // a slow one goes back to single bytes. A body at full speed then costs about a
            // thousand reads instead of one per byte.
            constexpr int largestRead = 64;
            char chunk[largestRead] {};
            int wanted = 1;
            auto timedOut = false;

            while (! cancelled && body.getSize() < (size_t) bodyLimitBytes)
            {
                if (remainingMs() <= 0)
                {
                    timedOut = true;
                    break;
                }

                const auto room = (int) juce::jmin ((size_t) wanted, (size_t) bodyLimitBytes - body.getSize());
                const auto readStart = juce::Time::getMillisecondCounterHiRes();
                const auto got = stream->read (chunk, room);

                if (got <= 0)
                    break;

                body.append (chunk, (size_t) got);
                const auto quick = juce::Time::getMillisecondCounterHiRes() - readStart < 2.0;
                wanted = quick && got == room ? juce::jmin (wanted * 2, largestRead) : 1;
            }

            detach();

            if (cancelled)
                return Outcome::cancelled;

            return timedOut ? Outcome::failed : Outcome::answered;
        }
    }
#endif

} // namespace kavrel::update
