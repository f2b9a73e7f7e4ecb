#pragma once
// A case that could hang or crash runs in a child process, which the test gives
// a generous time and then ends. Header-only, so that a program without the
// support library (NOSUPPORT) can use it too.
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace talvenpTest {

constexpr int kChildHung = -1;        // did not end within the time, and was killed
constexpr int kChildSignalled = -2;   // ended by a signal
constexpr int kChildNotStarted = -3;  // fork failed

// Runs body (returning an int) in a child process: the code it exits with, or
// kChildHung, kChildSignalled or kChildNotStarted.
template <class tBody>
int exitCodeOfChild(tBody body, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const pid_t child = fork();
    if (child == 0) _exit(body());
    if (child < 0) return kChildNotStarted;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &waitStatus, 0);
            return kChildHung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : kChildSignalled;
}

}  // namespace talvenpTest
