// A module with debug information but without the table of address ranges
// (.debug_aranges), as clang builds them: the status is recorded in a function
// whose unit only its own ranges name.
#include <talvenp/tStatus2.h>

namespace {

__attribute__((noinline)) int recordWithoutRanges(nTALVEN100::tStatus2& status)
{
    status.setCode(-11, "noranges", "rangesRecorder.cpp", 11);
    return status.getCode();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int callStackRecordWithoutAddressRanges(nTALVEN100::tStatus2& status)
{
    return recordWithoutRanges(status) + 1;
}
