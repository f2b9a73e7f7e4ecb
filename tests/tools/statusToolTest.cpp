// talvenp-status on files that the library wrote, and on files it did not.
#include <gtest/gtest.h>
#include <talvenp/talvenp.h>

#include "support/files.h"
#include "support/statusTool.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nTALVEN100;

#ifdef TALVENP_STATUS_TOOL

namespace {

using talvenpTest::runShell;
using talvenpTest::runTool;
using talvenpTest::tRun;

// Each test gets a directory of its own and writes its status stream to path there. The tool then
// runs as a separate process, so a test sees only its exit code and its printed text, with both
// outputs joined.
class StatusTool : public ::testing::Test {
protected:
    // An empty directory means that none could be made. The fatal failure here keeps the test body
    // from running, which would otherwise write its files relative to the current directory.
    void SetUp() override
    {
        ASSERT_FALSE(directory.empty());
        path = (directory / "status.bin").string();
    }

    void writeStatus(const tStatus2& status) { writeStatuses({&status}); }
    // The statuses go one after another into a single stream, in the order of the list. One code
    // passes through the opening, each write and the close, and is checked once at the end, after
    // the close has had its chance to report an error.
    void writeStatuses(std::initializer_list<const tStatus2*> statuses)
    {
        i32 code = 0;
        nQZORB100::tFileObjectWriter writer(path.c_str(), false, code);
        for (const tStatus2* status : statuses) status->writeExternal(writer, code);
        writer.close(code);
        ASSERT_EQ(0, code);
    }

    // Writes a status with a description of a header and a list of names.
    void writeStatusFile() { writeStatus(namesStatus()); }
    tStatus2 namesStatus()
    {
        tStatus2 build;
        tStatus2Description description(build);
        description.addHeader(7, build);
        tVector<i32> ids;
        ids.push_back(3);
        ids.push_back(4);
        description.addReportItem(8, tStringProxyReportable(ids, "", build), build);
        EXPECT_FALSE(build.isFatal());

        tStatus2 failure;
        failure.setCode(-42, "demoComp", "/src/demo/component.cpp", 314);
        EXPECT_EQ(1u, failure.setDescription(description));
        return failure;
    }

    // Writes a status whose texts hold what a terminal or a JSON reader must not
    // get raw: an escape sequence in the component name, a newline, a bell and a
    // byte that is not UTF-8 in the file name, and a wide text with U+0000, an
    // escape, a C1 control (CSI), an unpaired surrogate and a quote.
    void writeHostileStatusFile() { writeStatus(hostileStatus()); }
    tStatus2 hostileStatus()
    {
        static const char16_t kWide[] = u"before\0after \x1B[2J \x9B \xD800 \"q\" \\ \u00E9";
        tStatus2 build;
        tStatus2Description description(build);
        // The length is given because the text holds a null, at which a length found by searching
        // would stop. The size in bytes is halved for two-byte units, and one is taken off for the
        // terminator.
        description.addReportItem(9, tIntrinsicTypeReportable<tWideString>(tWideString(kWide, sizeof kWide / 2 - 1)),
                                  build);
        EXPECT_FALSE(build.isFatal());
        tStatus2 failure;
        // The byte 0xFF never occurs in UTF-8. The text form is expected to show it as \xFF, the
        // JSON form as U+FFFD.
        failure.setCode(-7, "co\x1B[31mmp", "/src/a\nb\x07\xFF.cpp", 12);
        EXPECT_EQ(1u, failure.setDescription(description));
        return failure;
    }

    // Must stay declared before directory, which is initialised from it. Its destructor removes
    // the files of the test.
    const talvenpTest::tScratchDirectory scratch{"tool"};
    const std::filesystem::path directory = scratch.path();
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

// Exit code 1 stands for input that was opened but is no whole status stream, 2 for a file that
// cannot be opened or a wrong command line.
TEST_F(StatusTool, RejectsTruncatedForeignAndMissingFilesClearly)
{
    writeStatusFile();
    std::string bytes = talvenpTest::readFile(path);
    // With more than 40 bytes, the half kept below still has at least 20, so the cut file is
    // clearly different from an empty one.
    ASSERT_GT(bytes.size(), 40u);
    const std::string truncated = (directory / "truncated.bin").string();
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the tool starts.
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

    // Empty arguments leave only the tool's path on the command line, which the shell runs without
    // any argument.
    run = runTool("");
    EXPECT_EQ(2, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("usage")) << run.output;
}

TEST_F(StatusTool, NeverCrashesOnAnyTruncationOrFlippedByte)
{
    writeStatusFile();
    const std::string bytes = talvenpTest::readFile(path);
    const std::string damaged = (directory / "damaged.bin").string();
    // Damages one byte per run, at 0, 7, 14 and so on, each time in a new copy of the intact
    // bytes, so that damage does not add up. The step keeps the number of processes down.
    for (std::size_t i = 0; i < bytes.size(); i += 7) {
        std::string copy = bytes;
        // An exclusive or with a value other than zero always changes the byte: 0x00 becomes 0x5A,
        // and 0x5A becomes 0x00.
        copy[i] = static_cast<char>(copy[i] ^ 0x5A);
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << copy;
        const tRun run = runTool(damaged);
        // A changed byte may still leave a readable stream, so 0 is accepted beside 1. A tool
        // ended by a signal gives neither: the shell reports 128 plus the signal number, or
        // runShell gives -1.
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "byte " << i << ": " << run.output;
    }
}

TEST_F(StatusTool, EscapesControlCharactersAndPrintsTextsWholeAfterU0000)
{
    writeHostileStatusFile();
    const tRun run = runTool(path);
    EXPECT_EQ(0, run.exitCode) << run.output;
    // No control character from the stream reaches the terminal raw.
    for (const char raw : {'\x1B', '\x07', '\0'}) EXPECT_EQ(std::string::npos, run.output.find(raw)) << int(raw);
    EXPECT_EQ(std::string::npos, run.output.find("\xC2\x9B"));  // U+009B in UTF-8
    EXPECT_NE(std::string::npos, run.output.find("Component Name = co\\x1B[31mmp\n")) << run.output;
    // The newline inside the name shows as \x0A, so the name stays on one line; the real newline
    // at the end of the expected text shows that nothing follows it.
    EXPECT_NE(std::string::npos, run.output.find("File Name = /src/a\\x0Ab\\x07\\xFF.cpp\n")) << run.output;
    // The text after U+0000 is printed; an unpaired surrogate shows as U+FFFD.
    EXPECT_NE(std::string::npos,
              run.output.find("\"before\\x00after \\x1B[2J \\u009B \xEF\xBF\xBD \"q\" \\ \xC3\xA9\"\n"))
        << run.output;
}

TEST_F(StatusTool, ReadsStandardInputPipesAndFifos)
{
    writeStatusFile();
    const std::string fifo = (directory / "status.fifo").string();
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string tool = TALVENP_STATUS_TOOL;
    // In a pipeline the shell's exit code is that of the last command, here the tool. Opening a
    // FIFO to write waits for a reader, so its cat runs in the background, and wait lets it end
    // before the shell does.
    struct {
        const char* what;
        std::string command;  // run by the shell, the tool's output to the pipe
        int exitCode;
        const char* expected;
    } cases[] = {
        {"file on standard input", tool + " - < " + path, 0, "Error Code = -42"},
        {"pipe on standard input", "cat " + path + " | " + tool + " -", 0, "Error Code = -42"},
        {"FIFO with a writer", "cat " + path + " > " + fifo + " & " + tool + " " + fifo + "; wait", 0,
         "Error Code = -42"},
        // Without a writer the FIFO is not waited for: it reads as empty.
        {"FIFO without a writer", tool + " " + fifo, 1, "empty"},
        {"empty pipe", "true | " + tool + " -", 1, "empty"},
        {"pipe of text", "echo not a status | " + tool + " -", 1, "not a status stream"},
        // A file of /proc reports no size but holds the tool's command line.
        {"file that reports no size", tool + " /proc/self/cmdline", 1, "': not a status stream (status"},
        {"directory", tool + " " + directory.string(), 2, "is a directory"},
        {"character device", tool + " - < /dev/zero", 2, "not a regular file or a pipe"},
    };
    for (const auto& c : cases) {
        const tRun run = runShell(c.command);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.what << ": " << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.expected)) << c.what << ": " << run.output;
    }
}

// A trace file holding one fatal signal report, as the failure handler writes it.
void writeCrashTrace(const std::string& trace)
{
    // An ordinary line comes first, so the report has to be found inside the trace. Lines end with
    // a carriage return and a newline, while the printed report is expected with plain newlines
    // and without the "talvenp: " prefix.
    std::ofstream(trace, std::ios::binary) << "[pump] ordinary trace line\r\n"
                                              "talvenp: fatal signal SIGSEGV (segmentation fault), fault address "
                                              "0x0, thread 7\r\n"
                                              "talvenp: #0 0x1234 ?\r\n"
                                              "talvenp: end of fatal signal report\r\n";
}

TEST_F(StatusTool, OutputThatCannotBeTakenEndsWithAMessageAndExitCode2)
{
    const tStatus2 first = namesStatus(), second = hostileStatus();
    writeStatuses({&first, &second});
    const std::string trace = (directory / "crash.out").string();
    writeCrashTrace(trace);
    const std::string tool = TALVENP_STATUS_TOOL;
    // Writing to /dev/full fails as on a full disk, and >&- starts the tool with its standard
    // output closed. These redirections touch only standard output; the message on standard error
    // still reaches runShell, which redirects it outside the parentheses.
    const struct {
        const char* what;
        std::string command;
        const char* expected;
    } cases[] = {
        {"statuses to a full device", tool + " " + path + " > /dev/full", "No space left on device"},
        {"JSON to a full device", tool + " --json " + path + " > /dev/full", "No space left on device"},
        {"statuses to a closed standard output", tool + " " + path + " >&-", "Bad file descriptor"},
        {"crash reports to a full device", tool + " --crash " + trace + " > /dev/full", "No space left on device"},
        {"crash reports to a closed standard output", tool + " --crash " + trace + " >&-", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        const tRun run = runShell(c.command);
        EXPECT_EQ(2, run.exitCode) << c.what << ": " << run.output;
        EXPECT_NE(std::string::npos, run.output.find("talvenp-status: cannot write the output: ")) << c.what;
        EXPECT_NE(std::string::npos, run.output.find(c.expected)) << c.what << ": " << run.output;
    }
}

// Crash reports are read from whatever a trace may be kept in, as statuses are,
// and never wait without end: every command runs under a time limit that
// only a hang reaches (exit code 124).
TEST_F(StatusTool, CrashReportsFromFilesPipesAndFifosWithoutHangingOrReadingForever)
{
    const std::string trace = (directory / "crash.out").string();
    writeCrashTrace(trace);
    const std::string fifo = (directory / "crash.fifo").string();
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Ends with a space, so that each row only appends its input. In the rows with a pipe or a
    // background cat, the limit covers the tool alone.
    const std::string tool = "timeout 20 " + std::string(TALVENP_STATUS_TOOL) + " --crash ";
    const struct {
        const char* what;
        std::string command;
        int exitCode;
        const char* expected;
    } cases[] = {
        {"file", tool + trace, 0,
         "Fatal signal SIGSEGV (segmentation fault), fault address 0x0, thread 7\n#0 0x1234 ?\n"},
        {"pipe on standard input", "cat " + trace + " | " + tool + "-", 0, "#0 0x1234 ?"},
        {"FIFO with a writer", "cat " + trace + " > " + fifo + " & " + tool + fifo + "; wait", 0, "#0 0x1234 ?"},
        {"FIFO without a writer", tool + fifo, 1, "holds no fatal signal report"},
        {"directory", tool + directory.string(), 2, "is a directory"},
        {"endless character device", tool + "/dev/zero", 2, "not a regular file or a pipe"},
        {"endless device on standard input", tool + "- < /dev/zero", 2, "not a regular file or a pipe"},
        {"missing file", tool + (directory / "missing").string(), 2, "cannot open"},
    };
    // Code 1 is expected where the input can be read but holds no report, and 2 where the tool
    // does not take the input at all.
    for (const auto& c : cases) {
        const tRun run = runShell(c.command);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.what << ": " << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.expected)) << c.what << ": " << run.output;
    }
}

#ifdef TALVENP_JSON_CHECK
TEST_F(StatusTool, JsonIsOneObjectALineThatAStrictReaderTakes)
{
    const tStatus2 hostile = hostileStatus();
    // Never given a code or an origin: it is expected as code 0 with null for component, file and
    // line, and with empty lists. Placed in the middle, it also shows that the numbering in
    // "status" goes on over it.
    const tStatus2 withoutOrigin;
    const tStatus2 names = namesStatus();
    writeStatuses({&hostile, &withoutOrigin, &names});
    const std::string json = (directory / "status.json").string();
    // The checker runs only if the tool succeeded, and its exit code is then the one tested. The
    // tool's JSON goes to the file, so the lines split below are the checker's. TALVENP_JSON_CHECK
    // is a string literal, joined to its neighbours by the compiler.
    const tRun run = runTool("--json " + path + " > " + json + " && " TALVENP_JSON_CHECK " < " + json);
    ASSERT_EQ(0, run.exitCode) << run.output;
    // As the reader sees the texts, printed again with sorted keys, non-ASCII escaped.
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(run.output.substr(start, end - start));
    ASSERT_EQ(3u, lines.size()) << run.output;
    // A find that gives 0 means that the line starts with the text. The stack holds addresses that
    // can differ between runs, so the comparison stops after the first "0x", and the end of the
    // line is checked separately.
    EXPECT_EQ(0u, lines[0].find(R"({"code": -7, "component": "co\u001b[31mmp", "file": "/src/a\nb\u0007\ufffd.cpp", )"
                                R"("line": 12, "report": ["Item 9: \"before\u0000after \u001b[2J \u009b \ufffd )"
                                R"(\"q\" \\ \u00e9\""], "stack": ["0x)"))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(R"(], "status": 1})")) << lines[0];
    EXPECT_EQ(R"({"code": 0, "component": null, "file": null, "line": null, "report": [], "stack": [], "status": 2})",
              lines[1]);
    EXPECT_EQ(0u, lines[2].find(R"({"code": -42, "component": "demoComp", "file": "/src/demo/component.cpp", )"
                                R"("line": 314, "report": [")"))
        << lines[2];
    EXPECT_NE(std::string::npos, lines[2].find("3, 4")) << lines[2];
}
#endif

}  // namespace

#endif
