#pragma once
// What the library's reportables share: the extension lookup, the appends of
// report assembly with their memory check, the value prefix (also written
// lazily), the class test of isEquivalent, and the list layout of streams.
#include <qzorb/stream.h>
#include <qzpal/containers.h>
#include <talvenp/classPattern.h>
#include <talvenp/iReportableTranslator.h>
#include <talvenp/iReportableTranslatorForEmptyContainers.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

#include <cstddef>

namespace nTALVEN100 {

// ---------------------------------------------------------------------------
// Report assembly. Every append is followed by a check of the report: when it
// has failed to grow, -50352 is recorded on the status. A text that failed to
// get memory passes its record on to the report it is appended to.

// Appends text to the report and checks the report.
void appendToReport(tWideString& report, const tWideString& text, tStatus2& status) noexcept;
// Records -50352 when the text failed to get memory; true when it did not.
bool checkText(const tWideString& text, tStatus2& status) noexcept;

// The translator's value prefix, then its finishValuePrefix on the report.
void appendValuePrefix(const iReportableTranslator& translator, tWideString& report, tStatus2& status) noexcept;
// The translator's list separator.
void appendListSeparator(const iReportableTranslator& translator, tWideString& report, tStatus2& status) noexcept;

// The extension X of the translator, or null when it does not offer it. The
// query is made with the status; a null answer or a failed cast sets nothing.
template <class X>
const X* findTranslatorExtension(const iReportableTranslator& translator, tStatus2& status) noexcept
{
    i32 code = status.getCode();
    const nQZORB100::tClass extension = X::staticGetClass(code);
    const nQZORB100::tObject* answer = translator.queryInterface(extension, status);
    if (answer == nullptr) return nullptr;
    return static_cast<const X*>(answer->___CPPKRLDynamicCast(&X::___classID));
}

// The same query made on a copy of the status and cast with checkedCast, for
// reportables whose lookup must never change the caller's status: whatever the
// query or a failed cast sets stays on the copy.
template <class X>
const X* findTranslatorExtensionOnCopy(const iReportableTranslator& translator, const tStatus2& status) noexcept
{
    tStatus2 copy(status);
    i32 code = copy.getCode();
    const nQZORB100::tClass extension = X::staticGetClass(code);
    const nQZORB100::tObject* answer = translator.queryInterface(extension, copy);
    code = copy.getCode();
    return checkedCast<X>(answer, code);
}

// When the status holds no error and the translator offers the extension for
// empty containers, appends its text.
void appendEmptyContainerText(const iReportableTranslator& translator, tWideString& report, tStatus2& status) noexcept;

// The values 0 to count - 1, while the status holds no error: textOf(index)
// gives a value's text (a tWideString), and the list separator stands between
// two values, never after the last.
template <class TextOf>
void appendValueList(const iReportableTranslator& translator, tWideString& report, tStatus2& status, std::size_t count,
                     TextOf&& textOf) noexcept
{
    for (std::size_t index = 0; index < count && !status.isFatal(); ++index) {
        appendToReport(report, textOf(index), status);
        if (index + 1 < count && !status.isFatal()) appendListSeparator(translator, report, status);
    }
}

// The whole assembly of a value list: nothing with an error on entry;
// otherwise the value prefix, the values, and for an empty list the empty
// container text when the translator offers it.
template <class TextOf>
void renderValueList(const iReportableTranslator& translator, tWideString& report, tStatus2& status, std::size_t count,
                     TextOf&& textOf) noexcept
{
    if (status.isFatal()) return;
    appendValuePrefix(translator, report, status);
    appendValueList(translator, report, status, count, textOf);
    if (count == 0) appendEmptyContainerText(translator, report, status);
}

// A value prefix written only when the first text is about to be appended, for
// reportables whose texts may all come out empty and then add nothing.
class tLazyValuePrefix {
public:
    void writeOnce(const iReportableTranslator& translator, tWideString& report, tStatus2& status) noexcept
    {
        if (_written) return;
        _written = true;
        appendValuePrefix(translator, report, status);
    }
    bool isWritten() const noexcept { return _written; }

private:
    bool _written = false;
};

// ---------------------------------------------------------------------------
// isEquivalent. The class test: the classes of both objects (getClass, given
// the status's code) name a class and name the same one. No error either way.
bool haveSameClass(const iVariantReportable& self, const iVariantReportable& other, tStatus2& status) noexcept;

// Records the code a failed checkedCast left (-89000 unless an error was there).
void recordCastFailure(tStatus2& status, i32 code) noexcept;

// The other reportable as a T when it passes the class test; null otherwise.
// A failed cast after a passed class test records -89000.
template <class T>
const T* equivalencePeer(const T& self, const iVariantReportable& other, tStatus2& status) noexcept
{
    if (!haveSameClass(self, other, status)) return nullptr;
    i32 code = status.getCode();
    const T* peer = checkedCast<T>(static_cast<const nQZORB100::tObject*>(&other), code);
    if (peer == nullptr) recordCastFailure(status, code);
    return peer;
}

// Element-wise equality of two lists by the element type's operator==.
template <class T>
bool equalLists(const tVector<T>& a, const tVector<T>& b) noexcept
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Streams. A list is its element count (u32) and then its elements in index
// order. Reading checks the count against the data left before allocating, so
// that a corrupt count ends the read with an error instead of a huge request.

// Merges -50352 into the code when the container records an allocation failure.
template <class C>
void mergeContainerFailure(const C& container, i32& code) noexcept
{
    if (container.allocationFailed()) mergeStatusCode(code, kStatusOutOfMemory);
}

// Writes the count, then writeElement(element, code) for every element, with
// no check of the code in between (the writer does nothing with an error).
template <class T, class WriteElement>
void writeListBody(nQZORB100::iObjectWriter& writer, const tVector<T>& list, i32& code,
                   WriteElement&& writeElement) noexcept
{
    writer.writeU32(static_cast<u32>(list.size()), code);
    for (const T& element : list) writeElement(element, code);
}

// Reads a count. False when reading must stop: the code holds an error or the
// reader's 88800, or the count cannot fit in the data left (then -88307).
bool readListCount(nQZORB100::iObjectReader& reader, u32& count, u32 minimumElementSize, i32& code) noexcept;

// Reads a count and, unless reading must stop (the list is then unchanged),
// clears the list, resizes it to the count (-50352 when it cannot grow) and,
// when the code holds no error, calls readElement(element, code) for every
// element in index order.
template <class T, class ReadElement>
void readListBody(nQZORB100::iObjectReader& reader, tVector<T>& list, u32 minimumElementSize, i32& code,
                  ReadElement&& readElement) noexcept
{
    u32 count = 0;
    if (!readListCount(reader, count, minimumElementSize, code)) return;
    list.clear();
    if (!list.resize(count)) mergeStatusCode(code, kStatusOutOfMemory);
    if (code < 0) return;
    for (T& element : list) readElement(element, code);
}

}  // namespace nTALVEN100
