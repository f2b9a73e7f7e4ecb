#pragma once
// The interpreter of the call-frame instructions and the folding of the DWARF
// expressions they may carry: from them, the row of one code address, which
// tells where the CFA lies and where the caller's registers were saved.
#include "frameInfo.h"

#include <cstdint>

#ifdef QZPAL_FAST_UNWIND

namespace qzpalUnwind {

// How a register of the caller is found.
struct tRegisterRule {
    enum tHow : u8 {
        kUnchanged,
        kUndefined,
        kAtCfa,       // saved at the CFA plus offset
        kAtRegister,  // saved at register `base` plus offset
        kInRegister,  // held in register `base`
        kCfaPlus,     // the value is the CFA plus offset
        kOther        // beyond this walker
    };
    tHow how = kUnchanged;
    u8 base = 0;  // a DWARF register number
    i32 offset = 0;
};

// The registers a row describes: the sixteen general registers by their DWARF
// numbers, and the return address.
constexpr u32 kRowRegisters = 17;

struct tRow {
    enum tCfaHow : u8 { kRegisterOffset, kLoadedFromRegisterOffset, kOtherExpression };
    tCfaHow cfaHow = kRegisterOffset;
    u64 cfaRegister = kRegisterRsp;
    i64 cfaOffset = 0;
    tRegisterRule reg[kRowRegisters];  // reg[kRegisterReturnAddress]: the return address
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

bool foldExpression(const u8* begin, u64 length, const tFolded& initial, std::uintptr_t rip, tFolded& result,
                    bool& dereference) noexcept;

constexpr u32 kRememberDepth = 16;

// The interpreter of the call-frame instructions, as libgcc's unwinder runs
// them: every instruction whose location is at or before the target address
// takes effect.
class tCfaProgram {
public:
    // rip: the program counter of the frame, which expressions may read.
    tCfaProgram(const tCie& cie, const tFdeBases& bases, std::uintptr_t target, std::uintptr_t rip) noexcept
        : _cie(cie),
          _bases(bases),
          _target(target),
          _rip(rip),
          _location(reinterpret_cast<std::uintptr_t>(bases.function))
    {}

    // False when an instruction is malformed or beyond this interpreter.
    bool run(const u8* begin, const u8* end) noexcept;

    const tRow& row() const noexcept { return _row; }

private:
    tRegisterRule* ruleOf(u64 reg) noexcept
    {
        if (reg == _cie.returnAddressRegister) return &_row.reg[kRegisterReturnAddress];
        if (reg < kRegisterReturnAddress) return &_row.reg[reg];
        return nullptr;  // a vector or other register, which the walker does not restore
    }
    void setRule(u64 reg, tRegisterRule::tHow how, i64 offset = 0, u64 base = 0) noexcept
    {
        if (tRegisterRule* rule = ruleOf(reg)) {
            const bool fits = offset >= INT32_MIN && offset <= INT32_MAX && base < kRegisterReturnAddress;
            rule->how = fits ? how : tRegisterRule::kOther;
            rule->offset = fits ? static_cast<i32>(offset) : 0;
            rule->base = fits ? static_cast<u8>(base) : 0;
        }
    }
    void advance(u64 delta) noexcept { _location += static_cast<std::uintptr_t>(delta * _cie.codeAlignment); }

    // Reads an expression block (its length, then its bytes) and folds it;
    // false only when the block itself cannot be read.
    bool foldNextExpression(tCfiReader& reader, const tFolded& initial, tFolded& result, bool& dereference,
                            bool& folded) const noexcept;
    bool step(tCfiReader& reader) noexcept;

    const tCie& _cie;
    const tFdeBases& _bases;
    std::uintptr_t _target;
    std::uintptr_t _rip;
    std::uintptr_t _location;
    tRow _row;
    tRow _remembered[kRememberDepth];
    u32 _depth = 0;
};

}  // namespace qzpalUnwind

#endif
