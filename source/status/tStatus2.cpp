#include <qzorb/stream.h>
#include <qzpal/callstack.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/tStatus2.h>
#include <talvenp/textUtilities.h>

#include "status/streamRecord.h"
#include "status/tStatus2Implementation.h"

#include <new>

namespace nTALVEN100 {

namespace {

// The origin recorded when a description is attached to a status whose code was
// set without one.
constexpr const char kLegacyFileName[] =
    "Status set in code using legacy interface, stack trace reflects where the code exited the interface";

// The byte count of the status's own stream form: the code and the origin flag.
constexpr u32 kStatusExternalSize = 8;

// Appends pieces of text to a caller's buffer, cutting each piece off when the
// bytes before the buffer's last one are full; the text stays terminated.
class tTextCursor {
public:
    tTextCursor(char* buffer, u32 size) noexcept : _buffer(buffer), _limit(size - 1) { _buffer[_limit] = 0; }

    void put(const char* text) noexcept
    {
        while (*text != 0 && _position < _limit) _buffer[_position++] = *text++;
        _buffer[_position] = 0;
    }
    void putDecimal(i64 value) noexcept
    {
        char digits[72];
        xitoa(digits, value, 10);
        put(digits);
    }
    void putHexadecimal(u64 value) noexcept
    {
        char digits[72];
        xitoa(digits, value, 16);
        put(digits);
    }

    bool hasRoom() const noexcept { return _position < _limit; }
    char* current() const noexcept { return _buffer + _position; }
    u32 room() const noexcept { return _limit - _position; }

private:
    char* _buffer;
    u32 _limit;  // index of the buffer's last byte
    u32 _position = 0;
};

// A new record in the status-description heap, or null when it has no room.
tStatus2Implementation* newRecord(i32 code, const char* componentName, const char* fileName, u32 lineNumber,
                                  const iStatus2Description* description, const std::uintptr_t* callStack) noexcept
{
    void* memory = tStatus2Implementation::operator new(sizeof(tStatus2Implementation));
    if (memory == nullptr) return nullptr;
    return ::new (memory) tStatus2Implementation(code, componentName, fileName, lineNumber, description, callStack);
}

// A record of the origin in the status-description heap with the call stack
// captured here, or null when the heap has no room. Always inlined into the
// members below, which setCode calls, so that the stack begins in the function
// that called setCode. The call stack is captured once the record has its
// memory: the heap's lock is then taken before the capture's many stores,
// which it would otherwise wait for, and a full heap costs no capture.
[[gnu::always_inline]] inline tStatus2Implementation* newRecordHere(i32 code, const char* componentName,
                                                                    std::size_t componentLength, const char* fileName,
                                                                    std::size_t fileLength, u32 lineNumber,
                                                                    const iStatus2Description* description) noexcept
{
    void* memory = tStatus2Implementation::operator new(sizeof(tStatus2Implementation));
    if (memory == nullptr) return nullptr;
    std::uintptr_t callStack[iStatus2Implementation::kCallStackDepth];
    palGetCallStack(iStatus2Implementation::kCallStackDepth, 0, callStack);
    return ::new (memory) tStatus2Implementation(code, componentName, componentLength, fileName, fileLength, lineNumber,
                                                 description, callStack);
}

}  // namespace

// Kept out of line so that the call stack it captures begins in the function
// that called setCode (setCode itself is always inlined).
__attribute__((noinline)) u32 tStatus2::_allocateImplementationObject(i32 code, const char* componentName,
                                                                      const char* fileName, u32 lineNumber,
                                                                      const iStatus2Description* description) noexcept
{
    // The names may lie in the record about to be released (or in its
    // description); then their tails are kept here first. A status without a
    // record, the usual case, hands them on as they are.
    char component[tStatus2Implementation::kComponentNameSize];
    char file[tStatus2Implementation::kFileNameSize];
    if (_implementation != nullptr) {
        xstrrncpy(component, componentName, tStatus2Implementation::kComponentNameSize - 1);
        xstrrncpy(file, fileName, tStatus2Implementation::kFileNameSize - 1);
        componentName = component;
        fileName = file;
        _implementation->releaseReference();
        _implementation = nullptr;
    }
    _code = code;
    constexpr std::size_t kUnmeasured = tStatus2Implementation::kUnmeasured;
    _implementation = newRecordHere(code, componentName, kUnmeasured, fileName, kUnmeasured, lineNumber, description);
    if (_implementation == nullptr && code >= 0) _code = kStatusOutOfMemory;
    return _implementation != nullptr ? 1 : 0;
}

// The same for names whose lengths the compiler knew: constants of the
// program, which never lie in the record released here.
__attribute__((noinline)) u32 tStatus2::_recordKnownNames(i32 code, const char* componentName,
                                                          std::size_t componentLength, const char* fileName,
                                                          std::size_t fileLength, u32 lineNumber) noexcept
{
    if (_implementation != nullptr) {
        _implementation->releaseReference();
        _implementation = nullptr;
    }
    _code = code;
    _implementation = newRecordHere(code, componentName, componentLength, fileName, fileLength, lineNumber, nullptr);
    if (_implementation == nullptr && code >= 0) _code = kStatusOutOfMemory;
    return _implementation != nullptr ? 1 : 0;
}

u32 tStatus2::_assign(const tStatus2& other) noexcept
{
    if (&other == this) return 1;
    if (other._implementation != nullptr) other._implementation->addReference();
    if (_implementation != nullptr) _implementation->releaseReference();
    _implementation = other._implementation;
    _code = other._code;
    return 1;
}

u32 tStatus2::setDescription(const iStatus2Description& description) noexcept
{
    if (_code == 0) return 0;
    if (_implementation != nullptr) {
        if (_implementation->getDescription() != nullptr) return 0;
        return _implementation->setDescription(&description);
    }
    // The code was set without an origin: record one that says so. Only an
    // attached description counts as success.
    if (_allocateImplementationObject(_code, "", kLegacyFileName, 0, &description) == 0) return 0;
    return _implementation->getDescription() != nullptr ? 1 : 0;
}

void tStatus2::toString(char* buffer, u32 size) const noexcept
{
    if (buffer == nullptr || size == 0) return;
    tTextCursor text(buffer, size);
    text.put("\ntStatus2 Contents:");
    text.put("\n\t");
    text.put("Error Code = ");
    text.putDecimal(_code);
    if (_implementation == nullptr) {
        text.put("\n");
        return;
    }
    const iStatus2Description* description = _implementation->getDescription();
    text.put("\n\t");
    text.put("Component Name = ");
    text.put(_implementation->getComponentName());
    text.put("\n\t");
    text.put("File Name = ");
    text.put(_implementation->getFileName());
    text.put("\n\t");
    text.put("Line Number = ");
    text.putDecimal(_implementation->getLineNumber());
    text.put("\n\t");
    text.put("Address of Status Description = ");
    text.putHexadecimal(reinterpret_cast<std::uintptr_t>(description));
    text.put("\n\t");
    text.put("Stack Trace =");
    // Full addresses: on a 64-bit host their upper halves are rarely 0, and
    // without them an entry would name no code at all.
    u64 entries[iStatus2Implementation::kCallStackDepth];
    _implementation->getCallStack64(entries);
    for (u64 entry : entries) {
        text.put("\n\t\t");
        text.putHexadecimal(entry);
    }
    if (text.hasRoom() && description != nullptr) {
        text.put("\n\t");
        description->toString(text.current(), text.room());
    }
}

void tStatus2::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    tStreamRecord record(writer);
    writer.writeU32(kStatusExternalSize, status);
    writer.writeI32(_code, status);
    writer.writeU32(_implementation != nullptr ? 1u : 0u, status);
    if (_implementation != nullptr) _implementation->writeExternal(writer, status);
    record.end(status);
}

void tStatus2::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    if (status < 0) return;
    u32 byteCount = 0;
    i32 code = 0;
    u32 originFlag = 0;
    reader.readU32(byteCount, status);
    reader.readI32(code, status);
    reader.readU32(originFlag, status);
    discardExcessBytes(reader, byteCount, kStatusExternalSize, status);
    if (statusReadingStopped(status)) return;

    // Read into a status of its own, which this one takes only when everything
    // was read: a broken stream leaves this status as it was.
    tStatus2 result;
    result._code = code;
    if (originFlag != 0) {
        // The call stack comes from the stream, so none is captured here.
        result._implementation = newRecord(code, "", "", 0, nullptr, nullptr);
        if (result._implementation == nullptr) {
            // Without a record its data cannot be read, and the stream would be
            // left in the middle of it.
            mergeStatusCode(status, kStatusOutOfMemory);
            return;
        }
        result._implementation->readExternal(reader, status);
        if (statusReadingStopped(status)) return;
    }
    _assign(result);
}

}  // namespace nTALVEN100
