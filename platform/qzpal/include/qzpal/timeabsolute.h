#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

// A 16-byte absolute time. The layer fills it as four 32-bit words: seconds since
// the epoch (low, high), nanoseconds, and 0.
struct tSSTimeAbsolute {
    u32 word[4] = {0, 0, 0, 0};

    friend bool operator==(const tSSTimeAbsolute& a, const tSSTimeAbsolute& b) noexcept
    {
        return a.word[0] == b.word[0] && a.word[1] == b.word[1] && a.word[2] == b.word[2] && a.word[3] == b.word[3];
    }
};
static_assert(sizeof(tSSTimeAbsolute) == 16);

// The current wall-clock time.
QZPAL_API tSSTimeAbsolute palGetTimeAbsolute() noexcept;
