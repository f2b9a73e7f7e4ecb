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
#include "benchLine.h"
#include "benchThreads.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace nTALVEN100;

using talvenp_bench::kComponent;
using talvenp_bench::kLine;
using talvenp_bench::kMessage;
using talvenp_bench::kVersion;
constexpr char kFile[] = "c:\\src\\foo.cpp";

using talvenp_bench::tClientBuffer;

// The mutex on for the time of a benchmark, when asked for.
class tMutexSwitch {
public:
    explicit tMutexSwitch(bool on) : _on(on)
    {
        if (_on) tTrace::getInstance().enableMutex();
    }
    ~tMutexSwitch()
    {
        if (_on) tTrace::getInstance().disableMutex();
    }

private:
    bool _on;
};

// Through the engine's calls, as any caller writes a line; the default filter
// rejects level 50 ("verbosity>=100"). With the mutex on each line takes it and
// gives it back.
void engineLine(benchmark::State& state, unsigned int level, bool mutexOn)
{
    tTrace& trace = tTrace::getInstance();
    tClientBuffer buffer;
    tMutexSwitch mutex(mutexOn);
    u32 i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        trace.putPrefix(kComponent, kVersion, kLine, kFile, level).put(kMessage).put(" ").put(i++).endl();
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}

// The same line from a site of <talvenp/traceMacros.h>; with the mutex on the
// line holds it, as the engine's line does.
void siteWrittenLine(benchmark::State& state, bool mutexOn)
{
    tClientBuffer buffer;
    tMutexSwitch mutex(mutexOn);
    u32 i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        TALVEN_TRACE_LINE(100, kMessage, " ", i++);
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}

// A rejected line from a site, which keeps the rejection until the
// configuration changes; also with the mutex on, as nothing of the line can be
// seen.
void siteRejectedLine(benchmark::State& state, bool mutexOn)
{
    tClientBuffer buffer;
    tMutexSwitch mutex(mutexOn);
    u32 i = 0;
    for (auto _ : state) {
        TALVEN_TRACE_LINE(50, kMessage, " ", i);
        benchmark::DoNotOptimize(++i);
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}

void talvenpWrittenLine(benchmark::State& state) { engineLine(state, 100, false); }
BENCHMARK(talvenpWrittenLine);
void talvenpWrittenLineAtSite(benchmark::State& state) { siteWrittenLine(state, false); }
BENCHMARK(talvenpWrittenLineAtSite);
void talvenpWrittenLineMutexOn(benchmark::State& state) { engineLine(state, 100, true); }
BENCHMARK(talvenpWrittenLineMutexOn);
void talvenpWrittenLineAtSiteMutexOn(benchmark::State& state) { siteWrittenLine(state, true); }
BENCHMARK(talvenpWrittenLineAtSiteMutexOn);

// The lines of 1, 4 and 8 threads pinned to distinct cores, with the mutex on,
// into one client buffer that all threads share, as a program's threads share
// one; items per second count the lines of all threads. Thread 0 makes the
// buffer before the loop and ends it after, and starts it over when it is
// nearly full: the engine stores into it under the mutex, the start-over is a
// plain store of its position outside it (for the benchmark only), which at
// worst loses the place of a line.
std::unique_ptr<tClientBuffer> gSharedBuffer;

template <class tLine>
void threadsRow(benchmark::State& state, tLine line)
{
    if (state.thread_index() == 0) {
        gSharedBuffer = std::make_unique<tClientBuffer>();
        tTrace::getInstance().enableMutex();
    }
    const talvenp_bench::tPinnedThread pinned(state.thread_index(), state.threads());
    u32 i = static_cast<u32>(state.thread_index()) << 28;
    const bool rewinds = state.thread_index() == 0;
    for (auto _ : state) {
        if (rewinds) gSharedBuffer->rewindWhenFull(1 << 16);
        line(i++);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        if (!pinned.distinct()) state.SetLabel("threads share cores");
        tTrace::getInstance().disableMutex();
        gSharedBuffer.reset();
    }
}

void talvenpThreadsWrittenLineMutexOn(benchmark::State& state)
{
    threadsRow(state, [&trace = tTrace::getInstance()](u32 value) {
        trace.putPrefix(kComponent, kVersion, kLine, kFile, 100).put(kMessage).put(" ").put(value).endl();
    });
}
BENCHMARK(talvenpThreadsWrittenLineMutexOn)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void talvenpThreadsWrittenLineAtSiteMutexOn(benchmark::State& state)
{
    threadsRow(state, [](u32 value) { TALVEN_TRACE_LINE(100, kMessage, " ", value); });
}
BENCHMARK(talvenpThreadsWrittenLineAtSiteMutexOn)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// What one shared buffer allows the same threads at all: the line's bytes,
// built on each thread's own stack, then copied into one buffer that all
// threads share, at a position they share, under a plain spinning lock, and
// without any lock, each line's room taken by one atomic addition. Whatever
// the engine does, its lines meet in one buffer at one position, as these do.
struct alignas(64) tSharedLines {
    std::atomic<u32> lock{0};
    alignas(64) std::atomic<std::size_t> position{0};
    alignas(64) std::array<char, (1 << 20) + 512> data{};
};
tSharedLines gSharedLines;

std::size_t boundLine(char* out, u32 value)
{
    constexpr char kFields[] = "[myComp--123--foo.cpp------------------------------] ";
    char* const start = out;
    std::memcpy(out, kFields, sizeof kFields - 1);
    out += sizeof kFields - 1;
    std::memcpy(out, kMessage, sizeof kMessage - 1);
    out += sizeof kMessage - 1;
    *out++ = ' ';
    char digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    *out++ = '\n';
    return static_cast<std::size_t>(out - start);
}

template <bool kLocked>
void boundThreadsSharedBuffer(benchmark::State& state)
{
    tSharedLines& shared = gSharedLines;
    if (state.thread_index() == 0) shared.position.store(0);
    const talvenp_bench::tPinnedThread pinned(state.thread_index(), state.threads());
    u32 i = static_cast<u32>(state.thread_index()) << 28;
    char line[128];
    for (auto _ : state) {
        const std::size_t length = boundLine(line, i++);
        if constexpr (kLocked) {
            while (shared.lock.exchange(1, std::memory_order_acquire) != 0)
                while (shared.lock.load(std::memory_order_relaxed) != 0) palCpuRelax();
            std::size_t at = shared.position.load(std::memory_order_relaxed);
            if (at > (1 << 20) - 256) at = 0;
            std::memcpy(shared.data.data() + at, line, length);
            shared.position.store(at + length, std::memory_order_relaxed);
            shared.lock.store(0, std::memory_order_release);
        } else {
            const std::size_t at = shared.position.fetch_add(length, std::memory_order_relaxed) % ((1 << 20) - 256);
            std::memcpy(shared.data.data() + at, line, length);
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0 && !pinned.distinct()) state.SetLabel("threads share cores");
}
void boundThreadsLockedCopy(benchmark::State& state) { boundThreadsSharedBuffer<true>(state); }
BENCHMARK(boundThreadsLockedCopy)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
void boundThreadsReservedCopy(benchmark::State& state) { boundThreadsSharedBuffer<false>(state); }
BENCHMARK(boundThreadsReservedCopy)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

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

// Integers of 1 to 10 digits in an order the processor cannot predict, the same
// sequence for every row that uses them.
const std::vector<u32>& unpredictableIntegers()
{
    static const std::vector<u32> values = [] {
        std::vector<u32> v(4096);
        u64 state = 0x9E3779B97F4A7C15u;
        for (u32& value : v) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const unsigned int digits = 1 + static_cast<unsigned int>(state % 10);
            u64 limit = 1;
            for (unsigned int d = 0; d < digits; ++d) limit *= 10;
            const u64 low = digits == 1 ? 0 : limit / 10;
            const u64 drawn = low + (state >> 8) % (limit - low);
            value = static_cast<u32>(drawn < 0xFFFFFFFFu ? drawn : 0xFFFFFFFFu);
        }
        return v;
    }();
    return values;
}

// A tight hand-written bound: the prefix copied whole, the integer's digits
// written two at a time from a table of pairs.
char* pairDigits(char* out, u32 value)
{
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[10];
    char* p = digits + 10;
    while (value >= 100) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * value, 2);
    } else {
        *--p = static_cast<char>('0' + value);
    }
    const std::size_t n = static_cast<std::size_t>(digits + 10 - p);
    std::memcpy(out, p, n);
    return out + n;
}

void tightBoundLine(benchmark::State& state, const char* const* prefixes, std::size_t prefixCount,
                    const std::vector<u32>& values)
{
    std::vector<char> data(1 << 20);
    std::size_t position = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        if (position > data.size() - 512) position = 0;
        char* out = data.data() + position;
        const char* prefix = prefixes[i % prefixCount];
        const std::size_t prefixLength = std::strlen(prefix);
        std::memcpy(out, prefix, prefixLength);
        out += prefixLength;
        std::memcpy(out, kMessage, sizeof kMessage - 1);
        out += sizeof kMessage - 1;
        *out++ = ' ';
        out = pairDigits(out, values[i % values.size()]);
        *out++ = '\n';
        *out = '\0';
        position = static_cast<std::size_t>(out - data.data());
        ++i;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(data.data());
    state.SetItemsProcessed(state.iterations());
}

const char* const kOnePrefix[] = {"[myComp--123--foo.cpp----------------------------] "};

// The written line at a site with integers of unpredictable length, beside the
// tight bound of the same lines.
void talvenpWrittenLineAtSiteUnpredictableDigits(benchmark::State& state)
{
    tClientBuffer buffer;
    const std::vector<u32>& values = unpredictableIntegers();
    std::size_t i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        TALVEN_TRACE_LINE(100, kMessage, " ", values[i++ % values.size()]);
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpWrittenLineAtSiteUnpredictableDigits);

void tightBoundWrittenLineUnpredictableDigits(benchmark::State& state)
{
    tightBoundLine(state, kOnePrefix, 1, unpredictableIntegers());
}
BENCHMARK(tightBoundWrittenLineUnpredictableDigits);

// 64 sites cycled, each its own line (so its own prefix), beside the tight
// bound over 64 prefixes.
template <int kSite>
void lineAtSite(u32 value)
{
    TALVEN_TRACE_LINE(100 + kSite % 2, kMessage, " ", value);
}

template <int... kSites>
constexpr auto siteTable(std::integer_sequence<int, kSites...>)
{
    return std::array<void (*)(u32), sizeof...(kSites)>{&lineAtSite<kSites>...};
}

void talvenpWrittenLineAt64SitesCycled(benchmark::State& state)
{
    static constexpr auto kSites = siteTable(std::make_integer_sequence<int, 64>());
    tClientBuffer buffer;
    u32 i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        kSites[i % 64](i);
        ++i;
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpWrittenLineAt64SitesCycled);

void tightBoundWrittenLine64Prefixes(benchmark::State& state)
{
    static const std::vector<std::string> prefixes = [] {
        std::vector<std::string> p;
        for (int i = 0; i < 64; ++i) {
            std::string fields = "[myComp--" + std::to_string(300 + i) + "--traceBench.cpp";
            p.push_back(fields + std::string(49 - fields.size(), '-') + "] ");
        }
        return p;
    }();
    static const std::vector<const char*> pointers = [] {
        std::vector<const char*> p;
        for (const std::string& text : prefixes) p.push_back(text.c_str());
        return p;
    }();
    std::vector<u32> counting(4096);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<u32>(i);
    tightBoundLine(state, pointers.data(), pointers.size(), counting);
}
BENCHMARK(tightBoundWrittenLine64Prefixes);

void talvenpRejectedLine(benchmark::State& state) { engineLine(state, 50, false); }
BENCHMARK(talvenpRejectedLine);
void talvenpRejectedLineAtSite(benchmark::State& state) { siteRejectedLine(state, false); }
BENCHMARK(talvenpRejectedLineAtSite);
void talvenpRejectedLineMutexOn(benchmark::State& state) { engineLine(state, 50, true); }
BENCHMARK(talvenpRejectedLineMutexOn);
void talvenpRejectedLineAtSiteMutexOn(benchmark::State& state) { siteRejectedLine(state, true); }
BENCHMARK(talvenpRejectedLineAtSiteMutexOn);

// A line whose message is a std::string, from a site: it takes the straight
// line into the client's buffer as a literal does.
void talvenpWrittenLineAtSiteStdString(benchmark::State& state)
{
    tClientBuffer buffer;
    const std::string message(kMessage);
    u32 i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        TALVEN_TRACE_LINE(100, message, " ", i++);
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(talvenpWrittenLineAtSiteStdString);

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
