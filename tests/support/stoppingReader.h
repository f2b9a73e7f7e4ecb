#pragma once
// A reader that stops at every count, as a reader does inside a nested object
// whose data ran out: every u32 is answered with the reader's warning 88800.
#include <qzorb/qzorb.h>
#include <talvenp/talvenp.h>

#include <cstdint>

namespace talvenpTest {

class tStoppingReader : public nQZORB100::iObjectReader {
public:
    // What a read of an i32 or a string yields while the status is not fatal.
    i32 nextI32 = 99;
    const char* nextString = "b";

    void readString(tString& value, i32& status) noexcept override
    {
        if (status >= 0) value = nextString;
    }
    void readWideString(tWideString&, i32&) noexcept override {}
    void readBool(bool&, i32&) noexcept override {}
    void readByte(nQZORB100::tByte&, i32&) noexcept override {}
    void readI16(std::int16_t&, i32&) noexcept override {}
    void readU16(std::uint16_t&, i32&) noexcept override {}
    void readI32(i32& value, i32& status) noexcept override
    {
        if (status >= 0) value = nextI32;
    }
    void readU32(u32&, i32& status) noexcept override
    {
        nTALVEN100::mergeStatusCode(status, nTALVEN100::kStatusReaderStop);
    }
    void readI64(i64&, i32&) noexcept override {}
    void readU64(u64&, i32&) noexcept override {}
    void readF32(float&, i32&) noexcept override {}
    void readF64(f64&, i32&) noexcept override {}
    nQZORB100::tObject* readObject(i32&) noexcept override { return nullptr; }
    bool checkCount(u32, u32, i32& status) noexcept override { return status >= 0; }
    std::size_t getRemainingSize() const noexcept override { return 0; }
};

}  // namespace talvenpTest
