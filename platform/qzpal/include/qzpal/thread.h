#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

class QZPAL_API tThreadUtility {
public:
    // The kernel's id of the calling thread, cached per thread.
    static u32 getCurrentThreadId() noexcept;
};
