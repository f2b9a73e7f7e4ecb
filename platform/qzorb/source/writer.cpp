// The writers of object streams: the encoding over a byte buffer, kept in
// memory or handed on to a file.
#include <qzorb/interfaces.h>
#include <qzorb/stream.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nQZORB100 {

namespace {

constexpr std::size_t kMaxEncodedLength = 0xFFFFFFFFu;

// Writes the lowest byte first, whatever the machine's byte order: 0x0102 in width 4 gives 02 01
// 00 00. The width may be at most 8, as a larger one would shift past the 64 bits.
void putLittleEndian(tByte* out, u64 bits, unsigned width) noexcept
{
    for (unsigned i = 0; i < width; ++i) out[i] = static_cast<tByte>(bits >> (8 * i));
}

}  // namespace

iObjectWriter::~iObjectWriter() = default;

tObjectWriterBase::~tObjectWriterBase() { _memDelete(_data); }

// Runs when a value completes at depth zero. Here the bytes simply stay in the buffer; the file
// writer overrides it to write them out.
void tObjectWriterBase::_valueComplete(i32&) noexcept {}

// Makes room for count more bytes without changing the size. On failure the old buffer stays as it
// was, since it is freed only after the new one has been filled.
bool tObjectWriterBase::_reserve(std::size_t count, i32& status) noexcept
{
    if (count <= _capacity - _size) return true;
    if (count > static_cast<std::size_t>(-1) - _size) {
        palMergeStatus(status, kOrbStatusOutOfMemory);
        return false;
    }
    const std::size_t needed = _size + count;
    std::size_t grown = _capacity < 64 ? 64 : _capacity * 2;
    // Doubling holds unless it falls short or wraps round: a full buffer of 64 asked for 10 more
    // grows to 128, but asked for 300 more it grows to exactly 364.
    if (grown < needed || grown < _capacity) grown = needed;
    tByte* storage = static_cast<tByte*>(_memNewUsingCRT(grown, kMemFlagsDefault, &status));
    if (storage == nullptr) return false;
    if (_size > 0) std::memcpy(storage, _data, _size);
    _memDelete(_data);
    _data = storage;
    _capacity = grown;
    return true;
}

bool tObjectWriterBase::_append(const tByte* bytes, std::size_t count, i32& status) noexcept
{
    if (!_reserve(count, status)) return false;
    if (count > 0) std::memcpy(_data + _size, bytes, count);
    _size += count;
    return true;
}

void tObjectWriterBase::_truncate(std::size_t size) noexcept
{
    if (size < _size) _size = size;
}

void tObjectWriterBase::_writeFixed(tByte tag, u64 bits, unsigned width, i32& status) noexcept
{
    if (status < 0) return;
    // One byte for the tag and up to eight for the value; width 0 writes the tag alone, as for a
    // null object.
    tByte encoded[9];
    encoded[0] = tag;
    putLittleEndian(encoded + 1, bits, width);
    if (!_append(encoded, 1 + width, status)) return;
    if (_depth == 0) _valueComplete(status);
}

void tObjectWriterBase::writeString(const tString& value, i32& status) noexcept
{
    if (status < 0) return;
    if (value.size() > kMaxEncodedLength) {
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return;
    }
    // Room for the whole value is taken at once, so that the appends below cannot fail halfway and
    // leave a header without its text.
    if (!_reserve(5 + value.size(), status)) return;
    tByte header[5];
    header[0] = kTagString;
    putLittleEndian(header + 1, value.size(), 4);
    _append(header, 5, status);
    _append(reinterpret_cast<const tByte*>(value.c_str()), value.size(), status);
    if (_depth == 0) _valueComplete(status);
}

void tObjectWriterBase::writeWideString(const tWideString& value, i32& status) noexcept
{
    if (status < 0) return;
    // The stored length counts two-byte units; halving the limit keeps the byte count within four
    // bytes as well.
    if (value.size() > kMaxEncodedLength / 2) {
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return;
    }
    if (!_reserve(5 + 2 * value.size(), status)) return;
    tByte header[5];
    header[0] = kTagWideString;
    putLittleEndian(header + 1, value.size(), 4);
    _append(header, 5, status);
    for (std::size_t i = 0; i < value.size(); ++i) {
        tByte unit[2];
        putLittleEndian(unit, static_cast<u64>(value[i]), 2);
        _append(unit, 2, status);
    }
    if (_depth == 0) _valueComplete(status);
}

void tObjectWriterBase::writeBool(bool value, i32& status) noexcept { _writeFixed(kTagBool, value ? 1 : 0, 1, status); }
void tObjectWriterBase::writeByte(tByte value, i32& status) noexcept { _writeFixed(kTagByte, value, 1, status); }

void tObjectWriterBase::writeI16(std::int16_t value, i32& status) noexcept
{
    _writeFixed(kTagI16, static_cast<std::uint16_t>(value), 2, status);
}

void tObjectWriterBase::writeU16(std::uint16_t value, i32& status) noexcept { _writeFixed(kTagU16, value, 2, status); }
void tObjectWriterBase::writeI32(i32 value, i32& status) noexcept
{
    _writeFixed(kTagI32, static_cast<u32>(value), 4, status);
}
void tObjectWriterBase::writeU32(u32 value, i32& status) noexcept { _writeFixed(kTagU32, value, 4, status); }
void tObjectWriterBase::writeI64(i64 value, i32& status) noexcept
{
    _writeFixed(kTagI64, static_cast<u64>(value), 8, status);
}
void tObjectWriterBase::writeU64(u64 value, i32& status) noexcept { _writeFixed(kTagU64, value, 8, status); }

void tObjectWriterBase::writeF32(float value, i32& status) noexcept
{
    u32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    _writeFixed(kTagF32, bits, 4, status);
}

void tObjectWriterBase::writeF64(f64 value, i32& status) noexcept
{
    u64 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    _writeFixed(kTagF64, bits, 8, status);
}

void tObjectWriterBase::writeObject(const iExternalizable* object, i32& status) noexcept
{
    if (status < 0) return;
    if (object == nullptr) {
        _writeFixed(kTagNullObject, 0, 0, status);
        return;
    }
    // The low part of the depth counts nested objects, the units above it open records; the mask
    // keeps records out of the nesting limit. This needs a unit that is a power of two above the
    // limit.
    if ((_depth & (kRecordDepthUnit - 1)) >= kOrbMaxNestingDepth) {
        palMergeStatus(status, kOrbStatusNestingTooDeep);
        return;
    }
    const tClass objectClass = object->getClass(status);
    if (status < 0) return;
    const char* name = objectClass.getNameText();
    const std::size_t nameLength = std::strlen(name);
    if (nameLength == 0) {
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return;
    }

    const std::size_t start = _size;
    if (!_reserve(9 + nameLength, status)) return;
    tByte header[5];
    header[0] = kTagObject;
    putLittleEndian(header + 1, nameLength, 4);
    _append(header, 5, status);
    _append(reinterpret_cast<const tByte*>(name), nameLength, status);
    // Kept as an offset, since writeExternal may grow the buffer and so move it.
    const std::size_t lengthAt = _size;
    _append(header + 1, 4, status);  // replaced by the data length below

    // Above depth zero inner values do not count as complete; otherwise the file writer would
    // empty the buffer before the length is filled in.
    ++_depth;
    object->writeExternal(*this, status);
    --_depth;
    // For a three-letter class name at offset 0, lengthAt is 8 and the data starts at 12; a single
    // i32 takes 5 bytes, so the size is 17 and the length 5.
    const std::size_t dataLength = _size - (lengthAt + 4);
    if (status < 0 || dataLength > kMaxEncodedLength) {
        // Nothing of a failed object stays in the stream.
        _truncate(start);
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return;
    }
    putLittleEndian(_data + lengthAt, dataLength, 4);
    if (_depth == 0) _valueComplete(status);
}

// The raised depth holds back the values written until endRecord, so that they complete as one.
// The returned offset goes to the matching endRecord, which cuts the buffer back to it when the
// status has failed.
std::size_t tObjectWriterBase::beginRecord() noexcept
{
    _depth += kRecordDepthUnit;
    return _size;
}

void tObjectWriterBase::endRecord(std::size_t start, i32& status) noexcept
{
    _depth -= kRecordDepthUnit;
    if (status < 0) {
        _truncate(start);
        return;
    }
    if (_depth == 0) _valueComplete(status);
}

tMemoryObjectWriter::~tMemoryObjectWriter() = default;

// ---------------------------------------------------------------------------

tFileObjectWriter::tFileObjectWriter(const char* path, bool append, i32& status) noexcept
{
    open(path, append, status);
}

tFileObjectWriter::~tFileObjectWriter()
{
    // A failed close goes unreported here; a caller that needs to know calls close itself first.
    i32 status = 0;
    close(status);
}

void tFileObjectWriter::open(const char* path, bool append, i32& status) noexcept
{
    if (status < 0) return;
    close(status);
    if (status < 0) return;
    if (path == nullptr || *path == '\0') {
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    do {
        _descriptor = ::open(path, flags, 0644);
    } while (_descriptor < 0 && errno == EINTR);
    if (_descriptor < 0) palMergeStatus(status, kOrbStatusIoFailed);
}

void tFileObjectWriter::close(i32& status) noexcept
{
    // Bytes of a value still unfinished are dropped, not written.
    _truncate(0);
    if (_descriptor < 0) return;
    // An interrupted close is neither retried nor reported: the descriptor may already be free,
    // and a second call could close one that another thread has just opened.
    if (::close(_descriptor) != 0 && errno != EINTR) palMergeStatus(status, kOrbStatusIoFailed);
    _descriptor = -1;
}

void tFileObjectWriter::_valueComplete(i32& status) noexcept
{
    // The size is reset before anything can fail, so that a failed value is not sent again with
    // the next one. The bytes themselves stay in place for the loop below.
    const std::size_t size = _size;
    _truncate(0);
    if (status < 0) return;
    if (_descriptor < 0) {
        palMergeStatus(status, kOrbStatusIoFailed);
        return;
    }
    std::size_t written = 0;
    while (written < size) {
        // A write may take only part: if it takes 60 of 100 bytes, the next round sends the other
        // 40. A result of zero counts as a failure, as the loop might otherwise never end.
        const ssize_t result = ::write(_descriptor, _data + written, size - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) {
            palMergeStatus(status, kOrbStatusIoFailed);
            return;
        }
        written += static_cast<std::size_t>(result);
    }
}

}  // namespace nQZORB100
