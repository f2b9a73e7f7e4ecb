#pragma once
// Helpers of the stream harnesses: writing an object into bytes, the
// comparison of what was read with what was read again, and reading with
// little memory.
#include <qzorb/stream.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Heap.h>

#include "status/statusHeapInternal.h"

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

// Reading with little memory: while it lives, the library's status-description
// heap is a small one of its own, and after failAt one allocation of the
// platform layer fails. So every input is also read as it is when the heap is
// nearly full or memory runs out on the way. At the end the small heap must
// hold nothing.
class tLittleMemory {
public:
    explicit tLittleMemory(u32 heapSize)
        : _heap(heapSize, &_status), _previous(nTALVEN100::exchangeLibraryHeapForTesting(&_heap))
    {}
    // The n-th allocation from now fails.
    void failAt(u64 n) { tMemFaultInjection::failNth(n); }
    // Memory is plentiful again (the heap stays small).
    void stopFailing() { tMemFaultInjection::failNth(0); }
    ~tLittleMemory()
    {
        tMemFaultInjection::reset();
        nTALVEN100::exchangeLibraryHeapForTesting(_previous);
        if (_heap.getAllocations() != 0 || !_heap.isConsistent()) {
            std::fprintf(stderr, "the small heap still holds %u blocks\n", _heap.getAllocations());
            std::abort();
        }
    }
    tLittleMemory(const tLittleMemory&) = delete;
    tLittleMemory& operator=(const tLittleMemory&) = delete;

private:
    i32 _status = 0;
    nTALVEN100::tStatus2Heap _heap;
    nTALVEN100::tStatus2Heap* _previous;
};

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
