// A program for the debugger: it stops in inspect() with a status that has an
// origin and a description, the description itself and a status without
// origin, which the pretty-printers show.
#define TALVEN_COMPONENT_NAME "gauge"
#define TALVEN_COMPONENT_VERSION 0x0100C001u

#include <talvenp/talvenp.h>

using namespace nTALVEN100;

[[gnu::noinline]] void inspect(const tStatus2& status, const tStatus2Description& description, const tStatus2& plain)
{
    // Keeps the call and its arguments in an optimised build too.
    asm volatile("" : : "r"(&status), "r"(&description), "r"(&plain) : "memory");
}

int main()
{
    tStatus2 build;
    tStatus2Description description(build);
    description.addHeader(1, build);
    description.addReportItem(2, tIntrinsicTypeReportable<u32>(1800u), build);
    description.addReportItem(3, tBoundedRangeReportable<u32>(100u, 1500u), build);
    description.addNewline(build);

    tStatus2 status;
    status.setCode(-4711, TALVEN_COMPONENT_NAME, "gauge/sensor.cpp", 42);
    status.setDescription(description);
    tStatus2 plain;
    inspect(status, description, plain);
    return build.isNotFatal() ? 0 : 1;
}
