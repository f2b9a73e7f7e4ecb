// Option text for the trace engine: applying any text, then the text that
// inquire writes back, must give the same configuration again, and lines then
// traced reach a client buffer without fault. Texts that name the file or
// serial destination are left out (they would write files or program a port),
// and so are prefix widths beyond a few thousand columns: every line is padded
// to the width as given, so a width of billions takes seconds per line and
// would only slow the search down.
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tTrace.h>

#include "fuzzSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace nTALVEN100;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    talvenpFuzz::silenceDebugOutput();
    const std::string text = talvenpFuzz::textOf(data, size);
    const std::vector<std::string> tokens = talvenpFuzz::tokensOf(text);
    constexpr u32 kWidestPrefix = 4096;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "file" || token == "serial" || token == "--calibrate") return 0;
        if (token == "--prefixwidth" && i + 1 < tokens.size() &&
            nTALVEN100::xatoi(tokens[i + 1].c_str()) > kWidestPrefix)
            return 0;
    }

    tTrace& trace = tTrace::getInstance();
    static const std::string defaults = talvenpFuzz::inquiredSettings(trace);
    trace.configure(defaults.c_str());

    char buffer[4096];
    long position = 0;
    tCTFTraceDestination client(buffer, position, sizeof buffer);
    trace.setDestination(client);

    trace.configure(text.c_str());
    if (trace.getDestination() != &client) trace.setDestination(client);
    const std::string first = talvenpFuzz::inquiredSettings(trace);
    trace.configure(first.c_str());
    if (trace.getDestination() != &client) trace.setDestination(client);
    const std::string second = talvenpFuzz::inquiredSettings(trace);
    if (talvenpFuzz::filterTermsHaveOperators(first) && first != second)
        talvenpFuzz::differ("inquire texts", first, second);

    const char* component = tokens.empty() ? "fuzz" : tokens[0].c_str();
    for (unsigned int level : {0u, 100u, 105u}) {
        trace.putPrefix(component, tSSVersion(0x0180C000), 7, "dir/file.cpp", level, tTrace::kTraceBlockEntry)
            .put(text.c_str())
            .endl();
        trace.putPrefix(component, tSSVersion(0x0180C000), 8, "dir\\file.cpp", level, tTrace::kTraceBlockExit).endl();
    }
    if (position < 0 || position >= static_cast<long>(sizeof buffer) || buffer[sizeof buffer - 1] != '\0') std::abort();
    trace.configure(defaults.c_str());
    return 0;
}
