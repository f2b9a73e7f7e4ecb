#pragma once
#include <qzorb/export.h>
#include <qzorb/status.h>
#include <qzpal/containers.h>

#include <cstddef>
#include <cstdint>

namespace nQZORB100 {

class tObject;
class iExternalizable;

// Object streams: typed values, each written as a one-byte type tag followed by
// its little-endian payload, so that a reader that meets a value of another type
// fails with -88303 instead of misreading it.
//
//   value          tag   payload
//   narrow string  0x01  u32 byte count, the bytes (no terminator)
//   wide string    0x02  u32 unit count, the 16-bit units
//   bool           0x03  one byte, 0 or 1
//   byte           0x04  one byte
//   i16 / u16      0x05 / 0x06  two bytes
//   i32 / u32      0x07 / 0x08  four bytes
//   i64 / u64      0x09 / 0x0A  eight bytes
//   f32 / f64      0x0B / 0x0C  the IEEE-754 bits, four / eight bytes
//   object         0x0D  u32 class-name length, the name, u32 data length, the data
//   null object    0x0E  nothing
//
// A nested object's data is whatever its writeExternal wrote. On reading, the
// object is made by its class name and reads its data; it cannot read beyond it
// (a read there answers the warning 88800 inside the object), and whatever it
// leaves unread is skipped. When the class is unknown, cannot make an object, is
// not externalisable, or the object's reading fails or runs past its data, the
// object is destroyed, exactly its data is skipped, readObject answers null with
// -88302 and the stream goes on after it. Running out of memory gives -50352
// instead (the data is skipped just the same).
//
// Every operation takes the caller's status last. With an error on entry it does
// nothing. A failed write appends nothing (a nested object whose writing fails
// leaves nothing of itself behind); a failed read of a value consumes nothing and
// leaves the value it was given unchanged, while a nested object whose header
// could be read is skipped as described above. At the top level, reading past the end
// of the data is -88304; within a nested object it is the warning 88800.
enum tStreamTag : tByte {
    kTagString = 0x01,
    kTagWideString = 0x02,
    kTagBool = 0x03,
    kTagByte = 0x04,
    kTagI16 = 0x05,
    kTagU16 = 0x06,
    kTagI32 = 0x07,
    kTagU32 = 0x08,
    kTagI64 = 0x09,
    kTagU64 = 0x0A,
    kTagF32 = 0x0B,
    kTagF64 = 0x0C,
    kTagObject = 0x0D,
    kTagNullObject = 0x0E
};

// The smallest number of bytes one value of a type takes in a stream: what a list
// reader hands to iObjectReader::checkCount.
enum : u32 {
    kEncodedSizeBool = 2,
    kEncodedSizeByte = 2,
    kEncodedSizeI16 = 3,
    kEncodedSizeU16 = 3,
    kEncodedSizeI32 = 5,
    kEncodedSizeU32 = 5,
    kEncodedSizeI64 = 9,
    kEncodedSizeU64 = 9,
    kEncodedSizeF32 = 5,
    kEncodedSizeF64 = 9,
    kEncodedSizeStringMinimum = 5,
    kEncodedSizeObjectMinimum = 1
};

// A stream of typed values to write to. The operations the system uses, in the
// order of the virtual table, with a few more between them.
class QZORB_API iObjectWriter {
public:
    virtual ~iObjectWriter();
    virtual void writeString(const tString& value, i32& status) noexcept = 0;
    virtual void writeWideString(const tWideString& value, i32& status) noexcept = 0;
    virtual void writeBool(bool value, i32& status) noexcept = 0;
    virtual void writeByte(tByte value, i32& status) noexcept = 0;
    virtual void writeI16(std::int16_t value, i32& status) noexcept = 0;
    virtual void writeU16(std::uint16_t value, i32& status) noexcept = 0;
    virtual void writeI32(i32 value, i32& status) noexcept = 0;
    virtual void writeU32(u32 value, i32& status) noexcept = 0;
    virtual void writeI64(i64 value, i32& status) noexcept = 0;
    virtual void writeU64(u64 value, i32& status) noexcept = 0;
    virtual void writeF32(float value, i32& status) noexcept = 0;
    virtual void writeF64(f64 value, i32& status) noexcept = 0;
    // Writes the object by its class name (getClass, tClass::getName) and its
    // data (writeExternal); null writes a null object. -88305 for an object whose
    // class is unknown; -88311 beyond kOrbMaxNestingDepth.
    virtual void writeObject(const iExternalizable* object, i32& status) noexcept = 0;
};

// A stream of typed values to read from; each read returns the next value of its
// type into the reference it is given.
class QZORB_API iObjectReader {
public:
    virtual ~iObjectReader();
    virtual void readString(tString& value, i32& status) noexcept = 0;
    virtual void readWideString(tWideString& value, i32& status) noexcept = 0;
    virtual void readBool(bool& value, i32& status) noexcept = 0;
    virtual void readByte(tByte& value, i32& status) noexcept = 0;
    virtual void readI16(std::int16_t& value, i32& status) noexcept = 0;
    virtual void readU16(std::uint16_t& value, i32& status) noexcept = 0;
    virtual void readI32(i32& value, i32& status) noexcept = 0;
    virtual void readU32(u32& value, i32& status) noexcept = 0;
    virtual void readI64(i64& value, i32& status) noexcept = 0;
    virtual void readU64(u64& value, i32& status) noexcept = 0;
    virtual void readF32(float& value, i32& status) noexcept = 0;
    virtual void readF64(f64& value, i32& status) noexcept = 0;
    // The next object, made by its class and read, owned by the caller (destroy it
    // through its class); null for a null object or on failure (see above).
    virtual tObject* readObject(i32& status) noexcept = 0;

    // Whether count elements of at least minimumElementSize bytes each (a
    // kEncodedSize value; 0 counts as 1) can be in the data left. A list reader
    // calls it after reading a count and before allocating: when they cannot,
    // it merges -88307 and answers false. With an error on entry: false.
    virtual bool checkCount(u32 count, u32 minimumElementSize, i32& status) noexcept = 0;
    // Bytes left to read: up to the end of the data, or of the nested object
    // being read.
    virtual std::size_t getRemainingSize() const noexcept = 0;
};

// The encoding shared by the writers: values are collected in a byte buffer of
// platform memory; a writer of another medium hands the buffer on whenever a
// top-level value is complete (_valueComplete).
class QZORB_API tObjectWriterBase : public iObjectWriter {
public:
    tObjectWriterBase(const tObjectWriterBase&) = delete;
    tObjectWriterBase& operator=(const tObjectWriterBase&) = delete;
    ~tObjectWriterBase() override;

    void writeString(const tString& value, i32& status) noexcept final;
    void writeWideString(const tWideString& value, i32& status) noexcept final;
    void writeBool(bool value, i32& status) noexcept final;
    void writeByte(tByte value, i32& status) noexcept final;
    void writeI16(std::int16_t value, i32& status) noexcept final;
    void writeU16(std::uint16_t value, i32& status) noexcept final;
    void writeI32(i32 value, i32& status) noexcept final;
    void writeU32(u32 value, i32& status) noexcept final;
    void writeI64(i64 value, i32& status) noexcept final;
    void writeU64(u64 value, i32& status) noexcept final;
    void writeF32(float value, i32& status) noexcept final;
    void writeF64(f64 value, i32& status) noexcept final;
    void writeObject(const iExternalizable* object, i32& status) noexcept final;

    // A record: several top-level values that belong together (a status is
    // written as a few of them). They reach the medium together at endRecord
    // when the status holds no error there; otherwise none of them stays in the
    // writer, so that a stream never keeps the beginning of a record whose
    // writing failed and the records written after it can still be read.
    // Records nest; beginRecord gives what the matching endRecord is handed.
    std::size_t beginRecord() noexcept;
    void endRecord(std::size_t start, i32& status) noexcept;

protected:
    tObjectWriterBase() noexcept = default;
    // Called after every complete top-level value; the buffer holds it.
    virtual void _valueComplete(i32& status) noexcept;

    // Appends bytes; false (and -50352) when the buffer cannot grow.
    bool _append(const tByte* bytes, std::size_t count, i32& status) noexcept;
    bool _reserve(std::size_t count, i32& status) noexcept;
    void _truncate(std::size_t size) noexcept;

    tByte* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
    // The nesting of objects in the low bits (below kRecordDepthUnit), of records
    // above; 0 at top level, where a complete value is handed on.
    unsigned _depth = 0;
    static constexpr unsigned kRecordDepthUnit = 1u << 16;

private:
    void _writeFixed(tByte tag, u64 bits, unsigned width, i32& status) noexcept;
};

// A writer into memory of its own. getData and getSize give what was written.
class QZORB_API tMemoryObjectWriter : public tObjectWriterBase {
public:
    tMemoryObjectWriter() noexcept = default;
    ~tMemoryObjectWriter() override;
    const tByte* getData() const noexcept { return _data; }
    std::size_t getSize() const noexcept { return _size; }
    // Forgets what was written; the storage is kept for reuse.
    void clear() noexcept { _truncate(0); }
};

// A writer into a file. Values reach the file whenever a top-level value is
// complete (a nested object only as a whole). -88309 when the file cannot be
// opened or written, or when nothing is open.
class QZORB_API tFileObjectWriter : public tObjectWriterBase {
public:
    tFileObjectWriter() noexcept = default;
    // Opens the file: appending to it or replacing it.
    tFileObjectWriter(const char* path, bool append, i32& status) noexcept;
    ~tFileObjectWriter() override;  // closes the file

    void open(const char* path, bool append, i32& status) noexcept;
    void close(i32& status) noexcept;
    bool isOpen() const noexcept { return _descriptor >= 0; }

protected:
    void _valueComplete(i32& status) noexcept override;

private:
    int _descriptor = -1;
};

// The decoding shared by the readers: a source of bytes that can be fetched at a
// position, of a size known in advance.
class QZORB_API tObjectReaderBase : public iObjectReader {
public:
    tObjectReaderBase(const tObjectReaderBase&) = delete;
    tObjectReaderBase& operator=(const tObjectReaderBase&) = delete;
    ~tObjectReaderBase() override;

    void readString(tString& value, i32& status) noexcept final;
    void readWideString(tWideString& value, i32& status) noexcept final;
    void readBool(bool& value, i32& status) noexcept final;
    void readByte(tByte& value, i32& status) noexcept final;
    void readI16(std::int16_t& value, i32& status) noexcept final;
    void readU16(std::uint16_t& value, i32& status) noexcept final;
    void readI32(i32& value, i32& status) noexcept final;
    void readU32(u32& value, i32& status) noexcept final;
    void readI64(i64& value, i32& status) noexcept final;
    void readU64(u64& value, i32& status) noexcept final;
    void readF32(float& value, i32& status) noexcept final;
    void readF64(f64& value, i32& status) noexcept final;
    tObject* readObject(i32& status) noexcept final;
    bool checkCount(u32 count, u32 minimumElementSize, i32& status) noexcept final;
    std::size_t getRemainingSize() const noexcept final;

    // The position of the next value from the start of the data.
    std::size_t getPosition() const noexcept { return _position; }

protected:
    tObjectReaderBase() noexcept = default;
    // Makes the data size bytes long and starts at its beginning.
    void _reset(std::size_t size) noexcept;
    // Copies count bytes from position; false on an I/O failure.
    virtual bool _fetch(std::size_t position, tByte* destination, std::size_t count) noexcept = 0;

private:
    bool _peekTag(tByte& tag, i32& status) noexcept;
    bool _take(tByte tag, tByte* payload, std::size_t count, i32& status) noexcept;
    bool _countedHeader(tByte tag, unsigned unitSize, std::size_t& position, u32& count, i32& status) noexcept;
    bool _readFixed(tByte tag, unsigned width, u64& bits, i32& status) noexcept;
    bool _readLength(std::size_t& position, u32& length, i32& status) noexcept;
    void _shortOfData(i32& status) const noexcept;

    std::size_t _position = 0;
    std::size_t _size = 0;
    std::size_t _limit = 0;  // end of the data or of the nested object being read
    unsigned _depth = 0;
};

// A reader over memory that the caller keeps alive while reading.
class QZORB_API tMemoryObjectReader : public tObjectReaderBase {
public:
    tMemoryObjectReader(const void* data, std::size_t size) noexcept;
    ~tMemoryObjectReader() override;

protected:
    bool _fetch(std::size_t position, tByte* destination, std::size_t count) noexcept override;

private:
    const tByte* _data;
};

// A reader over a file, which it reads as it goes. -88309 when the file cannot
// be opened or read.
class QZORB_API tFileObjectReader : public tObjectReaderBase {
public:
    tFileObjectReader() noexcept = default;
    tFileObjectReader(const char* path, i32& status) noexcept;
    ~tFileObjectReader() override;

    void open(const char* path, i32& status) noexcept;
    void close() noexcept;
    bool isOpen() const noexcept { return _descriptor >= 0; }

protected:
    bool _fetch(std::size_t position, tByte* destination, std::size_t count) noexcept override;

private:
    int _descriptor = -1;
};

}  // namespace nQZORB100
