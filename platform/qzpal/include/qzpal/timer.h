#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

// Time-unit codes of the platform timer.
enum tTimeUnit : u32 {
    kTimeUnitHour = 0,
    kTimeUnitMinute = 1,
    kTimeUnitSecond = 2,
    kTimeUnitMillisecond = 3,
    kTimeUnitMicrosecond = 4,
    kTimeUnitNanosecond = 5,
    kTimeUnitCount = 6
};

// A monotonic counter that is cheap to read. Its ticks last
// getResolutionValue() units of getResolutionTimeUnit().
class QZPAL_API tTimerTimebaseEfficient {
public:
    static u64 getCounterValue() noexcept;
    static u64 getResolutionValue() noexcept;
    static u32 getResolutionTimeUnit() noexcept;
};

struct QZPAL_API tTimerUtility {
    // conversionTable[from][to]: how many units `to` one unit `from` holds, for
    // `to` no coarser than `from`; 0 where `to` is coarser.
    static const u64 conversionTable[kTimeUnitCount][kTimeUnitCount];
    // The number of counter ticks that `amount` units of `unit` last (at least 1).
    static u64 ticksFor(u64 amount, u32 unit) noexcept;
};
