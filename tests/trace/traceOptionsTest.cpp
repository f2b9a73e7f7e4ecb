// The option language, the filter, inquire, and saving and restoring.
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <qzpal/sync.h>
#include <qzpal/thread.h>
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include "support/traceCapture.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace nTALVEN100;
using talvenpTest::tDebugOutputCapture;

namespace {

// Applies option texts to the engine and checks them in two ways: by the text inquire writes back,
// and by which lines then reach a destination. The large table test does both for each text,
// starting from a reset engine, and builds its expected texts by replacing parts of the default
// one. The other tests cover what a table row cannot show: a second thread, the mutex object
// behind the flag, the stack of saved configurations, and an engine that is built and destroyed by
// hand.
class TraceOptions : public talvenpTest::tTraceTest {
protected:
    // Applying a text calibrates again; the comparisons are of the rest.
    std::string inquireText() { return talvenpTest::uncalibrated(talvenpTest::inquireText(trace)); }
};

// The whole text is compared, so the order of the options counts as well as their values. The
// zeros after --calibrate are what uncalibrated leaves in place of measured numbers.
const std::string kDefaultInquire =
    "--on --destination capture --compname on --compver off --linenumber on --filename on --filepath off "
    "--threadid off --timestamp off --timedelta off --verbosity off --indent on --truncation on "
    "--prefixwidth 50 --filter \"verbosity>=100\" --mutex off --calibrate 0 0 0";

// Replaces the first match of each pair, one pair after the other, so a later pair searches the
// text the earlier ones changed. The leading blank in texts such as " --verbosity off" ties the
// match to the start of an option; "--on" has none because it opens the text.
std::string withChanges(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::string text = kDefaultInquire;
    for (const auto& [from, to] : changes) {
        const auto at = text.find(from);
        // ASSERT_NE cannot be used in a function that returns a value. The table is built before
        // its loop sets a trace, so the text that was not found is the only hint to the faulty
        // row.
        EXPECT_NE(std::string::npos, at) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

const std::string kDefaultFilter = " --filter \"verbosity>=100\"";
// An empty filter is written as no --filter option at all, so the option goes together with its
// leading blank, and a single blank stays before --mutex.
std::pair<std::string, std::string> filterBecomes(const std::string& expression)
{
    return {kDefaultFilter, expression.empty() ? "" : " --filter \"" + expression + "\""};
}

struct tProbe {
    const char* component;
    tSSVersion version;
    unsigned int line;
    const char* file;
    unsigned int level;
};
// The probes differ so that one term can tell them apart: only the first has a version below 2.0,
// only the second a level below 100, only the third the file bar.cpp. The default filter
// verbosity>=100 therefore gives "1011".
const tProbe kProbes[] = {
    {"myComp", tSSVersion(1, 8, 0, 3, 0), 123, "foo.cpp", 100},
    {"myComp", tSSVersion(2, 0, 0, 3, 0), 123, "foo.cpp", 50},
    {"b", tSSVersion(2, 0, 0, 3, 0), 10, "bar.cpp", 100},
    {"abc", tSSVersion(2, 0, 0, 3, 0), 500, "foo.cpp", 100},
};

TEST_F(TraceOptions, OptionTextsTheirInquireAndTheLinesThatPass)
{
    // The options take a thread id in hexadecimal, while inquire writes it in decimal.
    const std::string tid = std::to_string(tThreadUtility::getCurrentThreadId());
    char tidHex[16];
    xitoa(tidHex, tThreadUtility::getCurrentThreadId(), 16);

    struct tCase {
        std::string options;
        // Inquire writes a normal form: short field names in full, no blanks around operators,
        // terms with unknown fields left out, and numbers in decimal. For example, 2#1111011 is
        // 64+32+16+8+2+1 and comes back as 123.
        std::string inquire;
        const char* passes;  // one digit per probe
    } cases[] = {
        {"--verbosity", withChanges({{" --verbosity off", " --verbosity on"}, filterBecomes("")}), "1111"},
        {"--verbosity >=50",
         withChanges({{" --verbosity off", " --verbosity on"}, filterBecomes("verbosity>=100 && verbosity>=50")}),
         "1011"},
        {"--filter verbosity>=50", withChanges({filterBecomes("verbosity>=50")}), "1111"},
        {"--filter \"&& compname==myComp\"", withChanges({filterBecomes("verbosity>=100 && compname==myComp")}),
         "1000"},
        {"--compname off", withChanges({{" --compname on", " --compname off"}}), "1011"},
        {"--on --off", withChanges({{"--on", "--off"}}), "0000"},
        {"--prefixwidth --on", kDefaultInquire, "1011"},
        {"--prefixwidth 0x20", withChanges({{" --prefixwidth 50", " --prefixwidth 32"}}), "1011"},
        // A width beyond 32 bits would wrap to another one: the width stays.
        {"--prefixwidth 4294967306", kDefaultInquire, "1011"},
        {"--prefixwidth 5000000000 --compname off", withChanges({{" --compname on", " --compname off"}}), "1011"},
        {"--prefixwidth 0x100000000", kDefaultInquire, "1011"},
        {"--destination --off", withChanges({{" --destination capture", " --destination pal"}}), "1011"},
        {"--destination ctf", kDefaultInquire, "1011"},
        {"--destination ctf stray --linenumber off", withChanges({{" --linenumber on", " --linenumber off"}}), "1011"},
        {std::string("--threadid ==") + tidHex,
         withChanges({{" --threadid off", " --threadid on"}, filterBecomes("verbosity>=100 && threadid==" + tid)}),
         "1011"},
        {"--filter \"compname>abc\"", withChanges({filterBecomes("compname>abc")}), "1110"},
        {"--filter \"linenumber==10 || verbosity>=100 && filename==foo.cpp\"",
         withChanges({filterBecomes("linenumber==10 || verbosity>=100 && filename==foo.cpp")}), "1001"},
        {"--filter", withChanges({filterBecomes("")}), "1111"},
        {"--filter --compname off", withChanges({filterBecomes(""), {" --compname on", " --compname off"}}), "1111"},
        {"--filter \"line<200 && c==myComp\"", withChanges({filterBecomes("linenumber<200 && compname==myComp")}),
         "1100"},
        {"--filter \"verbosity>=100 linenumber==10\"", withChanges({filterBecomes("linenumber==10")}), "0010"},
        {"--filter \"verbosity >= 100 || compname == b\"",
         withChanges({filterBecomes("verbosity>=100 || compname==b")}), "1011"},
        {"--filter \"linenumber==123 || verbosity 5\"", withChanges({filterBecomes("linenumber==123 || verbosity 5")}),
         "1100"},
        {"--filter \"bogus==1 && verbosity<60\"", withChanges({filterBecomes("verbosity<60")}), "0100"},
        {"--compver <2.0",
         withChanges({{" --compver off", " --compver on"}, filterBecomes("verbosity>=100 && compver<2.0")}), "1000"},
        {"--filename !=bar.cpp", withChanges({filterBecomes("verbosity>=100 && filename!=bar.cpp")}), "1001"},
        {"--linenumber 2#1111011 --verbosity",
         withChanges({{" --verbosity off", " --verbosity on"}, filterBecomes("linenumber 123")}), "0000"},
        {"--linenumber ==2#1111011 --verbosity",
         withChanges({{" --verbosity off", " --verbosity on"}, filterBecomes("linenumber==123")}), "1100"},
        {"--timestamp --timedelta --indent off --truncation off --filepath",
         withChanges({{" --timestamp off", " --timestamp on"},
                      {" --timedelta off", " --timedelta on"},
                      {" --indent on", " --indent off"},
                      {" --truncation on", " --truncation off"},
                      {" --filepath off", " --filepath on"}}),
         "1011"},
        {"--bogus on --linenumber off stray on", withChanges({{" --linenumber on", " --linenumber off"}}), "1011"},
        {"--verbosity on --verbosity", withChanges({{" --verbosity off", " --verbosity on"}, filterBecomes("")}),
         "1111"},
        {"--mutex", withChanges({{" --mutex off", " --mutex on"}}), "1011"},
        {"", kDefaultInquire, "1011"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE("options: " + c.options);
        talvenpTest::resetTraceEngine(&capture);
        // The markers are the same in every row, so a line left from the row before would count as
        // passed.
        capture.clear();
        std::string passed;
        {
            tDebugOutputCapture pal;
            trace.configure(c.options.c_str());
            EXPECT_EQ(c.inquire, inquireText());
            for (std::size_t i = 0; i < std::size(kProbes); ++i) {
                const tProbe& p = kProbes[i];
                const std::string marker = "probe " + std::to_string(i) + ";";
                trace.putPrefix(p.component, p.version, p.line, p.file, p.level).put(marker.c_str()).endl();
                // Both places are searched because a row may have switched the destination to pal.
                const bool arrived =
                    capture.text().find(marker) != std::string::npos || pal.text.find(marker) != std::string::npos;
                passed += arrived ? '1' : '0';
            }
        }
        EXPECT_EQ(c.passes, passed);
        // What inquire writes reads back as the same configuration.
        const std::string written = inquireText();
        trace.configure(written.c_str());
        EXPECT_EQ(written, inquireText());
    }
}

TEST_F(TraceOptions, ThreadIdTermPassesOnlyTheLinesOfThatThread)
{
    char tidHex[16];
    xitoa(tidHex, tThreadUtility::getCurrentThreadId(), 16);
    // This replaces the default filter, so the lines at verbosity 1 are not rejected for their
    // level.
    trace.configure((std::string("--filter threadid==") + tidHex).c_str());
    trace.putPrefix("c", tSSVersion(), 1, "f", 1).put("mine").endl();
    std::thread other([this] { trace.putPrefix("c", tSSVersion(), 1, "f", 1).put("other").endl(); });
    other.join();
    const std::string text = capture.text();
    EXPECT_NE(std::string::npos, text.find("mine"));
    EXPECT_EQ(std::string::npos, text.find("other"));
}

TEST_F(TraceOptions, KernelTokenChoosesTheMutexThatIsOpened)
{
    trace.configure("--mutex-kernel-token 5:7 --mutex");
    EXPECT_EQ(1u, trace.mutexIsEnabled());
    iSync::tParam param{};
    param.word[0] = 1;
    param.word[2] = iSync::kKindKernelMutex;
    param.word[4] = 5;
    param.word[5] = 7;
    // Opening with the same token, 5:7, must give back the very object the engine holds. This
    // second open needs its own syncClose.
    iSync* same = syncOpen(param, nullptr);
    EXPECT_EQ(tTraceTestAccess::mutexObject(trace), same);
    syncClose(same, nullptr);

    // Lines still pass and end; the mutex is free again after endl.
    trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("serialised").endl();
    EXPECT_TRUE(tTraceTestAccess::mutexObject(trace)->tryWait(nullptr));
    // A tryWait that succeeds takes the mutex, so it has to be released again.
    tTraceTestAccess::mutexObject(trace)->release(nullptr);

    trace.configure("--mutex off");
    EXPECT_EQ(0u, trace.mutexIsEnabled());
}

TEST_F(TraceOptions, MutexThatCannotOpenStillSetsTheFlag)
{
    tSyncFaultInjection::failNth(1);
    trace.enableMutex();
    tSyncFaultInjection::reset();
    // The flag and the object are separate: the flag says what was asked for, and with a null
    // object lines are written without waiting.
    EXPECT_EQ(1u, trace.mutexIsEnabled());
    EXPECT_EQ(nullptr, tTraceTestAccess::mutexObject(trace));
    trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("unserialised").endl();
    EXPECT_NE(std::string::npos, capture.text().find("unserialised"));
    trace.disableMutex();
    EXPECT_EQ(0u, trace.mutexIsEnabled());
}

TEST_F(TraceOptions, PushAndPopRestoreTheConfiguration)
{
    const std::string before = inquireText();
    trace.pushConfiguration();
    trace.configure("--off --compver --prefixwidth 7 --filter \"compname==x || linenumber>3\"");
    EXPECT_NE(before, inquireText());
    trace.pushConfiguration();
    const std::string middle = inquireText();
    // Differs from the middle configuration in both switch and filter, so the first pop has
    // something to undo.
    trace.configure("--on --filter");
    trace.popConfiguration();
    EXPECT_EQ(middle, inquireText());
    trace.popConfiguration();
    EXPECT_EQ(before, inquireText());
    EXPECT_EQ(1u, trace.isEnabled());

    // Nothing saved: nothing changes.
    trace.configure("--linenumber off");
    const std::string current = inquireText();
    trace.popConfiguration();
    EXPECT_EQ(current, inquireText());
}

TEST(TraceEngineLifetime, DestructionAppliesEverySavedConfigurationAndFreesEverything)
{
    const u64 live = tMemFaultInjection::liveBlocks();
    alignas(tTrace) unsigned char storage[sizeof(tTrace)];
    // The engine lives in local storage, so its destructor is called by hand below and no delete
    // may follow.
    tTrace* engine = tTraceTestAccess::construct(storage);
    EXPECT_EQ(&tPALTraceDestination::getInstance(), engine->getDestination());
    engine->configure("--mutex on --filter \"compname==a || linenumber>3\"");
    engine->pushConfiguration();
    engine->configure("--off");
    engine->pushConfiguration();
    engine->configure("--on --prefixwidth 3");
    // Makes sure that there is something to free; otherwise the last comparison would prove
    // nothing.
    EXPECT_GT(tMemFaultInjection::liveBlocks(), live);
    {
        tDebugOutputCapture pal;
        engine->~tTrace();
        // Each saved text switched to its destination again, most recent first:
        // the first one while tracing was off, so only the last one is seen.
        EXPECT_EQ("Switching trace destination to PAL print to debugger\n", pal.text);
    }
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}

TEST_F(TraceOptions, ConfigureKeepsTheCallersTextAndTakesExtraBlanks)
{
    const char text[] = "   --compname    off   --filter \"  compname == a  \"  ";
    std::string copy = text;
    trace.configure(copy.c_str());
    EXPECT_EQ(text, copy);
    EXPECT_EQ(withChanges({{" --compname on", " --compname off"}, filterBecomes("compname==a")}), inquireText());
    // A null text and an empty argument list must both leave the configuration as it is.
    trace.configure(static_cast<const char*>(nullptr));
    trace.configure(0, nullptr);
    EXPECT_EQ(withChanges({{" --compname on", " --compname off"}, filterBecomes("compname==a")}), inquireText());
}

}  // namespace
