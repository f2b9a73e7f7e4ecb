#pragma once
#include <qzorb/export.h>
#include <qzpal/types.h>
#include <qzpal/version.h>

namespace nQZORB100 {

// The broker's version (1.8.0f0) and the oldest version it stays compatible
// with (1.0.0a0).
QZORB_API tSSVersion getCurrentVersion() noexcept;
QZORB_API tSSVersion getOldestCompatibleVersion() noexcept;

// A caller's check that the broker serves its range of versions, oldest up to
// newest. Nothing with an error on entry. Otherwise merges -50000 when the range
// is inverted, else -50253 when it ends before the broker's oldest version, else
// -50252 when it starts after the broker's current version; on an error it prints
// "[qzorb] version check failed with status = ..." with the component name (when
// not null) and both ranges to the debugger output.
QZORB_API void compareVersion(const tSSVersion& newest, const tSSVersion& oldest, i32& status,
                              const char* componentName) noexcept;

// Test hook: make the broker report other versions (both 0 restores its own).
QZORB_API void orbSetReportedVersionForTesting(tSSVersion current, tSSVersion oldest) noexcept;

}  // namespace nQZORB100
