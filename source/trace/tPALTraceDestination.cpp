#include <qzpal/debug.h>
#include <talvenp/tPALTraceDestination.h>

#include "configuration/optionText.h"
#include "package/initOrder.h"
#include "trace/traceStatics.h"

#include <climits>

namespace nTALVEN100 {

TALVEN_INIT(TALVEN_INIT_PRIORITY_DESTINATIONS) tPALTraceDestination tTraceStaticObjects::palDestination;

tPALTraceDestination& tPALTraceDestination::getInstance() noexcept { return tTraceStaticObjects::palDestination; }

tPALTraceDestination::~tPALTraceDestination() = default;

iTraceDestination& tPALTraceDestination::put(const char* text, unsigned int count)
{
    // The precision keeps the output to count characters; a count beyond what a
    // precision can express is no limit for any text there is.
    if (text != nullptr && count != 0)
        ssprintf("%.*s", count > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(count), text);
    return *this;
}

iTraceDestination& tPALTraceDestination::put(const char* text)
{
    if (text != nullptr) ssprintf("%s", text);
    return *this;
}

void tPALTraceDestination::configure(int, char**) {}

char* tPALTraceDestination::inquire(char* buffer, unsigned int size, unsigned int* length)
{
    tOptionTextWriter writer(buffer, size);
    writer.put(" --destination pal");
    return writer.finish(length);
}

unsigned long tPALTraceDestination::open() { return 1; }

void tPALTraceDestination::close() {}

const char* tPALTraceDestination::getDescription() const { return "PAL print to debugger"; }

}  // namespace nTALVEN100
