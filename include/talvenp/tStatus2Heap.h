#pragma once
#include <qzpal/types.h>
#include <talvenp/export.h>

#include <cstddef>

class iSync;
class tSpinLock;

namespace nTALVEN100 {

// The library's private heap of fixed size, from which status records and status
// descriptions are allocated. A first-fit allocator over a circular list of free
// regions in ascending address order with a roving start, in units of 8-byte
// blocks, guarded by one lock. Every free region and every allocated block begins
// with an 8-byte header of two 32-bit words: the next free region (as a block
// offset from the start of the area; meaningful only in free regions) and the
// size in blocks, the header included. The area begins with a list head of size 0
// that always stays in the list; blocks are cut from the end of the free region
// that holds them, and released blocks join their free neighbours at once.
//
// The library's heap holds 16384 bytes (2048 blocks); it exists from the module's
// load step to its unload step, and getHeap returns it.
//
// Signal handlers: getHeap, allocateMemoryBlock, releaseMemoryBlock,
// getLargestFreeRegion, isConsistent and the counters are safe to call from a
// signal handler. They never wait for the lock when the interrupted code of the
// same thread holds it: then allocateMemoryBlock answers null with -50352 (as on
// a full heap), releaseMemoryBlock leaves the block allocated and sets -50400,
// getLargestFreeRegion answers 0 and isConsistent false. Other threads that hold
// the lock are waited for as always.
//
// Fork: a fork waits for a heap operation that another thread has under way,
// so that the child of a process with threads begins with a whole heap and a
// free lock, and may record statuses at once.
class TALVEN_API tStatus2Heap {
public:
    enum : u32 { kBlockSize = 8, kLibraryHeapSize = 16384 };

    // A heap of size bytes rounded down to a multiple of 8. When the area cannot
    // be allocated the heap holds nothing (no free block); when its lock cannot be
    // opened, the error reaches the status and the heap holds nothing either.
    tStatus2Heap(u32 size, i32* status) noexcept;
    tStatus2Heap(const tStatus2Heap&) = delete;
    tStatus2Heap& operator=(const tStatus2Heap&) = delete;
    ~tStatus2Heap();

    // The library's heap, or null when none exists. The status is not looked at.
    static tStatus2Heap* getHeap(i32& status) noexcept;

    // Memory for size bytes at a multiple of 8 from the start of the area, or
    // null: nothing with an error on entry; -50352 when no free region is large
    // enough.
    void* allocateMemoryBlock(std::size_t size, i32& status) noexcept;
    // Gives back memory from allocateMemoryBlock. -50354, changing nothing, for an
    // address that is not the start of an allocated block of this heap: outside
    // the area, inside a block, already free, or overlapping a free neighbour.
    void releaseMemoryBlock(void* block, i32& status) noexcept;
    // Does nothing.
    void printHeap() noexcept;

    // The counters. Exact whenever no other thread uses the heap.
    u32 getHeapSize() const noexcept { return _heapSize; }
    u32 getBlockSize() const noexcept { return _blockSize; }
    u32 getTotalBlocks() const noexcept { return _totalBlocks; }
    u32 getFreeBlocks() const noexcept { return _freeBlocks; }
    u32 getUsedBlocks() const noexcept { return _usedBlocks; }
    u32 getAllocations() const noexcept { return _allocations; }
    u32 getFreeRegions() const noexcept { return _freeRegions; }
    // The first block of the area (the area start plus 8); null without an area.
    const void* getFirstBlock() const noexcept;
    // The size in blocks of the largest free region (0 when there is none).
    u32 getLargestFreeRegion() const noexcept;
    // Walks the free list under the lock and checks it against the counters:
    // ascending, circular, no two regions adjacent, sizes summing to the free blocks.
    bool isConsistent() const noexcept;

private:
    friend struct tStatus2HeapFork;
    friend struct tStatus2HeapPaths;

    u32 _heapSize = 0;
    u32 _blockSize = kBlockSize;
    u32 _totalBlocks = 0;
    u32 _freeBlocks = 0;
    u32 _usedBlocks = 0;
    u32 _allocations = 0;
    u32 _freeRegions = 0;
    unsigned char* _area = nullptr;  // list head, blocks, block-start bits, free-region index, lock
    u32* _blockStarts = nullptr;     // one bit per block: an allocated block begins there
    tSpinLock* _spinLock = nullptr;  // guards the list; in the area, on a cache line of its own
    u32 _searchStart = 0;            // offset (in blocks from the area start) of a free region
    iSync* _lock = nullptr;          // the heap's platform lock, opened with the heap
};

}  // namespace nTALVEN100
