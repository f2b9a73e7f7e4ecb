#pragma once
#include <qzpal/version.h>

namespace nTALVEN100 {

// The versions of this library and of the libraries it depends on.
inline constexpr tSSVersion kLibraryVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0);              // 1.8.0f0
inline constexpr tSSVersion kOldestCompatibleVersion(1, 0, 0, tSSVersion::kPhaseAlpha, 3584);  // 1.0.0a3584
// The range of the platform layer this library works with.
inline constexpr tSSVersion kNewestPlatformVersion(2, 2, 0, tSSVersion::kPhaseFinal, 0);   // 2.2.0f0
inline constexpr tSSVersion kOldestPlatformVersion(1, 8, 0, tSSVersion::kPhaseAlpha, 13);  // 1.8.0a13
// The range of the object broker this library works with.
inline constexpr tSSVersion kNewestBrokerVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0);  // 1.8.0f0
inline constexpr tSSVersion kOldestBrokerVersion(1, 0, 0, tSSVersion::kPhaseAlpha, 0);  // 1.0.0a0

static_assert(kLibraryVersion.getValue() == 0x0180C000u);
static_assert(kOldestCompatibleVersion.getValue() == 0x01004E00u);
static_assert(kNewestPlatformVersion.getValue() == 0x0220C000u);
static_assert(kOldestPlatformVersion.getValue() == 0x0180400Du);
static_assert(kNewestBrokerVersion.getValue() == 0x0180C000u);
static_assert(kOldestBrokerVersion.getValue() == 0x01004000u);

// The text form of a version, for messages: tVersionText(version).text.
struct tVersionText {
    explicit tVersionText(tSSVersion version) noexcept { version.toString(text); }
    char text[tSSVersion::kTextSize];
};

}  // namespace nTALVEN100
