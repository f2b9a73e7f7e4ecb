// With TALVENP_BENCH_OTHER_THREAD set in its environment, the program keeps a
// second, idle thread from its start. The C library then knows the process to
// have threads, and locks that a process of one thread takes with plain stores
// need their locked instructions again: scripts/bench runs the heap and status
// rows so a second time, as a program with threads of its own meets them.
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

const bool gOtherThread = [] {
    if (std::getenv("TALVENP_BENCH_OTHER_THREAD") == nullptr) return false;
    std::thread([] {
        for (;;) pause();
    }).detach();
    return true;
}();

}  // namespace
