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

}  // namespace talvenpTest
