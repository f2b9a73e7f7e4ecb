/*
 * Routes every form of new and delete on a description, and the status heap's object allocator,
 * through one set of helpers over the library's heap, so storage from one form can be released by
 * another. Forms without a status show failure only by returning null. Forms with a status refuse
 * the request when it already holds an error, and record exhaustion on it. The memory flags are
 * accepted but not read.
 */
#include <talvenp/iStatus2Description.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2Heap.h>

#include "status/classRegistration.h"
#include "status/statusHeapInternal.h"

namespace nTALVEN100 {

namespace {

void* allocateFromHeap(std::size_t size) noexcept { return allocateFromLibraryHeap(size); }

void* allocateFromHeap(std::size_t size, i32* status) noexcept
{
    // A null status pointer is allowed: the null result is then the only sign of failure. Positive
    // codes do not stop the allocation.
    if (status != nullptr && *status < 0) return nullptr;
    void* block = allocateFromHeap(size);
    // The heap's own code was dropped further down, so a heap that does not exist and a full one
    // both end up here as kStatusOutOfMemory.
    if (block == nullptr && status != nullptr) mergeStatusCode(*status, kStatusOutOfMemory);
    return block;
}

void releaseToHeap(void* block) noexcept { releaseToLibraryHeap(block); }

}  // namespace

iStatus2Description::~iStatus2Description() = default;

void iStatus2Description::toString(char* buffer, u32 size) const noexcept
{
    // The default text is empty. The size includes the terminator, so 1 is enough, and with 0 the
    // buffer stays untouched.
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
}

// Being noexcept makes a new-expression test the result and skip the constructor when it is null.
void* iStatus2Description::operator new(std::size_t size) noexcept { return allocateFromHeap(size); }
void* iStatus2Description::operator new(std::size_t size, tMemAllocationFlags) noexcept
{
    return allocateFromHeap(size);
}
void* iStatus2Description::operator new(std::size_t size, tMemAllocationFlags, i32* status) noexcept
{
    return allocateFromHeap(size, status);
}
void* iStatus2Description::operator new[](std::size_t size) noexcept { return allocateFromHeap(size); }
void* iStatus2Description::operator new[](std::size_t size, tMemAllocationFlags) noexcept
{
    return allocateFromHeap(size);
}
void* iStatus2Description::operator new[](std::size_t size, tMemAllocationFlags, i32* status) noexcept
{
    return allocateFromHeap(size, status);
}
void iStatus2Description::operator delete(void* block) noexcept { releaseToHeap(block); }
void iStatus2Description::operator delete[](void* block) noexcept { releaseToHeap(block); }

void* tStatus2HeapObjectAllocator::allocate(std::size_t size, i32& status) noexcept
{
    return allocateFromHeap(size, &status);
}

void tStatus2HeapObjectAllocator::release(void* storage) noexcept { releaseToHeap(storage); }

}  // namespace nTALVEN100

TALVEN_REGISTER_INTERFACE(nTALVEN100::iStatus2Description, "nTALVEN100::iStatus2Description")
