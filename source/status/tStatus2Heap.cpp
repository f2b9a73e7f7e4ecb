#include <qzpal/memory.h>
#include <qzpal/sync.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2Heap.h>

#include "package/forkHandlers.h"
#include "status/statusHeapInternal.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace nTALVEN100 {

tStatus2Heap* gLibraryHeap = nullptr;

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

constexpr std::size_t kCacheLine = 64;

// Run inside every critical section when set (tests deliver signals there).
std::atomic<void (*)()> gCriticalSectionHook{nullptr};

inline void runCriticalSectionHook() noexcept
{
    if (void (*hook)() = gCriticalSectionHook.load(std::memory_order_relaxed)) [[unlikely]]
        hook();
}

// The layout of the area: the list head and the blocks; one bit per block that
// tells where an allocated block begins; the index of the free regions; and the
// lock on a cache line of its own behind them.
std::size_t blockBytesOf(u32 totalBlocks) noexcept { return (std::size_t{totalBlocks} + 1) * tStatus2Heap::kBlockSize; }
std::size_t bitmapWordsOf(u32 totalBlocks) noexcept { return (std::size_t{totalBlocks} + 1 + 63) / 64 * 2; }

// The index of the free regions, which finds the region that the first-fit walk
// of the list would find without walking it. The offsets 0 to total blocks are
// cut into chunks of 64; for every chunk a word with one bit per free region
// that starts in it, and the size of the largest of them; and a summary word
// with one bit per chunk that holds any. The list itself (the headers' links)
// stays as the documented layout has it.
constexpr u32 kChunkBits = 64;

u32 chunkCountOf(u32 totalBlocks) noexcept { return (totalBlocks + 1 + kChunkBits - 1) / kChunkBits; }
u32 summaryCountOf(u32 totalBlocks) noexcept { return (chunkCountOf(totalBlocks) + kChunkBits - 1) / kChunkBits; }
std::size_t indexBytesOf(u32 totalBlocks) noexcept
{
    return std::size_t{chunkCountOf(totalBlocks)} * (sizeof(u64) + sizeof(u32)) +
           std::size_t{summaryCountOf(totalBlocks)} * sizeof(u64) + sizeof(u64);
}
std::size_t areaBytesOf(u32 totalBlocks) noexcept
{
    return blockBytesOf(totalBlocks) + bitmapWordsOf(totalBlocks) * sizeof(u32) + indexBytesOf(totalBlocks) +
           2 * kCacheLine;
}

void* lockPlaceOf(unsigned char* area, u32 totalBlocks) noexcept
{
    const std::size_t indexEnd =
        blockBytesOf(totalBlocks) + bitmapWordsOf(totalBlocks) * sizeof(u32) + indexBytesOf(totalBlocks);
    const auto address =
        (reinterpret_cast<std::uintptr_t>(area) + indexEnd + kCacheLine - 1) & ~std::uintptr_t{kCacheLine - 1};
    return reinterpret_cast<void*>(address);
}

inline u32 lowestBit(u64 word) noexcept { return static_cast<u32>(__builtin_ctzll(word)); }
inline u32 highestBit(u64 word) noexcept { return 63u - static_cast<u32>(__builtin_clzll(word)); }
// The bits of a word from bit `from` upwards (from < 64), and below bit `to`.
inline u64 bitsFrom(u32 from) noexcept { return ~u64{0} << from; }
inline u64 bitsBelow(u32 to) noexcept { return to == 0 ? 0 : ~u64{0} >> (64 - to); }

// Blocks a size needs, its header included, counted wide so that no size wraps.
inline u64 blocksFor(std::size_t size) noexcept
{
    return u64{size} / tStatus2Heap::kBlockSize + (size % tStatus2Heap::kBlockSize != 0 ? 1 : 0) + 1;
}

// Whether an address can be a block of an area of totalBlocks blocks (its
// header from the first block to the last), and the header's offset in
// blocks from the area start if so.
inline bool headerOffsetOf(const unsigned char* area, u32 totalBlocks, const void* block, u32& offset) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto first = reinterpret_cast<std::uintptr_t>(area) + tStatus2Heap::kBlockSize;
    if (area == nullptr || address < first + tStatus2Heap::kBlockSize ||
        address > first + std::uintptr_t{totalBlocks} * tStatus2Heap::kBlockSize ||
        (address - first) % tStatus2Heap::kBlockSize != 0)
        return false;
    offset = static_cast<u32>((address - first) / tStatus2Heap::kBlockSize);
    return true;
}

class tFreeIndex {
public:
    // The index lies behind the block-start bits (an even number of words, so
    // that it is 8-byte aligned).
    tFreeIndex(unsigned char* area, u32* blockStarts, u32 totalBlocks) noexcept
        : _area(area), _chunks(chunkCountOf(totalBlocks)), _summaries(summaryCountOf(totalBlocks))
    {
        _starts = reinterpret_cast<u64*>(blockStarts + bitmapWordsOf(totalBlocks));
        _summary = _starts + _chunks;
        _largest = reinterpret_cast<u32*>(_summary + _summaries);
    }

    void clear() noexcept { std::memset(_starts, 0, bytes()); }
    std::size_t bytes() const noexcept
    {
        return std::size_t{_chunks} * (sizeof(u64) + sizeof(u32)) + std::size_t{_summaries} * sizeof(u64);
    }

    bool isStart(u32 offset) const noexcept { return (_starts[offset / kChunkBits] >> (offset % kChunkBits)) & 1; }
    u32 largestIn(u32 chunk) const noexcept { return _largest[chunk]; }

    void add(u32 offset, u32 size) noexcept
    {
        const u32 chunk = offset / kChunkBits;
        _starts[chunk] |= u64{1} << (offset % kChunkBits);
        _summary[chunk / kChunkBits] |= u64{1} << (chunk % kChunkBits);
        if (size > _largest[chunk]) _largest[chunk] = size;
    }
    void remove(u32 offset) noexcept
    {
        const u32 chunk = offset / kChunkBits;
        _starts[chunk] &= ~(u64{1} << (offset % kChunkBits));
        if (_starts[chunk] == 0) _summary[chunk / kChunkBits] &= ~(u64{1} << (chunk % kChunkBits));
        _recompute(chunk);
    }
    void grew(u32 offset, u32 size) noexcept
    {
        u32& largest = _largest[offset / kChunkBits];
        if (size > largest) largest = size;
    }
    // Whether shrank needs no look at the chunk's other regions: the region was
    // not the chunk's largest, or is its only one.
    bool shrinksAtOnce(u32 offset, u32 oldSize) const noexcept
    {
        const u32 chunk = offset / kChunkBits;
        return oldSize != _largest[chunk] || (_starts[chunk] & (_starts[chunk] - 1)) == 0;
    }
    // shrank where shrinksAtOnce holds.
    void shrankAtOnce(u32 offset, u32 oldSize, u32 newSize) noexcept
    {
        u32& largest = _largest[offset / kChunkBits];
        if (oldSize == largest) largest = newSize;
    }
    void shrank(u32 offset, u32 oldSize, u32 newSize) noexcept
    {
        if (shrinksAtOnce(offset, oldSize))
            shrankAtOnce(offset, oldSize, newSize);
        else
            _recompute(offset / kChunkBits);
    }

    // The free region that begins last below offset, or the list head (0).
    u32 regionBelow(u32 offset) const noexcept
    {
        u32 chunk = offset / kChunkBits;
        if (const u64 below = _starts[chunk] & bitsBelow(offset % kChunkBits))
            return chunk * kChunkBits + highestBit(below);
        // The chunk below that holds a region, through the summary.
        u32 word = chunk / kChunkBits;
        u64 chunks = _summary[word] & bitsBelow(chunk % kChunkBits);
        while (chunks == 0) {
            if (word == 0) return 0;
            chunks = _summary[--word];
        }
        chunk = word * kChunkBits + highestBit(chunks);
        return chunk * kChunkBits + highestBit(_starts[chunk]);
    }

    // The first free region of at least `needed` blocks that begins in
    // [from, to), in ascending order; 0 when there is none.
    u32 firstFit(u32 from, u32 to, u32 needed) const noexcept
    {
        if (from >= to) return 0;
        const u32 lastChunk = (to - 1) / kChunkBits;
        u32 chunk = from / kChunkBits;
        u64 starts = _starts[chunk] & bitsFrom(from % kChunkBits);
        for (;;) {
            if (chunk == lastChunk) starts &= bitsBelow((to - 1) % kChunkBits + 1);
            if (starts != 0 && _largest[chunk] >= needed) {
                for (; starts != 0; starts &= starts - 1) {
                    const u32 offset = chunk * kChunkBits + lowestBit(starts);
                    if (headerAt(_area, offset)->size >= needed) return offset;
                }
            }
            // The next chunk that holds a region large enough, through the summary.
            u32 word = (chunk + 1) / kChunkBits;
            if (chunk + 1 > lastChunk) return 0;
            u64 chunks = _summary[word] & bitsFrom((chunk + 1) % kChunkBits);
            for (;;) {
                while (chunks == 0) {
                    if (++word >= _summaries || word * kChunkBits > lastChunk) return 0;
                    chunks = _summary[word];
                }
                chunk = word * kChunkBits + lowestBit(chunks);
                if (chunk > lastChunk) return 0;
                if (_largest[chunk] >= needed) break;
                chunks &= chunks - 1;
            }
            starts = _starts[chunk];
        }
    }

    // Whether the index holds exactly `regions` regions and every chunk's
    // largest size is that of its largest region.
    bool agreesWith(u32 regions) const noexcept
    {
        u64 counted = 0;
        for (u32 chunk = 0; chunk < _chunks; ++chunk) {
            counted += static_cast<u64>(__builtin_popcountll(_starts[chunk]));
            const bool listed = (_summary[chunk / kChunkBits] >> (chunk % kChunkBits)) & 1;
            if (listed != (_starts[chunk] != 0) || _largest[chunk] != _largestOf(chunk)) return false;
        }
        return counted == regions;
    }

private:
    u32 _largestOf(u32 chunk) const noexcept
    {
        u32 largest = 0;
        for (u64 starts = _starts[chunk]; starts != 0; starts &= starts - 1)
            largest = std::max(largest, headerAt(_area, chunk * kChunkBits + lowestBit(starts))->size);
        return largest;
    }
    void _recompute(u32 chunk) noexcept { _largest[chunk] = _largestOf(chunk); }

    unsigned char* _area;
    u64* _starts;
    u64* _summary;
    u32* _largest;
    u32 _chunks;
    u32 _summaries;
};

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
    // corrupt the list), the index of the free regions, and the lock on a
    // cache line of its own, away from the blocks that their owners write.
    _area = static_cast<unsigned char*>(_memNewUsingCRT(areaBytesOf(_totalBlocks), kMemFlagsLongLived, nullptr));
    if (_area == nullptr) {
        _freeBlocks = 0;
        return;
    }
    _blockStarts = reinterpret_cast<u32*>(_area + blockBytesOf(_totalBlocks));
    std::memset(_blockStarts, 0, bitmapWordsOf(_totalBlocks) * sizeof(u32));
    tFreeIndex index(_area, _blockStarts, _totalBlocks);
    index.clear();
    index.add(1, _totalBlocks);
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

const void* tStatus2Heap::getFirstBlock() const noexcept { return _area != nullptr ? _area + kBlockSize : nullptr; }

// The heap's operations for every case: the index searches, exact fits, joins
// of both neighbours, a lock that is taken or held by the caller, the tests'
// hook, and every error. The member functions write out the straight paths of
// a heap used one record at a time (a record cut from the end of the region the
// walk meets first, and given back to the region before it), and come here for
// anything else before they change anything; out of line, so that the straight
// paths need no more registers than a function that calls nothing.
struct tStatus2HeapPaths {
    [[gnu::noinline]] static void* allocate(tStatus2Heap& heap, std::size_t size, i32& status) noexcept
    {
        if (status < 0) return nullptr;
        const u64 units = blocksFor(size);
        if (heap._area == nullptr || units > heap._totalBlocks) {
            mergeStatusCode(status, kStatusOutOfMemory);
            return nullptr;
        }
        const u32 needed = static_cast<u32>(units);

        unsigned char* const area = heap._area;
        u32 block = 0;
        {
            // A signal handler that interrupted this thread's own heap operation
            // gets nothing rather than waiting for ever for the lock the thread holds.
            tSpinLockHolder lock(*heap._spinLock);
            if (!lock.taken()) {
                mergeStatusCode(status, kStatusOutOfMemory);
                return nullptr;
            }
            runCriticalSectionHook();

            // First fit, starting after the search start. The first two regions of
            // the walk are looked at directly (in a heap used one record at a time,
            // one of them is the one: the list head lies between); else the index
            // finds the region that the walk of the list would find.
            tFreeIndex index(area, heap._blockStarts, heap._totalBlocks);
            const u32 searchStart = heap._searchStart;
            u32 previous = searchStart;
            u32 candidate = headerAt(area, previous)->next;
            tRegionHeader* region = headerAt(area, candidate);
            if (candidate == 0 && searchStart != 0) {
                // The list head, of size 0: the walk goes on to the lowest region,
                // which the head's link names without waiting for this region.
                previous = 0;
                candidate = headerAt(area, 0)->next;
                region = headerAt(area, candidate);
            } else if (region->size < needed && candidate != searchStart) {
                previous = candidate;
                candidate = region->next;
                region = headerAt(area, candidate);
            }
            if (region->size < needed) {
                candidate = index.firstFit(searchStart + 1, heap._totalBlocks + 1, needed);
                if (candidate == 0) candidate = index.firstFit(1, searchStart + 1, needed);
                if (candidate == 0) {
                    mergeStatusCode(status, kStatusOutOfMemory);
                    return nullptr;
                }
                previous = index.regionBelow(candidate);
                region = headerAt(area, candidate);
            }
            if (region->size == needed) {
                headerAt(area, previous)->next = region->next;
                index.remove(candidate);
                --heap._freeRegions;
                block = candidate;
            } else {
                // Cut from the end of the region.
                const u32 oldSize = region->size;
                region->size -= needed;
                index.shrank(candidate, oldSize, region->size);
                block = candidate + region->size;
                headerAt(area, block)->size = needed;
            }
            headerAt(area, block)->next = 0;
            markBlockStart(heap._blockStarts, block, true);
            heap._freeBlocks -= needed;
            heap._usedBlocks += needed;
            ++heap._allocations;
            heap._searchStart = previous;
        }
        return heap._area + (std::size_t{block} + 1) * tStatus2Heap::kBlockSize;
    }

    [[gnu::noinline]] static void release(tStatus2Heap& heap, void* block, i32& status) noexcept
    {
        // The header must be a block of the area: from the first block to the last.
        u32 offset = 0;  // of the header
        if (!headerOffsetOf(heap._area, heap._totalBlocks, block, offset)) {
            mergeStatusCode(status, kStatusInvalidHeapBlock);
            return;
        }

        unsigned char* const area = heap._area;
        // In a signal handler that interrupted this thread's own heap operation the
        // block cannot be given back; it stays allocated.
        tSpinLockHolder lock(*heap._spinLock);
        if (!lock.taken()) {
            mergeStatusCode(status, kPalStatusSyncFailed);
            return;
        }
        runCriticalSectionHook();
        tRegionHeader* released = headerAt(area, offset);
        const u32 size = released->size;
        if (!blockStartsAt(heap._blockStarts, offset) || size == 0 || size > heap._totalBlocks + 1 - offset) {
            mergeStatusCode(status, kStatusInvalidHeapBlock);
            return;
        }

        // The free region after which the block lies: the one that begins last below
        // it, or the list head. The search start and the region after it are looked
        // at first (in a heap used one record at a time one of them is it); else the
        // index finds it.
        tFreeIndex index(area, heap._blockStarts, heap._totalBlocks);
        const auto fits = [offset](u32 region, u32 next) {
            return (region < offset && offset < next) || (next <= region && offset > region);
        };
        u32 previous = heap._searchStart;
        tRegionHeader* before = headerAt(area, previous);
        if (!fits(previous, before->next)) {
            previous = before->next;
            before = headerAt(area, previous);
            if (!fits(previous, before->next)) {
                previous = index.regionBelow(offset);
                before = headerAt(area, previous);
            }
        }
        const u32 next = before->next;
        if (previous + before->size > offset || (next != 0 && offset + size > next)) {
            mergeStatusCode(status, kStatusInvalidHeapBlock);
            return;
        }

        heap._usedBlocks -= size;
        heap._freeBlocks += size;
        markBlockStart(heap._blockStarts, offset, false);
        bool joinedNext = false;
        bool joinedPrevious = false;
        if (next != 0 && offset + size == next) {
            const tRegionHeader* following = headerAt(area, next);
            released->size += following->size;
            released->next = following->next;
            index.remove(next);
            joinedNext = true;
        } else {
            released->next = next;
        }
        if (previous != 0 && previous + before->size == offset) {
            before->size += released->size;
            before->next = released->next;
            index.grew(previous, before->size);
            joinedPrevious = true;
        } else {
            before->next = offset;
            index.add(offset, released->size);
        }
        heap._searchStart = previous;
        if (!joinedNext && !joinedPrevious)
            ++heap._freeRegions;
        else if (joinedNext && joinedPrevious)
            --heap._freeRegions;
        --heap._allocations;
    }
};

namespace {

// Whether the straight paths may run: no hook for the tests is set.
inline bool straightPathsMayRun() noexcept { return gCriticalSectionHook.load(std::memory_order_relaxed) == nullptr; }

}  // namespace

void* tStatus2Heap::allocateMemoryBlock(std::size_t size, i32& status) noexcept
{
    // The first region of the first-fit walk from the search start (past the
    // list head, of size 0), when it is larger than needed and the index's
    // largest size of its chunk stays right without a look at the chunk's
    // other regions: the block is cut from its end, as the general path cuts it.
    const u64 units = blocksFor(size);
    if (status >= 0 && _area != nullptr && units <= _totalBlocks && straightPathsMayRun() && _spinLock->tryAcquire()) {
        unsigned char* const area = _area;
        const u32 needed = static_cast<u32>(units);
        const u32 searchStart = _searchStart;
        u32 previous = searchStart;
        u32 candidate = headerAt(area, previous)->next;
        if (candidate == 0 && searchStart != 0) {
            previous = 0;
            candidate = headerAt(area, 0)->next;
        }
        tRegionHeader* const region = headerAt(area, candidate);
        const u32 oldSize = region->size;
        tFreeIndex index(area, _blockStarts, _totalBlocks);
        if (oldSize > needed && index.shrinksAtOnce(candidate, oldSize)) [[likely]] {
            const u32 newSize = oldSize - needed;
            region->size = newSize;
            index.shrankAtOnce(candidate, oldSize, newSize);
            const u32 block = candidate + newSize;
            tRegionHeader* const header = headerAt(area, block);
            header->size = needed;
            header->next = 0;
            markBlockStart(_blockStarts, block, true);
            _freeBlocks -= needed;
            _usedBlocks += needed;
            ++_allocations;
            _searchStart = previous;
            _spinLock->release();
            return area + (std::size_t{block} + 1) * kBlockSize;
        }
        _spinLock->release();
    }
    return tStatus2HeapPaths::allocate(*this, size, status);
}

void tStatus2Heap::releaseMemoryBlock(void* block, i32& status) noexcept
{
    // A valid block that directly follows the search start's region, or the
    // region after it, and ends before the next region: it joins the region
    // before it, which grows, as on the general path.
    u32 offset = 0;  // of the header
    if (headerOffsetOf(_area, _totalBlocks, block, offset) && straightPathsMayRun() && _spinLock->tryAcquire()) {
        unsigned char* const area = _area;
        tRegionHeader* const released = headerAt(area, offset);
        const u32 size = released->size;
        u32 previous = _searchStart;
        tRegionHeader* before = headerAt(area, previous);
        if (previous == 0 || previous + before->size != offset) {
            previous = before->next;
            before = headerAt(area, previous);
        }
        const u32 next = before->next;
        if (previous != 0 && previous + before->size == offset && blockStartsAt(_blockStarts, offset) && size != 0 &&
            size <= _totalBlocks + 1 - offset && (next == 0 || offset + size < next)) [[likely]] {
            _usedBlocks -= size;
            _freeBlocks += size;
            markBlockStart(_blockStarts, offset, false);
            released->next = next;
            before->size += size;
            tFreeIndex(area, _blockStarts, _totalBlocks).grew(previous, before->size);
            _searchStart = previous;
            --_allocations;
            _spinLock->release();
            return;
        }
        _spinLock->release();
    }
    tStatus2HeapPaths::release(*this, block, status);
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
    const tFreeIndex index(_area, _blockStarts, _totalBlocks);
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
        // The index knows the region, and its chunk's largest size.
        if (!index.isStart(region) || index.largestIn(region / kChunkBits) < header->size) return false;
        ++regions;
        freeBlocks += header->size;
        end = region + header->size;
    }
    return searchStartListed && regions == _freeRegions && freeBlocks == _freeBlocks && index.agreesWith(regions) &&
           _freeBlocks + _usedBlocks == _totalBlocks;
}

// ---------------------------------------------------------------------------

// A process forked while another thread is inside an operation of the
// library's heap would begin with the lock of a thread it does not have, and
// its first status record would wait for ever.
struct tStatus2HeapFork {
    static tSpinLock* lockOf(tStatus2Heap& heap) noexcept { return heap._spinLock; }
};

namespace {
tSpinLock* gHeldForFork = nullptr;  // what the last preparation took
}  // namespace

void lockLibraryHeapForFork() noexcept
{
    tStatus2Heap* heap = gLibraryHeap;
    tSpinLock* lock = heap != nullptr ? tStatus2HeapFork::lockOf(*heap) : nullptr;
    // Refused when the forking thread holds it itself (a handler that
    // interrupted its own heap operation): that operation goes on in both
    // processes once the handler returns.
    gHeldForFork = lock != nullptr && lock->acquire() ? lock : nullptr;
}

void unlockLibraryHeapInParent() noexcept
{
    if (tSpinLock* lock = std::exchange(gHeldForFork, nullptr)) lock->release();
}

void unlockLibraryHeapInChild() noexcept
{
    if (tSpinLock* lock = std::exchange(gHeldForFork, nullptr)) lock->releaseInForkChild();
}

void createLibraryHeap(i32& status) noexcept
{
    if (status < 0 || gLibraryHeap != nullptr) return;
    registerForkHandlers();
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
