#pragma once
// Running the status tool (talvenp-status) from a test: its exit code and
// everything it printed. Header-only; the program that uses it defines
// TALVENP_STATUS_TOOL as the tool's path.
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace talvenpTest {

struct tRun {
    int exitCode;
    std::string output;  // standard output and standard error
};

// A shell command line's exit code and all it printed on both outputs.
inline tRun runShell(const std::string& command)
{
    FILE* pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

#ifdef TALVENP_STATUS_TOOL
inline tRun runTool(const std::string& arguments)
{
    return runShell(std::string(TALVENP_STATUS_TOOL) + " " + arguments);
}
#endif

}  // namespace talvenpTest
