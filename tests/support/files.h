#pragma once
// Files of the tests: a directory of its own for a test, removed afterwards,
// and a whole file read back. Header-only, so that a program without the
// support library (NOSUPPORT) can use it too.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace talvenpTest {

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory below the system's temporary directory, named
// talvenp-<name>-<unique>, removed with all it holds when the object goes.
class tScratchDirectory {
public:
    explicit tScratchDirectory(const std::string& name)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / ("talvenp-" + name + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr) _path = pattern;
    }
    ~tScratchDirectory()
    {
        std::error_code ignored;
        if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
    }
    tScratchDirectory(const tScratchDirectory&) = delete;
    tScratchDirectory& operator=(const tScratchDirectory&) = delete;

    // Empty when no directory could be made.
    const std::filesystem::path& path() const { return _path; }
    std::string file(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

}  // namespace talvenpTest
