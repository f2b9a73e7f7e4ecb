#pragma once
// Helpers of the stream harnesses: writing an object into bytes, and the
// comparison of what was read with what was read again.
#include <qzorb/stream.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/tStatus2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talvenpFuzz {

using tBytes = std::vector<std::uint8_t>;

// What an object writes of itself into memory. Writing what was read never
// fails: it needs no status-description heap, and the stream holds nothing the
// writer cannot encode.
template <class T>
tBytes writtenForm(const T& object, const char* what)
{
    nQZORB100::tMemoryObjectWriter writer;
    i32 code = 0;
    object.writeExternal(writer, code);
    if (code != 0) {
        std::fprintf(stderr, "writing %s failed with %d\n", what, code);
        std::abort();
    }
    return tBytes(writer.getData(), writer.getData() + writer.getSize());
}

// Reads a written form into the object; ends the run unless it reads without
// error up to its last byte.
template <class T>
void readWhole(T& object, const tBytes& bytes, const char* what)
{
    nQZORB100::tMemoryObjectReader reader(bytes.data(), bytes.size());
    i32 code = 0;
    object.readExternal(reader, code);
    if (code == 0 && reader.getRemainingSize() == 0) return;
    std::fprintf(stderr, "reading %s again: %d, %zu bytes left\n", what, code, reader.getRemainingSize());
    std::abort();
}

// Ends the run when two written forms differ.
inline void expectSameBytes(const tBytes& first, const tBytes& second, const char* what)
{
    if (first == second) return;
    std::fprintf(stderr, "%s: written again, %zu bytes become %zu bytes\n", what, first.size(), second.size());
    std::abort();
}

// Whether two statuses hold the same code and the same origin: names, line,
// call stack, the code of the origin and whether a description is attached.
inline bool sameStatus(const nTALVEN100::tStatus2& a, const nTALVEN100::tStatus2& b)
{
    if (a.getCode() != b.getCode()) return false;
    const nTALVEN100::iStatus2Implementation* x = a.getImplementation();
    const nTALVEN100::iStatus2Implementation* y = b.getImplementation();
    if (x == nullptr || y == nullptr) return x == y;
    u64 stackX[nTALVEN100::iStatus2Implementation::kCallStackDepth];
    u64 stackY[nTALVEN100::iStatus2Implementation::kCallStackDepth];
    x->getCallStack64(stackX);
    y->getCallStack64(stackY);
    return std::strcmp(x->getComponentName(), y->getComponentName()) == 0 &&
           std::strcmp(x->getFileName(), y->getFileName()) == 0 && x->getLineNumber() == y->getLineNumber() &&
           std::memcmp(stackX, stackY, sizeof stackX) == 0 && x->getCode() == y->getCode() &&
           (x->getDescription() == nullptr) == (y->getDescription() == nullptr);
}

}  // namespace talvenpFuzz
