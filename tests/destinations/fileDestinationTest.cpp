#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <qzpal/path.h>
#include <talvenp/tFileTraceDestination.h>
#include <talvenp/textUtilities.h>

#include "support/childProcess.h"
#include "support/files.h"
#include "support/traceCapture.h"
#include "trace/traceDestinationInstances.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace nTALVEN100;

namespace {

using talvenpTest::readFile;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string inquireText(iTraceDestination& destination, unsigned int* length = nullptr)
{
    char buffer[1024];
    destination.inquire(buffer, sizeof buffer, length);
    return buffer;
}

// Splits option text as the option language does and hands the tokens over.
void configureWithText(iTraceDestination& destination, const std::string& text)
{
    std::string copy = text;
    const u32 count = getTokenCount(copy.c_str());
    std::vector<char*> tokens(count + 1);
    tokenizeString(count, copy.data(), tokens.data());
    destination.configure(static_cast<int>(count), tokens.data());
}

void configureWith(iTraceDestination& destination, std::vector<std::string> words)
{
    std::vector<char*> tokens;
    for (auto& word : words) tokens.push_back(word.data());
    destination.configure(static_cast<int>(tokens.size()), tokens.data());
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// A fresh file destination whose drive root is a directory of its own.
class FileDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(palSetDriveRoot(dir.c_str()));
        tTraceDestinationInstances::releaseFile();
        destination = tFileTraceDestination::getInstance();
        ASSERT_NE(nullptr, destination);
    }
    void TearDown() override
    {
        tTraceDestinationInstances::releaseFile();
        palSetDriveRoot(nullptr);
    }

    const talvenpTest::tScratchDirectory scratch{"file"};
    const std::string dir = scratch.path().string();
    tFileTraceDestination* destination = nullptr;
};

TEST_F(FileDestination, DefaultsToDebugTraceOutInTheDriveRoot)
{
    EXPECT_STREQ("File = C:/DebugTrace.out", destination->getDescription());
    unsigned int length = 0;
    EXPECT_EQ(" --destination file C:/DebugTrace.out", inquireText(*destination, &length));
    EXPECT_EQ(sizeof " --destination file C:/DebugTrace.out", length);

    ASSERT_EQ(1u, destination->open());
    destination->put("ab\n");
    destination->close();
    EXPECT_EQ("ab\r\n", readFile(dir + "/DebugTrace.out"));
    EXPECT_STREQ("File = C:/DebugTrace.out", destination->getDescription());
}

TEST_F(FileDestination, NewlinesBecomeCarriageReturnLineFeedAndEveryChunkIsFlushed)
{
    const std::string path = dir + "/lines.out";
    configureWith(*destination, {path});
    ASSERT_EQ(1u, destination->open());

    destination->put("ab");
    destination->put("\n");
    // Flushed at once: another reader sees the chunk while the file is open.
    EXPECT_EQ("ab\r\n", readFile(path));

    destination->put("x\ny\nz", 4);  // the count decides, not the terminator
    destination->put("", 0u);        // count 0 writes nothing
    EXPECT_EQ(std::string("ab\r\nx\r\ny\r\n"), readFile(path));

    const char withTerminator[] = {'p', '\0', 'q'};
    destination->put(withTerminator, 3);
    EXPECT_EQ(std::string("ab\r\nx\r\ny\r\np\0q", 13), readFile(path));
    destination->close();

    destination->put("dropped\n");  // no open file: nothing is written
    EXPECT_EQ(13u, readFile(path).size());
}

TEST_F(FileDestination, OverwriteDeletesTheFileAndAppendKeepsIt)
{
    const std::string path = dir + "/trace.out";
    struct {
        std::vector<std::string> words;
        const char* expected;
    } cases[] = {
        {{path}, "old\r\nnew\r\n"},
        {{path, "append"}, "old\r\nnew\r\n"},
        {{path, "overwrite"}, "new\r\n"},
        {{"overwrite", path}, "new\r\n"},
        {{"overwrite", path, "append"}, "old\r\nnew\r\n"},
        {{"append", "overwrite", path}, "new\r\n"},
    };
    for (auto& c : cases) {
        writeFile(path, "old\r\n");
        configureWith(*destination, c.words);
        ASSERT_EQ(1u, destination->open());
        destination->put("new\n");
        destination->close();
        EXPECT_EQ(c.expected, readFile(path)) << c.words.size() << " tokens, last " << c.words.back();
    }
}

// Overwriting deletes a regular file only: the library may run as root, and
// deleting /dev/null, a FIFO or a link would damage the system or the user's setup.
TEST_F(FileDestination, OverwriteKeepsWhatIsNotARegularFile)
{
    const std::string target = dir + "/target.out";
    const std::string link = dir + "/link.out";
    writeFile(target, "old\r\n");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    configureWith(*destination, {link, "overwrite"});
    ASSERT_EQ(1u, destination->open());
    destination->put("new\n");
    destination->close();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ("new\r\n", readFile(target));  // emptied through the link, then written

    const std::string fifo = dir + "/trace.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    configureWith(*destination, {fifo, "overwrite"});
    ASSERT_EQ(1u, destination->open());
    destination->close();
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    // A device node of our own, where the system lets us make one (as root).
    const std::string device = dir + "/null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        configureWith(*destination, {device, "overwrite"});
        ASSERT_EQ(1u, destination->open());
        destination->put("discarded\n");
        destination->close();
        EXPECT_TRUE(std::filesystem::is_character_file(device));
        EXPECT_EQ(0u, destination->getLostLines());
    }
}

TEST_F(FileDestination, EachConfigureStartsFromAppend)
{
    const std::string path = dir + "/trace.out";
    writeFile(path, "old\r\n");
    configureWith(*destination, {path, "overwrite"});
    configureWith(*destination, {path});
    ASSERT_EQ(1u, destination->open());
    destination->put("new\n");
    destination->close();
    EXPECT_EQ("old\r\nnew\r\n", readFile(path));

    // Overwrite in a file that does not exist yet simply creates it.
    configureWith(*destination, {dir + "/fresh.out", "overwrite"});
    ASSERT_EQ(1u, destination->open());
    destination->close();
    EXPECT_TRUE(std::filesystem::exists(dir + "/fresh.out"));
}

TEST_F(FileDestination, AFileThatCannotBeOpenedFallsBackToTheDefaultPath)
{
    const std::string missing = dir + "/missing/trace.out";
    configureWith(*destination, {missing});
    EXPECT_EQ("File = " + missing, destination->getDescription());

    EXPECT_EQ(0u, destination->open());
    EXPECT_STREQ("File = C:/DebugTrace.out", destination->getDescription());
    // inquire reports the path that was tried last.
    EXPECT_EQ(" --destination file " + missing, inquireText(*destination));
    destination->put("dropped\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));

    // The next open uses the default path, in the drive root.
    ASSERT_EQ(1u, destination->open());
    destination->close();
    EXPECT_TRUE(std::filesystem::exists(dir + "/DebugTrace.out"));
}

TEST_F(FileDestination, TheHandedBackOptionTextConfiguresThePathAgain)
{
    const std::string first = dir + "/first.out";
    configureWithText(*destination, " --destination file " + first);
    EXPECT_EQ("File = " + first, destination->getDescription());

    // What inquire writes after an open reads back to the same path, in append mode.
    ASSERT_EQ(1u, destination->open());
    destination->put("one\n");
    destination->close();
    const std::string saved = inquireText(*destination);
    configureWith(*destination, {dir + "/other.out", "overwrite"});
    configureWithText(*destination, saved);
    EXPECT_EQ("File = " + first, destination->getDescription());
    ASSERT_EQ(1u, destination->open());
    destination->put("two\n");
    destination->close();
    EXPECT_EQ("one\r\ntwo\r\n", readFile(first));
}

TEST_F(FileDestination, APathWithBlanksSurvivesTheRoundTripThroughInquire)
{
    const std::string spaced = dir + "/with blank.out";
    configureWith(*destination, {spaced});
    ASSERT_EQ(1u, destination->open());
    destination->close();
    const std::string saved = inquireText(*destination);
    EXPECT_EQ(" --destination file \"" + spaced + "\"", saved);

    configureWith(*destination, {dir + "/other.out"});
    configureWithText(*destination, saved);
    EXPECT_EQ("File = " + spaced, destination->getDescription());
}

// A token array can hold any path. One that no token of option text can carry
// is not taken: written back, a path beginning with a quote would swallow every
// option after it, and a quote beside a blank would end the quoted path early.
TEST_F(FileDestination, APathThatOptionTextCannotCarryIsNotTaken)
{
    const std::string kept = dir + "/kept.out";
    for (const std::string& path :
         {"\"" + dir + "/q.out", std::string("\""), dir + "/a\"b c.out", dir + "/a b\".out"}) {
        SCOPED_TRACE(path);
        configureWith(*destination, {kept});
        configureWith(*destination, {path, "overwrite"});
        EXPECT_EQ("File = " + kept, destination->getDescription());
        ASSERT_EQ(1u, destination->open());
        destination->close();
        const std::string saved = inquireText(*destination);
        EXPECT_EQ(" --destination file " + kept, saved);
    }
    // A quote inside a path without blanks is an ordinary character, both ways.
    const std::string quoted = dir + "/a\"b.out";
    configureWith(*destination, {quoted});
    ASSERT_EQ(1u, destination->open());
    destination->close();
    configureWith(*destination, {kept});
    configureWithText(*destination, inquireText(*destination));
    EXPECT_EQ("File = " + quoted, destination->getDescription());
}

TEST_F(FileDestination, InquireFollowsTheBufferConvention)
{
    const std::string full = " --destination file C:/DebugTrace.out";
    unsigned int length = 0;
    EXPECT_EQ(nullptr, destination->inquire(nullptr, 0, &length));
    EXPECT_EQ(full.size() + 1, length);

    char small[10];
    char* end = destination->inquire(small, sizeof small, &length);
    EXPECT_STREQ(full.substr(0, 9).c_str(), small);
    EXPECT_EQ(small + 9, end);
    EXPECT_EQ(full.size() + 1, length);

    std::vector<char> exact(length);
    end = destination->inquire(exact.data(), length, nullptr);
    EXPECT_EQ(full, exact.data());
    EXPECT_EQ(exact.data() + full.size(), end);
}

TEST_F(FileDestination, ALongPathTokenIsCutTo255Characters)
{
    const std::string longPath = dir + "/" + std::string(400, 'p');
    configureWith(*destination, {longPath});
    EXPECT_EQ("File = " + longPath.substr(0, 255), destination->getDescription());
}

TEST_F(FileDestination, APlainPathIsUsedAsItStands)
{
    const std::string path = dir + "/plain.out";  // absolute, no drive letter
    configureWith(*destination, {path});
    ASSERT_EQ(1u, destination->open());
    destination->put("x\n");
    destination->close();
    EXPECT_EQ("x\r\n", readFile(path));
}

TEST_F(FileDestination, OpeningAgainWithoutClosingKeepsOneStream)
{
    configureWith(*destination, {dir + "/a.out"});
    ASSERT_EQ(1u, destination->open());
    const int descriptors = openDescriptorCount();
    configureWith(*destination, {dir + "/b.out"});
    ASSERT_EQ(1u, destination->open());
    EXPECT_EQ(descriptors, openDescriptorCount());
    destination->put("b\n");
    destination->close();
    EXPECT_EQ(descriptors - 1, openDescriptorCount());
    EXPECT_EQ("b\r\n", readFile(dir + "/b.out"));
}

TEST_F(FileDestination, DestroyingTheInstanceClosesTheFile)
{
    configureWith(*destination, {dir + "/a.out"});
    const int before = openDescriptorCount();
    ASSERT_EQ(1u, destination->open());
    EXPECT_EQ(before + 1, openDescriptorCount());
    tTraceDestinationInstances::releaseFile();
    EXPECT_EQ(before, openDescriptorCount());
}

// What a FIFO holds now, read without waiting.
std::string drainFifo(int reader)
{
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(reader, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

// The line the FIFO test writes as its number i, without the line end.
std::string fifoLine(int i) { return "line " + std::to_string(i) + " of a trace that nobody reads, long enough"; }

// A process without a controlling terminal (a daemon, a session leader) that
// traces to a terminal keeps having none, so that the terminal's hangup does
// not end it.
TEST_F(FileDestination, ATerminalDoesNotBecomeTheControllingTerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    const std::string terminal = ptsname(master);
    const int code = talvenpTest::exitCodeOfChild([&] {
        if (setsid() < 0) return 2;
        configureWith(*destination, {terminal});
        if (destination->open() == 0) return 3;
        destination->put("a line to the terminal\n");
        // Only a process with a controlling terminal can open /dev/tty.
        const int controlling = ::open("/dev/tty", O_RDWR | O_NOCTTY);
        if (controlling >= 0) return 4;
        ::close(master);  // the hangup reaches only a process the terminal controls
        destination->put("after the hangup\n");
        return 0;
    });
    ::close(master);
    EXPECT_EQ(0, code);
}

TEST_F(FileDestination, AFifoWithoutReaderTakesWhatItHoldsAndTheRestIsCountedLost)
{
    const std::string fifo = dir + "/trace.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    configureWith(*destination, {fifo});
    talvenpTest::resetTraceEngine(destination);  // opens it: at once, although nobody reads
    tTrace& trace = tTrace::getInstance();
    ASSERT_EQ(destination, trace.getDestination());

    // Far more than a pipe holds (64 KiB): the program must go on all the same.
    constexpr int kLines = 3000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) trace.put(fifoLine(i).c_str()).endl();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // One wait for the reader, then the rest is dropped without waiting.
    EXPECT_LT(elapsed, std::chrono::seconds(5));

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string text = drainFifo(reader);
    // Whole lines, in order, from the first: each chunk went in one write.
    std::size_t position = 0;
    int read = 0;
    for (; position < text.size(); ++read) {
        const std::string expected = fifoLine(read) + "\r\n";
        ASSERT_EQ(expected, text.substr(position, expected.size())) << "line " << read;
        position += expected.size();
    }
    EXPECT_GT(read, 0);
    EXPECT_GT(destination->getLostLines(), 0u);
    EXPECT_EQ(static_cast<u64>(kLines), static_cast<u64>(read) + destination->getLostLines());

    // Once the FIFO has room again, lines reach it again.
    const u64 lost = destination->getLostLines();
    trace.put("after").endl();
    EXPECT_EQ("after\r\n", drainFifo(reader));
    EXPECT_EQ(lost, destination->getLostLines());
    ::close(reader);
    talvenpTest::resetTraceEngine();
}

TEST_F(FileDestination, EveryLineThatDevFullRefusesIsCountedOnceAndErrnoIsKept)
{
    const std::string link = dir + "/full.out";
    ASSERT_EQ(0, symlink("/dev/full", link.c_str()));
    configureWith(*destination, {link});
    ASSERT_EQ(1u, destination->open());

    errno = 1234;
    destination->put("one\n");
    destination->put("two\nthree\n");
    EXPECT_EQ(3u, destination->getLostLines());
    destination->put("four, put in");  // a line in two chunks is one lost line
    EXPECT_EQ(3u, destination->getLostLines());
    destination->put(" two chunks\n");
    EXPECT_EQ(4u, destination->getLostLines());
    const std::string many(1000, '\n');  // more than one write's worth
    destination->put(many.c_str());
    EXPECT_EQ(1004u, destination->getLostLines());
    EXPECT_EQ(1234, errno);
    destination->close();

    destination->put("not open\n");  // dropped, but no file lost it
    EXPECT_EQ(1004u, destination->getLostLines());
}

// Ignores SIGXFSZ and limits the size of the files this process writes, while it lives.
class tFileSizeLimit {
public:
    tFileSizeLimit() : _previousHandler(std::signal(SIGXFSZ, SIG_IGN)) { getrlimit(RLIMIT_FSIZE, &_previous); }
    ~tFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _previousHandler);
    }
    bool set(rlim_t bytes)
    {
        const rlimit limit{bytes, _previous.rlim_max};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

private:
    rlimit _previous{};
    void (*_previousHandler)(int);
};

TEST_F(FileDestination, ALineCutByAShortWriteIsLostAndTheLinesBeforeItAreNot)
{
    const std::string path = dir + "/limited.out";
    configureWith(*destination, {path});
    ASSERT_EQ(1u, destination->open());
    tFileSizeLimit limit;
    struct {
        rlim_t fileSize;  // the limit while the chunk is written
        const char* chunk;
        u64 lost;  // lost lines counted after it
    } steps[] = {
        // 16 bytes translated, 10 taken: "abc\r\ndefgh"; the second line lacks its end.
        {10, "abc\ndefgh\nij\n", 2},
        {1000, "klm\n", 2},  // the cut line was counted already
        {17, "nopqr", 2},    // two of these reach the file; the line is damaged
        {1000, "st\n", 3},   // and counted once, when it ends
        {1000, "uv\n", 3},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(limit.set(step.fileSize));
        destination->put(step.chunk);
        EXPECT_EQ(step.lost, destination->getLostLines()) << step.chunk;
    }
    destination->close();
    EXPECT_EQ("abc\r\ndefghklm\r\nnost\r\nuv\r\n", readFile(path));
}

// A write that begins at the size limit raises SIGXFSZ, whose default action
// ends the program; the trace must never be what ends it. Lines beyond the
// limit are lost and counted, whether the file reaches the limit while it is
// traced to or is at it already when it is opened.
TEST_F(FileDestination, AFileAtTheSizeLimitLosesLinesButNeverEndsTheProgram)
{
    const struct {
        const char* name;
        std::size_t before;  // bytes the file holds when it is opened
    } cases[] = {{"reached while tracing", 0}, {"full when opened", 64}};
    for (const auto& c : cases) {
        const std::string path = dir + "/limited-" + std::to_string(c.before) + ".out";
        std::ofstream(path) << std::string(c.before, 'x');
        configureWith(*destination, {path});
        const int code = talvenpTest::exitCodeOfChild([&] {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{64, 64};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            if (destination->open() != 1) return 11;
            for (int i = 0; i < 20; ++i) destination->put("a line of the trace\n");
            // Each line after the limit is lost; 3 lines (21 bytes each) fit below it.
            const u64 expected = c.before == 0 ? 17 : 20;
            return destination->getLostLines() == expected ? 0 : 12;
        });
        EXPECT_EQ(0, code) << c.name;
        EXPECT_EQ(64u, std::filesystem::file_size(path)) << c.name;
    }
}

}  // namespace
