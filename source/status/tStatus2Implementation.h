#pragma once
#include <talvenp/tStatus2.h>

#include "status/statusHeapInternal.h"

#include <cstddef>
#include <cstdint>

namespace nTALVEN100 {

// The record of where a status code was set: component name, source file, line,
// the call stack and optionally a clone of a status description. Records live in
// the status-description heap and are shared, reference counted, by the statuses
// that copy one another; a record never changes once it is shared, except for
// the description attached to it.
//
// The call stack is kept at native width as two halves, so that getCallStack can
// hand out the ten low halves that the 32-bit interface promises.
class tStatus2Implementation final : public iStatus2Implementation {
public:
    enum : u32 {
        kComponentNameSize = 24,  // the last 23 characters and a terminator
        kFileNameSize = 101,      // the last 100 characters and a terminator
        kExternalSize = 181       // the byte count of the stream form
    };

    static constexpr std::size_t kUnmeasured = ~std::size_t{0};  // a name's length, not known

    // A record with one reference. The names are cut to their last characters;
    // callStack holds kCallStackDepth return addresses (null: all 0). A
    // description, when given, is attached as setDescription does; one that
    // cannot be cloned leaves the record without description.
    tStatus2Implementation(i32 code, const char* componentName, const char* fileName, u32 lineNumber,
                           const iStatus2Description* description, const std::uintptr_t* callStack) noexcept
        : tStatus2Implementation(code, componentName, kUnmeasured, fileName, kUnmeasured, lineNumber, description,
                                 callStack)
    {}
    // The same, with the names' lengths known (kUnmeasured: not known).
    tStatus2Implementation(i32 code, const char* componentName, std::size_t componentLength, const char* fileName,
                           std::size_t fileLength, u32 lineNumber, const iStatus2Description* description,
                           const std::uintptr_t* callStack) noexcept;
    tStatus2Implementation(const tStatus2Implementation&) = delete;
    tStatus2Implementation& operator=(const tStatus2Implementation&) = delete;
    // Destroys the description through its class.
    ~tStatus2Implementation() override;

    // Records live in the status-description heap. Allocation reports failure
    // only by a null result.
    static void* operator new(std::size_t size) noexcept { return allocateFromLibraryHeap(size); }
    static void operator delete(void* block) noexcept { releaseToLibraryHeap(block); }

    void addReference() noexcept override;
    void releaseReference() noexcept override;
    const char* getComponentName() const noexcept override { return _componentName; }
    const char* getFileName() const noexcept override { return _fileName; }
    u32 getLineNumber() const noexcept override { return _lineNumber; }
    const u32* getCallStack() const noexcept override { return _callStackLow; }
    iStatus2Description* getDescription() const noexcept override { return _description; }
    u32 setDescription(const iStatus2Description* description) noexcept override;
    i32 getCode() const noexcept override { return _code; }
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // Reads the stream form. The record changes only when the whole form was
    // read; a nested description that cannot be read leaves the record without
    // one, without reaching the status.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;
    void getCallStack64(u64* entries) const noexcept override;

    u32 getReferenceCount() const noexcept { return _referenceCount; }
    // Whether the call stack was read from a stream (its addresses are another
    // process's), and whether module identity came with it.
    bool stackWasRead() const noexcept { return _stackOrigin != kStackRecorded; }
    bool stackHasStreamIdentity() const noexcept { return _stackOrigin == kStackReadWithIdentity; }

private:
    bool _hasUpperHalves() const noexcept;
    u32 _streamIdentity(std::uint8_t* bytes) const noexcept;
    void _replaceDescription(iStatus2Description* description) noexcept;

    u32 _referenceCount = 1;
    char _componentName[kComponentNameSize];
    char _fileName[kFileNameSize];
    // How the call stack came: recorded here (kStackRecorded), or read from a
    // stream, then with module identity kept beside the record or without.
    enum : std::uint8_t { kStackRecorded = 0, kStackRead = 1, kStackReadWithIdentity = 2 };
    std::uint8_t _stackOrigin = kStackRecorded;
    u32 _lineNumber;
    u32 _callStackLow[kCallStackDepth];
    u32 _callStackHigh[kCallStackDepth];
    iStatus2Description* _description = nullptr;
    i32 _code;
};

// Whether a reading object stops: at an error, and at the reader's request to
// stop (the data of an enclosing object is used up).
inline bool statusReadingStopped(i32 status) noexcept { return status < 0 || status == kStatusReaderStop; }

// Reads and drops the single bytes by which a byte count read from a stream
// exceeds the known bytes. Stops as soon as the reading stops, so that a corrupt
// count ends at the end of the data instead of spinning through billions of reads.
void discardExcessBytes(nQZORB100::iObjectReader& reader, u32 byteCount, u32 known, i32& status) noexcept;

}  // namespace nTALVEN100
