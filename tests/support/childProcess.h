#pragma once
// A case that could hang or crash runs in a child process, which the test gives
// a generous time and then ends. Header-only, so that a program without the
// support library (NOSUPPORT) can use it too.
#include <atomic>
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

// A thread held inside the library while the test forks: the test installs a
// hook that the library runs while it holds a lock (holdHere), and the first
// call of the hook after arming stays there until it is let go.
struct tHold {
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<bool> inside{false};
    static inline std::atomic<bool> leave{false};

    static void holdHere()
    {
        if (!armed.exchange(false)) return;
        inside = true;
        while (!leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Runs work on a thread of its own until it is held at tHold::holdHere, then
// forks and runs child in the child process (as exitCodeOfChild). The held
// thread is let go a little later from a third thread, so that a fork that
// waits for the lock goes on then. Both threads are detached, so that the child
// finds no thread that ended unjoined (ThreadSanitizer reports such threads
// when the child exits); they have ended when this returns the child's code.
template <class tWork, class tChild>
int exitCodeOfChildForkedWhileHeld(tWork work, tChild child, std::chrono::seconds limit = std::chrono::seconds(20))
{
    static std::atomic<int> ended{0};
    ended = 0;
    tHold::inside = false;
    tHold::leave = false;
    tHold::armed = true;
    std::thread([work] {
        work();
        ++ended;
    }).detach();
    while (!tHold::inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tHold::leave = true;
        ++ended;
    }).detach();
    const int code = exitCodeOfChild(child, limit);
    while (ended.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return code;
}

}  // namespace talvenpTest
