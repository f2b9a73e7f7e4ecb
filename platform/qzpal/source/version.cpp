/*
 * Answers which versions the layer serves and checks a caller's range against them. Two atomics
 * hold reported versions as raw values; while one is zero, the matching built-in constant is
 * returned, and the range check goes through the same two getters. The text conversion is separate
 * and touches no shared state.
 */
#include <qzpal/version.h>

#include <atomic>

namespace {

// The layer's own version and the oldest version whose callers it still serves.
constexpr tSSVersion kLayerVersion(2, 0, 0, tSSVersion::kPhaseFinal, 0);
constexpr tSSVersion kLayerOldestCompatible(1, 8, 0, tSSVersion::kPhaseAlpha, 0);

std::atomic<u32> gReportedCurrent{0};
std::atomic<u32> gReportedOldest{0};

// Digits come out lowest first and are written back in reverse: 105 is stored as 5, 0, 1. Zero
// still gives one digit, and no terminator is added.
char* writeDecimal(char* out, u32 value) noexcept
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

}  // namespace

char* tSSVersion::toString(char* buffer) const noexcept
{
    static constexpr char kPhaseLetters[4] = {'d', 'a', 'b', 'f'};
    char* p = writeDecimal(buffer, getMajor());
    *p++ = '.';
    p = writeDecimal(p, getMinor());
    *p++ = '.';
    p = writeDecimal(p, getUpdate());
    *p++ = kPhaseLetters[getPhase()];
    p = writeDecimal(p, getBuild());
    *p = '\0';
    return p;
}

char* tSSVersion::toStringInterface(char* buffer) const noexcept { return toString(buffer); }

tSSVersion palGetCurrentVersion() noexcept
{
    const u32 reported = gReportedCurrent.load(std::memory_order_relaxed);
    return reported != 0 ? tSSVersion(reported) : kLayerVersion;
}

tSSVersion palGetOldestCompatibleVersion() noexcept
{
    const u32 reported = gReportedOldest.load(std::memory_order_relaxed);
    return reported != 0 ? tSSVersion(reported) : kLayerOldestCompatible;
}

i32 palCompareVersion(const tSSVersion& newest, const tSSVersion& oldest) noexcept
{
    if (newest < oldest) return -50000;
    // Equal bounds pass. With nothing reported, a range that ends at 1.7.0 lies below 1.8.0 and
    // gives -50253.
    if (newest < palGetOldestCompatibleVersion()) return -50253;
    if (palGetCurrentVersion() < oldest) return -50252;
    return 0;
}

void palSetReportedVersionForTesting(tSSVersion current, tSSVersion oldest) noexcept
{
    gReportedCurrent.store(current.getValue(), std::memory_order_relaxed);
    gReportedOldest.store(oldest.getValue(), std::memory_order_relaxed);
}
