#pragma once
#include <qzorb/interfaces.h>

#include <cstdint>

namespace nQZORB100 {

// A 16-byte GUID as a broker object: cloneable and externalisable, registered as
// "nQZORB100::tGUID". Its value is the classic GUID structure: a 32-bit, two
// 16-bit and eight single-byte fields, whose 16 bytes are laid out as on a
// little-endian host whatever the host. Seen as four little-endian 32-bit words
// of those bytes (getWord(1) to getWord(4)), it is written to a stream as those
// four words with writeU32, word 1 first.
class QZORB_API tGUID : public virtual iCloneableExternalizable {
public:
    QZORB_CONCRETE_CLASS(tGUID, iCloneableExternalizable)

    // Room the text form needs: "{01234567-89AB-CDEF-0123-456789ABCDEF}" and its terminator.
    enum : unsigned { kTextSize = 39 };

    tGUID() noexcept;  // the null GUID
    tGUID(u32 data1, std::uint16_t data2, std::uint16_t data3, const tByte (&data4)[8]) noexcept;
    // From the 16 bytes of the little-endian layout.
    explicit tGUID(const tByte (&bytes)[16]) noexcept;
    // From the four 32-bit words of that layout.
    static tGUID fromWords(u32 word1, u32 word2, u32 word3, u32 word4) noexcept;
    tGUID(const tGUID& other) noexcept;
    tGUID& operator=(const tGUID& other) noexcept;
    ~tGUID() override;

    u32 getData1() const noexcept { return _data1; }
    std::uint16_t getData2() const noexcept { return _data2; }
    std::uint16_t getData3() const noexcept { return _data3; }
    const tByte* getData4() const noexcept { return _data4; }
    // Word 1 to 4 of that layout; 0 for any other index.
    u32 getWord(unsigned index) const noexcept;
    bool isNull() const noexcept;
    // Writes the registry form with upper-case digits; returns the terminator's position.
    char* toString(char* buffer) const noexcept;

    friend QZORB_API bool operator==(const tGUID& a, const tGUID& b) noexcept;
    friend bool operator!=(const tGUID& a, const tGUID& b) noexcept { return !(a == b); }
    // Orders by the four words (for sorted containers).
    friend QZORB_API bool operator<(const tGUID& a, const tGUID& b) noexcept;

    iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(iObjectWriter& writer, i32& status) const noexcept override;
    // Reads four words; on any failure the value stays as it was.
    void readExternal(iObjectReader& reader, i32& status) noexcept override;

private:
    u32 _data1;
    std::uint16_t _data2;
    std::uint16_t _data3;
    tByte _data4[8];
};

}  // namespace nQZORB100
