#pragma once
#include <qzorb/stream.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Heap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvenpTest {

// A small status description of the tests' own: a text, which it writes as its
// text form and to streams. It can be told to fail its clone, or to clone into
// an object of another class, so that attaching it fails.
class tNoteDescription : public nTALVEN100::iStatus2Description {
public:
    TALVEN_CLASS_PATTERN_ON_HEAP(tNoteDescription, nTALVEN100::iStatus2Description)

    enum class tCloneMode { kNormal, kFails, kGivesOtherClass };

    tNoteDescription() noexcept = default;
    explicit tNoteDescription(const char* text, tCloneMode mode = tCloneMode::kNormal) noexcept;
    ~tNoteDescription() override;

    std::string getText() const { return _text.c_str(); }

    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;
    void toString(char* buffer, u32 size) const noexcept override;

private:
    tString _text;
    tCloneMode _mode = tCloneMode::kNormal;
};

// The description attached to a status as a note, or null.
const tNoteDescription* noteOf(const nTALVEN100::tStatus2& status);

// The counters of the library's status-description heap.
struct tHeapState {
    u32 freeBlocks = 0;
    u32 allocations = 0;
    u32 freeRegions = 0;
    bool operator==(const tHeapState&) const = default;
};
tHeapState heapState();

// The bytes of a memory writer.
std::vector<std::uint8_t> bytesOf(const nQZORB100::tMemoryObjectWriter& writer);

// A status whose code was set without an origin, as client code of the legacy
// interface leaves it: read from a stream that carries no origin.
nTALVEN100::tStatus2 statusWithoutOrigin(i32 code);

// The ten return addresses of a status's origin.
std::vector<u64> callStackOf(const nTALVEN100::tStatus2& status);

}  // namespace talvenpTest
