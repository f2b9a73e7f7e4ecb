/*
 * Tests the platform services: call stacks, timer, thread ids, wall clock, debugger output and the
 * breakpoint. Results are mostly held against an independent source, such as dladdr, the kernel's
 * thread id or clock_gettime. The debugger output goes through one replaceable sink, so the
 * DebugOutput fixture installs a collecting sink before each test and puts the former one back
 * afterwards. Checks that need a fork or a replaced standard error run in a child, which reports
 * the failed step by its exit code.
 */
#include <gtest/gtest.h>
#include <qzpal/callstack.h>
#include <qzpal/debug.h>
#include <qzpal/memory.h>
#include <qzpal/thread.h>
#include <qzpal/timeabsolute.h>
#include <qzpal/timer.h>

#include "support/childProcess.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Functions whose frames the call-stack test looks for; extern "C" and exported
// from the test program (ENABLE_EXPORTS) so that dladdr can name them.
extern "C" {
volatile u32 qzpalTestSink;

__attribute__((noinline)) u32 qzpalTestCaptureStack(u32 count, u32 skip, std::uintptr_t* buffer)
{
    const u32 captured = palGetCallStack(count, skip, buffer);
    qzpalTestSink = captured;  // keeps the call from becoming a tail call
    return captured;
}

// Both functions stay out of line and store the result after the call, so each keeps a frame of
// its own on the stack. Inlining or a tail call would remove a frame and shift the indexes the
// tests rely on.
__attribute__((noinline)) u32 qzpalTestCallerOfCapture(u32 count, u32 skip, std::uintptr_t* buffer)
{
    const u32 captured = qzpalTestCaptureStack(count, skip, buffer);
    qzpalTestSink = captured;
    return captured;
}
}

namespace {

std::string functionAt(std::uintptr_t address)
{
    Dl_info info{};
    // dladdr can succeed without finding a symbol, which leaves dli_sname null; constructing a
    // string from that would be undefined.
    if (address == 0 || dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr) return "?";
    return info.dli_sname;
}

TEST(CallStack, FirstAddressLiesInTheRecordingFunctionsCaller)
{
    // qzpalTestCaptureStack records; its client is qzpalTestCallerOfCapture.
    std::uintptr_t buffer[10];
    const u32 captured = qzpalTestCallerOfCapture(10, 0, buffer);
    ASSERT_LE(3u, captured);
    EXPECT_EQ("qzpalTestCallerOfCapture", functionAt(buffer[0]));
    // Also by the function's own address: the return address lies just behind its start.
    const auto start = reinterpret_cast<std::uintptr_t>(&qzpalTestCallerOfCapture);
    // A return address follows the call instruction, so it is greater than the start; 256 bytes is
    // ample for a function this small.
    EXPECT_GT(buffer[0], start);
    EXPECT_LT(buffer[0], start + 256);

    std::uintptr_t skipped[10];
    // Skipping one frame shifts everything by one: skipped[0] matches buffer[1]. These two are
    // return addresses of different calls in the test body, so only their functions are compared.
    ASSERT_LE(2u, qzpalTestCallerOfCapture(10, 1, skipped));
    EXPECT_EQ(functionAt(buffer[1]), functionAt(skipped[0]));  // the test body, from another call site
    // Further out both captures saw the same frames.
    EXPECT_EQ(buffer[3], skipped[2]);
}

TEST(CallStack, FillsAtMostTheCountAndZeroesWhatIsLeft)
{
    // The pattern marks entries that were never written. With 300 entries and a count of at most
    // 299, the last one shows a write past the count.
    std::vector<std::uintptr_t> buffer(300, 0x5A5A);
    EXPECT_EQ(2u, qzpalTestCallerOfCapture(2, 0, buffer.data()));
    EXPECT_EQ("qzpalTestCallerOfCapture", functionAt(buffer[0]));
    EXPECT_EQ(0x5A5Au, buffer[2]);

    const u32 deep = qzpalTestCallerOfCapture(299, 0, buffer.data());
    // Needed for the check on zeroes below: with a full buffer there would be no rest to look at.
    ASSERT_LT(deep, 299u);  // the stack ends before
    for (u32 i = 0; i < deep; ++i) EXPECT_NE(0u, buffer[i]) << i;
    for (u32 i = deep; i < 299; ++i) ASSERT_EQ(0u, buffer[i]) << i;
    EXPECT_EQ(0x5A5Au, buffer[299]);

    EXPECT_EQ(0u, qzpalTestCallerOfCapture(0, 0, buffer.data()));
    EXPECT_EQ(0u, qzpalTestCallerOfCapture(10, 0, nullptr));
    std::uintptr_t few[4] = {1, 1, 1, 1};
    // More frames skipped than the stack has: nothing is captured, but all four entries are still
    // zeroed.
    EXPECT_EQ(0u, qzpalTestCallerOfCapture(4, 10000, few));
    for (std::uintptr_t a : few) EXPECT_EQ(0u, a);
}

TEST(Timer, ConversionTableIsConsistent)
{
    // table[from][to] tells how many units of the second kind make one of the first, with units
    // ordered from coarse to fine.
    const auto& table = tTimerUtility::conversionTable;
    EXPECT_EQ(3u, static_cast<u32>(kTimeUnitMillisecond));
    EXPECT_EQ(1000u, table[kTimeUnitSecond][kTimeUnitMillisecond]);
    EXPECT_EQ(1000000u, table[kTimeUnitMillisecond][kTimeUnitNanosecond]);
    EXPECT_EQ(60u, table[kTimeUnitHour][kTimeUnitMinute]);
    EXPECT_EQ(3600000000000u, table[kTimeUnitHour][kTimeUnitNanosecond]);
    for (u32 from = 0; from < kTimeUnitCount; ++from) {
        EXPECT_EQ(1u, table[from][from]);
        // A coarser target has no whole-number factor, so the entry is 0.
        for (u32 to = 0; to < from; ++to) EXPECT_EQ(0u, table[from][to]) << from << " to " << to;
        // Going through a unit in between must give the direct factor: an hour is 60 minutes, a
        // minute 60000000000 nanoseconds, and the product is the 3600000000000 checked above.
        for (u32 via = from; via < kTimeUnitCount; ++via)
            for (u32 to = via; to < kTimeUnitCount; ++to)
                EXPECT_EQ(table[from][to], table[from][via] * table[via][to]) << from << via << to;
    }
}

TEST(Timer, TicksFollowTheResolution)
{
    const u32 unit = tTimerTimebaseEfficient::getResolutionTimeUnit();
    const u64 resolution = tTimerTimebaseEfficient::getResolutionValue();
    // These three checks guard the division below: the unit must be a valid index, no coarser than
    // a millisecond so that the factor is not 0, and the resolution must not be 0.
    ASSERT_LT(unit, static_cast<u32>(kTimeUnitCount));
    ASSERT_LE(static_cast<u32>(kTimeUnitMillisecond), unit);
    ASSERT_NE(0u, resolution);
    // With nanoseconds and a resolution of 1 this is 1000000, so 250 milliseconds come to
    // 250000000 ticks.
    const u64 perMillisecond = tTimerUtility::conversionTable[kTimeUnitMillisecond][unit] / resolution;
    EXPECT_EQ(250 * perMillisecond, tTimerUtility::ticksFor(250, kTimeUnitMillisecond));
    EXPECT_EQ(2000 * perMillisecond, tTimerUtility::ticksFor(2, kTimeUnitSecond));
    // No duration, and a unit outside the table, both come to one tick rather than none.
    EXPECT_EQ(1u, tTimerUtility::ticksFor(0, kTimeUnitSecond));
    EXPECT_EQ(1u, tTimerUtility::ticksFor(5, kTimeUnitCount));

    // The counter is monotonic and runs at its stated resolution.
    const u64 start = tTimerTimebaseEfficient::getCounterValue();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const u64 end = tTimerTimebaseEfficient::getCounterValue();
    // Only a lower bound: sleep_for waits at least the given time, but the scheduler may wake the
    // thread much later.
    EXPECT_LE(tTimerUtility::ticksFor(5, kTimeUnitMillisecond), end - start);
}

TEST(Thread, IdsAreTheKernelsAndDifferBetweenThreads)
{
    const u32 mine = tThreadUtility::getCurrentThreadId();
    EXPECT_EQ(static_cast<u32>(syscall(SYS_gettid)), mine);
    EXPECT_EQ(mine, tThreadUtility::getCurrentThreadId());
    std::vector<u32> others(4);
    std::vector<u32> kernel(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own elements of vectors that already have their full size, so no
    // lock is needed; the joins come before the results are read.
    for (std::size_t i = 0; i < others.size(); ++i)
        threads.emplace_back([&, i] {
            others[i] = tThreadUtility::getCurrentThreadId();
            kernel[i] = static_cast<u32>(syscall(SYS_gettid));
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < others.size(); ++i) {
        EXPECT_EQ(kernel[i], others[i]);
        EXPECT_NE(mine, others[i]);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(others[j], others[i]);
    }
    // The child of a fork runs on a thread of its own, whose id is its process
    // id, also after the parent's thread asked for its own.
    EXPECT_EQ(0, talvenpTest::exitCodeOfChild([] {
                  // A fork copies the calling thread's memory, so an id remembered there would
                  // still be the parent's and fail this comparison.
                  const u32 child = tThreadUtility::getCurrentThreadId();
                  return child == static_cast<u32>(getpid()) && child == static_cast<u32>(syscall(SYS_gettid)) ? 0 : 1;
              }));
}

TEST(TimeAbsolute, IsTheWallClock)
{
    // The same clock around the call: time() may read a coarser clock that
    // lags behind by a tick, just across a second's boundary.
    const auto wallSeconds = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<u64>(ts.tv_sec);
    };
    const u64 before = wallSeconds();
    const tSSTimeAbsolute now = palGetTimeAbsolute();
    const u64 after = wallSeconds();
    // The seconds are split into a low and a high half: word[1] = 1 and word[0] = 5 mean
    // 4294967301. The fraction in word[2] is in nanoseconds and stays below one second.
    const u64 seconds = (static_cast<u64>(now.word[1]) << 32) | now.word[0];
    // Reading the clock on both sides allows for a second that turns over between the calls.
    EXPECT_LE(before, seconds);
    EXPECT_GE(after, seconds);
    EXPECT_GT(1000000000u, now.word[2]);
    EXPECT_EQ(0u, now.word[3]);
}

// Collects what the debugger output receives, one entry per call of the sink.
class DebugOutput : public ::testing::Test {
protected:
    // The context is the fixture's vector. The text is copied by its given length, so the entry
    // does not depend on the caller's buffer afterwards.
    static void sink(void* context, const char* text, std::size_t length)
    {
        static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
    }
    void SetUp() override { previous = palSetDebugOutputSink(&sink, &lines); }
    void TearDown() override
    {
        // The sink must be replaced before the fixture goes away, since until then it writes into
        // lines.
        palSetDebugOutputSink(previous, nullptr);
        tMemFaultInjection::reset();
    }
    std::vector<std::string> lines;
    tDebugOutputSink previous = nullptr;
};

TEST_F(DebugOutput, EachCallArrivesInOnePiece)
{
    ssprintf("value %d of %s\n", 42, "many");
    // An empty text still reaches the sink as an entry, while a null format makes none; hence
    // three entries from four calls.
    ssprintf("%s", "");
    ssprintf(nullptr);
    const std::string long_(5000, 'x');
    ssprintf("<%s>", long_.c_str());
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("value 42 of many\n", lines[0]);
    EXPECT_EQ("", lines[1]);
    EXPECT_EQ("<" + long_ + ">", lines[2]);

    // Without memory for a long text, its beginning still arrives.
    tMemFaultInjection::failNth(1);
    ssprintf("<%s>", long_.c_str());
    ASSERT_EQ(4u, lines.size());
    // 1023 characters arrive, the opening bracket and 1022 of the 5000 letters; the closing
    // bracket is lost.
    EXPECT_EQ("<" + long_.substr(0, 1022), lines[3]);
}

TEST_F(DebugOutput, SinkCanBeReplacedAndRestored)
{
    std::vector<std::string> other;
    // The function replaced is returned even when only the context changes.
    EXPECT_EQ(&sink, palSetDebugOutputSink(&sink, &other));
    ssprintf("to the other");
    EXPECT_EQ(std::vector<std::string>{"to the other"}, other);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(&sink, palSetDebugOutputSink(nullptr, nullptr));  // back to standard error
    // Standard error is reported as a function of its own, not as null.
    const tDebugOutputSink standardError = palSetDebugOutputSink(&sink, &lines);
    EXPECT_NE(nullptr, standardError);
    EXPECT_NE(&sink, standardError);
}

TEST_F(DebugOutput, EventLogWritesReadableLines)
{
    // An empty category leaves out the comma after the level, and null for source, place or
    // category counts as empty. A null format writes no line.
    palLogEvent("ssUser", ".\\source\\package\\windows\\tmplW32:80 - ", 10, "",
                "DllMain(DLL_PROCESS_ATTACH) of %s failed with status %d\n", "/lib/libtalvenp.so", -50352);
    palLogEvent("source", "here ", 3, "category", "plain\n");
    palLogEvent(nullptr, nullptr, 0, nullptr, "bare\n");
    palLogEvent("source", "here ", 3, "category", nullptr);
    int stepFunction = 0;
    // The former setting is returned and put back before the first assertion, so a failure there
    // cannot leave the log switched for later tests.
    const bool wasOn = palSetModuleEventLog(true);
    pkgModulePackageEventLog(0, "talvenp.dll", "1.8.0f0 2026/01/02 03:04:05 talvenp/Linux/x86-64/gcc/release", "ssMain",
                             &stepFunction);
    pkgModulePackageEventLog(3, "talvenp.dll", "id", "ssMain", nullptr);
    pkgModulePackageEventLog(9, nullptr, nullptr, nullptr, nullptr);
    // Switched off, the module event log writes nothing.
    palSetModuleEventLog(false);
    pkgModulePackageEventLog(1, "talvenp.dll", "id", "ssMain", nullptr);
    palSetModuleEventLog(wasOn);
    // Three lines from palLogEvent and three from the module log; the null format and the call
    // made while switched off add none.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(
        "[ssUser] .\\source\\package\\windows\\tmplW32:80 - (level 10) DllMain(DLL_PROCESS_ATTACH) of "
        "/lib/libtalvenp.so failed with status -50352\n",
        lines[0]);
    EXPECT_EQ("[source] here (level 3, category) plain\n", lines[1]);
    EXPECT_EQ("[] (level 0) bare\n", lines[2]);
    char address[32];
    // The text of %p depends on the C library, so the expected address is formatted the same way.
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(&stepFunction));
    EXPECT_EQ(std::string("[ssMain] talvenp.dll: package step 0 (load), 1.8.0f0 2026/01/02 03:04:05 "
                          "talvenp/Linux/x86-64/gcc/release, step function ") +
                  address + "\n",
              lines[3]);
    // Only the beginning is compared, because what follows is the C library's way of printing a
    // null pointer.
    EXPECT_EQ(0u, lines[4].find("[ssMain] talvenp.dll: package step 3 (stop), id, step function "));
    EXPECT_EQ(0u, lines[5].find("[] : package step 9 (unknown), , step function "));
    for (const auto& line : lines) EXPECT_EQ('\n', line.back());
}

// Standard error that cannot take the output, in a child whose standard error
// is a pipe: full, with nobody reading it, or with its reader gone. The child
// goes on (no wait beyond the bound, no SIGPIPE), each text that was not taken
// is counted, and a drained pipe takes whole texts again.
TEST(DebugOutputToStandardError, OutputThatCannotBeTakenIsDroppedAndCountedNotWaitedFor)
{
    for (const bool readerGone : {false, true}) {
        SCOPED_TRACE(readerGone ? "the pipe's reader has gone" : "a full pipe nobody reads");
        const int code = talvenpTest::exitCodeOfChild(
            [readerGone] {
                int ends[2];
                if (pipe(ends) != 0 || dup2(ends[1], 2) < 0) return 2;
                // The pipe was made in this child, so this closes its last reader; a write then
                // gives EPIPE, and SIGPIPE would end the child unless it is held off.
                if (readerGone) close(ends[0]);
                palSetDebugOutputSink(nullptr, nullptr);
                const u64 before = palDroppedDebugOutput();
                const auto start = std::chrono::steady_clock::now();
                // The lines are 50 to 53 characters long, about 264000 bytes in all, well over the
                // 65536 a Linux pipe holds by default.
                for (int i = 0; i < 5000; ++i) ssprintf("a line of the debugger output that nobody reads %d\n", i);
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) return 3;
                if (palDroppedDebugOutput() == before) return 4;
                if (readerGone) return 0;
                char drained[4096];
                // The write end is still open here, so a blocking read would wait for ever on the
                // emptied pipe; without blocking it returns -1 and ends the loop.
                fcntl(ends[0], F_SETFL, O_NONBLOCK);
                while (read(ends[0], drained, sizeof drained) > 0) {
                }
                // Taken after draining, so that only the next two texts can change it; both fit
                // into the empty pipe.
                const u64 dropped = palDroppedDebugOutput();
                ssprintf("after the pipe was drained\n");
                ssprintf("and once more\n");
                return palDroppedDebugOutput() == dropped ? 0 : 5;
            },
            std::chrono::seconds(10));
        EXPECT_EQ(0, code);
    }
}

// A handler may run between any two instructions; volatile sig_atomic_t is a type it may write and
// the test may read afterwards.
volatile std::sig_atomic_t gTraps = 0;
void onTrap(int) { gTraps = gTraps + 1; }

TEST(DebuggerBreak, HaltRaisesTheBreakpointAndGoesOnWhenItIsHandled)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &onTrap;
    sigemptyset(&action.sa_mask);
    // Must succeed before the first halt, because an unhandled SIGTRAP ends the whole test
    // program.
    ASSERT_EQ(0, sigaction(SIGTRAP, &action, &previous));
    ssHalt();
    // The second halt shows that execution went on after the first and that the handler is still
    // in place.
    ssHalt();
    sigaction(SIGTRAP, &previous, nullptr);
    EXPECT_EQ(2, gTraps);
}

}  // namespace
