#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

// Allocation flags. 0 is the ordinary allocation; 4 marks memory that lives as
// long as its owning object (saved configurations, names, heap areas). The layer
// treats both the same; they are kept so that callers state their intent.
using tMemAllocationFlags = u32;
enum : tMemAllocationFlags { kMemFlagsDefault = 0, kMemFlagsLongLived = 4 };

// All memory of the system comes from here. A failed allocation returns null and,
// when a status is given, merges -50352 into it.
QZPAL_API void* _memNewUsingCRT(std::size_t size, tMemAllocationFlags flags, i32* status) noexcept;
// Frees memory from _memNewUsingCRT; null is allowed.
QZPAL_API void _memDelete(void* pointer) noexcept;

// Fault injection for tests: allocations (and syncOpen) can be made to fail on
// purpose, so that every allocation site can be walked through its failure.
struct QZPAL_API tMemFaultInjection {
    // The n-th allocation from now fails (n = 1: the next one); 0 switches off.
    static void failNth(u64 n) noexcept;
    // Every allocation after the next n succeeds fails; ~0 switches off.
    static void failAfter(u64 n) noexcept;
    // Back to normal operation.
    static void reset() noexcept;
    // Allocations attempted since the process started (successful or not).
    static u64 allocationCount() noexcept;
    // Allocations that were made to fail since the last reset.
    static u64 injectedFailures() noexcept;
    // Blocks currently allocated through the layer.
    static u64 liveBlocks() noexcept;
    // Bytes handed out by the allocations that succeeded since the process
    // started (a size of 0 counts as 1): a caller measures what a piece of work
    // asked for by the difference of two readings.
    static u64 allocatedBytes() noexcept;
};

// A reference to a block of memory obtained from the layer, for container storage.
class QZPAL_API tMemBlockReferenceBase {
public:
    tMemBlockReferenceBase() noexcept = default;
    tMemBlockReferenceBase(const tMemBlockReferenceBase&) = delete;
    tMemBlockReferenceBase& operator=(const tMemBlockReferenceBase&) = delete;
    ~tMemBlockReferenceBase() { release(); }

    // Replaces the referenced block by a new one of the given size; false (and
    // -50352 in the status) when the memory cannot be had, the old block stays.
    bool allocate(std::size_t size, tMemAllocationFlags flags, i32* status) noexcept;
    void release() noexcept;
    void* getPointer() const noexcept { return _pointer; }
    std::size_t getSize() const noexcept { return _size; }

private:
    void* _pointer = nullptr;
    std::size_t _size = 0;
};

template <class T>
class tMemBlockReferenceTemplate : public tMemBlockReferenceBase {
public:
    T* getPointer() const noexcept { return static_cast<T*>(tMemBlockReferenceBase::getPointer()); }
};
