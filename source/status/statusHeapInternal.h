#pragma once
#include <talvenp/tStatus2Heap.h>

#include <cstddef>

namespace nTALVEN100 {

// The library's heap, or null when none exists (what getHeap returns), for the
// library's own records, which reach it without the exported call.
extern tStatus2Heap* gLibraryHeap;

// A block of the library's heap with a status of its own, which is dropped:
// null when there is no heap or no room.
inline void* allocateFromLibraryHeap(std::size_t size) noexcept
{
    i32 status = 0;
    tStatus2Heap* heap = gLibraryHeap;
    return heap != nullptr ? heap->allocateMemoryBlock(size, status) : nullptr;
}

// Gives a block (null is ignored) back to the library's heap; errors are dropped.
inline void releaseToLibraryHeap(void* block) noexcept
{
    if (block == nullptr) return;
    i32 status = 0;
    if (tStatus2Heap* heap = gLibraryHeap) heap->releaseMemoryBlock(block, status);
}

// Creation and destruction of the library's heap, run by the module's load and
// unload steps. Create does nothing when the status holds an error or a heap
// exists; otherwise it makes a heap of 16384 bytes with the status. When the
// heap object cannot be allocated, or its lock cannot be opened, the status
// holds the error and no heap exists.
void createLibraryHeap(i32& status) noexcept;
void destroyLibraryHeap() noexcept;

// Around a fork (see forkHandlers.h): the library heap's lock, taken by the
// forking thread (waiting for an operation under way, which is short) so that
// the heap is whole in both processes, and given back on both sides; the child
// also forgets the threads that waited for it, which it does not have.
void lockLibraryHeapForFork() noexcept;
void unlockLibraryHeapInParent() noexcept;
void unlockLibraryHeapInChild() noexcept;

// Tests: install another heap as the library's (null for none); returns the
// previous one, which the caller then owns.
tStatus2Heap* exchangeLibraryHeapForTesting(tStatus2Heap* heap) noexcept;

// Tests: a function that every allocation and release of every heap runs while
// it holds the heap's lock (null for none).
void setHeapCriticalSectionHookForTesting(void (*hook)()) noexcept;

}  // namespace nTALVEN100
