#pragma once
// Runs a piece of a test on a thread with a small stack, as a worker thread or
// a crash handler's thread has. Header-only, so that a program without the
// support library (NOSUPPORT) can use it too.
#include <cstddef>
#include <pthread.h>
#include <unistd.h>

namespace talvenpTest {

// Runs work on a thread with a stack of the given size (or the smallest the
// system allows, when that is larger); false when the thread cannot be made.
inline bool runOnSmallStack(std::size_t stackSize, void (*work)(void*), void* argument)
{
    struct tCall {
        void (*work)(void*);
        void* argument;
    } call{work, argument};
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum > 0 && static_cast<std::size_t>(minimum) > stackSize) stackSize = static_cast<std::size_t>(minimum);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // glibc takes the guard page out of the size it is given: the thread gets
    // stackSize bytes of stack when the guard comes on top.
    std::size_t guard = 0;
    pthread_attr_getguardsize(&attributes, &guard);
    const bool sized = pthread_attr_setstacksize(&attributes, stackSize + guard) == 0;
    pthread_t thread;
    const bool made = sized && pthread_create(
                                   &thread, &attributes,
                                   [](void* raw) -> void* {
                                       auto* c = static_cast<tCall*>(raw);
                                       c->work(c->argument);
                                       return nullptr;
                                   },
                                   &call) == 0;
    pthread_attr_destroy(&attributes);
    if (made) pthread_join(thread, nullptr);
    return made;
}

}  // namespace talvenpTest
