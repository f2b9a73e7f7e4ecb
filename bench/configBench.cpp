// Loading many assertion categories: one option text that names every category
// with one setting (" --category <name> --checks off" each), applied to a fresh
// assertion configuration, as a program that reads its categories from a file
// does. The names come in ascending order and in a shuffled order (each new
// name then lands somewhere in the middle of the sorted table).
//
//   BM_AssertLoadCategories/1000/0      1 000 categories, ascending
//   BM_AssertLoadCategories/1000/1      1 000 categories, shuffled
//   BM_AssertLoadCategories/100000/0    100 000 categories, ascending
//   BM_AssertLoadCategories/100000/1    100 000 categories, shuffled
//
// Each row also gives the time per category (items per second).
#include <benchmark/benchmark.h>
#include <talvenp/talvenp.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace nTALVEN100;

// A configuration of its own for every load; the library's instance keeps its
// categories for as long as it lives.
class tFreshAssertConfiguration final : public tAssertConfiguration {
public:
    tFreshAssertConfiguration() noexcept = default;
};

std::string categoriesText(long count, bool shuffled)
{
    std::vector<long> order(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    std::string text;
    char name[32];
    for (long i : order) {
        std::snprintf(name, sizeof name, "category%07ld", i);
        text += " --category ";
        text += name;
        text += " --checks off";
    }
    return text;
}

void BM_AssertLoadCategories(benchmark::State& state)
{
    const long count = state.range(0);
    const std::string text = categoriesText(count, state.range(1) != 0);
    for (auto _ : state) {
        auto* configuration = new tFreshAssertConfiguration();
        configuration->configure(text.c_str());
        if (configuration->checksAreEnabled("category0000000")) state.SkipWithError("a category was not loaded");
        state.PauseTiming();
        delete configuration;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AssertLoadCategories)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
