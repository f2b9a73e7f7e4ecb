/*
 * Drives the library's handle-based free functions and checks that they reach the same two
 * singletons, tTrace and tAssertConfiguration, that C++ callers get. A name goes through
 * acquireInstance to an opaque handle, the handle goes into configure, push, pop or inquire, and
 * the outcome is read back as configuration text or asked of the singleton itself. Both singletons
 * are shared by the whole process, so the fixture puts settings back after each test.
 */
#include <gtest/gtest.h>
#include <talvenp/instanceEntryPoints.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tConfigurable.h>
#include <talvenp/tTrace.h>

#include "support/traceCapture.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

// The whole text of an inquire function: measured first, then filled.
template <class tInquire>
std::string wholeText(tInquire&& inquireFunction)
{
    // The reported length counts the terminating zero. A text of 4 characters reports 5, so 5
    // bytes are filled and the string is cut back to 4. If the call leaves length at 0, the result
    // is empty.
    unsigned int length = 0;
    inquireFunction(nullptr, 0, &length);
    std::string text(length, '\0');
    inquireFunction(text.data(), length, nullptr);
    if (length > 0) text.resize(length - 1);
    return text;
}

std::string inquireThrough(void* handle)
{
    return wholeText(
        [&](char* buffer, unsigned int size, unsigned int* length) { inquire(handle, buffer, size, length); });
}

std::string inquireDirectly(tConfigurable& configurable)
{
    return wholeText(
        [&](char* buffer, unsigned int size, unsigned int* length) { configurable.inquire(buffer, size, length); });
}

// The name is passed as a writable copy that is gone when this returns, so the handle has to work
// without it. Null has its own branch, because a std::string must not be built from a null
// pointer.
void* acquire(const char* name)
{
    if (name == nullptr) return acquireInstance(nullptr);
    std::string copy(name);
    return acquireInstance(copy.data());
}

// A handle is the address of the tConfigurable part. The cast comes before the conversion to
// void*, since a derived object and its base may have different addresses and the comparisons
// would then fail.
void* traceHandle() { return static_cast<tConfigurable*>(&tTrace::getInstance()); }
void* assertHandle() { return static_cast<tConfigurable*>(&tAssertConfiguration::getInstance()); }

// The built-in settings of the category "default", as the assertion
// configuration reports them.
const char kDefaultCategoryText[] =
    " --category default --terminate off --break on --hangonbreak on --preconditions on --postconditions on "
    "--classinvariants on --loopinvariants on --checks on --exceptions on";

class InstanceEntryPoints : public ::testing::Test {
protected:
    void TearDown() override
    {
        talvenpTest::resetTraceEngine();
        tAssertConfiguration::getInstance().configure(kDefaultCategoryText);
    }
};

// The table pins these rules: an optional user or kernel, at most one slash, then text that begins
// with trace or assert in lower case; the rest is ignored. So kernel/assert/any text selects the
// assertion configuration, while user//trace has a slash too many. A null name selects the trace
// engine, an empty one nothing.
TEST_F(InstanceEntryPoints, NamesSelectTheTraceEngineTheAssertionConfigurationOrNothing)
{
    enum tWanted { kTrace, kAssert, kNone };
    const struct {
        const char* name;
        tWanted wanted;
    } cases[] = {
        {nullptr, kTrace},
        {"trace", kTrace},
        {"user/trace", kTrace},
        {"kernel/trace", kTrace},
        {"usertrace", kTrace},
        {"kerneltrace", kTrace},
        {"/trace", kTrace},
        {"trace/any text", kTrace},
        {"tracer", kTrace},
        {"assert", kAssert},
        {"user/assert", kAssert},
        {"kernel/assert/any text", kAssert},
        {"assertion", kAssert},
        {"", kNone},
        {"user", kNone},
        {"user/", kNone},
        {"kernel", kNone},
        {"//trace", kNone},
        {"user//trace", kNone},
        {"Trace", kNone},
        {"ASSERT", kNone},
        {"tra", kNone},
        {"asser", kNone},
        {" trace", kNone},
        {"userkernel/trace", kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        void* const wanted = c.wanted == kTrace ? traceHandle() : c.wanted == kAssert ? assertHandle() : nullptr;
        EXPECT_EQ(wanted, acquire(c.name));
    }
    EXPECT_NE(traceHandle(), assertHandle());
}

TEST_F(InstanceEntryPoints, NullHandlesDoNothing)
{
    const std::string traceBefore = inquireThrough(traceHandle());
    const std::string assertBefore = inquireThrough(assertHandle());

    char tokens0[] = "--off";
    char* tokens[] = {tokens0};
    configure(nullptr);
    configure(nullptr, "--off");
    configure(nullptr, 1, tokens);
    pushConfiguration(nullptr);
    popConfiguration(nullptr);
    releaseInstance(nullptr);
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    // Marker values: for a null handle inquire has to leave buffer and length untouched, not write
    // an empty text or a zero.
    unsigned int length = 12345;
    inquire(nullptr, buffer, sizeof buffer, &length);

    EXPECT_EQ(std::string(sizeof buffer, 'x'), std::string(buffer, sizeof buffer));
    EXPECT_EQ(12345u, length);
    EXPECT_EQ(traceBefore, inquireThrough(traceHandle()));
    EXPECT_EQ(assertBefore, inquireThrough(assertHandle()));
    // A null name stands for the trace engine, but a null handle for nothing. A push that reached
    // the engine without its pop would leave 1 here.
    EXPECT_EQ(0u, nTALVEN100::tTraceTestAccess::savedCount(tTrace::getInstance()));
}

TEST_F(InstanceEntryPoints, InquireThroughEachHandleGivesThatSingletonsText)
{
    const std::string traceText = inquireThrough(acquire("trace"));
    EXPECT_EQ(std::string("--on --destination pal --compname on --compver off --linenumber on --filename on "
                          "--filepath off --threadid off --timestamp off --timedelta off --verbosity off "
                          "--indent on --truncation on --prefixwidth 50 --filter \"verbosity>=100\" --mutex off "
                          "--calibrate 0 0 0"),
              traceText);
    EXPECT_EQ(inquireDirectly(tTrace::getInstance()), traceText);

    const std::string assertText = inquireThrough(acquire("assert"));
    EXPECT_EQ(inquireDirectly(tAssertConfiguration::getInstance()), assertText);
    EXPECT_EQ(0u, assertText.find(kDefaultCategoryText)) << assertText;

    // Measuring alone, and a buffer one byte short: the length still counts everything.
    unsigned int length = 0;
    inquire(acquire("assert"), nullptr, 0, &length);
    EXPECT_EQ(assertText.size() + 1, length);
    // One byte too few for the terminator: a text of 10 characters reports 11, and a buffer of 10
    // receives the first 9 and a terminating zero.
    std::string shortBuffer(assertText.size(), 'x');
    length = 0;
    inquire(acquire("assert"), shortBuffer.data(), static_cast<unsigned int>(shortBuffer.size()), &length);
    EXPECT_EQ(assertText.size() + 1, length);
    EXPECT_EQ(assertText.substr(0, assertText.size() - 1) + '\0', shortBuffer);
}

TEST_F(InstanceEntryPoints, ConfigureInEachFormReachesTheSingleton)
{
    void* trace = acquire("trace");
    configure(trace, "  --prefixwidth   33  ");
    char linenumber[] = "--linenumber";
    char off[] = "off";
    char* tokens[] = {linenumber, off};
    // This form takes words already split. It names only --linenumber, so the width of 33 set by
    // the call before has to survive it.
    configure(trace, 2, tokens);
    const std::string traceText = inquireThrough(trace);
    EXPECT_NE(std::string::npos, traceText.find(" --linenumber off ")) << traceText;
    EXPECT_NE(std::string::npos, traceText.find(" --prefixwidth 33 ")) << traceText;

    void* assertion = acquire("user/assert");
    configure(assertion, "--category entryPoint --checks off");
    EXPECT_TRUE(tAssertConfiguration::getInstance().preconditionsAreEnabled("entryPoint"));
    EXPECT_FALSE(tAssertConfiguration::getInstance().checksAreEnabled("entryPoint"));
}

TEST_F(InstanceEntryPoints, ConfigureWithoutTextAppliesTheEnvironmentAgain)
{
    ASSERT_EQ(0, setenv("QZM_TRACE_CONFIG", "--prefixwidth 44 --timestamp", 1));
    ASSERT_EQ(0, setenv("QZM_ASSERT_CONFIG", "--category fromEnvironment --exceptions off", 1));
    // The variables are read during these calls, so they can be removed right afterwards.
    // --timestamp without a value counts as on.
    configure(acquire("trace"));
    configure(acquire("assert"));
    unsetenv("QZM_TRACE_CONFIG");
    unsetenv("QZM_ASSERT_CONFIG");

    const std::string traceText = inquireThrough(acquire("trace"));
    EXPECT_NE(std::string::npos, traceText.find(" --prefixwidth 44 ")) << traceText;
    EXPECT_NE(std::string::npos, traceText.find(" --timestamp on ")) << traceText;
    EXPECT_TRUE(tAssertConfiguration::getInstance().checksAreEnabled("fromEnvironment"));
    EXPECT_FALSE(tAssertConfiguration::getInstance().exceptionsAreEnabled("fromEnvironment"));
}

TEST_F(InstanceEntryPoints, PushAndPopThroughHandlesRestoreTheSavedConfiguration)
{
    // Applying a saved trace configuration measures the tracing overheads anew;
    // everything else must come back as it was.
    const auto settings = [](const std::string& text) { return text.substr(0, text.rfind(" --calibrate")); };
    for (const char* name : {"trace", "assert"}) {
        SCOPED_TRACE(name);
        void* handle = acquire(name);
        const std::string before = inquireThrough(handle);
        pushConfiguration(handle);
        // One text serves both singletons: each has to act on its own options although the other's
        // stand beside them.
        configure(handle, "--category default --checks off --prefixwidth 12 --off");
        EXPECT_NE(before, inquireThrough(handle));
        popConfiguration(handle);
        // Where the text has no --calibrate, rfind gives npos and substr keeps it whole, so the
        // assertion configuration is compared in full.
        EXPECT_EQ(settings(before), settings(inquireThrough(handle)));
        // Nothing saved any more: a further pop changes nothing.
        configure(handle, "--category default --checks off --prefixwidth 12 --off");
        const std::string changed = inquireThrough(handle);
        popConfiguration(handle);
        EXPECT_EQ(changed, inquireThrough(handle));
    }
}

TEST_F(InstanceEntryPoints, ReleasedHandlesStayUsable)
{
    void* trace = acquire("trace");
    void* assertion = acquire("assert");
    const std::string traceText = inquireThrough(trace);
    const std::string assertText = inquireThrough(assertion);
    releaseInstance(trace);
    releaseInstance(assertion);
    // The trace handle is released a second time: releasing neither destroys nor resets the
    // singleton, and acquiring again gives the same address.
    releaseInstance(trace);
    EXPECT_EQ(trace, acquire("trace"));
    EXPECT_EQ(traceText, inquireThrough(trace));
    EXPECT_EQ(assertText, inquireThrough(assertion));
}

}  // namespace
