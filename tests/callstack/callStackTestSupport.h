#pragma once
// Shared pieces of the call-stack tests: scratch files, the tool, text forms.
#include <talvenp/tStatus2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace talvenpTest {

// A directory of its own per test, removed afterwards.
class tScratchDirectory {
public:
    explicit tScratchDirectory(const std::string& name)
        : _path(std::filesystem::temp_directory_path() /
                ("talvenp-callstack-" + name + "-" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(_path);
        std::filesystem::create_directories(_path);
    }
    ~tScratchDirectory() { std::filesystem::remove_all(_path); }
    std::string file(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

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
