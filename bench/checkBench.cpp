// The cost of a contract check site, against a plain `if` on the same condition
// (one site in a loop, and sixteen sites in functions of their own), and the
// time delta of two back-to-back trace lines before and after the tracing
// overhead is calibrated.
//
// Run the whole program: the delta benchmarks run in their order, the one before
// calibration first.
#define TALVEN_COMPONENT_NAME "bench"
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0)

#include <benchmark/benchmark.h>
#include <talvenp/talvenp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace nTALVEN100;

void discard(void*, const char*, std::size_t) {}

// The checked condition: a value below a limit, both hidden from the optimiser.
struct tOperands {
    unsigned int value = 1;
    unsigned int limit = 1000;
};

[[gnu::noinline]] void reportViolation() { std::abort(); }

void checkSiteEnabledConditionHolds(benchmark::State& state)
{
    tOperands o;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o);
        TALVEN_REQUIRE("default", o.value < o.limit);
    }
}
BENCHMARK(checkSiteEnabledConditionHolds);

// The same category, so that both sites pay for the same lookup of its name.
void checkSiteFamilyDisabled(benchmark::State& state)
{
    tAssertConfiguration& assertions = tAssertConfiguration::getInstance();
    assertions.disablePreconditions("default");
    tOperands o;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o);
        TALVEN_REQUIRE("default", o.value < o.limit);
    }
    assertions.enablePreconditions("default");
}
BENCHMARK(checkSiteFamilyDisabled);

void plainIfOnTheSameCondition(benchmark::State& state)
{
    tOperands o;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o);
        if (!(o.value < o.limit)) reportViolation();
    }
}
BENCHMARK(plainIfOnTheSameCondition);

// Sixteen sites in turn, each in a function of its own over operands of its
// own, as checks stand at the top of the functions a program calls; beside the
// same sixteen functions with a plain `if` each. A site's slow paths must not
// give its function a frame or spills that the plain `if` does not need. One
// iteration calls all sixteen; the rate counts sites, so that its inverse is
// the time of one site. The functions are opaque to the optimiser (noipa), as
// functions of another translation unit are: it may not pass their operands in
// registers instead. Each begins a cache line of its own, so that where the
// linker happens to put them does not decide which row is faster.
constexpr int kSitesInTurn = 16;

template <int kSite>
[[gnu::noipa, gnu::aligned(64)]] unsigned int requireAtSite(const tOperands& o)
{
    TALVEN_REQUIRE("default", o.value < o.limit);
    return o.limit - o.value + kSite;
}

template <int kSite>
[[gnu::noipa, gnu::aligned(64)]] unsigned int plainIfAtSite(const tOperands& o)
{
    if (!(o.value < o.limit)) reportViolation();
    return o.limit - o.value + kSite;
}

template <bool kPlainIf, int... kSites>
void sitesInTurn(benchmark::State& state, std::integer_sequence<int, kSites...>)
{
    std::array<tOperands, sizeof...(kSites)> operands{};
    for (std::size_t k = 0; k < operands.size(); ++k) operands[k].value = static_cast<unsigned int>(k);
    unsigned int sum = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(operands);
        if constexpr (kPlainIf)
            sum += (plainIfAtSite<kSites>(operands[kSites]) + ...);
        else
            sum += (requireAtSite<kSites>(operands[kSites]) + ...);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sizeof...(kSites)));
}

void checkSitesInTurn(benchmark::State& state)
{
    sitesInTurn<false>(state, std::make_integer_sequence<int, kSitesInTurn>());
}
BENCHMARK(checkSitesInTurn);

void checkSitesInTurnFamilyDisabled(benchmark::State& state)
{
    tAssertConfiguration& assertions = tAssertConfiguration::getInstance();
    assertions.disablePreconditions("default");
    sitesInTurn<false>(state, std::make_integer_sequence<int, kSitesInTurn>());
    assertions.enablePreconditions("default");
}
BENCHMARK(checkSitesInTurnFamilyDisabled);

void plainIfSitesInTurn(benchmark::State& state)
{
    sitesInTurn<true>(state, std::make_integer_sequence<int, kSitesInTurn>());
}
BENCHMARK(plainIfSitesInTurn);

// The same site in a build that removes its family (TALVEN_NO_REQUIRE): nothing
// is evaluated and no code remains, so only the loop is measured.
#pragma push_macro("TALVEN_REQUIRE")
#undef TALVEN_REQUIRE
#define TALVEN_REQUIRE(category, ...) TALVEN_CONTRACT_REMOVED_(category, __VA_ARGS__)
void checkSiteFamilyRemoved(benchmark::State& state)
{
    tOperands o;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o);
        TALVEN_REQUIRE("default", o.value < o.limit);
    }
}
#pragma pop_macro("TALVEN_REQUIRE")
BENCHMARK(checkSiteFamilyRemoved);

// Two lines back to back into a client buffer, with only the time delta in the
// prefix; the counter is the delta of the second line, in counter ticks.
class tDeltaTrace {
public:
    tDeltaTrace() : _data(1 << 16), _ctf(_data.data(), _position, static_cast<long>(_data.size()))
    {
        const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
        tTrace& trace = tTrace::getInstance();
        trace.configure(
            "--compname off --linenumber off --filename off --timedelta on --prefixwidth 0 "
            "--truncation off");
        trace.setDestination(_ctf);
        palSetDebugOutputSink(previous, nullptr);
    }
    ~tDeltaTrace()
    {
        const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
        tTrace& trace = tTrace::getInstance();
        trace.setDestination(tPALTraceDestination::getInstance());
        trace.configure("--compname on --linenumber on --filename on --timedelta off --prefixwidth 50 --truncation on");
        palSetDebugOutputSink(previous, nullptr);
    }
    // The delta of the second of two back-to-back lines.
    u64 secondDelta()
    {
        _position = 0;
        tTrace& trace = tTrace::getInstance();
        trace.putPrefix("bench", tSSVersion(), 1, "bench.cpp", 100).put("a").endl();
        trace.putPrefix("bench", tSSVersion(), 2, "bench.cpp", 100).put("b").endl();
        const char* second = _data.data();
        while (*second != '\n') ++second;
        return std::strtoull(second + 2, nullptr, 10);
    }

private:
    std::vector<char> _data;
    long _position = 0;
    tCTFTraceDestination _ctf;
};

void deltaOfBackToBackLines(benchmark::State& state, bool calibrated)
{
    tDeltaTrace lines;
    if (calibrated) tTrace::getInstance().calibrate();
    double sum = 0;
    for (auto _ : state) sum += static_cast<double>(lines.secondDelta());
    state.counters["delta_ticks"] = benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
    char text[512];
    tTrace::getInstance().inquire(text, sizeof text, nullptr);
    const std::string all = text;
    state.SetLabel(all.substr(all.rfind(" --calibrate") + 1));
}
BENCHMARK_CAPTURE(deltaOfBackToBackLines, beforeCalibration, false);
BENCHMARK_CAPTURE(deltaOfBackToBackLines, afterCalibration, true);

}  // namespace
