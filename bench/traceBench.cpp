// The cost of one trace line: written into a client's buffer, rejected by the
// filter, and the same line through spdlog into a null sink and a memory sink.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <talvenp/talvenp.h>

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

void discard(void*, const char*, std::size_t) {}

// A client buffer made the engine's destination for the time of a benchmark;
// the switching messages are kept out of the measurement and the output.
class tClientBuffer {
public:
    tClientBuffer() : _data(1 << 20), _ctf(_data.data(), _position, static_cast<long>(_data.size()))
    {
        const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
        tTrace::getInstance().setDestination(_ctf);
        palSetDebugOutputSink(previous, nullptr);
    }
    ~tClientBuffer()
    {
        const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
        tTrace::getInstance().setDestination(tPALTraceDestination::getInstance());
        palSetDebugOutputSink(previous, nullptr);
    }
    // Starts over before the buffer fills, so that every line is stored.
    void rewindWhenFull()
    {
        if (_position > static_cast<long>(_data.size()) - 512) _position = 0;
    }
    const char* data() const { return _data.data(); }

private:
    std::vector<char> _data;
    long _position = 0;
    tCTFTraceDestination _ctf;
};

void talvenpWrittenLine(benchmark::State& state)
{
    tTrace& trace = tTrace::getInstance();
    tClientBuffer buffer;
    u32 i = 0;
    char number[24];
    for (auto _ : state) {
        buffer.rewindWhenFull();
        xitoa(number, i++, 10);
        trace.putPrefix(kComponent, kVersion, kLine, kFile, 100).put(kMessage).put(" ").put(number).endl();
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpWrittenLine);

void talvenpRejectedLine(benchmark::State& state)
{
    tTrace& trace = tTrace::getInstance();
    tClientBuffer buffer;
    // The number is made once: what is measured is the engine's cost of a line
    // it rejects, not the client's formatting before the call.
    char number[24];
    xitoa(number, 12345u, 10);
    for (auto _ : state) {
        // Verbosity 50 fails the default filter "verbosity>=100".
        trace.putPrefix(kComponent, kVersion, kLine, kFile, 50).put(kMessage).put(" ").put(number).endl();
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpRejectedLine);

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
    for (auto _ : state) logger->log(where, level, "{} {}", kMessage, i++);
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

