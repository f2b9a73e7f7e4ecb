#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

// The platform's packed 32-bit version: major in bits 31-24, minor 23-20, update
// 19-16, phase 15-14, build 13-0. Versions compare as unsigned numbers.
// Phases and their letters in the text form: 0 "d" (development), 1 "a" (alpha),
// 2 "b" (beta), 3 "f" (final). 0x0180C000 reads "1.8.0f0".
class QZPAL_API tSSVersion {
public:
    enum tPhase : u32 { kPhaseDevelopment = 0, kPhaseAlpha = 1, kPhaseBeta = 2, kPhaseFinal = 3 };
    // Room that the text forms need: "255.15.15f16383" and its terminator.
    enum : unsigned { kTextSize = 16, kInterfaceTextSize = 20 };

    constexpr tSSVersion() noexcept : _value(0) {}
    constexpr explicit tSSVersion(u32 packed) noexcept : _value(packed) {}
    constexpr tSSVersion(u32 major, u32 minor, u32 update, u32 phase, u32 build) noexcept
        : _value(((major & 0xFFu) << 24) | ((minor & 0xFu) << 20) | ((update & 0xFu) << 16) | ((phase & 0x3u) << 14) |
                 (build & 0x3FFFu))
    {}

    constexpr u32 getValue() const noexcept { return _value; }
    constexpr u32 getMajor() const noexcept { return _value >> 24; }
    constexpr u32 getMinor() const noexcept { return (_value >> 20) & 0xFu; }
    constexpr u32 getUpdate() const noexcept { return (_value >> 16) & 0xFu; }
    constexpr u32 getPhase() const noexcept { return (_value >> 14) & 0x3u; }
    constexpr u32 getBuild() const noexcept { return _value & 0x3FFFu; }

    // Writes the text ("1.8.0f0") into buffer, which holds kTextSize characters.
    // Returns the position of the terminator.
    char* toString(char* buffer) const noexcept;
    // The same text, for interfaces that reserve kInterfaceTextSize characters.
    char* toStringInterface(char* buffer) const noexcept;

    friend constexpr bool operator==(tSSVersion a, tSSVersion b) noexcept { return a._value == b._value; }
    friend constexpr bool operator!=(tSSVersion a, tSSVersion b) noexcept { return a._value != b._value; }
    friend constexpr bool operator<(tSSVersion a, tSSVersion b) noexcept { return a._value < b._value; }
    friend constexpr bool operator<=(tSSVersion a, tSSVersion b) noexcept { return a._value <= b._value; }
    friend constexpr bool operator>(tSSVersion a, tSSVersion b) noexcept { return a._value > b._value; }
    friend constexpr bool operator>=(tSSVersion a, tSSVersion b) noexcept { return a._value >= b._value; }

private:
    u32 _value;
};

// The layer's own version and the oldest version it stays compatible with.
QZPAL_API tSSVersion palGetCurrentVersion() noexcept;
QZPAL_API tSSVersion palGetOldestCompatibleVersion() noexcept;
// Whether the layer serves a caller that works with versions oldest..newest:
// 0 when it does, a negative code when not (-50000 an inverted range, -50253 the
// range ends before the layer's oldest version, -50252 the caller needs a newer layer).
QZPAL_API i32 palCompareVersion(const tSSVersion& newest, const tSSVersion& oldest) noexcept;
// Test hook: make the layer report other versions (both 0 restores its own).
QZPAL_API void palSetReportedVersionForTesting(tSSVersion current, tSSVersion oldest) noexcept;
