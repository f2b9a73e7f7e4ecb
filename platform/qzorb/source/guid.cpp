/*
 * Holds a 128-bit identifier as four fields and offers it as 16 little-endian bytes or four 32-bit
 * words. The word view is the common ground: the null test, the ordering and the stream form use
 * getWord, and fromWords turns words back into fields by way of the bytes. Cloning makes its
 * object through the class's newInstance and then assigns, so the recorded class travels with the
 * value.
 */
#include <qzorb/guid.h>
#include <qzorb/stream.h>

#include <cstring>

namespace nQZORB100 {

tGUID::tGUID() noexcept : _data1(0), _data2(0), _data3(0), _data4{} {}

tGUID::tGUID(u32 data1, std::uint16_t data2, std::uint16_t data3, const tByte (&data4)[8]) noexcept
    : _data1(data1), _data2(data2), _data3(data3), _data4{}
{
    std::memcpy(_data4, data4, sizeof(_data4));
}

namespace {

// The fields and words of a GUID are little-endian in its 16 bytes on every
// host, as on the system's first one, so that a stream written on one host
// reads back to the same GUID on any other.
u32 littleEndianWord(const tByte* bytes, unsigned count) noexcept
{
    u32 word = 0;
    // Goes from the last byte down so that bytes[0] ends lowest: 78 56 34 12 gives 0x12345678.
    // With count 2 the upper half stays 0, so the callers' casts to 16 bits lose nothing.
    for (unsigned i = count; i > 0; --i) word = (word << 8) | bytes[i - 1];
    return word;
}

void putLittleEndianWord(tByte* bytes, u32 word) noexcept
{
    for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<tByte>(word >> (8 * i));
}

}  // namespace

tGUID::tGUID(const tByte (&bytes)[16]) noexcept : tGUID()
{
    _data1 = littleEndianWord(bytes, 4);
    _data2 = static_cast<std::uint16_t>(littleEndianWord(bytes + 4, 2));
    _data3 = static_cast<std::uint16_t>(littleEndianWord(bytes + 6, 2));
    std::memcpy(_data4, bytes + 8, 8);
}

// The inverse of getWord: word2 0x22221111 becomes the bytes 11 11 22 22, hence _data2 0x1111 and
// _data3 0x2222.
tGUID tGUID::fromWords(u32 word1, u32 word2, u32 word3, u32 word4) noexcept
{
    tByte bytes[16];
    putLittleEndianWord(bytes, word1);
    putLittleEndianWord(bytes + 4, word2);
    putLittleEndianWord(bytes + 8, word3);
    putLittleEndianWord(bytes + 12, word4);
    return tGUID(bytes);
}

tGUID::tGUID(const tGUID& other) noexcept
    : tObject(other), _data1(other._data1), _data2(other._data2), _data3(other._data3), _data4{}
{
    std::memcpy(_data4, other._data4, sizeof(_data4));
}

tGUID& tGUID::operator=(const tGUID& other) noexcept
{
    if (this != &other) {
        tObject::operator=(other);
        _data1 = other._data1;
        _data2 = other._data2;
        _data3 = other._data3;
        std::memcpy(_data4, other._data4, sizeof(_data4));
    }
    return *this;
}

tGUID::~tGUID() = default;

// The index runs from 1 to 4; another index gives 0, which cannot be told from a word that is 0.
u32 tGUID::getWord(unsigned index) const noexcept
{
    u32 word = 0;
    switch (index) {
        case 1:
            word = _data1;
            break;
        case 2:
            word = static_cast<u32>(_data3) << 16 | _data2;
            break;
        case 3:
            word = littleEndianWord(_data4, 4);
            break;
        case 4:
            word = littleEndianWord(_data4 + 4, 4);
            break;
        default:
            break;
    }
    return word;
}

bool tGUID::isNull() const noexcept { return getWord(1) == 0 && getWord(2) == 0 && getWord(3) == 0 && getWord(4) == 0; }

// Writes 38 characters and a terminator, so the buffer needs 39 bytes. The result points at the
// terminator, where a caller can go on appending.
char* tGUID::toString(char* buffer) const noexcept
{
    static const char kDigits[] = "0123456789ABCDEF";
    char* out = buffer;
    auto hex = [&out](u64 value, unsigned digits) {
        for (unsigned i = digits; i > 0; --i) *out++ = kDigits[(value >> ((i - 1) * 4)) & 0xFu];
    };
    *out++ = '{';
    hex(_data1, 8);
    *out++ = '-';
    hex(_data2, 4);
    *out++ = '-';
    hex(_data3, 4);
    *out++ = '-';
    hex(_data4[0], 2);
    hex(_data4[1], 2);
    *out++ = '-';
    for (unsigned i = 2; i < 8; ++i) hex(_data4[i], 2);
    *out++ = '}';
    *out = '\0';
    return out;
}

bool operator==(const tGUID& a, const tGUID& b) noexcept
{
    return a._data1 == b._data1 && a._data2 == b._data2 && a._data3 == b._data3 &&
           std::memcmp(a._data4, b._data4, sizeof(a._data4)) == 0;
}

// Compares words as numbers, not the text form: _data3 is the high half of word 2 and so outweighs
// _data2.
bool operator<(const tGUID& a, const tGUID& b) noexcept
{
    for (unsigned i = 1; i <= 4; ++i)
        if (a.getWord(i) != b.getWord(i)) return a.getWord(i) < b.getWord(i);
    return false;
}

iCloneable* tGUID::clone(i32& status) const noexcept
{
    if (status < 0) return nullptr;
    const tClass own = staticGetClass(status);
    tObject* object = own.newInstance(status);
    if (object == nullptr) return nullptr;
    tGUID* copy = static_cast<tGUID*>(object->___CPPKRLDynamicCast(&___classID));
    *copy = *this;
    return copy;
}

void tGUID::writeExternal(iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    for (unsigned i = 1; i <= 4; ++i) writer.writeU32(getWord(i), status);
}

void tGUID::readExternal(iObjectReader& reader, i32& status) noexcept
{
    if (status < 0) return;
    i32 local = 0;
    u32 words[4] = {0, 0, 0, 0};
    for (u32& word : words) reader.readU32(word, local);
    // All or nothing: four good words replace the value, otherwise it stays as it was. The
    // end-of-object warning is positive and needs its own test; collecting in local keeps a
    // warning the caller already held from hiding it.
    if (local >= 0 && local != kOrbStatusEndOfObject) *this = fromWords(words[0], words[1], words[2], words[3]);
    palMergeStatus(status, local);
}

}  // namespace nQZORB100

QZORB_REGISTER_CLASS(nQZORB100::tGUID, "nQZORB100::tGUID")
