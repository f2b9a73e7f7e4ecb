#pragma once
// What the process-wide engine remembers of the lines that callers begin with
// putPrefix themselves (without a trace site): the filter's verdict and the
// bytes of a written line's prefix, for the same arguments at the same
// configuration generation. A site keeps this in its own cache; a caller of
// putPrefix has none, so the engine keeps a few such caches, one per recent
// kind of line, each a tTraceSiteCache that also remembers the arguments a site
// has fixed in place (the line number, the component name and the file name,
// by their text).
//
// A prefix is only kept while nothing of it or of the filter's verdict varies
// per line (no time field, no thread id, no calibration, no filter term on the
// thread id; see tTrace::_prefixRepeats), so a line begun from it is written
// byte for byte as the engine's general path writes it. A rejection is kept
// too, while the filter compares only the line number and the verbosity, which
// are part of the entry's key: a rejected line then compares no text.
//
// The table is read and written by putPrefix after it took the mutex, when the
// mutex is on. Without the mutex, concurrent lines mix anyway; an entry being
// refilled meanwhile gives at worst another line's prefix bytes, never a read
// or a write out of bounds (every length is checked against its capacity).
#include <qzpal/types.h>
#include <talvenp/internal/traceSite.h>

#include "trace/traceFilter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nTALVEN100 {

struct tLineMemo {
    // The component name and the file name together, without terminators.
    enum : std::size_t { kTextCapacity = 192 };
    enum : std::size_t { kEntryBits = 4, kEntries = std::size_t{1} << kEntryBits };

    // A rejection is kept for filters that compare none of these fields.
    static constexpr u32 kTextOrThreadFields =
        1u << kFieldComponentName | 1u << kFieldComponentVersion | 1u << kFieldFileName | 1u << kFieldThreadId;

    // The key of version and verbosity, the rejection (rejectedAt) and the
    // prefix bytes (prefixAt, prefix), as a site keeps them.
    internal::tTraceSiteCache line;
    u32 lineNumber;
    u32 componentLength;
    u32 fileLength;
    char texts[kTextCapacity];

    // Whether the entry was filled for these arguments (the key of version and
    // verbosity aside, which the cache checks itself). The caller's texts are
    // measured first, so that nothing beyond their terminators is read.
    bool holds(const char* component, u32 number, const char* file) const noexcept
    {
        if (lineNumber != number) return false;
        const std::size_t componentN = std::strlen(component);
        const std::size_t fileN = std::strlen(file);
        if (componentN != componentLength || fileN != fileLength || componentN + fileN > kTextCapacity) return false;
        return same(texts, component, componentN) && same(texts + componentN, file, fileN);
    }

    // Whether n characters are alike: the short names of a line by a few word
    // compares within the n characters (the last word overlapping the one
    // before), instead of a call.
    static bool same(const char* a, const char* b, std::size_t n) noexcept
    {
        if (n < 8) {
            if (n < 4) {
                for (std::size_t i = 0; i < n; ++i)
                    if (a[i] != b[i]) return false;
                return true;
            }
            u32 first[2];
            u32 last[2];
            std::memcpy(&first[0], a, 4);
            std::memcpy(&first[1], b, 4);
            std::memcpy(&last[0], a + n - 4, 4);
            std::memcpy(&last[1], b + n - 4, 4);
            return ((first[0] ^ first[1]) | (last[0] ^ last[1])) == 0;
        }
        u64 differs = 0;
        std::size_t at = 0;
        for (; at + 8 < n; at += 8) differs |= word(a + at) ^ word(b + at);
        return (differs | (word(a + n - 8) ^ word(b + n - 8))) == 0;
    }

    // Makes the entry one for these arguments, holding nothing yet; false when
    // the texts are too long to be kept.
    bool claim(const char* component, u32 number, const char* file) noexcept
    {
        const std::size_t componentN = std::strlen(component);
        const std::size_t fileN = std::strlen(file);
        if (componentN + fileN > kTextCapacity) return false;
        line.prefixAt.store(0, std::memory_order_relaxed);
        line.rejectedAt.store(0, std::memory_order_relaxed);
        line.key.store(0, std::memory_order_relaxed);
        lineNumber = number;
        componentLength = static_cast<u32>(componentN);
        fileLength = static_cast<u32>(fileN);
        std::memcpy(texts, component, componentN);
        std::memcpy(texts + componentN, file, fileN);
        return true;
    }

    // Eight characters as one word, in whatever order the machine keeps them.
    static u64 word(const char* text) noexcept
    {
        u64 w;
        std::memcpy(&w, text, sizeof w);
        return w;
    }

    // The entry a line of these arguments uses: lines of one caller share the
    // file name's address, and mostly differ by their line numbers.
    static std::size_t slot(u32 number, u32 verbosity, const char* file) noexcept
    {
        const u64 mixed =
            (u64{number} * 0x9E3779B97F4A7C15u) ^ (reinterpret_cast<std::uintptr_t>(file) >> 3) ^ (u64{verbosity} << 7);
        return static_cast<std::size_t>((mixed * 0xD6E8FEB86659FD93u) >> (64 - kEntryBits));
    }
};

// The process-wide engine's table. Off for the tests that compare the
// remembered lines with the general path; on otherwise.
struct tLineMemoTable {
    static tLineMemo entries[tLineMemo::kEntries];
    static bool enabled;
};

}  // namespace nTALVEN100
