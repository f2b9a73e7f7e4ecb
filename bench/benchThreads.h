#pragma once
// Threads of a threaded benchmark row pinned to distinct cores.
#include <cstddef>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace talvenp_bench {

// Pins the calling thread to the index-th core it may run on, while it lives.
class tPinnedThread {
public:
    tPinnedThread(int index, int threads)
    {
        _pinned = pthread_getaffinity_np(pthread_self(), sizeof _previous, &_previous) == 0;
        if (!_pinned) return;
        std::vector<int> allowed;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &_previous)) allowed.push_back(cpu);
        _distinct = static_cast<std::size_t>(threads) <= allowed.size();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(allowed[static_cast<std::size_t>(index) % allowed.size()], &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~tPinnedThread()
    {
        if (_pinned) pthread_setaffinity_np(pthread_self(), sizeof _previous, &_previous);
    }
    // Every thread of the row has a core of its own.
    bool distinct() const { return _pinned && _distinct; }

private:
    cpu_set_t _previous;
    bool _pinned = false;
    bool _distinct = false;
};

}  // namespace talvenp_bench
