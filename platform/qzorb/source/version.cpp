/*
 * Tells callers which range of versions is installed and checks a component's wanted range against
 * it. Each end of the installed range is a constant that an atomic can replace, and the check
 * reads both through the getters, so a replaced end counts there too. A mismatch is reported
 * through the status and described in a formatted message.
 */
#include <qzorb/status.h>
#include <qzorb/version.h>
#include <qzpal/debug.h>

#include <atomic>

namespace nQZORB100 {

namespace {

constexpr u32 kCurrentVersion = 0x0180C000u;  // 1.8.0f0
constexpr u32 kOldestVersion = 0x01004000u;   // 1.0.0a0

// Zero means not replaced: the getters then fall back to the constant, so storing a version whose
// value is zero brings the constant back.
std::atomic<u32> gReportedCurrent{0};
std::atomic<u32> gReportedOldest{0};

}  // namespace

tSSVersion getCurrentVersion() noexcept
{
    const u32 reported = gReportedCurrent.load(std::memory_order_relaxed);
    return tSSVersion(reported != 0 ? reported : kCurrentVersion);
}

tSSVersion getOldestCompatibleVersion() noexcept
{
    const u32 reported = gReportedOldest.load(std::memory_order_relaxed);
    return tSSVersion(reported != 0 ? reported : kOldestVersion);
}

void orbSetReportedVersionForTesting(tSSVersion current, tSSVersion oldest) noexcept
{
    gReportedCurrent.store(current.getValue(), std::memory_order_relaxed);
    gReportedOldest.store(oldest.getValue(), std::memory_order_relaxed);
}

void compareVersion(const tSSVersion& newest, const tSSVersion& oldest, i32& status, const char* componentName) noexcept
{
    if (status < 0) return;
    const tSSVersion current = getCurrentVersion();
    const tSSVersion oldestServed = getOldestCompatibleVersion();
    i32 result = 0;
    // The inverted range is refused first, since the overlap tests below assume ordered ends.
    // Touching ends pass. With 1.0.0a0 to 1.8.0f0 installed, a component wanting 1.9 to 2.0 needs
    // a newer version, as current lies below its oldest.
    if (newest < oldest)
        result = kOrbStatusInvertedVersionRange;
    else if (newest < oldestServed)
        result = kOrbStatusRangeTooOld;
    else if (current < oldest)
        result = kOrbStatusNeedsNewerVersion;
    palMergeStatus(status, result);
    if (status >= 0) return;

    char wantedOldest[tSSVersion::kTextSize];
    char wantedNewest[tSSVersion::kTextSize];
    char servedOldest[tSSVersion::kTextSize];
    char servedNewest[tSSVersion::kTextSize];
    oldest.toString(wantedOldest);
    newest.toString(wantedNewest);
    oldestServed.toString(servedOldest);
    current.toString(servedNewest);
    if (componentName != nullptr)
        ssprintf(
            "[qzorb] version check failed with status = %d. Component '%s' desires the range %s - %s "
            "however the installed range is %s - %s\n",
            status, componentName, wantedOldest, wantedNewest, servedOldest, servedNewest);
    else
        ssprintf(
            "[qzorb] version check failed with status = %d. The calling component desires the range "
            "%s - %s however the installed range is %s - %s\n",
            status, wantedOldest, wantedNewest, servedOldest, servedNewest);
}

}  // namespace nQZORB100
