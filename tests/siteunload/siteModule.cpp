// A client module that uses every site macro: in a plain function, in an
// inline function, in a template (two instantiations) and in a lambda.
#define TALVEN_COMPONENT_NAME "unloadComp"
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 2, 0, tSSVersion::kPhaseFinal, 7)

#include <talvenp/talvenp.h>

#include <string>

using namespace nTALVEN100;

// The six check sites, on a condition that holds.
#define UNLOAD_EVERY_CHECK(value)                    \
    TALVEN_REQUIRE("default", (value) >= 0);         \
    TALVEN_ENSURE("default", (value) >= 0);          \
    TALVEN_CLASS_INVARIANT("default", (value) >= 0); \
    TALVEN_LOOP_INVARIANT("default", (value) >= 0);  \
    TALVEN_CHECK("default", (value) >= 0);           \
    TALVEN_EXCEPTION_CHECK("default", (value) >= 0)

namespace {

void everyMacro(int value, i32& code, tStatus2& status)
{
    TALVEN_TRACE_SCOPE(100, "everyMacro");
    TALVEN_TRACE_SCOPE_OF(100, "everyMacro of", &value, &code);
    TALVEN_TRACE_SCOPE_OF(100, "everyMacro with status", nullptr, &status);
    TALVEN_TRACE_LINE(100, "plain ", value);
    TALVEN_TRACE_LINE(50, "rejected ", value);
    TALVEN_TRACE_LINE(100, "string ", std::string("text"));
    TALVEN_TRACE_PREFIX(100).put("prefix ").put(value).endl();
    UNLOAD_EVERY_CHECK(value);
    const char* category = "default";
    TALVEN_CHECK(category, value >= 0);
}

}  // namespace

inline void inInlineFunction(int value)
{
    TALVEN_TRACE_SCOPE(100, "inline");
    TALVEN_TRACE_LINE(100, "inline ", value);
    TALVEN_TRACE_LINE(50, "inline rejected ", value);
    TALVEN_TRACE_PREFIX(100).put("inline prefix").endl();
    UNLOAD_EVERY_CHECK(value);
}

template <class tValue>
void inTemplate(tValue value)
{
    TALVEN_TRACE_SCOPE(100, "template");
    TALVEN_TRACE_LINE(100, "template ", value);
    TALVEN_TRACE_LINE(50, "template rejected ", value);
    TALVEN_TRACE_PREFIX(100).put("template prefix").endl();
    UNLOAD_EVERY_CHECK(value);
}

// Writes every kind of line into the caller's buffer, twice (the second time
// through what the sites kept), and returns the position reached.
extern "C" __attribute__((visibility("default"))) long talvenpSiteModuleRun(char* buffer, long size)
{
    long position = 0;
    {
        tCTFTraceDestination destination(buffer, position, size);
        tTrace::getInstance().setDestination(destination);
        i32 code = 0;
        tStatus2 status;
        auto inLambda = [](int value) {
            TALVEN_TRACE_LINE(100, "lambda ", value);
            TALVEN_CHECK("default", value >= 0);
        };
        for (int round = 0; round < 2; ++round) {
            everyMacro(round, code, status);
            inInlineFunction(round);
            inTemplate(round);
            inTemplate(static_cast<long>(round));
            inLambda(round);
        }
        // The destination switches the engine back to the PAL destination as it
        // goes.
    }
    return position;
}
