#pragma once
// What the list-holding value reportables share beyond the framework's helpers:
// the memory checks of their constructors, the copy of their list in clone, the
// all-or-nothing reading of a list and the rendering of lists whose texts may
// come out empty.
#include <qzorb/stream.h>
#include <qzpal/containers.h>
#include <talvenp/iReportableTranslator.h>
#include <talvenp/tStatus2.h>

#include "status/recordCode.h"
#include "status/reportableSupport.h"

#include <cstddef>

namespace nTALVEN100 {

// -50352 on the status when the list has failed to get memory.
template <class T>
void checkList(const tVector<T>& list, tStatus2& status) noexcept
{
    if (list.allocationFailed()) TALVEN_RECORD_CODE(status, kStatusOutOfMemory);
}

// A list of one element: the memory check, then, only when the status holds no
// error, the element and the check again.
template <class T>
void startListWith(tVector<T>& list, const T& element, tStatus2& status) noexcept
{
    checkList(list, status);
    if (status.isFatal()) return;
    list.push_back(element);
    checkList(list, status);
}

// The list's part of clone: -50352 when the new object's list already records
// a failure or fails to get memory for the copy.
template <class T>
void copyListInto(const tVector<T>& source, tVector<T>& target, i32& code) noexcept
{
    mergeContainerFailure(target, code);
    if (code < 0) return;
    target = source;
    mergeContainerFailure(target, code);
}

// Reads count elements into a fresh list with readElement(element, code) and
// puts it in place of the list only when all of them were read: memory that
// runs out (-50352), a failed element or the reader's 88800 leave the list as
// it was.
template <class T, class ReadElement>
void readListElements(tVector<T>& list, u32 count, i32& code, ReadElement&& readElement) noexcept
{
    tVector<T> incoming;
    if (!incoming.resize(count)) {
        mergeStatusCode(code, kStatusOutOfMemory);
        return;
    }
    for (T& element : incoming) readElement(element, code);
    if (code < 0 || code == kStatusReaderStop) return;
    list.swap(incoming);
}

// The list as a whole: the memory check of an earlier failure, the count
// (checked against the data left before anything is allocated), the elements.
// Any failure leaves the list as it was.
template <class T, class ReadElement>
void readWholeList(nQZORB100::iObjectReader& reader, tVector<T>& list, u32 minimumElementSize, i32& code,
                   ReadElement&& readElement) noexcept
{
    mergeContainerFailure(list, code);
    u32 count = 0;
    if (!readListCount(reader, count, minimumElementSize, code)) return;
    readListElements(list, count, code, readElement);
}

// A list whose element texts (textOf(index)) may come out empty: an empty text
// is left out with no separator of its own; the value prefix comes just before
// the first text that is not empty; a separator follows every written text but
// that of the list's last element. An empty list gets the prefix and the
// empty-container text when the translator offers it. Nothing with an error on
// entry; the list stops at the first error.
template <class TextOf>
void renderListSkippingEmptyTexts(const iReportableTranslator& translator, tWideString& report, tStatus2& status,
                                  std::size_t count, TextOf&& textOf) noexcept
{
    if (status.isFatal()) return;
    tLazyValuePrefix prefix;
    for (std::size_t index = 0; index < count && !status.isFatal(); ++index) {
        const tWideString text = textOf(index);
        if (!checkText(text, status) || status.isFatal() || text.empty()) continue;
        prefix.writeOnce(translator, report, status);
        appendToReport(report, text, status);
        if (index + 1 < count && !status.isFatal()) appendListSeparator(translator, report, status);
    }
    if (count == 0) {
        appendValuePrefix(translator, report, status);
        appendEmptyContainerText(translator, report, status);
    }
}

}  // namespace nTALVEN100
