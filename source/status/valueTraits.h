#pragma once
// How one value of each type of the intrinsic-type and bounded-range
// reportables is rendered, written, read and compared: one row per type.
#include <qzorb/stream.h>
#include <qzpal/containers.h>
#include <talvenp/classPattern.h>
#include <talvenp/iReportableTranslator.h>
#include <talvenp/iReportableTranslatorForI64.h>
#include <talvenp/tStatus2.h>

#include "status/reportableSupport.h"

#include <cstddef>

namespace nTALVEN100 {

// What a value's text is made with during one report: the translator and, for
// i64 values only, its i64 extension (null when it does not offer it).
struct tValueTranslation {
    const iReportableTranslator& translator;
    const iReportableTranslatorForI64* forI64;
};

// A row of the table: the translator operation, the stream operations and the
// smallest room one value takes in a stream (what a list reader checks a count
// against). Values compare with ==: integers by all their bits, f64 as
// floating-point numbers (0.0 equals -0.0, NaN equals nothing), wide strings
// unit by unit.
template <class T, u32 EncodedSize, auto Translate, auto Write, auto Read>
struct tValueRow {
    static constexpr u32 kEncodedSize = EncodedSize;
    static constexpr bool kUsesI64Extension = false;

    static tWideString translate(const tValueTranslation& with, const T& value, tStatus2& status) noexcept
    {
        return (with.translator.*Translate)(value, status);
    }
    static void write(nQZORB100::iObjectWriter& writer, const T& value, i32& code) noexcept
    {
        (writer.*Write)(value, code);
    }
    static void read(nQZORB100::iObjectReader& reader, T& value, i32& code) noexcept { (reader.*Read)(value, code); }
    static bool equal(const T& a, const T& b) noexcept { return a == b; }
};

template <class T>
struct tValueTraits;

template <>
struct tValueTraits<i32> : tValueRow<i32, nQZORB100::kEncodedSizeI32, &iReportableTranslator::translateI32,
                                     &nQZORB100::iObjectWriter::writeI32, &nQZORB100::iObjectReader::readI32> {};

template <>
struct tValueTraits<u32> : tValueRow<u32, nQZORB100::kEncodedSizeU32, &iReportableTranslator::translateU32,
                                     &nQZORB100::iObjectWriter::writeU32, &nQZORB100::iObjectReader::readU32> {};

template <>
struct tValueTraits<u64> : tValueRow<u64, nQZORB100::kEncodedSizeU64, &iReportableTranslator::translateU64,
                                     &nQZORB100::iObjectWriter::writeU64, &nQZORB100::iObjectReader::readU64> {};

template <>
struct tValueTraits<f64> : tValueRow<f64, nQZORB100::kEncodedSizeF64, &iReportableTranslator::translateF64,
                                     &nQZORB100::iObjectWriter::writeF64, &nQZORB100::iObjectReader::readF64> {};

// i64: the extension's translateI64 when the translator offers it, otherwise
// translateI32 of the low 32 bits taken as a signed number.
template <>
struct tValueTraits<i64> : tValueRow<i64, nQZORB100::kEncodedSizeI64, &iReportableTranslator::translateI32,
                                     &nQZORB100::iObjectWriter::writeI64, &nQZORB100::iObjectReader::readI64> {
    static constexpr bool kUsesI64Extension = true;

    static tWideString translate(const tValueTranslation& with, const i64& value, tStatus2& status) noexcept
    {
        if (with.forI64 != nullptr) return with.forI64->translateI64(value, status);
        return with.translator.translateI32(static_cast<i32>(static_cast<u32>(static_cast<u64>(value))), status);
    }
};

// Wide strings: a string that could not get memory while it was read is -50352.
template <>
struct tValueTraits<tWideString>
    : tValueRow<tWideString, nQZORB100::kEncodedSizeStringMinimum, &iReportableTranslator::translateWideString,
                &nQZORB100::iObjectWriter::writeWideString, &nQZORB100::iObjectReader::readWideString> {
    static void read(nQZORB100::iObjectReader& reader, tWideString& value, i32& code) noexcept
    {
        reader.readWideString(value, code);
        if (value.allocationFailed()) mergeStatusCode(code, kStatusOutOfMemory);
    }
};

// What the values of type T are rendered with in one report. The i64 extension
// is asked for on a copy of the status, so a translator without it never changes
// the caller's status.
template <class T>
tValueTranslation makeValueTranslation(const iReportableTranslator& translator, const tStatus2& status) noexcept
{
    if constexpr (tValueTraits<T>::kUsesI64Extension)
        return {translator, findTranslatorExtensionOnCopy<iReportableTranslatorForI64>(translator, status)};
    return {translator, nullptr};
}

template <class T>
bool equalValueLists(const tVector<T>& a, const tVector<T>& b) noexcept
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!tValueTraits<T>::equal(a[i], b[i])) return false;
    return true;
}

}  // namespace nTALVEN100
