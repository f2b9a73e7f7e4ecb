#pragma once
// Helpers shared by the fuzz harnesses.
#include <qzpal/debug.h>
#include <qzpal/memory.h>
#include <talvenp/tConfigurable.h>
#include <talvenp/tStatus2Heap.h>

#include "utility/textInternal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvenpFuzz {

// The tokens of a text, as the option language splits it.
inline std::vector<std::string> tokensOf(const std::string& text)
{
    std::string copy(text);
    const u32 count = nTALVEN100::getTokenCount(copy.c_str());
    std::vector<char*> array(count + 1, nullptr);
    nTALVEN100::tokenizeString(count, copy.data(), array.data());
    std::vector<std::string> tokens;
    for (u32 i = 0; i < count; ++i) tokens.emplace_back(array[i]);
    return tokens;
}

// Text up to the first zero byte: what a caller can pass as an option string.
inline std::string textOf(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    return text.substr(0, text.find('\0'));
}

// Whether every term of the filter in an inquire text of the trace engine has an
// operator: the text that inquire writes for a term without one is not meant
// to read back as the same term.
inline bool filterTermsHaveOperators(const std::string& inquired)
{
    const std::string marker = " --filter \"";
    const std::size_t start = inquired.find(marker);
    if (start == std::string::npos) return true;
    const std::size_t from = start + marker.size();
    const std::string filter = inquired.substr(from, inquired.find('"', from) - from);
    std::size_t begin = 0;
    while (begin <= filter.size()) {
        std::size_t end = filter.size();
        for (const char* combinator : {" && ", " || "}) {
            const std::size_t at = filter.find(combinator, begin);
            if (at != std::string::npos && at < end) end = at;
        }
        // A term is its field's word, directly followed by its operator.
        const std::string term = filter.substr(begin, end - begin);
        const std::size_t word = term.find_first_of(" =!<>");
        if (word == std::string::npos || term[word] == ' ') return false;
        begin = end + 4;
    }
    return true;
}

// A trace engine's inquire text without its measured overheads, which applying
// the text measures anew.
inline std::string withoutOverheads(const std::string& inquired)
{
    return inquired.substr(0, inquired.rfind(" --calibrate"));
}

// The whole inquire text of a configurable object.
inline std::string inquiredText(nTALVEN100::tConfigurable& configurable)
{
    unsigned int length = 0;
    configurable.inquire(nullptr, 0, &length);
    std::string text(length, '\0');
    configurable.inquire(text.data(), length, nullptr);
    text.resize(length - 1);
    return text;
}

// The whole inquire text of the trace engine without its measured overheads,
// which applying a text measures anew.
inline std::string inquiredSettings(nTALVEN100::tConfigurable& configurable)
{
    return withoutOverheads(inquiredText(configurable));
}

// Ends the run with both texts on standard error, for the fault report.
[[noreturn]] inline void differ(const char* what, const std::string& first, const std::string& second)
{
    std::fprintf(stderr, "%s differ:\n  first:  [%s]\n  second: [%s]\n", what, first.c_str(), second.c_str());
    std::abort();
}

// What the platform layer and the library's status-description heap hold: a
// piece of work that leaks nothing leaves both as it found them.
struct tHeldMemory {
    u64 layerBlocks = tMemFaultInjection::liveBlocks();
    u32 heapBlocks = heapAllocations();

    static u32 heapAllocations()
    {
        i32 status = 0;
        const nTALVEN100::tStatus2Heap* heap = nTALVEN100::tStatus2Heap::getHeap(status);
        return heap != nullptr ? heap->getAllocations() : 0;
    }
    // Ends the run when anything is still held that was not held before.
    void expectUnchanged(const char* what) const
    {
        const tHeldMemory now;
        if (now.layerBlocks == layerBlocks && now.heapBlocks == heapBlocks) return;
        std::fprintf(stderr, "%s leaked: platform blocks %llu -> %llu, heap blocks %u -> %u\n", what,
                     static_cast<unsigned long long>(layerBlocks), static_cast<unsigned long long>(now.layerBlocks),
                     heapBlocks, now.heapBlocks);
        std::abort();
    }
};

// The bytes a piece of work asks of the platform layer, counted from the
// meter's construction.
class tAllocationMeter {
public:
    u64 bytes() const { return tMemFaultInjection::allocatedBytes() - _start; }

    // Ends the run when the work asked for more than a small multiple of the
    // input it was given: what a stream reader allocates must be paid for by
    // the bytes of the stream, whatever counts it holds. The allowance covers
    // the fixed objects a read makes before it has seen any data.
    void expectProportionalTo(std::size_t inputSize, const char* what) const
    {
        constexpr u64 kFactor = 16;
        constexpr u64 kAllowance = 1024;
        const u64 asked = bytes();
        if (asked <= kFactor * inputSize + kAllowance) return;
        std::fprintf(stderr, "%s allocated %llu bytes for %zu bytes of input\n", what,
                     static_cast<unsigned long long>(asked), inputSize);
        std::abort();
    }

private:
    u64 _start = tMemFaultInjection::allocatedBytes();
};

// Keeps the debugger output quiet while fuzzing.
inline void silenceDebugOutput()
{
    static bool done = false;
    if (!done) palSetDebugOutputSink([](void*, const char*, std::size_t) {}, nullptr);
    done = true;
}

}  // namespace talvenpFuzz
