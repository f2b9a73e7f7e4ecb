// The tracing path allocates nothing; configuration survives allocation failure.
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include "support/traceCapture.h"

#include <string>

using namespace nTALVEN100;

namespace {

// Counts allocations while lines are traced, and makes configure, pushConfiguration and
// popConfiguration run out of memory at one allocation after another. The failure tests share a
// pattern: arm failNth(n), make one call, note whether a failure was injected, reset the
// injection, then check the configuration's text and the number of live blocks. n grows until the
// call gets through without a failure, and that last turn must give the complete result. The
// injection has to be off before the checks, because they use the engine themselves.
class TraceMemory : public talvenpTest::tTraceTest {
protected:
    // Applying a text calibrates again; the comparisons are of the rest.
    std::string inquireText() { return talvenpTest::uncalibrated(talvenpTest::inquireText(trace)); }
    // The configuration is whole: its text reads back as itself.
    void expectConsistent()
    {
        // Call this with the injection switched off, as it configures the engine again. A
        // configuration that lost some of its terms still passes, as long as what is left reads
        // back unchanged.
        const std::string text = inquireText();
        trace.configure(text.c_str());
        EXPECT_EQ(text, inquireText());
    }
};

TEST_F(TraceMemory, TracingPathAllocatesNothing)
{
    // In a filter && binds no tighter than ||, so the final verbosity>=100 applies to everything
    // before it: the 2000 lines at 100 pass and the 1000 lines at 10 do not.
    trace.configure(
        "--compver --threadid --timestamp --timedelta --verbosity --filter \"linenumber>=0 && "
        "compname!=x || compver>0 && filename!=bar.cpp || threadid>0 && verbosity>=100\"");
    const std::u16string wide = u"wide text";
    char number[24];
    // The counter must not see what std::string takes, since the 300 characters below and the
    // captured chunks use the heap too.
    const u64 before = tMemFaultInjection::allocationCount();
    for (unsigned int i = 0; i < 1000; ++i) {
        trace.putPrefix("myComp", tSSVersion(1, 8, 0, 3, 0), i, "c:\\src\\foo.cpp", 100, tTrace::kTraceBlockEntry)
            .put("a thirty character message: ")
            .put((xitoa(number, static_cast<u32>(i), 10), number))
            .put(std::u16string_view(wide))
            .putf(" %u", i)
            .endl();
        trace.putPrefix("myComp", tSSVersion(1, 8, 0, 3, 0), i, "c:\\src\\foo.cpp", 100, tTrace::kTraceBlockExit)
            .put(std::string(300, 'l').c_str())
            .endl();
    }
    for (unsigned int i = 0; i < 1000; ++i)
        trace.putPrefix("myComp", tSSVersion(), i, "foo.cpp", 10).put("filtered").putf("%u", i).endl();
    EXPECT_EQ(before, tMemFaultInjection::allocationCount());
    EXPECT_EQ(2000u, capture.lines().size());
}

TEST_F(TraceMemory, LongOptionTextSurvivesEachFailingAllocation)
{
    const std::string text =
        "--compver --threadid on --prefixwidth 33 --compname ==myComp --filename \"!=bar.cpp\" "
        "--filter \"&& verbosity>=10 || compver>1.0 && filename<zzz || compname==abc && linenumber!=7\" "
        "--linenumber <9000 --timestamp --mutex on --destination pal";
    const u64 baseline = tMemFaultInjection::liveBlocks();
    // The text applied without failure, for comparison.
    trace.configure(text.c_str());
    const std::string complete = inquireText();
    talvenpTest::resetTraceEngine(&capture);
    const u64 live = tMemFaultInjection::liveBlocks();

    // If configure allocated five times, turns 1 to 5 would each lose one allocation, and turn 6
    // would run through and leave the loop.
    for (u64 n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        tMemFaultInjection::failNth(n);
        trace.configure(text.c_str());
        const bool failed = tMemFaultInjection::injectedFailures() > 0;
        tMemFaultInjection::reset();
        expectConsistent();
        if (!failed) {
            EXPECT_EQ(complete, inquireText());
            break;
        }
        talvenpTest::resetTraceEngine(&capture);
        // Holds only if nothing built before the failing allocation is left behind.
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
        ASSERT_LT(n, 100u);
    }
    talvenpTest::resetTraceEngine(&capture);
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
    EXPECT_GE(live, baseline);
}

TEST_F(TraceMemory, PushAndPopSurviveEachFailingAllocation)
{
    const std::string changed = "--off --prefixwidth 9 --filter \"compname==a && linenumber>2\"";
    const std::string original = inquireText();
    // The stack's own storage stays once it has grown.
    trace.pushConfiguration();
    trace.popConfiguration();
    const u64 live = tMemFaultInjection::liveBlocks();

    for (u64 n = 1;; ++n) {
        SCOPED_TRACE("push, allocation " + std::to_string(n));
        tMemFaultInjection::failNth(n);
        trace.pushConfiguration();
        const bool failed = tMemFaultInjection::injectedFailures() > 0;
        tMemFaultInjection::reset();
        EXPECT_EQ(original, inquireText());
        if (!failed) {
            EXPECT_EQ(1u, tTraceTestAccess::savedCount(trace));
            trace.configure(changed.c_str());
            trace.popConfiguration();
            EXPECT_EQ(original, inquireText());
            break;
        }
        // A failed push must leave no half-saved entry, or a later pop would apply it.
        EXPECT_EQ(0u, tTraceTestAccess::savedCount(trace));
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
        ASSERT_LT(n, 100u);
    }

    for (u64 n = 1;; ++n) {
        SCOPED_TRACE("pop, allocation " + std::to_string(n));
        trace.pushConfiguration();
        trace.configure(changed.c_str());
        const std::string afterChange = inquireText();
        tMemFaultInjection::failNth(n);
        trace.popConfiguration();
        const bool failed = tMemFaultInjection::injectedFailures() > 0;
        tMemFaultInjection::reset();
        // The saved entry is used up even when the pop fails, so that pop cannot be repeated.
        EXPECT_EQ(0u, tTraceTestAccess::savedCount(trace));
        expectConsistent();
        if (!failed) {
            EXPECT_EQ(original, inquireText());
            break;
        }
        // A pop whose tokens could not be had applies nothing; a later failure
        // leaves out what could not be allocated.
        if (n == 1) {
            EXPECT_EQ(afterChange, inquireText());
        }
        talvenpTest::resetTraceEngine(&capture);
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
        ASSERT_LT(n, 100u);
    }
    // The loop ends without a reset, so the restored configuration itself must hold as many blocks
    // as the one at the start.
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}

}  // namespace
