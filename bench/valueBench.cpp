// The cost of a floating-point value in a written trace line: put(double) in
// its exponent form ("%.16Le") and tShortest, the shortest text that reads
// back to the value, through the engine's calls and from a TALVEN_TRACE_LINE
// site (where a line of tShortest numbers goes straight into the client's
// buffer); and the two conversions alone.
//
// The line: the default prefix, "value=" and a number that changes with every
// line, taken in turn from 1024 numbers of mixed magnitudes and lengths (a
// measurement, a ratio, a large count, a tiny rate).
#define TALVEN_COMPONENT_NAME "myComp"
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0)

#include <benchmark/benchmark.h>
#include <talvenp/talvenp.h>

#include "benchClientBuffer.h"

#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace nTALVEN100;
using talvenp_bench::tClientBuffer;

constexpr char kComponent[] = "myComp";
constexpr char kFile[] = "c:\\src\\foo.cpp";
constexpr unsigned int kLine = 123;
constexpr tSSVersion kVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0);

const std::vector<double>& numbers()
{
    static const std::vector<double> values = [] {
        std::mt19937_64 random(2026);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<double> v;
        for (int i = 0; i < 1024; ++i) {
            switch (i % 4) {
                case 0:
                    v.push_back(20.0 + unit(random) * 10.0);
                    break;  // 23.71342...
                case 1:
                    v.push_back(static_cast<double>(i) / 8.0);
                    break;  // short: 12.125
                case 2:
                    v.push_back(unit(random) * 1e12);
                    break;  // a large count
                default:
                    v.push_back((unit(random) - 0.5) * 1e-9);
                    break;  // a tiny rate
            }
        }
        return v;
    }();
    return values;
}

// The number as each row writes it.
double exponentForm(double x) { return x; }
tShortest shortest(double x) { return tShortest{x}; }

template <auto kAs>
void lineThroughEngine(benchmark::State& state)
{
    tTrace& trace = tTrace::getInstance();
    tClientBuffer buffer;
    const std::vector<double>& v = numbers();
    std::size_t i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        trace.putPrefix(kComponent, kVersion, kLine, kFile, 100).put("value=").put(kAs(v[i++ & 1023])).endl();
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(lineThroughEngine<exponentForm>)->Name("exponentFormLine");
BENCHMARK(lineThroughEngine<shortest>)->Name("shortestLine");

// Each instantiation is a site of its own.
template <auto kAs>
void lineAtSite(benchmark::State& state)
{
    tClientBuffer buffer;
    const std::vector<double>& v = numbers();
    std::size_t i = 0;
    for (auto _ : state) {
        buffer.rewindWhenFull();
        TALVEN_TRACE_LINE(100, "value=", kAs(v[i++ & 1023]));
    }
    benchmark::DoNotOptimize(buffer.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(lineAtSite<exponentForm>)->Name("exponentFormLineAtSite");
BENCHMARK(lineAtSite<shortest>)->Name("shortestLineAtSite");

// The conversions alone, into a buffer on the stack.
void exponentFormConversion(benchmark::State& state)
{
    const std::vector<double>& v = numbers();
    std::size_t i = 0;
    char text[64];
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "%.16Le", static_cast<long double>(v[i++ & 1023]));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(exponentFormConversion);

void shortestConversion(benchmark::State& state)
{
    const std::vector<double>& v = numbers();
    std::size_t i = 0;
    char text[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, v[i++ & 1023]).ptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(shortestConversion);

}  // namespace
