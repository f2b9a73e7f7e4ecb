#pragma once
// Shared pieces of the call-stack tests: the tool and text forms (their scratch
// directories come from tests/support/files.h).
#include <talvenp/tStatus2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"

namespace talvenpTest {

struct tRun {
    int exitCode;
    std::string output;  // standard output and standard error
};

#ifdef TALVENP_STATUS_TOOL
inline tRun runTool(const std::string& arguments)
{
    const std::string command = std::string(TALVENP_STATUS_TOOL) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
#endif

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
