#pragma once
// The rules of the walker, packed into two words, and the cache that keeps
// them per return address for every thread, valid while the loaded code stays
// as it is.
#include "common.h"

#include <atomic>

#ifdef QZPAL_FAST_UNWIND

namespace qzpalUnwind {

// A rule in two words for the cache. The first holds the kind (bits 0-2),
// the signal-frame flag (3), the CFA's dereference (4), the simple-rule flag
// (5), the CFA's base (6-7) and the four locations of the return address, rbp,
// rsp and rbx (4 bits each from bit 8: how, then base), with the CFA offset in
// the upper half; the second the four location offsets, 16 bits each.
struct tPackedRule {
    u64 first;
    u64 second;
};

// Set in a rule of the common kind: the CFA is rsp or rbp plus an offset, the
// return address and the saved registers lie at the CFA plus an offset, and
// the caller's rsp is the CFA. The walker follows these from the packed words
// directly.
constexpr u64 kSimpleRule = u64{1} << 5;
constexpr u64 kCfaOnFramePointer = u64{tFrameRule::kBaseFp} << 6;
constexpr u32 kReturnAddressShift = 8;
constexpr u32 kFramePointerShift = 12;
constexpr u32 kStackPointerShift = 16;
constexpr u32 kBxShift = 20;
// Set in a rule of code that is never unloaded, which holds for good.
constexpr u64 kPermanentRule = u64{1} << 24;

tPackedRule packRule(const tFrameRule& rule) noexcept;
tFrameRule unpackRule(const tPackedRule& packed) noexcept;

// The how-field of a packed location: kAtCfa for a register saved at the CFA.
inline u64 howAt(u64 first, u32 shift) noexcept { return (first >> shift) & 3; }

inline i16 offsetAt(u64 second, u32 field) noexcept
{
    return static_cast<i16>(static_cast<u16>(second >> (16 * field)));
}

// The rule cache: direct-mapped, shared by all threads, without locks. Each
// entry is a sequence lock: a writer makes its version odd, writes, and makes it
// even again with the load epoch of the rule (kPermanentEpoch for code that is
// never unloaded); a reader takes the entry only when it saw the same even
// version before and after reading it. A writer that finds the entry busy
// simply does not store.

// Loading or unloading an object can put other code at an address the cache
// knows; this number changes with every load and unload. It is never 0, which
// a forgotten entry holds, nor kPermanentEpoch; 0 is returned where the loader
// cannot be asked (a child of a fork), and then only what holds for good is
// used and nothing else is kept.
u32 loadEpoch() noexcept;
constexpr u32 kPermanentEpoch = ~u32{0};

// The load epoch of one capture, asked of the loader the first time a rule or
// a remembered walk of code that may be unloaded is to be used: a capture that
// meets only code that stays never asks.
class tLoadEpoch {
public:
    u32 get() noexcept
    {
        if (!_known) {
            _value = loadEpoch();
            _known = true;
        }
        return _value;
    }
    // Whether a rule or walk kept under the epoch given still holds.
    bool holds(u32 kept) noexcept { return kept == kPermanentEpoch || (kept != 0 && kept == get()); }

private:
    u32 _value = 0;
    bool _known = false;
};

struct alignas(32) tCacheEntry {
    std::atomic<u64> stamp{0};  // version in the upper half, load epoch in the lower
    std::atomic<u64> key{0};    // the code address the rule is for
    std::atomic<u64> first{0};  // packRule
    std::atomic<u64> second{0};
};

constexpr u32 kCacheBits = 12;
extern tCacheEntry gCache[1u << kCacheBits];

extern std::atomic<bool> gForceRuntime;

inline tCacheEntry& cacheEntryFor(std::uintptr_t address) noexcept
{
    return gCache[(static_cast<u64>(address) * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)];
}

// The rule kept for address, or first 0 when none is. Returned in registers:
// a walk takes it apart field by field right away.
inline tPackedRule cacheLookup(std::uintptr_t address, tLoadEpoch& epoch) noexcept
{
    tCacheEntry& entry = cacheEntryFor(address);
    const u64 before = entry.stamp.load(std::memory_order_acquire);
    if (((before >> 32) & 1) != 0 || static_cast<u32>(before) == 0) return {0, 0};
    // Acquiring loads: the second look at the stamp cannot move before them,
    // and a value from a write in progress brings that write's odd stamp along.
    const u64 key = entry.key.load(std::memory_order_acquire);
    const u64 first = entry.first.load(std::memory_order_acquire);
    const u64 second = entry.second.load(std::memory_order_acquire);
    if (entry.stamp.load(std::memory_order_relaxed) != before || key != address) return {0, 0};
    if (!epoch.holds(static_cast<u32>(before))) return {0, 0};
    return {(first & 7) != tFrameRule::kEmpty ? first : 0, second};
}

void cacheStore(std::uintptr_t address, u32 epoch, const tPackedRule& packed) noexcept;

// What the cache does not know yet: decoded, and kept when it may be (kept
// tells which); marked kPermanentRule when its code is never unloaded.
tPackedRule learnRule(std::uintptr_t address, tLoadEpoch& epoch, bool& kept) noexcept;

// An entry of the cache or of the memo of walks made to match nothing.
void forget(std::atomic<u64>& stamp) noexcept;

}  // namespace qzpalUnwind

#endif
