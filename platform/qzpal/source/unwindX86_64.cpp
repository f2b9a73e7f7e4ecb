// The fast call-stack walker of x86-64.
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
// offset, expressions that fold into these, and signal frames. Anything else at
// a call site, and stacks that are not the thread's own, are left to the
// runtime's unwinder, which then walks the whole stack: the results are the same.
#include "unwindInternal.h"

#ifdef QZPAL_FAST_UNWIND

#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

// The C library's record of where the initial thread's stack began.
extern "C" void* __libc_stack_end;

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;

// ---------------------------------------------------------------------------
// The thread's stack

// Bounds of the calling thread's stack, learned once per thread, and how many
// of the thread's walks were remembered ones (for tests).
struct tStackBounds {
    std::uintptr_t low;
    std::uintptr_t high;
    u64 rememberedWalks;
    u8 state;  // 0 not yet asked, 1 known, 2 not to be had
};
// Read on every capture. The library is often loaded with dlopen, so it keeps
// the general TLS model, which never runs out of the loader's static TLS space;
// GCC builds this file with TLS descriptors, which reach the variable without
// a call into the dynamic linker once the thread has it.
thread_local tStackBounds tlsStack = {0, 0, 0, 0};

// The initial thread's stack, near its top: from the top its frames began at
// down to 8 MiB below it. The kernel keeps other mappings at least 128 MiB
// below that top, so an address of this range that lies above the stack
// pointer is part of the stack. Found without allocating, so that a signal
// handler of the initial thread can learn it too; a deeper stack pointer, or
// another thread, asks the C library.
bool initialThreadStack(std::uintptr_t sp, tStackBounds& bounds) noexcept
{
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kSpan = std::uintptr_t{8} << 20;
    const auto stackEnd = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
    if (stackEnd <= kSpan) return false;
    const std::uintptr_t top = (stackEnd | (kPage - 1)) + 1;
    if (sp >= top || sp < top - kSpan) return false;
    bounds.low = top - kSpan;
    bounds.high = top;
    bounds.state = 1;
    return true;
}

__attribute__((noinline)) void learnThreadStack(std::uintptr_t sp, tStackBounds& bounds) noexcept
{
    if (initialThreadStack(sp, bounds)) return;
    bounds.state = 2;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0 && size != 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(address);
        bounds.high = bounds.low + size;
        bounds.state = bounds.high > bounds.low ? 1 : 2;
    }
    pthread_attr_destroy(&attributes);
}

// The stack's top, when sp lies in the calling thread's stack.
inline bool threadStackTop(std::uintptr_t sp, std::uintptr_t& high) noexcept
{
    tStackBounds& bounds = tlsStack;
    if (__builtin_expect(bounds.state == 0, 0)) learnThreadStack(sp, bounds);
    high = bounds.high;
    return bounds.state == 1 && sp >= bounds.low && sp < bounds.high;
}

// A word of the stack, read without alignment assumption and without the
// address checks of the sanitizers: the caller has checked the address against
// the thread's stack, but a broken frame chain may lead anywhere within it.
using tUnalignedWord __attribute__((aligned(1), may_alias)) = std::uintptr_t;

__attribute__((no_sanitize_address)) inline std::uintptr_t readStackWord(std::uintptr_t address) noexcept
{
    return *reinterpret_cast<const volatile tUnalignedWord*>(address);
}

// ---------------------------------------------------------------------------
// Which code is loaded

// Loading or unloading an object can put other code at an address the cache
// knows. The loader counts both; their sum changes with every change.
int readLoadCounts(dl_phdr_info* info, std::size_t size, void* data) noexcept
{
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
        *static_cast<u64*>(data) = u64{info->dlpi_adds} + u64{info->dlpi_subs};
    return 1;  // the first object carries the counts
}

u32 loadEpoch() noexcept
{
    u64 changes = 0;
    dl_iterate_phdr(readLoadCounts, &changes);
    return static_cast<u32>(changes);
}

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

// ---------------------------------------------------------------------------
// Reading the call-frame information

// libgcc's lookup of the frame description entry that covers an address, the
// same lookup its unwinder makes.
struct tFdeBases {
    void* textBase;
    void* dataBase;
    void* function;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, tFdeBases* bases);

enum : u8 {
    kEhPeAbsolute = 0x00,
    kEhPeUleb128 = 0x01,
    kEhPeUdata2 = 0x02,
    kEhPeUdata4 = 0x03,
    kEhPeUdata8 = 0x04,
    kEhPeSleb128 = 0x09,
    kEhPeSdata2 = 0x0A,
    kEhPeSdata4 = 0x0B,
    kEhPeSdata8 = 0x0C,
    kEhPePcRelative = 0x10,
    kEhPeTextRelative = 0x20,
    kEhPeDataRelative = 0x30,
    kEhPeFunctionRelative = 0x40,
    kEhPeAligned = 0x50,
    kEhPeIndirect = 0x80,
    kEhPeOmit = 0xFF
};

// DWARF register numbers of x86-64.
enum : u64 { kRegisterRbx = 3, kRegisterRbp = 6, kRegisterRsp = 7, kRegisterReturnAddress = 16 };

// A bounded reader over one CIE or FDE; any read past its end marks it failed.
class tCfiReader {
public:
    tCfiReader(const u8* position, const u8* end) noexcept : _begin(position), _position(position), _end(end) {}

    bool failed() const noexcept { return _failed; }
    bool atEnd() const noexcept { return _failed || _position >= _end; }
    const u8* position() const noexcept { return _position; }

    u8 byte() noexcept
    {
        if (_position >= _end) {
            _failed = true;
            return 0;
        }
        return *_position++;
    }
    template <class T>
    T fixed() noexcept
    {
        T value{};
        if (static_cast<std::size_t>(_end - _position) < sizeof value) {
            _failed = true;
            _position = _end;
            return value;
        }
        std::memcpy(&value, _position, sizeof value);
        _position += sizeof value;
        return value;
    }
    u64 uleb() noexcept
    {
        u64 value = 0;
        for (u32 shift = 0;; shift += 7) {
            const u8 b = byte();
            if (_failed) return 0;
            if (shift < 64) value |= u64{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return value;
        }
    }
    i64 sleb() noexcept
    {
        u64 value = 0;
        u32 shift = 0;
        u8 b = 0;
        do {
            b = byte();
            if (_failed) return 0;
            if (shift < 64) value |= u64{b & 0x7Fu} << shift;
            shift += 7;
        } while ((b & 0x80) != 0);
        if (shift < 64 && (b & 0x40) != 0) value |= ~u64{0} << shift;
        return static_cast<i64>(value);
    }
    // Moves by offset bytes from here, staying within the bounds given.
    bool jump(i16 offset) noexcept
    {
        const std::ptrdiff_t target = (_position - _begin) + offset;
        if (target < 0 || target > _end - _begin) return false;
        _position = _begin + target;
        return true;
    }
    void skip(u64 bytes) noexcept
    {
        if (bytes > static_cast<u64>(_end - _position)) {
            _failed = true;
            _position = _end;
            return;
        }
        _position += bytes;
    }
    // A pointer in one of the encodings of the exception-handling frame data.
    // Indirect and aligned encodings are not used where this walker reads.
    std::uintptr_t encoded(u8 encoding, const tFdeBases& bases) noexcept
    {
        if (encoding == kEhPeOmit || (encoding & kEhPeIndirect) != 0 ||
            (encoding & 0x70) == kEhPeAligned) {
            _failed = true;
            return 0;
        }
        const std::uintptr_t fieldAddress = reinterpret_cast<std::uintptr_t>(_position);
        std::uintptr_t value = 0;
        switch (encoding & 0x0F) {
        case kEhPeAbsolute: value = fixed<std::uintptr_t>(); break;
        case kEhPeUleb128: value = static_cast<std::uintptr_t>(uleb()); break;
        case kEhPeUdata2: value = fixed<u16>(); break;
        case kEhPeUdata4: value = fixed<u32>(); break;
        case kEhPeUdata8: value = static_cast<std::uintptr_t>(fixed<u64>()); break;
        case kEhPeSleb128: value = static_cast<std::uintptr_t>(sleb()); break;
        case kEhPeSdata2: value = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(fixed<i16>())); break;
        case kEhPeSdata4: value = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(fixed<i32>())); break;
        case kEhPeSdata8: value = static_cast<std::uintptr_t>(fixed<i64>()); break;
        default: _failed = true; return 0;
        }
        if (value == 0 && (encoding & 0x70) != kEhPeAbsolute) return 0;  // a null pointer stays null
        switch (encoding & 0x70) {
        case kEhPeAbsolute: break;
        case kEhPePcRelative: value += fieldAddress; break;
        case kEhPeTextRelative: value += reinterpret_cast<std::uintptr_t>(bases.textBase); break;
        case kEhPeDataRelative: value += reinterpret_cast<std::uintptr_t>(bases.dataBase); break;
        case kEhPeFunctionRelative: value += reinterpret_cast<std::uintptr_t>(bases.function); break;
        default: _failed = true; return 0;
        }
        return value;
    }

private:
    const u8* _begin;
    const u8* _position;
    const u8* _end;
    bool _failed = false;
};

// How a register of the caller is found. Only rbx, rbp, rsp and the return
// address matter to the walker.
struct tRegisterRule {
    enum tHow : u8 { kUnchanged, kUndefined, kAtCfa, kAtRegister, kOther };
    tHow how = kUnchanged;
    u64 base = 0;  // for kAtRegister: a DWARF register number
    i64 offset = 0;
};

struct tRow {
    enum tCfaHow : u8 { kRegisterOffset, kLoadedFromRegisterOffset, kOtherExpression };
    tCfaHow cfaHow = kRegisterOffset;
    u64 cfaRegister = kRegisterRsp;
    i64 cfaOffset = 0;
    tRegisterRule rbx;
    tRegisterRule rbp;
    tRegisterRule rsp;
    tRegisterRule returnAddress;
};

// A value of a DWARF expression, folded while the frame information is read:
// a constant, or a register of the frame (or its CFA) plus a constant.
struct tFolded {
    enum tKind : u8 { kConstant, kRegister, kCfa };
    tKind kind = kConstant;
    u64 reg = 0;
    u64 value = 0;  // the constant, or the offset added to the register
};

// Folds the expressions found in frame information into a register (rsp, rbp
// or rbx) or the CFA plus a constant, optionally loaded from there by a final
// DW_OP_deref: the forms compilers and the C library write, among them the
// procedure linkage table's, which depends on the program counter (rip, a
// constant here). Anything that does not fold so, such as arithmetic on two
// registers or a load in the middle, makes it false. The stack starts with
// `initial`, as libgcc's evaluator does (0 for a CFA, the CFA for a register's
// location).
bool foldExpression(const u8* begin, u64 length, const tFolded& initial, std::uintptr_t rip, tFolded& result,
                    bool& dereference) noexcept
{
    constexpr u32 kDepth = 64;
    constexpr u32 kSteps = 1000;  // branches cannot make it loop for ever
    tFolded stack[kDepth];
    u32 depth = 0;
    const auto push = [&](const tFolded& value) {
        if (depth == kDepth) return false;
        stack[depth++] = value;
        return true;
    };
    const auto constant = [](u64 value) { return tFolded{tFolded::kConstant, 0, value}; };
    const auto registerValue = [rip, &constant](u64 reg, i64 offset, tFolded& value) {
        if (reg == kRegisterReturnAddress) {
            value = constant(rip + static_cast<u64>(offset));
            return true;
        }
        if (reg != kRegisterRsp && reg != kRegisterRbp && reg != kRegisterRbx) return false;
        value = {tFolded::kRegister, reg, static_cast<u64>(offset)};
        return true;
    };
    push(initial);
    dereference = false;
    tCfiReader expression(begin, begin + length);
    for (u32 step = 0; !expression.atEnd(); ++step) {
        if (step == kSteps || dereference) return false;  // a load is only understood as the last operation
        const u8 op = expression.byte();
        tFolded value;
        if (op >= 0x30 && op <= 0x4F) {  // lit0 .. lit31
            if (!push(constant(op - 0x30u))) return false;
            continue;
        }
        if (op >= 0x50 && op <= 0x6F) {  // reg0 .. reg31
            if (!registerValue(op - 0x50u, 0, value) || !push(value)) return false;
            continue;
        }
        if (op >= 0x70 && op <= 0x8F) {  // breg0 .. breg31
            const i64 offset = expression.sleb();
            if (!registerValue(op - 0x70u, offset, value) || !push(value)) return false;
            continue;
        }
        switch (op) {
        case 0x03: value = constant(expression.fixed<u64>()); break;                                 // addr
        case 0x08: value = constant(expression.fixed<u8>()); break;                                  // const1u
        case 0x09: value = constant(static_cast<u64>(static_cast<i64>(expression.fixed<std::int8_t>()))); break;
        case 0x0A: value = constant(expression.fixed<u16>()); break;                                 // const2u
        case 0x0B: value = constant(static_cast<u64>(static_cast<i64>(expression.fixed<i16>()))); break;
        case 0x0C: value = constant(expression.fixed<u32>()); break;                                 // const4u
        case 0x0D: value = constant(static_cast<u64>(static_cast<i64>(expression.fixed<i32>()))); break;
        case 0x0E: value = constant(expression.fixed<u64>()); break;                                 // const8u
        case 0x0F: value = constant(static_cast<u64>(expression.fixed<i64>())); break;               // const8s
        case 0x10: value = constant(expression.uleb()); break;                                       // constu
        case 0x11: value = constant(static_cast<u64>(expression.sleb())); break;                     // consts
        case 0x90: {                                                                                 // regx
            const u64 reg = expression.uleb();
            if (!registerValue(reg, 0, value)) return false;
            break;
        }
        case 0x92: {                                                                                 // bregx
            const u64 reg = expression.uleb();
            const i64 offset = expression.sleb();
            if (!registerValue(reg, offset, value)) return false;
            break;
        }
        case 0x12:                                                                                   // dup
            if (depth == 0) return false;
            value = stack[depth - 1];
            break;
        case 0x14:                                                                                   // over
            if (depth < 2) return false;
            value = stack[depth - 2];
            break;
        case 0x15: {                                                                                 // pick
            const u8 index = expression.fixed<u8>();
            if (index >= depth) return false;
            value = stack[depth - 1 - index];
            break;
        }
        case 0x13:                                                                                   // drop
            if (depth == 0) return false;
            --depth;
            continue;
        case 0x16:                                                                                   // swap
            if (depth < 2) return false;
            std::swap(stack[depth - 1], stack[depth - 2]);
            continue;
        case 0x17:                                                                                   // rot
            if (depth < 3) return false;
            std::swap(stack[depth - 1], stack[depth - 2]);
            std::swap(stack[depth - 2], stack[depth - 3]);
            continue;
        case 0x06:                                                                                   // deref
            if (depth == 0 || stack[depth - 1].kind == tFolded::kConstant) return false;
            dereference = true;
            continue;
        case 0x23: {                                                                                 // plus_uconst
            if (depth == 0) return false;
            stack[depth - 1].value += expression.uleb();
            continue;
        }
        case 0x19: case 0x1F: case 0x20: {                                                           // abs, neg, not
            if (depth == 0 || stack[depth - 1].kind != tFolded::kConstant) return false;
            u64& v = stack[depth - 1].value;
            const i64 sv = static_cast<i64>(v);
            v = op == 0x19 ? static_cast<u64>(sv < 0 ? -sv : sv) : op == 0x1F ? ~v + 1 : ~v;
            continue;
        }
        case 0x96: continue;                                                                         // nop
        case 0x2F: {                                                                                 // skip
            const i16 offset = expression.fixed<i16>();
            if (!expression.jump(offset)) return false;
            continue;
        }
        case 0x28: {                                                                                 // bra
            const i16 offset = expression.fixed<i16>();
            if (depth == 0 || stack[depth - 1].kind != tFolded::kConstant) return false;
            if (stack[--depth].value != 0 && !expression.jump(offset)) return false;
            continue;
        }
        default: {
            // The binary operations: on two constants any of them; a register
            // plus or minus a constant stays a register.
            if (depth < 2) return false;
            const tFolded right = stack[--depth];
            tFolded& left = stack[depth - 1];
            const bool constants = left.kind == tFolded::kConstant && right.kind == tFolded::kConstant;
            const u64 a = left.value;
            const u64 b = right.value;
            const auto sa = static_cast<i64>(a);
            const auto sb = static_cast<i64>(b);
            switch (op) {
            case 0x22:                                                                               // plus
                if (left.kind != tFolded::kConstant && right.kind != tFolded::kConstant) return false;
                if (left.kind == tFolded::kConstant) left = {right.kind, right.reg, a + b};
                else left.value = a + b;
                continue;
            case 0x1C:                                                                               // minus
                if (right.kind != tFolded::kConstant) return false;
                left.value = a - b;
                continue;
            default: break;
            }
            if (!constants || expression.failed()) return false;
            u64 folded = 0;
            switch (op) {
            case 0x1A: folded = a & b; break;                                                        // and
            case 0x1B: if (sb == 0) return false; folded = static_cast<u64>(sa / sb); break;         // div
            case 0x1D: if (b == 0) return false; folded = a % b; break;                              // mod
            case 0x1E: folded = a * b; break;                                                        // mul
            case 0x21: folded = a | b; break;                                                        // or
            case 0x24: folded = b < 64 ? a << b : 0; break;                                          // shl
            case 0x25: folded = b < 64 ? a >> b : 0; break;                                          // shr
            case 0x26: folded = static_cast<u64>(b < 64 ? sa >> b : (sa < 0 ? -1 : 0)); break;       // shra
            case 0x27: folded = a ^ b; break;                                                        // xor
            case 0x29: folded = sa == sb; break;                                                     // eq
            case 0x2A: folded = sa >= sb; break;                                                     // ge
            case 0x2B: folded = sa > sb; break;                                                      // gt
            case 0x2C: folded = sa <= sb; break;                                                     // le
            case 0x2D: folded = sa < sb; break;                                                      // lt
            case 0x2E: folded = sa != sb; break;                                                     // ne
            default: return false;
            }
            left = constant(folded);
            continue;
        }
        }
        if (expression.failed() || !push(value)) return false;
    }
    if (expression.failed() || depth == 0) return false;
    result = stack[depth - 1];
    return result.kind != tFolded::kConstant;
}

// The CIE fields that the FDE and its instructions are read with.
struct tCie {
    u64 codeAlignment = 1;
    i64 dataAlignment = 1;
    u64 returnAddressRegister = kRegisterReturnAddress;
    u8 fdeEncoding = kEhPeAbsolute;
    bool hasAugmentationData = false;
    bool signalFrame = false;
    const u8* instructions = nullptr;
    const u8* end = nullptr;
};

// The length field of a CIE or FDE and what it covers; false for an entry
// that is empty or uses the 64-bit format, which libgcc's own unwinder does
// not read either.
bool entryExtent(const u8* entry, const u8*& body, const u8*& end) noexcept
{
    u32 length = 0;
    std::memcpy(&length, entry, sizeof length);
    if (length == 0 || length == 0xFFFFFFFFu) return false;
    body = entry + sizeof length;
    end = body + length;
    return true;
}

bool readCie(const u8* entry, const tFdeBases& bases, tCie& cie) noexcept
{
    const u8* body = nullptr;
    if (!entryExtent(entry, body, cie.end)) return false;
    tCfiReader reader(body, cie.end);
    if (reader.fixed<u32>() != 0) return false;  // a CIE's id
    const u8 version = reader.byte();
    if (version != 1 && version != 3 && version != 4) return false;
    const char* augmentation = reinterpret_cast<const char*>(reader.position());
    while (reader.byte() != 0 && !reader.failed()) {
    }
    if (version == 4) {
        // Address size and segment selector size.
        if (reader.byte() != sizeof(void*) || reader.byte() != 0) return false;
    }
    cie.codeAlignment = reader.uleb();
    cie.dataAlignment = reader.sleb();
    cie.returnAddressRegister = version == 1 ? reader.byte() : reader.uleb();
    if (reader.failed()) return false;

    const char* letter = augmentation;
    const u8* augmentationEnd = nullptr;
    if (*letter == 'z') {
        const u64 length = reader.uleb();
        if (reader.failed() || length > static_cast<u64>(cie.end - reader.position())) return false;
        augmentationEnd = reader.position() + length;
        cie.hasAugmentationData = true;
        ++letter;
    }
    for (; *letter != 0; ++letter) {
        switch (*letter) {
        case 'L': reader.byte(); break;          // the LSDA's encoding: not needed to unwind
        case 'R': cie.fdeEncoding = reader.byte(); break;
        case 'P': {                                // the personality routine: skipped
            const u8 encoding = reader.byte();
            reader.encoded(static_cast<u8>(encoding & 0x7F), bases);
            break;
        }
        case 'S': cie.signalFrame = true; break;
        case 'B': break;                           // branch-target marking, no data
        default: return false;
        }
        if (reader.failed()) return false;
    }
    if (augmentationEnd != nullptr) {
        if (augmentationEnd < reader.position()) return false;
        cie.instructions = augmentationEnd;
    } else {
        cie.instructions = reader.position();
    }
    return true;
}

constexpr u32 kRememberDepth = 16;

// The interpreter of the call-frame instructions, as libgcc's unwinder runs
// them: every instruction whose location is at or before the target address
// takes effect.
class tCfaProgram {
public:
    // rip: the program counter of the frame, which expressions may read.
    tCfaProgram(const tCie& cie, const tFdeBases& bases, std::uintptr_t target, std::uintptr_t rip) noexcept
        : _cie(cie), _bases(bases), _target(target), _rip(rip),
          _location(reinterpret_cast<std::uintptr_t>(bases.function))
    {
    }

    // False when an instruction is malformed or beyond this interpreter.
    bool run(const u8* begin, const u8* end) noexcept
    {
        _depth = 0;  // no remember/restore pairs across the CIE and the FDE
        tCfiReader reader(begin, end);
        while (!reader.atEnd() && _location <= _target) {
            if (!step(reader)) return false;
        }
        return !reader.failed();
    }

    const tRow& row() const noexcept { return _row; }

private:
    tRegisterRule* ruleOf(u64 reg) noexcept
    {
        if (reg == kRegisterRbx) return &_row.rbx;
        if (reg == kRegisterRbp) return &_row.rbp;
        if (reg == kRegisterRsp) return &_row.rsp;
        if (reg == _cie.returnAddressRegister) return &_row.returnAddress;
        return nullptr;  // a register the walker does not restore
    }
    void setRule(u64 reg, tRegisterRule::tHow how, i64 offset = 0, u64 base = 0) noexcept
    {
        if (tRegisterRule* rule = ruleOf(reg)) {
            rule->how = how;
            rule->offset = offset;
            rule->base = base;
        }
    }
    void advance(u64 delta) noexcept { _location += static_cast<std::uintptr_t>(delta * _cie.codeAlignment); }

    // Reads an expression block (its length, then its bytes) and folds it;
    // false only when the block itself cannot be read.
    bool foldNextExpression(tCfiReader& reader, const tFolded& initial, tFolded& result, bool& dereference,
                            bool& folded) const noexcept
    {
        const u64 length = reader.uleb();
        const u8* expression = reader.position();
        reader.skip(length);
        if (reader.failed()) return false;
        folded = foldExpression(expression, length, initial, _rip, result, dereference);
        return true;
    }

    bool step(tCfiReader& reader) noexcept
    {
        const u8 instruction = reader.byte();
        const u8 operand = instruction & 0x3F;
        switch (instruction & 0xC0) {
        case 0x40: advance(operand); return true;                               // advance_loc
        case 0x80: setRule(operand, tRegisterRule::kAtCfa,                     // offset
                           static_cast<i64>(reader.uleb()) * _cie.dataAlignment);
            return true;
        case 0xC0: setRule(operand, tRegisterRule::kUnchanged); return true;    // restore
        default: break;
        }
        switch (instruction) {
        case 0x00: return true;                                                  // nop
        case 0x01: _location = reader.encoded(_cie.fdeEncoding, _bases); return true;  // set_loc
        case 0x02: advance(reader.fixed<u8>()); return true;                     // advance_loc1
        case 0x03: advance(reader.fixed<u16>()); return true;                    // advance_loc2
        case 0x04: advance(reader.fixed<u32>()); return true;                    // advance_loc4
        case 0x05: {                                                             // offset_extended
            const u64 reg = reader.uleb();
            setRule(reg, tRegisterRule::kAtCfa, static_cast<i64>(reader.uleb()) * _cie.dataAlignment);
            return true;
        }
        case 0x06:                                                               // restore_extended
        case 0x08:                                                               // same_value
            setRule(reader.uleb(), tRegisterRule::kUnchanged);
            return true;
        case 0x07: setRule(reader.uleb(), tRegisterRule::kUndefined); return true;  // undefined
        case 0x09: {                                                             // register
            const u64 reg = reader.uleb();
            reader.uleb();
            setRule(reg, tRegisterRule::kOther);
            return true;
        }
        case 0x0A:                                                               // remember_state
            if (_depth == kRememberDepth) return false;
            _remembered[_depth++] = _row;
            return true;
        case 0x0B:                                                               // restore_state
            if (_depth == 0) return false;
            _row = _remembered[--_depth];
            return true;
        case 0x0C:                                                               // def_cfa
            _row.cfaRegister = reader.uleb();
            _row.cfaOffset = static_cast<i64>(reader.uleb());
            _row.cfaHow = tRow::kRegisterOffset;
            return true;
        case 0x0D:                                                               // def_cfa_register
            _row.cfaRegister = reader.uleb();
            _row.cfaHow = tRow::kRegisterOffset;
            return true;
        case 0x0E: _row.cfaOffset = static_cast<i64>(reader.uleb()); return true;  // def_cfa_offset
        case 0x0F: {                                                             // def_cfa_expression
            tFolded cfa;
            bool dereference = false;
            bool folded = false;
            if (!foldNextExpression(reader, tFolded{}, cfa, dereference, folded)) return false;
            if (folded && cfa.kind == tFolded::kRegister) {
                _row.cfaHow = dereference ? tRow::kLoadedFromRegisterOffset : tRow::kRegisterOffset;
                _row.cfaRegister = cfa.reg;
                _row.cfaOffset = static_cast<i64>(cfa.value);
            } else {
                _row.cfaHow = tRow::kOtherExpression;
            }
            return true;
        }
        case 0x10: {                                                             // expression
            const u64 reg = reader.uleb();
            tFolded location;
            bool dereference = false;
            bool folded = false;
            if (!foldNextExpression(reader, tFolded{tFolded::kCfa, 0, 0}, location, dereference, folded)) return false;
            if (!folded || dereference)
                setRule(reg, tRegisterRule::kOther);
            else if (location.kind == tFolded::kCfa)
                setRule(reg, tRegisterRule::kAtCfa, static_cast<i64>(location.value));
            else
                setRule(reg, tRegisterRule::kAtRegister, static_cast<i64>(location.value), location.reg);
            return true;
        }
        case 0x16: {                                                             // val_expression
            const u64 reg = reader.uleb();
            reader.skip(reader.uleb());
            setRule(reg, tRegisterRule::kOther);
            return true;
        }
        case 0x11: {                                                             // offset_extended_sf
            const u64 reg = reader.uleb();
            setRule(reg, tRegisterRule::kAtCfa, reader.sleb() * _cie.dataAlignment);
            return true;
        }
        case 0x12:                                                               // def_cfa_sf
            _row.cfaRegister = reader.uleb();
            _row.cfaOffset = reader.sleb() * _cie.dataAlignment;
            _row.cfaHow = tRow::kRegisterOffset;
            return true;
        case 0x13: _row.cfaOffset = reader.sleb() * _cie.dataAlignment; return true;  // def_cfa_offset_sf
        case 0x14:                                                               // val_offset
        case 0x15: {                                                             // val_offset_sf
            const u64 reg = reader.uleb();
            if (instruction == 0x14) reader.uleb(); else reader.sleb();
            setRule(reg, tRegisterRule::kOther);
            return true;
        }
        case 0x2E: reader.uleb(); return true;                                   // GNU_args_size
        case 0x2F: {                                                             // GNU_negative_offset_extended
            const u64 reg = reader.uleb();
            setRule(reg, tRegisterRule::kAtCfa, -static_cast<i64>(reader.uleb()) * _cie.dataAlignment);
            return true;
        }
        default: return false;  // GNU_window_save and anything unknown
        }
    }

    const tCie& _cie;
    const tFdeBases& _bases;
    std::uintptr_t _target;
    std::uintptr_t _rip;
    std::uintptr_t _location;
    tRow _row;
    tRow _remembered[kRememberDepth];
    u32 _depth = 0;
};

bool fitsI32(i64 value) noexcept { return value >= INT32_MIN && value <= INT32_MAX; }
bool fitsI16(i64 value) noexcept { return value >= INT16_MIN && value <= INT16_MAX; }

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

// The how-field of a packed location: kAtCfa for a register saved at the CFA.
inline u64 howAt(u64 first, u32 shift) noexcept { return (first >> shift) & 3; }

inline i16 offsetAt(u64 second, u32 field) noexcept { return static_cast<i16>(static_cast<u16>(second >> (16 * field))); }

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

tFrameRule ruleOfKind(tFrameRule::tKind kind) noexcept
{
    tFrameRule rule;
    rule.kind = kind;
    return rule;
}

// ---------------------------------------------------------------------------
// The rule cache: direct-mapped, shared by all threads, without locks. Each
// entry is a sequence lock: a writer makes its version odd, writes, and makes it
// even again with the load epoch of the rule; a reader takes the entry only when
// it saw the same even version before and after reading it. A writer that finds
// the entry busy simply does not store.

struct alignas(32) tCacheEntry {
    std::atomic<u64> stamp{0};  // version in the upper half, load epoch in the lower
    std::atomic<u64> key{0};    // the code address the rule is for
    std::atomic<u64> first{0};  // packRule
    std::atomic<u64> second{0};
};

constexpr u32 kCacheBits = 12;
tCacheEntry gCache[1u << kCacheBits];

std::atomic<bool> gForceRuntime{false};

tCacheEntry& cacheEntryFor(std::uintptr_t address) noexcept
{
    return gCache[(static_cast<u64>(address) * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)];
}

inline bool cacheLookup(std::uintptr_t address, u32 epoch, tPackedRule& packed) noexcept
{
    tCacheEntry& entry = cacheEntryFor(address);
    const u64 before = entry.stamp.load(std::memory_order_acquire);
    if (((before >> 32) & 1) != 0 || static_cast<u32>(before) != epoch) return false;
    // Acquiring loads: the second look at the stamp cannot move before them,
    // and a value from a write in progress brings that write's odd stamp along.
    const u64 key = entry.key.load(std::memory_order_acquire);
    packed = {entry.first.load(std::memory_order_acquire), entry.second.load(std::memory_order_acquire)};
    if (entry.stamp.load(std::memory_order_relaxed) != before || key != address) return false;
    return (packed.first & 7) != tFrameRule::kEmpty;
}

void cacheStore(std::uintptr_t address, u32 epoch, const tPackedRule& packed) noexcept
{
    tCacheEntry& entry = cacheEntryFor(address);
    u64 stamp = entry.stamp.load(std::memory_order_relaxed);
    if (((stamp >> 32) & 1) != 0) return;
    const u64 busy = stamp + (u64{1} << 32);
    if (!entry.stamp.compare_exchange_strong(stamp, busy, std::memory_order_relaxed, std::memory_order_relaxed))
        return;
    entry.key.store(address, std::memory_order_release);
    entry.first.store(packed.first, std::memory_order_release);
    entry.second.store(packed.second, std::memory_order_release);
    entry.stamp.store((((busy >> 32) + 1) << 32) | epoch, std::memory_order_release);
}

// What the cache does not know yet: decoded, and kept when it may be (kept
// tells which).
__attribute__((noinline)) tPackedRule learnRule(std::uintptr_t address, u32 epoch, bool& kept) noexcept
{
    const tPackedRule packed = packRule(decodeFrameRule(address, false));
    kept = insideLoadedObject(address);
    if (kept) cacheStore(address, epoch, packed);
    return packed;
}

}  // namespace

// ---------------------------------------------------------------------------

// The caller's registers at the call. On entry the return address lies at the
// top of the stack; the caller's stack pointer is the one above it.
__asm__(R"(
    .text
    .globl qzpalUnwindCaptureCaller
    .hidden qzpalUnwindCaptureCaller
    .type qzpalUnwindCaptureCaller, @function
    .p2align 4
qzpalUnwindCaptureCaller:
    .cfi_startproc
    movq (%rsp), %rax
    movq %rax, 0(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 8(%rdi)
    movq %rbp, 16(%rdi)
    movq %rbx, 24(%rdi)
    ret
    .cfi_endproc
    .size qzpalUnwindCaptureCaller, .-qzpalUnwindCaptureCaller
)");

static_assert(offsetof(tUnwindRegisters, pc) == 0 && offsetof(tUnwindRegisters, sp) == 8 &&
                  offsetof(tUnwindRegisters, fp) == 16 && offsetof(tUnwindRegisters, bx) == 24,
              "the captures write pc, sp, fp and bx at these offsets");

namespace {

// Whether a call instruction ends right before returnAddress: a direct call
// (E8 rel32) or an indirect one (FF /2 with its addressing form, after an
// optional REX or no-track prefix). Only bytes from codeStart on are read; the
// frame information covers them, so they are mapped code.
__attribute__((no_sanitize_address)) bool followsCall(std::uintptr_t returnAddress, std::uintptr_t codeStart) noexcept
{
    const auto byteAt = [](std::uintptr_t address) { return *reinterpret_cast<const volatile u8*>(address); };
    if (returnAddress - codeStart >= 5 && byteAt(returnAddress - 5) == 0xE8) return true;
    for (std::uintptr_t length = 2; length <= 9; ++length) {
        if (returnAddress - codeStart < length) break;
        std::uintptr_t at = returnAddress - length;
        for (u32 prefixes = 0; prefixes < 2; ++prefixes) {
            const u8 b = byteAt(at);
            if (b != 0x3E && (b & 0xF0) != 0x40) break;
            ++at;
        }
        if (at >= returnAddress || byteAt(at) != 0xFF || at + 1 >= returnAddress) continue;
        const u8 modrm = byteAt(at + 1);
        if (((modrm >> 3) & 7) != 2) continue;
        const u32 mod = modrm >> 6;
        const u32 rm = modrm & 7;
        std::uintptr_t size = 2;  // FF and ModRM
        if (mod != 3 && rm == 4) {
            if (at + 2 >= returnAddress) continue;
            const u8 sib = byteAt(at + 2);
            ++size;
            if (mod == 0 && (sib & 7) == 5) size += 4;
        }
        if (mod == 0 && rm == 5) size += 4;  // rip-relative
        if (mod == 1) size += 1;
        if (mod == 2) size += 4;
        if (at + size == returnAddress) return true;
    }
    return false;
}

bool baseOf(u64 reg, tFrameRule::tBase& base) noexcept
{
    if (reg == kRegisterRsp) base = tFrameRule::kBaseSp;
    else if (reg == kRegisterRbp) base = tFrameRule::kBaseFp;
    else if (reg == kRegisterRbx) base = tFrameRule::kBaseBx;
    else return false;
    return true;
}

// A register rule as a location of the walker; false when it is none.
bool locationOf(const tRegisterRule& rule, tFrameRule::tLocation& location) noexcept
{
    if (!fitsI16(rule.offset)) return false;
    location.offset = static_cast<i16>(rule.offset);
    switch (rule.how) {
    case tRegisterRule::kUnchanged:
    case tRegisterRule::kUndefined:  // libgcc keeps the value of an undefined register
        location.how = tFrameRule::kUnchanged;
        location.offset = 0;
        return true;
    case tRegisterRule::kAtCfa: location.how = tFrameRule::kAtCfa; return true;
    case tRegisterRule::kAtRegister: location.how = tFrameRule::kAtRegister; return baseOf(rule.base, location.base);
    default: return false;
    }
}

// The rule of a row, or false when the walker cannot follow it.
bool ruleOfRow(const tRow& row, bool signalFrame, tFrameRule& rule) noexcept
{
    if (row.cfaHow == tRow::kOtherExpression || !baseOf(row.cfaRegister, rule.cfaBase) || !fitsI32(row.cfaOffset))
        return false;
    if (!locationOf(row.returnAddress, rule.returnAddress) || rule.returnAddress.how == tFrameRule::kUnchanged)
        return false;
    if (!locationOf(row.rbp, rule.framePointer) || !locationOf(row.rbx, rule.bx)) return false;
    // The caller's rsp is the CFA unless the frame saved it (signal frames do).
    if (!locationOf(row.rsp, rule.stackPointer)) return false;
    rule.kind = tFrameRule::kStep;
    rule.signalFrame = signalFrame;
    rule.cfaDereference = row.cfaHow == tRow::kLoadedFromRegisterOffset;
    rule.cfaOffset = static_cast<i32>(row.cfaOffset);
    return true;
}

}  // namespace

tFrameRule decodeFrameRule(std::uintptr_t address, bool interrupted) noexcept
{
    tFdeBases bases{};
    const auto* fde = static_cast<const u8*>(_Unwind_Find_FDE(reinterpret_cast<void*>(address), &bases));
    if (fde == nullptr) return ruleOfKind(tFrameRule::kNoFrameInfo);
    // What the walker cannot follow goes to the runtime's unwinder, but only
    // from a real call site: a return address that follows no call comes from a
    // broken chain, which the runtime's unwinder might follow into a fault.
    const std::uintptr_t function = reinterpret_cast<std::uintptr_t>(bases.function);
    const tFrameRule unhandled =
        ruleOfKind(!interrupted && address >= function && followsCall(address + 1, function) ? tFrameRule::kUnhandled
                                                                                              : tFrameRule::kNotACallSite);

    const u8* body = nullptr;
    const u8* fdeEnd = nullptr;
    if (!entryExtent(fde, body, fdeEnd)) return unhandled;
    i32 cieDelta = 0;
    std::memcpy(&cieDelta, body, sizeof cieDelta);
    tCie cie;
    if (cieDelta <= 0 || !readCie(body - cieDelta, bases, cie)) return unhandled;

    tCfiReader reader(body + sizeof cieDelta, fdeEnd);
    reader.encoded(cie.fdeEncoding, bases);                          // the function's start: in bases
    reader.encoded(static_cast<u8>(cie.fdeEncoding & 0x0F), bases);  // its length
    if (cie.hasAugmentationData) reader.skip(reader.uleb());
    if (reader.failed()) return unhandled;

    // The frame's program counter: the return address, or where it stopped.
    tCfaProgram program(cie, bases, address, interrupted ? address : address + 1);
    if (!program.run(cie.instructions, cie.end) || !program.run(reader.position(), fdeEnd)) return unhandled;

    const tRow& row = program.row();
    if (row.returnAddress.how == tRegisterRule::kUndefined) return ruleOfKind(tFrameRule::kOutermost);
    tFrameRule rule;
    if (!ruleOfRow(row, cie.signalFrame, rule)) return unhandled;
    return rule;
}

namespace {

// The registers of the frame being unwound, and the part of the stack that may
// be read: from the stack pointer at the capture to the stack's top. Callers'
// frames lie above the stack pointer, so nothing below it is read.
struct tWalk {
    std::uintptr_t pc;
    std::uintptr_t sp;
    std::uintptr_t fp;
    std::uintptr_t bx;
    std::uintptr_t low;
    std::uintptr_t high;
    bool interrupted;  // pc is where a signal interrupted the frame

    bool readable(std::uintptr_t address) const noexcept
    {
        return address >= low && address <= high - sizeof(std::uintptr_t);
    }
};

inline std::uintptr_t widen(i32 offset) noexcept { return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(offset)); }

enum class tStep { kNext, kEnd, kRuntime };

// One step by a rule of any kind: the registers become the caller's.
__attribute__((noinline)) tStep generalStep(const tPackedRule& packed, tWalk& walk) noexcept
{
    const tFrameRule rule = unpackRule(packed);
    switch (rule.kind) {
    case tFrameRule::kStep: break;
    // No call site vouches for an interrupted frame.
    case tFrameRule::kUnhandled: return walk.interrupted ? tStep::kEnd : tStep::kRuntime;
    default: return tStep::kEnd;  // the outermost frame, no frame information, a broken chain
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
    // The caller's frame lies above this one, inside the stack.
    if (callerSp <= walk.sp || callerSp > walk.high) return tStep::kEnd;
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

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Remembered walks. A code recorded again at the same place walks the same
// stack again: from the same return address and stack pointer, through the
// same frames. The walk is a function of its start, the thread's stack bounds,
// the rules of the frames (fixed while the load epoch stays) and the few stack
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
// also holds the load epoch.
struct alignas(64) tMemoEntry {
    std::atomic<u64> seen{0};  // the start of the last walk that came here (startKey)
    std::atomic<u64> stamp{0};
    std::atomic<u64> pc{0};  // the start
    std::atomic<u64> sp{0};
    std::atomic<u64> fp{0};    // compared only when the walk used the start's rbp
    std::atomic<u64> high{0};  // the top of the stack the walk was bounded by
    std::atomic<u64> shape{0};  // see memoShape
    std::atomic<u64> frames[kMemoFrames];
    std::atomic<u64> reads[2 * kMemoReads];  // address, value
};

tMemoEntry gMemo[1u << kMemoBits];

u64 startKey(std::uintptr_t pc, std::uintptr_t sp) noexcept
{
    return ((static_cast<u64>(pc) * 0x9E3779B97F4A7C15ull) ^ (static_cast<u64>(sp) >> 4)) * 0xC2B2AE3D27D4EB4Full;
}

tMemoEntry& memoEntryFor(u64 key) noexcept { return gMemo[key >> (64 - kMemoBits)]; }

// The frames skipped and asked for (8 bits each), the frames captured, the
// stack words read, and whether the start's rbp counts. Never 0 for a kept walk.
u64 memoShape(u64 framesToSkip, u32 count, u32 captured, u32 reads, bool fpUsed) noexcept
{
    return framesToSkip | (u64{count} << 8) | (u64{captured} << 16) | (u64{reads} << 24) | (u64{fpUsed} << 32) |
           (u64{1} << 40);
}

// What a walk does that a later one may repeat, noted while it walks.
struct tMemoRecord {
    bool keepable = true;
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
    void cfaOnFramePointer() noexcept {}
    void framePointerLoaded(std::uintptr_t, std::uintptr_t) noexcept {}
    void returnAddressLoaded(std::uintptr_t, std::uintptr_t) noexcept {}
    void ruleNotKept() noexcept {}
    void generalRule(u64) noexcept {}
};

constexpr u32 kNotRemembered = ~u32{0} - 1;

// The result of a remembered walk from this start, or kNotRemembered. The
// buffer may hold rubbish afterwards in that case.
u32 rememberedWalk(tMemoEntry& entry, const tUnwindRegisters& start, std::uintptr_t high, u64 framesToSkip,
                   u32 count, u32 epoch, std::uintptr_t* buffer) noexcept
{
    const u64 before = entry.stamp.load(std::memory_order_acquire);
    if (((before >> 32) & 1) != 0 || static_cast<u32>(before) != epoch) return kNotRemembered;
    const u64 shape = entry.shape.load(std::memory_order_acquire);
    if (entry.pc.load(std::memory_order_acquire) != start.pc || entry.sp.load(std::memory_order_acquire) != start.sp ||
        entry.high.load(std::memory_order_acquire) != high || (shape & 0xFFFF) != (framesToSkip | (u64{count} << 8)))
        return kNotRemembered;
    const auto captured = static_cast<u32>((shape >> 16) & 0xFF);
    const auto reads = static_cast<u32>((shape >> 24) & 0xFF);
    if (captured > count || reads > kMemoReads) return kNotRemembered;
    if (((shape >> 32) & 1) != 0 && entry.fp.load(std::memory_order_acquire) != start.fp) return kNotRemembered;
    // The addresses were inside this stack when the walk read them; a torn
    // entry is caught by the range check before anything is read.
    bool same = true;
    for (u32 i = 0; i < reads; ++i) {
        const auto address = static_cast<std::uintptr_t>(entry.reads[2 * i].load(std::memory_order_acquire));
        const auto value = static_cast<std::uintptr_t>(entry.reads[2 * i + 1].load(std::memory_order_acquire));
        if (address < start.sp || address > high - sizeof(std::uintptr_t)) return kNotRemembered;
        same &= readStackWord(address) == value;
    }
    if (!same) return kNotRemembered;
    for (u32 i = 0; i < captured; ++i)
        buffer[i] = static_cast<std::uintptr_t>(entry.frames[i].load(std::memory_order_acquire));
    if (entry.stamp.load(std::memory_order_relaxed) != before) return kNotRemembered;
    return captured;
}

void rememberWalk(tMemoEntry& entry, const tUnwindRegisters& start, std::uintptr_t high, u64 framesToSkip,
                  u32 count, u32 epoch, const std::uintptr_t* buffer, u32 captured, const tMemoRecord& record) noexcept
{
    u64 stamp = entry.stamp.load(std::memory_order_relaxed);
    if (((stamp >> 32) & 1) != 0) return;
    const u64 busy = stamp + (u64{1} << 32);
    if (!entry.stamp.compare_exchange_strong(stamp, busy, std::memory_order_relaxed, std::memory_order_relaxed))
        return;
    entry.pc.store(start.pc, std::memory_order_release);
    entry.sp.store(start.sp, std::memory_order_release);
    entry.fp.store(start.fp, std::memory_order_release);
    entry.high.store(high, std::memory_order_release);
    entry.shape.store(memoShape(framesToSkip, count, captured, record.reads, record.fpUsed), std::memory_order_release);
    for (u32 i = 0; i < captured; ++i) entry.frames[i].store(buffer[i], std::memory_order_release);
    for (u32 i = 0; i < 2 * record.reads; ++i) entry.reads[i].store(record.read[i], std::memory_order_release);
    entry.stamp.store((((busy >> 32) + 1) << 32) | epoch, std::memory_order_release);
}

// The walk itself, noting in the record what it depends on.
template <class tRecord>
u32 walkFrames(tWalk& walk, u64 framesToSkip, u32 count, u32 epoch, std::uintptr_t* buffer, tRecord& record) noexcept
{
    u32 captured = 0;
    for (u64 frame = 0;; ++frame) {
        if (frame > framesToSkip) {
            buffer[captured++] = walk.pc;
            if (captured == count) return captured;
        }
        // A return address lies behind its call, so the call's own row is
        // looked up. A frame a signal interrupted is read where it stopped;
        // such frames are rare, and their rules are not kept.
        tPackedRule packed;
        if (walk.interrupted) {
            packed = packRule(decodeFrameRule(walk.pc, true));
            record.ruleNotKept();
        } else if (!cacheLookup(walk.pc - 1, epoch, packed)) {
            bool kept = false;
            packed = learnRule(walk.pc - 1, epoch, kept);
            if (!kept) record.ruleNotKept();
        }
        if (packed.first & kSimpleRule) {
            // The common frame, followed here without unpacking its rule.
            const bool onFramePointer = (packed.first & kCfaOnFramePointer) != 0;
            if (onFramePointer) record.cfaOnFramePointer();
            const std::uintptr_t cfa = (onFramePointer ? walk.fp : walk.sp) +
                                       widen(static_cast<i32>(static_cast<u32>(packed.first >> 32)));
            const std::uintptr_t returnSlot = cfa + widen(offsetAt(packed.second, 0));
            if (cfa <= walk.sp || cfa > walk.high || !walk.readable(returnSlot)) return captured;
            if (howAt(packed.first, kFramePointerShift) == tFrameRule::kAtCfa) {
                const std::uintptr_t fpSlot = cfa + widen(offsetAt(packed.second, 1));
                if (!walk.readable(fpSlot)) return captured;
                walk.fp = readStackWord(fpSlot);
                record.framePointerLoaded(fpSlot, walk.fp);
            }
            // rbx matters only to rules that are not of this kind, and a walk
            // that meets one of those is not remembered.
            if (howAt(packed.first, kBxShift) == tFrameRule::kAtCfa) {
                const std::uintptr_t bxSlot = cfa + widen(offsetAt(packed.second, 3));
                if (!walk.readable(bxSlot)) return captured;
                walk.bx = readStackWord(bxSlot);
            }
            walk.pc = readStackWord(returnSlot);
            record.returnAddressLoaded(returnSlot, walk.pc);
            walk.sp = cfa;
            walk.interrupted = false;
        } else {
            record.generalRule(packed.first & 7);
            const tStep step = generalStep(packed, walk);
            if (step == tStep::kRuntime) return kUnwindNeedsRuntime;
            if (step == tStep::kEnd) return captured;
        }
        if (walk.pc == 0) return captured;
    }
}

}  // namespace

namespace {

// The entry stored the caller's registers one word at a time just before the
// call. Loading them the same way lets the processor forward those stores; a
// wider load, as a copy of the whole record may become, spans two of them and
// waits until both have reached the cache.
inline std::uintptr_t loadStoredWord(const std::uintptr_t& word) noexcept
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

}  // namespace

u32 fastCallStack(const tUnwindRegisters& caller, u64 framesToSkip, u32 count, std::uintptr_t* buffer) noexcept
{
    const tUnwindRegisters start{loadStoredWord(caller.pc), loadStoredWord(caller.sp), loadStoredWord(caller.fp),
                                 loadStoredWord(caller.bx)};
    tWalk walk{start.pc, start.sp, start.fp, start.bx, start.sp, 0, false};
    // Another stack than the thread's own (a signal stack, a coroutine): its
    // bounds are unknown here.
    if (!threadStackTop(start.sp, walk.high)) return kUnwindNeedsRuntime;
    const u32 epoch = loadEpoch();

    if (framesToSkip + count > kMemoFrames) {
        tNoRecord none;
        return walkFrames(walk, framesToSkip, count, epoch, buffer, none);
    }
    const u64 key = startKey(start.pc, start.sp) | 1;
    tMemoEntry& entry = memoEntryFor(key);
    const u32 remembered = rememberedWalk(entry, start, walk.high, framesToSkip, count, epoch, buffer);
    if (remembered != kNotRemembered) {
        ++tlsStack.rememberedWalks;
        return remembered;
    }
    // A walk is kept from the second time its start comes up in a row, so
    // that stacks which do not repeat pay for no more than this note.
    if (entry.seen.load(std::memory_order_relaxed) != key) {
        entry.seen.store(key, std::memory_order_relaxed);
        tNoRecord none;
        return walkFrames(walk, framesToSkip, count, epoch, buffer, none);
    }
    tMemoRecord record;
    const u32 captured = walkFrames(walk, framesToSkip, count, epoch, buffer, record);
    if (captured != kUnwindNeedsRuntime && record.keepable)
        rememberWalk(entry, start, walk.high, framesToSkip, count, epoch, buffer, captured, record);
    return captured;
}

void unwindForceRuntimeForTesting(bool force) noexcept { gForceRuntime.store(force, std::memory_order_relaxed); }

bool unwindRuntimeForced() noexcept { return gForceRuntime.load(std::memory_order_relaxed); }

namespace {

// An even version with epoch 0 matches no epoch the loader reports.
void forget(std::atomic<u64>& stamp) noexcept
{
    u64 value = stamp.load(std::memory_order_relaxed);
    if (((value >> 32) & 1) == 0) stamp.compare_exchange_strong(value, ((value >> 32) + 2) << 32, std::memory_order_acq_rel);
}

}  // namespace

void unwindClearCacheForTesting() noexcept
{
    for (tCacheEntry& entry : gCache) forget(entry.stamp);
    for (tMemoEntry& entry : gMemo) forget(entry.stamp);
}

u64 unwindRememberedWalksForTesting() noexcept { return tlsStack.rememberedWalks; }

#endif
