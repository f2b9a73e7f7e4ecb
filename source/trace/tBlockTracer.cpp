/*
 * Traces a block through an object's lifetime: construction writes the entry line, destruction the
 * exit line. Two constructors, one for an i32 status and one for a tStatus2, delegate to a third
 * with null for the other kind. That one keeps pointers, not copies, so the texts, the status and
 * the trace must outlive the tracer.
 */
#include <talvenp/tBlockTracer.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tTrace.h>

namespace nTALVEN100 {

tBlockTracer::tBlockTracer(const char* componentName_, tSSVersion componentVersion_, unsigned int lineNumber_,
                           const char* fileName_, unsigned int verbosity_, const char* message_, const void* object,
                           i32* status_, tTrace& trace_) noexcept
    : tBlockTracer(componentName_, componentVersion_, lineNumber_, fileName_, verbosity_, message_, object, status_,
                   nullptr, trace_)
{}

tBlockTracer::tBlockTracer(const char* componentName_, tSSVersion componentVersion_, unsigned int lineNumber_,
                           const char* fileName_, unsigned int verbosity_, const char* message_, const void* object,
                           tStatus2* status_, tTrace& trace_) noexcept
    : tBlockTracer(componentName_, componentVersion_, lineNumber_, fileName_, verbosity_, message_, object, nullptr,
                   status_, trace_)
{}

tBlockTracer::tBlockTracer(const char* componentName_, tSSVersion componentVersion_, unsigned int lineNumber_,
                           const char* fileName_, unsigned int verbosity_, const char* message_, const void* object,
                           i32* status_, tStatus2* status2_, tTrace& trace_) noexcept
    : componentName(componentName_),
      componentVersion(componentVersion_),
      lineNumber(lineNumber_),
      fileName(fileName_),
      verbosity(verbosity_),
      message(message_),
      status(status_),
      status2(status2_),
      trace(&trace_)
{
    // The level rises after the prefix: the entry line stands at the outer level.
    trace_.putPrefix(componentName, componentVersion, lineNumber, fileName, verbosity, tTrace::kTraceBlockEntry);
    // Null parts are left out. With message "run", an i32 status of 0 and no object, the prefix is
    // followed by "run; tStatus=0 {", and the exit line ends in "} tStatus=0; run".
    if (message != nullptr) trace_.put(message).put("; ");
    if (object != nullptr) trace_.put("this=").put(object).put("; ");
    if (status != nullptr) trace_.put("tStatus=").put(*status).put(" ");
    if (status2 != nullptr) trace_.put("tStatus2 code=").put(status2->getCode()).put(" ");
    trace_.put("{").endl();
}

// Locals are destroyed in reverse order, so a tracer declared after its status still finds it
// alive here.
tBlockTracer::~tBlockTracer()
{
    // The level falls before the indentation: the exit line lines up with the entry line.
    trace->putPrefix(componentName, componentVersion, lineNumber, fileName, verbosity, tTrace::kTraceBlockExit);
    trace->put("} ");
    // Read again through the pointer, so the exit line shows the status as the block leaves it,
    // which may differ from the entry line.
    if (status != nullptr) trace->put("tStatus=").put(*status).put("; ");
    if (status2 != nullptr) trace->put("tStatus2 code=").put(status2->getCode()).put("; ");
    if (message != nullptr) trace->put(message);
    trace->endl();
}

}  // namespace nTALVEN100
