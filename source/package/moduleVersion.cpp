/*
 * Reports the range of versions this library serves and tests a component's wanted range against
 * it. The two fit when they overlap; compareVersion merges the verdict into the caller's status
 * and prints both ranges when that status ends up negative.
 */
#include <qzpal/debug.h>
#include <talvenp/moduleVersion.h>
#include <talvenp/statusCodes.h>

#include "package/moduleVersionInternal.h"

namespace nTALVEN100 {

tSSVersion getCurrentVersion(i32&) noexcept { return kLibraryVersion; }

tSSVersion getOldestCompatibleVersion(i32&) noexcept { return kOldestCompatibleVersion; }

void compareVersion(const tSSVersion& newest, const tSSVersion& oldest, i32& status, const char* componentName) noexcept
{
    // An earlier failure is kept as it is, with no check and no message.
    if (status < 0) return;
    i32 result = kStatusSuccess;
    // Inversion is tested first because each later test looks at one end only. Wanting exactly
    // 2.2.0f0 gives kStatusNeedsNewerLibrary, since 1.8.0f0 is below it; 1.8.0a13 to 2.2.0f0
    // passes.
    if (newest < oldest)
        result = kStatusInvertedVersionRange;
    else if (newest < kOldestCompatibleVersion)
        result = kStatusRangeTooOld;
    else if (kLibraryVersion < oldest)
        result = kStatusNeedsNewerLibrary;
    mergeStatusCode(status, result);
    if (status >= 0) return;

    const tVersionText wantedOldest(oldest);
    const tVersionText wantedNewest(newest);
    const tVersionText servedOldest(kOldestCompatibleVersion);
    const tVersionText servedNewest(kLibraryVersion);
    if (componentName != nullptr)
        ssprintf(
            "[talvenp] version check failed with status = %d. Component '%s' desires the range %s - %s "
            "however the installed range is %s - %s\n",
            status, componentName, wantedOldest.text, wantedNewest.text, servedOldest.text, servedNewest.text);
    else
        ssprintf(
            "[talvenp] version check failed with status = %d. The calling component desires the range "
            "%s - %s however the installed range is %s - %s\n",
            status, wantedOldest.text, wantedNewest.text, servedOldest.text, servedNewest.text);
}

}  // namespace nTALVEN100
