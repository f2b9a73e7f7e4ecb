/*
 * Works out, from DWARF call frame instructions, how the CFA and the saved registers are found at
 * one code address. tCfaProgram::run feeds the instructions one by one to step, which updates the
 * row of rules in _row until _location passes _target. Where a rule is given as a DWARF
 * expression, foldNextExpression cuts it out of the instruction stream and foldExpression tries to
 * reduce it to a register or the CFA plus a constant, without reading memory or registers. An
 * expression that cannot be reduced marks its rule as other and the program goes on; false from
 * step or run means that the instructions themselves could not be followed.
 */
#include "cfaProgram.h"

#ifdef QZPAL_FAST_UNWIND

#include <utility>

namespace qzpalUnwind {

// Runs the expression on symbolic values: a constant, a register plus an offset, or the CFA plus
// an offset. Success means that the top entry ends as one of the last two, with dereference
// telling whether the address must still be loaded from. For example breg7 8, deref gives register
// 7, value 8 and dereference true. On false, result and dereference mean nothing to the caller.
bool foldExpression(const u8* begin, u64 length, const tFolded& initial, std::uintptr_t rip, tFolded& result,
                    bool& dereference) noexcept
{
    constexpr u32 kDepth = 64;
    // Counts executed operations, not bytes, so a backward skip or bra ends in a refusal after
    // 1000 of them.
    constexpr u32 kSteps = 1000;  // branches cannot make it loop for ever
    tFolded stack[kDepth];
    u32 depth = 0;
    // Refuses a 65th entry instead of writing past the array; every push after the initial one
    // passes that refusal on.
    const auto push = [&](const tFolded& value) {
        if (depth == kDepth) return false;
        stack[depth++] = value;
        return true;
    };
    const auto constant = [](u64 value) { return tFolded{tFolded::kConstant, 0, value}; };
    // Offsets are kept as u64 and wrap, so a negative one works by plain addition: breg6 -8
    // becomes register 6 with value 2^64 - 8, which the callers cast back to -8.
    const auto registerValue = [rip, &constant](u64 reg, i64 offset, tFolded& value) {
        // The return address column stands for the instruction pointer, which is known here, so it
        // folds to a constant and can take part in arithmetic and branches. Columns above it have
        // no symbolic form and are refused.
        if (reg == kRegisterReturnAddress) {
            value = constant(rip + static_cast<u64>(offset));
            return true;
        }
        if (reg >= kRegisterReturnAddress) return false;
        value = {tFolded::kRegister, reg, static_cast<u64>(offset)};
        return true;
    };
    // Cannot fail on the empty stack. Operations of the expression may use this entry like any
    // other.
    push(initial);
    dereference = false;
    tCfiReader expression(begin, begin + length);
    for (u32 step = 0; !expression.atEnd(); ++step) {
        // The flag is set by deref in an earlier round, so any operation after it, even a nop,
        // makes the expression unfoldable.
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
        // Cases that leave with break have filled value, which is pushed after the switch; those
        // that leave with continue have already changed the stack in place or moved the reader.
        switch (op) {
            case 0x03:
                value = constant(expression.fixed<u64>());
                break;  // addr
            case 0x08:
                value = constant(expression.fixed<u8>());
                break;  // const1u
            case 0x09:
                // Widened through i64 to keep the sign: the byte 0xF8 becomes -8, and adding it to
                // an offset subtracts 8.
                value = constant(static_cast<u64>(static_cast<i64>(expression.fixed<std::int8_t>())));
                break;
            case 0x0A:
                value = constant(expression.fixed<u16>());
                break;  // const2u
            case 0x0B:
                value = constant(static_cast<u64>(static_cast<i64>(expression.fixed<i16>())));
                break;
            case 0x0C:
                value = constant(expression.fixed<u32>());
                break;  // const4u
            case 0x0D:
                value = constant(static_cast<u64>(static_cast<i64>(expression.fixed<i32>())));
                break;
            case 0x0E:
                value = constant(expression.fixed<u64>());
                break;  // const8u
            case 0x0F:
                value = constant(static_cast<u64>(expression.fixed<i64>()));
                break;  // const8s
            case 0x10:
                value = constant(expression.uleb());
                break;  // constu
            case 0x11:
                value = constant(static_cast<u64>(expression.sleb()));
                break;    // consts
            case 0x90: {  // regx
                const u64 reg = expression.uleb();
                if (!registerValue(reg, 0, value)) return false;
                break;
            }
            case 0x92: {  // bregx
                const u64 reg = expression.uleb();
                const i64 offset = expression.sleb();
                if (!registerValue(reg, offset, value)) return false;
                break;
            }
            case 0x12:  // dup
                if (depth == 0) return false;
                value = stack[depth - 1];
                break;
            case 0x14:  // over
                if (depth < 2) return false;
                value = stack[depth - 2];
                break;
            // The index counts down from the top: 0 is the same as dup, 1 the same as over.
            case 0x15: {  // pick
                const u8 index = expression.fixed<u8>();
                if (index >= depth) return false;
                value = stack[depth - 1 - index];
                break;
            }
            case 0x13:  // drop
                if (depth == 0) return false;
                --depth;
                continue;
            case 0x16:  // swap
                if (depth < 2) return false;
                std::swap(stack[depth - 1], stack[depth - 2]);
                continue;
            // The top entry goes to third place and the two below move up: 1 2 3, with 3 on top,
            // becomes 1 3 2 and then 3 1 2.
            case 0x17:  // rot
                if (depth < 3) return false;
                std::swap(stack[depth - 1], stack[depth - 2]);
                std::swap(stack[depth - 2], stack[depth - 3]);
                continue;
            // Nothing is loaded: the address stays on the stack and only the flag records the
            // load. A constant address is refused, as it has no register or CFA to base a rule on.
            case 0x06:  // deref
                if (depth == 0 || stack[depth - 1].kind == tFolded::kConstant) return false;
                dereference = true;
                continue;
            // Needs no check of the kind, since adding to the value is right for a constant and
            // for an offset alike.
            case 0x23: {  // plus_uconst
                if (depth == 0) return false;
                stack[depth - 1].value += expression.uleb();
                continue;
            }
            // Only constants, because a negated or inverted register can no longer be written as a
            // register plus an offset.
            case 0x19:
            case 0x1F:
            case 0x20: {  // abs, neg, not
                if (depth == 0 || stack[depth - 1].kind != tFolded::kConstant) return false;
                u64& v = stack[depth - 1].value;
                const i64 sv = static_cast<i64>(v);
                v = op == 0x19 ? static_cast<u64>(sv < 0 ? -sv : sv) : op == 0x1F ? ~v + 1 : ~v;
                continue;
            }
            case 0x96:
                continue;  // nop
            case 0x2F: {   // skip
                const i16 offset = expression.fixed<i16>();
                if (!expression.jump(offset)) return false;
                continue;
            }
            // The offset is read before the condition is looked at, so the reader stands behind
            // the operand when the branch is not taken. The condition must be a constant; one that
            // depends on a register would leave the path unknown.
            case 0x28: {  // bra
                const i16 offset = expression.fixed<i16>();
                if (depth == 0 || stack[depth - 1].kind != tFolded::kConstant) return false;
                if (stack[--depth].value != 0 && !expression.jump(offset)) return false;
                continue;
            }
            default: {
                // The binary operations: on two constants any of them; a register
                // plus or minus a constant stays a register.
                if (depth < 2) return false;
                // The top entry is the right operand and is popped; the one below is the left
                // operand and is overwritten with the result, so no push follows.
                const tFolded right = stack[--depth];
                tFolded& left = stack[depth - 1];
                const bool constants = left.kind == tFolded::kConstant && right.kind == tFolded::kConstant;
                const u64 a = left.value;
                const u64 b = right.value;
                const auto sa = static_cast<i64>(a);
                const auto sb = static_cast<i64>(b);
                switch (op) {
                    case 0x22:  // plus
                        // Two symbolic values have no single base. With a constant on the left,
                        // the sum takes over kind and register from the right: lit8, breg7 16,
                        // plus gives register 7 with value 24.
                        if (left.kind != tFolded::kConstant && right.kind != tFolded::kConstant) return false;
                        if (left.kind == tFolded::kConstant)
                            left = {right.kind, right.reg, a + b};
                        else
                            left.value = a + b;
                        continue;
                    case 0x1C:  // minus
                        // A constant may be taken from anything, and left keeps its kind and
                        // register. A symbolic right operand is refused, even when both sides have
                        // the same base.
                        if (right.kind != tFolded::kConstant) return false;
                        left.value = a - b;
                        continue;
                    default:
                        break;
                }
                if (!constants || expression.failed()) return false;
                u64 folded = 0;
                switch (op) {
                    case 0x1A:
                        folded = a & b;
                        break;  // and
                    // Division is signed while mod below is unsigned, as DWARF has it; both refuse
                    // a zero divisor, which would otherwise trap or be undefined.
                    case 0x1B:
                        if (sb == 0) return false;
                        folded = static_cast<u64>(sa / sb);
                        break;  // div
                    case 0x1D:
                        if (b == 0) return false;
                        folded = a % b;
                        break;  // mod
                    case 0x1E:
                        folded = a * b;
                        break;  // mul
                    case 0x21:
                        folded = a | b;
                        break;  // or
                    case 0x24:
                        // C++ leaves a shift by 64 or more undefined, so the result is spelled
                        // out: 0 here and for shr, and copies of the sign bit for shra, where -8
                        // shifted by 70 gives -1.
                        folded = b < 64 ? a << b : 0;
                        break;  // shl
                    case 0x25:
                        folded = b < 64 ? a >> b : 0;
                        break;  // shr
                    case 0x26:
                        folded = static_cast<u64>(b < 64 ? sa >> b : (sa < 0 ? -1 : 0));
                        break;  // shra
                    case 0x27:
                        folded = a ^ b;
                        break;  // xor
                    // The comparisons are signed and leave 1 or 0, which bra can then test.
                    case 0x29:
                        folded = sa == sb;
                        break;  // eq
                    case 0x2A:
                        folded = sa >= sb;
                        break;  // ge
                    case 0x2B:
                        folded = sa > sb;
                        break;  // gt
                    case 0x2C:
                        folded = sa <= sb;
                        break;  // le
                    case 0x2D:
                        folded = sa < sb;
                        break;  // lt
                    case 0x2E:
                        folded = sa != sb;
                        break;  // ne
                    default:
                        return false;
                }
                left = constant(folded);
                continue;
            }
        }
        // An operand cut off by the end of the expression must not reach the stack as a value. The
        // cases that use continue are covered by the same test after the loop.
        if (expression.failed() || !push(value)) return false;
    }
    if (expression.failed() || depth == 0) return false;
    result = stack[depth - 1];
    // A constant result is refused, since the rules built from it need a register or the CFA as
    // their base.
    return result.kind != tFolded::kConstant;
}

// Leaves _row as it stands at _target. It resets only the remember stack, so rules from an earlier
// run stay in force and a later run builds on them.
bool tCfaProgram::run(const u8* begin, const u8* end) noexcept
{
    _depth = 0;  // no remember/restore pairs across the CIE and the FDE
    tCfiReader reader(begin, end);
    // An advance to exactly _target goes on, because the instructions behind it describe that
    // address; an advance beyond it stops before the next row's changes are applied.
    while (!reader.atEnd() && _location <= _target) {
        if (!step(reader)) return false;
    }
    // Most steps return true without looking at the reader, so instructions that were cut short
    // are caught here.
    return !reader.failed();
}

// Keeps two outcomes apart: the return value is false only when the length runs past the
// instructions, while folded tells whether the expression was understood. The reader is moved
// behind the expression before folding, so the next instruction is found either way.
bool tCfaProgram::foldNextExpression(tCfiReader& reader, const tFolded& initial, tFolded& result, bool& dereference,
                                     bool& folded) const noexcept
{
    const u64 length = reader.uleb();
    const u8* expression = reader.position();
    reader.skip(length);
    if (reader.failed()) return false;
    folded = foldExpression(expression, length, initial, _rip, result, dereference);
    return true;
}

// Executes one instruction. The upper two bits select three compact forms with an operand in the
// lower six; with those bits clear, the whole byte is the opcode.
bool tCfaProgram::step(tCfiReader& reader) noexcept
{
    const u8 instruction = reader.byte();
    const u8 operand = instruction & 0x3F;
    switch (instruction & 0xC0) {
        case 0x40:
            advance(operand);
            return true;  // advance_loc
        case 0x80:
            // The stored offset is in units of the CIE's data alignment: the bytes 0x86 0x02 with
            // an alignment of -8 say that register 6 is saved at CFA - 16.
            setRule(operand, tRegisterRule::kAtCfa,  // offset
                    static_cast<i64>(reader.uleb()) * _cie.dataAlignment);
            return true;
        case 0xC0:
            setRule(operand, tRegisterRule::kUnchanged);
            return true;  // restore
        default:
            break;
    }
    switch (instruction) {
        case 0x00:
            return true;  // nop
        case 0x01:
            _location = reader.encoded(_cie.fdeEncoding, _bases);
            return true;  // set_loc
        case 0x02:
            advance(reader.fixed<u8>());
            return true;  // advance_loc1
        case 0x03:
            advance(reader.fixed<u16>());
            return true;  // advance_loc2
        case 0x04:
            advance(reader.fixed<u32>());
            return true;  // advance_loc4
        case 0x05: {      // offset_extended
            // Read on its own first: C++ does not fix the order in which arguments are evaluated,
            // and two reads inside one call could swap the register and the offset.
            const u64 reg = reader.uleb();
            setRule(reg, tRegisterRule::kAtCfa, static_cast<i64>(reader.uleb()) * _cie.dataAlignment);
            return true;
        }
        case 0x06:  // restore_extended
        case 0x08:  // same_value
            setRule(reader.uleb(), tRegisterRule::kUnchanged);
            return true;
        case 0x07:
            setRule(reader.uleb(), tRegisterRule::kUndefined);
            return true;  // undefined
        case 0x09: {      // register
            const u64 reg = reader.uleb();
            const u64 other = reader.uleb();
            setRule(reg, tRegisterRule::kInRegister, 0, other);
            return true;
        }
        // Saves the whole row, the CFA rule included, but not _location. Too many nested saves or
        // a restore without a save end the program with false.
        case 0x0A:  // remember_state
            if (_depth == kRememberDepth) return false;
            _remembered[_depth++] = _row;
            return true;
        case 0x0B:  // restore_state
            if (_depth == 0) return false;
            _row = _remembered[--_depth];
            return true;
        case 0x0C:  // def_cfa
            _row.cfaRegister = reader.uleb();
            _row.cfaOffset = static_cast<i64>(reader.uleb());
            _row.cfaHow = tRow::kRegisterOffset;
            return true;
        // The offset stays from before: def_cfa 7, 16 followed by def_cfa_register 6 makes the CFA
        // register 6 plus 16.
        case 0x0D:  // def_cfa_register
            _row.cfaRegister = reader.uleb();
            _row.cfaHow = tRow::kRegisterOffset;
            return true;
        case 0x0E:
            _row.cfaOffset = static_cast<i64>(reader.uleb());
            return true;  // def_cfa_offset
        case 0x0F: {      // def_cfa_expression
            tFolded cfa;
            bool dereference = false;
            bool folded = false;
            if (!foldNextExpression(reader, tFolded{}, cfa, dereference, folded)) return false;
            // A CFA can only be built on a register here. Anything else is recorded as another
            // expression, not as a failure, so that the following instructions are still run.
            if (folded && cfa.kind == tFolded::kRegister) {
                _row.cfaHow = dereference ? tRow::kLoadedFromRegisterOffset : tRow::kRegisterOffset;
                _row.cfaRegister = cfa.reg;
                _row.cfaOffset = static_cast<i64>(cfa.value);
            } else {
                _row.cfaHow = tRow::kOtherExpression;
            }
            return true;
        }
        case 0x10: {  // expression
            const u64 reg = reader.uleb();
            tFolded location;
            bool dereference = false;
            bool folded = false;
            // DWARF starts this expression with the CFA on the stack, and its result is the
            // address where the register is saved. So lit16, minus ends as the CFA with value -16.
            if (!foldNextExpression(reader, tFolded{tFolded::kCfa, 0, 0}, location, dereference, folded)) return false;
            // With a final deref, the save address would itself have to be loaded first, which
            // neither of the two address rules below can express.
            if (!folded || dereference)
                setRule(reg, tRegisterRule::kOther);
            else if (location.kind == tFolded::kCfa)
                setRule(reg, tRegisterRule::kAtCfa, static_cast<i64>(location.value));
            else
                setRule(reg, tRegisterRule::kAtRegister, static_cast<i64>(location.value), location.reg);
            return true;
        }
        case 0x16: {  // val_expression
            const u64 reg = reader.uleb();
            // Not folded at all; the expression is passed over by its length to reach the next
            // instruction.
            reader.skip(reader.uleb());
            setRule(reg, tRegisterRule::kOther);
            return true;
        }
        case 0x11: {  // offset_extended_sf
            const u64 reg = reader.uleb();
            setRule(reg, tRegisterRule::kAtCfa, reader.sleb() * _cie.dataAlignment);
            return true;
        }
        case 0x12:  // def_cfa_sf
            _row.cfaRegister = reader.uleb();
            _row.cfaOffset = reader.sleb() * _cie.dataAlignment;
            _row.cfaHow = tRow::kRegisterOffset;
            return true;
        case 0x13:
            _row.cfaOffset = reader.sleb() * _cie.dataAlignment;
            return true;  // def_cfa_offset_sf
        case 0x14:        // val_offset
        case 0x15: {      // val_offset_sf
            // Unlike the offset instructions, this makes the register's value the CFA plus the
            // offset itself, with nothing loaded from there.
            const u64 reg = reader.uleb();
            const i64 factored = instruction == 0x14 ? static_cast<i64>(reader.uleb()) : reader.sleb();
            setRule(reg, tRegisterRule::kCfaPlus, factored * _cie.dataAlignment);
            return true;
        }
        case 0x2E:
            // The value is not needed for the rules, but it must be read or its bytes would be
            // taken for the next instruction.
            reader.uleb();
            return true;  // GNU_args_size
        case 0x2F: {      // GNU_negative_offset_extended
            const u64 reg = reader.uleb();
            // The sign is turned before scaling: an operand of 2 with an alignment of -8 gives CFA
            // + 16.
            setRule(reg, tRegisterRule::kAtCfa, -static_cast<i64>(reader.uleb()) * _cie.dataAlignment);
            return true;
        }
        default:
            // The operands of an unknown instruction have an unknown length, so the next one could
            // not be found.
            return false;  // GNU_window_save and anything unknown
    }
}

}  // namespace qzpalUnwind

#endif
