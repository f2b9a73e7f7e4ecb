// The readers of object streams: the decoding over a source of known size, in
// memory or in a file. Every read checks the data left before it fetches, so
// that nothing is ever read beyond the data or beyond the nested object that
// is being read.
#include <qzorb/interfaces.h>
#include <qzorb/stream.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nQZORB100 {

namespace {

u64 getLittleEndian(const tByte* in, unsigned width) noexcept
{
    u64 bits = 0;
    // Each byte is widened before the shift, which reaches 56 bits for width 8. The bytes 34 12
    // give 0x1234 whatever the host's byte order.
    for (unsigned i = 0; i < width; ++i) bits |= static_cast<u64>(in[i]) << (8 * i);
    return bits;
}

// What an object that failed to read is reported as: running out of memory and
// failing to read the medium are passed on as such, everything else means the
// object could not be made from its data.
i32 nestedFailure(i32 code) noexcept
{
    return code == kOrbStatusOutOfMemory || code == kOrbStatusIoFailed ? code : kOrbStatusNestedObjectFailed;
}

}  // namespace

iObjectReader::~iObjectReader() = default;

tObjectReaderBase::~tObjectReaderBase() = default;

// At top level the limit is the size of the data and the depth is 0; readObject narrows the first
// and raises the second while an object reads itself.
void tObjectReaderBase::_reset(std::size_t size) noexcept
{
    _position = 0;
    _size = size;
    _limit = size;
    _depth = 0;
}

std::size_t tObjectReaderBase::getRemainingSize() const noexcept { return _limit - _position; }

void tObjectReaderBase::_shortOfData(i32& status) const noexcept
{
    // The nested code is a warning and therefore positive, so a test for status < 0 does not
    // notice it. The helpers also return false for that reason, and their callers must go by the
    // result.
    palMergeStatus(status, _depth > 0 ? kOrbStatusEndOfObject : kOrbStatusEndOfData);
}

// Looks at the tag without moving _position. The typed reads and readObject all pass through here,
// which is where an error on entry stops them.
bool tObjectReaderBase::_peekTag(tByte& tag, i32& status) noexcept
{
    if (status < 0) return false;
    if (_limit - _position < 1) {
        _shortOfData(status);
        return false;
    }
    if (!_fetch(_position, &tag, 1)) {
        palMergeStatus(status, kOrbStatusIoFailed);
        return false;
    }
    return true;
}

bool tObjectReaderBase::_take(tByte tag, tByte* payload, std::size_t count, i32& status) noexcept
{
    tByte found = 0;
    if (!_peekTag(found, status)) return false;
    if (found != tag) {
        palMergeStatus(status, kOrbStatusTypeMismatch);
        return false;
    }
    // The tag was found, so at least one byte is left and the subtraction cannot wrap. With 5
    // bytes left a payload of 4 fits, one of 8 does not.
    if (_limit - _position - 1 < count) {
        _shortOfData(status);
        return false;
    }
    if (count > 0 && !_fetch(_position + 1, payload, count)) {
        palMergeStatus(status, kOrbStatusIoFailed);
        return false;
    }
    // The position moves only after everything was fetched, so a failed read can be tried again
    // from the same tag, for instance as another type.
    _position += 1 + count;
    return true;
}

bool tObjectReaderBase::_readFixed(tByte tag, unsigned width, u64& bits, i32& status) noexcept
{
    // Room for the widest payload; width must not exceed 8.
    tByte payload[8];
    if (!_take(tag, payload, width, status)) return false;
    bits = getLittleEndian(payload, width);
    return true;
}

// Reads a 32-bit length at position (past a tag) and moves position past it.
bool tObjectReaderBase::_readLength(std::size_t& position, u32& length, i32& status) noexcept
{
    // Works on the caller's position rather than _position, so a header that breaks off leaves the
    // stream where it was.
    if (_limit - position < 4) {
        _shortOfData(status);
        return false;
    }
    tByte bytes[4];
    if (!_fetch(position, bytes, 4)) {
        palMergeStatus(status, kOrbStatusIoFailed);
        return false;
    }
    length = static_cast<u32>(getLittleEndian(bytes, 4));
    position += 4;
    return true;
}

// The header of a string: its tag and the count of units of unitSize bytes that
// follow, which must lie within the data; position is then the first unit's.
bool tObjectReaderBase::_countedHeader(tByte tag, unsigned unitSize, std::size_t& position, u32& count,
                                       i32& status) noexcept
{
    tByte found = 0;
    if (!_peekTag(found, status)) return false;
    if (found != tag) {
        palMergeStatus(status, kOrbStatusTypeMismatch);
        return false;
    }
    position = _position + 1;
    if (!_readLength(position, count, status)) return false;
    // Dividing the bytes left avoids a product that could overflow: 7 bytes hold 3 units of 2, so
    // a count of 4 is refused. It also means that the strings' reserve calls never ask for more
    // units than the data really holds.
    if ((_limit - position) / unitSize < count) {
        _shortOfData(status);
        return false;
    }
    return true;
}

void tObjectReaderBase::readString(tString& value, i32& status) noexcept
{
    std::size_t position = 0;
    u32 length = 0;
    if (!_countedHeader(kTagString, 1, position, length, status)) return;
    tString text;
    // Reserving the whole length first is what lets the loop append without checking for lack of
    // memory.
    if (!text.reserve(length)) {
        palMergeStatus(status, kOrbStatusOutOfMemory);
        return;
    }
    char chunk[256];
    for (u32 done = 0; done < length;) {
        // A text of 600 bytes arrives as pieces of 256, 256 and 88.
        const u32 count = length - done < sizeof(chunk) ? length - done : static_cast<u32>(sizeof(chunk));
        if (!_fetch(position + done, reinterpret_cast<tByte*>(chunk), count)) {
            palMergeStatus(status, kOrbStatusIoFailed);
            return;
        }
        text.append(chunk, count);
        done += count;
    }
    // The caller's string is touched only once the whole text has been read; a fetch that fails
    // halfway leaves it alone.
    if (!value.assign(text.c_str(), text.size())) {
        palMergeStatus(status, kOrbStatusOutOfMemory);
        return;
    }
    _position = position + length;
}

void tObjectReaderBase::readWideString(tWideString& value, i32& status) noexcept
{
    std::size_t position = 0;
    u32 units = 0;
    if (!_countedHeader(kTagWideString, 2, position, units, status)) return;
    tWideString text;
    if (!text.reserve(units)) {
        palMergeStatus(status, kOrbStatusOutOfMemory);
        return;
    }
    constexpr u32 kChunkUnits = 128;
    tByte chunk[2 * kChunkUnits];
    tWideChar decoded[kChunkUnits];
    for (u32 done = 0; done < units;) {
        const u32 count = units - done < kChunkUnits ? units - done : kChunkUnits;
        // Offsets are computed in size_t, since doubling a 32-bit unit count could wrap.
        if (!_fetch(position + 2 * std::size_t{done}, chunk, 2 * std::size_t{count})) {
            palMergeStatus(status, kOrbStatusIoFailed);
            return;
        }
        // Units are put together from their bytes, not copied, so the result does not depend on
        // the host's byte order.
        for (u32 i = 0; i < count; ++i) decoded[i] = static_cast<tWideChar>(getLittleEndian(chunk + 2 * i, 2));
        text.append(decoded, count);
        done += count;
    }
    if (!value.assign(text.c_str(), text.size())) {
        palMergeStatus(status, kOrbStatusOutOfMemory);
        return;
    }
    _position = position + 2 * std::size_t{units};
}

void tObjectReaderBase::readBool(bool& value, i32& status) noexcept
{
    u64 bits = 0;
    // A byte other than 0 and 1 is accepted and reads as true.
    if (_readFixed(kTagBool, 1, bits, status)) value = bits != 0;
}

void tObjectReaderBase::readByte(tByte& value, i32& status) noexcept
{
    u64 bits = 0;
    if (_readFixed(kTagByte, 1, bits, status)) value = static_cast<tByte>(bits);
}

void tObjectReaderBase::readI16(std::int16_t& value, i32& status) noexcept
{
    u64 bits = 0;
    // Narrowing to the unsigned type first keeps just the 16 payload bits, so that FF FF becomes
    // -1.
    if (_readFixed(kTagI16, 2, bits, status)) value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
}

void tObjectReaderBase::readU16(std::uint16_t& value, i32& status) noexcept
{
    u64 bits = 0;
    if (_readFixed(kTagU16, 2, bits, status)) value = static_cast<std::uint16_t>(bits);
}

void tObjectReaderBase::readI32(i32& value, i32& status) noexcept
{
    u64 bits = 0;
    if (_readFixed(kTagI32, 4, bits, status)) value = static_cast<i32>(static_cast<u32>(bits));
}

void tObjectReaderBase::readU32(u32& value, i32& status) noexcept
{
    u64 bits = 0;
    if (_readFixed(kTagU32, 4, bits, status)) value = static_cast<u32>(bits);
}

void tObjectReaderBase::readI64(i64& value, i32& status) noexcept
{
    u64 bits = 0;
    if (_readFixed(kTagI64, 8, bits, status)) value = static_cast<i64>(bits);
}

void tObjectReaderBase::readU64(u64& value, i32& status) noexcept
{
    u64 bits = 0;
    if (_readFixed(kTagU64, 8, bits, status)) value = bits;
}

void tObjectReaderBase::readF32(float& value, i32& status) noexcept
{
    u64 bits = 0;
    if (!_readFixed(kTagF32, 4, bits, status)) return;
    // Narrowed before the copy: taking the first four bytes of the 64-bit value would pick the
    // wrong half on a big-endian host.
    const u32 narrow = static_cast<u32>(bits);
    std::memcpy(&value, &narrow, sizeof(value));
}

void tObjectReaderBase::readF64(f64& value, i32& status) noexcept
{
    u64 bits = 0;
    if (_readFixed(kTagF64, 8, bits, status)) std::memcpy(&value, &bits, sizeof(value));
}

// Works in three steps: measure the object from its header, make it by its class name, then let it
// read within its own data. A null result is ambiguous, so callers must look at status to tell a
// null object from a failure.
tObject* tObjectReaderBase::readObject(i32& status) noexcept
{
    tByte tag = 0;
    if (!_peekTag(tag, status)) return nullptr;
    if (tag == kTagNullObject) {
        ++_position;
        return nullptr;
    }
    if (tag != kTagObject) {
        palMergeStatus(status, kOrbStatusTypeMismatch);
        return nullptr;
    }

    // The header: name length, name, data length. When it does not fit in the
    // data, the object's extent is unknown and nothing can be skipped.
    std::size_t position = _position + 1;
    u32 nameLength = 0;
    if (!_readLength(position, nameLength, status)) return nullptr;
    if (_limit - position < nameLength) {
        _shortOfData(status);
        return nullptr;
    }
    // The name is read and its class found in a frame of its own, so that the
    // name's buffer is not kept on the stack while the object reads its data:
    // objects nest, and each level of nesting costs only readObject's small frame
    // (a stream at the deepest nesting accepted is read on a 16 KiB stack).
    const std::size_t namePosition = position;
    // The data length is read before the name is looked at, so that even an object with an
    // unusable name can be skipped.
    position += nameLength;
    u32 dataLength = 0;
    if (!_readLength(position, dataLength, status)) return nullptr;
    if (_limit - position < dataLength) {
        _shortOfData(status);
        return nullptr;
    }
    const std::size_t dataStart = position;
    const std::size_t dataEnd = position + dataLength;

    // From here on the object's extent is known: whatever happens, the stream
    // goes on after it.
    _position = dataEnd;
    // The object at top level is met at depth 0, so 32 levels are read and the next one is
    // skipped. The length test also protects the name buffer below, which has room for 255 bytes
    // and a terminator.
    if (nameLength == 0 || nameLength > kOrbMaxClassNameLength || _depth >= kOrbMaxNestingDepth) {
        palMergeStatus(status, kOrbStatusNestedObjectFailed);
        return nullptr;
    }
    // Collects what happens to this object apart from the caller's status, which later receives
    // one code for the object as a whole.
    i32 local = 0;
    tClass objectClass;
    tObject* object = nullptr;
    // The noinline attribute is essential: inlined, the 256-byte name buffer would belong to
    // readObject's frame and be held at each level of nesting.
    const auto makeObject = [&]() __attribute__((noinline))->i32
    {
        char name[kOrbMaxClassNameLength + 1];
        if (!_fetch(namePosition, reinterpret_cast<tByte*>(name), nameLength)) return kOrbStatusIoFailed;
        // A zero byte inside the name would cut it short, and a different class could be found: A,
        // 0, B would be looked up as A.
        if (std::memchr(name, 0, nameLength) != nullptr) return kOrbStatusNestedObjectFailed;
        name[nameLength] = '\0';
        objectClass = tClass::forName(name, local);
        object = objectClass.newInstance(local);
        return object != nullptr ? 0 : nestedFailure(local);
    };
    if (const i32 failure = makeObject(); failure != 0) {
        palMergeStatus(status, failure);
        return nullptr;
    }
    // The cast by class ID returns an untyped pointer that must already point at the
    // iExternalizable part, as static_cast from void pointer adjusts nothing.
    auto* externalizable = static_cast<iExternalizable*>(object->___CPPKRLDynamicCast(&iExternalizable::___classID));
    if (externalizable == nullptr) {
        // The outcome of the deletion is kept apart and dropped, so the caller sees the reason the
        // object was refused.
        i32 deleteStatus = 0;
        objectClass.deleteInstance(object, deleteStatus);
        palMergeStatus(status, kOrbStatusNestedObjectFailed);
        return nullptr;
    }

    // Narrows the window to the object's data and restores it afterwards. With an outer limit of
    // 100 and data from 40 to 60, nested reads end at 60; then the limit is 100 again and the
    // position 60, even if the object stopped at 50.
    const std::size_t outerLimit = _limit;
    _position = dataStart;
    _limit = dataEnd;
    ++_depth;
    externalizable->readExternal(*this, local);
    --_depth;
    _limit = outerLimit;
    _position = dataEnd;

    // The end-of-object warning counts as a failure here although it is positive, because the
    // object is incomplete. Other warnings are passed on together with the object.
    if (local < 0 || local == kOrbStatusEndOfObject) {
        i32 deleteStatus = 0;
        objectClass.deleteInstance(object, deleteStatus);
        palMergeStatus(status, nestedFailure(local));
        return nullptr;
    }
    palMergeStatus(status, local);
    return object;
}

bool tObjectReaderBase::checkCount(u32 count, u32 minimumElementSize, i32& status) noexcept
{
    if (status < 0) return false;
    // The product of two 32-bit values fits in 64 bits, so a huge count cannot wrap to a small
    // need. For example, 1000 elements of 5 bytes need 5000 bytes left.
    const u64 needed = static_cast<u64>(count) * (minimumElementSize != 0 ? minimumElementSize : 1u);
    if (needed > getRemainingSize()) {
        palMergeStatus(status, kOrbStatusCountExceedsData);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

tMemoryObjectReader::tMemoryObjectReader(const void* data, std::size_t size) noexcept
    : _data(static_cast<const tByte*>(data))
{
    // Null data counts as empty whatever size is given, so the limit of 0 stops reads before the
    // null pointer is used.
    _reset(data != nullptr ? size : 0);
}

tMemoryObjectReader::~tMemoryObjectReader() = default;

bool tMemoryObjectReader::_fetch(std::size_t position, tByte* destination, std::size_t count) noexcept
{
    // Has no range check of its own and relies on the base class having compared position and
    // count with the limit.
    std::memcpy(destination, _data + position, count);
    return true;
}

// ---------------------------------------------------------------------------

tFileObjectReader::tFileObjectReader(const char* path, i32& status) noexcept { open(path, status); }

tFileObjectReader::~tFileObjectReader() { close(); }

void tFileObjectReader::open(const char* path, i32& status) noexcept
{
    if (status < 0) return;
    // The previous file is given up before the new path is examined, so a bad path leaves nothing
    // open. An error on entry, by contrast, leaves the previous file open.
    close();
    if (path == nullptr || *path == '\0') {
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return;
    }
    do {
        _descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (_descriptor < 0 && errno == EINTR);
    struct stat info {};
    if (_descriptor < 0 || ::fstat(_descriptor, &info) != 0 || info.st_size < 0) {
        close();
        palMergeStatus(status, kOrbStatusIoFailed);
        return;
    }
    // The size is taken once, here; data appended to the file later is not seen by this reader.
    _reset(static_cast<std::size_t>(info.st_size));
}

// May be called repeatedly. The reset to size 0 makes later reads report the end of the data, not
// an I/O failure.
void tFileObjectReader::close() noexcept
{
    if (_descriptor >= 0) ::close(_descriptor);
    _descriptor = -1;
    _reset(0);
}

bool tFileObjectReader::_fetch(std::size_t position, tByte* destination, std::size_t count) noexcept
{
    if (_descriptor < 0) return false;
    std::size_t done = 0;
    while (done < count) {
        // pread takes the position explicitly, so the descriptor's own file offset plays no part
        // and skipping needs no seek. It may deliver less than was asked, hence the loop.
        const ssize_t result =
            ::pread(_descriptor, destination + done, count - done, static_cast<off_t>(position + done));
        if (result < 0 && errno == EINTR) continue;
        // A result of 0 means the file ends earlier than its size at opening promised; that is a
        // failure, and without this test the loop would never finish.
        if (result <= 0) return false;
        done += static_cast<std::size_t>(result);
    }
    return true;
}

}  // namespace nQZORB100
