// Lines written by a signal handler on the thread that it interrupted while
// that thread holds the mutex outside a line (as it does for an instant when
// its line takes the mutex or gives it back, and while it switches the mutex):
// the handler never waits for the thread it interrupted. Cases that could hang
// run in a child process.
#include <gtest/gtest.h>
#include <talvenp/tTrace.h>

#include "support/childProcess.h"
#include "support/traceCapture.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

constexpr char kOptions[] = "--prefixwidth 0 --truncation off --compname off --filename off";

void traceFromHandler(int)
{
    tTrace::getInstance().putPrefix("h", tSSVersion(), 9, "h", 100).put("handler's line").endl();
}

class TraceSignal : public talvenpTest::tTraceTest {
protected:
    void SetUp() override
    {
#ifdef __SANITIZE_THREAD__
        // The capture stores the handler's chunks in strings, and one handler
        // calls exit: ThreadSanitizer reports both as calls unsafe in a handler.
        GTEST_SKIP() << "the handlers here make calls ThreadSanitizer reports";
#endif
        talvenpTest::tTraceTest::SetUp();
        talvenpTest::resetTraceEngine(&capture);
        trace.configure(kOptions);
        struct sigaction action {};
        action.sa_handler = traceFromHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous);
    }
    void TearDown() override
    {
#ifdef __SANITIZE_THREAD__
        return;
#endif
        sigaction(SIGUSR1, &previous, nullptr);
        tTraceTestAccess::closeMutex(trace);
        talvenpTest::tTraceTest::TearDown();
    }

    talvenpTest::tTraceCapture capture;
    struct sigaction previous {};
};

// While the thread holds the mutex outside a line, its handler's line is
// written whole under that hold, and the mutex stays the thread's.
TEST_F(TraceSignal, AHandlerWhileItsThreadHoldsTheMutexOutsideALineWritesItsLine)
{
    trace.configure("--mutex on");
    const int result = talvenpTest::exitCodeOfChild(
        [this] {
            iSync* sync = tTraceTestAccess::mutexObject(trace);
            if (sync == nullptr) return 10;
            sync->wait(-1, nullptr);
            raise(SIGUSR1);
            if (capture.chunks != std::vector<std::string>{"[9] handler's line\n"}) return 11;
            if (sync->tryWait(nullptr)) return 12;  // the handler gave back what it never took
            sync->release(nullptr);
            trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("after").endl();
            if (capture.chunks.back() != "[1] after\n") return 13;
            if (!sync->tryWait(nullptr)) return 14;
            sync->release(nullptr);
            return 0;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(0, result) << "(" << talvenpTest::kChildHung << ": the handler waited for its own thread)";
}

// A handler that ends the process (SIGTERM calling exit) while its thread's
// line holds the mutex: the engine's destruction at exit applies the saved
// configurations, which switch the mutex; that must not wait for the line
// that will never end.
TEST_F(TraceSignal, ExitFromAHandlerInsideALineThatHoldsTheMutexEnds)
{
    const int result = talvenpTest::exitCodeOfChild(
        [this] {
            std::signal(SIGTERM, [](int) { std::exit(3); });
            trace.configure("--mutex on");
            trace.pushConfiguration();
            trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("never ended ");
            raise(SIGTERM);
            return 0;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(3, result) << "(" << talvenpTest::kChildHung << ": the exit waited for the mutex)";
}

}  // namespace
