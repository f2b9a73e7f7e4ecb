#pragma once
#include <qzorb/export.h>
#include <qzorb/status.h>
#include <qzpal/containers.h>

#include <cstddef>
#include <cstdint>

namespace nQZORB100 {

class tObject;
class tClass;
class tClassImplementation;
class tLibrary;

// A class ID. Its identity is its address: a cast compares the address it is
// asked for with the address of a class's own ___classID. The registration
// record stores that address, the ID's own, in it; the value is never read
// otherwise.
using tClassID = std::uintptr_t;

// What a registration record is built from: the factory makes a new object of
// the class (null on failure, the reason in the status), the deleter destroys
// one made by the factory.
using tFactory = tObject* (*)(i32& status) noexcept;
using tDeleter = void (*)(tObject* object, i32& status) noexcept;

// A reference-counted record of the module (executable or shared library) that
// registered a class. Handles found by name (tClass::forName) carry a reference
// to it, so that whoever holds such a handle can tell which module implements
// the class and how many handles still refer to it. Records are made and owned
// by the broker.
class QZORB_API tLibrary {
public:
    tLibrary(const tLibrary&) = delete;
    tLibrary& operator=(const tLibrary&) = delete;

    void addRef() noexcept;
    void release() noexcept;
    u32 getReferenceCount() const noexcept;
    // The module's file name as the dynamic loader knows it ("" when unknown).
    const char* getModuleName() const noexcept;

private:
    friend struct tRegistryAccess;
    tLibrary() noexcept = default;
    ~tLibrary() = default;

    const void* _base = nullptr;  // load address of the module
    char* _name = nullptr;
    u32 _references = 0;
    u32 _registrations = 0;  // registration records of the module still registered
    tLibrary* _next = nullptr;
};

// A class handle: names a registered class by its registration record, and may
// carry a reference to the module that implements it. A default handle names no
// class. Copying a handle copies its module reference (tLibrary::addRef).
class QZORB_API tClass {
public:
    tClass() noexcept = default;
    // A handle of the given record; with a library, a reference is added to it.
    explicit tClass(const tClassImplementation* implementation, tLibrary* library = nullptr) noexcept;
    tClass(const tClass& other) noexcept;
    tClass& operator=(const tClass& other) noexcept;
    ~tClass();

    // The class registered under the name; a handle that names no class and
    // -88301 when there is none (-88305 for a null or empty name). The handle
    // carries a reference to the module that registered the class, when known.
    // With an error on entry: an empty handle, nothing looked up.
    static tClass forName(const char* name, i32& status) noexcept;
    static tClass forName(const tString& name, i32& status) noexcept;

    // A new object made by the class's factory, owned by the caller, with this
    // handle recorded as its class; null on failure. -88305 for a handle that
    // names no class, -88301 for a withdrawn class.
    tObject* newInstance(i32& status) const noexcept;
    // Hands the object to the class's deleter; null is allowed and ignored.
    void deleteInstance(tObject* object, i32& status) const noexcept;
    // The class name; empty (and nothing set) with an error on entry, -88305 for
    // a handle that names no class, -50352 when the copy cannot be made.
    tString getName(i32& status) const noexcept;
    // The stored name without a copy; "" for a handle that names no class.
    const char* getNameText() const noexcept;

    bool isNull() const noexcept { return _implementation == nullptr; }
    const tClassImplementation* getImplementation() const noexcept { return _implementation; }
    tLibrary* getLibrary() const noexcept { return _library; }

    // Two handles are equal when they name the same registration record (module
    // references do not count). Two handles that name no class are equal.
    friend bool operator==(const tClass& a, const tClass& b) noexcept { return a._implementation == b._implementation; }
    friend bool operator!=(const tClass& a, const tClass& b) noexcept { return !(a == b); }

private:
    friend struct tRegistryAccess;
    const tClassImplementation* _implementation = nullptr;
    tLibrary* _library = nullptr;
};

// The registration record of a class. Constructing it registers the class under
// its name: it stores the class ID's own address into it, copies the name
// and records the module that holds the record. Destroying it (or withdraw())
// withdraws the class, exactly once. Registration fails, leaving the record
// unregistered with the reason in getStatus(), for an empty, null or too long
// name (-88305), a name that is already registered (-88308), a missing factory,
// deleter or class ID (-88305), or when the name cannot be copied (-50352).
class QZORB_API tClassImplementation {
public:
    tClassImplementation(const char* name, tFactory factory, tDeleter deleter, tClassID* classID) noexcept;
    tClassImplementation(const tString& name, tFactory factory, tDeleter deleter, tClassID* classID) noexcept;
    tClassImplementation(const tClassImplementation&) = delete;
    tClassImplementation& operator=(const tClassImplementation&) = delete;
    ~tClassImplementation();

    // Withdraws the class; later calls do nothing.
    void withdraw() noexcept;

    bool isRegistered() const noexcept { return _registered; }
    i32 getStatus() const noexcept { return _status; }
    const char* getName() const noexcept { return _name != nullptr ? _name : ""; }
    tFactory getFactory() const noexcept { return _factory; }
    tDeleter getDeleter() const noexcept { return _deleter; }
    const tClassID* getClassID() const noexcept { return _classID; }
    tLibrary* getLibrary() const noexcept { return _library; }

private:
    friend struct tRegistryAccess;
    void _register(const char* name, std::size_t length) noexcept;

    char* _name = nullptr;
    std::size_t _nameLength = 0;
    tFactory _factory;
    tDeleter _deleter;
    tClassID* _classID;
    tLibrary* _library = nullptr;
    tClassImplementation* _next = nullptr;
    bool _registered = false;
    i32 _status = 0;
};

// The base of every object of the broker. It records the class of the object:
// the handle with which the broker made it, or the one a class's getClass wrote
// into it on first use. Copy construction and assignment copy that record (the
// object state); the virtual destructor lets the broker destroy any object
// through its tObject part.
//
// The virtual operations come in this order: the casts by class ID, getClass,
// ___ORBGetTObject, the destructor, the assignment.
class QZORB_API tObject {
public:
    static tClassID ___classID;
    static tClassImplementation ___myClassImplementation;

    tObject() noexcept = default;
    tObject(const tObject& other) noexcept = default;

    // Casts by class ID: the object (as the class asked for) when the class ID
    // is that of the object's class or of one of its bases, else null.
    static void* ___CPPKRLCast(tObject* object, const tClassID* classID) noexcept;
    static const void* ___CPPKRLCast(const tObject* object, const tClassID* classID) noexcept;
    virtual void* ___CPPKRLDynamicCast(const tClassID* classID) noexcept;
    virtual const void* ___CPPKRLDynamicCast(const tClassID* classID) const noexcept;
    // The object's class; records the class on first use (see the class macros).
    virtual tClass getClass(i32& status) const noexcept;
    virtual tObject& ___ORBGetTObject() noexcept;
    virtual ~tObject();
    virtual tObject& operator=(const tObject& other) noexcept;

    static tClass staticGetClass(i32& status) noexcept;
    static tObject* ___classFactory(i32& status) noexcept;
    static void ___classDeleter(tObject* object, i32& status) noexcept;

    // The class recorded for this object (a handle that names no class when none
    // is recorded yet). The status is not looked at or changed.
    tClass getTObjectClass(i32& status) const noexcept;
    // Records a class for this object; nothing with an error on entry.
    void setTObjectClass(const tClass& objectClass, i32& status) noexcept;

private:
    friend struct tObjectAccess;
    // Recorded from const operations (getClass records on first use).
    mutable tClass _class;
};

}  // namespace nQZORB100
