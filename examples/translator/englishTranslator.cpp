/*
 * Renders the values of a status description as English text, one small piece per call. The
 * setters fill maps of labels and names; the const lookup methods read them and fall back to a
 * text made from the number when no entry is found. Labels and names therefore have to be set
 * before a report is generated for them to appear in it. Numbers go through one shared conversion,
 * while GUIDs and times are formatted in local buffers and then widened. The extra interfaces for
 * empty containers, 64-bit integers and times are offered through queryInterface.
 */
#include "englishTranslator.h"

#include <qzorb/guid.h>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace talvenpExample {

namespace {

// The length is passed along with the pointer, so the view needs no terminator.
tWideString wide(std::u16string_view text) { return tWideString(text.data(), text.size()); }

// ASCII text (numbers, fixed words) as a wide string.
tWideString widen(std::string_view text)
{
    tWideString result;
    result.reserve(text.size());
    // The step through unsigned char prevents sign extension where char is signed: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (char c : text) result.push_back(static_cast<tWideChar>(static_cast<unsigned char>(c)));
    return result;
}

// Serves integers and floating-point values alike. The longest 64-bit integer takes 20 characters
// and the longest shortest-form double 24, so 32 are enough and the error code is not consulted.
// to_chars writes no terminator; the length comes from the returned end.
template <class T>
tWideString decimal(T value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return widen(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

}  // namespace

tEnglishTranslator::~tEnglishTranslator() = default;

void tEnglishTranslator::setUsageTypeLabel(i32 usageType, std::u16string_view label)
{
    // Setting a usage type again replaces its label, including the empty one that
    // kUsageTypeNewline starts with.
    _usageTypeLabels[usageType] = label;
}

void tEnglishTranslator::setPropertyName(i32 propertyID, std::u16string_view name)
{
    _propertyNames[propertyID] = name;
}

void tEnglishTranslator::setEnumValueName(i32 propertyID, i32 value, std::u16string_view name)
{
    _enumValueNames[{propertyID, value}] = name;
}

void tEnglishTranslator::setEmptyText(std::u16string_view text) { _emptyText = text; }

// This class implements the three extensions itself, so the same object answers for each of them;
// null means the extension is not offered. A further extension needs a base class, an entry in the
// header's class pattern and a comparison here.
const nQZORB100::tObject* tEnglishTranslator::queryInterface(const nQZORB100::tClass& extension,
                                                             nTALVEN100::tStatus2&) const noexcept
{
    i32 code = 0;
    if (extension == iReportableTranslatorForEmptyContainers::staticGetClass(code) ||
        extension == iReportableTranslatorForI64::staticGetClass(code) ||
        extension == iReportableTranslatorTimeAbsolute::staticGetClass(code))
        return this;
    return nullptr;
}

tWideString tEnglishTranslator::translateF64(f64 value, nTALVEN100::tStatus2&) const noexcept { return decimal(value); }

tWideString tEnglishTranslator::translateU32(u32 value, nTALVEN100::tStatus2&) const noexcept { return decimal(value); }

tWideString tEnglishTranslator::translateU64(const u64& value, nTALVEN100::tStatus2&) const noexcept
{
    return decimal(value);
}

tWideString tEnglishTranslator::translateWideString(const tWideString& value, nTALVEN100::tStatus2&) const noexcept
{
    tWideString result(u"\"");
    result.append(value);
    result.append(u"\"");
    return result;
}

tWideString tEnglishTranslator::translateI32(i32 value, nTALVEN100::tStatus2&) const noexcept { return decimal(value); }

tWideString tEnglishTranslator::translateBool(bool value, nTALVEN100::tStatus2&) const noexcept
{
    return wide(value ? u"yes" : u"no");
}

tWideString tEnglishTranslator::getListSeparator(nTALVEN100::tStatus2&) const noexcept { return wide(u", "); }

tWideString tEnglishTranslator::getUsageTypeLabel(i32 usageType, nTALVEN100::tStatus2&) const noexcept
{
    const auto found = _usageTypeLabels.find(usageType);
    // An empty label counts as found: usage type 223 gives empty text by default, not "Item 223".
    if (found != _usageTypeLabels.end()) return wide(found->second);
    tWideString label(u"Item ");
    label.append(decimal(usageType));
    return label;
}

tWideString tEnglishTranslator::getReportItemSeparator(nTALVEN100::tStatus2&) const noexcept { return wide(u"\n"); }

tWideString tEnglishTranslator::getValuePrefix(nTALVEN100::tStatus2&) const noexcept { return wide(u": "); }

tWideString tEnglishTranslator::getRangeSeparator(nTALVEN100::tStatus2&) const noexcept { return wide(u" to "); }

void tEnglishTranslator::finishValuePrefix(tWideString&, nTALVEN100::tStatus2&) const noexcept
{
    // The prefix needs nothing more, and a heading is its label alone.
}

tWideString tEnglishTranslator::translateGUID(const nQZORB100::tGUID& value, nTALVEN100::tStatus2&) const noexcept
{
    char text[nQZORB100::tGUID::kTextSize];
    // toString returns the end of the text, which gives the length without searching for a
    // terminator.
    const char* end = value.toString(text);
    return widen(std::string_view(text, static_cast<std::size_t>(end - text)));
}

tWideString tEnglishTranslator::translatePropertyID(i32 propertyID, nTALVEN100::tStatus2&) const noexcept
{
    const auto found = _propertyNames.find(propertyID);
    if (found != _propertyNames.end()) return wide(found->second);
    tWideString name(u"property ");
    name.append(decimal(propertyID));
    return name;
}

tWideString tEnglishTranslator::translateEnumPropertyValue(i32 propertyID, i32 value,
                                                           nTALVEN100::tStatus2&) const noexcept
{
    // The key is the pair, so value 2 can have a different name under each property.
    const auto found = _enumValueNames.find({propertyID, value});
    if (found != _enumValueNames.end()) return wide(found->second);
    return decimal(value);
}

tWideString tEnglishTranslator::translateEmptyContainer(nTALVEN100::tStatus2&) const noexcept
{
    return wide(_emptyText);
}

tWideString tEnglishTranslator::translateI64(const i64& value, nTALVEN100::tStatus2&) const noexcept
{
    return decimal(value);
}

// The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1
// and low 0 make 4294967296 seconds, which renders as 2106-02-07T06:28:16Z.
tWideString tEnglishTranslator::translateTimeAbsolute(const tSSTimeAbsolute& value,
                                                      nTALVEN100::tStatus2&) const noexcept
{
    // Words: seconds since the epoch (low, high), nanoseconds.
    const auto seconds = static_cast<std::time_t>((static_cast<u64>(value.word[1]) << 32) | value.word[0]);
    std::tm utc{};
    // gmtime_r fails when the year does not fit its field; the plain count of seconds is returned
    // then, without a "Z".
    if (gmtime_r(&seconds, &utc) == nullptr) return decimal(static_cast<u64>(seconds));
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // Whole seconds get no fraction. Padding to nine digits keeps the place value: 5000000
    // nanoseconds become ".005000000".
    if (value.word[2] != 0 && length > 0)
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%09u",
                                static_cast<unsigned>(value.word[2]));
    // A negative snprintf result must not reach the cast, where it would become a huge length.
    tWideString result = widen(std::string_view(text, length > 0 ? static_cast<std::size_t>(length) : 0));
    result.append(u"Z");
    return result;
}

TALVEN_REGISTER_CLASS(tEnglishTranslator, "talvenpExample::tEnglishTranslator")

}  // namespace talvenpExample
