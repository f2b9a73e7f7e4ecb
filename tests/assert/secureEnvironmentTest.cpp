// The variables that choose files and options ("QZM_ASSERT_CONFIG",
// "QZM_TRACE_CONFIG", the platform layer's drive root and event log) are not
// taken from the environment of a program that runs with privileges its user
// does not have. The test makes such a program: a copy of this test program
// owned by another user with the set-user-ID bit, which the kernel runs with
// AT_SECURE. That needs root (and a file system that honours the bit); without
// it the test is skipped. A plain copy shows that an ordinary program still
// takes every variable.
#include <gtest/gtest.h>
#include <qzpal/debug.h>
#include <qzpal/path.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tTrace.h>

#include "support/files.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nTALVEN100;

namespace {

constexpr char kChildVariable[] = "TALVENP_TEST_ENVIRONMENT_CHILD";
constexpr int kNotSecure = 77;  // the kernel did not run the copy with AT_SECURE

// What the child finds: whether each variable took effect.
struct tTaken {
    bool assertConfig;
    bool traceConfig;
    bool driveRoot;
    bool eventLog;
};

tTaken takenInThisProcess()
{
    char category[] = "fromTheEnvironment";
    char text[4096];
    unsigned length = 0;
    tTrace::getInstance().inquire(text, sizeof text, &length);
    char mapped[512];
    const bool mappedOk = palMapPath("C:/file", mapped, sizeof mapped);
    const bool eventLog = palSetModuleEventLog(false);
    return {tAssertConfiguration::getInstance(nullptr).checksAreEnabled(category),
            std::strstr(text, "--prefixwidth 71") != nullptr,
            mappedOk && std::strncmp(mapped, "/environment-root/", 18) == 0, eventLog};
}

// Copies this program to directory, owned by owner with the given mode; runs
// it as the child of the given kind; returns its exit code (-1 when it could
// not run or ended by a signal).
int runCopy(const std::string& directory, const char* kind, uid_t owner, mode_t mode)
{
    const std::string copy = directory + "/" + kind;
    {
        const int in = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
        if (in < 0 || out < 0) return -1;
        char buffer[1 << 16];
        for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;)
            if (write(out, buffer, static_cast<std::size_t>(n)) != n) return -1;
        close(in);
        close(out);
    }
    if (chown(copy.c_str(), owner, static_cast<gid_t>(-1)) != 0 || chmod(copy.c_str(), mode) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        const std::string kindSetting = std::string(kChildVariable) + "=" + kind;
        const char* environment[] = {"QZM_ASSERT_CONFIG=--category fromTheEnvironment",
                                     "QZM_TRACE_CONFIG=--prefixwidth 71",
                                     QZPAL_DRIVE_ROOT_VARIABLE "=/environment-root",
                                     "QZPAL_EVENT_LOG=1",
                                     kindSetting.c_str(),
                                     nullptr};
        const char* arguments[] = {copy.c_str(), "--gtest_filter=SecureEnvironment.Child", nullptr};
        execve(copy.c_str(), const_cast<char**>(arguments), const_cast<char**>(environment));
        _exit(126);
    }
    int waitStatus = 0;
    if (waitpid(child, &waitStatus, 0) != child || !WIFEXITED(waitStatus)) return -1;
    return WEXITSTATUS(waitStatus);
}

}  // namespace

// Runs only as the child of the test below; checks what it was told to expect.
TEST(SecureEnvironment, Child)
{
    const char* kind = std::getenv(kChildVariable);
    if (kind == nullptr) GTEST_SKIP() << "runs only as a child of the test below";
    const bool secure = std::strcmp(kind, "secure") == 0;
    if (secure && getauxval(AT_SECURE) == 0) _exit(kNotSecure);
    const tTaken taken = takenInThisProcess();
    EXPECT_EQ(!secure, taken.assertConfig);
    EXPECT_EQ(!secure, taken.traceConfig);
    EXPECT_EQ(!secure, taken.driveRoot);
    EXPECT_EQ(!secure, taken.eventLog);
    // Ends here: the leak checker of AddressSanitizer, which would run at the
    // exit, cannot inspect a process that runs as another user.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SecureEnvironment, APrivilegedProgramIgnoresTheVariablesAnOrdinaryOneTakesThem)
{
    if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP();
    if (geteuid() != 0) GTEST_SKIP() << "making a set-user-ID program of another user needs root";
#ifdef TALVENP_TEST_EMULATOR
    // The copy would run through the emulator, which the kernel does not start
    // as a set-user-ID program.
    GTEST_SKIP() << "a set-user-ID program cannot run under the emulator";
#endif
    const talvenpTest::tScratchDirectory scratch("secure");
    const std::string directory = scratch.path().string();
    ASSERT_FALSE(directory.empty());
    chmod(directory.c_str(), 0755);

    EXPECT_EQ(0, runCopy(directory, "plain", 0, 0755));
    const int secure = runCopy(directory, "secure", 65534, 04755);  // owned by "nobody"
    if (secure == kNotSecure) GTEST_SKIP() << "the file system does not honour the set-user-ID bit";
    EXPECT_EQ(0, secure);
}
