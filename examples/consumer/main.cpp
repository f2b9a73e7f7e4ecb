// A component outside the talvenp tree: it names itself once, checks its
// input, traces its work and reports a failure in a status.
#define TALVEN_COMPONENT_NAME "consumer"
#define TALVEN_COMPONENT_VERSION 0x0100C001u

#include <talvenp/talvenp.h>

#include <cstdio>
#include <cstdlib>

using namespace nTALVEN100;

namespace {

// Parses a percentage; an out-of-range value is recorded on the status.
u32 parsePercent(const char* text, tStatus2& status)
{
    TALVEN_TRACE_SCOPE_OF(100, "parsePercent", nullptr, &status);
    TALVEN_REQUIRE("default", text != nullptr);
    const u32 value = static_cast<u32>(std::strtoul(text, nullptr, 0));
    TALVEN_TRACE_LINE(100, "text=", text, " value=", value);
    if (value > 100) status.setCode(-1, TALVEN_COMPONENT_NAME, __FILE__, __LINE__);
    return value;
}

}  // namespace

int main()
{
    // A shorter prefix: no file names, a narrower column.
    tTrace::getInstance().configure("--filename off --prefixwidth 24");

    tStatus2 good;
    tStatus2 bad;
    const u32 value = parsePercent("42", good);
    parsePercent("0x1FF", bad);
    std::printf("consumer: talvenp works: 42 reads %u (status %d), 0x1FF is refused (status %d)\n",
                static_cast<unsigned>(value), static_cast<int>(good.getCode()), static_cast<int>(bad.getCode()));
    return value == 42 && good.isNotFatal() && bad.isFatal() ? 0 : 1;
}
