// The failure handler: child processes crash in the ways programs crash, each
// leaves its report in a trace file and ends by the signal that killed it; the
// report names the crashing function once talvenp-status symbolises it.
#include <gtest/gtest.h>
#include <talvenp/talvenp.h>

#include "callStackTestSupport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nTALVEN100;

namespace {

volatile int* volatile gNowhere = nullptr;
volatile int gZero = 0;

// Each is kept out of line and does something after its crash point, so that it
// keeps a frame of its own. The undefined-behaviour sanitizer would stop the
// first and the third before the processor faults.
__attribute__((noinline, no_sanitize("undefined"))) int crashByNullDereference() { return *gNowhere + 1; }
__attribute__((noinline)) int crashByAbort()
{
    std::abort();
    return gZero + 1;
}
__attribute__((noinline, no_sanitize("undefined"))) int crashByDivisionByZero() { return 10 / gZero + 1; }
// Ends only when the stack does; the test of gZero keeps the compiler from
// seeing a recursion without end.
__attribute__((noinline)) int crashByUnboundedRecursion(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (gZero > 1) return frame[0];
    return crashByUnboundedRecursion(depth + 1) + frame[0];
}

struct tCrash {
    const char* name;
    int signal;
    const char* signalName;
    const char* function;
    int (*crash)();
};

int recurse() { return crashByUnboundedRecursion(0); }

const tCrash kCrashes[] = {
    {"NullDereference", SIGSEGV, "SIGSEGV", "crashByNullDereference", crashByNullDereference},
    {"Abort", SIGABRT, "SIGABRT", "crashByAbort", crashByAbort},
    {"DivisionByZero", SIGFPE, "SIGFPE", "crashByDivisionByZero", crashByDivisionByZero},
    {"StackOverflow", SIGSEGV, "SIGSEGV", "crashByUnboundedRecursion", recurse},
};

// The dispositions a plain process starts with, whatever the test runner (or a
// sanitizer) installed.
void defaultDispositions()
{
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(signal, SIG_DFL);
}

void traceToFile(const std::string& path)
{
    tTrace::getInstance().configure(("--destination file \"" + path + "\" overwrite").c_str());
}

void expectReport(const std::string& trace, const char* signalName)
{
    EXPECT_NE(trace.find(std::string("talvenp: fatal signal ") + signalName + " ("), std::string::npos) << trace;
    EXPECT_NE(trace.find("fault address 0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find(", thread "), std::string::npos) << trace;
    EXPECT_NE(trace.find("\r\ntalvenp: #0 0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" test_callstack+0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\r\ntalvenp: module test_callstack build-id "), std::string::npos) << trace;
    EXPECT_NE(trace.find("talvenp: end of fatal signal report\r\n"), std::string::npos) << trace;
}

class FailureHandlerCrash : public ::testing::TestWithParam<tCrash> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

}  // namespace

TEST_P(FailureHandlerCrash, LeavesTheReportInTheTraceFileAndEndsByTheSameSignal)
{
    const tCrash& crash = GetParam();
#if !defined(__x86_64__) && !defined(__i386__)
    if (crash.signal == SIGFPE) GTEST_SKIP() << "integer division by zero does not trap on this processor";
#endif
    const talvenpTest::tScratchDirectory directory(crash.name);
    const std::string trace = directory.file("trace.out");
    EXPECT_EXIT(
        {
            defaultDispositions();
            traceToFile(trace);
            installFailureHandler();
            std::_Exit(crash.crash());
        },
        ::testing::KilledBySignal(crash.signal), "");
    expectReport(talvenpTest::readFile(trace), crash.signalName);

#ifdef TALVENP_STATUS_TOOL
    if (!callStackSymbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    const talvenpTest::tRun run = talvenpTest::runTool("--crash " + trace);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind(std::string("Fatal signal ") + crash.signalName, 0), 0u) << run.output;
    EXPECT_NE(run.output.find(std::string("::") + crash.function + "("), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("failureHandlerTest.cpp:"), std::string::npos) << run.output;
#endif
}

INSTANTIATE_TEST_SUITE_P(Crashes, FailureHandlerCrash, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<tCrash>& crash) { return std::string(crash.param.name); });

namespace {

void previousHandler(int)
{
    const char text[] = "previous handler ran\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(3);
}

}  // namespace

TEST(FailureHandler, ThePreviousHandlerRunsAfterTheReport)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const talvenpTest::tScratchDirectory directory("previous");
    const std::string trace = directory.file("trace.out");
    EXPECT_EXIT(
        {
            defaultDispositions();
            std::signal(SIGSEGV, previousHandler);
            traceToFile(trace);
            installFailureHandler();
            std::_Exit(crashByNullDereference());
        },
        ::testing::ExitedWithCode(3), "previous handler ran");
    expectReport(talvenpTest::readFile(trace), "SIGSEGV");
}

TEST(FailureHandler, UninstallingPutsThePreviousHandlersBack)
{
    struct sigaction before {};
    sigaction(SIGBUS, nullptr, &before);
    ASSERT_TRUE(installFailureHandler());
    EXPECT_TRUE(installFailureHandler());
    struct sigaction during {};
    sigaction(SIGBUS, nullptr, &during);
    EXPECT_NE(during.sa_flags & SA_ONSTACK, 0);
    uninstallFailureHandler();
    struct sigaction after {};
    sigaction(SIGBUS, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(after.sa_flags & (SA_SIGINFO | SA_ONSTACK), before.sa_flags & (SA_SIGINFO | SA_ONSTACK));
}

// A thread may run on an alternate signal stack of its own, smaller than the
// one the handler gives a thread: the C library's SIGSTKSZ is 8 KiB. The report
// is written there too: with the frames of the whole stack where there is room
// for the walk through the signal frame, else with those the frame pointers
// give (at least where the code stopped), never not at all.
class FailureHandlerOnASmallStack : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FailureHandlerOnASmallStack, StillWritesTheReport)
{
    const std::size_t size = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (size < 16 * 1024) GTEST_SKIP() << "a sanitizer's handler frames are larger";
#endif
    GTEST_FLAG_SET(death_test_style, "fast");
    const talvenpTest::tScratchDirectory directory("smallStack");
    const std::string trace = directory.file("trace.out");
    EXPECT_EXIT(
        {
            defaultDispositions();
            traceToFile(trace);
            installFailureHandler();
            stack_t own{};
            own.ss_sp = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            own.ss_size = size;
            if (own.ss_sp == MAP_FAILED || sigaltstack(&own, nullptr) != 0) std::_Exit(2);
            std::_Exit(crashByNullDereference());
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    expectReport(talvenpTest::readFile(trace), "SIGSEGV");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FailureHandlerOnASmallStack, ::testing::Values(16 * 1024, 8 * 1024, 4 * 1024),
                         [](const ::testing::TestParamInfo<std::size_t>& size) {
                             return std::to_string(size.param / 1024) + "KiB";
                         });

// The signal that ended a child running body, 0 when it exited, -1 when it was
// still running after the time given (it is killed then).
template <class tBody>
int signalThatEndedChild(tBody body, int seconds = 20)
{
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    if (child < 0) return -2;
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited > seconds * 100) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// With the trace going to the debugger output, the report goes to standard
// error. When that is a pipe that nobody drains, or whose reader has gone, the
// process still ends by its fault, at once: it does not wait for the pipe for
// ever, nor end by SIGPIPE.
TEST(FailureHandler, AStandardErrorThatTakesNothingNeitherHoldsNorChangesTheEnd)
{
    for (const bool readerGone : {false, true}) {
#ifdef TALVENP_TEST_EMULATOR
        // The emulator writes the fault's message to the full standard error
        // itself, and waits there for good.
        if (!readerGone) continue;
#endif
        const int signal = signalThatEndedChild([readerGone] {
            defaultDispositions();
            std::signal(SIGPIPE, SIG_DFL);
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) _exit(2);
            if (readerGone) {
                close(ends[0]);
            } else {
                fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK);
                const char block[4096] = {};
                while (write(STDERR_FILENO, block, sizeof block) > 0) {
                }
                fcntl(STDERR_FILENO, F_SETFL, 0);
            }
            tTrace::getInstance().configure("--destination pal");
            installFailureHandler();
            std::_Exit(crashByNullDereference());
        });
        EXPECT_EQ(SIGSEGV, signal) << (readerGone ? "no reader" : "full");
    }
}

// A trace file that reaches the size limit of the files the process may write
// (RLIMIT_FSIZE) takes what fits below it; the process still ends by its fault,
// not by SIGXFSZ, whether the limit falls inside the report or the file is full
// when the fault comes.
TEST(FailureHandler, ATraceFileAtItsSizeLimitNeitherChangesTheEnd)
{
#ifdef TALVENP_TEST_EMULATOR
    GTEST_SKIP() << "the limit binds the emulator too, whose own writes at the fault end it by SIGXFSZ";
#endif
    const talvenpTest::tScratchDirectory directory("SizeLimit");
    for (const std::size_t limit : {std::size_t{200}, std::size_t{0}}) {
        const std::string trace = directory.file("trace-" + std::to_string(limit) + ".out");
        const int signal = signalThatEndedChild([&] {
            defaultDispositions();
            std::signal(SIGXFSZ, SIG_DFL);
            traceToFile(trace);
            installFailureHandler();
            const rlimit size{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(2);
            std::_Exit(crashByNullDereference());
        });
        EXPECT_EQ(SIGSEGV, signal) << "limit " << limit;
        EXPECT_EQ(limit, talvenpTest::readFile(trace).size()) << "limit " << limit;
    }
}

// Run only as the child of the next test, with the handler asked for by the
// environment and the trace going to a file by QZM_TRACE_CONFIG.
TEST(FailureHandler, DISABLED_CrashesWithoutInstallingTheHandler) { std::_Exit(crashByNullDereference()); }

TEST(FailureHandler, TheEnvironmentInstallsTheHandlerForProgramsThatCannotBeChanged)
{
#ifdef TALVENP_TEST_EMULATOR
    GTEST_SKIP() << "the child would have to run under the emulator too";
#endif
    const talvenpTest::tScratchDirectory directory("environment");
    const std::string trace = directory.file("trace.out");
    char program[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        defaultDispositions();
        setenv("QZM_FAILURE_HANDLER", "1", 1);
        setenv("QZM_TRACE_CONFIG", ("--destination file " + trace).c_str(), 1);
        // A sanitizer of the child must leave the signals to the handler.
        const char* leaveSignals = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
        setenv("ASAN_OPTIONS", (std::string(leaveSignals) + ":detect_leaks=0").c_str(), 1);
        setenv("TSAN_OPTIONS", leaveSignals, 1);
        execl(program, program, "--gtest_also_run_disabled_tests",
              "--gtest_filter=FailureHandler.DISABLED_CrashesWithoutInstallingTheHandler", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    expectReport(talvenpTest::readFile(trace), "SIGSEGV");
}
