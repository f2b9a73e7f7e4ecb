#pragma once
// Reading the call-frame information (.eh_frame): the frame description entry
// that covers an address, its common information entry, and a bounded reader
// of their fields.
#include "common.h"

#ifdef QZPAL_FAST_UNWIND

#include <cstddef>
#include <cstring>

namespace qzpalUnwind {

// The bases of the pointer encodings of one frame description entry, as
// libgcc's lookup gives them.
struct tFdeBases {
    void* textBase;
    void* dataBase;
    void* function;
};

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
        if (encoding == kEhPeOmit || (encoding & kEhPeIndirect) != 0 || (encoding & 0x70) == kEhPeAligned) {
            _failed = true;
            return 0;
        }
        const std::uintptr_t fieldAddress = reinterpret_cast<std::uintptr_t>(_position);
        std::uintptr_t value = 0;
        switch (encoding & 0x0F) {
            case kEhPeAbsolute:
                value = fixed<std::uintptr_t>();
                break;
            case kEhPeUleb128:
                value = static_cast<std::uintptr_t>(uleb());
                break;
            case kEhPeUdata2:
                value = fixed<u16>();
                break;
            case kEhPeUdata4:
                value = fixed<u32>();
                break;
            case kEhPeUdata8:
                value = static_cast<std::uintptr_t>(fixed<u64>());
                break;
            case kEhPeSleb128:
                value = static_cast<std::uintptr_t>(sleb());
                break;
            case kEhPeSdata2:
                value = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(fixed<i16>()));
                break;
            case kEhPeSdata4:
                value = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(fixed<i32>()));
                break;
            case kEhPeSdata8:
                value = static_cast<std::uintptr_t>(fixed<i64>());
                break;
            default:
                _failed = true;
                return 0;
        }
        if (value == 0 && (encoding & 0x70) != kEhPeAbsolute) return 0;  // a null pointer stays null
        switch (encoding & 0x70) {
            case kEhPeAbsolute:
                break;
            case kEhPePcRelative:
                value += fieldAddress;
                break;
            case kEhPeTextRelative:
                value += reinterpret_cast<std::uintptr_t>(bases.textBase);
                break;
            case kEhPeDataRelative:
                value += reinterpret_cast<std::uintptr_t>(bases.dataBase);
                break;
            case kEhPeFunctionRelative:
                value += reinterpret_cast<std::uintptr_t>(bases.function);
                break;
            default:
                _failed = true;
                return 0;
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
bool entryExtent(const u8* entry, const u8*& body, const u8*& end) noexcept;

bool readCie(const u8* entry, const tFdeBases& bases, tCie& cie) noexcept;

}  // namespace qzpalUnwind

// libgcc's lookup of the frame description entry that covers an address, the
// same lookup its unwinder makes.
extern "C" const void* _Unwind_Find_FDE(void* pc, qzpalUnwind::tFdeBases* bases);

#endif
