/*
 * Exercises the update check: splitting and comparing version texts, reading a JSON manifest into
 * an UpdateInfo, fetching that manifest over HTTP, and answering from environment variables
 * without a fetch. A fetch test sets up a LocalHttpServer, builds a CheckRegistry on its address
 * and fetch rules, and starts an UpdateChecker on that registry. The fetch runs on a worker
 * thread, so waitForFetch comes before reading the state or the fetched result. Checkers on one
 * registry share its fetch, which is how reuse and retry are tested. The server is declared before
 * registry and checker, so it outlives both.
 */
#include "UpdateTestSupport.h"

#include "TestSupport.h"

#include "Update/CheckRegistry.h"
#include "Update/UpdateAddresses.h"
#include "Update/UpdateChecker.h"

#include <gtest/gtest.h>

using kavrel::test::LocalHttpServer;
using kavrel::test::ScopedEnvironment;

namespace
{
    // juce::String's plain const char* constructor is meant for ASCII, so Japanese literals go
    // through CharPointer_UTF8 to be decoded as UTF-8.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    // The version is put in quotes, but the schema goes in as raw JSON, so the caller picks its
    // type: "3" gives the number 3, "\"3\"" the text "3". An empty schema leaves the member out
    // altogether.
    std::string manifestWith (const std::string& version, const std::string& schema = "")
    {
        // Inside the raw literal \n stays a backslash and an n, JSON's escape for a line break. A
        // real line break there would make the manifest invalid.
        return "{" + (schema.empty() ? std::string() : "\"schema\": " + schema + ", ")
               + R"("mod": {"free": {"version": ")" + version
               + R"(", "url": "https://www.morlo.example/kavrel-mod/update", "notes": "Smoother LFO.\nNew phaser."}}})";
    }
} // namespace

//==============================================================================
TEST (UpdateVersion, ParseVersionReadsThreePartsTheWayAtolReadsEachPart)
{
    struct Case
    {
        const char* text;
        UpdateChecker::VersionParts expected;
    };

    // A part is read as blanks, an optional sign, then digits; what follows up to the next dot is
    // dropped. So "1.2b.3" keeps 2 and still reads the 3, while in "v1.2" only the first part is
    // lost. A number too large for 64 bits becomes the largest value instead of wrapping round to
    // a small or negative one.
    const Case cases[] = {
        { "1.2.3", { 1, 2, 3 } },
        { "1.0.0.9", { 1, 0, 0 } }, // a fourth part is ignored
        { "1.10", { 1, 10, 0 } },   // missing parts are 0
        { "2", { 2, 0, 0 } },
        { "", { 0, 0, 0 } },
        { "v1.2", { 0, 2, 0 } },       // a leading letter reads as 0
        { " 1. +2.-3", { 1, 2, -3 } }, // leading blanks and a sign are accepted
        { "1..2", { 1, 0, 2 } },       // every dot ends a part
        { "1.2b.3", { 1, 2, 3 } },     // reading a part stops at the first other character
        { "\t\n7.x.1", { 7, 0, 1 } },
        { "99999999999999999999999.1", { std::numeric_limits<juce::int64>::max(), 1, 0 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateChecker::parseVersion (c.text), c.expected) << "parseVersion misread \"" << c.text << "\"";
}

// The leftmost part that differs decides: "2" beats "1.9.9" because 2 > 1, whatever follows. The
// comparison is strict, so equal versions give false in either order, and an empty text counts as
// 0.0.0, older than 1.0.0.
TEST (UpdateVersion, IsNewerVersionComparesPartByPart)
{
    struct Case
    {
        // The candidate is a and the version it is held against is b. The order matters, as the
        // swapped pair 1.10 and 1.9 shows.
        const char* a;
        const char* b;
        bool newer;
    };

    const Case cases[] = {
        { "1.0.1", "1.0.0", true },    { "1.0.0", "1.0.0", false }, // the same version is not newer
        { "1.0.0.9", "1.0.0", false },                              // a fourth part plays no part
        { "1.10", "1.9", true },                                    // numbers, not text
        { "1.9", "1.10", false },      { "2", "1.9.9", true },
        { "v1.2", "1.0.0", false }, // the leading v makes the first part 0
        { "0.9", "1.0.0", false },     { " 1.0.1", "1.0.0", true },
        { "-1.5", "1.0.0", false },    { "+1.0.1", "1.0.0", true },
        { "", "1.0.0", false },        { "1.0.0", "", true },
        { "1.0.0", "0.99.99", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateChecker::isNewerVersion (c.a, c.b), c.newer)
            << "isNewerVersion (\"" << c.a << "\", \"" << c.b << "\") gave the wrong answer";
}

//==============================================================================
TEST (UpdateManifest, ReadsTheEditionsEntryAndAnnouncesOnlyANewerVersion)
{
    // The expected version is empty wherever available is false: a manifest that announces nothing
    // leaves no trace of the version it named.
    struct Case
    {
        const char* what;
        std::string manifest;
        bool available;
        const char* version;
    };

    // The brackets are never closed. A parser that recursed once per bracket without a limit could
    // run out of stack here; the case expects a plain refusal.
    const std::string deep (5000, '[');
    // A string in single quotes hides a double quote from a scan that knows only JSON's strings.
    const std::string quotedDeep = R"({"a":'"',"b":)" + std::string (65000, '[');
    // Nested values in an extra member: root, "mod" and "free" are three levels of the limit of 32.
    const auto nestedExtra = [] (int arrays)
    {
        // The brackets are closed again, so the text is valid JSON and only its depth can decide:
        // 29 arrays plus the three outer objects make 32 and pass, 30 make 33 and are refused.
        return R"({"mod": {"free": {"version": "1.0.1", "x": )" + std::string ((size_t) arrays, '[')
               + std::string ((size_t) arrays, ']') + "}}}";
    };

    const Case cases[] = {
        { "a newer version", manifestWith ("1.0.1"), true, "1.0.1" },
        { "the same version", manifestWith ("1.0.0"), false, "" },
        { "an older version", manifestWith ("0.9.5"), false, "" },
        { "\"2\" means 2.0.0", manifestWith ("2"), true, "2" },
        { "a numeric version", R"({"mod": {"free": {"version": 2}}})", true, "2" },
        { "schema 2", manifestWith ("1.1.0", "2"), true, "1.1.0" },
        { "schema 2.9 truncates to 2", manifestWith ("1.1.0", "2.9"), true, "1.1.0" },
        { "schema 3", manifestWith ("1.1.0", "3"), false, "" },
        { "schema \"3\" as text", manifestWith ("1.1.0", "\"3\""), false, "" },
        { "a huge schema", manifestWith ("1.1.0", "1e300"), false, "" },
        { "no product entry", R"({"schema": 1, "other": {"free": {"version": "9.0.0"}}})", false, "" },
        { "no edition entry", R"({"mod": {"pro": {"version": "9.0.0"}}})", false, "" },
        { "a product entry that is no object", R"({"mod": "9.0.0"})", false, "" },
        { "an edition entry that is no object", R"({"mod": {"free": ["9.0.0"]}})", false, "" },
        { "no version", R"({"mod": {"free": {"url": "https://www.morlo.example/"}}})", false, "" },
        { "an empty version", R"({"mod": {"free": {"version": ""}}})", false, "" },
        { "an array at the top", "[" + manifestWith ("9.0.0") + "]", false, "" },
        { "garbage", "<html><body>502 Bad Gateway</body></html>", false, "" },
        { "cut-off JSON", manifestWith ("1.0.1").substr (0, 40), false, "" },
        { "deeply nested brackets", deep, false, "" },
        { "brackets behind a single-quoted string", quotedDeep, false, "" },
        { "32 levels of nesting", nestedExtra (29), true, "1.0.1" },
        { "33 levels of nesting", nestedExtra (30), false, "" },
        { "a single-quoted string", R"({"mod": {"free": {"version": "1.0.1", "notes": 'x'}}})", false, "" },
        { "a comment", "/* c */" + manifestWith ("1.0.1"), false, "" },
        { "a trailing comma", R"({"mod": {"free": {"version": "1.0.1",}}})", false, "" },
        { "text after the manifest", manifestWith ("1.0.1") + " x", false, "" },
        { "two manifests", manifestWith ("1.0.1") + manifestWith ("1.0.2"), false, "" },
        { "a lone surrogate", R"({"mod": {"free": {"version": "1.0.1", "notes": "\ud800"}}})", false, "" },
        { "a raw line break in a string", "{\"mod\": {\"free\": {\"version\": \"1.0.1\", \"notes\": \"a\nb\"}}}", false,
          "" },
        { "a number beyond a double", R"({"mod": {"free": {"version": "1.0.1", "n": 1e999}}})", false, "" },
        { "a leading zero", R"({"schema": 01, "mod": {"free": {"version": "1.0.1"}}})", false, "" },
        { "white space around it", " \r\n\t" + manifestWith ("1.0.1") + "\n ", true, "1.0.1" },
        { "a repeated key keeps its last value", R"({"mod": {"free": {"version": "2.0.0", "version": "0.1"}}})", false,
          "" },
        { "an escaped version", R"({"mod": {"free": {"version": "\u0031.0.1"}}})", true, "1.0.1" },
        { "empty text", "", false, "" },
    };

    for (const auto& c : cases)
    {
        // The caller passes the product key and the running version, but no edition: the cases
        // show that the entry under "free" is read and one under "pro" is passed over.
        const auto info = UpdateChecker::parseManifest (
            juce::String::fromUTF8 (c.manifest.data(), (int) c.manifest.size()), "mod", "1.0.0");
        EXPECT_EQ (info.available, c.available) << c.what << ": wrong availability";
        EXPECT_EQ (info.version, juce::String (c.version)) << c.what << ": wrong version";
    }
}

// This overload takes a pointer and a byte count, so the length comes from the caller and not from
// a terminating NUL.
TEST (UpdateManifest, TheBodysBytesAreReadWithoutStoppingAtANulByte)
{
    const auto manifest = manifestWith ("1.0.1");
    EXPECT_TRUE (UpdateChecker::parseManifest (manifest.data(), manifest.size(), "mod", "1.0.0").available);

    // The NUL is added as a one-character std::string, because appending a literal that starts
    // with \0 would add nothing. A reader that stopped at the NUL would see just the valid
    // manifest and announce 1.0.1.
    const auto withNul = manifest + std::string (1, '\0') + "garbage";
    EXPECT_FALSE (UpdateChecker::parseManifest (withNul.data(), withNul.size(), "mod", "1.0.0").available)
        << "bytes after a NUL byte are part of the body, and no JSON";

    // The byte 0xC3 opens a two-byte UTF-8 sequence and needs a second byte from 0x80 to 0xBF, but
    // 0x28 is an ordinary "(". The pair sits outside the raw literal, where \xc3 would stay four
    // plain characters.
    const std::string badUtf8 =
        R"({"mod": {"free": {"version": "1.0.1", "notes": ")" + std::string ("\xc3\x28") + "\"}}}";
    EXPECT_FALSE (UpdateChecker::parseManifest (badUtf8.data(), badUtf8.size(), "mod", "1.0.0").available)
        << "invalid UTF-8 in a string must be refused";
}

TEST (UpdateManifest, CopiesUrlAndNotesAndLeavesAbsentOnesEmpty)
{
    // The line break between the members is white space to JSON, while the \n in the notes is an
    // escape that must come out as a real line break.
    const auto full = UpdateChecker::parseManifest (utf8 (u8R"({"mod": {"free": {"version": "1.2.0",
        "url": "https://www.morlo.example/kavrel-mod/update", "notes": "・位相を改善\nBug fixes"}}})"),
                                                    "mod", "1.0.0");
    EXPECT_EQ (full.url, "https://www.morlo.example/kavrel-mod/update") << "the update page was not copied";
    EXPECT_EQ (full.notes, utf8 (u8"・位相を改善\nBug fixes")) << "the notes lost characters";

    const auto bare = UpdateChecker::parseManifest (R"({"mod": {"free": {"version": "1.2.0"}}})", "mod", "1.0.0");
    EXPECT_TRUE (bare.available);
    EXPECT_TRUE (bare.url.isEmpty() && bare.notes.isEmpty()) << "absent url and notes must become empty text";

    // Here url and notes are present but hold an object and an array. Both must read as empty
    // text, just as if they were absent, and not as some printed form of the value.
    const auto objects = UpdateChecker::parseManifest (
        R"({"mod": {"free": {"version": "1.2.0", "url": {}, "notes": [1]}}})", "mod", "1.0.0");
    EXPECT_TRUE (objects.url.isEmpty() && objects.notes.isEmpty()) << "an object is no text";
}

//==============================================================================
// Each fetch test has its own server and registry, so no test sees another one's fetch.
class UpdateFetch : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, and the locals of a test body, such as
    // its server and registry, are destroyed before this member.
    kavrel::test::UpdateTestEnvironment environment;
};

// The state tells whether an answer arrived, not whether it was usable: garbage and a refused
// schema end as done, while an empty body counts as failed. The difference matters because a
// failed fetch is tried again by the next editor and a done one is not.
TEST_F (UpdateFetch, ServerAnswersAreReadAsTheManifestSays)
{
    struct Case
    {
        const char* what;
        std::string body;
        int state;
        bool available;
    };

    const Case cases[] = {
        { "a newer version", manifestWith ("1.0.1"), UpdateChecker::Shared::done, true },
        { "the same version", manifestWith ("1.0.0"), UpdateChecker::Shared::done, false },
        { "schema 3", manifestWith ("1.0.1", "3"), UpdateChecker::Shared::done, false },
        { "no edition entry", R"({"mod": {}})", UpdateChecker::Shared::done, false },
        { "garbage", "\xff\xfe garbage \x01\x02", UpdateChecker::Shared::done, false },
        { "an empty body", "", UpdateChecker::Shared::failed, false },
    };

    for (const auto& c : cases)
    {
        // Server and registry are made anew for each case, since a registry with a finished fetch
        // would hand its old answer to the next checker.
        LocalHttpServer server;
        server.setResponse (c.body);
        CheckRegistry registry (server.getUrl(), server.getFetchRules());
        UpdateChecker checker (registry);
        checker.start();

        const auto fetch = checker.getSharedCheck();
        // ASSERT leaves the test at once if the wait runs out, because the comparisons below mean
        // nothing while the fetch is still running.
        ASSERT_TRUE (kavrel::test::waitForFetch (fetch)) << c.what << ": the fetch never ended";
        EXPECT_EQ (fetch->state.load(), c.state) << c.what << ": wrong fetch state";
        EXPECT_EQ (checker.getResult().available, c.available) << c.what << ": wrong answer";
        EXPECT_EQ (server.getNumRequests(), 1) << c.what << ": expected exactly one GET";
        registry.shutdownChecks();
    }
}

TEST_F (UpdateFetch, ANewerVersionReachesTheEditorWithPageAndNotes)
{
    LocalHttpServer server;
    server.setResponse (manifestWith ("1.1.0"));
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    UpdateChecker checker (registry);

    // Before start() the result equals a default UpdateInfo, so an editor can ask at any time
    // without checking first whether a check is running.
    EXPECT_EQ (checker.getResult(), UpdateInfo {}) << "an unstarted check must answer nothing";
    checker.start();
    ASSERT_TRUE (kavrel::test::waitForFetch (checker.getSharedCheck()));

    const auto info = checker.getResult();
    EXPECT_TRUE (info.available);
    EXPECT_EQ (info.version, "1.1.0");
    EXPECT_EQ (info.url, "https://www.morlo.example/kavrel-mod/update");
    // By now the \n that manifestWith wrote as an escape has been decoded, so this literal holds a
    // real line break.
    EXPECT_EQ (info.notes, "Smoother LFO.\nNew phaser.");
    registry.shutdownChecks();
}

TEST_F (UpdateFetch, AnEndlessBodyIsCutNearTheLimitAndEndsTheFetch)
{
    LocalHttpServer server;
    // The fixed start already names the newer version 1.0.1 but leaves the notes string open.
    // Without a limit on the body the fetch would never end, and a reader that accepted the
    // unfinished JSON would announce the version.
    server.setResponse (R"({"mod": {"free": {"version": "1.0.1", "notes": ")", LocalHttpServer::Mode::endlessBody);
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    UpdateChecker checker (registry);
    checker.start();

    const auto fetch = checker.getSharedCheck();
    ASSERT_TRUE (kavrel::test::waitForFetch (fetch)) << "the fetch kept reading past the 64 KiB limit";
    EXPECT_EQ (fetch->state.load(), UpdateChecker::Shared::done) << "a cut body is still an answer";
    EXPECT_FALSE (checker.getResult().available) << "a manifest cut off at the limit must not announce anything";
    registry.shutdownChecks();
}

TEST_F (UpdateFetch, ABodyOverTheLimitIsNotReadToTheEnd)
{
    // Valid as a whole, but its end lies beyond 64 KiB plus one read block.
    LocalHttpServer server;
    // The text before the x's is 48 characters long and the end 4, which makes 70052 bytes. The
    // cut falls among the x's, so the string and its three objects stay open and the manifest is
    // refused.
    server.setResponse (R"({"mod": {"free": {"version": "1.0.1", "notes": ")" + std::string (70000, 'x') + R"("}}})");
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    UpdateChecker checker (registry);
    checker.start();

    ASSERT_TRUE (kavrel::test::waitForFetch (checker.getSharedCheck()));
    EXPECT_FALSE (checker.getResult().available) << "the body must be capped near 64 KiB";
    registry.shutdownChecks();

    // The counterpart shows that size alone made the difference: the same shape with 60000 x's is
    // 60052 bytes, below 65536, and is accepted. It needs its own registry, as the first one would
    // reuse its finished fetch.
    LocalHttpServer smallServer;
    smallServer.setResponse (R"({"mod": {"free": {"version": "1.0.1", "notes": ")" + std::string (60000, 'x')
                             + R"("}}})");
    CheckRegistry smallRegistry (smallServer.getUrl(), smallServer.getFetchRules());
    UpdateChecker smallChecker (smallRegistry);
    smallChecker.start();

    ASSERT_TRUE (kavrel::test::waitForFetch (smallChecker.getSharedCheck()));
    EXPECT_TRUE (smallChecker.getResult().available) << "a body under the limit must be read whole";
    smallRegistry.shutdownChecks();
}

TEST_F (UpdateFetch, ARefusedConnectionFailsAndTheNextEditorTriesAgain)
{
    LocalHttpServer server (false); // bound, refusing connections
    server.setResponse (manifestWith ("1.0.1"));
    // The registry keeps this address for both attempts, so the server has to start listening
    // later on the same one.
    CheckRegistry registry (server.getUrl(), server.getFetchRules());

    UpdateChecker first (registry);
    first.start();
    const auto firstFetch = first.getSharedCheck();
    ASSERT_TRUE (kavrel::test::waitForFetch (firstFetch));
    EXPECT_EQ (firstFetch->state.load(), UpdateChecker::Shared::failed) << "a refused connection must count as failed";
    EXPECT_FALSE (first.getResult().available);

    // The checker remembers that it was started, even though its fetch failed, so this call
    // changes nothing and the count stays at 1.
    first.start(); // only the first start of an editor counts
    EXPECT_EQ (registry.getNumFetchesStarted(), 1) << "an editor must not retry by itself";

    server.startListening();
    // The retry is decided when a new checker starts: the registry finds its last fetch failed and
    // begins another instead of handing that one out.
    UpdateChecker next (registry);
    next.start();
    const auto nextFetch = next.getSharedCheck();
    ASSERT_NE (nextFetch, firstFetch) << "the next editor must start a new fetch after a failure";
    ASSERT_TRUE (kavrel::test::waitForFetch (nextFetch));
    EXPECT_TRUE (next.getResult().available) << "the retried fetch should have read the manifest";
    EXPECT_EQ (registry.getNumFetchesStarted(), 2);
    registry.shutdownChecks();
}

TEST_F (UpdateFetch, TwoEditorsShareOneFetchAndAFinishedOneIsNeverRepeated)
{
    LocalHttpServer server;
    server.setResponse (manifestWith ("1.0.1"));
    CheckRegistry registry (server.getUrl(), server.getFetchRules());

    UpdateChecker a (registry), b (registry);
    a.start();
    // It does not matter whether the first fetch is still running or already done at this point.
    // Both a running and an answered fetch are shared, so the comparison does not depend on
    // timing.
    b.start();
    EXPECT_EQ (a.getSharedCheck(), b.getSharedCheck()) << "editors opened together must share one fetch";
    ASSERT_TRUE (kavrel::test::waitForFetch (a.getSharedCheck()));
    EXPECT_EQ (a.getResult(), b.getResult()) << "both editors must see the same answer";

    // This checker starts after the fetch has ended, so it gets the answer without a new request,
    // and the server's count stays at 1.
    UpdateChecker later (registry);
    later.start();
    EXPECT_EQ (later.getSharedCheck(), a.getSharedCheck()) << "a finished fetch is reused by later editors";
    EXPECT_EQ (server.getNumRequests(), 1) << "one GET per process";
    EXPECT_EQ (registry.getNumFetchesStarted(), 1);
    registry.shutdownChecks();
}

TEST_F (UpdateFetch, GarbageFromAReachableServerIsNotAskedForAgain)
{
    LocalHttpServer server;
    // The text is no JSON, yet the fetch ends as done. Treating an unreadable answer as a failure
    // would make each newly opened editor ask the server again.
    server.setResponse ("not json at all");
    CheckRegistry registry (server.getUrl(), server.getFetchRules());

    UpdateChecker first (registry);
    first.start();
    ASSERT_TRUE (kavrel::test::waitForFetch (first.getSharedCheck()));

    UpdateChecker second (registry);
    second.start();
    EXPECT_EQ (second.getSharedCheck(), first.getSharedCheck()) << "an answered fetch must not be retried";
    EXPECT_EQ (server.getNumRequests(), 1);
    registry.shutdownChecks();
}

TEST_F (UpdateFetch, ShutdownReturnsWithinItsBudgetWhenTheServerNeverAnswers)
{
    LocalHttpServer server;
    server.setResponse ({}, LocalHttpServer::Mode::neverAnswer);
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    UpdateChecker checker (registry);
    checker.start();

    const auto fetch = checker.getSharedCheck();
    // This is a deadline ten seconds ahead. The request must have reached the server before the
    // shutdown; otherwise a worker that had not yet begun to wait for the answer would be
    // cancelled, and the time measured would say nothing about a hanging read.
    const auto requestSeen = juce::Time::getMillisecondCounter() + 10000;

    while (server.getNumRequests() == 0 && juce::Time::getMillisecondCounter() < requestSeen)
        juce::Thread::sleep (5);

    ASSERT_EQ (server.getNumRequests(), 1) << "the worker never reached the server";

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    registry.shutdownChecks();
    const auto waited = juce::Time::getMillisecondCounterHiRes() - t0;

    // 200 ms budget; the margin is for a loaded machine, far below the 4 s connection time-out.
    EXPECT_LT (waited, 1000.0) << "shutdown waited " << waited << " ms for a hanging fetch";
    EXPECT_TRUE (fetch->cancel.load()) << "shutdown must cancel the running fetch";

    // The skip comes after the time budget and the cancel flag have been checked, so Wine still
    // covers these. GTEST_SKIP returns from the test here, and what follows needs a worker that
    // really ends.
    if (kavrel::test::runsUnderWine())
        GTEST_SKIP() << "the abandoned worker's end: Wine's WinINet ignores the receive time-out and a closed "
                        "handle does not end its blocked read, so the worker waits for the server to hang up";

    // Cancelled (never "done"), even if the worker had to be abandoned and ends later.
    ASSERT_TRUE (kavrel::test::waitForFetch (fetch));
    // Both checks work after the registry has shut down, because the fetch's state can still be
    // read through the pointer taken earlier, and the checker still answers.
    EXPECT_EQ (fetch->state.load(), UpdateChecker::Shared::failed) << "a cancelled fetch must count as failed";
    EXPECT_FALSE (checker.getResult().available);
}

TEST_F (UpdateFetch, AfterShutdownNoEditorStartsAFetch)
{
    LocalHttpServer server;
    server.setResponse (manifestWith ("1.0.1"));
    CheckRegistry registry (server.getUrl(), server.getFetchRules());
    // Shutting down is final for a registry, even if it never ran a fetch. It returns true here
    // because no worker has to be waited for.
    EXPECT_TRUE (registry.shutdownChecks()) << "nothing to wait for";

    UpdateChecker checker (registry);
    checker.start();
    EXPECT_EQ (checker.getSharedCheck(), nullptr) << "no check may start once the module shuts down";
    // Without a shared check the checker must still answer, with no update, so an editor opened
    // during the shutdown needs no special case.
    EXPECT_FALSE (checker.getResult().available);
    EXPECT_EQ (server.getNumRequests(), 0);
}

TEST_F (UpdateFetch, FinishedWorkersAreCleanedUpWhenTheNextFetchStarts)
{
    LocalHttpServer server (false); // every fetch fails, so every editor starts a new one
    CheckRegistry registry (server.getUrl(), server.getFetchRules());

    // The checker goes at the end of each pass, but the worker belongs to the registry and stays
    // there until the next start or the shutdown.
    for (int i = 0; i < 3; ++i)
    {
        UpdateChecker checker (registry);
        checker.start();
        ASSERT_TRUE (kavrel::test::waitForFetch (checker.getSharedCheck()));
        juce::Thread::sleep (50); // the thread ends just after it published the state
    }

    EXPECT_EQ (registry.getNumFetchesStarted(), 3) << "each failed fetch must be retried by the next editor";
    // The second start removes the first worker and the third start the second, so of three only
    // the last is left, ended but not yet deleted. Without the pause in the loop, a start could
    // find the previous thread still running and the count would be higher.
    EXPECT_EQ (registry.getNumWorkers(), 1) << "ended workers must be deleted when a new fetch starts";
    EXPECT_TRUE (registry.shutdownChecks()) << "an ended worker needs no waiting";
    EXPECT_EQ (registry.getNumWorkers(), 0);
}

// The module-wide registry is only asked for its address here; no checker is started on it, so the
// test sends no request to the real manifest.
TEST (UpdateAddresses, TheProductManifestIsHttpsAndEndsInLatestJson)
{
    const auto manifest = kavrel::update::getManifestUrl();
    EXPECT_TRUE (manifest.startsWith ("https://")) << "the shipped manifest address must be https: " << manifest;
    EXPECT_TRUE (manifest.endsWith ("/latest.json")) << manifest;
    EXPECT_EQ (CheckRegistry::getInstance().getManifestUrl(), manifest)
        << "the module's registry must read the configured manifest";
    EXPECT_TRUE (kavrel::update::getStorePageUrl().startsWith ("http")) << kavrel::update::getStorePageUrl();
}

//==============================================================================
TEST (UpdateTestMode, AnswersFromTheEnvironmentWithoutAnyFetch)
{
    // For both variables nullopt means unset and "" means set but empty. An empty version still
    // leaves the test mode off, whereas an empty notes value replaces the built-in note with empty
    // text.
    struct Case
    {
        std::optional<std::string> version;
        std::optional<std::string> notes;
        bool testMode;
        bool available;
        juce::String expectedNotes;
    };

    const Case cases[] = {
        { "1.0.1", std::nullopt, true, true, UpdateChecker::getTestModeNote() },
        { "1.0.1", std::string ("Line one\nLine two"), true, true, "Line one\nLine two" },
        { "1.0.1", std::string (""), true, true, "" }, // an empty notes value counts
        { "1.0.0", std::nullopt, true, false, UpdateChecker::getTestModeNote() },
        { "0.9", std::nullopt, true, false, UpdateChecker::getTestModeNote() },
        { "", std::nullopt, false, false, "" }, // the same as no variable: the real check runs
        { std::nullopt, std::nullopt, false, false, "" },
    };

    for (const auto& c : cases)
    {
        const auto label = c.version.value_or ("<unset>");
        // Both variables have to be in place before the checker is built and started, and their
        // scope is a single pass, so one case does not set them for the next.
        ScopedEnvironment version ("KAVREL_UPDATE_TEST", c.version);
        ScopedEnvironment notes ("KAVREL_UPDATE_TEST_NOTES", c.notes);

        LocalHttpServer server (false); // whatever the real check does, it cannot reach anything
        CheckRegistry registry (server.getUrl(), server.getFetchRules());
        UpdateChecker checker (registry);
        checker.start();

        EXPECT_EQ (checker.isInTestMode(), c.testMode) << label << ": wrong mode";
        // This needs no wait. The test mode answers at once, and where the real check runs the
        // connection is refused, so available is false before and after the fetch ends.
        EXPECT_EQ (checker.getResult().available, c.available) << label << ": wrong answer";
        // Exactly one fetch in the real mode proves that an empty version takes the normal path
        // and does not merely switch the check off.
        EXPECT_EQ (registry.getNumFetchesStarted(), c.testMode ? 0 : 1) << label << ": the test mode must not fetch";

        if (c.testMode)
        {
            // Unlike a manifest, the test mode reports its version even when it is not newer:
            // "0.9" gives available false together with the version "0.9".
            EXPECT_EQ (checker.getResult().version, juce::String (c.version->c_str())) << label;
            EXPECT_EQ (checker.getResult().notes, c.expectedNotes) << label << ": wrong notes";
            EXPECT_EQ (checker.getResult().url, kavrel::update::getStorePageUrl())
                << label << ": the test answer opens the store page";
        }

        // In the real mode the worker may still be running at this point, and it must be stopped
        // before its server goes.
        registry.shutdownChecks();
    }
}

// The wording is pinned down here once; other tests compare with getTestModeNote() itself and
// would not notice a changed text.
TEST (UpdateTestMode, TheBuiltInNoteHasItsTwoLines)
{
    EXPECT_EQ (UpdateChecker::getTestModeNote(), utf8 (u8"・これは表示の確認用です（通信していません）") + "\n"
                                                     + utf8 (u8"・KAVREL_UPDATE_TEST を外せば出なくなります"));
}
