// A module with debug information that the test loads by a path relative to
// the working directory, as a program loads its plugins ("./plugin.so").
#include <talvenp/tStatus2.h>

namespace {

__attribute__((noinline)) int recordRelative(nTALVEN100::tStatus2& status)
{
    status.setCode(-13, "relative", "relativeRecorder.cpp", 9);
    return status.getCode();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int callStackRecordRelative(nTALVEN100::tStatus2& status)
{
    return recordRelative(status) + 1;
}
