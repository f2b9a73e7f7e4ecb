#pragma once
#include <qzpal/types.h>
#include <qzpal/version.h>
#include <talvenp/export.h>

namespace nTALVEN100 {

// The library's version, 1.8.0f0 (0x0180C000). The status is not looked at.
TALVEN_API tSSVersion getCurrentVersion(i32& status) noexcept;
// The oldest version whose callers this library still serves, 1.0.0a3584
// (0x01004E00). The status is not looked at.
TALVEN_API tSSVersion getOldestCompatibleVersion(i32& status) noexcept;

// A caller's check that the installed library suits it: the caller works with
// the versions from oldest up to newest. Nothing happens when the status holds
// an error. Otherwise, by the merge rule, -50000 when the range is inverted,
// else -50253 when it ends before the oldest version served, else -50252 when
// it starts after the current version. When the status then holds an error, a
// message naming both ranges (and the component, when it is not null) goes to
// the debugger output.
TALVEN_API void compareVersion(const tSSVersion& newest, const tSSVersion& oldest, i32& status,
                               const char* componentName) noexcept;

}  // namespace nTALVEN100
