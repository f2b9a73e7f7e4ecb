#include "status/tStatus2Implementation.h"

#include <qzorb/stream.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/internal/shortText.h>

#include "callstack/moduleIdentity.h"

#include <cstring>

namespace nTALVEN100 {

using nQZORB100::iObjectReader;
using nQZORB100::iObjectWriter;
using nQZORB100::tByte;
using nQZORB100::tClass;
using nQZORB100::tObject;

iStatus2Implementation::~iStatus2Implementation() = default;

namespace {

void readField(iObjectReader& reader, char* field, u32 size, i32& status) noexcept
{
    for (u32 i = 0; i < size && !statusReadingStopped(status); ++i) {
        tByte value = 0;
        reader.readByte(value, status);
        field[i] = static_cast<char>(value);
    }
}

void writeField(iObjectWriter& writer, const char* field, u32 size, i32& status) noexcept
{
    for (u32 i = 0; i < size && status >= 0; ++i) writer.writeByte(static_cast<tByte>(field[i]), status);
}

// The last size - 1 characters of a name of the length given (measured here
// when unknown) into a field of size bytes, padded with zero bytes, as
// xstrrncpy leaves it; a null name gives an empty field.
template <u32 size>
void copyNameTail(char (&field)[size], const char* name, std::size_t length) noexcept
{
    // A few wide stores of zeros, unrolled; the text goes over them.
    static_assert(size > 16);
    static constexpr char kZeros[16] = {};
#pragma GCC unroll 8
    for (u32 at = 0; at + 16 < size; at += 16) std::memcpy(field + at, kZeros, 16);
    std::memcpy(field + size - 16, kZeros, 16);
    if (name == nullptr) return;
    if (length == tStatus2Implementation::kUnmeasured) length = std::strlen(name);
    const std::size_t kept = length < size - 1 ? length : size - 1;
    internal::copyShort(field, name + (length - kept), kept);
}

void destroyThroughClass(iStatus2Description* description) noexcept
{
    i32 status = 0;
    deleteThroughClass(description, status);
}

}  // namespace

void discardExcessBytes(iObjectReader& reader, u32 byteCount, u32 known, i32& status) noexcept
{
    for (u32 i = known; i < byteCount && !statusReadingStopped(status); ++i) {
        tByte ignored = 0;
        reader.readByte(ignored, status);
    }
}

tStatus2Implementation::tStatus2Implementation(i32 code, const char* componentName, std::size_t componentLength,
                                               const char* fileName, std::size_t fileLength, u32 lineNumber,
                                               const iStatus2Description* description,
                                               const std::uintptr_t* callStack) noexcept
    : _lineNumber(lineNumber), _code(code)
{
    copyNameTail(_componentName, componentName, componentLength);
    copyNameTail(_fileName, fileName, fileLength);
    for (u32 i = 0; i < kCallStackDepth; ++i) {
        const u64 address = callStack != nullptr ? static_cast<u64>(callStack[i]) : 0;
        _callStackLow[i] = static_cast<u32>(address);
        _callStackHigh[i] = static_cast<u32>(address >> 32);
    }
    if (description != nullptr) setDescription(description);
}

tStatus2Implementation::~tStatus2Implementation()
{
    if (_stackOrigin == kStackReadWithIdentity) nCallStack::forgetIdentity(this);
    destroyThroughClass(_description);
}

void tStatus2Implementation::addReference() noexcept { ++_referenceCount; }

void tStatus2Implementation::releaseReference() noexcept
{
    if (--_referenceCount == 0) delete this;
}

void tStatus2Implementation::getCallStack64(u64* entries) const noexcept
{
    if (entries == nullptr) return;
    for (u32 i = 0; i < kCallStackDepth; ++i)
        entries[i] = (static_cast<u64>(_callStackHigh[i]) << 32) | _callStackLow[i];
}

bool tStatus2Implementation::_hasUpperHalves() const noexcept
{
    for (u32 high : _callStackHigh)
        if (high != 0) return true;
    return false;
}

void tStatus2Implementation::_replaceDescription(iStatus2Description* description) noexcept
{
    iStatus2Description* previous = _description;
    _description = description;
    destroyThroughClass(previous);
}

u32 tStatus2Implementation::setDescription(const iStatus2Description* description) noexcept
{
    if (description == nullptr) return 0;
    i32 status = 0;
    const auto* cloneable = checkedCast<nQZORB100::iCloneable>(static_cast<const tObject*>(description), status);
    nQZORB100::iCloneable* copy = cloneable != nullptr ? cloneable->clone(status) : nullptr;
    if (copy == nullptr) return 0;

    // A clone made through the class's own handle carries no reference to the
    // module that implements it; the handle found by name does. Failing to find
    // it costs only that reference, so it does not cost the description.
    tObject& copyObject = *copy;
    i32 lookupStatus = 0;
    if (copyObject.getTObjectClass(lookupStatus).getLibrary() == nullptr) {
        const tClass found = tClass::forName(copyObject.getClass(lookupStatus).getNameText(), lookupStatus);
        if (!found.isNull()) copyObject.setTObjectClass(found, lookupStatus);
    }

    iStatus2Description* attached = checkedCast<iStatus2Description>(&copyObject, status);
    if (attached == nullptr) {
        i32 deleteStatus = 0;
        deleteThroughClass(&copyObject, deleteStatus);
        return 0;
    }
    _replaceDescription(attached);
    return 1;
}

// The module identity of the call stack, when it goes into streams: kept from
// the stream the record was read from, or found now among the loaded objects for
// a stack recorded here. A stack read without identity gets none: its addresses
// belong to another process.
u32 tStatus2Implementation::_streamIdentity(std::uint8_t* bytes) const noexcept
{
    if (_stackOrigin == kStackReadWithIdentity)
        return nCallStack::copyIdentity(this, bytes, nCallStack::kMaxIdentityBytes);
    if (_stackOrigin != kStackRecorded || !nCallStack::identityInStreams()) return 0;
    u64 addresses[kCallStackDepth];
    getCallStack64(addresses);
    nCallStack::tFrameModules modules;
    nCallStack::findLiveModules(addresses, kCallStackDepth, modules);
    return nCallStack::encodeIdentity(modules, bytes);
}

// The stream form: the byte count, both name fields, the line, the low halves of
// the call stack, the code, the description flag, a word that tells whether the
// upper halves follow after the description, and the module identity when there
// is one. The identity lies inside the byte count as single bytes, which readers
// that know nothing of it read and drop as excess bytes.
void tStatus2Implementation::writeExternal(iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    const bool upperHalves = _hasUpperHalves();
    std::uint8_t identity[nCallStack::kMaxIdentityBytes];
    const u32 identityLength = _streamIdentity(identity);
    writer.writeU32(kExternalSize + identityLength, status);
    writeField(writer, _componentName, kComponentNameSize, status);
    writeField(writer, _fileName, kFileNameSize, status);
    writer.writeU32(_lineNumber, status);
    for (u32 low : _callStackLow) writer.writeU32(low, status);
    writer.writeI32(_code, status);
    writer.writeU32(_description != nullptr ? 1u : 0u, status);
    writer.writeU32(upperHalves ? 1u : 0u, status);
    for (u32 i = 0; i < identityLength && status >= 0; ++i) writer.writeByte(identity[i], status);
    if (_description != nullptr) writer.writeObject(_description, status);
    if (upperHalves)
        for (u32 high : _callStackHigh) writer.writeU32(high, status);
}

void tStatus2Implementation::readExternal(iObjectReader& reader, i32& status) noexcept
{
    if (status < 0) return;
    u32 byteCount = 0;
    reader.readU32(byteCount, status);
    if (statusReadingStopped(status)) return;

    char componentName[kComponentNameSize] = {};
    char fileName[kFileNameSize] = {};
    u32 lineNumber = 0;
    u32 low[kCallStackDepth] = {};
    u32 high[kCallStackDepth] = {};
    i32 code = 0;
    u32 descriptionFlag = 0;
    u32 upperHalvesFlag = 0;
    readField(reader, componentName, kComponentNameSize, status);
    readField(reader, fileName, kFileNameSize, status);
    reader.readU32(lineNumber, status);
    for (u32& word : low) reader.readU32(word, status);
    reader.readI32(code, status);
    reader.readU32(descriptionFlag, status);
    if (byteCount >= kExternalSize) reader.readU32(upperHalvesFlag, status);
    // Excess bytes are kept as far as they can be module identity, the rest is
    // dropped; bytes that do not read as identity are dropped as well.
    std::uint8_t identity[nCallStack::kMaxIdentityBytes];
    u32 identityLength = 0;
    for (u32 i = kExternalSize; i < byteCount && !statusReadingStopped(status); ++i) {
        tByte value = 0;
        reader.readByte(value, status);
        if (identityLength < sizeof identity) identity[identityLength] = value;
        ++identityLength;
    }
    if (statusReadingStopped(status)) return;
    nCallStack::tFrameModules decoded;
    if (identityLength > sizeof identity || !nCallStack::decodeIdentity(identity, identityLength, decoded))
        identityLength = 0;

    // The description is read on a copy of the status: a description that cannot
    // be made or read is skipped by the reader and leaves the record without one.
    // A stream that breaks or ends inside it, or memory running out, fails the
    // whole read instead.
    iStatus2Description* description = nullptr;
    if (descriptionFlag != 0) {
        i32 nestedStatus = status;
        tObject* object = reader.readObject(nestedStatus);
        if (nestedStatus < 0 && nestedStatus != kStatusNestedObjectFailed) mergeStatusCode(status, nestedStatus);
        description = checkedCast<iStatus2Description>(object, nestedStatus);
        if (description == nullptr && object != nullptr) {
            i32 deleteStatus = 0;
            deleteThroughClass(object, deleteStatus);
        }
    }
    if (upperHalvesFlag != 0)
        for (u32& word : high) reader.readU32(word, status);
    if (!statusReadingStopped(status) && identityLength != 0 &&
        !nCallStack::keepIdentity(this, identity, identityLength))
        mergeStatusCode(status, kStatusOutOfMemory);
    if (statusReadingStopped(status)) {
        destroyThroughClass(description);
        return;
    }
    if (_stackOrigin == kStackReadWithIdentity && identityLength == 0) nCallStack::forgetIdentity(this);
    _stackOrigin = identityLength != 0 ? kStackReadWithIdentity : kStackRead;

    // A stream not written by this library may hold fields without terminator.
    componentName[kComponentNameSize - 1] = 0;
    fileName[kFileNameSize - 1] = 0;
    for (u32 i = 0; i < kComponentNameSize; ++i) _componentName[i] = componentName[i];
    for (u32 i = 0; i < kFileNameSize; ++i) _fileName[i] = fileName[i];
    _lineNumber = lineNumber;
    for (u32 i = 0; i < kCallStackDepth; ++i) {
        _callStackLow[i] = low[i];
        _callStackHigh[i] = high[i];
    }
    _code = code;
    _replaceDescription(description);
}

}  // namespace nTALVEN100
