// The cost of one trace line: written into a client's buffer, rejected by the
// filter, and the same line through spdlog into a null sink and a memory sink;
// and a lower bound, the same bytes built by plain copies.
//
// The line: the default prefix (component, line, file), a 30-character message,
// a blank and an integer that changes with every line.
#define TALVEN_COMPONENT_NAME "myComp"
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0)

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <talvenp/talvenp.h>

#include "benchClientBuffer.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace nTALVEN100;

constexpr char kMessage[] = "a message of thirty characters";
static_assert(sizeof kMessage - 1 == 30);
constexpr char kComponent[] = "myComp";
constexpr char kFile[] = "c:\\src\\foo.cpp";
constexpr unsigned int kLine = 123;
constexpr tSSVersion kVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0);

using talvenp_bench::tClientBuffer;

// Through the engine's calls, as any caller writes a line.
void talvenpWrittenLine(benchmark::State& state)
{
    tTrace& trace = tTrace::getInstance();
    tClientBuffer buffer;
    u32 i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        trace.putPrefix(kComponent, kVersion, kLine, kFile, 100).put(kMessage).put(" ").put(i++).endl();
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpWrittenLine);

// The same line from a site of <talvenp/traceMacros.h>.
void talvenpWrittenLineAtSite(benchmark::State& state)
{
    tClientBuffer buffer;
    u32 i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        TALVEN_TRACE_LINE(100, kMessage, " ", i++);
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpWrittenLineAtSite);

// The lower bound of a written line: the same bytes, built by plain copies, a
// fill and a hand-rolled integer conversion into a buffer, as code that knows
// the whole line in advance would build it.
void lowerBoundWrittenLine(benchmark::State& state)
{
    std::vector<char> data(1 << 20);
    std::size_t position = 0;
    u32 i = 0;
    constexpr char kFields[] = "[myComp--123--foo.cpp";
    constexpr std::size_t kFieldsLength = sizeof kFields - 1;
    for (auto _ : state) {
        if (position > data.size() - 512) position = 0;
        char* out = data.data() + position;
        std::memcpy(out, kFields, kFieldsLength);
        out += kFieldsLength;
        std::memset(out, '-', 49 - kFieldsLength);
        out += 49 - kFieldsLength;
        *out++ = ']';
        *out++ = ' ';
        std::memcpy(out, kMessage, sizeof kMessage - 1);
        out += sizeof kMessage - 1;
        *out++ = ' ';
        char digits[10];
        std::size_t n = 0;
        u32 value = i++;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) *out++ = digits[--n];
        *out++ = '\n';
        *out = '\0';
        position = static_cast<std::size_t>(out - data.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(data.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(lowerBoundWrittenLine);

// A line the default filter rejects, through the engine's calls.
void talvenpRejectedLine(benchmark::State& state)
{
    tTrace& trace = tTrace::getInstance();
    tClientBuffer buffer;
    u32 i = 0;
    for (auto _ : state) {
        // Verbosity 50 fails the default filter "verbosity>=100".
        trace.putPrefix(kComponent, kVersion, kLine, kFile, 50).put(kMessage).put(" ").put(i++).endl();
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpRejectedLine);

// The same from a site, which keeps the rejection until the configuration changes.
void talvenpRejectedLineAtSite(benchmark::State& state)
{
    tClientBuffer buffer;
    u32 i = 0;
    for (auto _ : state) {
        TALVEN_TRACE_LINE(50, kMessage, " ", i);
        benchmark::DoNotOptimize(++i);
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpRejectedLineAtSite);

// spdlog's counterpart of the client buffer: each formatted line is copied into
// a fixed memory area.
class tMemorySink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    tMemorySink() : _data(1 << 20) {}
    const char* data() const { return _data.data(); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (_position + formatted.size() + 1 > _data.size()) _position = 0;
        std::memcpy(_data.data() + _position, formatted.data(), formatted.size());
        _position += formatted.size();
        _data[_position] = '\0';
    }
    void flush_() override {}

private:
    std::vector<char> _data;
    std::size_t _position = 0;
};

// The same fields as talvenp's default prefix: component, line, file name.
std::shared_ptr<spdlog::logger> makeLogger(spdlog::sink_ptr sink)
{
    auto logger = std::make_shared<spdlog::logger>(kComponent, std::move(sink));
    logger->set_pattern("[%n--%#--%s] %v");
    logger->set_level(spdlog::level::info);
    return logger;
}

void spdlogLine(benchmark::State& state, spdlog::sink_ptr sink, spdlog::level::level_enum level)
{
    auto logger = makeLogger(std::move(sink));
    const spdlog::source_loc where{kFile, static_cast<int>(kLine), "spdlogLine"};
    unsigned int i = 0;
    for (auto _ : state) {
        logger->log(where, level, "{} {}", kMessage, i);
        benchmark::DoNotOptimize(++i);
    }
    state.SetItemsProcessed(state.iterations());
}

void spdlogNullSink(benchmark::State& state)
{
    spdlogLine(state, std::make_shared<spdlog::sinks::null_sink_st>(), spdlog::level::info);
}
BENCHMARK(spdlogNullSink);

void spdlogMemorySink(benchmark::State& state)
{
    auto sink = std::make_shared<tMemorySink>();
    spdlogLine(state, sink, spdlog::level::info);
    benchmark::DoNotOptimize(sink->data());
}
BENCHMARK(spdlogMemorySink);

void spdlogRejectedLine(benchmark::State& state)
{
    spdlogLine(state, std::make_shared<spdlog::sinks::null_sink_st>(), spdlog::level::debug);
}
BENCHMARK(spdlogRejectedLine);

}  // namespace

