// The module's package steps on ELF hosts: what happens when the library is
// loaded into a process and unloaded again.
#include "package/modulePackage.h"

#include <qzorb/version.h>
#include <qzpal/debug.h>
#include <qzpal/version.h>
#include <talvenp/statusCodes.h>

#include "package/moduleVersionInternal.h"
#include "status/statusHeapInternal.h"

#include <atomic>
#include <cstddef>
#include <dlfcn.h>

namespace nTALVEN100 {

const char kModuleName[] = "talvenp.dll";

namespace {

// ---------------------------------------------------------------------------
// Build identification, put together by the compiler.

#if defined(__linux__)
#define TALVEN_BUILD_SYSTEM "linux"
#else
#define TALVEN_BUILD_SYSTEM "unix"
#endif

#if defined(__x86_64__)
#define TALVEN_BUILD_PROCESSOR "x86_64"
#elif defined(__aarch64__)
#define TALVEN_BUILD_PROCESSOR "aarch64"
#elif defined(__i386__)
#define TALVEN_BUILD_PROCESSOR "x86"
#elif defined(__s390x__)
#define TALVEN_BUILD_PROCESSOR "s390x"
#else
#define TALVEN_BUILD_PROCESSOR "unknown"
#endif

#if defined(__clang__)
#define TALVEN_BUILD_TOOLCHAIN "clang"
#elif defined(__GNUC__)
#define TALVEN_BUILD_TOOLCHAIN "gcc"
#else
#define TALVEN_BUILD_TOOLCHAIN "unknown"
#endif

#if defined(NDEBUG)
#define TALVEN_BUILD_FLAVOUR "release"
#else
#define TALVEN_BUILD_FLAVOUR "debug"
#endif

constexpr const char kBuildConfiguration[] =
    "talvenp/" TALVEN_BUILD_SYSTEM "/" TALVEN_BUILD_PROCESSOR "/" TALVEN_BUILD_TOOLCHAIN "/" TALVEN_BUILD_FLAVOUR;

struct tBuildIdentification {
    char text[96];
};

// The month of __DATE__ ("Mar 14 2025") as two digits; "00" when unknown.
constexpr int monthOf(const char* date) noexcept
{
    constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int m = 0; m < 12; ++m)
        if (date[0] == kMonths[3 * m] && date[1] == kMonths[3 * m + 1] && date[2] == kMonths[3 * m + 2]) return m + 1;
    return 0;
}

// "1.8.0f0 yyyy/mm/dd hh:mm:ss " and the build configuration.
constexpr tBuildIdentification makeBuildIdentification(const char* date, const char* time) noexcept
{
    tBuildIdentification id{};
    std::size_t n = 0;
    auto append = [&](const char* text) {
        while (*text != '\0' && n + 1 < sizeof id.text) id.text[n++] = *text++;
    };
    auto appendChar = [&](char c) {
        if (n + 1 < sizeof id.text) id.text[n++] = c;
    };
    append("1.8.0f0 ");
    for (int i = 7; i < 11; ++i) appendChar(date[i]);
    appendChar('/');
    const int month = monthOf(date);
    appendChar(static_cast<char>('0' + month / 10));
    appendChar(static_cast<char>('0' + month % 10));
    appendChar('/');
    appendChar(date[4] == ' ' ? '0' : date[4]);
    appendChar(date[5]);
    appendChar(' ');
    for (int i = 0; i < 8; ++i) appendChar(time[i]);
    appendChar(' ');
    append(kBuildConfiguration);
    id.text[n] = '\0';
    return id;
}

constexpr tBuildIdentification kBuildIdentification = makeBuildIdentification(__DATE__, __TIME__);

// ---------------------------------------------------------------------------

// Set while the module is loaded and started; cleared at the start of every
// process attach, left as they are by the detach.
bool gLoaded = false;
bool gStarted = false;
std::atomic<bool> gProcessEnding{false};

const char kEventSource[] = "ssMain";

void reportStep(tPackageStep step) noexcept
{
    pkgModulePackageEventLog(step, kModuleName, kBuildIdentification.text, kEventSource,
                             reinterpret_cast<const void*>(&modulePackageStep));
}

// The versions of the platform layer and the object broker. A mismatch is
// printed; the step's status stays as it was, so it never stops the load.
void checkDependencies(const i32& status) noexcept
{
    if (status < 0) return;
    i32 local = kStatusSuccess;
    mergeStatusCode(local, palCompareVersion(kNewestPlatformVersion, kOldestPlatformVersion));
    if (local < 0) {
        ssprintf(
            "[talvenp] version check against dependency 'QZ-PAL' failed with status = %d. This component "
            "desires the range %s - %s however the installed QZ-PAL supports the range %s - %s\n",
            local, tVersionText(kOldestPlatformVersion).text, tVersionText(kNewestPlatformVersion).text,
            tVersionText(palGetOldestCompatibleVersion()).text, tVersionText(palGetCurrentVersion()).text);
        local = kStatusSuccess;
    }
    nQZORB100::compareVersion(kNewestBrokerVersion, kOldestBrokerVersion, local, "talvenp");
    if (local < 0) ssprintf("[talvenp] version check against dependency 'qzorb' failed with status = %d\n", local);
}

bool processAttach() noexcept
{
    gLoaded = false;
    gStarted = false;
    reportStep(kStepLoad);
    const i32 status = modulePackageStep(kStepLoad);
    if (status < 0) {
        // The location names where the original Windows package reported it;
        // log readers look for this text.
        palLogEvent("ssUser", ".\\source\\package\\windows\\tmplW32:80 - ", 10, "",
                    "DllMain(DLL_PROCESS_ATTACH) of %s failed with status %d\n", getModuleFilePath(), status);
        return false;
    }
    gLoaded = true;
    reportStep(kStepStart);
    modulePackageStep(kStepStart);
    gStarted = true;
    return true;
}

void processDetach() noexcept
{
    if (gStarted) {
        modulePackageStep(kStepStop);
        reportStep(kStepStop);
    }
    if (gLoaded) {
        modulePackageStep(kStepUnload);
        reportStep(kStepUnload);
    }
}

}  // namespace

bool processIsEnding() noexcept { return gProcessEnding.load(std::memory_order_relaxed); }

void noteProcessEnding() noexcept { gProcessEnding.store(true, std::memory_order_relaxed); }

i32 modulePackageStep(u32 step) noexcept
{
    i32 status = kStatusSuccess;
    switch (step) {
        case kStepLoad: {
            checkDependencies(status);
            // A heap that cannot be made, or whose lock cannot be opened, fails the load.
            i32 heapStatus = kStatusSuccess;
            createLibraryHeap(heapStatus);
            mergeStatusCode(status, heapStatus);
            break;
        }
        case kStepUnload:
            if (!processIsEnding()) destroyLibraryHeap();
            break;
        default:
            break;
    }
    return status;
}

bool moduleEntryPoint(tModuleEntryReason reason) noexcept
{
    switch (reason) {
        case kReasonProcessAttach:
            return processAttach();
        case kReasonProcessDetach:
            processDetach();
            return true;
        case kReasonThreadAttach:
            modulePackageStep(kStepThreadAttach);
            return true;
        case kReasonThreadDetach:
            modulePackageStep(kStepThreadDetach);
            return true;
    }
    return true;
}

tModuleState getModuleState() noexcept { return {gLoaded, gStarted}; }

const char* getBuildIdentification() noexcept { return kBuildIdentification.text; }

const char* getModuleFilePath() noexcept
{
    Dl_info info;
    if (dladdr(reinterpret_cast<const void*>(&modulePackageStep), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return "Unknown";
    // The loader keeps the name as long as the module is loaded.
    return info.dli_fname;
}

}  // namespace nTALVEN100
