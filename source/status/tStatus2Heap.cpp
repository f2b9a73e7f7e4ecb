#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2Heap.h>

#include "status/statusHeapInternal.h"

#include <qzpal/memory.h>
#include <qzpal/sync.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace nTALVEN100 {

// The header of a free region or an allocated block. On a 64-bit host an
// address does not fit the first word, so it holds the next free region's
// offset in blocks from the start of the area (0 is the list head).
struct tStatus2Heap::tHeader {
    u32 next;
    u32 size;
};
static_assert(sizeof(u32) * 2 == tStatus2Heap::kBlockSize, "a header fills one block");

namespace {

tStatus2Heap* gLibraryHeap = nullptr;

// Holds the heap's lock; a failure to take it is left in status.
class tHeapLock {
public:
    tHeapLock(iSync* lock, i32& status) noexcept : _lock(lock), _status(status)
    {
        _lock->wait(-1, &_status);
        _held = _status >= 0;
    }
    ~tHeapLock()
    {
        if (_held) _lock->release(&_status);
    }
    bool held() const noexcept { return _held; }
    tHeapLock(const tHeapLock&) = delete;
    tHeapLock& operator=(const tHeapLock&) = delete;

private:
    iSync* _lock;
    i32& _status;
    bool _held = false;
};

}  // namespace

tStatus2Heap::tStatus2Heap(u32 size, i32* status) noexcept
{
    _heapSize = size - size % kBlockSize;
    _totalBlocks = _heapSize / kBlockSize;
    _freeBlocks = _totalBlocks;
    if (_totalBlocks == 0) return;

    // One allocation holds the list head, the blocks and, behind them, one bit
    // per block that tells where an allocated block begins: a release is
    // accepted only at such a start, so that no address inside a block can
    // corrupt the list.
    const std::size_t blockBytes = (std::size_t{_totalBlocks} + 1) * kBlockSize;
    const std::size_t bitmapWords = (std::size_t{_totalBlocks} + 1 + 31) / 32;
    _area = static_cast<unsigned char*>(
        _memNewUsingCRT(blockBytes + bitmapWords * sizeof(u32), kMemFlagsLongLived, nullptr));
    if (_area == nullptr) {
        _freeBlocks = 0;
        return;
    }
    _blockStarts = reinterpret_cast<u32*>(_area + blockBytes);
    std::memset(_blockStarts, 0, bitmapWords * sizeof(u32));

    tHeader* head = _header(0);
    head->size = 0;
    head->next = 1;
    tHeader* region = _header(1);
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

tStatus2Heap::tHeader* tStatus2Heap::_header(u32 offset) const noexcept
{
    return reinterpret_cast<tHeader*>(_area + std::size_t{offset} * kBlockSize);
}

bool tStatus2Heap::_isBlockStart(u32 offset) const noexcept
{
    return (_blockStarts[offset / 32] & (u32{1} << (offset % 32))) != 0;
}

void tStatus2Heap::_markBlockStart(u32 offset, bool allocated) noexcept
{
    const u32 bit = u32{1} << (offset % 32);
    if (allocated)
        _blockStarts[offset / 32] |= bit;
    else
        _blockStarts[offset / 32] &= ~bit;
}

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

    u32 block = 0;
    {
        tHeapLock lock(_lock, status);
        if (!lock.held()) return nullptr;

        // First fit, starting after the search start.
        u32 previous = _searchStart;
        u32 candidate = _header(previous)->next;
        while (_header(candidate)->size < needed) {
            if (candidate == _searchStart) {
                mergeStatusCode(status, kStatusOutOfMemory);
                return nullptr;
            }
            previous = candidate;
            candidate = _header(candidate)->next;
        }
        tHeader* region = _header(candidate);
        if (region->size == needed) {
            _header(previous)->next = region->next;
            --_freeRegions;
            block = candidate;
        } else {
            // Cut from the end of the region.
            region->size -= needed;
            block = candidate + region->size;
            _header(block)->size = needed;
        }
        _header(block)->next = 0;
        _markBlockStart(block, true);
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
    const auto first = reinterpret_cast<std::uintptr_t>(getFirstBlock());
    if (_area == nullptr || address < first + kBlockSize ||
        address > first + std::uintptr_t{_totalBlocks} * kBlockSize || (address - first) % kBlockSize != 0) {
        mergeStatusCode(status, kStatusInvalidHeapBlock);
        return;
    }
    const u32 offset = static_cast<u32>((address - first) / kBlockSize);  // of the header

    i32 lockStatus = 0;
    {
        tHeapLock lock(_lock, lockStatus);
        if (!lock.held()) {
            mergeStatusCode(status, lockStatus);
            return;
        }
        tHeader* released = _header(offset);
        const u32 size = released->size;
        if (!_isBlockStart(offset) || size == 0 || size > _totalBlocks + 1 - offset) {
            mergeStatusCode(status, kStatusInvalidHeapBlock);
            return;
        }

        // The free region after which the block lies, starting at the search
        // start. The list is circular and ascending from the list head, so the
        // walk ends within one round; the bound only guards against memory that
        // a caller overwrote.
        u32 previous = _searchStart;
        for (u32 steps = 0;; ++steps) {
            const u32 next = _header(previous)->next;
            if ((previous < offset && offset < next) ||
                (next <= previous && (offset > previous || next == previous)))
                break;
            if (previous == offset || steps > _freeRegions + 1) {
                mergeStatusCode(status, kStatusInvalidHeapBlock);
                return;
            }
            previous = next;
        }
        tHeader* before = _header(previous);
        const u32 next = before->next;
        if (previous + before->size > offset || (next != 0 && offset + size > next)) {
            mergeStatusCode(status, kStatusInvalidHeapBlock);
            return;
        }

        _usedBlocks -= size;
        _freeBlocks += size;
        _markBlockStart(offset, false);
        bool joinedNext = false;
        bool joinedPrevious = false;
        if (next != 0 && offset + size == next) {
            released->size += _header(next)->size;
            released->next = _header(next)->next;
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
    mergeStatusCode(status, lockStatus);
}

void tStatus2Heap::printHeap() noexcept {}

u32 tStatus2Heap::getLargestFreeRegion() const noexcept
{
    if (_area == nullptr) return 0;
    i32 lockStatus = 0;
    tHeapLock lock(_lock, lockStatus);
    if (!lock.held()) return 0;
    u32 largest = 0;
    for (u32 region = _header(0)->next; region != 0; region = _header(region)->next)
        if (_header(region)->size > largest) largest = _header(region)->size;
    return largest;
}

bool tStatus2Heap::isConsistent() const noexcept
{
    if (_area == nullptr) return _freeBlocks == 0 && _freeRegions == 0 && _usedBlocks == 0;
    i32 lockStatus = 0;
    tHeapLock lock(_lock, lockStatus);
    if (!lock.held()) return false;
    u32 regions = 0;
    u64 freeBlocks = 0;
    bool searchStartListed = _searchStart == 0;
    u32 end = 1;  // the lowest offset the next region may start at
    for (u32 region = _header(0)->next; region != 0; region = _header(region)->next) {
        const tHeader* header = _header(region);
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

tStatus2Heap* exchangeLibraryHeapForTesting(tStatus2Heap* heap) noexcept
{
    tStatus2Heap* previous = gLibraryHeap;
    gLibraryHeap = heap;
    return previous;
}

}  // namespace nTALVEN100
