#pragma once
// The whole inquire text of a configurable object (the trace engine, the
// assertion configuration, a destination). Header-only.
#include <talvenp/tConfigurable.h>

#include <string>

namespace talvenpTest {

inline std::string inquireText(nTALVEN100::tConfigurable& configurable)
{
    unsigned int length = 0;
    configurable.inquire(nullptr, 0, &length);
    std::string text(length, '\0');
    configurable.inquire(text.data(), length, nullptr);
    text.resize(length - 1);
    return text;
}

}  // namespace talvenpTest
