// The cost of one trace line into a real file, beside spdlog's synchronous file
// sink flushing every line (basic_file_sink_mt with flush_on(info)), writing
// the same bytes: the default prefix (component, line, file, padded to column
// 49), a 30-character message, a blank, an integer that changes with every
// line, and CR LF. Both hand every line to the operating system before the call
// returns.
//
// The same line through the default destination, the debugger output, with
// standard error a real file, beside spdlog's standard-error sink (stderr_sink_mt,
// which flushes every line) on the same file; those lines end in LF alone.
//
// One thread, and four threads pinned to distinct cores writing into one file;
// for the threaded rows the trace mutex is on, so that lines stay whole, as
// spdlog's _mt sink keeps them whole with its own mutex. Items per second count
// the lines of all threads.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <talvenp/talvenp.h>

#include "benchLine.h"
#include "benchThreads.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace nTALVEN100;

using talvenp_bench::kComponent;
using talvenp_bench::kLine;
using talvenp_bench::kMessage;
using talvenp_bench::kVersion;
constexpr char kFile[] = "/src/foo.cpp";
// spdlog's pattern for the same prefix: the fields "[myComp--123--foo.cpp" are
// 21 characters, and talvenp pads them with "-" to column 49.
constexpr char kSpdlogPattern[] = "[%n--%#--%s----------------------------] %v";

void discard(void*, const char*, std::size_t) {}

// A directory of its own in the temporary directory, removed with the object.
class tTemporaryDirectory {
public:
    tTemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvenp-file-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) _path = pattern;
    }
    ~tTemporaryDirectory()
    {
        std::error_code ignored;
        if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
    }
    bool valid() const { return !_path.empty(); }
    std::string file(const char* name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine traces into a file while the object lives; the switching messages
// stay out of the output.
class tFileTrace {
public:
    tFileTrace(const std::string& path, bool mutex) : _mutex(mutex)
    {
        tFileTraceDestination* file = tFileTraceDestination::getInstance();
        if (file == nullptr) return;
        std::string pathToken = path;
        char overwrite[] = "overwrite";
        char* tokens[] = {pathToken.data(), overwrite};
        file->configure(2, tokens);
        tTrace& trace = tTrace::getInstance();
        const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
        trace.setDestination(*file);
        palSetDebugOutputSink(previous, nullptr);
        _open = trace.getDestination() == file;
        if (_mutex) trace.enableMutex();
    }
    ~tFileTrace()
    {
        tTrace& trace = tTrace::getInstance();
        if (_mutex) trace.disableMutex();
        const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
        trace.setDestination(tPALTraceDestination::getInstance());
        palSetDebugOutputSink(previous, nullptr);
    }
    bool open() const { return _open; }

private:
    bool _mutex;
    bool _open = false;
};

void talvenpLine(tTrace& trace, u32 value)
{
    trace.putPrefix(kComponent, kVersion, kLine, kFile, 100).put(kMessage).put(" ").put(value).endl();
}

std::shared_ptr<spdlog::logger> makeFileLogger(const std::string& path)
{
    auto logger =
        std::make_shared<spdlog::logger>(kComponent, std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true));
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(kSpdlogPattern, spdlog::pattern_time_type::local, "\r\n"));
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

void spdlogLine(spdlog::logger& logger, unsigned int value)
{
    static const spdlog::source_loc where{kFile, static_cast<int>(kLine), "spdlogLine"};
    logger.log(where, spdlog::level::info, "{} {}", kMessage, value);
}

// Both write the same bytes for the same value; checked once, before the first row.
bool writeTheSameBytes()
{
    static const bool same = [] {
        tTemporaryDirectory directory;
        if (!directory.valid()) return false;
        std::string ours;
        {
            const tFileTrace trace(directory.file("talvenp.out"), false);
            if (!trace.open()) return false;
            talvenpLine(tTrace::getInstance(), 4294967295u);
            ours = readFile(directory.file("talvenp.out"));  // before the switching message back
        }
        {
            auto logger = makeFileLogger(directory.file("spdlog.out"));
            spdlogLine(*logger, 4294967295u);
        }
        return !ours.empty() && ours == readFile(directory.file("spdlog.out"));
    }();
    return same;
}

// What thread 0 sets up for the threads of a row; the other threads wait at the
// start of the loop until it is done, and thread 0 tears it down after the
// loop, when all have left it.
std::unique_ptr<tTemporaryDirectory> gDirectory;
std::unique_ptr<tFileTrace> gTalvenpFile;
std::shared_ptr<spdlog::logger> gSpdlogFile;

// One row: thread 0 makes the directory and the writer before the loop and
// destroys them after it; every thread is pinned and writes its own numbers.
template <class Setup, class Line, class Teardown>
void fileRow(benchmark::State& state, Setup setup, Line line, Teardown teardown)
{
    if (state.thread_index() == 0) {
        gDirectory = std::make_unique<tTemporaryDirectory>();
        if (!writeTheSameBytes()) state.SkipWithError("talvenp and spdlog do not write the same bytes");
        setup(state);
    }
    const talvenp_bench::tPinnedThread pinned(state.thread_index(), state.threads());
    u32 i = static_cast<u32>(state.thread_index()) << 28;
    for (auto _ : state) line(i++);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        if (!pinned.distinct()) state.SetLabel("threads share cores");
        teardown();
        gDirectory.reset();
    }
}

void talvenpFileLine(benchmark::State& state)
{
    fileRow(
        state,
        [](benchmark::State& s) {
            gTalvenpFile = std::make_unique<tFileTrace>(gDirectory->file("trace.out"), s.threads() > 1);
            if (!gTalvenpFile->open()) s.SkipWithError("the trace file cannot be opened");
        },
        [&trace = tTrace::getInstance()](u32 value) { talvenpLine(trace, value); }, [] { gTalvenpFile.reset(); });
}
BENCHMARK(talvenpFileLine)->Threads(1)->UseRealTime();
BENCHMARK(talvenpFileLine)->Threads(4)->UseRealTime();

// The same with the mutex on at every thread count, one thread included, so
// that the rows show how the lines of 1, 4 and 8 threads add up.
void talvenpFileLineMutexOn(benchmark::State& state)
{
    fileRow(
        state,
        [](benchmark::State& s) {
            gTalvenpFile = std::make_unique<tFileTrace>(gDirectory->file("trace.out"), true);
            if (!gTalvenpFile->open()) s.SkipWithError("the trace file cannot be opened");
        },
        [&trace = tTrace::getInstance()](u32 value) { talvenpLine(trace, value); }, [] { gTalvenpFile.reset(); });
}
BENCHMARK(talvenpFileLineMutexOn)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void spdlogFileSinkFlushEveryLine(benchmark::State& state)
{
    fileRow(
        state, [](benchmark::State&) { gSpdlogFile = makeFileLogger(gDirectory->file("spdlog.out")); },
        [](u32 value) { spdlogLine(*gSpdlogFile, value); }, [] { gSpdlogFile.reset(); });
}
BENCHMARK(spdlogFileSinkFlushEveryLine)->Threads(1)->UseRealTime();
BENCHMARK(spdlogFileSinkFlushEveryLine)->Threads(4)->UseRealTime();
BENCHMARK(spdlogFileSinkFlushEveryLine)->Threads(8)->UseRealTime();

// Standard error goes to a file of its own while the object lives.
class tStandardErrorToFile {
public:
    explicit tStandardErrorToFile(const std::string& path)
    {
        std::fflush(stderr);
        _saved = ::dup(2);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (_saved >= 0 && file >= 0) _redirected = ::dup2(file, 2) == 2;
        if (file >= 0) ::close(file);
    }
    ~tStandardErrorToFile()
    {
        std::fflush(stderr);
        if (_saved >= 0) {
            ::dup2(_saved, 2);
            ::close(_saved);
        }
    }
    bool redirected() const { return _redirected; }

private:
    int _saved = -1;
    bool _redirected = false;
};

std::shared_ptr<spdlog::logger> makeStandardErrorLogger()
{
    auto logger = std::make_shared<spdlog::logger>(kComponent, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    // The debugger output ends its lines with LF alone.
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(kSpdlogPattern, spdlog::pattern_time_type::local, "\n"));
    logger->set_level(spdlog::level::info);
    return logger;
}

// A row into standard error redirected to a file; the line's bytes are
// compared with spdlog's once, on its first line, where the file holds only it.
template <class Line>
void standardErrorRow(benchmark::State& state, Line line)
{
    tTemporaryDirectory directory;
    const std::string path = directory.file("stderr.out");
    if (!directory.valid()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    {
        std::string theirs;
        std::string mine;
        {
            const tStandardErrorToFile redirect(path);
            if (!redirect.redirected()) {
                state.SkipWithError("standard error cannot be redirected");
                return;
            }
            talvenpLine(tTrace::getInstance(), 4294967295u);
        }
        mine = readFile(path);
        {
            const tStandardErrorToFile redirect(path);
            spdlogLine(*makeStandardErrorLogger(), 4294967295u);
        }
        theirs = readFile(path);
        if (mine.empty() || mine != theirs) state.SkipWithError("talvenp and spdlog do not write the same bytes");
    }
    const tStandardErrorToFile redirect(path);
    u32 i = 0;
    for (auto _ : state) line(i++);
    state.SetItemsProcessed(state.iterations());
}

void talvenpDebugOutputLine(benchmark::State& state)
{
    tTrace& trace = tTrace::getInstance();
    standardErrorRow(state, [&trace](u32 value) { talvenpLine(trace, value); });
}
BENCHMARK(talvenpDebugOutputLine);

void spdlogStandardErrorSink(benchmark::State& state)
{
    const auto logger = makeStandardErrorLogger();
    standardErrorRow(state, [&logger](u32 value) { spdlogLine(*logger, value); });
}
BENCHMARK(spdlogStandardErrorSink);

}  // namespace
