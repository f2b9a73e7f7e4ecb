// Filter expressions: any expression is parsed without fault, written back by
// inquire in a form that parses to the same filter (for terms with an operator;
// how a term without one is written back is not meant to round-trip), and
// decides lines the same way again.
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tTrace.h>

#include "fuzzSupport.h"

#include <cstdlib>
#include <string>

using namespace nTALVEN100;

namespace {

// What reaches the client buffer for a few probe lines.
std::string probe(tTrace& trace)
{
    char buffer[2048];
    long position = 0;
    tCTFTraceDestination client(buffer, position, sizeof buffer);
    iTraceDestination* previous = trace.setDestination(client);
    position = 0;
    buffer[0] = '\0';
    static const char* const components[] = {"", "a", "abc", "b", "myComp"};
    unsigned int line = 0;
    for (const char* component : components)
        for (unsigned int level : {0u, 50u, 100u, 4294967295u})
            trace.putPrefix(component, tSSVersion(0x0180C000), ++line, "x/y.cpp", level, tTrace::kTraceNormal)
                .put("l")
                .endl();
    std::string seen(buffer, static_cast<std::size_t>(position));
    trace.setDestination(*previous);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    talvenpFuzz::silenceDebugOutput();
    std::string expression = talvenpFuzz::textOf(data, size);
    // A token after --filter that begins with "--" is an option, not an
    // expression: the option harness covers that.
    if (expression.rfind("--", 0) == 0) return 0;
    tTrace& trace = tTrace::getInstance();
    static const std::string defaults = talvenpFuzz::inquiredSettings(trace);
    trace.configure(defaults.c_str());
    trace.configure("--linenumber off --filename off");

    char option[] = "--filter";
    char* tokens[] = {option, expression.data()};
    trace.configure(2, tokens);
    const std::string first = talvenpFuzz::inquiredSettings(trace);
    const std::string lines = probe(trace);

    trace.configure(first.c_str());
    if (talvenpFuzz::filterTermsHaveOperators(first)) {
        const std::string second = talvenpFuzz::inquiredSettings(trace);
        if (second != first) talvenpFuzz::differ("inquire texts", first, second);
        const std::string again = probe(trace);
        if (again != lines) talvenpFuzz::differ("lines", lines, again);
    }
    trace.configure(defaults.c_str());
    return 0;
}
