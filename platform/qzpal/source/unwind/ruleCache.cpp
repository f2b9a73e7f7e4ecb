/*
 * Packs frame rules into two words, unpacks them, and publishes them in the lock-free table that
 * cacheLookup reads. For an address not yet cached, learnRule settles the epoch, decodes and packs
 * the rule, and hands it to cacheStore if it may be kept. The stamp of an entry ties these
 * together: its version guards against torn reads, and its epoch says how long the rule holds.
 */
#include "ruleCache.h"

#include <qzpal/callstack.h>

#include "../loadedCode.h"

#ifdef QZPAL_FAST_UNWIND

#include <qzpal/sync.h>

#include <cstddef>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/auxv.h>

namespace qzpalUnwind {

// Zeroed entries carry epoch 0, which cacheLookup takes as empty. The 4096 entries of 32 bytes
// take 128 KiB, and addresses that share a slot replace each other.
tCacheEntry gCache[1u << kCacheBits];
std::atomic<bool> gForceRuntime{false};

namespace {

// Both enums must fit in two bits, or they would spill into the next location's field.
u64 locationBits(const tFrameRule::tLocation& location) noexcept
{
    return u64{location.how} | (u64{location.base} << 2);
}

tFrameRule::tLocation locationFrom(u64 bits, u64 offsetBits) noexcept
{
    tFrameRule::tLocation location;
    location.how = static_cast<tFrameRule::tHow>(bits & 3);
    location.base = static_cast<tFrameRule::tBase>((bits >> 2) & 3);
    // Going through u16 drops the neighbouring offsets and restores the sign: 0xFFF0 becomes -16.
    location.offset = static_cast<i16>(static_cast<u16>(offsetBits));
    return location;
}

// The loader counts loads and unloads; their sum changes with every change.
int readLoadCounts(dl_phdr_info* info, std::size_t size, void* data) noexcept
{
    // The loader passes the size of its own structure, so the counters are read only when it
    // reaches past them.
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
        *static_cast<u64*>(data) = u64{info->dlpi_adds} + u64{info->dlpi_subs};
    return 1;  // the first object carries the counts
}

}  // namespace

// Nine loads and three unloads give 12 changes and epoch 13. The remainder is at most 0xFFFFFFFD,
// so adding one stays clear of both reserved values.
u32 loadEpoch() noexcept
{
    if (qzpalLoaded::objectListMayBeHeld()) return 0;
    u64 changes = 0;
    dl_iterate_phdr(readLoadCounts, &changes);
    // 0 (forgotten) and kPermanentEpoch are never an epoch.
    return static_cast<u32>(changes % (u64{kPermanentEpoch} - 1)) + 1;
}

tPackedRule packRule(const tFrameRule& rule) noexcept
{
    const auto atCfaOrKept = [](const tFrameRule::tLocation& location) {
        return location.how != tFrameRule::kAtRegister;
    };
    // Registers the frame left unchanged also count as simple. A location relative to a register,
    // or a CFA based on rbx, does not.
    const bool simple = rule.kind == tFrameRule::kStep && !rule.signalFrame && !rule.cfaDereference &&
                        rule.cfaBase != tFrameRule::kBaseBx && rule.returnAddress.how == tFrameRule::kAtCfa &&
                        atCfaOrKept(rule.framePointer) && atCfaOrKept(rule.bx) &&
                        rule.stackPointer.how == tFrameRule::kUnchanged;
    const u64 flags = u64{rule.kind} | (u64{rule.signalFrame} << 3) | (u64{rule.cfaDereference} << 4) |
                      (simple ? kSimpleRule : 0) | (u64{rule.cfaBase} << 6) |
                      (locationBits(rule.returnAddress) << kReturnAddressShift) |
                      (locationBits(rule.framePointer) << kFramePointerShift) |
                      (locationBits(rule.stackPointer) << kStackPointerShift) | (locationBits(rule.bx) << kBxShift);
    // Without the step through u16 a negative offset would be sign-extended and set every field
    // above it. With a CFA offset of 16 and the return address at -8, the upper half of the first
    // word is 16 and the low 16 bits of the second are 0xFFF8.
    const auto offset16 = [](i16 offset) { return u64{static_cast<u16>(offset)}; };
    return {flags | (u64{static_cast<u32>(rule.cfaOffset)} << 32),
            offset16(rule.returnAddress.offset) | (offset16(rule.framePointer.offset) << 16) |
                (offset16(rule.stackPointer.offset) << 32) | (offset16(rule.bx.offset) << 48)};
}

// Bits 5 and 24 are not read back: the simple flag follows from the other fields, and the
// permanent flag has no place in tFrameRule.
tFrameRule unpackRule(const tPackedRule& packed) noexcept
{
    const u64 flags = packed.first;
    tFrameRule rule;
    rule.kind = static_cast<tFrameRule::tKind>(flags & 7);
    rule.signalFrame = ((flags >> 3) & 1) != 0;
    rule.cfaDereference = ((flags >> 4) & 1) != 0;
    rule.cfaBase = static_cast<tFrameRule::tBase>((flags >> 6) & 3);
    rule.returnAddress = locationFrom(flags >> kReturnAddressShift, packed.second);
    rule.framePointer = locationFrom(flags >> kFramePointerShift, packed.second >> 16);
    rule.stackPointer = locationFrom(flags >> kStackPointerShift, packed.second >> 32);
    rule.bx = locationFrom(flags >> kBxShift, packed.second >> 48);
    rule.cfaOffset = static_cast<i32>(static_cast<u32>(flags >> 32));
    return rule;
}

void cacheStore(std::uintptr_t address, u32 epoch, const tPackedRule& packed) noexcept
{
    tCacheEntry& entry = cacheEntryFor(address);
    u64 stamp = entry.stamp.load(std::memory_order_relaxed);
    if (((stamp >> 32) & 1) != 0) return;
    const u64 busy = stamp + (u64{1} << 32);
    // Of several writers that saw the same even version only one gets past this. The others give
    // up, which costs no more than decoding the rule again later.
    if (!entry.stamp.compare_exchange_strong(stamp, busy, std::memory_order_relaxed, std::memory_order_relaxed)) return;
    // Release order lets a reader that sees one of these new values also see the odd stamp set
    // before it, so its second look at the stamp rejects the mix.
    entry.key.store(address, std::memory_order_release);
    entry.first.store(packed.first, std::memory_order_release);
    entry.second.store(packed.second, std::memory_order_release);
    // Version 4 became 5 while writing and is now 6, with the new epoch in the lower half. This
    // store has to be last, since it declares the entry whole.
    entry.stamp.store((((busy >> 32) + 1) << 32) | epoch, std::memory_order_release);
}

__attribute__((noinline)) tPackedRule learnRule(std::uintptr_t address, tLoadEpoch& epoch, bool& kept) noexcept
{
    // The epoch is had before the rule is read, so that an unload in between
    // leaves the rule kept under an epoch that is already past.
    kept = qzpalLoaded::insideLoadedObject(address);
    const bool staying = kept && qzpalLoaded::stayingCode(address);
    // Permanent code avoids asking the loader; an address outside the loaded objects gets 0 and is
    // not stored.
    const u32 keptEpoch = staying ? kPermanentEpoch : kept ? epoch.get() : 0;
    kept = keptEpoch != 0;  // not kept where the loader cannot be asked
    // Results of other kinds than kStep are packed and kept as well, so a failed decode is not
    // repeated either.
    tPackedRule packed = packRule(decodeFrameRule(address, false));
    // Set before the store, so that the cached copy and the returned one both carry it.
    if (staying) packed.first |= kPermanentRule;
    if (kept) cacheStore(address, keptEpoch, packed);
    return packed;
}

// An even version with epoch 0 matches no epoch the loader reports.
void forget(std::atomic<u64>& stamp) noexcept
{
    u64 value = stamp.load(std::memory_order_relaxed);
    // An entry being written is left to its writer. Otherwise version 6 becomes 8: still even, yet
    // different for a reader halfway through. If the exchange fails, another thread has changed
    // the stamp and its state stands.
    if (((value >> 32) & 1) == 0)
        stamp.compare_exchange_strong(value, ((value >> 32) + 2) << 32, std::memory_order_acq_rel);
}

}  // namespace qzpalUnwind

#endif
