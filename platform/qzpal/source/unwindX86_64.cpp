// The fast call-stack walker of x86-64.
//
// Code built without frame pointers cannot be walked by following rbp; the
// call-frame information (.eh_frame) tells for every code address where the
// frame's canonical frame address (CFA) lies and where the caller's registers
// were saved. The runtime's unwinder interprets it anew for every frame of every
// walk. This walker interprets it once per return address, keeps the resulting
// rule (the CFA as rsp or rbp plus an offset, where the return address and rbp
// lie) in a lock-free table, and so walks a stack it has seen before with a few
// table lookups and loads. It follows what compilers and the C library emit:
// the CFA as a register plus an offset or loaded from there, registers saved
// at the CFA or at a register plus an offset, and signal frames. Anything else
// at a call site, and stacks that are not the thread's own, are left to the
// runtime's unwinder, which then walks the whole stack: the results are the same.
#include "unwindInternal.h"

#ifdef QZPAL_FAST_UNWIND

#include <link.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstring>

// The C library's record of where the initial thread's stack began.
extern "C" void* __libc_stack_end;

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;

// ---------------------------------------------------------------------------
// The thread's stack

// Bounds of the calling thread's stack, learned once per thread.
struct tStackBounds {
    std::uintptr_t low;
    std::uintptr_t high;
    u8 state;  // 0 not yet asked, 1 known, 2 not to be had
};
thread_local tStackBounds tlsStack = {0, 0, 0};

// The initial thread's stack: from the top its frames began at down to the
// size limit of the stack. Nothing else is mapped there (the kernel keeps other
// mappings below the limit), so an address of this range that lies above the
// stack pointer is part of the stack. Found without allocating, so that also a
// signal handler of the initial thread can learn it.
bool initialThreadStack(std::uintptr_t sp, tStackBounds& bounds) noexcept
{
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kLargestSpan = std::uintptr_t{1} << 30;
    const auto stackEnd = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
    if (stackEnd == 0) return false;
    const std::uintptr_t top = (stackEnd | (kPage - 1)) + 1;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    const std::uintptr_t span = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kLargestSpan
                                    ? kLargestSpan
                                    : static_cast<std::uintptr_t>(limit.rlim_cur);
    if (span >= top || sp >= top || sp < top - span) return false;
    bounds = {top - span, top, 1};
    return true;
}

bool threadStack(std::uintptr_t sp, std::uintptr_t& low, std::uintptr_t& high) noexcept
{
    tStackBounds& bounds = tlsStack;
    if (bounds.state == 0 && !initialThreadStack(sp, bounds)) {
        bounds.state = 2;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0 && size != 0) {
                bounds.low = reinterpret_cast<std::uintptr_t>(address);
                bounds.high = bounds.low + size;
                bounds.state = bounds.high > bounds.low ? 1 : 2;
            }
            pthread_attr_destroy(&attributes);
        }
    }
    low = bounds.low;
    high = bounds.high;
    return bounds.state == 1;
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
enum : u64 { kRegisterRbp = 6, kRegisterRsp = 7, kRegisterReturnAddress = 16 };

// A bounded reader over one CIE or FDE; any read past its end marks it failed.
class tCfiReader {
public:
    tCfiReader(const u8* position, const u8* end) noexcept : _position(position), _end(end) {}

    bool failed() const noexcept { return _failed; }
    bool atEnd() const noexcept { return _failed || _position >= _end; }
    const u8* position() const noexcept { return _position; }
    void fail() noexcept { _failed = true; }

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
    const u8* _position;
    const u8* _end;
    bool _failed = false;
};

// How a register of the caller is found. Only rbp, rsp and the return address
// matter to the walker.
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
    tRegisterRule rbp;
    tRegisterRule rsp;
    tRegisterRule returnAddress;
};

// The two expression forms that compilers and the C library use in frame
// information: DW_OP_bregN offset, optionally followed by DW_OP_deref. False
// for any other expression.
bool simpleExpression(const u8* begin, u64 length, u64& reg, i64& offset, bool& dereference) noexcept
{
    tCfiReader expression(begin, begin + length);
    const u8 op = expression.byte();
    if (op < 0x70 || op > 0x8F) return false;  // DW_OP_breg0 .. DW_OP_breg31
    reg = op - 0x70u;
    offset = expression.sleb();
    dereference = false;
    if (!expression.atEnd()) {
        if (expression.byte() != 0x06) return false;  // DW_OP_deref
        dereference = true;
    }
    return !expression.failed() && expression.atEnd();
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
        if (augmentationEnd < reader.position() || augmentationEnd > cie.end) return false;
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
    tCfaProgram(const tCie& cie, const tFdeBases& bases, std::uintptr_t target) noexcept
        : _cie(cie), _bases(bases), _target(target), _location(reinterpret_cast<std::uintptr_t>(bases.function))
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
            const u64 length = reader.uleb();
            const u8* expression = reader.position();
            reader.skip(length);
            if (reader.failed()) return false;
            u64 reg = 0;
            i64 offset = 0;
            bool dereference = false;
            if (simpleExpression(expression, length, reg, offset, dereference)) {
                _row.cfaHow = dereference ? tRow::kLoadedFromRegisterOffset : tRow::kRegisterOffset;
                _row.cfaRegister = reg;
                _row.cfaOffset = offset;
            } else {
                _row.cfaHow = tRow::kOtherExpression;
            }
            return true;
        }
        case 0x10: {                                                             // expression
            const u64 reg = reader.uleb();
            const u64 length = reader.uleb();
            const u8* expression = reader.position();
            reader.skip(length);
            if (reader.failed()) return false;
            u64 base = 0;
            i64 offset = 0;
            bool dereference = false;
            if (simpleExpression(expression, length, base, offset, dereference) && !dereference)
                setRule(reg, tRegisterRule::kAtRegister, offset, base);
            else
                setRule(reg, tRegisterRule::kOther);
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
    std::uintptr_t _location;
    tRow _row;
    tRow _remembered[kRememberDepth];
    u32 _depth = 0;
};

bool fitsI32(i64 value) noexcept { return value >= INT32_MIN && value <= INT32_MAX; }
bool fitsI16(i64 value) noexcept { return value >= INT16_MIN && value <= INT16_MAX; }

// A rule in two words for the cache: the kinds and flags with the CFA offset,
// then the three save offsets.
struct tPackedRule {
    u64 first;
    u64 second;
};

u64 locationBits(const tFrameRule::tLocation& location) noexcept
{
    return u64{location.how} | (u64{location.base} << 2);
}

tFrameRule::tLocation locationFrom(u64 bits, u64 offsetBits) noexcept
{
    tFrameRule::tLocation location;
    location.how = static_cast<tFrameRule::tHow>(bits & 3);
    location.base = static_cast<tFrameRule::tBase>((bits >> 2) & 1);
    location.offset = static_cast<i16>(static_cast<u16>(offsetBits));
    return location;
}

tPackedRule packRule(const tFrameRule& rule) noexcept
{
    const u64 flags = u64{rule.kind} | (u64{rule.signalFrame} << 3) | (u64{rule.cfaBase} << 4) |
                      (u64{rule.cfaDereference} << 5) | (locationBits(rule.returnAddress) << 6) |
                      (locationBits(rule.framePointer) << 9) | (locationBits(rule.stackPointer) << 12);
    const auto offset16 = [](i16 offset) { return u64{static_cast<u16>(offset)}; };
    return {flags | (u64{static_cast<u32>(rule.cfaOffset)} << 32),
            offset16(rule.returnAddress.offset) | (offset16(rule.framePointer.offset) << 16) |
                (offset16(rule.stackPointer.offset) << 32)};
}

tFrameRule unpackRule(const tPackedRule& packed) noexcept
{
    const u64 flags = packed.first;
    tFrameRule rule;
    rule.kind = static_cast<tFrameRule::tKind>(flags & 7);
    rule.signalFrame = ((flags >> 3) & 1) != 0;
    rule.cfaBase = static_cast<tFrameRule::tBase>((flags >> 4) & 1);
    rule.cfaDereference = ((flags >> 5) & 1) != 0;
    rule.returnAddress = locationFrom(flags >> 6, packed.second);
    rule.framePointer = locationFrom(flags >> 9, packed.second >> 16);
    rule.stackPointer = locationFrom(flags >> 12, packed.second >> 32);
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

bool cacheLookup(std::uintptr_t address, u32 epoch, tFrameRule& rule) noexcept
{
    tCacheEntry& entry = cacheEntryFor(address);
    const u64 before = entry.stamp.load(std::memory_order_acquire);
    if (((before >> 32) & 1) != 0 || static_cast<u32>(before) != epoch) return false;
    // Acquiring loads: the second look at the stamp cannot move before them,
    // and a value from a write in progress brings that write's odd stamp along.
    const u64 key = entry.key.load(std::memory_order_acquire);
    const tPackedRule packed{entry.first.load(std::memory_order_acquire), entry.second.load(std::memory_order_acquire)};
    if (entry.stamp.load(std::memory_order_relaxed) != before || key != address) return false;
    rule = unpackRule(packed);
    return rule.kind != tFrameRule::kEmpty;
}

void cacheStore(std::uintptr_t address, u32 epoch, const tFrameRule& rule) noexcept
{
    tCacheEntry& entry = cacheEntryFor(address);
    u64 stamp = entry.stamp.load(std::memory_order_relaxed);
    if (((stamp >> 32) & 1) != 0) return;
    const u64 busy = stamp + (u64{1} << 32);
    if (!entry.stamp.compare_exchange_strong(stamp, busy, std::memory_order_relaxed, std::memory_order_relaxed))
        return;
    const tPackedRule packed = packRule(rule);
    entry.key.store(address, std::memory_order_release);
    entry.first.store(packed.first, std::memory_order_release);
    entry.second.store(packed.second, std::memory_order_release);
    entry.stamp.store((((busy >> 32) + 1) << 32) | epoch, std::memory_order_release);
}

tFrameRule ruleAt(std::uintptr_t address, u32 epoch) noexcept
{
    tFrameRule rule;
    if (cacheLookup(address, epoch, rule)) return rule;
    rule = decodeFrameRule(address);
    if (insideLoadedObject(address)) cacheStore(address, epoch, rule);
    return rule;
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
    ret
    .cfi_endproc
    .size qzpalUnwindCaptureCaller, .-qzpalUnwindCaptureCaller
)");

static_assert(offsetof(tUnwindRegisters, pc) == 0 && offsetof(tUnwindRegisters, sp) == 8 &&
                  offsetof(tUnwindRegisters, fp) == 16,
              "the capture writes pc, sp and fp at these offsets");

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
    if (!locationOf(row.rbp, rule.framePointer)) return false;
    // The caller's rsp is the CFA unless the frame saved it (signal frames do).
    if (!locationOf(row.rsp, rule.stackPointer)) return false;
    rule.kind = tFrameRule::kStep;
    rule.signalFrame = signalFrame;
    rule.cfaDereference = row.cfaHow == tRow::kLoadedFromRegisterOffset;
    rule.cfaOffset = static_cast<i32>(row.cfaOffset);
    return true;
}

}  // namespace

tFrameRule decodeFrameRule(std::uintptr_t address) noexcept
{
    tFdeBases bases{};
    const auto* fde = static_cast<const u8*>(_Unwind_Find_FDE(reinterpret_cast<void*>(address), &bases));
    if (fde == nullptr) return ruleOfKind(tFrameRule::kNoFrameInfo);
    // What the walker cannot follow goes to the runtime's unwinder, but only
    // from a real call site: a return address that follows no call comes from a
    // broken chain, which the runtime's unwinder might follow into a fault.
    const std::uintptr_t function = reinterpret_cast<std::uintptr_t>(bases.function);
    const tFrameRule unhandled = ruleOfKind(address >= function && followsCall(address + 1, function)
                                                ? tFrameRule::kUnhandled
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

    tCfaProgram program(cie, bases, address);
    if (!program.run(cie.instructions, cie.end) || !program.run(reader.position(), fdeEnd)) return unhandled;

    const tRow& row = program.row();
    if (row.returnAddress.how == tRegisterRule::kUndefined) return ruleOfKind(tFrameRule::kOutermost);
    tFrameRule rule;
    if (!ruleOfRow(row, cie.signalFrame, rule)) return unhandled;
    return rule;
}

u32 fastCallStack(const tUnwindRegisters& start, u64 framesToSkip, u32 count, std::uintptr_t* buffer) noexcept
{
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    // Another stack than the thread's own (a signal stack, a coroutine): its
    // bounds are unknown here.
    if (!threadStack(start.sp, low, high) || start.sp < low || start.sp >= high) return kUnwindNeedsRuntime;
    const u32 epoch = loadEpoch();
    // Callers' frames lie above the stack pointer at the capture: nothing below
    // it is read, and nothing at or beyond the stack's top.
    low = start.sp;
    const auto readable = [low, high](std::uintptr_t address) {
        return address >= low && address <= high - sizeof(std::uintptr_t);
    };

    std::uintptr_t pc = start.pc;
    std::uintptr_t sp = start.sp;
    std::uintptr_t fp = start.fp;
    bool interrupted = false;  // pc is where a signal interrupted the frame
    u32 captured = 0;
    for (u64 frame = 0;; ++frame) {
        if (frame > framesToSkip) {
            buffer[captured++] = pc;
            if (captured == count) return captured;
        }
        // A return address lies behind its call, so the call's own row is
        // looked up; an interrupted frame is looked up where it stopped.
        const tFrameRule rule = ruleAt(interrupted ? pc : pc - 1, epoch);
        switch (rule.kind) {
        case tFrameRule::kStep: break;
        case tFrameRule::kUnhandled:
            if (!interrupted) return kUnwindNeedsRuntime;
            return captured;  // no call site vouches for the frame
        default: return captured;  // the outermost frame, no frame information, a broken chain
        }
        const auto base = [sp, fp](tFrameRule::tBase which) { return which == tFrameRule::kBaseSp ? sp : fp; };
        const auto offset = [](i32 value) { return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(value)); };
        std::uintptr_t cfa = base(rule.cfaBase) + offset(rule.cfaOffset);
        if (rule.cfaDereference) {
            if (!readable(cfa)) return captured;
            cfa = readStackWord(cfa);
        }
        const auto slot = [&](const tFrameRule::tLocation& location) {
            return (location.how == tFrameRule::kAtCfa ? cfa : base(location.base)) + offset(location.offset);
        };
        const std::uintptr_t returnSlot = slot(rule.returnAddress);
        if (!readable(returnSlot)) return captured;
        std::uintptr_t callerSp = cfa;
        if (rule.stackPointer.how != tFrameRule::kUnchanged) {
            const std::uintptr_t spSlot = slot(rule.stackPointer);
            if (!readable(spSlot)) return captured;
            callerSp = readStackWord(spSlot);
        }
        // The caller's frame lies above this one, inside the stack.
        if (callerSp <= sp || callerSp > high) return captured;
        if (rule.framePointer.how != tFrameRule::kUnchanged) {
            const std::uintptr_t fpSlot = slot(rule.framePointer);
            if (!readable(fpSlot)) return captured;
            fp = readStackWord(fpSlot);
        }
        pc = readStackWord(returnSlot);
        sp = callerSp;
        interrupted = rule.signalFrame;
        if (pc == 0) return captured;
    }
}

void unwindForceRuntimeForTesting(bool force) noexcept { gForceRuntime.store(force, std::memory_order_relaxed); }

bool unwindRuntimeForced() noexcept { return gForceRuntime.load(std::memory_order_relaxed); }

void unwindClearCacheForTesting() noexcept
{
    for (tCacheEntry& entry : gCache) {
        u64 stamp = entry.stamp.load(std::memory_order_relaxed);
        // An even version with epoch 0 matches no epoch the loader reports.
        if (((stamp >> 32) & 1) == 0)
            entry.stamp.compare_exchange_strong(stamp, ((stamp >> 32) + 2) << 32, std::memory_order_acq_rel);
    }
}

#endif
