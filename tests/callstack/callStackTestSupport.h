#pragma once
// Shared pieces of the call-stack tests: text forms of statuses (scratch
// directories and the status tool come from tests/support).
#include <talvenp/tStatus2.h>

#include "support/files.h"
#include "support/statusTool.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace talvenpTest {

// The text form without the description's address, which differs between
// copies of the same status.
inline std::string textForm(const nTALVEN100::tStatus2& status)
{
    char text[4096];
    status.toString(text, sizeof text);
    std::string form = text;
    const std::size_t at = form.find("Address of Status Description = ");
    if (at != std::string::npos) form.erase(at, form.find('\n', at) - at);
    return form;
}

}  // namespace talvenpTest
