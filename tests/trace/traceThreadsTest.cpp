// Whole lines from many threads with the mutex on.
#include <gtest/gtest.h>
#include <qzpal/thread.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include "support/traceCapture.h"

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

}  // namespace
