/*
 * Builds a note description whose clone can be made to go wrong, and turns statuses, heap counters
 * and writer contents into plain values that tests can compare. A note's text goes out through
 * writeExternal and comes back through readExternal, and noteOf finds the note again behind a
 * status's implementation. The readers of a status accept one without an implementation.
 */
#include "statusTestSupport.h"

#include <gtest/gtest.h>
#include <qzorb/guid.h>
#include <talvenp/statusCodes.h>

namespace talvenpTest {

using namespace nTALVEN100;

tNoteDescription::tNoteDescription(const char* text, tCloneMode mode) noexcept : _text(text), _mode(mode) {}

tNoteDescription::~tNoteDescription() = default;

nQZORB100::iCloneable* tNoteDescription::clone(i32& status) const noexcept
{
    switch (_mode) {
        case tCloneMode::kFails:
            mergeStatusCode(status, kStatusOutOfMemory);
            return nullptr;
        // This clone can succeed, so the caller has to notice the wrong class itself; no error is
        // merged here.
        case tCloneMode::kGivesOtherClass: {
            const nQZORB100::tGUID other;
            return other.clone(status);
        }
        case tCloneMode::kNormal:
            break;
    }
    // Only the text is copied: this point is reached only in kNormal, which is also the default of
    // _mode.
    return patternClone(*this, status, [this](tNoteDescription& copy, i32& copyStatus) {
        copy._text = _text;
        if (copy._text.allocationFailed()) mergeStatusCode(copyStatus, kStatusOutOfMemory);
    });
}

void tNoteDescription::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    writer.writeString(_text, status);
}

void tNoteDescription::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    // Reading into a local keeps the old text when the stream fails.
    tString text;
    reader.readString(text, status);
    if (text.allocationFailed()) mergeStatusCode(status, kStatusOutOfMemory);
    if (status < 0) return;
    _text = text;
    if (_text.allocationFailed()) mergeStatusCode(status, kStatusOutOfMemory);
}

void tNoteDescription::toString(char* buffer, u32 size) const noexcept
{
    if (buffer == nullptr || size == 0) return;
    u32 i = 0;
    // One place is kept for the terminator: with size 4, "abcdef" becomes "abc" and a zero.
    for (; i + 1 < size && i < _text.size(); ++i) buffer[i] = _text.c_str()[i];
    buffer[i] = 0;
}

const tNoteDescription* noteOf(const tStatus2& status)
{
    if (status.getImplementation() == nullptr) return nullptr;
    iStatus2Description* description = status.getImplementation()->getDescription();
    if (description == nullptr) return nullptr;
    i32 castStatus = 0;
    return checkedCast<tNoteDescription>(static_cast<nQZORB100::tObject*>(description), castStatus);
}

tHeapState heapState()
{
    i32 status = 0;
    const tStatus2Heap* heap = tStatus2Heap::getHeap(status);
    // Without a heap the counters are all zero.
    if (heap == nullptr) return {};
    return {heap->getFreeBlocks(), heap->getAllocations(), heap->getFreeRegions()};
}

std::vector<std::uint8_t> bytesOf(const nQZORB100::tMemoryObjectWriter& writer)
{
    return std::vector<std::uint8_t>(writer.getData(), writer.getData() + writer.getSize());
}

tStatus2 statusWithoutOrigin(i32 code)
{
    nQZORB100::tMemoryObjectWriter writer;
    i32 streamStatus = 0;
    writer.writeU32(8, streamStatus);
    writer.writeI32(code, streamStatus);
    writer.writeU32(0, streamStatus);
    // The reader works on the writer's buffer, so the writer must outlive it.
    nQZORB100::tMemoryObjectReader reader(writer.getData(), writer.getSize());
    tStatus2 status;
    status.readExternal(reader, streamStatus);
    EXPECT_EQ(streamStatus, 0);
    return status;
}

std::vector<u64> callStackOf(const tStatus2& status)
{
    // Entries start at zero and stay so without an implementation.
    std::vector<u64> entries(iStatus2Implementation::kCallStackDepth);
    if (status.getImplementation() != nullptr) status.getImplementation()->getCallStack64(entries.data());
    return entries;
}

}  // namespace talvenpTest

TALVEN_REGISTER_CLASS(talvenpTest::tNoteDescription, "talvenpTest::tNoteDescription")
