#pragma once
#include <qzorb/interfaces.h>
#include <qzpal/memory.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>

#include <cstddef>

namespace nTALVEN100 {

// The abstract base of status descriptions, registered as
// "nTALVEN100::iStatus2Description". Objects of classes derived from it that are
// made with new (or by their class factory, for classes that choose the heap)
// live in the status-description heap.
class TALVEN_API iStatus2Description : public virtual nQZORB100::iCloneableExternalizable {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iStatus2Description, nQZORB100::iCloneableExternalizable)

    iStatus2Description() noexcept = default;
    iStatus2Description(const iStatus2Description&) noexcept = default;
    ~iStatus2Description() override;

    // The description as text: the base writes an empty string (a 0 byte into
    // the first character) when the buffer is not null and size is not 0.
    virtual void toString(char* buffer, u32 size) const noexcept;

    // Memory from the library's status-description heap. Without a status they
    // report failure only by a null result. The third form returns null without
    // allocating when the status holds an error, and merges -50352 when the heap
    // has no room (or no heap exists). The flags are not used.
    static void* operator new(std::size_t size) noexcept;
    static void* operator new(std::size_t size, tMemAllocationFlags flags) noexcept;
    static void* operator new(std::size_t size, tMemAllocationFlags flags, i32* status) noexcept;
    static void* operator new[](std::size_t size) noexcept;
    static void* operator new[](std::size_t size, tMemAllocationFlags flags) noexcept;
    static void* operator new[](std::size_t size, tMemAllocationFlags flags, i32* status) noexcept;
    // Gives the block back to the heap; errors are not reported.
    static void operator delete(void* block) noexcept;
    static void operator delete[](void* block) noexcept;
};

}  // namespace nTALVEN100
