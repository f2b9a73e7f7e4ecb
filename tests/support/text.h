#pragma once
// Narrow and wide text of the tests: reports are wide, expectations are
// written narrow. Header-only.
#include <talvenp/talvenp.h>

#include <string>
#include <string_view>

namespace talvenpTest {

// Narrow text of a report: every unit below 0x80 kept as it is, any other '?'.
inline std::string narrow(const tWideString& text)
{
    std::string result;
    for (tWideChar unit : text) result.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return result;
}

// Wide text of narrow text, unit by unit.
inline tWideString wide(std::string_view text)
{
    tWideString result;
    for (char c : text) result.push_back(static_cast<tWideChar>(c));
    return result;
}

}  // namespace talvenpTest
