// A module built without debug information and stripped of its symbol table:
// the status is recorded in a function that no table names.
#include <talvenp/tStatus2.h>

namespace {

__attribute__((noinline)) int recordHere(nTALVEN100::tStatus2& status)
{
    status.setCode(-9, "nodebug", "recorder.cpp", 9);
    return status.getCode();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int callStackRecordWithoutDebugInfo(nTALVEN100::tStatus2& status)
{
    return recordHere(status) + 1;
}
