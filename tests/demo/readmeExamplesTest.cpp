// The console examples of README.md, run as a reader would run them: each
// "$ " line of a ```console block runs in the shell, all in one scratch
// directory (so that later blocks read the files earlier ones wrote), with the
// demo and talvenp-status in place of their build paths;
// the lines after it are what it must print, exactly and in order. A line that
// is "…" stands for any number of lines; "…" inside a line for any text.
#include <gtest/gtest.h>

#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef TALVENP_DEMO

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";  // …

struct tCommand {
    std::string line;                   // without the "$ "
    std::vector<std::string> expected;  // the lines shown after it
};

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The commands of every console block of the README, one list per block.
std::vector<std::vector<tCommand>> readmeBlocks()
{
    std::ifstream in(TALVENP_README);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::vector<tCommand>> blocks;
    bool inBlock = false;
    for (const std::string& line : splitLines(all.str())) {
        if (!inBlock) {
            if (line == "```console") {
                inBlock = true;
                blocks.emplace_back();
            }
            continue;
        }
        if (line == "```") {
            inBlock = false;
        } else if (line.rfind("$ ", 0) == 0) {
            blocks.back().push_back({line.substr(2), {}});
        } else if (!blocks.back().empty()) {
            blocks.back().back().expected.push_back(line);
        }
    }
    return blocks;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Runs one command line in the directory, standard error joined to standard output.
std::string run(std::string command, const std::filesystem::path& directory)
{
    replaceAll(command, "scripts/run demo", TALVENP_DEMO);
    replaceAll(command, "./build/default/examples/demo/talvenp-demo", TALVENP_DEMO);
    replaceAll(command, "./build/default/tools/talvenp-status/talvenp-status", TALVENP_STATUS_TOOL);
    const std::string shell = "cd '" + directory.string() +
                              "' && env -u QZM_TRACE_CONFIG -u QZM_ASSERT_CONFIG sh -c '" +
                              [&] {
                                  std::string quoted = command;
                                  replaceAll(quoted, "'", "'\\''");
                                  return quoted;
                              }() +
                              "' 2>&1";
    FILE* pipe = popen(shell.c_str(), "r");
    std::string output;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    pclose(pipe);
    return output;
}

// A line against a pattern in which "…" matches any text.
bool lineMatches(const std::string& pattern, const std::string& line)
{
    std::size_t piece = pattern.find(kEllipsis);
    if (piece == std::string::npos) return pattern == line;
    if (line.compare(0, piece, pattern, 0, piece) != 0) return false;
    std::size_t position = piece;
    std::size_t start = piece + kEllipsis.size();
    while (true) {
        const std::size_t next = pattern.find(kEllipsis, start);
        const std::string part = pattern.substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (next == std::string::npos)
            return line.size() >= position + part.size() &&
                   line.compare(line.size() - part.size(), part.size(), part) == 0;
        const std::size_t found = line.find(part, position);
        if (found == std::string::npos) return false;
        position = found + part.size();
        start = next + kEllipsis.size();
    }
}

// The whole output against the expected lines; a "…" line matches any run of lines.
bool outputMatches(const std::vector<std::string>& expected, std::size_t e, const std::vector<std::string>& lines,
                   std::size_t l)
{
    if (e == expected.size()) return l == lines.size();
    if (expected[e] == kEllipsis) {
        for (std::size_t skip = l; skip <= lines.size(); ++skip)
            if (outputMatches(expected, e + 1, lines, skip)) return true;
        return false;
    }
    return l < lines.size() && lineMatches(expected[e], lines[l]) && outputMatches(expected, e + 1, lines, l + 1);
}

TEST(ReadmeExamples, TheMatcherTakesWhatTheReadmeShowsAndRejectsWhatItDoesNot)
{
    EXPECT_TRUE(lineMatches("\tFile Name = " + kEllipsis + "/main.cpp", "\tFile Name = /a/b/main.cpp"));
    EXPECT_FALSE(lineMatches("\tFile Name = " + kEllipsis + "/main.cpp", "\tFile Name = /a/b/main.c"));
    EXPECT_TRUE(lineMatches("0x" + kEllipsis, "0x55AB"));
    EXPECT_FALSE(lineMatches("== status", "== status "));
    EXPECT_TRUE(outputMatches({"a", kEllipsis, "d"}, 0, {"a", "b", "c", "d"}, 0));
    EXPECT_TRUE(outputMatches({kEllipsis, "a"}, 0, {"a"}, 0));
    EXPECT_FALSE(outputMatches({"a", "d"}, 0, {"a", "b", "d"}, 0));
    EXPECT_FALSE(outputMatches({"a"}, 0, {"a", "extra"}, 0));
}

TEST(ReadmeExamples, EveryConsoleBlockPrintsWhatTheReadmeShows)
{
    const auto blocks = readmeBlocks();
    // The default run, two filtered ones, the file destination, talvenp-status.
    ASSERT_GE(blocks.size(), 5u) << "the README lost its console examples";
    const talvenpTest::tScratchDirectory directory("readme");
    const std::filesystem::path& scratch = directory.path();
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (const tCommand& command : blocks[b]) {
            const std::vector<std::string> lines = splitLines(run(command.line, scratch));
            std::string shown;
            for (const std::string& line : lines) shown += line + "\n";
            EXPECT_TRUE(outputMatches(command.expected, 0, lines, 0))
                << "README block " << b + 1 << ": $ " << command.line << "\nprinted:\n"
                << shown;
        }
    }
}

TEST(ReadmeExamples, TheDemoNeverStopsOnItsWarningAndLeavesAReadableFile)
{
    const talvenpTest::tScratchDirectory directory("demo");
    const std::filesystem::path& scratch = directory.path();
    // With the break settings at their defaults the demo's "warning" check must
    // neither hang nor trap: it exits 0.
    const std::string output = run(std::string(TALVENP_DEMO) + " mine.status; echo \"exit $?\"", scratch);
    EXPECT_NE(std::string::npos, output.find("ASSERTION WARNING: rate <= kLimit")) << output;
    EXPECT_NE(std::string::npos, output.find("read back equal\nexit 0\n")) << output;
    EXPECT_TRUE(std::filesystem::exists(scratch / "mine.status"));
}

}  // namespace

#endif
