#pragma once
#include <qzpal/types.h>
#include <qzpal/version.h>
#include <talvenp/export.h>

namespace nTALVEN100 {

class tStatus2;
class tTrace;

// Traces a scope: placed on the stack at the start of a function or block, it
// writes an entry line that ends with "{" and, when the scope ends, an exit line
// that begins with "} ". The engine indents the lines between by the nesting
// level. The lines can show the scope's text (a function name, say), the object
// the scope works on (entry only) and a status at entry and at exit:
//
//     f; this=0x12AB; tStatus=0 {
//       ...
//     } tStatus=-5; f
//
// The strings are not copied: they must live as long as the tracer. Tracers end
// in the reverse order of their construction, as scopes do.
class TALVEN_API tBlockTracer {
public:
    // With a status code variable (shown as "tStatus=<code>"), or null.
    tBlockTracer(const char* componentName, tSSVersion componentVersion, unsigned int lineNumber, const char* fileName,
                 unsigned int verbosity, const char* message, const void* object, i32* status, tTrace& trace) noexcept;
    // With a status object (shown as "tStatus2 code=<code>"), or null.
    tBlockTracer(const char* componentName, tSSVersion componentVersion, unsigned int lineNumber, const char* fileName,
                 unsigned int verbosity, const char* message, const void* object, tStatus2* status,
                 tTrace& trace) noexcept;
    // Writes the exit line with the status's value at this moment.
    ~tBlockTracer();

    tBlockTracer(const tBlockTracer&) = delete;
    tBlockTracer& operator=(const tBlockTracer&) = delete;

    // Always 0; the depth of the open scopes is tTrace::getNestingLevel().
    static u32 getNestingLevel() noexcept { return 0; }

private:
    // Both forms: at most one of the two statuses is given.
    tBlockTracer(const char* componentName, tSSVersion componentVersion, unsigned int lineNumber, const char* fileName,
                 unsigned int verbosity, const char* message, const void* object, i32* status, tStatus2* status2,
                 tTrace& trace) noexcept;

    const char* componentName;
    tSSVersion componentVersion;
    unsigned int lineNumber;
    const char* fileName;
    unsigned int verbosity;
    const char* message;
    i32* status;
    tStatus2* status2;
    tTrace* trace;
};

}  // namespace nTALVEN100
