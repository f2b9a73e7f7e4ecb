#pragma once
// Fixtures of the description and reportable tests: a translator that renders
// every word as a short marker (and can fail on purpose), a string-ID converter
// that counts its instances, and reportables whose clone, report or reading fails.
#include <qzorb/qzorb.h>
#include <talvenp/talvenp.h>

#include "support/allocationSweep.h"
#include "support/stoppingReader.h"
#include "support/text.h"

#include <string>

namespace talvenpTest {

using namespace nTALVEN100;

// The status code the failing fixtures set.
enum : i32 { kFixtureError = -4711 };

// Markers: value prefix "<", finishValuePrefix appends "^", list separator ",",
// item separator " | ", label "L<usage type>", i32 "i<n>", u32 "u<n>", the
// empty-container text (when offered) "empty". failLabelFor makes the label of
// that usage type set kFixtureError.
class tMarkerTranslator : public iReportableTranslator {
public:
    const nQZORB100::tObject* queryInterface(const nQZORB100::tClass&, tStatus2&) const noexcept override;
    tWideString translateF64(f64 value, tStatus2&) const noexcept override;
    tWideString translateU32(u32 value, tStatus2&) const noexcept override;
    tWideString translateU64(const u64& value, tStatus2&) const noexcept override;
    tWideString translateWideString(const tWideString& value, tStatus2&) const noexcept override;
    tWideString translateI32(i32 value, tStatus2&) const noexcept override;
    tWideString getListSeparator(tStatus2&) const noexcept override;
    tWideString getUsageTypeLabel(i32 usageType, tStatus2& status) const noexcept override;
    tWideString getReportItemSeparator(tStatus2&) const noexcept override;
    tWideString getValuePrefix(tStatus2&) const noexcept override;
    tWideString getRangeSeparator(tStatus2&) const noexcept override;
    void finishValuePrefix(tWideString& report, tStatus2&) const noexcept override;
    tWideString translateGUID(const nQZORB100::tGUID&, tStatus2&) const noexcept override;
    tWideString translatePropertyID(i32 propertyID, tStatus2&) const noexcept override;
    tWideString translateEnumPropertyValue(i32 propertyID, i32 value, tStatus2&) const noexcept override;

    i32 failLabelFor = -12345;
    mutable int calls = 0;
};

// The same, offering the extension for empty containers.
class tMarkerTranslatorWithEmpty : public tMarkerTranslator, public iReportableTranslatorForEmptyContainers {
public:
    TALVEN_CLASS_PATTERN(tMarkerTranslatorWithEmpty, iReportableTranslatorForEmptyContainers)
    const nQZORB100::tObject* queryInterface(const nQZORB100::tClass& extension, tStatus2&) const noexcept override;
    tWideString translateEmptyContainer(tStatus2&) const noexcept override;
};

// Registered as "talvenpTest::tCountingConverter": converts an ID n to "s<n>";
// counts the instances made and destroyed; failFor makes that ID set kFixtureError.
class tCountingConverter : public iStringIDToWideStringConverter {
public:
    TALVEN_CLASS_PATTERN(tCountingConverter, iStringIDToWideStringConverter)
    tCountingConverter() noexcept { ++made; }
    ~tCountingConverter() override { ++destroyed; }
    tWideString convert(i32 stringID, tStatus2& status) const noexcept override;

    static inline int made = 0;
    static inline int destroyed = 0;
    static inline i32 failFor = -12345;
    static inline std::u16string order;
};

// A reportable with one number, rendered "i<n>", compared and streamed (i32).
// Its variants fail on purpose: in clone, in generateReport, in readExternal.
class tNumberReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tNumberReportable, iVariantReportable)
    tNumberReportable() noexcept = default;
    explicit tNumberReportable(i32 value) noexcept : number(value) {}
    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

    i32 number = 0;
};

class tCloneFailingReportable : public tNumberReportable {
public:
    TALVEN_CLASS_PATTERN(tCloneFailingReportable, tNumberReportable)
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
};

class tRenderFailingReportable : public tNumberReportable {
public:
    TALVEN_CLASS_PATTERN(tRenderFailingReportable, tNumberReportable)
    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
};

class tReadFailingReportable : public tNumberReportable {
public:
    TALVEN_CLASS_PATTERN(tReadFailingReportable, tNumberReportable)
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
};

}  // namespace talvenpTest
