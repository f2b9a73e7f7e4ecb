// The tables of <talvenp/internal/shortText.h>, kept in the library so that no
// client module gets a copy of its own (which GCC would make a GNU_UNIQUE
// symbol, pinning the module).
#include <talvenp/internal/shortText.h>

namespace nTALVEN100::internal {

const char kDecimalPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

const u64 kPowersOfTen[20] = {1u,
                              10u,
                              100u,
                              1000u,
                              10000u,
                              100000u,
                              1000000u,
                              10000000u,
                              100000000u,
                              1000000000u,
                              10000000000u,
                              100000000000u,
                              1000000000000u,
                              10000000000000u,
                              100000000000000u,
                              1000000000000000u,
                              10000000000000000u,
                              100000000000000000u,
                              1000000000000000000u,
                              10000000000000000000u};

}  // namespace nTALVEN100::internal
