// Whole lines from many threads with the mutex on; without it, lines of
// threads that trace at once mix, but nothing is written outside the buffers.
#define TALVEN_COMPONENT_NAME "threads"
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 0, 0, tSSVersion::kPhaseFinal, 0)

#include <gtest/gtest.h>
#include <qzpal/thread.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>
#include <talvenp/traceMacros.h>

#include "support/traceCapture.h"

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;

namespace {

class TraceThreads : public talvenpTest::tTraceTest {};

TEST_F(TraceThreads, MutexKeepsEveryLineWholeAndFromOneThread)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 3000;
    trace.configure("--mutex on --threadid --prefixwidth 0 --truncation off --compname off --filename off");

    std::vector<std::thread> threads;
    std::vector<std::string> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &ids] {
            char id[16];
            xitoa(id, tThreadUtility::getCurrentThreadId(), 16);
            ids[static_cast<std::size_t>(t)] = id;
            for (int i = 0; i < kLines; ++i) {
                // Several puts per line, so that an unserialised line would mix.
                trace.putPrefix("c", tSSVersion(), static_cast<unsigned int>(t), "f", 100)
                    .put("thread ")
                    .put(std::to_string(t).c_str())
                    .put(" line ")
                    .putf("%d", i)
                    .put(" end")
                    .endl();
            }
        });
    }
    for (auto& th : threads) th.join();
    trace.configure("--mutex off");

    // Each line is one chunk; its prefix names the thread that wrote its text.
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), capture.chunks.size());
    std::map<int, int> nextLine;
    for (const std::string& chunk : capture.chunks) {
        int t = -1;
        int i = -1;
        char id[32] = {};
        ASSERT_EQ(3, std::sscanf(chunk.c_str(), "[%*d--%31[0-9A-Fx]] thread %d line %d end\n", id, &t, &i)) << chunk;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(ids[static_cast<std::size_t>(t)], id) << chunk;
        EXPECT_EQ("[" + std::to_string(t) + "--" + id + "] thread " + std::to_string(t) + " line " + std::to_string(i) +
                      " end\n",
                  chunk);
        EXPECT_EQ(nextLine[t], i) << "lines of one thread arrive in order";
        nextLine[t] = i + 1;
    }
}

// The mutex is off by default, and a program may trace from several threads
// without it: the line buffer, its write position and the nesting level are
// then shared unprotected. Their lines mix, but every write stays inside the
// line buffer and the client's buffer, so the engine and what lies around
// them are unharmed, and the engine writes whole lines again once one thread
// traces alone. Each thread writes lines longer than a chunk, through direct
// calls and sites, in scopes that move the nesting level.
TEST_F(TraceThreads, WithoutTheMutexLinesMixButNothingIsWrittenOutsideTheBuffers)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the threads race on purpose";
#endif
    constexpr int kThreads = 4;
    constexpr int kLines = 40000;
    constexpr long kSize = 1 << 16;
    constexpr std::size_t kGuard = 4096;
    std::vector<char> storage(kSize + 1 + 2 * kGuard, 'G');
    char* const data = storage.data() + kGuard;
    long position = 0;
    tCTFTraceDestination client(data, position, kSize);
    trace.setDestination(client);
    trace.configure("--threadid on");

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &position] {
            const std::string text(30 + 97 * static_cast<std::size_t>(t), static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                if (i % 512 == 0) position = 0;  // the client starts its buffer over
                TALVEN_TRACE_SCOPE(100, "scope");
                switch (i % 3) {
                    case 0:
                        trace.putPrefix("threads", tSSVersion(), 7, "f.cpp", 100).put(text.c_str()).put(i).endl();
                        break;
                    case 1:
                        TALVEN_TRACE_LINE(100, text.c_str(), i);
                        break;
                    default:
                        TALVEN_TRACE_PREFIX(100).putf("%s %d", text.c_str(), i).put(u"wide").endl();
                        break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    const auto guarded = [&](std::size_t from) {
        return std::all_of(storage.begin() + static_cast<long>(from),
                           storage.begin() + static_cast<long>(from + kGuard), [](char c) { return c == 'G'; });
    };
    EXPECT_TRUE(guarded(0)) << "written before the client's buffer";
    EXPECT_TRUE(guarded(kGuard + kSize + 1)) << "written after the client's buffer";
    EXPECT_GE(position, 0);
    EXPECT_LE(position, kSize);

    // One thread alone writes whole lines again, at the level it begins.
    while (trace.getNestingLevel() > 0)
        trace.putPrefix("threads", tSSVersion(), 1, "f.cpp", 100, tTrace::kTraceBlockExit).endl();
    trace.configure("--threadid off --prefixwidth 0 --truncation off --compname off --filename off");
    position = 0;
    trace.putPrefix("threads", tSSVersion(), 9, "f.cpp", 100).put("alone ").put(42).endl();
    EXPECT_EQ(std::string("[9] alone 42\n"), std::string(data, static_cast<std::size_t>(position)));
    trace.setDestination(capture);
}

}  // namespace
