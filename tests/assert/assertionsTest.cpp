// The evaluation functions, the assertion line of a violation and the reaction
// to it: going on, terminating, breaking into the debugger, or hanging.
#include <gtest/gtest.h>
#include <talvenp/assertions.h>
#include <talvenp/tAssertConfiguration.h>

#include "support/checksSupport.h"

#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace nTALVEN100;

namespace {

constexpr tSSVersion kVersion(1, 2, 0, tSSVersion::kPhaseFinal, 7);

class Assertions : public talvenpTest::tClientBufferTest {};

using tEvaluation = bool (*)(const char*, const char*, tSSVersion, unsigned int, const char*) noexcept;

TEST_F(Assertions, EachEvaluationFunctionAnswersItsFamilysSetting)
{
    const struct {
        tEvaluation evaluate;
        const char* option;
    } families[] = {
        {&evalRequire, "--preconditions"},
        {&evalEnsure, "--postconditions"},
        {&evalClassInvariant, "--classinvariants"},
        {&evalLoopInvariant, "--loopinvariants"},
        {&evalCheck, "--checks"},
        {&evalException, "--exceptions"},
    };
    for (const auto& family : families) {
        SCOPED_TRACE(family.option);
        // On in "default" and "warning" from the start; exception checks are off in
        // the two status categories.
        EXPECT_TRUE(family.evaluate("default", "comp", kVersion, 1, "f.cpp"));
        EXPECT_TRUE(family.evaluate("warning", "comp", kVersion, 1, "f.cpp"));
        const bool exceptions = std::strcmp(family.option, "--exceptions") == 0;
        EXPECT_EQ(!exceptions, family.evaluate("statusFatal", "comp", kVersion, 1, "f.cpp"));
        // A category that is not configured is not evaluated at all, nor is a null one.
        EXPECT_FALSE(family.evaluate("unconfigured", "comp", kVersion, 1, "f.cpp"));
        EXPECT_FALSE(family.evaluate(nullptr, "comp", kVersion, 1, "f.cpp"));

        assertions.configure((std::string("--category default ") + family.option + " off").c_str());
        EXPECT_FALSE(family.evaluate("default", "comp", kVersion, 1, "f.cpp"));
        EXPECT_TRUE(family.evaluate("warning", "comp", kVersion, 1, "f.cpp"));
        assertions.configure((std::string("--category default ") + family.option + " on").c_str());
        EXPECT_TRUE(family.evaluate("default", "comp", kVersion, 1, "f.cpp"));
    }
}

TEST_F(Assertions, NotificationWritesOneLineWithTheCategorysIntroduction)
{
    const struct {
        const char* category;
        const char* line;
    } cases[] = {
        {"default", "ASSERTION FAILED: count > 0"},
        {"warning", "ASSERTION WARNING: count > 0"},
        {"statusFatal", "ASSERTION FAILED (statusFatal): count > 0"},
        {"statusWarning", "ASSERTION FAILED (statusWarning): count > 0"},
        // Not configured: the line is written all the same, and the names match exactly.
        {"Default", "ASSERTION FAILED (Default): count > 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        clear();
        notificationAction(c.category, "myComp", kVersion, 123, "c:\\src\\foo.cpp", "count > 0");
        EXPECT_EQ(talvenpTest::defaultPrefix("myComp", 123, "foo.cpp") + c.line + "\n", text());
    }
}

TEST_F(Assertions, NotificationIgnoresTheCategorysSettingsButNotTheTraceFilter)
{
    assertions.configure("--category quiet --break off --checks off --preconditions off");
    notificationAction("quiet", "myComp", kVersion, 9, "a/b.cpp", "x");
    EXPECT_EQ(talvenpTest::defaultPrefix("myComp", 9, "b.cpp") + "ASSERTION FAILED (quiet): x\n", text());

    // The line has the verbosity 105: a filter above that drops it.
    clear();
    trace.configure("--filter verbosity>105");
    notificationAction("default", "myComp", kVersion, 9, "b.cpp", "dropped");
    EXPECT_EQ("", text());
    trace.configure("--filter verbosity==105 --verbosity on");
    notificationAction("default", "myComp", kVersion, 9, "b.cpp", "kept");
    EXPECT_EQ(talvenpTest::defaultPrefix("myComp", 9, "b.cpp--105") + "ASSERTION FAILED: kept\n", text());
}

TEST_F(Assertions, ContinuationGoesOnWhereBreakingIsOff)
{
    // "warning" does not break from the start; another category after "--break off".
    continuationAction("warning", "myComp", kVersion, 1, "f.cpp");
    assertions.configure("--category lenient --break off");
    continuationAction("lenient", "myComp", kVersion, 1, "f.cpp");
    // An unknown category has no setting that is on.
    continuationAction("unconfigured", "myComp", kVersion, 1, "f.cpp");
    EXPECT_EQ("", text());
}

// ---------------------------------------------------------------------------
// The reactions that end or stop the process run in child processes.

class AssertionsDeathTest : public ::testing::Test {
protected:
    // A re-executed child starts clean. Under a user-mode emulator the test
    // program cannot execute itself, so the child is a fork there.
#ifdef TALVENP_TEST_EMULATOR
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
#else
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
#endif
};

TEST_F(AssertionsDeathTest, TerminateEndsTheProcessWithExitCode1WithoutBreaking)
{
    // Were the break setting consulted, the breakpoint would end the child by
    // SIGTRAP instead.
    EXPECT_EXIT(
        {
            tAssertConfiguration::getInstance().configure(
                "--category default --hangonbreak off --category fatal --terminate on --break on");
            continuationAction("fatal", "myComp", kVersion, 1, "f.cpp");
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(terminate(), ::testing::ExitedWithCode(1), "");
}

TEST_F(AssertionsDeathTest, BreakWithoutHangRaisesTheBreakpoint)
{
    EXPECT_EXIT(
        {
            tAssertConfiguration::getInstance().configure("--category default --hangonbreak off");
            continuationAction("statusFatal", "myComp", kVersion, 1, "f.cpp");
            std::_Exit(7);
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

// Runs continuationAction for the category in a child whose standard error is a
// pipe, after applying the assertion options. Returns what the child printed
// before it went quiet, and whether it was still alive two seconds after that.
struct tHangOutcome {
    std::string printed;
    bool aliveAfterTwoSeconds = false;
};

tHangOutcome hangInChild(const char* options, const char* category)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], STDERR_FILENO);
        tAssertConfiguration::getInstance().configure(options);
        continuationAction(category, "myComp", kVersion, 1, "f.cpp");
        std::_Exit(7);  // not reached: the thread hangs
    }
    close(pipeEnds[1]);
    tHangOutcome outcome;
    const std::string expected =
        "nTALVEN100::breakToDebugger(): Hanging, because an int 3 reboots PharLap. To cause int 3's instead, "
        "configure the default assertion category with '--hangonbreak off'";
    // Read until the message is complete or nothing comes for five seconds.
    pollfd readable{pipeEnds[0], POLLIN, 0};
    while (outcome.printed.size() < expected.size() && poll(&readable, 1, 5000) > 0) {
        char chunk[256];
        const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        outcome.printed.append(chunk, static_cast<std::size_t>(n));
    }
    sleep(2);
    int status = 0;
    outcome.aliveAfterTwoSeconds = waitpid(child, &status, WNOHANG) == 0;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    return outcome;
}

TEST(AssertionsHang, HangOnBreakInDefaultPrintsTheReasonAndNeverReturns)
{
    const std::string message =
        "nTALVEN100::breakToDebugger(): Hanging, because an int 3 reboots PharLap. To cause int 3's instead, "
        "configure the default assertion category with '--hangonbreak off'";
    // The built-in configuration: "default" breaks and hangs.
    const tHangOutcome builtIn = hangInChild("", "default");
    EXPECT_EQ(message, builtIn.printed);
    EXPECT_TRUE(builtIn.aliveAfterTwoSeconds);

    // The setting of "default" decides, also for a category whose own is off.
    const tHangOutcome own = hangInChild("--category ownHangOff --hangonbreak off", "ownHangOff");
    EXPECT_EQ(message, own.printed);
    EXPECT_TRUE(own.aliveAfterTwoSeconds);
}

}  // namespace
