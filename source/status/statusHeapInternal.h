#pragma once
#include <talvenp/tStatus2Heap.h>

namespace nTALVEN100 {

// Creation and destruction of the library's heap, run by the module's load and
// unload steps. Create does nothing when the status holds an error or a heap
// exists; otherwise it makes a heap of 16384 bytes with the status. When the
// heap object cannot be allocated, or its lock cannot be opened, the status
// holds the error and no heap exists.
void createLibraryHeap(i32& status) noexcept;
void destroyLibraryHeap() noexcept;

// Tests: install another heap as the library's (null for none); returns the
// previous one, which the caller then owns.
tStatus2Heap* exchangeLibraryHeapForTesting(tStatus2Heap* heap) noexcept;

// Tests: a function that every allocation and release of every heap runs while
// it holds the heap's lock (null for none).
void setHeapCriticalSectionHookForTesting(void (*hook)()) noexcept;

}  // namespace nTALVEN100
