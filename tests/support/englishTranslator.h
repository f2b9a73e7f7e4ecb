#pragma once
// The readable English translator of the examples, shared by the tests: it
// offers the three extensions (empty containers, i64 values, absolute times)
// and names usage types, properties and enumerated values as a test sets them.
#include <englishTranslator.h>

namespace talvenpTest {
using talvenpExample::tEnglishTranslator;
}  // namespace talvenpTest
