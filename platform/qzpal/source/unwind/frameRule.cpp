#include "frameRule.h"

#include "ruleCache.h"

#ifdef QZPAL_FAST_UNWIND

namespace qzpalUnwind {
namespace {

bool fitsI32(i64 value) noexcept { return value >= INT32_MIN && value <= INT32_MAX; }
bool fitsI16(i64 value) noexcept { return value >= INT16_MIN && value <= INT16_MAX; }

tFrameRule ruleOfKind(tFrameRule::tKind kind) noexcept
{
    tFrameRule rule;
    rule.kind = kind;
    return rule;
}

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
    if (reg == kRegisterRsp)
        base = tFrameRule::kBaseSp;
    else if (reg == kRegisterRbp)
        base = tFrameRule::kBaseFp;
    else if (reg == kRegisterRbx)
        base = tFrameRule::kBaseBx;
    else
        return false;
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
        case tRegisterRule::kAtCfa:
            location.how = tFrameRule::kAtCfa;
            return true;
        case tRegisterRule::kAtRegister:
            location.how = tFrameRule::kAtRegister;
            return baseOf(rule.base, location.base);
        default:
            return false;
    }
}

// The rule of a row, or false when the walker cannot follow it.
bool ruleOfRow(const tRow& row, bool signalFrame, tFrameRule& rule) noexcept
{
    if (row.cfaHow == tRow::kOtherExpression || !baseOf(row.cfaRegister, rule.cfaBase) || !fitsI32(row.cfaOffset))
        return false;
    if (!locationOf(row.reg[kRegisterReturnAddress], rule.returnAddress) ||
        rule.returnAddress.how == tFrameRule::kUnchanged)
        return false;
    if (!locationOf(row.reg[kRegisterRbp], rule.framePointer) || !locationOf(row.reg[kRegisterRbx], rule.bx))
        return false;
    // The caller's rsp is the CFA unless the frame saved it (signal frames do).
    if (!locationOf(row.reg[kRegisterRsp], rule.stackPointer)) return false;
    rule.kind = tFrameRule::kStep;
    rule.signalFrame = signalFrame;
    rule.cfaDereference = row.cfaHow == tRow::kLoadedFromRegisterOffset;
    rule.cfaOffset = static_cast<i32>(row.cfaOffset);
    return true;
}

}  // namespace

tFrameRule::tKind decodeFrameRow(std::uintptr_t address, bool interrupted, tRow& row, bool& signalFrame) noexcept
{
    tFdeBases bases{};
    const auto* fde = static_cast<const u8*>(_Unwind_Find_FDE(reinterpret_cast<void*>(address), &bases));
    if (fde == nullptr) return tFrameRule::kNoFrameInfo;
    // A return address that follows no call comes from a broken chain; where
    // a signal stopped a frame, the kernel's record says so.
    const std::uintptr_t function = reinterpret_cast<std::uintptr_t>(bases.function);
    const tFrameRule::tKind unhandled = interrupted || (address >= function && followsCall(address + 1, function))
                                            ? tFrameRule::kUnhandled
                                            : tFrameRule::kNotACallSite;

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

    row = program.row();
    signalFrame = cie.signalFrame;
    if (row.reg[kRegisterReturnAddress].how == tRegisterRule::kUndefined) return tFrameRule::kOutermost;
    return tFrameRule::kStep;
}

}  // namespace qzpalUnwind

using namespace qzpalUnwind;

tFrameRule decodeFrameRule(std::uintptr_t address, bool interrupted) noexcept
{
    // Rows this walker's packed rules cannot hold are walked with every
    // register (the full walk), from a call site or an interrupted frame only.
    tRow row;
    bool signalFrame = false;
    const tFrameRule::tKind kind = decodeFrameRow(address, interrupted, row, signalFrame);
    if (kind != tFrameRule::kStep) return ruleOfKind(kind);
    tFrameRule rule;
    if (ruleOfRow(row, signalFrame, rule)) return rule;
    tFdeBases bases{};
    _Unwind_Find_FDE(reinterpret_cast<void*>(address), &bases);
    const std::uintptr_t function = reinterpret_cast<std::uintptr_t>(bases.function);
    return ruleOfKind(interrupted || (address >= function && followsCall(address + 1, function))
                          ? tFrameRule::kUnhandled
                          : tFrameRule::kNotACallSite);
}

#endif
