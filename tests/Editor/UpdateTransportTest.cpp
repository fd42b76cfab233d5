/*
 * Runs real fetches against local servers to pin down which transports the update check accepts:
 * plain http, redirects, a slow transfer and an unknown certificate. Each test sets up its server
 * first, then passes an address and FetchRules to fetchOnce and compares the end state. Where a
 * request must not happen, the server's request count is checked as well, since a failed state
 * alone would not show that nothing was sent.
 */
#include "UpdateTestSupport.h"

#include "TestSupport.h"

#include "Update/CheckRegistry.h"
#include "Update/ManifestFetch.h"
#include "Update/UpdateChecker.h"

#ifndef _WIN32
#include "LocalTlsServer.h"
#endif

#include <gtest/gtest.h>

using kavrel::test::LocalHttpServer;
using kavrel::update::FetchRules;
using kavrel::update::ManifestFetch;

namespace
{
    // Gives available == true once a fetch accepts it, so a false in a test that serves it means
    // the answer was not used.
    const std::string newerManifest =
        R"({"mod": {"free": {"version": "1.0.1", "url": "https://www.morlo.example/kavrel-mod/"}}})";

    // One fetch through its own registry, to its end.
    struct FetchResult
    {
        // Stays running when the wait times out, so a stuck fetch can't pass for a done or failed
        // one.
        int state = UpdateChecker::Shared::running;
        bool available = false;
        double milliseconds = 0;
    };

    // The registry lives for this one call, so no result of an earlier fetch can be shared.
    // timeoutMs limits the wait, not the fetch itself.
    FetchResult fetchOnce (const juce::String& url, const FetchRules& rules, int timeoutMs = 15000)
    {
        CheckRegistry registry (url, rules);
        UpdateChecker checker (registry);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        checker.start();

        FetchResult result;
        // Taken after start(), so that there is a check to wait for; a null one would make
        // waitForFetch return false.
        const auto fetch = checker.getSharedCheck();

        if (kavrel::test::waitForFetch (fetch, timeoutMs))
        {
            result.state = fetch->state.load();
            result.available = checker.getResult().available;
        }

        // Read before shutdownChecks(), so the time that takes is not counted. The wait polls in
        // steps of 5 ms, which is the error to expect.
        result.milliseconds = juce::Time::getMillisecondCounterHiRes() - t0;
        registry.shutdownChecks();
        return result;
    }
} // namespace

class UpdateTransport : public ::testing::Test
{
protected:
    // Without it the run's KAVREL_UPDATE_TEST would answer in place of the servers, and a proxy
    // setting could divert requests for 127.0.0.1.
    kavrel::test::UpdateTestEnvironment environment;
};

TEST_F (UpdateTransport, APlainHttpAddressIsNeverRequested)
{
    LocalHttpServer server;
    server.setResponse (newerManifest);

    // Default rules, without the allowPlainHttpFirstRequest that getFetchRules() sets. The server
    // listens and has a good answer, so the failure has to come from the address.
    const auto result = fetchOnce (server.getUrl(), FetchRules {});
    EXPECT_EQ (result.state, UpdateChecker::Shared::failed) << "an http manifest address must fail";
    EXPECT_FALSE (result.available);
    EXPECT_EQ (server.getNumRequests(), 0) << "the fetch sent a request over plain http";
}

TEST_F (UpdateTransport, ARedirectToPlainHttpIsNotFollowedThoughTheFrameworksStreamWouldFollowIt)
{
    LocalHttpServer target;
    target.setResponse (newerManifest);
    LocalHttpServer redirecting;
    redirecting.setResponse (target.getUrl().toStdString(), LocalHttpServer::Mode::redirect);

    // The framework's own stream (libcurl on Linux, WinINet on Windows) follows a redirect to any
    // http address: this is what the fetch must not use as it is.
    {
        juce::WebInputStream stream (juce::URL (redirecting.getUrl()), false);
        stream.withConnectionTimeout (4000).withNumRedirectsToFollow (2);
        ASSERT_TRUE (stream.connect (nullptr) && ! stream.isError());
        EXPECT_TRUE (stream.readEntireStreamAsString().contains ("1.0.1"));
        ASSERT_EQ (target.getNumRequests(), 1) << "the framework's stream did not follow the redirect (the premise)";
    }

    // Only the first request may be plain http here (the test server's rules); redirects never.
    const auto result = fetchOnce (redirecting.getUrl(), LocalHttpServer::getFetchRules());
    EXPECT_EQ (result.state, UpdateChecker::Shared::failed) << "a redirect to http must fail the fetch";
    EXPECT_FALSE (result.available);
    // One request from the framework's stream and one from the fetch: the fetch did ask, so it
    // failed on the redirect. The target stays at the 1 request of the premise.
    EXPECT_EQ (redirecting.getNumRequests(), 2);
    EXPECT_EQ (target.getNumRequests(), 1) << "the fetch followed a redirect to plain http";
}

TEST_F (UpdateTransport, ADrippingServerIsCutOffAtTheDeadline)
{
    LocalHttpServer server;
    // At one byte every 9 ms the 64000 bytes need at least 576 s. Data keeps arriving, so a
    // timeout on silence would not end this; a limit on the whole transfer does.
    server.setResponse ({}, LocalHttpServer::Mode::drip);

    const auto result =
        fetchOnce (server.getUrl(), LocalHttpServer::getFetchRules(), ManifestFetch::deadlineMs + 10000);
    EXPECT_EQ (result.state, UpdateChecker::Shared::failed) << "a transfer cut off by the deadline is no answer";
    EXPECT_GE (result.milliseconds, ManifestFetch::deadlineMs - 500.0) << "the fetch ended before the deadline";
    // The margin is for a loaded machine (and a read in progress when the deadline passes).
    EXPECT_LT (result.milliseconds, ManifestFetch::deadlineMs + 3000.0)
        << "the fetch ran " << result.milliseconds << " ms against a deadline of " << ManifestFetch::deadlineMs
        << " ms";
}

#ifndef _WIN32
TEST_F (UpdateTransport, HttpsRedirectsAreFollowedOnlyToHttpsAndAtMostTwice)
{
    kavrel::test::LocalTlsServer tls;
    LocalHttpServer plain;
    plain.setResponse (newerManifest);

    tls.setBody ("/final.json", newerManifest);
    tls.setRedirect ("/one.json", tls.getUrl ("/final.json"));
    tls.setRedirect ("/two.json", tls.getUrl ("/one.json"));
    // Three hops, by way of /two.json and /one.json to /final.json. The end of the chain is a good
    // answer, so only the number of redirects can make this case fail.
    tls.setRedirect ("/three.json", tls.getUrl ("/two.json"));
    tls.setRedirect ("/to-http.json", plain.getUrl().toStdString());

    struct Case
    {
        const char* what;
        const char* path;
        int state;
        bool available;
    };

    const Case cases[] = {
        { "no redirect", "/final.json", UpdateChecker::Shared::done, true },
        { "one https redirect", "/one.json", UpdateChecker::Shared::done, true },
        { "two https redirects", "/two.json", UpdateChecker::Shared::done, true },
        { "three redirects", "/three.json", UpdateChecker::Shared::failed, false },
        { "a redirect to http", "/to-http.json", UpdateChecker::Shared::failed, false },
    };

    for (const auto& c : cases)
    {
        // Each case gets a new registry inside fetchOnce, so a success from an earlier row can't
        // answer for a later one.
        const auto result = fetchOnce (tls.getUrl (c.path), tls.getFetchRules());
        EXPECT_EQ (result.state, c.state) << c.what << ": wrong fetch state";
        EXPECT_EQ (result.available, c.available) << c.what << ": wrong answer";
    }

    EXPECT_EQ (plain.getNumRequests(), 0) << "a redirect from https to http was followed";
}

TEST_F (UpdateTransport, AServerWhoseCertificateIsNotTrustedIsNotRead)
{
    kavrel::test::LocalTlsServer tls;
    tls.setBody ("/final.json", newerManifest);

    // The same path succeeds with tls.getFetchRules() in the redirect test; here only the rules
    // differ.
    const auto result = fetchOnce (tls.getUrl ("/final.json"), FetchRules {});
    EXPECT_EQ (result.state, UpdateChecker::Shared::failed) << "an untrusted certificate must fail the fetch";
    EXPECT_FALSE (result.available);
}
#endif
