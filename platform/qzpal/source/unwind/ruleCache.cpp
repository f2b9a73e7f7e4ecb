#include "ruleCache.h"

#ifdef QZPAL_FAST_UNWIND

#include <cstddef>
#include <link.h>

namespace qzpalUnwind {

tCacheEntry gCache[1u << kCacheBits];
std::atomic<bool> gForceRuntime{false};

namespace {

u64 locationBits(const tFrameRule::tLocation& location) noexcept
{
    return u64{location.how} | (u64{location.base} << 2);
}

tFrameRule::tLocation locationFrom(u64 bits, u64 offsetBits) noexcept
{
    tFrameRule::tLocation location;
    location.how = static_cast<tFrameRule::tHow>(bits & 3);
    location.base = static_cast<tFrameRule::tBase>((bits >> 2) & 3);
    location.offset = static_cast<i16>(static_cast<u16>(offsetBits));
    return location;
}

// The loader counts loads and unloads; their sum changes with every change.
int readLoadCounts(dl_phdr_info* info, std::size_t size, void* data) noexcept
{
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
        *static_cast<u64*>(data) = u64{info->dlpi_adds} + u64{info->dlpi_subs};
    return 1;  // the first object carries the counts
}

}  // namespace

u32 loadEpoch() noexcept
{
    u64 changes = 0;
    dl_iterate_phdr(readLoadCounts, &changes);
    return static_cast<u32>(changes);
}

namespace {

struct tContainment {
    std::uintptr_t address;
    bool inside;
};

int findSegment(dl_phdr_info* info, std::size_t, void* data) noexcept
{
    auto* query = static_cast<tContainment*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (query->address - start < segment.p_memsz) {
            query->inside = true;
            return 1;
        }
    }
    return 0;
}

// Code of a loaded object stays as it is until the object is unloaded, which
// the epoch notices. Code elsewhere (generated at run time, with frame
// information registered for it) can change under the same address: what is
// learned there is not kept.
bool insideLoadedObject(std::uintptr_t address) noexcept
{
    tContainment query{address, false};
    dl_iterate_phdr(findSegment, &query);
    return query.inside;
}

}  // namespace

tPackedRule packRule(const tFrameRule& rule) noexcept
{
    const auto atCfaOrKept = [](const tFrameRule::tLocation& location) {
        return location.how != tFrameRule::kAtRegister;
    };
    const bool simple = rule.kind == tFrameRule::kStep && !rule.signalFrame && !rule.cfaDereference &&
                        rule.cfaBase != tFrameRule::kBaseBx && rule.returnAddress.how == tFrameRule::kAtCfa &&
                        atCfaOrKept(rule.framePointer) && atCfaOrKept(rule.bx) &&
                        rule.stackPointer.how == tFrameRule::kUnchanged;
    const u64 flags = u64{rule.kind} | (u64{rule.signalFrame} << 3) | (u64{rule.cfaDereference} << 4) |
                      (simple ? kSimpleRule : 0) | (u64{rule.cfaBase} << 6) |
                      (locationBits(rule.returnAddress) << kReturnAddressShift) |
                      (locationBits(rule.framePointer) << kFramePointerShift) |
                      (locationBits(rule.stackPointer) << kStackPointerShift) | (locationBits(rule.bx) << kBxShift);
    const auto offset16 = [](i16 offset) { return u64{static_cast<u16>(offset)}; };
    return {flags | (u64{static_cast<u32>(rule.cfaOffset)} << 32),
            offset16(rule.returnAddress.offset) | (offset16(rule.framePointer.offset) << 16) |
                (offset16(rule.stackPointer.offset) << 32) | (offset16(rule.bx.offset) << 48)};
}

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
    if (!entry.stamp.compare_exchange_strong(stamp, busy, std::memory_order_relaxed, std::memory_order_relaxed)) return;
    entry.key.store(address, std::memory_order_release);
    entry.first.store(packed.first, std::memory_order_release);
    entry.second.store(packed.second, std::memory_order_release);
    entry.stamp.store((((busy >> 32) + 1) << 32) | epoch, std::memory_order_release);
}

__attribute__((noinline)) tPackedRule learnRule(std::uintptr_t address, u32 epoch, bool& kept) noexcept
{
    const tPackedRule packed = packRule(decodeFrameRule(address, false));
    kept = insideLoadedObject(address);
    if (kept) cacheStore(address, epoch, packed);
    return packed;
}

// An even version with epoch 0 matches no epoch the loader reports.
void forget(std::atomic<u64>& stamp) noexcept
{
    u64 value = stamp.load(std::memory_order_relaxed);
    if (((value >> 32) & 1) == 0)
        stamp.compare_exchange_strong(value, ((value >> 32) + 2) << 32, std::memory_order_acq_rel);
}

}  // namespace qzpalUnwind

#endif
