#pragma once
// The trace line the line benchmarks write, through talvenp and through its
// peers alike: the default prefix (component, line, file), a 30-character
// message, a blank and an integer. Each benchmark file names its own file path.
#include <talvenp/talvenp.h>

namespace talvenp_bench {

constexpr char kMessage[] = "a message of thirty characters";
static_assert(sizeof kMessage - 1 == 30);
constexpr char kComponent[] = "myComp";
constexpr unsigned int kLine = 123;
constexpr tSSVersion kVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0);

}  // namespace talvenp_bench
