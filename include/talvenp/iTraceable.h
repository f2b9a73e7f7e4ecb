#pragma once
#include <talvenp/export.h>

namespace nTALVEN100 {

class tTrace;

// An object that can write itself into a trace line: tTrace::put of such an
// object calls its putTo with the engine. The library implements it for none of
// its classes; client classes do, to be traced like values.
//
//     void tRange::putTo(tTrace& trace) const { trace.put("[").put(low).put("..").put(high).put("]"); }
//
// putTo runs on the tracing path, which never throws: it must not throw either.
class TALVEN_API iTraceable {
public:
    // Not pure, and defined in the library, so that the type information and
    // the virtual table of the interface live there alone (see
    // iStatus2Implementation).
    virtual ~iTraceable();
    // Writes the object's text with the engine's put operations.
    virtual void putTo(tTrace& trace) const = 0;
};

}  // namespace nTALVEN100
