/*
 * Hands out malloc blocks and counts them, and can make chosen attempts fail on request. Each
 * allocation passes through shouldFail, which numbers it; failNth and failAfter turn a distance
 * from now into such a number. A failure, injected or real, gives null and is merged into the
 * caller's status.
 */
#include <qzpal/memory.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<u64> gAttempts{0};
std::atomic<u64> gFailAt{0};                       // attempt number that fails; 0 = none
std::atomic<u64> gFailFrom{~static_cast<u64>(0)};  // attempts beyond this number fail
std::atomic<u64> gInjected{0};
std::atomic<u64> gLive{0};
// A running total: freeing a block does not lower it.
std::atomic<u64> gBytes{0};

bool shouldFail() noexcept
{
    // Numbers start at 1, which leaves 0 free to mean none in gFailAt.
    const u64 attempt = gAttempts.fetch_add(1, std::memory_order_relaxed) + 1;
    const u64 failAt = gFailAt.load(std::memory_order_relaxed);
    if ((failAt != 0 && attempt == failAt) || attempt > gFailFrom.load(std::memory_order_relaxed)) {
        gInjected.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

}  // namespace

void* _memNewUsingCRT(std::size_t size, tMemAllocationFlags, i32* status) noexcept
{
    // malloc(0) may return null, which would pass for exhaustion here.
    const std::size_t bytes = size != 0 ? size : 1;
    void* block = shouldFail() ? nullptr : std::malloc(bytes);
    if (block == nullptr) {
        palMergeStatus(status, kPalStatusOutOfMemory);
        return nullptr;
    }
    gLive.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(bytes, std::memory_order_relaxed);
    return block;
}

void _memDelete(void* pointer) noexcept
{
    if (pointer == nullptr) return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
    std::free(pointer);
}

void tMemFaultInjection::failNth(u64 n) noexcept
{
    // After 10 attempts, failNth(1) stores 11: the next attempt fails, later ones succeed.
    gFailAt.store(n == 0 ? 0 : gAttempts.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void tMemFaultInjection::failAfter(u64 n) noexcept
{
    const u64 off = ~static_cast<u64>(0);
    // After 10 attempts, failAfter(2) stores 12, so attempts from 13 on fail. All ones stays as it
    // is, since adding would wrap.
    gFailFrom.store(n == off ? off : gAttempts.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void tMemFaultInjection::reset() noexcept
{
    gFailAt.store(0, std::memory_order_relaxed);
    gFailFrom.store(~static_cast<u64>(0), std::memory_order_relaxed);
    gInjected.store(0, std::memory_order_relaxed);
}

u64 tMemFaultInjection::allocationCount() noexcept { return gAttempts.load(std::memory_order_relaxed); }
u64 tMemFaultInjection::injectedFailures() noexcept { return gInjected.load(std::memory_order_relaxed); }
u64 tMemFaultInjection::liveBlocks() noexcept { return gLive.load(std::memory_order_relaxed); }
u64 tMemFaultInjection::allocatedBytes() noexcept { return gBytes.load(std::memory_order_relaxed); }

bool tMemBlockReferenceBase::allocate(std::size_t size, tMemAllocationFlags flags, i32* status) noexcept
{
    // Allocating before release keeps the old block and size when this fails.
    void* block = _memNewUsingCRT(size, flags, status);
    if (block == nullptr) return false;
    release();
    _pointer = block;
    _size = size;
    return true;
}

void tMemBlockReferenceBase::release() noexcept
{
    _memDelete(_pointer);
    _pointer = nullptr;
    _size = 0;
}
