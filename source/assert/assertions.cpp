#include <qzpal/debug.h>
#include <qzpal/sync.h>
#include <talvenp/assertions.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tTrace.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace nTALVEN100 {

namespace {

// The verbosity of an assertion line: it passes the default filter ">=100".
constexpr unsigned int kAssertionVerbosity = 105;

inline const tAssertConfiguration& configuration() noexcept { return tAssertConfiguration::getInstance(); }

}  // namespace

bool evalRequire(const char* category, const char*, tSSVersion, unsigned int, const char*) noexcept
{
    return configuration().preconditionsAreEnabled(category);
}

bool evalEnsure(const char* category, const char*, tSSVersion, unsigned int, const char*) noexcept
{
    return configuration().postconditionsAreEnabled(category);
}

bool evalClassInvariant(const char* category, const char*, tSSVersion, unsigned int, const char*) noexcept
{
    return configuration().classInvariantsAreEnabled(category);
}

bool evalLoopInvariant(const char* category, const char*, tSSVersion, unsigned int, const char*) noexcept
{
    return configuration().loopInvariantsAreEnabled(category);
}

bool evalCheck(const char* category, const char*, tSSVersion, unsigned int, const char*) noexcept
{
    return configuration().checksAreEnabled(category);
}

bool evalException(const char* category, const char*, tSSVersion, unsigned int, const char*) noexcept
{
    return configuration().exceptionsAreEnabled(category);
}

void notificationAction(const char* category, const char* componentName, tSSVersion componentVersion,
                        unsigned int lineNumber, const char* fileName, const char* message) noexcept
{
    tTrace& trace = tTrace::getInstance();
    trace.putPrefix(componentName, componentVersion, lineNumber, fileName, kAssertionVerbosity, tTrace::kTraceNormal);
    if (category == nullptr) category = "";
    if (std::strcmp(category, "default") == 0)
        trace.put("ASSERTION FAILED: ");
    else if (std::strcmp(category, "warning") == 0)
        trace.put("ASSERTION WARNING: ");
    else
        trace.put("ASSERTION FAILED (").put(category).put("): ");
    trace.put(message).endl();
}

void continuationAction(const char* category, const char*, tSSVersion, unsigned int, const char*) noexcept
{
    if (configuration().terminateOnViolationIsEnabled(category)) terminate();
    if (configuration().breakOnViolationIsEnabled(category)) breakToDebugger();
}

void breakToDebugger() noexcept
{
    if (!configuration().hangOnBreakIsEnabled("default")) {
        ssHalt();
        return;
    }
    // The whole text is the format: it holds no conversion.
    ssprintf(
        "nTALVEN100::breakToDebugger(): Hanging, because an int 3 reboots PharLap. To cause int 3's instead, "
        "configure the default assertion category with '--hangonbreak off'");
    // The thread stays here for good, so that a debugger can be attached and
    // find it where the violation was reported. The lock is the documented
    // object to wait on; it is free, so the wait returns, and the thread then
    // waits for signals without end instead of spinning on the processor.
    iSync::tParam param{};
    param.word[0] = 1;
    param.word[1] = 4;
    param.word[2] = iSync::kKindLock;
    i32 status = 0;
    iSync* lock = syncOpen(param, &status);
    if (lock != nullptr && status >= 0) lock->wait(-1, nullptr);
    for (;;) pause();
}

void terminate() noexcept { std::exit(1); }

}  // namespace nTALVEN100
