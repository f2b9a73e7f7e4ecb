// What a check site or a trace site keeps between calls: every change of the
// configuration is seen at the very next call, several categories or levels at
// one site keep their own answers, and many threads may run one site at once.
#define TALVEN_COMPONENT_NAME "cacheComp"
#define TALVEN_COMPONENT_VERSION 0x0120C007u

#include <gtest/gtest.h>
#include <qzpal/cpu.h>
#include <qzpal/thread.h>
#include <talvenp/contracts.h>
#include <talvenp/iTraceable.h>
#include <talvenp/traceMacros.h>

#include "support/checksSupport.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;

namespace {

std::atomic<int> gEvaluations{0};

bool counted(bool value)
{
    gEvaluations.fetch_add(1, std::memory_order_relaxed);
    return value;
}

// One literal site of each kind; the condition holds, so only its evaluation
// is seen.
int checkAtLiteralSite()
{
    const int before = gEvaluations.load();
    TALVEN_CHECK("cached", counted(true));
    return gEvaluations.load() - before;
}

// One site reached with whatever literal its caller passes.
template <std::size_t N>
int checkWithCategory(const char (&category)[N])
{
    const int before = gEvaluations.load();
    TALVEN_CHECK(category, counted(true));
    return gEvaluations.load() - before;
}

// A site over an array of constant characters on the stack, filled at run time:
// each call from the same place finds the array at the same address, holding
// the name it is handed this time.
[[gnu::noinline]] int checkWithNameOnTheStack(const std::string& source)
{
    const char name[8] = {source[0], source[1], source[2], source[3], source[4], source[5], source[6], '\0'};
    const int before = gEvaluations.load();
    TALVEN_CHECK(name, counted(true));
    return gEvaluations.load() - before;
}

class SiteCache : public talvenpTest::tClientBufferTest {
protected:
    void SetUp() override
    {
        tClientBufferTest::SetUp();
        assertions.configure("--category cached --break off");
    }
};

TEST_F(SiteCache, CheckSiteSeesEveryChangeOfTheConfigurationAtItsNextCall)
{
    struct tStep {
        const char* what;
        std::function<void(tAssertConfiguration&)> change;
        int evaluated;
    };
    const tStep steps[] = {
        {"fresh category", [](tAssertConfiguration&) {}, 1},
        {"again, unchanged", [](tAssertConfiguration&) {}, 1},
        {"configure off", [](tAssertConfiguration& a) { a.configure("--category cached --checks off"); }, 0},
        {"again, still off", [](tAssertConfiguration&) {}, 0},
        {"enable member", [](tAssertConfiguration& a) { a.enableChecks("cached"); }, 1},
        {"push, then off",
         [](tAssertConfiguration& a) {
             a.pushConfiguration();
             a.disableChecks("cached");
         },
         0},
        {"pop brings it back", [](tAssertConfiguration& a) { a.popConfiguration(); }, 1},
        {"configure through another category",
         [](tAssertConfiguration& a) { a.configure("--category other --checks off --category cached --checks off"); },
         0},
        {"option without value", [](tAssertConfiguration& a) { a.configure("--checks"); }, 1},
    };
    for (const tStep& step : steps) {
        step.change(assertions);
        EXPECT_EQ(step.evaluated, checkAtLiteralSite()) << step.what;
    }
}

TEST_F(SiteCache, CheckSiteOfACategoryMadeLaterAnswersAtOnce)
{
    auto site = [] {
        const int before = gEvaluations.load();
        TALVEN_REQUIRE("madeLater", counted(true));
        return gEvaluations.load() - before;
    };
    EXPECT_EQ(0, site());
    EXPECT_EQ(0, site());
    assertions.configure("--category madeLater");
    EXPECT_EQ(1, site());
    assertions.disablePreconditions("madeLater");
    EXPECT_EQ(0, site());
}

TEST_F(SiteCache, OneCheckSiteWithSeveralCategoriesAnswersForEach)
{
    // Both names have seven characters: one instance of the template, one site.
    assertions.configure("--category enabled --checks on --category disable --checks off");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(1, checkWithCategory("enabled"));
        EXPECT_EQ(0, checkWithCategory("disable"));
    }
    assertions.configure("--category disable --checks on");
    EXPECT_EQ(1, checkWithCategory("disable"));

    // Text that may change under the site is asked about every time.
    char name[16] = "enabled";
    auto site = [&name] {
        const int before = gEvaluations.load();
        TALVEN_CHECK(name, counted(true));
        return gEvaluations.load() - before;
    };
    EXPECT_EQ(1, site());
    std::strcpy(name, "nosuch");
    EXPECT_EQ(0, site());
    std::strcpy(name, "disable");
    EXPECT_EQ(1, site());
}

TEST_F(SiteCache, CheckSiteOverAnArrayFilledAtRunTimeAnswersForItsText)
{
    assertions.configure("--category enabled --checks on --category disable --checks off");
    struct tCase {
        const char* name;
        int evaluated;
    };
    // Seven characters each, with "nosuch" padded by its terminator.
    const tCase cases[] = {{"enabled", 1}, {"nosuch\0", 0}, {"enabled", 1},
                           {"disable", 0}, {"enabled", 1},  {"disable", 0}};
    for (const tCase& c : cases) EXPECT_EQ(c.evaluated, checkWithNameOnTheStack(std::string(c.name, 7))) << c.name;
}

// One literal site of each family in the category "cached"; each counts the
// evaluations of its condition, which holds.
using tFamilySite = int (*)();
#define FAMILY_SITE(macro)                      \
    [] {                                        \
        const int before = gEvaluations.load(); \
        macro("cached", counted(true));         \
        return gEvaluations.load() - before;    \
    }

struct tFamily {
    const char* option;
    bool (*evaluate)(const char*, const char*, tSSVersion, unsigned int, const char*) noexcept;
    tFamilySite site;
};

TEST_F(SiteCache, EveryFamilysSiteAnswersAsItsEvaluationFunctionAfterEveryChange)
{
    const tFamily families[] = {
        {"--preconditions", &evalRequire, FAMILY_SITE(TALVEN_REQUIRE)},
        {"--postconditions", &evalEnsure, FAMILY_SITE(TALVEN_ENSURE)},
        {"--classinvariants", &evalClassInvariant, FAMILY_SITE(TALVEN_CLASS_INVARIANT)},
        {"--loopinvariants", &evalLoopInvariant, FAMILY_SITE(TALVEN_LOOP_INVARIANT)},
        {"--checks", &evalCheck, FAMILY_SITE(TALVEN_CHECK)},
        {"--exceptions", &evalException, FAMILY_SITE(TALVEN_EXCEPTION_CHECK)},
    };
    // Each change is followed by two calls of every site: the first after the
    // change, the second from what the first kept.
    const std::vector<std::function<void(tAssertConfiguration&, const char*)>> changes = {
        [](tAssertConfiguration&, const char*) {},
        [](tAssertConfiguration& a, const char* option) {
            a.configure((std::string("--category cached ") + option + " off").c_str());
        },
        [](tAssertConfiguration& a, const char*) { a.configure("--category unrelated --checks off"); },
        [](tAssertConfiguration& a, const char*) { a.pushConfiguration(); },
        [](tAssertConfiguration& a, const char* option) {
            a.configure((std::string("--category cached ") + option + " on").c_str());
        },
        [](tAssertConfiguration& a, const char*) { a.popConfiguration(); },
        [](tAssertConfiguration& a, const char* option) {
            a.configure((std::string("--category cached ") + option).c_str());
        },
    };
    for (const tFamily& family : families) {
        SCOPED_TRACE(family.option);
        for (std::size_t step = 0; step < changes.size(); ++step) {
            changes[step](assertions, family.option);
            const int expected = family.evaluate("cached", "cacheComp", tSSVersion(0x0120C007u), 1, "x") ? 1 : 0;
            EXPECT_EQ(expected, family.site()) << "first call after change " << step;
            EXPECT_EQ(expected, family.site()) << "second call after change " << step;
        }
    }
}

// A change made between two calls of one site by code that the site's own
// condition runs is seen at the very next call.
TEST_F(SiteCache, ChangeMadeByTheConditionIsSeenAtTheNextCall)
{
    int evaluations = 0;
    auto site = [&](bool disableNow) {
        TALVEN_CHECK("cached", (++evaluations, disableNow ? (assertions.disableChecks("cached"), true) : true));
    };
    site(false);
    site(true);
    EXPECT_EQ(2, evaluations);
    site(false);
    EXPECT_EQ(2, evaluations);
    assertions.enableChecks("cached");
    site(false);
    EXPECT_EQ(3, evaluations);
}

TEST_F(SiteCache, ManyThreadsRunOneCheckSite)
{
    constexpr int kThreads = 8;
    constexpr int kCalls = 2000;
    auto run = [] {
        std::vector<std::thread> threads;
        const int before = gEvaluations.load();
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < kCalls; ++i) checkAtLiteralSite();
            });
        for (auto& t : threads) t.join();
        return gEvaluations.load() - before;
    };
    EXPECT_EQ(kThreads * kCalls, run());
    assertions.disableChecks("cached");
    EXPECT_EQ(0, run());
    assertions.enableChecks("cached");
    EXPECT_EQ(kThreads * kCalls, run());
}

// ---------------------------------------------------------------------------
// Trace sites.

std::atomic<int> gValues{0};

int countedValue()
{
    gValues.fetch_add(1, std::memory_order_relaxed);
    return 7;
}

// A rejected line at level 50 (the default filter wants 100 or more).
void traceAtLevel50() { TALVEN_TRACE_LINE(50, "level fifty ", countedValue()); }

// One site, the level its caller passes.
void traceAtLevel(unsigned int level) { TALVEN_TRACE_LINE(level, "level ", level); }

class TraceSiteCache : public SiteCache {
protected:
    // Runs the level-50 site and tells whether its line was written.
    bool written()
    {
        clear();
        traceAtLevel50();
        return text().find("level fifty 7\n") != std::string::npos;
    }
};

TEST_F(TraceSiteCache, RejectedSiteSeesEveryChangeOfTheConfigurationAtItsNextCall)
{
    struct tStep {
        const char* what;
        std::function<void(tTrace&)> change;
        bool written;
    };
    const tStep steps[] = {
        {"default filter", [](tTrace&) {}, false},
        {"again", [](tTrace&) {}, false},
        {"filter replaced", [](tTrace& t) { t.configure("--filter verbosity>=10"); }, true},
        {"filter back", [](tTrace& t) { t.configure("--filter verbosity>=100"); }, false},
        {"verbosity terms removed", [](tTrace& t) { t.configure("--verbosity"); }, true},
        {"tracing off", [](tTrace& t) { t.disable(); }, false},
        {"tracing on", [](tTrace& t) { t.enable(); }, true},
        {"push, then off",
         [](tTrace& t) {
             t.pushConfiguration();
             t.configure("--off");
         },
         false},
        {"pop", [](tTrace& t) { t.popConfiguration(); }, true},
        {"off by option", [](tTrace& t) { t.configure("--off"); }, false},
        {"on by option", [](tTrace& t) { t.configure("--on"); }, true},
        {"filter on the component", [](tTrace& t) { t.configure("--filter compname==other"); }, false},
        {"extended with ||", [](tTrace& t) { t.configure("--filter \"|| compname==cacheComp\""); }, true},
    };
    for (const tStep& step : steps) {
        step.change(trace);
        EXPECT_EQ(step.written, written()) << step.what;
        EXPECT_EQ(step.written, written()) << step.what << ", second call";
    }
}

TEST_F(TraceSiteCache, ValuesOfASkippedLineAreStillEvaluated)
{
    const int before = gValues.load();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(written());
    EXPECT_EQ(5, gValues.load() - before);
}

TEST_F(TraceSiteCache, ObservableRejectionsTakeTheWholePath)
{
    // While a rejected line has effects of its own, the site keeps nothing.
    // The time delta: the rejected line's span is carried to the next line.
    trace.configure("--timedelta on");
    written();
    const u64 carried = tTraceTestAccess::carriedDelta(trace);
    written();
    EXPECT_NE(carried, tTraceTestAccess::carriedDelta(trace));
    trace.configure("--timedelta off");

    // The time stamp: each line takes its reading.
    trace.configure("--timestamp on");
    written();
    const u64 start = tTraceTestAccess::lineStart(trace);
    written();
    EXPECT_NE(start, tTraceTestAccess::lineStart(trace));
    trace.configure("--timestamp off");

    // A term on the thread id: another thread's line may pass.
    const std::string filter =
        "--filter \"verbosity>=100 || threadid==" + std::to_string(tThreadUtility::getCurrentThreadId()) + "\"";
    trace.configure(filter.c_str());
    EXPECT_TRUE(written());
    std::thread other([this] { EXPECT_FALSE(written()); });
    other.join();
    EXPECT_TRUE(written());
}

TEST_F(TraceSiteCache, OneTraceSiteWithSeveralLevelsAnswersForEach)
{
    for (int round = 0; round < 3; ++round) {
        clear();
        traceAtLevel(50);
        traceAtLevel(150);
        traceAtLevel(99);
        traceAtLevel(100);
        ASSERT_EQ(2u, lines().size());
        EXPECT_NE(std::string::npos, lines()[0].find("] level 150"));
        EXPECT_NE(std::string::npos, lines()[1].find("] level 100"));
    }
}

// A trace site whose component name is an array of constant characters on the
// stack, filled at run time.
#undef TALVEN_COMPONENT_NAME
#define TALVEN_COMPONENT_NAME component
[[gnu::noinline]] void traceWithComponentOnTheStack(const std::string& source)
{
    const char component[6] = {source[0], source[1], source[2], source[3], source[4], '\0'};
    TALVEN_TRACE_LINE(100, "from ", source.c_str());
}
#undef TALVEN_COMPONENT_NAME
#define TALVEN_COMPONENT_NAME "cacheComp"

TEST_F(TraceSiteCache, TraceSiteOverAComponentFilledAtRunTimeWritesItsName)
{
    trace.configure("--filter compname==alpha --linenumber off --filename off");
    for (int round = 0; round < 3; ++round) {
        clear();
        traceWithComponentOnTheStack("alpha");
        traceWithComponentOnTheStack("gamma");
        traceWithComponentOnTheStack("alpha");
        const std::vector<std::string> written = lines();
        ASSERT_EQ(2u, written.size()) << text();
        for (const std::string& line : written) EXPECT_EQ("[alpha" + std::string(43, '-') + "] from alpha", line);
    }
    trace.configure("--filter compname==gamma");
    clear();
    traceWithComponentOnTheStack("alpha");
    traceWithComponentOnTheStack("gamma");
    ASSERT_EQ(1u, lines().size()) << text();
    EXPECT_EQ("[gamma" + std::string(43, '-') + "] from gamma", lines()[0]);
}

struct tCountedTraceable : iTraceable {
    void putTo(tTrace& trace) const override
    {
        ++calls;
        trace.put("traceable");
    }
    mutable int calls = 0;
};

TEST_F(TraceSiteCache, TraceableValuesAreAlwaysAskedToWriteThemselves)
{
    tCountedTraceable object;
    for (int i = 0; i < 3; ++i) TALVEN_TRACE_LINE(50, object);
    EXPECT_EQ(3, object.calls);
    EXPECT_EQ("", text());
}

TEST_F(TraceSiteCache, ManyThreadsRunOneTraceSite)
{
    trace.configure("--prefixwidth 0 --compname off --linenumber off --filename off --mutex on");
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    auto run = [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < kLines; ++i) traceAtLevel50();
            });
        for (auto& t : threads) t.join();
    };
    run();
    EXPECT_EQ("", text());
    trace.configure("--verbosity");
    run();
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), lines().size());
    // Without the mutex the engine's line state is not shared safely between
    // threads, so the site learns its rejection on one thread first; then every
    // thread skips the line at the site, touching nothing of the engine.
    trace.configure("--mutex off --filter verbosity>=100");
    clear();
    traceAtLevel50();
    run();
    EXPECT_EQ("", text());
}

// A rejected line shows nothing, so with the mutex on a site that knows its
// rejection returns at once, without waiting for another thread's line.
TEST_F(TraceSiteCache, KnownRejectionDoesNotWaitForTheMutex)
{
    trace.configure("--mutex on");
    EXPECT_FALSE(written());  // learns the rejection, through the engine
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    bool doneWhileHeld = false;
    std::thread other([&] {
        trace.putPrefix("holder", tSSVersion(), 1, "f", 100).put("holds the mutex");
        holding = true;
        // Held until the skipping thread is done, or for at most five seconds
        // (a site that waited for the mutex would be done only after).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        doneWhileHeld = done.load();
        trace.endl();
    });
    while (!holding.load()) std::this_thread::yield();
    const int before = gValues.load();
    std::thread skipping([&] {
        for (int i = 0; i < 100; ++i) traceAtLevel50();
        done = true;
    });
    skipping.join();
    other.join();
    EXPECT_TRUE(doneWhileHeld);
    EXPECT_EQ(100, gValues.load() - before);
    EXPECT_NE(std::string::npos, text().find("holds the mutex\n"));
    EXPECT_EQ(std::string::npos, text().find("level fifty"));
    trace.configure("--mutex off");
}

// Without deltas no line reads the counter at its end; switching deltas on
// takes the reading the first delta counts from.
TEST_F(TraceSiteCache, FirstDeltaCountsFromSwitchingDeltasOn)
{
    trace.configure("--compname off --linenumber off --filename off --prefixwidth 0 --truncation off");
    u64& lastLineEnd = tTraceTestAccess::lastLineEnd(trace);
    lastLineEnd = 0;
    // A calibration of an earlier test would take its cost off the delta, and
    // its rejected lines would hand their time on.
    for (int i = 0; i < 3; ++i) tTraceTestAccess::overhead(trace)[i] = 0;
    tTraceTestAccess::carriedDelta(trace) = 0;
    trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("no delta").endl();
    const u64 before = palReadTimeStampCounter();
    trace.enableTimeDelta();
    const u64 switched = lastLineEnd;
    EXPECT_LE(before, switched);
    // Switching on again changes nothing.
    trace.configure("--timedelta on");
    EXPECT_EQ(switched, lastLineEnd);

    clear();
    trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("first").endl();
    const u64 start = tTraceTestAccess::lineStart(trace);
    EXPECT_EQ("[" + std::to_string(start - switched) + "] first\n", text());
    EXPECT_LE(start, lastLineEnd);
}

}  // namespace
