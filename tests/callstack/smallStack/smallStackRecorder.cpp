// A module with debug information whose call stacks only the small-stack tests
// render: the first rendering of its frames is its first symbolisation, which
// reads its tables.
#include <talvenp/tStatus2.h>

namespace {

__attribute__((noinline)) int recordOnSmallStack(nTALVEN100::tStatus2& status)
{
    status.setCode(-17, "smallStack", "smallStackRecorder.cpp", 12);
    return status.getCode();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int callStackRecordForSmallStack(nTALVEN100::tStatus2& status)
{
    return recordOnSmallStack(status) + 1;
}
