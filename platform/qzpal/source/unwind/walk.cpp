// The walk of the call-frame walker of x86-64.
//
// Code built without frame pointers cannot be walked by following rbp; the
// call-frame information (.eh_frame) tells for every code address where the
// frame's canonical frame address (CFA) lies and where the caller's registers
// were saved. The runtime's unwinder interprets it anew for every frame of every
// walk. This walker interprets it once per return address, keeps the resulting
// rule (the CFA as rsp, rbp or rbx plus an offset, where the return address,
// rbp and rbx lie) in a lock-free table, and so walks a stack it has seen
// before with a few table lookups and loads. It follows what compilers, the C
// library and the dynamic linker emit: the CFA as a register plus an offset or
// loaded from there, registers saved at the CFA or at a register plus an
// offset, expressions that fold into these, and signal frames. A stack with a
// frame beyond these rules (a CFA on r12, a register kept in another one) is
// walked again by the full walk, which follows every general register and
// decodes each frame anew: the results are those of the runtime's unwinder.
// Unlike that unwinder, neither walk reads a word it has not proven readable
// (stackMemory.h), so a broken frame chain ends the capture instead of the
// program.
#include "frameRule.h"
#include "ruleCache.h"
#include "stackMemory.h"

#ifdef QZPAL_FAST_UNWIND

#include <atomic>
#include <csignal>

using namespace qzpalUnwind;

namespace {

// The registers of the frame being unwound, and the memory that may be read:
// fast, the stretch from low to high (at first from the stack pointer at the
// capture to the stack's top: callers' frames lie above the stack pointer, so
// nothing below it is read), and what else the memory record proves. A frame's
// caller lies above it, up to top, the end of the stack being walked (all ones
// where that is unknown).
struct tFrameRegisters {
    std::uintptr_t pc;
    std::uintptr_t sp;
    std::uintptr_t fp;
    std::uintptr_t bx;
    std::uintptr_t low;
    std::uintptr_t high;
    std::uintptr_t top;
};

// A walk's registers, with whether pc is a return address and the record of
// what else may be read.
struct tWalk : tFrameRegisters {
    bool interrupted;  // pc is where a signal interrupted the frame
    tReadableMemory* memory;

    bool readable(std::uintptr_t address) noexcept
    {
        if (__builtin_expect(address >= low && address <= high - sizeof(std::uintptr_t), 1)) return true;
        return proveReadable(address, *memory, low, high);
    }
};

constexpr std::uintptr_t kUnknownTop = ~std::uintptr_t{0};

// The entry stored the caller's registers one word at a time just before the
// call. Loading them the same way lets the processor forward those stores; a
// wider load, as a copy of the whole record may become, spans two of them and
// waits until both have reached the cache.
inline std::uintptr_t loadStoredWord(const std::uintptr_t& word) noexcept
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

// The kernel's signal frame leads from the handler's stack to the stack the
// interrupted code ran on, which may be another one (the handler ran on the
// alternate signal stack) and may have overflowed. What is read there from now
// on is proven first.
__attribute__((noinline)) void switchStack(tWalk& walk, std::uintptr_t sp) noexcept
{
    tReadableMemory& memory = *walk.memory;
    if (walk.low < walk.high && memory.stretches < tReadableMemory::kStretches) {
        memory.low[memory.stretches] = walk.low;
        memory.high[memory.stretches] = walk.high;
        ++memory.stretches;
    }
    memory.probing = true;
    walk.low = walk.high = ~std::uintptr_t{0};
    const std::uintptr_t top = knownStackTop(sp, memory);
    walk.top = top != 0 ? top : kUnknownTop;
}

// Where a walk begins: on the thread's stack or its alternate signal stack,
// from the stack pointer to the top; anywhere else (a coroutine's stack) every
// page is proven before it is read.
void beginWalk(tWalk& walk, tReadableMemory& memory, std::uintptr_t threadTop, bool onThreadStack) noexcept
{
    walk.memory = &memory;
    std::uintptr_t top = onThreadStack ? threadTop : knownStackTop(walk.sp, memory);
    if (top != 0) {
        walk.low = walk.sp;
        walk.high = walk.top = top;
    } else {
        memory.probing = true;
        walk.low = walk.high = ~std::uintptr_t{0};
        walk.top = kUnknownTop;
    }
}

// kFull: the frame needs the full walk, which follows every register.
enum class tStep { kNext, kEnd, kFull };

// One step by a rule of any kind: the registers become the caller's.
__attribute__((noinline)) tStep generalStep(tPackedRule packed, tWalk& walk) noexcept
{
    const tFrameRule rule = unpackRule(packed);
    switch (rule.kind) {
        case tFrameRule::kStep:
            break;
        case tFrameRule::kUnhandled:
            return tStep::kFull;
        default:
            return tStep::kEnd;  // the outermost frame, no frame information, a broken chain
    }
    const std::uintptr_t bases[] = {walk.sp, walk.fp, walk.bx};
    const auto base = [&bases](tFrameRule::tBase which) { return which <= tFrameRule::kBaseBx ? bases[which] : 0; };
    std::uintptr_t cfa = base(rule.cfaBase) + widen(rule.cfaOffset);
    if (rule.cfaDereference) {
        if (!walk.readable(cfa)) return tStep::kEnd;
        cfa = readStackWord(cfa);
    }
    const auto slot = [&](const tFrameRule::tLocation& location) {
        return (location.how == tFrameRule::kAtCfa ? cfa : base(location.base)) + widen(location.offset);
    };
    const std::uintptr_t returnSlot = slot(rule.returnAddress);
    if (!walk.readable(returnSlot)) return tStep::kEnd;
    std::uintptr_t callerSp = cfa;
    if (rule.stackPointer.how != tFrameRule::kUnchanged) {
        const std::uintptr_t spSlot = slot(rule.stackPointer);
        if (!walk.readable(spSlot)) return tStep::kEnd;
        callerSp = readStackWord(spSlot);
    }
    // The caller's frame lies above this one, inside the stack, unless a
    // signal frame leads to the stack the interrupted code ran on.
    if (callerSp <= walk.sp || callerSp > walk.top) {
        if (!rule.signalFrame) return tStep::kEnd;
        switchStack(walk, callerSp);
    }
    // Every location is computed from this frame's registers before any of
    // them becomes the caller's.
    std::uintptr_t fp = walk.fp;
    if (rule.framePointer.how != tFrameRule::kUnchanged) {
        const std::uintptr_t fpSlot = slot(rule.framePointer);
        if (!walk.readable(fpSlot)) return tStep::kEnd;
        fp = readStackWord(fpSlot);
    }
    if (rule.bx.how != tFrameRule::kUnchanged) {
        const std::uintptr_t bxSlot = slot(rule.bx);
        if (!walk.readable(bxSlot)) return tStep::kEnd;
        walk.bx = readStackWord(bxSlot);
    }
    walk.fp = fp;
    walk.pc = readStackWord(returnSlot);
    walk.sp = callerSp;
    walk.interrupted = rule.signalFrame;
    return tStep::kNext;
}

// ---------------------------------------------------------------------------
// Remembered walks. A code recorded again at the same place walks the same
// stack again: from the same return address and stack pointer, through the
// same frames. The walk is a function of its start, the thread's stack bounds,
// the rules of the frames (fixed while the load epoch stays, for good in code
// that is never unloaded) and the few stack
// words it read. A short walk of common frames keeps these and its result;
// the next walk from the same start compares the words, which it loads
// independently of one another instead of one after the other, and takes the
// result when all are unchanged. Anything else walks as before.

// Frames (skipped and captured) of a walk that is remembered.
constexpr u32 kMemoFrames = 16;
// Stack words a remembered walk depends on: each frame's return address and a
// saved rbp that a later frame's CFA rests on.
constexpr u32 kMemoReads = 2 * kMemoFrames;
constexpr u32 kMemoBits = 6;

// A remembered walk, guarded like a cache entry by a sequence lock whose stamp
// also holds the load epoch (kPermanentEpoch when every rule of the walk is of
// code that is never unloaded).
struct alignas(64) tMemoEntry {
    std::atomic<u64> stamp{0};
    std::atomic<u64> pc{0};  // the start
    std::atomic<u64> sp{0};
    std::atomic<u64> fp{0};     // compared only when the walk used the start's rbp
    std::atomic<u64> high{0};   // the top of the stack the walk was bounded by
    std::atomic<u64> shape{0};  // see memoShape
    std::atomic<u64> frames[kMemoFrames];
    std::atomic<u64> reads[2 * kMemoReads];  // address, value
};

// The walks remembered for one start: two ways, so that a start from which two
// stacks are walked in turn (two call sites of one recording function, as a
// loop the compiler unrolled has) keeps both.
constexpr u32 kMemoWays = 2;
struct tMemoSet {
    // Read first, on one cache line: a start that matches no tag (a new stack)
    // looks no further.
    alignas(64) std::atomic<u64> seen{0};  // the start of the last walk that came here (startKey)
    std::atomic<u64> tag[kMemoWays] = {};  // the start each way was last written for
    std::atomic<u32> victim{0};            // the way a new walk replaces: not the one last taken
    tMemoEntry way[kMemoWays];
};

tMemoSet gMemo[1u << kMemoBits];

u64 startKey(std::uintptr_t pc, std::uintptr_t sp) noexcept
{
    return ((static_cast<u64>(pc) * 0x9E3779B97F4A7C15ull) ^ (static_cast<u64>(sp) >> 4)) * 0xC2B2AE3D27D4EB4Full;
}

tMemoSet& memoSetFor(u64 key) noexcept { return gMemo[key >> (64 - kMemoBits)]; }

// The frames skipped and asked for (8 bits each), the frames captured, the
// stack words read, and whether the start's rbp counts. Never 0 for a kept walk.
u64 memoShape(u64 framesToSkip, u32 count, u32 captured, u32 reads, bool fpUsed) noexcept
{
    return framesToSkip | (u64{count} << 8) | (u64{captured} << 16) | (u64{reads} << 24) | (u64{fpUsed} << 32) |
           (u64{1} << 40);
}

// What a walk does that a later one may repeat, noted while it walks.
struct tMemoRecord {
    // A walk that is to be remembered notes every word it reads itself.
    static constexpr bool kReplays = false;
    bool keepable = true;
    bool permanent = true;    // every rule is of code that is never unloaded
    bool fpFromStart = true;  // rbp still holds the start's value
    bool fpUsed = false;      // a CFA rested on the start's rbp
    bool fpPending = false;   // rbp came from the stack word below, not yet noted
    std::uintptr_t fpSlot = 0;
    std::uintptr_t fpValue = 0;
    u32 reads = 0;
    std::uintptr_t read[2 * kMemoReads];

    void note(std::uintptr_t address, std::uintptr_t value) noexcept
    {
        if (reads == kMemoReads) {
            keepable = false;
            return;
        }
        read[2 * reads] = address;
        read[2 * reads + 1] = value;
        ++reads;
    }
    void cfaOnFramePointer() noexcept
    {
        if (fpFromStart) fpUsed = true;
        if (fpPending) note(fpSlot, fpValue);
        fpPending = false;
    }
    void framePointerLoaded(std::uintptr_t slot, std::uintptr_t value) noexcept
    {
        fpFromStart = false;
        fpPending = true;
        fpSlot = slot;
        fpValue = value;
    }
    void returnAddressLoaded(std::uintptr_t slot, std::uintptr_t value) noexcept { note(slot, value); }
    void ruleNotKept() noexcept { keepable = false; }
    void ruleUsed(u64 first) noexcept { permanent &= (first & kPermanentRule) != 0; }
    // A rule of another kind: only one that ends the walk without reading the
    // stack keeps the walk repeatable.
    void generalRule(u64 kind) noexcept
    {
        if (kind != tFrameRule::kOutermost && kind != tFrameRule::kNoFrameInfo && kind != tFrameRule::kNotACallSite)
            keepable = false;
    }
};

// The same notes, for walks that are not remembered: nothing.
struct tNoRecord {
    static constexpr bool kReplays = true;
    void cfaOnFramePointer() noexcept {}
    void framePointerLoaded(std::uintptr_t, std::uintptr_t) noexcept {}
    void returnAddressLoaded(std::uintptr_t, std::uintptr_t) noexcept {}
    void ruleNotKept() noexcept {}
    void ruleUsed(u64) noexcept {}
    void generalRule(u64) noexcept {}
};

constexpr u32 kNotRemembered = ~u32{0} - 1;
constexpr u32 kNeedsFullWalk = ~u32{0} - 2;

// The result of a remembered walk from this start (pc and sp, and the entry's
// record of the registers, whose rbp is read only where it counts), or
// kNotRemembered. The buffer may hold rubbish afterwards in that case.
u32 rememberedWalk(tMemoEntry& entry, std::uintptr_t startPc, std::uintptr_t startSp, const tUnwindRegisters& caller,
                   std::uintptr_t high, u64 framesToSkip, u32 count, tLoadEpoch& epoch, std::uintptr_t* buffer) noexcept
{
    const u64 before = entry.stamp.load(std::memory_order_acquire);
    if (((before >> 32) & 1) != 0 || static_cast<u32>(before) == 0) return kNotRemembered;
    const u64 shape = entry.shape.load(std::memory_order_acquire);
    if (entry.pc.load(std::memory_order_acquire) != startPc || entry.sp.load(std::memory_order_acquire) != startSp ||
        entry.high.load(std::memory_order_acquire) != high || (shape & 0xFFFF) != (framesToSkip | (u64{count} << 8)))
        return kNotRemembered;
    const auto captured = static_cast<u32>((shape >> 16) & 0xFF);
    const auto reads = static_cast<u32>((shape >> 24) & 0xFF);
    if (captured > count || reads > kMemoReads) return kNotRemembered;
    if (((shape >> 32) & 1) != 0 && entry.fp.load(std::memory_order_acquire) != loadStoredWord(caller.fp))
        return kNotRemembered;
    // The addresses were inside this stack when the walk read them; a torn
    // entry is caught by the range check before anything is read.
    bool same = true;
    for (u32 i = 0; i < reads; ++i) {
        const auto address = static_cast<std::uintptr_t>(entry.reads[2 * i].load(std::memory_order_acquire));
        const auto value = static_cast<std::uintptr_t>(entry.reads[2 * i + 1].load(std::memory_order_acquire));
        if (address < startSp || address > high - sizeof(std::uintptr_t)) return kNotRemembered;
        same &= readStackWord(address) == value;
    }
    if (!same) return kNotRemembered;
    for (u32 i = 0; i < captured; ++i)
        buffer[i] = static_cast<std::uintptr_t>(entry.frames[i].load(std::memory_order_acquire));
    if (entry.stamp.load(std::memory_order_relaxed) != before) return kNotRemembered;
    // Last, so that a walk that does not repeat costs no look at the loader.
    if (!epoch.holds(static_cast<u32>(before))) return kNotRemembered;
    return captured;
}

void rememberWalk(tMemoEntry& entry, const tUnwindRegisters& start, std::uintptr_t high, u64 framesToSkip, u32 count,
                  tLoadEpoch& epoch, const std::uintptr_t* buffer, u32 captured, const tMemoRecord& record) noexcept
{
    // A rule of code that may be unloaded asked for the epoch before it was
    // taken, so the walk holds under that epoch.
    const u32 keptEpoch = record.permanent ? kPermanentEpoch : epoch.get();
    u64 stamp = entry.stamp.load(std::memory_order_relaxed);
    if (((stamp >> 32) & 1) != 0) return;
    const u64 busy = stamp + (u64{1} << 32);
    if (!entry.stamp.compare_exchange_strong(stamp, busy, std::memory_order_relaxed, std::memory_order_relaxed)) return;
    entry.pc.store(start.pc, std::memory_order_release);
    entry.sp.store(start.sp, std::memory_order_release);
    entry.fp.store(start.fp, std::memory_order_release);
    entry.high.store(high, std::memory_order_release);
    entry.shape.store(memoShape(framesToSkip, count, captured, record.reads, record.fpUsed), std::memory_order_release);
    for (u32 i = 0; i < captured; ++i) entry.frames[i].store(buffer[i], std::memory_order_release);
    for (u32 i = 0; i < 2 * record.reads; ++i) entry.reads[i].store(record.read[i], std::memory_order_release);
    entry.stamp.store((((busy >> 32) + 1) << 32) | keptEpoch, std::memory_order_release);
}

// Where step j of a path loaded the caller's rbp from.
std::uintptr_t framePointerSlot(const tWalkPath& path, const tPathSteps& steps, u32 j) noexcept
{
    return steps.cfa[j] + widen(offsetAt(path.second[j], 1));
}

// The lowest word step j of the last walk along the path read.
std::uintptr_t lowestRead(const tWalkPath& path, const tPathSteps& steps, u32 j) noexcept
{
    std::uintptr_t lowest = steps.slot[j];
    const u64 first = path.first[j];
    if (howAt(first, kFramePointerShift) == tFrameRule::kAtCfa) {
        const std::uintptr_t at = framePointerSlot(path, steps, j);
        lowest = at < lowest ? at : lowest;
    }
    if (howAt(first, kBxShift) == tFrameRule::kAtCfa) {
        const std::uintptr_t at = steps.cfa[j] + widen(offsetAt(path.second[j], 3));
        lowest = at < lowest ? at : lowest;
    }
    return lowest;
}

// Whether the steps from..end-1 of the last walk along the path (with its
// bits onFramePointer and belowFrame, tPathSteps) hold for a walk that comes
// to frame `from` where that one came to it, with rbp fp and the readable
// stretch beginning at low: at the same stack pointer, or, where the CFA of
// step `from` rests on rbp, at any stack pointer below that CFA whose stretch
// holds what step `from` reads (the caller sees to both). The steps are that
// walk's and so followed the path's rules on the same stack, inside its top;
// they hold where every word they read lies in this walk's stretch, each
// return address is still where it was, and each CFA that rests on rbp finds
// the same rbp: loaded by a step from `from` on, or fp itself. The callers of
// the steps from firstOut on are written from out on as they are compared;
// out holds rubbish where the steps do not hold.
bool replaySteps(const tWalkPath& path, const tPathSteps& steps, u32 onFramePointer, u32 belowFrame, u32 from, u32 end,
                 u32 firstOut, std::uintptr_t* out, std::uintptr_t low, std::uintptr_t fp) noexcept
{
    const u32 range = ((1u << end) - 1) & ~((1u << from) - 1);
    // A step reads inside its frame and its caller's, above the stack
    // pointer this walk came to `from` at, unless noted otherwise.
    if ((belowFrame & range) != 0) {
        for (u32 j = from; j < end; ++j)
            if (lowestRead(path, steps, j) < low) return false;
    }
    std::uintptr_t changed = 0;
    u32 j = from;
    for (; j < firstOut; ++j) changed |= readStackWord(steps.slot[j]) ^ steps.caller[j];
    for (; j < end; ++j) {
        const std::uintptr_t caller = steps.caller[j];
        changed |= readStackWord(steps.slot[j]) ^ caller;
        *out++ = caller;
    }
    for (u32 fpSteps = onFramePointer & range; fpSteps != 0; fpSteps &= fpSteps - 1) {
        const auto k = static_cast<u32>(__builtin_ctz(fpSteps));
        const u32 loader = steps.fpFrom[k];
        const std::uintptr_t had =
            loader != kNoStep && loader >= from ? readStackWord(framePointerSlot(path, steps, loader)) : fp;
        changed |= had ^ steps.fp[k];
    }
    return changed == 0;
}

// The registers of a walk and the stretch readable fast, held in locals that
// stay in the processor's registers, and the common step by them. The walk's
// record sees them only around the rare calls.
template <class tRecord>
struct tStepper : tFrameRegisters {
    tReadableMemory& memory;
    tRecord& record;
    // What the last step read, for the path's note of it.
    std::uintptr_t slot = 0;
    std::uintptr_t fpSlot = 0;
    std::uintptr_t lowest = 0;

    tStepper(const tWalk& walk, tRecord& walkRecord) noexcept
        : tFrameRegisters(walk), memory(*walk.memory), record(walkRecord)
    {}

    void store(tWalk& walk, bool interrupted) const noexcept
    {
        static_cast<tFrameRegisters&>(walk) = *this;
        walk.interrupted = interrupted;
    }

    bool readable(std::uintptr_t address) noexcept
    {
        if (__builtin_expect(address >= low && address <= high - sizeof(std::uintptr_t), 1)) return true;
        std::uintptr_t newLow = low;
        std::uintptr_t newHigh = high;
        if (!proveReadable(address, memory, newLow, newHigh)) return false;
        low = newLow;
        high = newHigh;
        return true;
    }

    // The common frame, followed without unpacking its rule: the registers
    // become the caller's; false where the walk ends. The slots the rule
    // reads lie close together, so one look at the lowest and the highest of
    // them proves them all in the common case; only where that fails is each
    // proven by itself.
    bool step(const tPackedRule& packed) noexcept
    {
        const bool onFramePointer = (packed.first & kCfaOnFramePointer) != 0;
        if (onFramePointer) record.cfaOnFramePointer();
        const std::uintptr_t cfa =
            (onFramePointer ? fp : sp) + widen(static_cast<i32>(static_cast<u32>(packed.first >> 32)));
        if (cfa <= sp || cfa > top) return false;
        const std::uintptr_t returnSlot = cfa + widen(offsetAt(packed.second, 0));
        const bool loadsFp = howAt(packed.first, kFramePointerShift) == tFrameRule::kAtCfa;
        // rbx matters only to rules that are not of this kind, and a walk
        // that meets one of those is not remembered.
        const bool loadsBx = howAt(packed.first, kBxShift) == tFrameRule::kAtCfa;
        const std::uintptr_t fpAt = loadsFp ? cfa + widen(offsetAt(packed.second, 1)) : returnSlot;
        const std::uintptr_t bxAt = loadsBx ? cfa + widen(offsetAt(packed.second, 3)) : returnSlot;
        std::uintptr_t least = returnSlot < fpAt ? returnSlot : fpAt;
        std::uintptr_t most = returnSlot < fpAt ? fpAt : returnSlot;
        least = bxAt < least ? bxAt : least;
        most = bxAt < most ? most : bxAt;
        if (__builtin_expect(least < low || most > high - sizeof(std::uintptr_t), 0)) {
            if (!readable(returnSlot) || !readable(fpAt) || !readable(bxAt)) return false;
        }
        fpSlot = 0;
        if (loadsFp) {
            fp = readStackWord(fpAt);
            record.framePointerLoaded(fpAt, fp);
            fpSlot = fpAt;
        }
        if (loadsBx) bx = readStackWord(bxAt);
        pc = readStackWord(returnSlot);
        record.returnAddressLoaded(returnSlot, pc);
        sp = cfa;
        slot = returnSlot;
        lowest = least;
        return true;
    }
};

// The walk from `frame` on by rules of any kind, noting in the record what it
// depends on; path is the path of its start, if any, which it extends.
template <class tRecord>
__attribute__((noinline)) u32 walkFramesFrom(tWalk& walk, u64 frame, u32 captured, u64 framesToSkip, u32 count,
                                             tLoadEpoch& epoch, std::uintptr_t* buffer, tRecord& record,
                                             tWalkPath* path) noexcept
{
    tStepper<tRecord> walker(walk, record);
    bool interrupted = walk.interrupted;
    for (;; ++frame) {
        if (frame > framesToSkip) {
            buffer[captured++] = walker.pc;
            if (captured == count) return captured;
        }
        // A return address lies behind its call, so the call's own row is
        // looked up. A frame a signal interrupted is read where it stopped;
        // such frames are rare, and their rules are not kept.
        const std::uintptr_t pc = walker.pc;
        tPackedRule packed;
        const bool onPath = path != nullptr && frame < path->frames;
        if (onPath && path->pc[frame] == pc) {
            packed = {path->first[frame], path->second[frame]};
        } else if (__builtin_expect(interrupted, 0)) {
            packed = packRule(decodeFrameRule(pc, true));
            record.ruleNotKept();
            path = nullptr;  // such rules are not kept
        } else {
            bool kept = true;
            packed = cacheLookup(pc - 1, epoch);
            if (packed.first == 0) {
                packed = learnRule(pc - 1, epoch, kept);
                if (!kept) record.ruleNotKept();
            }
            // A rule of code that may be unloaded was had under the epoch
            // this capture read before it; the path holds under that one.
            if (path != nullptr) {
                if (kept && frame < kPathFrames && frame <= path->frames) {
                    if ((packed.first & kPermanentRule) == 0) path->epoch = epoch.get();
                    path->pc[frame] = pc;
                    path->first[frame] = packed.first;
                    path->second[frame] = packed.second;
                    path->frames = static_cast<u32>(frame) + 1;
                    // The steps noted from here on followed other rules.
                    if (path->steps > frame) path->steps = static_cast<u32>(frame);
                } else {
                    path = nullptr;
                }
            }
        }
        record.ruleUsed(packed.first);
        if (__builtin_expect((packed.first & kSimpleRule) != 0, 1)) {
            if (!walker.step(packed)) return captured;
            interrupted = false;
        } else {
            record.generalRule(packed.first & 7);
            walker.store(walk, interrupted);
            const tStep step = generalStep(packed, walk);
            if (step == tStep::kFull) return kNeedsFullWalk;
            if (step == tStep::kEnd) return captured;
            static_cast<tFrameRegisters&>(walker) = walk;
            interrupted = walk.interrupted;
        }
        if (walker.pc == 0) return captured;
    }
}

// The walk, first along the path of its start while the frames are the ones
// it holds: their rules are of the common kind and hold (walkFrames saw to
// the epoch), and nothing else need be looked at. The rest is walkFramesFrom.
//
// On the thread's own stack each step is noted in the path, and a frame met
// at the stack pointer the last walk met it at takes that walk's steps from
// there on where nothing they depended on changed (replaySteps): a new stack
// below frames that stay, as a code recorded at another depth of the same
// caller has, walks its new frames and compares the rest.
template <class tRecord>
u32 walkFramesAlong(tWalk& walk, u64 framesToSkip, u32 count, tLoadEpoch& epoch, std::uintptr_t* buffer,
                    tRecord& record, tWalkPath* path, tPathSteps* noted) noexcept
{
    u32 captured = 0;
    u64 frame = 0;
    if (path == nullptr || walk.interrupted)
        return walkFramesFrom(walk, frame, captured, framesToSkip, count, epoch, buffer, record, path);
    tStepper<tRecord> walker(walk, record);
    const u32 pathFrames = path->frames;
    const u32 remembered = noted != nullptr ? path->steps : 0;
    path->steps = 0;
    bool same = false;
    if (noted != nullptr) {
        same = remembered != 0 && path->startSp == walker.sp;
        path->startSp = walker.sp;
    }
    u8 lastFpLoad = kNoStep;
    // The steps noted so far and their bits (tPathSteps), kept in locals and
    // written to the path and the thread's steps once, where the walk leaves
    // this loop; and the bits of the last walk's.
    u32 notedSteps = 0;
    u32 onFramePointer = 0;
    u32 belowFrame = 0;
    const auto leave = [&](u32 result) noexcept {
        if (noted != nullptr) {
            noted->onFramePointer = onFramePointer;
            noted->belowFrame = belowFrame;
            path->steps = notedSteps;
        }
        return result;
    };
    while (frame < pathFrames && path->pc[frame] == walker.pc) {
        const tPackedRule packed{path->first[frame], path->second[frame]};
        if ((packed.first & kSimpleRule) == 0) break;
        if (frame > framesToSkip) {
            buffer[captured++] = walker.pc;
            if (captured == count) return leave(captured);
        }
        if constexpr (tRecord::kReplays) {
            // A frame the last walk met at the same stack pointer, or one
            // whose CFA rests on rbp, which holds what it held there: its CFA
            // is the same whatever lies below it, as where the frame itself
            // takes more or less of the stack, provided the CFA lies above
            // this walk's stack pointer and what the step reads inside its
            // stretch.
            bool met = same;  // frame < remembered
            if (!same && frame < remembered) {
                const tPathSteps& steps = *noted;
                met = ((steps.onFramePointer >> frame) & 1) != 0 && steps.fp[frame] == walker.fp &&
                      steps.cfa[frame] > walker.sp && lowestRead(*path, steps, static_cast<u32>(frame)) >= walker.low;
            }
            if (met) {
                const u64 wanted = framesToSkip + count;
                const auto end = static_cast<u32>(wanted < remembered ? wanted : remembered);
                const auto from = static_cast<u32>(frame);
                // The first step whose caller is captured, if any.
                const u32 firstOut = framesToSkip >= end   ? end
                                     : from < framesToSkip ? static_cast<u32>(framesToSkip)
                                                           : from;
                tPathSteps& steps = *noted;  // remembered != 0
                // The last walk's bits: this one writes its own as it leaves.
                const u32 rememberedOnFramePointer = steps.onFramePointer;
                const u32 rememberedBelowFrame = steps.belowFrame;
                if (replaySteps(*path, steps, rememberedOnFramePointer, rememberedBelowFrame, from, end, firstOut,
                                buffer + captured, walker.low, walker.fp)) {
                    // The callers of the steps, the frames from+1..end, are in the buffer.
                    const u32 written = end > firstOut ? end - firstOut : 0;
                    const u32 range = ((1u << end) - 1) & ~((1u << from) - 1);
                    onFramePointer |= rememberedOnFramePointer & range;
                    belowFrame |= rememberedBelowFrame & range;
                    notedSteps = end;
                    ++path->replayed;
                    walker.pc = steps.caller[end - 1];
                    if (walker.pc == 0) return leave(captured + (written != 0 ? written - 1 : 0));
                    captured += written;
                    if (end == wanted) return leave(captured);
                    if (written != 0) --captured;  // the next round takes the last one
                    walker.sp = steps.cfa[end - 1];
                    // rbp and rbx as the last steps that loaded them left them.
                    for (u32 j = end; j-- > from;) {
                        if (howAt(path->first[j], kFramePointerShift) == tFrameRule::kAtCfa) {
                            walker.fp = readStackWord(framePointerSlot(*path, steps, j));
                            lastFpLoad = static_cast<u8>(j);
                            break;
                        }
                    }
                    for (u32 j = end; j-- > from;) {
                        if (howAt(path->first[j], kBxShift) == tFrameRule::kAtCfa) {
                            walker.bx = readStackWord(steps.cfa[j] + widen(offsetAt(path->second[j], 3)));
                            break;
                        }
                    }
                    frame = end;
                    same = false;
                    continue;
                }
            }
        }
        record.ruleUsed(packed.first);
        const std::uintptr_t fpBefore = walker.fp;
        const std::uintptr_t spBefore = walker.sp;
        if (!walker.step(packed)) return leave(captured);
        if (noted != nullptr) {
            tPathSteps& steps = *noted;
            same = steps.cfa[frame] == walker.sp && frame + 1 < remembered;
            steps.cfa[frame] = walker.sp;
            steps.caller[frame] = walker.pc;
            steps.slot[frame] = walker.slot;
            // rbp and where it came from count only where the CFA rests on it;
            // each bit is set where it holds only: most frames set neither.
            if ((packed.first & kCfaOnFramePointer) != 0) {
                steps.fp[frame] = fpBefore;
                steps.fpFrom[frame] = lastFpLoad;
                onFramePointer |= 1u << frame;
            }
            if (__builtin_expect(walker.lowest < spBefore, 0)) belowFrame |= 1u << frame;
            if (walker.fpSlot != 0) lastFpLoad = static_cast<u8>(frame);
            notedSteps = static_cast<u32>(frame) + 1;
        }
        if (walker.pc == 0) return leave(captured);
        ++frame;
    }
    leave(0);
    walker.store(walk, false);
    return walkFramesFrom(walk, frame, captured, framesToSkip, count, epoch, buffer, record, path);
}

// The walk along the path of its start, unless another walk of this thread is
// under way: then this one runs in a signal handler that interrupted it, and
// leaves the paths to that one.
template <class tRecord>
__attribute__((noinline)) u32 walkFrames(tWalk& walk, u64 framesToSkip, u32 count, tLoadEpoch& epoch,
                                         std::uintptr_t* buffer, tRecord& record, tStackBounds& thread,
                                         bool onThreadStack) noexcept
{
    if (thread.walking) return walkFramesFrom(walk, 0, 0, framesToSkip, count, epoch, buffer, record, nullptr);
    thread.walking = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tWalkPath* path = &thread.paths[(walk.pc >> 4) & (kPaths - 1)];
    __asm__("" : "+r"(path));  // held in a register: the walk's locals are many
    if (path->start != walk.pc || (path->epoch != kPermanentEpoch && !epoch.holds(path->epoch))) {
        path->start = walk.pc;
        path->epoch = kPermanentEpoch;
        path->frames = 0;
        path->steps = 0;
    }
    // The thread's steps are of this path from now on.
    tPathSteps* noted = nullptr;
    if (onThreadStack) {
        if (thread.stepsOf != path) {
            if (thread.stepsOf != nullptr) thread.stepsOf->steps = 0;
            thread.stepsOf = path;
            path->steps = 0;
        }
        noted = &thread.steps;
    }
    const u32 captured = walkFramesAlong(walk, framesToSkip, count, epoch, buffer, record, path, noted);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    thread.walking = false;
    return captured;
}

}  // namespace

namespace {

// The full walk, for stacks with a frame the packed rules cannot hold (a CFA
// on another register than rsp, rbp or rbx, a register kept in another one):
// every general register is followed, and each frame's row is decoded anew.
// A register becomes unknown where its value cannot be had (a register the
// callee need not preserve, a rule beyond this walker, a slot that cannot be
// read); a frame that needs an unknown one ends the walk.
__attribute__((noinline)) u32 fullWalk(const tUnwindRegisters& start, u64 framesToSkip, u32 count,
                                       std::uintptr_t* buffer, tWalk& walk) noexcept
{
    constexpr u32 kRa = kRegisterReturnAddress;
    // rbx, rbp and r12 to r15: what a call leaves as it found it.
    constexpr u32 kCalleeSaved = (1u << 3) | (1u << 6) | (0xFu << 12);
    std::uintptr_t value[kRowRegisters] = {};
    value[kRegisterRbx] = start.bx;
    value[kRegisterRbp] = start.fp;
    value[kRegisterRsp] = start.sp;
    value[12] = start.r12;
    value[13] = start.r13;
    value[14] = start.r14;
    value[15] = start.r15;
    value[kRa] = start.pc;
    u32 known = kCalleeSaved | (1u << kRegisterRsp) | (1u << kRa);
    bool interrupted = false;
    u32 captured = 0;
    for (u64 frame = 0;; ++frame) {
        if (frame > framesToSkip) {
            buffer[captured++] = value[kRa];
            if (captured == count) return captured;
        }
        tRow row;
        bool signalFrame = false;
        const std::uintptr_t pc = value[kRa];
        if (decodeFrameRow(interrupted ? pc : pc - 1, interrupted, row, signalFrame) != tFrameRule::kStep)
            return captured;
        if (row.cfaHow == tRow::kOtherExpression || row.cfaRegister >= kRa || ((known >> row.cfaRegister) & 1) == 0)
            return captured;
        std::uintptr_t cfa = value[row.cfaRegister] + static_cast<std::uintptr_t>(row.cfaOffset);
        if (row.cfaHow == tRow::kLoadedFromRegisterOffset) {
            if (!walk.readable(cfa)) return captured;
            cfa = readStackWord(cfa);
        }
        // Every value is found from this frame's registers before any of them
        // becomes the caller's.
        std::uintptr_t next[kRowRegisters] = {};
        u32 nextKnown = 0;
        for (u32 r = 0; r < kRowRegisters; ++r) {
            const tRegisterRule& rule = row.reg[r];
            const auto offset = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(rule.offset));
            bool have = false;
            std::uintptr_t slot = 0;
            switch (rule.how) {
                case tRegisterRule::kUnchanged:
                    if (r == kRegisterRsp) {
                        next[r] = cfa;
                        have = true;
                    } else if (r != kRa && ((kCalleeSaved >> r) & 1) != 0) {
                        next[r] = value[r];
                        have = ((known >> r) & 1) != 0;
                    }
                    break;
                case tRegisterRule::kAtCfa:
                    slot = cfa + offset;
                    have = true;
                    break;
                case tRegisterRule::kAtRegister:
                    slot = value[rule.base] + offset;
                    have = ((known >> rule.base) & 1) != 0;
                    break;
                case tRegisterRule::kInRegister:
                    next[r] = value[rule.base];
                    have = ((known >> rule.base) & 1) != 0;
                    break;
                case tRegisterRule::kCfaPlus:
                    next[r] = cfa + offset;
                    have = true;
                    break;
                default:
                    break;  // undefined, or beyond this walker
            }
            if (have && (rule.how == tRegisterRule::kAtCfa || rule.how == tRegisterRule::kAtRegister)) {
                have = walk.readable(slot);
                if (have) next[r] = readStackWord(slot);
            }
            if (have) nextKnown |= 1u << r;
        }
        if (((nextKnown >> kRa) & 1) == 0 || ((nextKnown >> kRegisterRsp) & 1) == 0) return captured;
        const std::uintptr_t callerSp = next[kRegisterRsp];
        if (callerSp <= walk.sp || callerSp > walk.top) {
            if (!signalFrame) return captured;
            switchStack(walk, callerSp);
        }
        walk.sp = callerSp;
        for (u32 r = 0; r < kRowRegisters; ++r) value[r] = next[r];
        known = nextKnown;
        interrupted = signalFrame;
        if (value[kRa] == 0) return captured;
    }
}

// The start of a walk, from the registers the entry stored.
tUnwindRegisters startOf(const tUnwindRegisters& caller) noexcept
{
    return {loadStoredWord(caller.pc),
            loadStoredWord(caller.sp),
            loadStoredWord(caller.fp),
            loadStoredWord(caller.bx),
            0,
            0,
            0,
            0};
}

// A walk's registers at its start, before anything is known of its stack.
inline tWalk walkAt(const tUnwindRegisters& start) noexcept
{
    return tWalk{{start.pc, start.sp, start.fp, start.bx, 0, 0, 0}, false, nullptr};
}

// A walk from its start (startOf) by the paths and rules.
template <class tRecord>
inline u32 walkFromStart(const tUnwindRegisters& start, u64 framesToSkip, u32 count, tLoadEpoch& epoch,
                         std::uintptr_t* buffer, tRecord& record, tStackBounds& thread, std::uintptr_t threadTop,
                         bool onThreadStack) noexcept
{
    tReadableMemory memory;
    tWalk walk = walkAt(start);
    beginWalk(walk, memory, threadTop, onThreadStack);
    return walkFrames(walk, framesToSkip, count, epoch, buffer, record, thread, onThreadStack);
}

// The rarer captures, each out of line, so that the common one, on the
// thread's own stack, keeps a small frame and few registers to save: one
// elsewhere (a coroutine's stack, the alternate signal stack) or longer
// than a remembered walk holds, which is not remembered;
__attribute__((noinline)) u32 unrememberedCallStack(const tUnwindRegisters& caller, u64 framesToSkip, u32 count,
                                                    tLoadEpoch& epoch, std::uintptr_t* buffer, tStackBounds& thread,
                                                    std::uintptr_t threadTop, bool onThreadStack) noexcept
{
    tNoRecord none;
    return walkFromStart(startOf(caller), framesToSkip, count, epoch, buffer, none, thread, threadTop, onThreadStack);
}

// one whose start comes up the second time in a row, which notes what it
// depends on and is kept in a way of its memo set;
__attribute__((noinline)) u32 recordedCallStack(const tUnwindRegisters& caller, u64 framesToSkip, u32 count,
                                                tLoadEpoch& epoch, std::uintptr_t* buffer, tStackBounds& thread,
                                                std::uintptr_t threadTop, tMemoSet& set, u64 key) noexcept
{
    const tUnwindRegisters start = startOf(caller);
    tMemoRecord record;
    const u32 captured = walkFromStart(start, framesToSkip, count, epoch, buffer, record, thread, threadTop, true);
    if (captured != kNeedsFullWalk && record.keepable) {
        const u32 w = set.victim.load(std::memory_order_relaxed) % kMemoWays;
        set.tag[w].store(key, std::memory_order_relaxed);
        rememberWalk(set.way[w], start, threadTop, framesToSkip, count, epoch, buffer, captured, record);
        set.victim.store(w ^ 1, std::memory_order_relaxed);
    }
    return captured;
}

// and one with a frame the packed rules cannot hold, walked again from the
// start with every register.
__attribute__((noinline)) u32 fullCallStack(const tUnwindRegisters& caller, u64 framesToSkip, u32 count,
                                            std::uintptr_t* buffer, std::uintptr_t threadTop,
                                            bool onThreadStack) noexcept
{
    tUnwindRegisters full = startOf(caller);
    full.r12 = loadStoredWord(caller.r12);
    full.r13 = loadStoredWord(caller.r13);
    full.r14 = loadStoredWord(caller.r14);
    full.r15 = loadStoredWord(caller.r15);
    tReadableMemory fullMemory;
    tWalk fresh = walkAt(full);
    beginWalk(fresh, fullMemory, threadTop, onThreadStack);
    return fullWalk(full, framesToSkip, count, buffer, fresh);
}

// Whether a capture off the thread's stack has the stack it needs: decoding a
// frame's information takes several KiB, which an alternate signal stack may
// not have left (the C library's SIGSTKSZ is 8 KiB, and the kernel's signal
// frame takes a part of it). Other stacks (a coroutine's) are not told.
constexpr std::uintptr_t kWalkRoom = 8 * 1024;

__attribute__((noinline)) bool roomForWalkOffThreadStack() noexcept
{
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) == 0) return true;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto low = reinterpret_cast<std::uintptr_t>(current.ss_sp);
    return here > low && here - low >= kWalkRoom;
}

}  // namespace

u32 fastCallStack(const tUnwindRegisters& caller, u64 framesToSkip, u32 count, std::uintptr_t* buffer) noexcept
{
    // Only the start's pc and sp are held from here on: the other registers
    // are read from the entry's record where they are needed.
    const std::uintptr_t startPc = loadStoredWord(caller.pc);
    const std::uintptr_t startSp = loadStoredWord(caller.sp);
    // The thread's storage is found once and held in a register: the
    // compiler would find it again at each use.
    tStackBounds* threadStorage = &tlsStack;
    __asm__("" : "+r"(threadStorage));
    tStackBounds& thread = *threadStorage;
    std::uintptr_t threadTop = 0;
    const bool onThreadStack = threadStackTop(startSp, threadTop, thread);
    tLoadEpoch epoch;

    u32 captured = kNeedsFullWalk;
    // Walks are remembered on the thread's own stack only, whose bounds the
    // memo checks again.
    if (__builtin_expect(!onThreadStack || framesToSkip + count > kMemoFrames, 0)) {
        // A handler short of alternate stack captures nothing rather than run
        // off its end.
        if (!onThreadStack && !roomForWalkOffThreadStack()) return 0;
        captured = unrememberedCallStack(caller, framesToSkip, count, epoch, buffer, thread, threadTop, onThreadStack);
    } else {
        const u64 key = startKey(startPc, startSp) | 1;
        tMemoSet& set = memoSetFor(key);
        // Each way is looked at by itself, so that a new stack, which
        // matches neither tag, costs two compares.
        static_assert(kMemoWays == 2, "the ways are looked at one by one");
        const auto takeWay = [&](u32 w) noexcept {
            const u32 remembered =
                rememberedWalk(set.way[w], startPc, startSp, caller, threadTop, framesToSkip, count, epoch, buffer);
            if (remembered != kNotRemembered) {
                if (set.victim.load(std::memory_order_relaxed) == w) set.victim.store(w ^ 1, std::memory_order_relaxed);
                ++thread.rememberedWalks;
            }
            return remembered;
        };
        if (set.tag[0].load(std::memory_order_relaxed) == key) {
            const u32 remembered = takeWay(0);
            if (remembered != kNotRemembered) return remembered;
        }
        if (set.tag[1].load(std::memory_order_relaxed) == key) {
            const u32 remembered = takeWay(1);
            if (remembered != kNotRemembered) return remembered;
        }
        // A walk is kept from the second time its start comes up in a row, so
        // that stacks which do not repeat pay for no more than this note.
        if (set.seen.load(std::memory_order_relaxed) != key) {
            set.seen.store(key, std::memory_order_relaxed);
            tNoRecord none;
            captured =
                walkFromStart(startOf(caller), framesToSkip, count, epoch, buffer, none, thread, threadTop, true);
        } else {
            captured = recordedCallStack(caller, framesToSkip, count, epoch, buffer, thread, threadTop, set, key);
        }
    }
    if (__builtin_expect(captured != kNeedsFullWalk, 1)) return captured;
    return fullCallStack(caller, framesToSkip, count, buffer, threadTop, onThreadStack);
}

void unwindForceRuntimeForTesting(bool force) noexcept { gForceRuntime.store(force, std::memory_order_relaxed); }

void unwindClearCacheForTesting() noexcept
{
    for (tCacheEntry& entry : gCache) forget(entry.stamp);
    for (tMemoSet& set : gMemo)
        for (tMemoEntry& entry : set.way) forget(entry.stamp);
}

u64 unwindRememberedWalksForTesting() noexcept { return tlsStack.rememberedWalks; }

u64 unwindReplayedWalksForTesting() noexcept
{
    u64 replayed = 0;
    for (const tWalkPath& path : tlsStack.paths) replayed += path.replayed;
    return replayed;
}

#endif
