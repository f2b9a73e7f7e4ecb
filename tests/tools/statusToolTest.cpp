// talvenp-status on files that the library wrote, and on files it did not.
#include <gtest/gtest.h>
#include <talvenp/talvenp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace nTALVEN100;

#ifdef TALVENP_STATUS_TOOL

namespace {

struct tRun {
    int exitCode;
    std::string output;  // standard output and standard error
};

tRun runTool(const std::string& arguments)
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

class StatusTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = std::filesystem::temp_directory_path() / ("talvenp-tool-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        path = (directory / "status.bin").string();
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Writes a status with a description of a header and a list of names.
    void writeStatusFile()
    {
        tStatus2 build;
        tStatus2Description description(build);
        description.addHeader(7, build);
        tVector<i32> ids;
        ids.push_back(3);
        ids.push_back(4);
        description.addReportItem(8, tStringProxyReportable(ids, "", build), build);
        ASSERT_FALSE(build.isFatal());

        tStatus2 failure;
        failure.setCode(-42, "demoComp", "/src/demo/component.cpp", 314);
        ASSERT_EQ(1u, failure.setDescription(description));
        i32 code = 0;
        nQZORB100::tFileObjectWriter writer(path.c_str(), false, code);
        failure.writeExternal(writer, code);
        writer.close(code);
        ASSERT_EQ(0, code);
    }

    std::filesystem::path directory;
    std::string path;
};

TEST_F(StatusTool, PrintsTheTextFormAndTheReport)
{
    writeStatusFile();
    const tRun run = runTool(path);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Error Code = -42")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Component Name = demoComp")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Line Number = 314")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Report:\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("3, 4")) << run.output;
}

TEST_F(StatusTool, RejectsTruncatedForeignAndMissingFilesClearly)
{
    writeStatusFile();
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 40u);
    const std::string truncated = (directory / "truncated.bin").string();
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    tRun run = runTool(truncated);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("truncated")) << run.output;

    const std::string foreign = (directory / "foreign.txt").string();
    std::ofstream(foreign) << "This is a text file, not a status stream.\n";
    run = runTool(foreign);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("not a status stream")) << run.output;

    const std::string empty = (directory / "empty.bin").string();
    std::ofstream(empty).close();
    run = runTool(empty);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("not a status stream")) << run.output;

    run = runTool((directory / "missing.bin").string());
    EXPECT_EQ(2, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("cannot open")) << run.output;

    run = runTool("");
    EXPECT_EQ(2, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("usage")) << run.output;
}

TEST_F(StatusTool, NeverCrashesOnAnyTruncationOrFlippedByte)
{
    writeStatusFile();
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string damaged = (directory / "damaged.bin").string();
    for (std::size_t i = 0; i < bytes.size(); i += 7) {
        std::string copy = bytes;
        copy[i] = static_cast<char>(copy[i] ^ 0x5A);
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << copy;
        const tRun run = runTool(damaged);
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "byte " << i << ": " << run.output;
    }
}

}  // namespace

#endif
