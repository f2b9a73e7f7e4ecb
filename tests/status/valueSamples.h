/*
 * Lets one templated test body run over all six value types by looking up what differs between
 * them in tSample<T>. A test takes values(), passes them through a reportable or a stream, and
 * compares the result with text() or with what read() returns. The text() results have to match
 * the markers of tValueTranslator, so a change to either needs the same change in the other.
 */
#pragma once
// Sample values of the six value types of the reportable templates.
#include "valueFixtures.h"

#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace talvenpTest {

// Three distinct values of each type, the marker text of a value, and the
// reading and writing of one value straight from and to a stream.
template <class T>
struct tSample;

// Covers a negative number, zero and the upper limit; -7 has the marker "i-7".
template <>
struct tSample<i32> {
    static std::vector<i32> values() { return {-7, 0, std::numeric_limits<i32>::max()}; }
    static std::string text(i32 v) { return "i" + std::to_string(v); }
    static void read(nQZORB100::iObjectReader& r, i32& v, i32& c) { r.readI32(v, c); }
    static void write(nQZORB100::iObjectWriter& w, const i32& v, i32& c) { w.writeI32(v, c); }
};
template <>
struct tSample<u32> {
    // 4000000000 lies above the i32 maximum and would appear as -294967296 if it were handled as
    // signed.
    static std::vector<u32> values() { return {0, 7, 4000000000u}; }
    static std::string text(u32 v) { return "u" + std::to_string(v); }
    static void read(nQZORB100::iObjectReader& r, u32& v, i32& c) { r.readU32(v, c); }
    static void write(nQZORB100::iObjectWriter& w, const u32& v, i32& c) { w.writeU32(v, c); }
};
template <>
struct tSample<i64> {
    // 2^40 does not fit in 32 bits, and the minimum has no positive counterpart in i64, so code
    // that negates or narrows shows up.
    static std::vector<i64> values() { return {-5, i64{1} << 40, std::numeric_limits<i64>::min()}; }
    static std::string text(i64 v) { return "I" + std::to_string(v); }
    static void read(nQZORB100::iObjectReader& r, i64& v, i32& c) { r.readI64(v, c); }
    static void write(nQZORB100::iObjectWriter& w, const i64& v, i32& c) { w.writeI64(v, c); }
};
template <>
struct tSample<u64> {
    static std::vector<u64> values() { return {0, u64{1} << 63, 9}; }
    static std::string text(u64 v) { return "U" + std::to_string(v); }
    static void read(nQZORB100::iObjectReader& r, u64& v, i32& c) { r.readU64(v, c); }
    static void write(nQZORB100::iObjectWriter& w, const u64& v, i32& c) { w.writeU64(v, c); }
};
template <>
struct tSample<f64> {
    // -1.5 and 0.25 are exact in binary, and 1e300 is beyond the range of a 32-bit float. The
    // markers are "f-1.5", "f0.25" and "f1e+300".
    static std::vector<f64> values() { return {-1.5, 0.25, 1e300}; }
    static std::string text(f64 v)
    {
        char text[64];
        // Must stay the same format as in tValueTranslator::translateF64, or expected and rendered
        // texts drift apart.
        std::snprintf(text, sizeof text, "f%g", v);
        return text;
    }
    static void read(nQZORB100::iObjectReader& r, f64& v, i32& c) { r.readF64(v, c); }
    static void write(nQZORB100::iObjectWriter& w, const f64& v, i32& c) { w.writeF64(v, c); }
};
template <>
struct tSample<tWideString> {
    static std::vector<tWideString> values() { return {wide("alpha"), wide(""), wide("Gamma")}; }
    static std::string text(const tWideString& v) { return "w" + narrow(v); }
    static void read(nQZORB100::iObjectReader& r, tWideString& v, i32& c) { r.readWideString(v, c); }
    static void write(nQZORB100::iObjectWriter& w, const tWideString& v, i32& c) { w.writeWideString(v, c); }
};

// Has the form GoogleTest expects of a name generator for typed tests, so that test names show the
// type instead of an index; the index argument is ignored.
struct tTypeNames {
    template <class T>
    static std::string GetName(int)
    {
        if (std::is_same_v<T, i32>) return "i32";
        if (std::is_same_v<T, u32>) return "u32";
        if (std::is_same_v<T, i64>) return "i64";
        if (std::is_same_v<T, u64>) return "u64";
        if (std::is_same_v<T, f64>) return "f64";
        // Reached by any type not listed above, so a new value type needs its own line or it will
        // be named "wstring" too.
        return "wstring";
    }
};

}  // namespace talvenpTest
