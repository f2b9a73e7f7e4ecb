// A client module that needs the type information of the library's interfaces:
// a traceable class of its own, and a cross cast from a status's record to
// iTraceable. It must refer to the library's type information, not carry
// copies of its own.
#define TALVEN_COMPONENT_NAME "rttiComp"
#define TALVEN_COMPONENT_VERSION 0x0100C001u

#include <talvenp/talvenp.h>

using namespace nTALVEN100;

namespace {

class tValve : public iTraceable {
public:
    void putTo(tTrace& trace) const override { trace.put("valve open"); }
};

}  // namespace

// Writes its lines into the caller's buffer and returns the position reached.
extern "C" __attribute__((visibility("default"))) long talvenpRttiModuleRun(char* buffer, long size)
{
    long position = 0;
    tCTFTraceDestination destination(buffer, position, size);
    tTrace::getInstance().setDestination(destination);
    TALVEN_TRACE_LINE(100, tValve{});
    tStatus2 status;
    status.setCode(-1, TALVEN_COMPONENT_NAME, __FILE__, __LINE__);
    // A record that can trace itself is traced as such; the library's cannot.
    if (const auto* traceable = dynamic_cast<const iTraceable*>(status.getImplementation()))
        TALVEN_TRACE_LINE(100, *traceable);
    else
        TALVEN_TRACE_LINE(100, "record not traceable");
    return position;
}
