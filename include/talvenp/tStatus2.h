#pragma once
#include <qzpal/types.h>
#include <talvenp/export.h>
#include <talvenp/statusCodes.h>

#include <cstddef>

namespace nQZORB100 {
class iObjectWriter;
class iObjectReader;
}  // namespace nQZORB100

namespace nTALVEN100 {

class iStatus2Description;

// The shared record of where a status code was set. The order of the virtual
// operations is part of the contract between the inline members of tStatus2 in
// client code and the library.
class TALVEN_API iStatus2Implementation {
public:
    // The number of return addresses a record keeps.
    enum : u32 { kCallStackDepth = 10 };

    // Not pure, and defined in the library: the class's key function, so that
    // its type information lives in the library alone. A client module that
    // needs it (a class of its own derived from this one, typeid, or the checks
    // of -fsanitize=vptr) then refers to the library's, instead of carrying a
    // copy that the library's own references could bind to, which would keep
    // the module loaded for as long as the library stays.
    virtual ~iStatus2Implementation();
    virtual void addReference() noexcept = 0;
    // Drops one reference; the object destroys itself when none is left.
    virtual void releaseReference() noexcept = 0;
    virtual const char* getComponentName() const noexcept = 0;
    virtual const char* getFileName() const noexcept = 0;
    virtual u32 getLineNumber() const noexcept = 0;
    // The low 32 bits of the 10 return addresses captured with the record.
    virtual const u32* getCallStack() const noexcept = 0;
    virtual iStatus2Description* getDescription() const noexcept = 0;
    // Attaches a clone of the description; 1 when a clone was attached, else 0.
    virtual u32 setDescription(const iStatus2Description* description) noexcept = 0;
    // The code recorded with the origin.
    virtual i32 getCode() const noexcept = 0;
    virtual void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept = 0;
    virtual void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept = 0;
    // Writes the 10 return addresses at full width into entries.
    virtual void getCallStack64(u64* entries) const noexcept = 0;
};

// A status: a code (negative error, 0 success, positive warning) and, once a code
// has been recorded, a shared record of where: component, source file, line, the
// call stack and optionally a status description. Copies share the record.
//
// Signal handlers: a handler may make statuses of its own and record codes on
// them (construction, setCode, merge, clearCode, copies, destruction, getCode
// and the other queries, toString of a status without description). The record
// comes from the status-description heap, which never makes a handler wait for
// the lock of the thread it interrupted: when that thread is inside a heap
// operation, the status keeps its code without an origin (a warning or success
// becomes -50352), as on a full heap. Descriptions (setDescription, a record
// that carries one, its text) and the stream forms use the process's allocator
// and are not safe in a handler.
class TALVEN_API tStatus2 {
public:
    tStatus2() noexcept = default;
    tStatus2(const tStatus2& other) noexcept { _assign(other); }
    tStatus2& operator=(const tStatus2& other) noexcept
    {
        _assign(other);
        return *this;
    }
    ~tStatus2()
    {
        if (_implementation != nullptr) _implementation->releaseReference();
    }

    i32 getCode() const noexcept { return _code; }
    bool isFatal() const noexcept { return _code < 0; }
    bool isWarning() const noexcept { return _code > 0; }
    bool isNotFatal() const noexcept { return _code >= 0; }
    // The record of the origin, or null while none has been recorded.
    iStatus2Implementation* getImplementation() const noexcept { return _implementation; }

    // Records a code with its origin, by the merge rule: an error is never
    // overwritten, an error replaces a warning, a warning replaces only success.
    // Always inlined, also in unoptimised builds, so that the first return
    // address of the captured call stack lies in the function that calls it.
    // Names the compiler can measure (literals, constant arrays, __FILE__) are
    // measured as it compiles, not each time a code is recorded; the tests for
    // null names keep GCC from warning of a null argument to strlen where a
    // name is a null constant.
    __attribute__((always_inline)) void setCode(i32 code, const char* componentName, const char* fileName,
                                                u32 lineNumber) noexcept
    {
        if (!statusTakesCode(_code, code)) return;
#if defined(__GNUC__)
        if (__builtin_constant_p(componentName != nullptr && fileName != nullptr) && componentName != nullptr &&
            fileName != nullptr && __builtin_constant_p(__builtin_strlen(componentName)) &&
            __builtin_constant_p(__builtin_strlen(fileName))) {
            _recordKnownNames(code, componentName, __builtin_strlen(componentName), fileName,
                              __builtin_strlen(fileName), lineNumber);
            return;
        }
#endif
        _allocateImplementationObject(code, componentName, fileName, lineNumber, nullptr);
    }
    // Takes the other status (code and shared origin) when the merge rule takes its code.
    void merge(const tStatus2& other) noexcept
    {
        if (statusTakesCode(_code, other._code)) _assign(other);
    }
    // Back to success without origin.
    void clearCode() noexcept
    {
        if (_implementation != nullptr) _implementation->releaseReference();
        _implementation = nullptr;
        _code = 0;
    }

    // Attaches a copy of a description; 1 on success, 0 otherwise (a success
    // status carries no description, and the first description stays).
    u32 setDescription(const iStatus2Description& description) noexcept;
    // Writes the text form into buffer (size bytes, always terminated; a size
    // of 0 writes nothing).
    void toString(char* buffer, u32 size) const noexcept;
    // The stream form: the byte count 8, the code, 1 when the origin follows (else
    // 0), then the origin. Nothing with an error on entry.
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept;
    // Reads the stream form. The status changes only when the whole form was read:
    // on any failure it stays as it was, the reason in status (the stream's own,
    // or -50352 when the status-description heap has no room for the origin).
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept;

private:
    u32 _allocateImplementationObject(i32 code, const char* componentName, const char* fileName, u32 lineNumber,
                                      const iStatus2Description* description) noexcept;
    u32 _assign(const tStatus2& other) noexcept;
    u32 _recordKnownNames(i32 code, const char* componentName, std::size_t componentLength, const char* fileName,
                          std::size_t fileLength, u32 lineNumber) noexcept;

    iStatus2Implementation* _implementation = nullptr;
    i32 _code = 0;
};

}  // namespace nTALVEN100
