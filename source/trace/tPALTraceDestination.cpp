/*
 * Passes trace text straight on to the debugger output through one static object, so opening,
 * closing and configuring it involve no work.
 */
#include <qzpal/debug.h>
#include <talvenp/tPALTraceDestination.h>

#include "configuration/optionText.h"
#include "package/initOrder.h"
#include "trace/traceStatics.h"

#include <cstdint>

namespace nTALVEN100 {

TALVEN_INIT(TALVEN_INIT_PRIORITY_DESTINATIONS) tPALTraceDestination tTraceStaticObjects::palDestination;

// The object is static, so this needs no allocation that could fail and can return a reference,
// where the serial destination returns a pointer that may be null.
tPALTraceDestination& tPALTraceDestination::getInstance() noexcept { return tTraceStaticObjects::palDestination; }

tPALTraceDestination::~tPALTraceDestination() = default;

// What ssprintf prints with the formats "%.*s" and "%s", handed to the
// debugger output as they stand, neither formatted nor copied.
iTraceDestination& tPALTraceDestination::put(const char* text, unsigned int count)
{
    if (text != nullptr && count != 0) palDebugOutputText(text, count);
    return *this;
}

iTraceDestination& tPALTraceDestination::put(const char* text)
{
    // The length is not measured here: SIZE_MAX sets no practical limit, so the terminator ends
    // the text.
    if (text != nullptr) palDebugOutputText(text, SIZE_MAX);
    return *this;
}

void tPALTraceDestination::configure(int, char**) {}

char* tPALTraceDestination::inquire(char* buffer, unsigned int size, unsigned int* length)
{
    tOptionTextWriter writer(buffer, size);
    writer.put(" --destination pal");
    return writer.finish(length);
}

// Nonzero means success; the serial destination returns 0 when it gets no bus or handle.
unsigned long tPALTraceDestination::open() { return 1; }

void tPALTraceDestination::close() {}

const char* tPALTraceDestination::getDescription() const { return "PAL print to debugger"; }

}  // namespace nTALVEN100
