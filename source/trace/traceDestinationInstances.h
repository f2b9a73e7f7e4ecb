#pragma once
#include <qzpal/memory.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace nTALVEN100 {

class iTraceDestination;

// The file and serial destinations each have one instance, made on first use by
// their getInstance from platform memory and destroyed at module unload. Tests
// destroy them too, to get a destination as it is when first made; the next
// getInstance then makes a new instance.
struct tTraceDestinationInstances {
    static void releaseFile() noexcept;
    static void releaseSerial() noexcept;
    // The descriptor of the file the file destination writes, when that
    // destination is the given one and has a file open; else -1. Safe in a
    // signal handler.
    static int fileDescriptorOf(const iTraceDestination* destination) noexcept;
    // How many bytes a write of the file destination's open file may take
    // without passing the size limit of the files the process may write (such
    // a write would end the program by SIGXFSZ); count itself when the file is
    // no regular file or the process has no limit. Safe in a signal handler.
    static std::size_t fitBelowFileSizeLimit(int descriptor, std::size_t count) noexcept;

    // The instance in slot, made now when there is none yet; null when its memory
    // cannot be had (a later call tries again). Two threads that make it at once
    // agree on one; the other is destroyed.
    template <class T>
    static T* obtain(std::atomic<T*>& slot) noexcept
    {
        T* current = slot.load(std::memory_order_acquire);
        if (current != nullptr) return current;
        void* memory = _memNewUsingCRT(sizeof(T), kMemFlagsLongLived, nullptr);
        if (memory == nullptr) return nullptr;
        T* made = ::new (memory) T();
        if (slot.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return made;
        made->~T();
        _memDelete(memory);
        return current;
    }

    template <class T>
    static void release(std::atomic<T*>& slot) noexcept
    {
        T* instance = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (instance == nullptr) return;
        instance->~T();
        _memDelete(instance);
    }
};

// A static object whose destruction at module unload destroys an instance. Its
// constructor is not constexpr, so it is built, and its destruction arranged, in
// the order its init_priority gives.
template <void (*Release)() noexcept>
struct tInstanceReaper {
    tInstanceReaper() noexcept {}
    ~tInstanceReaper() { Release(); }
    tInstanceReaper(const tInstanceReaper&) = delete;
    tInstanceReaper& operator=(const tInstanceReaper&) = delete;
};

}  // namespace nTALVEN100
