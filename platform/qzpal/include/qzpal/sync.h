#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

#include <cstdint>

// A synchronisation object of the layer. The system uses mutual-exclusion locks:
// the third entry of the table waits for the object, the fifth releases it.
class QZPAL_API iSync {
public:
    // The parameter record of syncOpen: six words.
    //   {1, 4, 0x100000, 0, 0, 0}            a private lock
    //   {1, 0, 1, name, 0, 0}                a process-wide mutex shared by name
    //   {1, 0, 3, name, token1, token2}      a process-wide mutex shared by kernel token
    struct tParam {
        std::uintptr_t word[6];
    };
    enum : std::uintptr_t { kKindLock = 0x100000, kKindNamedMutex = 1, kKindKernelMutex = 3 };

    virtual ~iSync();
    virtual u32 getKind() const noexcept = 0;
    // Waits for the object: timeout in milliseconds, -1 waits for ever. A wait
    // that ends by its timeout merges the warning kPalStatusTimeout.
    virtual void wait(i64 timeoutMilliseconds, i32* status) noexcept = 0;
    // Takes the object only when it is free; true when taken.
    virtual bool tryWait(i32* status) noexcept = 0;
    virtual void release(i32* status) noexcept = 0;
};

// Opens a synchronisation object; null (and an error in the status) when it
// cannot be had. Named and kernel-token records give the same object to every
// caller with the same name or token, counted; syncClose drops one count.
QZPAL_API iSync* syncOpen(const iSync::tParam& param, i32* status) noexcept;
QZPAL_API void syncClose(iSync* sync, i32* status) noexcept;

// Fault injection for tests, like that of the allocator.
struct QZPAL_API tSyncFaultInjection {
    static void failNth(u64 n) noexcept;  // the n-th syncOpen from now fails; 0 = off
    static void reset() noexcept;
};
