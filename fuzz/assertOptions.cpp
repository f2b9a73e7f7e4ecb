// Option text for the assertion configuration: applying any text, then the text
// that inquire writes back, must give the same configuration again, also for
// category names that hold white space (inquire writes them in quotes).
#include <talvenp/tAssertConfiguration.h>

#include "fuzzSupport.h"

#include <cstdlib>
#include <string>

namespace {

struct tFreshConfiguration : nTALVEN100::tAssertConfiguration {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = talvenpFuzz::textOf(data, size);
    tFreshConfiguration configuration;
    configuration.configure(text.c_str());
    const std::string first = talvenpFuzz::inquiredText(configuration);
    configuration.pushConfiguration();
    configuration.configure(first.c_str());
    const std::string second = talvenpFuzz::inquiredText(configuration);
    if (first != second) talvenpFuzz::differ("inquire texts", first, second);
    configuration.popConfiguration();
    if (talvenpFuzz::inquiredText(configuration) != first) std::abort();
    // Queries never fail, whatever the names.
    for (const std::string& token : talvenpFuzz::tokensOf(text)) (void)configuration.checksAreEnabled(token.c_str());
    return 0;
}
