/*
 * Small classes that exercise the class-pattern macros: cloning through patternClone, casts over
 * one or two bases, templates and allocation in the description heap. Each clone passes a callback
 * that copies the fields, because patternClone itself knows nothing of them. The heap guard at the
 * end replaces the library's heap for as long as it lives, so guards must end in the reverse order
 * of their creation.
 */
#pragma once
// Classes of the pattern's tests, shaped like the library's own: an abstract
// reportable-like interface and an extension-like interface, a class without
// data, a class template registered on two types, a class with two pattern
// bases, and a description that lives in the status-description heap.
#include <qzorb/qzorb.h>
#include <talvenp/classPattern.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/tStatus2Heap.h>

namespace talvenpTest {

using namespace nTALVEN100;
using nQZORB100::iCloneable;
using nQZORB100::iObjectReader;
using nQZORB100::iObjectWriter;

class iTestReportable : public virtual nQZORB100::iCloneableExternalizable {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iTestReportable, nQZORB100::iCloneableExternalizable)
    virtual u32 weight() const noexcept = 0;
};

class iTestExtension : public virtual nQZORB100::tObject {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iTestExtension, nQZORB100::tObject)
    virtual i32 extend() const noexcept = 0;
};

class iTestOtherExtension : public virtual nQZORB100::tObject {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iTestOtherExtension, nQZORB100::tObject)
    virtual i32 other() const noexcept = 0;
};

class tTestTitle : public iTestReportable {
public:
    TALVEN_CLASS_PATTERN(tTestTitle, iTestReportable)
    u32 weight() const noexcept override { return 1; }
    iCloneable* clone(i32& status) const noexcept override
    {
        // With no fields to copy, the callback is empty.
        return patternClone(*this, status, [](tTestTitle&, i32&) {});
    }
    void writeExternal(iObjectWriter&, i32&) const noexcept override {}
    void readExternal(iObjectReader&, i32&) noexcept override {}
};

template <class T>
class tTestValues : public iTestReportable {
public:
    TALVEN_CLASS_PATTERN(tTestValues, iTestReportable)
    u32 weight() const noexcept override { return static_cast<u32>(values.size()); }
    iCloneable* clone(i32& status) const noexcept override
    {
        // Runs on the new copy, with code as its status. Codes below zero are errors and stop the
        // copying; a positive warning lets it go on.
        return patternClone(*this, status, [this](tTestValues& copy, i32& code) {
            // An allocation failure already recorded in the new vector is reported before anything
            // is assigned to it.
            if (copy.values.allocationFailed()) mergeStatusCode(code, kStatusOutOfMemory);
            if (code < 0) return;
            if (!copy.values.assign(values)) mergeStatusCode(code, kStatusOutOfMemory);
        });
    }
    // Nothing is streamed, so the values do not survive a write and read.
    void writeExternal(iObjectWriter&, i32&) const noexcept override {}
    void readExternal(iObjectReader&, i32&) noexcept override {}
    tVector<T> values;
};
TALVEN_DECLARE_TEMPLATE_CLASS(tTestValues<i32>)
TALVEN_DECLARE_TEMPLATE_CLASS(tTestValues<f64>)

class tTestTranslator : public iTestExtension, public iTestOtherExtension {
public:
    // Both bases inherit tObject virtually, so the object holds a single tObject and a conversion
    // to it is unambiguous.
    TALVEN_CLASS_PATTERN(tTestTranslator, iTestExtension, iTestOtherExtension)
    i32 extend() const noexcept override { return 1; }
    i32 other() const noexcept override { return 2; }
};

class tTestDescription : public iStatus2Description {
public:
    TALVEN_CLASS_PATTERN_ON_HEAP(tTestDescription, iStatus2Description)
    void toString(char* buffer, u32 size) const noexcept override;
    iCloneable* clone(i32& status) const noexcept override
    {
        // The callback's status parameter has no name, so code means the field of the original
        // here, unlike in tTestValues, where it is the status.
        return patternClone(*this, status, [this](tTestDescription& copy, i32&) { copy.code = code; });
    }
    void writeExternal(iObjectWriter& writer, i32& status) const noexcept override { writer.writeI32(code, status); }
    void readExternal(iObjectReader& reader, i32& status) noexcept override { reader.readI32(code, status); }
    i32 code = 0;
};

// Swaps a heap of its own in as the library's, for tests that count its blocks.
class tOwnLibraryHeap {
public:
    // The heap gets size bytes to work with and is installed at once; the one it replaces is kept
    // in _saved.
    explicit tOwnLibraryHeap(u32 size);
    ~tOwnLibraryHeap();
    // A copy would restore the same saved heap a second time.
    tOwnLibraryHeap(const tOwnLibraryHeap&) = delete;
    tOwnLibraryHeap& operator=(const tOwnLibraryHeap&) = delete;
    tStatus2Heap& heap() { return _heap; }

private:
    // Must stay declared before _heap, whose constructor receives its address, and _heap before
    // _saved, whose initializer installs it.
    i32 _status = 0;
    tStatus2Heap _heap;
    tStatus2Heap* _saved;
};

}  // namespace talvenpTest
