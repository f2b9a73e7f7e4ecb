// The documented locking, with several threads at once: the trace mutex keeps
// whole lines in a client's buffer, the status-description heap's lock keeps
// records and descriptions intact while threads record and release statuses
// until the heap is full, and the assertion configuration answers queries from
// many threads while nobody configures it. Each test runs a bounded number of
// operations for a fraction of a second; under ThreadSanitizer they run clean.
#include <gtest/gtest.h>
#include <qzpal/thread.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>
#include <talvenp/tStatus2Heap.h>
#include <talvenp/tStringProxyReportable.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include "support/allocationSweep.h"
#include "support/traceCapture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;

namespace {

using tClock = std::chrono::steady_clock;
// Each test here turns this into a deadline before it starts its threads, so start-up time counts
// too. The worker loops stop at their operation limit or at the deadline, whichever comes first,
// and a slow machine simply does less work.
constexpr auto kRunTime = std::chrono::milliseconds(300);

// Each thread writes numbered lines that carry its index and its id. Once all threads are joined,
// the buffer is read back and every line is rebuilt from its parsed numbers and compared as text.
TEST(RobustnessThreads, TracingWithTheMutexKeepsEveryLineWholeInAClientBuffer)
{
    constexpr int kThreads = 6;
    constexpr int kMaxLines = 2000;
    // Room for every possible line: with an id of at most 23 characters a line takes at most 52
    // bytes, so 6 * 2000 lines need no more than 624,000 of the 1,048,576 bytes.
    std::vector<char> buffer(std::size_t{1} << 20);
    long position = 0;
    tCTFTraceDestination client(buffer.data(), position, static_cast<long>(buffer.size()));
    talvenpTest::resetTraceEngine(&client);
    tTrace& trace = tTrace::getInstance();
    trace.configure("--mutex on --threadid --prefixwidth 0 --truncation off --compname off --filename off");
    // The client writes through this same variable, so setting it to zero drops what the reset and
    // the configuration wrote. It must happen before the first thread starts.
    position = 0;

    const auto deadline = tClock::now() + kRunTime;
    // Sized up front, with one slot per thread: a thread touches only its own element, so no lock
    // is needed, and the slots are read after the joins.
    std::vector<int> written(kThreads, 0);
    std::vector<std::string> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing its variable while the
        // thread runs.
        threads.emplace_back([&, t] {
            char id[24];
            xitoa(id, tThreadUtility::getCurrentThreadId(), 16);
            ids[static_cast<std::size_t>(t)] = id;
            int i = 0;
            for (; i < kMaxLines && tClock::now() < deadline; ++i) {
                // Several pieces per line, so that lines written unserialised would mix.
                trace.putPrefix("c", tSSVersion(), static_cast<unsigned int>(t), "f", 100)
                    .put("thread ")
                    .put(static_cast<char>('0' + t))
                    .put(" line ")
                    .putf("%d", i)
                    .put(" end")
                    .endl();
            }
            // The number of finished lines, whether the limit or the deadline ended the loop.
            written[static_cast<std::size_t>(t)] = i;
        });
    }
    // All writers must have finished before the mutex is switched off and the buffer is read.
    for (std::thread& thread : threads) thread.join();
    trace.configure("--mutex off");
    const long end = position;  // switching away writes its message here too
    talvenpTest::resetTraceEngine();

    // Every line is whole, names the thread that wrote it in its prefix, and the
    // lines of one thread arrive in the order it wrote them.
    std::istringstream lines(std::string(buffer.data(), static_cast<std::size_t>(end)));
    // For each thread, the line number that must come next.
    std::vector<int> next(kThreads, 0);
    int total = 0;
    for (std::string line; std::getline(lines, line); ++total) {
        int t = -1;
        int i = -1;
        char id[32] = {};
        // The first number is skipped without being stored, so a full match gives three values.
        // The count alone does not prove that the closing " end" was there; the comparison of the
        // whole line below does.
        ASSERT_EQ(3, std::sscanf(line.c_str(), "[%*u--%31[0-9A-Fx]] thread %d line %d end", id, &t, &i)) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        const auto index = static_cast<std::size_t>(t);
        // The thread index was passed as the prefix's line number and also written in the text, so
        // a prefix from one thread joined to the text of another shows up here.
        EXPECT_EQ("[" + std::to_string(t) + "--" + ids[index] + "] thread " + std::to_string(t) + " line " +
                      std::to_string(i) + " end",
                  line);
        EXPECT_EQ(next[index], i) << line;
        next[index] = i + 1;
    }
    int expected = 0;
    for (int count : written) expected += count;
    EXPECT_EQ(expected, total);
    // A thread that wrote 5 lines leaves 5 in its slot of both vectors, so a missing last line is
    // noticed too.
    EXPECT_EQ(written, next);
}

// What a thread's record must still hold when it is released.
struct tHeld {
    tStatus2 status;
    // Plain copies kept apart from the status, to compare with what its record says at release.
    i32 code;
    u32 line;
};

TEST(RobustnessThreads, RecordingAndReleasingUntilTheHeapIsFullKeepsEveryRecord)
{
    constexpr int kThreads = 4;
    constexpr std::size_t kMaxHeld = 24;  // four threads together hold more than the heap can
    constexpr int kMaxOperations = 20000;
    // Taken before any thread allocates, and compared after the joins to show that every block was
    // given back.
    const talvenpTest::tHeldBlocks before;
    const auto deadline = tClock::now() + kRunTime;
    std::atomic<int> damaged{0};
    std::atomic<int> exhausted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            tStatus2 building;
            tStatus2Description description(building);
            // The thread index goes into the description, so finding another thread's description
            // on a record counts as damage.
            description.addReportItem(t, tStringProxyReportable(t, "", building), building);
            std::vector<tHeld> held;
            // Checks and drops the newest records first. A count larger than the number held just
            // empties the vector.
            auto release = [&](std::size_t count) {
                for (std::size_t n = 0; n < count && !held.empty(); ++n) {
                    const tHeld& last = held.back();
                    // Not null here, because only statuses that got a record are put into the
                    // vector.
                    const iStatus2Implementation* origin = last.status.getImplementation();
                    i32 code = 0;
                    const auto* attached = checkedCast<tStatus2Description>(origin->getDescription(), code);
                    // A record without a description is accepted; one that is present must equal
                    // this thread's own.
                    if (last.status.getCode() != last.code || origin->getLineNumber() != last.line ||
                        origin->getCode() != last.code || (attached != nullptr && !(*attached == description)))
                        ++damaged;
                    held.pop_back();
                }
            };
            for (int i = 0; i < kMaxOperations && tClock::now() < deadline; ++i) {
                if (held.size() >= kMaxHeld) release(kMaxHeld / 2);
                // Unique and negative: thread 2 in round 5 records -200006. Rounds stay below
                // 20000, so the ranges of two threads never meet.
                const i32 code = -(t * 100000 + i + 1);
                tHeld next{tStatus2(), code, static_cast<u32>(i)};
                next.status.setCode(code, "robust", "threads.cpp", next.line);
                if (next.status.getImplementation() == nullptr) {
                    // The heap is full: an error stays as it was recorded.
                    if (next.status.getCode() != code) ++damaged;
                    ++exhausted;
                    // The extra one makes progress certain when a single record is held: 1 / 2 + 1
                    // releases it.
                    release(held.size() / 2 + 1);
                    continue;
                }
                next.status.setDescription(description);
                held.push_back(next);
            }
            // The remaining records are checked as well, and the heap must be empty for the checks
            // after the joins.
            release(held.size());
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, damaged.load());
    EXPECT_GT(exhausted.load(), 0) << "the threads together never filled the heap";
    EXPECT_EQ(before, talvenpTest::tHeldBlocks());
    i32 status = 0;
    EXPECT_TRUE(tStatus2Heap::getHeap(status)->isConsistent());
    // With everything released, the free space must have merged back into a single region.
    EXPECT_EQ(1u, tStatus2Heap::getHeap(status)->getFreeRegions());
}

TEST(RobustnessThreads, QueriesOfTheAssertionConfigurationFromManyThreads)
{
    tAssertConfiguration& configuration = tAssertConfiguration::getInstance();
    // Done before any thread starts, since the threads only query.
    configuration.configure(
        "--category robustThreads --checks off --terminate on --loopinvariants off "
        "--category robustThreadsToo --break off --exceptions off --category default");
    struct tExpected {
        const char* category;
        bool terminate, breaks, checks, loops, exceptions, preconditions;
    };
    // What the options above leave: the first category keeps break, exceptions and preconditions
    // on, the second keeps checks, loop invariants and preconditions. An unknown or empty name
    // answers false to everything.
    const tExpected table[] = {
        {"robustThreads", true, true, false, false, true, true},
        {"robustThreadsToo", false, false, true, true, false, true},
        {"no such category", false, false, false, false, false, false},
        {"", false, false, false, false, false, false},
    };
    const auto deadline = tClock::now() + kRunTime;
    std::atomic<int> wrong{0};
    std::atomic<long> queries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Counted locally and added to the shared total once, at most 20000 * 4 * 6 = 480,000
            // per thread.
            long asked = 0;
            for (int round = 0; round < 20000 && tClock::now() < deadline; ++round) {
                for (const tExpected& e : table) {
                    const bool right = configuration.terminateOnViolationIsEnabled(e.category) == e.terminate &&
                                       configuration.breakOnViolationIsEnabled(e.category) == e.breaks &&
                                       configuration.checksAreEnabled(e.category) == e.checks &&
                                       configuration.loopInvariantsAreEnabled(e.category) == e.loops &&
                                       configuration.exceptionsAreEnabled(e.category) == e.exceptions &&
                                       configuration.preconditionsAreEnabled(e.category) == e.preconditions;
                    if (!right) ++wrong;
                    asked += 6;
                }
            }
            queries += asked;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
    // Fails if the deadline passed before any thread asked anything, so the test cannot pass
    // without work.
    EXPECT_GT(queries.load(), 0);
}

}  // namespace
