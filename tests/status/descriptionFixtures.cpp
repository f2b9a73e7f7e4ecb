/*
 * Renders translator words as short fixed markers, so a test can read from the text which calls
 * were made and in what order. The translator methods also raise a call counter, which lets a test
 * prove that nothing was asked of them. The reportables build on one that carries a number: it
 * renders through the value prefix, finishValuePrefix and translateI32, and the variants override
 * single steps to fail with kFixtureError. The registrations at the end tie the classes to the
 * names under which the broker and the string proxies look them up.
 */
#include "descriptionFixtures.h"

#include <string>

namespace talvenpTest {

namespace {

tWideString marker(const std::string& text) { return wide(text.c_str()); }

}  // namespace

// Offers no extension; the query still counts as a call.
const nQZORB100::tObject* tMarkerTranslator::queryInterface(const nQZORB100::tClass&, tStatus2&) const noexcept
{
    ++calls;
    return nullptr;
}
tWideString tMarkerTranslator::translateF64(f64 value, tStatus2&) const noexcept
{
    ++calls;
    return marker("f" + std::to_string(value));
}
tWideString tMarkerTranslator::translateU32(u32 value, tStatus2&) const noexcept
{
    ++calls;
    return marker("u" + std::to_string(value));
}
tWideString tMarkerTranslator::translateU64(const u64& value, tStatus2&) const noexcept
{
    ++calls;
    return marker("U" + std::to_string(value));
}
tWideString tMarkerTranslator::translateWideString(const tWideString& value, tStatus2&) const noexcept
{
    ++calls;
    return value;
}
tWideString tMarkerTranslator::translateI32(i32 value, tStatus2&) const noexcept
{
    ++calls;
    return marker("i" + std::to_string(value));
}
tWideString tMarkerTranslator::getListSeparator(tStatus2&) const noexcept
{
    ++calls;
    return marker(",");
}
tWideString tMarkerTranslator::getUsageTypeLabel(i32 usageType, tStatus2& status) const noexcept
{
    ++calls;
    // The label is returned even when it fails, so it is up to the caller to look at the status
    // and drop the text.
    if (usageType == failLabelFor) status.setCode(kFixtureError, "test", __FILE__, __LINE__);
    return marker("L" + std::to_string(usageType));
}
tWideString tMarkerTranslator::getReportItemSeparator(tStatus2&) const noexcept
{
    ++calls;
    return marker(" | ");
}
tWideString tMarkerTranslator::getValuePrefix(tStatus2&) const noexcept
{
    ++calls;
    return marker("<");
}
tWideString tMarkerTranslator::getRangeSeparator(tStatus2&) const noexcept
{
    ++calls;
    return marker("..");
}
void tMarkerTranslator::finishValuePrefix(tWideString& report, tStatus2&) const noexcept
{
    ++calls;
    report.append(u"^");
}
tWideString tMarkerTranslator::translateGUID(const nQZORB100::tGUID&, tStatus2&) const noexcept
{
    ++calls;
    return marker("g");
}
tWideString tMarkerTranslator::translatePropertyID(i32 propertyID, tStatus2&) const noexcept
{
    ++calls;
    return marker("p" + std::to_string(propertyID));
}
tWideString tMarkerTranslator::translateEnumPropertyValue(i32 propertyID, i32 value, tStatus2&) const noexcept
{
    ++calls;
    return marker("e" + std::to_string(propertyID) + "." + std::to_string(value));
}

const nQZORB100::tObject* tMarkerTranslatorWithEmpty::queryInterface(const nQZORB100::tClass& extension,
                                                                     tStatus2&) const noexcept
{
    ++calls;
    i32 code = 0;
    // Answers the one extension class and gives null for any other.
    return extension == iReportableTranslatorForEmptyContainers::staticGetClass(code) ? this : nullptr;
}
tWideString tMarkerTranslatorWithEmpty::translateEmptyContainer(tStatus2&) const noexcept
{
    ++calls;
    return marker("empty");
}

tWideString tCountingConverter::convert(i32 stringID, tStatus2& status) const noexcept
{
    if (stringID == failFor) status.setCode(kFixtureError, "test", __FILE__, __LINE__);
    // Records the last digit of each ID in call order, so 12 and then 7 append 27. The string is
    // static: it runs on across instances until a test clears it.
    order += static_cast<char16_t>(u'0' + stringID % 10);
    return marker("s" + std::to_string(stringID));
}

void tNumberReportable::generateReport(const iReportableTranslator& translator, tWideString& report,
                                       tStatus2& status) const noexcept
{
    if (status.isFatal()) return;
    report.append(translator.getValuePrefix(status));
    // finishValuePrefix works on the report itself, so the prefix has to be appended first.
    translator.finishValuePrefix(report, status);
    report.append(translator.translateI32(number, status));
}

u32 tNumberReportable::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    i32 code = status.getCode();
    // The classes must match exactly, so a failing variant never equals a plain one with the same
    // number. The null check keeps two handles that name no class from counting as the same class.
    if (!(getClass(code) == other.getClass(code)) || getClass(code).isNull()) return 0;
    const auto* peer = checkedCast<tNumberReportable>(static_cast<const nQZORB100::tObject*>(&other), code);
    return peer != nullptr && peer->number == number ? 1 : 0;
}

nQZORB100::iCloneable* tNumberReportable::clone(i32& status) const noexcept
{
    // Makes an object of this very class, which is why the variants need a clone of their own:
    // inheriting this one would turn them into plain numbers and lose the failure.
    return patternClone(*this, status, [this](tNumberReportable& copy, i32&) noexcept { copy.number = number; });
}

void tNumberReportable::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    writer.writeI32(number, status);
}

void tNumberReportable::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    reader.readI32(number, status);
}

nQZORB100::iCloneable* tCloneFailingReportable::clone(i32& status) const noexcept
{
    mergeStatusCode(status, kFixtureError);
    return nullptr;
}

void tRenderFailingReportable::generateReport(const iReportableTranslator&, tWideString& report,
                                              tStatus2& status) const noexcept
{
    // Text goes out before the error, so a test can tell whether the caller drops what a failed
    // item wrote.
    report.append(u"partial");
    status.setCode(kFixtureError, "test", __FILE__, __LINE__);
}

nQZORB100::iCloneable* tRenderFailingReportable::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tRenderFailingReportable& copy, i32&) noexcept { copy.number = number; });
}

void tReadFailingReportable::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    // The number is consumed before the failure, so the item's data is used up and a reader can go
    // on with what follows.
    reader.readI32(number, status);
    mergeStatusCode(status, kFixtureError);
}

nQZORB100::iCloneable* tReadFailingReportable::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tReadFailingReportable& copy, i32&) noexcept { copy.number = number; });
}

// The broker needs these names to make the objects again when a stream is read, and the proxies to
// find the converter; tMarkerTranslator has no class pattern and is not registered.
TALVEN_REGISTER_CLASS(tMarkerTranslatorWithEmpty, "talvenpTest::tMarkerTranslatorWithEmpty")
TALVEN_REGISTER_CLASS(tCountingConverter, "talvenpTest::tCountingConverter")
TALVEN_REGISTER_CLASS(tNumberReportable, "talvenpTest::tNumberReportable")
TALVEN_REGISTER_CLASS(tCloneFailingReportable, "talvenpTest::tCloneFailingReportable")
TALVEN_REGISTER_CLASS(tRenderFailingReportable, "talvenpTest::tRenderFailingReportable")
TALVEN_REGISTER_CLASS(tReadFailingReportable, "talvenpTest::tReadFailingReportable")

}  // namespace talvenpTest
