// With the mutex on, the lines of many threads must reach the destination
// whole, in chunks that are exactly those the engine makes for the same lines
// written one after the other, with the nesting level the lines before them in
// the output leave.
#define TALVEN_COMPONENT_NAME "c"
#define TALVEN_COMPONENT_VERSION tSSVersion()
#include <gtest/gtest.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tTrace.h>
#include <talvenp/traceMacros.h>

#include "support/childProcess.h"
#include "support/traceCapture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace nTALVEN100;

namespace {

constexpr int kThreads = 8;
constexpr int kLines = 400;

// Line i of thread t: its kind varies with i, so that plain lines, lines of
// several chunks, lines of more than two thousand characters, lines with a newline inside
// a text, rejected lines and the entry and exit lines of scopes (balanced per
// thread) meet.
void writeLine(tTrace& trace, int t, int i)
{
    const int kind = i % 8;
    const tTrace::tTraceType type = kind == 3   ? tTrace::kTraceBlockEntry
                                    : kind == 7 ? tTrace::kTraceBlockExit
                                                : tTrace::kTraceNormal;
    const unsigned int verbosity = kind == 5 ? 50 : 100;
    trace.putPrefix("c", tSSVersion(), static_cast<unsigned int>(t), "f", verbosity, type);
    trace.put("thread ").put(t).put(" line ").put(i);
    if (kind == 1) trace.put(" ").put(std::string(300 + static_cast<std::size_t>(t), 'a' + static_cast<char>(t)));
    if (kind == 2) trace.put(" two\nparts");
    // Some lines of many chunks.
    if (kind == 4 && i % 16 == 4) trace.put(" ").put(std::string(2500, 'z'));
    if (kind == 6) trace.putf(" %s %d", "formatted", i * 7);
    trace.put(" end").endl();
}

// A site's line.
void writeSiteLine(int t, int i) { TALVEN_TRACE_LINE(100, "site thread ", t, " line ", i, " end"); }

// The lines of the output, each as the list of its chunks, in the order they
// arrived. A line ends with the chunk that makes its text end in " end\n".
std::vector<std::vector<std::string>> linesOf(const std::vector<std::string>& chunks)
{
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> current;
    std::string text;
    for (const std::string& chunk : chunks) {
        current.push_back(chunk);
        text += chunk;
        if (text.size() >= 5 && text.compare(text.size() - 5, 5, " end\n") == 0) {
            lines.push_back(std::move(current));
            current.clear();
            text.clear();
        }
    }
    EXPECT_TRUE(current.empty()) << "a line was cut off";
    return lines;
}

// Which thread's line and which line of it a line is.
std::pair<int, int> whose(const std::vector<std::string>& line)
{
    std::string text;
    for (const std::string& chunk : line) text += chunk;
    int t = -1;
    int i = -1;
    const std::size_t at = text.find("thread ");
    if (at != std::string::npos) std::sscanf(text.c_str() + at, "thread %d line %d", &t, &i);
    return {t, i};
}

class TraceMutexLines : public talvenpTest::tTraceTest {
protected:
    void SetUp() override
    {
        talvenpTest::tTraceTest::SetUp();
        trace.configure("--prefixwidth 0 --truncation off --compname off --filename off");
    }

    // Runs every thread's lines with the mutex on.
    template <class tWrite>
    void runThreads(tWrite write)
    {
        trace.configure("--mutex on");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, write] {
                for (int i = 0; i < kLines; ++i) write(t, i);
            });
        for (auto& th : threads) th.join();
        trace.configure("--mutex off");
    }
};

TEST_F(TraceMutexLines, EveryLineIsWholeAndAsTheEngineWritesItInTheOrderTheyArrived)
{
    runThreads([this](int t, int i) { writeLine(trace, t, i); });
    EXPECT_EQ(0, trace.getNestingLevel());
    const std::vector<std::string> arrived = capture.chunks;
    const auto lines = linesOf(arrived);
    // Every written line once: 7 of each 8 pass the filter.
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines / 8 * 7), lines.size());

    // The same lines, one after the other on this thread and without the
    // mutex, in the order they arrived; the rejected lines go in where they
    // belong (their place does not show, and they move nothing).
    capture.clear();
    std::vector<int> nextOf(kThreads, 0);
    for (const auto& line : lines) {
        const auto [t, i] = whose(line);
        ASSERT_GE(t, 0) << line[0];
        ASSERT_LT(t, kThreads) << line[0];
        ASSERT_EQ(nextOf[static_cast<std::size_t>(t)], i) << "lines of one thread arrive in order";
        writeLine(trace, t, i);
        nextOf[static_cast<std::size_t>(t)] = i + 1;
        if ((i + 1) % 8 == 5) writeLine(trace, t, i + 1), nextOf[static_cast<std::size_t>(t)] = i + 2;
    }
    EXPECT_EQ(arrived, capture.chunks);
}

TEST_F(TraceMutexLines, SitesAndAClientBufferEndAsTheEnginesSerialisedLines)
{
    std::vector<char> threaded(1 << 20, 'x');
    long threadedPosition = 0;
    {
        tCTFTraceDestination client(threaded.data(), threadedPosition, static_cast<long>(threaded.size()));
        trace.setDestination(client);
        threadedPosition = 0;
        runThreads([](int t, int i) { writeSiteLine(t, i); });
        trace.setDestination(capture);
    }
    const std::string text(threaded.data(), static_cast<std::size_t>(threadedPosition));

    // Replays the lines in the order the buffer holds them.
    std::vector<char> replayed(1 << 20, 'x');
    long replayedPosition = 0;
    {
        tCTFTraceDestination client(replayed.data(), replayedPosition, static_cast<long>(replayed.size()));
        trace.setDestination(client);
        replayedPosition = 0;
        std::size_t count = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            ASSERT_NE(std::string::npos, end);
            const std::size_t from = text.find("site thread ", at);
            // The message of the last switch, which the replay's switch writes too.
            if (from > end) {
                EXPECT_EQ("Switching trace destination to test capture", text.substr(at, end - at));
                at = end + 1;
                continue;
            }
            int t = -1;
            int i = -1;
            ASSERT_EQ(2, std::sscanf(text.c_str() + from, "site thread %d line %d end", &t, &i));
            writeSiteLine(t, i);
            ++count;
            at = end + 1;
        }
        EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), count);
        trace.setDestination(capture);
    }
    ASSERT_EQ(threadedPosition, replayedPosition);
    EXPECT_EQ(0, std::memcmp(threaded.data(), replayed.data(), static_cast<std::size_t>(threadedPosition + 1)));
}

// With the mutex on as without it, text put outside any line begins the next
// written line, and a line that nests another line's prefix keeps the mutex.
TEST_F(TraceMutexLines, TextOutsideALineAndANestedPrefixGoWithTheLine)
{
    auto write = [this] {
        trace.put("before ");
        trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("outer ");
        trace.putPrefix("c", tSSVersion(), 2, "f", 100).put("inner end").endl();
    };
    write();
    const std::vector<std::string> serial = capture.chunks;
    capture.clear();
    trace.configure("--mutex on");
    write();
    trace.configure("--mutex off");
    EXPECT_EQ(serial, capture.chunks);
    EXPECT_TRUE(tTraceTestAccess::pending(trace).empty());
}

// A fork copies only the thread that calls it. In the child the line of
// another thread that held the mutex can never end: the child's lines neither
// wait for it nor carry its text. The forking thread's own unfinished line
// ends there as it would have in the parent, and the lines after it take the
// mutex as usual.
TEST_F(TraceMutexLines, AChildForkedDuringALineWritesItsOwnLinesWhole)
{
    trace.configure("--mutex on");
    capture.clear();
    const auto twoLinesInChild = [this] {
        trace.putPrefix("c", tSSVersion(), 2, "f", 100).put("child's first end").endl();
        trace.putPrefix("c", tSSVersion(), 3, "f", 100).put("child's second end").endl();
        return capture.text() == "[2] child's first end\n[3] child's second end\n" ? 0 : 1;
    };
    const int otherThreadsLine = talvenpTest::exitCodeOfChildForkedWhileHeld(
        [this] {
            trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("other thread's ");
            talvenpTest::tHold::holdHere();
            trace.put("line end").endl();
        },
        twoLinesInChild, std::chrono::seconds(10));
    EXPECT_EQ(0, otherThreadsLine) << "(" << talvenpTest::kChildHung << ": the child waited for the mutex)";
    EXPECT_EQ("[1] other thread's line end\n", capture.text());

    capture.clear();
    trace.putPrefix("c", tSSVersion(), 4, "f", 100).put("begun before the fork, ");
    const int ownLine = talvenpTest::exitCodeOfChild(
        [&] {
            trace.put("ended after it end").endl();
            if (capture.text() != "[4] begun before the fork, ended after it end\n") return 2;
            capture.clear();
            return twoLinesInChild();
        },
        std::chrono::seconds(10));
    trace.put("ended in the parent end").endl();
    trace.configure("--mutex off");
    EXPECT_EQ(0, ownLine) << "(" << talvenpTest::kChildHung << ": the child waited for the mutex)";
    EXPECT_EQ("[4] begun before the fork, ended in the parent end\n", capture.text());
}

}  // namespace
