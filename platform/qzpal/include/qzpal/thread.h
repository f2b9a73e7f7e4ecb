#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

class QZPAL_API tThreadUtility {
public:
    // The kernel's id of the calling thread, cached per thread (and asked again
    // in the child of a fork).
    static u32 getCurrentThreadId() noexcept;
};
