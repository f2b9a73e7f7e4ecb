#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2Heap.h>

#include "status/statusHeapInternal.h"

#include <qzpal/memory.h>
#include <qzpal/sync.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace nTALVEN100 {

namespace {

// The header of a free region or an allocated block. On a 64-bit host an
// address does not fit the first word, so it holds the next free region's
// offset in blocks from the start of the area (0 is the list head).
struct tRegionHeader {
    u32 next;
    u32 size;
};
static_assert(sizeof(tRegionHeader) == tStatus2Heap::kBlockSize, "a header fills one block");

// The accessors of the area, kept here so that they are inlined into the
// short critical sections.
inline tRegionHeader* headerAt(unsigned char* area, u32 offset) noexcept
{
    return reinterpret_cast<tRegionHeader*>(area + std::size_t{offset} * tStatus2Heap::kBlockSize);
}

inline bool blockStartsAt(const u32* blockStarts, u32 offset) noexcept
{
    return (blockStarts[offset / 32] & (u32{1} << (offset % 32))) != 0;
}

inline void markBlockStart(u32* blockStarts, u32 offset, bool allocated) noexcept
{
    const u32 bit = u32{1} << (offset % 32);
    if (allocated)
        blockStarts[offset / 32] |= bit;
    else
        blockStarts[offset / 32] &= ~bit;
}

tStatus2Heap* gLibraryHeap = nullptr;

constexpr std::size_t kCacheLine = 64;

// Run inside every critical section when set (tests deliver signals there).
std::atomic<void (*)()> gCriticalSectionHook{nullptr};

inline void runCriticalSectionHook() noexcept
{
    if (void (*hook)() = gCriticalSectionHook.load(std::memory_order_relaxed)) [[unlikely]]
        hook();
}

// The layout of the area: the list head and the blocks, the block-start bitmap,
// and the lock on the first cache line boundary behind it.
std::size_t blockBytesOf(u32 totalBlocks) noexcept { return (std::size_t{totalBlocks} + 1) * tStatus2Heap::kBlockSize; }
std::size_t bitmapWordsOf(u32 totalBlocks) noexcept { return (std::size_t{totalBlocks} + 1 + 31) / 32; }
std::size_t areaBytesOf(u32 totalBlocks) noexcept
{
    return blockBytesOf(totalBlocks) + bitmapWordsOf(totalBlocks) * sizeof(u32) + 2 * kCacheLine;
}

void* lockPlaceOf(unsigned char* area, u32 totalBlocks) noexcept
{
    const std::size_t bitmapEnd = blockBytesOf(totalBlocks) + bitmapWordsOf(totalBlocks) * sizeof(u32);
    const auto address =
        (reinterpret_cast<std::uintptr_t>(area) + bitmapEnd + kCacheLine - 1) & ~std::uintptr_t{kCacheLine - 1};
    return reinterpret_cast<void*>(address);
}

}  // namespace

tStatus2Heap::tStatus2Heap(u32 size, i32* status) noexcept
{
    _heapSize = size - size % kBlockSize;
    _totalBlocks = _heapSize / kBlockSize;
    _freeBlocks = _totalBlocks;
    if (_totalBlocks == 0) return;

    // One allocation holds the list head, the blocks and, behind them, one bit
    // per block that tells where an allocated block begins (a release is
    // accepted only at such a start, so that no address inside a block can
    // corrupt the list) and the lock word on a cache line of its own, away
    // from the blocks that their owners write.
    _area = static_cast<unsigned char*>(_memNewUsingCRT(areaBytesOf(_totalBlocks), kMemFlagsLongLived, nullptr));
    if (_area == nullptr) {
        _freeBlocks = 0;
        return;
    }
    _blockStarts = reinterpret_cast<u32*>(_area + blockBytesOf(_totalBlocks));
    std::memset(_blockStarts, 0, bitmapWordsOf(_totalBlocks) * sizeof(u32));
    _spinLock = ::new (lockPlaceOf(_area, _totalBlocks)) tSpinLock();

    tRegionHeader* head = headerAt(_area, 0);
    head->size = 0;
    head->next = 1;
    tRegionHeader* region = headerAt(_area, 1);
    region->size = _totalBlocks;
    region->next = 0;
    _searchStart = 1;
    _freeRegions = 1;

    const iSync::tParam lockParam = {{1, 4, iSync::kKindLock, 0, 0, 0}};
    _lock = syncOpen(lockParam, status);
    if (_lock == nullptr) {
        // Without its lock the heap cannot be shared; it holds nothing.
        _memDelete(_area);
        _area = nullptr;
        _blockStarts = nullptr;
        _spinLock = nullptr;
        _freeBlocks = 0;
        _freeRegions = 0;
        _searchStart = 0;
    }
}

tStatus2Heap::~tStatus2Heap()
{
    if (_lock != nullptr) syncClose(_lock, nullptr);
    _memDelete(_area);
}

tStatus2Heap* tStatus2Heap::getHeap(i32&) noexcept { return gLibraryHeap; }

const void* tStatus2Heap::getFirstBlock() const noexcept
{
    return _area != nullptr ? _area + kBlockSize : nullptr;
}

void* tStatus2Heap::allocateMemoryBlock(std::size_t size, i32& status) noexcept
{
    if (status < 0) return nullptr;
    // Blocks needed, the header included, counted wide so that no size wraps.
    const u64 units = u64{size} / kBlockSize + (size % kBlockSize != 0 ? 1 : 0) + 1;
    if (_area == nullptr || units > _totalBlocks) {
        mergeStatusCode(status, kStatusOutOfMemory);
        return nullptr;
    }
    const u32 needed = static_cast<u32>(units);

    unsigned char* const area = _area;
    u32 block = 0;
    {
        // A signal handler that interrupted this thread's own heap operation
        // gets nothing rather than waiting for ever for the lock the thread holds.
        tSpinLockHolder lock(*_spinLock);
        if (!lock.taken()) {
            mergeStatusCode(status, kStatusOutOfMemory);
            return nullptr;
        }
        runCriticalSectionHook();

        // First fit, starting after the search start.
        const u32 searchStart = _searchStart;
        u32 previous = searchStart;
        u32 candidate = headerAt(area, previous)->next;
        tRegionHeader* region = headerAt(area, candidate);
        while (region->size < needed) {
            if (candidate == searchStart) {
                mergeStatusCode(status, kStatusOutOfMemory);
                return nullptr;
            }
            previous = candidate;
            candidate = region->next;
            region = headerAt(area, candidate);
        }
        if (region->size == needed) {
            headerAt(area, previous)->next = region->next;
            --_freeRegions;
            block = candidate;
        } else {
            // Cut from the end of the region.
            region->size -= needed;
            block = candidate + region->size;
            headerAt(area, block)->size = needed;
        }
        headerAt(area, block)->next = 0;
        markBlockStart(_blockStarts, block, true);
        _freeBlocks -= needed;
        _usedBlocks += needed;
        ++_allocations;
        _searchStart = previous;
    }
    return _area + (std::size_t{block} + 1) * kBlockSize;
}

void tStatus2Heap::releaseMemoryBlock(void* block, i32& status) noexcept
{
    // The header must be a block of the area: from the first block to the last.
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto first = reinterpret_cast<std::uintptr_t>(_area) + kBlockSize;
    if (_area == nullptr || address < first + kBlockSize ||
        address > first + std::uintptr_t{_totalBlocks} * kBlockSize || (address - first) % kBlockSize != 0) {
        mergeStatusCode(status, kStatusInvalidHeapBlock);
        return;
    }
    const u32 offset = static_cast<u32>((address - first) / kBlockSize);  // of the header

    unsigned char* const area = _area;
    // In a signal handler that interrupted this thread's own heap operation the
    // block cannot be given back; it stays allocated.
    tSpinLockHolder lock(*_spinLock);
    if (!lock.taken()) {
        mergeStatusCode(status, kPalStatusSyncFailed);
        return;
    }
    runCriticalSectionHook();
    tRegionHeader* released = headerAt(area, offset);
    const u32 size = released->size;
    if (!blockStartsAt(_blockStarts, offset) || size == 0 || size > _totalBlocks + 1 - offset) {
        mergeStatusCode(status, kStatusInvalidHeapBlock);
        return;
    }

    // The free region after which the block lies, starting at the search
    // start. The list is circular and ascending from the list head, so the
    // walk ends within one round; the bound only guards against memory that a
    // caller overwrote.
    u32 previous = _searchStart;
    tRegionHeader* before = headerAt(area, previous);
    for (u32 steps = 0;; ++steps) {
        const u32 next = before->next;
        if ((previous < offset && offset < next) || (next <= previous && (offset > previous || next == previous)))
            break;
        if (previous == offset || steps > _freeRegions + 1) {
            mergeStatusCode(status, kStatusInvalidHeapBlock);
            return;
        }
        previous = next;
        before = headerAt(area, previous);
    }
    const u32 next = before->next;
    if (previous + before->size > offset || (next != 0 && offset + size > next)) {
        mergeStatusCode(status, kStatusInvalidHeapBlock);
        return;
    }

    _usedBlocks -= size;
    _freeBlocks += size;
    markBlockStart(_blockStarts, offset, false);
    bool joinedNext = false;
    bool joinedPrevious = false;
    if (next != 0 && offset + size == next) {
        const tRegionHeader* following = headerAt(area, next);
        released->size += following->size;
        released->next = following->next;
        joinedNext = true;
    } else {
        released->next = next;
    }
    if (previous + before->size == offset) {
        before->size += released->size;
        before->next = released->next;
        joinedPrevious = true;
    } else {
        before->next = offset;
    }
    _searchStart = previous;
    if (!joinedNext && !joinedPrevious)
        ++_freeRegions;
    else if (joinedNext && joinedPrevious)
        --_freeRegions;
    --_allocations;
}

void tStatus2Heap::printHeap() noexcept {}

u32 tStatus2Heap::getLargestFreeRegion() const noexcept
{
    if (_area == nullptr) return 0;
    tSpinLockHolder lock(*_spinLock);
    if (!lock.taken()) return 0;
    u32 largest = 0;
    for (u32 region = headerAt(_area, 0)->next; region != 0; region = headerAt(_area, region)->next)
        largest = std::max(largest, headerAt(_area, region)->size);
    return largest;
}

bool tStatus2Heap::isConsistent() const noexcept
{
    if (_area == nullptr) return _freeBlocks == 0 && _freeRegions == 0 && _usedBlocks == 0;
    tSpinLockHolder lock(*_spinLock);
    if (!lock.taken()) return false;
    u32 regions = 0;
    u64 freeBlocks = 0;
    bool searchStartListed = _searchStart == 0;
    u32 end = 1;  // the lowest offset the next region may start at
    for (u32 region = headerAt(_area, 0)->next; region != 0; region = headerAt(_area, region)->next) {
        const tRegionHeader* header = headerAt(_area, region);
        // Ascending, within the area, not touching the previous region.
        if (region < end || (regions > 0 && region == end) || header->size == 0 ||
            header->size > _totalBlocks + 1 - region || regions > _totalBlocks)
            return false;
        if (region == _searchStart) searchStartListed = true;
        ++regions;
        freeBlocks += header->size;
        end = region + header->size;
    }
    return searchStartListed && regions == _freeRegions && freeBlocks == _freeBlocks &&
           _freeBlocks + _usedBlocks == _totalBlocks;
}

// ---------------------------------------------------------------------------

void createLibraryHeap(i32& status) noexcept
{
    if (status < 0 || gLibraryHeap != nullptr) return;
    void* storage = _memNewUsingCRT(sizeof(tStatus2Heap), kMemFlagsLongLived, &status);
    if (storage == nullptr) return;
    auto* heap = ::new (storage) tStatus2Heap(tStatus2Heap::kLibraryHeapSize, &status);
    if (status < 0) {
        // The lock could not be opened: the module stays without its heap.
        heap->~tStatus2Heap();
        _memDelete(storage);
        return;
    }
    gLibraryHeap = heap;
}

void destroyLibraryHeap() noexcept
{
    tStatus2Heap* heap = gLibraryHeap;
    gLibraryHeap = nullptr;
    if (heap == nullptr) return;
    heap->~tStatus2Heap();
    _memDelete(heap);
}

void setHeapCriticalSectionHookForTesting(void (*hook)()) noexcept
{
    gCriticalSectionHook.store(hook, std::memory_order_relaxed);
}

tStatus2Heap* exchangeLibraryHeapForTesting(tStatus2Heap* heap) noexcept
{
    tStatus2Heap* previous = gLibraryHeap;
    gLibraryHeap = heap;
    return previous;
}

}  // namespace nTALVEN100
