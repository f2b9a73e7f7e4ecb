// The class registry: registration records by name, the module records that
// class handles refer to, and the class handles themselves.
#include <qzorb/object.h>
#include <qzpal/callstack.h>

#include "registryInternal.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace nQZORB100 {

namespace {

// The registry is built from constants only, so that it is ready before the
// first static registration of any module and needs no destruction.
pthread_mutex_t gRegistryMutex = PTHREAD_MUTEX_INITIALIZER;
tClassImplementation* gClasses = nullptr;
tLibrary* gLibraries = nullptr;

std::atomic<void (*)()> gRegistryHook{nullptr};

class tRegistryLock {
public:
    tRegistryLock() noexcept
    {
        pthread_mutex_lock(&gRegistryMutex);
        if (void (*hook)() = gRegistryHook.load(std::memory_order_relaxed)) [[unlikely]]
            hook();
    }
    ~tRegistryLock() { pthread_mutex_unlock(&gRegistryMutex); }
    tRegistryLock(const tRegistryLock&) = delete;
    tRegistryLock& operator=(const tRegistryLock&) = delete;
};

// A fork copies only the thread that calls it: the registry's lock, held by
// another thread at that moment, would stay held in the child, and the lists
// might be half changed. The forking thread takes it first (the operations
// under it are a few list steps) and both processes give it back. Registered
// when the broker is loaded, dropped by the C library when it is unloaded.
void lockForFork() noexcept { pthread_mutex_lock(&gRegistryMutex); }
void unlockAfterFork() noexcept { pthread_mutex_unlock(&gRegistryMutex); }
[[maybe_unused]] const int gForkHandlers = pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);

// A module whose classes have handles held (the class of an object a program
// keeps: a status's description, a reportable) stays loaded: the first
// reference pins it with the dynamic loader, by a dlopen of the loaded module
// that loads nothing, and the last one lets it go. A program that unloads the
// module while it holds such an object can still render, stream and release
// it; the module goes when the object does. The loader is called outside the
// registry's lock, since static registrations take that lock while the loader
// holds its own; a pin in the making (busy) is completed by the reference that
// began it, which also drops it when the references went meanwhile. A module
// the program started with is never unloaded and needs no pin: its entry says
// so (stays) for as long as its record lives. The pins are kept in a table of
// their own, so that a reference takes no memory; a module beyond its size is
// only counted.
struct tModulePin {
    const tLibrary* library;  // null: the entry is free
    void* handle;
    bool busy;
    bool stays;
};
constexpr unsigned kModulePins = 64;
tModulePin gPins[kModulePins];

char* copyText(const char* text, std::size_t length, i32* status) noexcept
{
    char* copy = static_cast<char*>(_memNewUsingCRT(length + 1, kMemFlagsLongLived, status));
    if (copy == nullptr) return nullptr;
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

// Everything that touches the registry's lists runs here, under the lock.
struct tRegistryAccess {
    static tClassImplementation* find(const char* name, std::size_t length) noexcept
    {
        for (tClassImplementation* entry = gClasses; entry != nullptr; entry = entry->_next)
            if (entry->_nameLength == length && std::memcmp(entry->_name, name, length) == 0) return entry;
        return nullptr;
    }

    // The module record of the module loaded at base, made on first use; null
    // when it cannot be made (the class then carries no module reference).
    static tLibrary* libraryFor(const void* base, const char* moduleName) noexcept
    {
        for (tLibrary* library = gLibraries; library != nullptr; library = library->_next)
            if (library->_base == base) return library;
        void* storage = _memNewUsingCRT(sizeof(tLibrary), kMemFlagsLongLived, nullptr);
        if (storage == nullptr) return nullptr;
        char* name = copyText(moduleName, std::strlen(moduleName), nullptr);
        if (name == nullptr) {
            _memDelete(storage);
            return nullptr;
        }
        tLibrary* library = ::new (storage) tLibrary();
        library->_base = base;
        library->_name = name;
        library->_next = gLibraries;
        gLibraries = library;
        return library;
    }

    static tModulePin* pinOf(const tLibrary& library) noexcept
    {
        for (tModulePin& pin : gPins)
            if (pin.library == &library) return &pin;
        return nullptr;
    }

    static void freePin(tModulePin* pin) noexcept { *pin = tModulePin{}; }

    // A free entry of the table, given to the module; null when it is full.
    static tModulePin* claimPin(const tLibrary& library, bool busy, bool stays) noexcept
    {
        for (tModulePin& pin : gPins) {
            if (pin.library != nullptr) continue;
            pin = tModulePin{&library, nullptr, busy, stays};
            return &pin;
        }
        return nullptr;
    }

    // Notes a module that is never unloaded; without room it is pinned as
    // any other.
    static void markStaying(const tLibrary& library) noexcept
    {
        if (tModulePin* pin = pinOf(library))
            pin->stays = true;
        else
            claimPin(library, false, true);
    }

    // Counts a reference, under the lock; the pin the caller is to make once
    // the lock is given back, when this was the first reference (null when the
    // module is pinned already, or the table is full: then the reference is
    // only counted).
    static tModulePin* countReference(tLibrary& library) noexcept
    {
        if (library._references++ != 0 || pinOf(library) != nullptr) return nullptr;
        return claimPin(library, true, false);
    }

    // Makes the pin begun by countReference, without the lock. The record
    // stays while its pin is busy, so that library is still valid here.
    static void makePin(tLibrary& library, tModulePin* pin) noexcept
    {
        void* handle = dlopen(library._name, RTLD_NOW | RTLD_NOLOAD);
        void* unused = nullptr;
        {
            tRegistryLock lock;
            pin->busy = false;
            if (library._references != 0) {
                pin->handle = handle;
            } else {
                unused = handle;
                freePin(pin);
                dropIfUnused(&library);
            }
        }
        if (unused != nullptr) dlclose(unused);
    }

    // Frees a module record that no registration, no handle and no pin in the
    // making refers to.
    static void dropIfUnused(tLibrary* library) noexcept
    {
        if (library->_registrations != 0 || library->_references != 0) return;
        if (tModulePin* pin = pinOf(*library)) {
            if (!pin->stays) return;
            freePin(pin);
        }
        for (tLibrary** link = &gLibraries; *link != nullptr; link = &(*link)->_next) {
            if (*link == library) {
                *link = library->_next;
                break;
            }
        }
        _memDelete(library->_name);
        library->~tLibrary();
        _memDelete(library);
    }

    static void registerClass(tClassImplementation& record, const char* name, std::size_t length) noexcept
    {
        // The module is looked up before the lock is taken: the dynamic loader
        // has a lock of its own, and static registrations run while it is held.
        Dl_info info{};
        const bool known = dladdr(&record, &info) != 0 && info.dli_fbase != nullptr;
        const bool stays = known && palCodeStaysLoaded(reinterpret_cast<const void*>(record._factory));

        char* copy = copyText(name, length, &record._status);
        if (copy == nullptr) return;

        tRegistryLock lock;
        if (find(name, length) != nullptr) {
            _memDelete(copy);
            record._status = kOrbStatusDuplicateClass;
            return;
        }
        record._name = copy;
        record._nameLength = length;
        if (known) {
            record._library = libraryFor(info.dli_fbase, info.dli_fname != nullptr ? info.dli_fname : "");
            if (record._library != nullptr) {
                ++record._library->_registrations;
                if (stays) markStaying(*record._library);
            }
        }
        record._next = gClasses;
        gClasses = &record;
        record._registered = true;
    }

    static void withdraw(tClassImplementation& record) noexcept
    {
        char* name = nullptr;
        {
            tRegistryLock lock;
            if (!record._registered) return;
            for (tClassImplementation** link = &gClasses; *link != nullptr; link = &(*link)->_next) {
                if (*link == &record) {
                    *link = record._next;
                    break;
                }
            }
            record._registered = false;
            record._next = nullptr;
            if (record._library != nullptr) {
                --record._library->_registrations;
                dropIfUnused(record._library);
                record._library = nullptr;
            }
            name = record._name;
            record._name = nullptr;
            record._nameLength = 0;
        }
        _memDelete(name);
    }

    static tClass forName(const char* name, std::size_t length, i32& status) noexcept
    {
        tClass result;
        if (status < 0) return result;
        if (name == nullptr || length == 0) {
            palMergeStatus(status, kOrbStatusInvalidArgument);
            return result;
        }
        tModulePin* pin = nullptr;
        {
            tRegistryLock lock;
            tClassImplementation* record = find(name, length);
            if (record == nullptr) {
                palMergeStatus(status, kOrbStatusClassNotFound);
                return result;
            }
            result._implementation = record;
            result._library = record->_library;
            if (result._library != nullptr) pin = countReference(*result._library);
        }
        if (pin != nullptr) makePin(*result._library, pin);
        return result;
    }

    static void addRef(tLibrary& library) noexcept
    {
        tModulePin* pin = nullptr;
        {
            tRegistryLock lock;
            pin = countReference(library);
        }
        if (pin != nullptr) makePin(library, pin);
    }

    // The last reference lets the module go, after the lock was given back:
    // unloading runs the module's destructors, which withdraw its classes.
    static void release(tLibrary& library) noexcept
    {
        void* handle = nullptr;
        {
            tRegistryLock lock;
            if (library._references > 0) --library._references;
            tModulePin* pin = library._references == 0 ? pinOf(library) : nullptr;
            if (pin != nullptr && !pin->busy && !pin->stays) {
                handle = pin->handle;
                freePin(pin);
            }
            dropIfUnused(&library);
        }
        if (handle != nullptr) dlclose(handle);
    }

    static u32 references(const tLibrary& library) noexcept
    {
        tRegistryLock lock;
        return library._references;
    }
};

// ---------------------------------------------------------------------------

void tLibrary::addRef() noexcept { tRegistryAccess::addRef(*this); }
void tLibrary::release() noexcept { tRegistryAccess::release(*this); }
u32 tLibrary::getReferenceCount() const noexcept { return tRegistryAccess::references(*this); }
const char* tLibrary::getModuleName() const noexcept { return _name != nullptr ? _name : ""; }

// ---------------------------------------------------------------------------

tClassImplementation::tClassImplementation(const char* name, tFactory factory, tDeleter deleter,
                                           tClassID* classID) noexcept
    : _factory(factory), _deleter(deleter), _classID(classID)
{
    _register(name, name != nullptr ? std::strlen(name) : 0);
}

tClassImplementation::tClassImplementation(const tString& name, tFactory factory, tDeleter deleter,
                                           tClassID* classID) noexcept
    : _factory(factory), _deleter(deleter), _classID(classID)
{
    _register(name.c_str(), name.size());
}

void tClassImplementation::_register(const char* name, std::size_t length) noexcept
{
    // The class ID's value is its own address; casts compare the address only.
    if (_classID != nullptr) *_classID = reinterpret_cast<tClassID>(_classID);
    if (name == nullptr || length == 0 || length > kOrbMaxClassNameLength || std::memchr(name, 0, length) != nullptr ||
        _factory == nullptr || _deleter == nullptr || _classID == nullptr) {
        _status = kOrbStatusInvalidArgument;
        return;
    }
    tRegistryAccess::registerClass(*this, name, length);
}

tClassImplementation::~tClassImplementation() { withdraw(); }

void tClassImplementation::withdraw() noexcept { tRegistryAccess::withdraw(*this); }

// ---------------------------------------------------------------------------

tClass::tClass(const tClassImplementation* implementation, tLibrary* library) noexcept
    : _implementation(implementation), _library(library)
{
    if (_library != nullptr) _library->addRef();
}

tClass::tClass(const tClass& other) noexcept : _implementation(other._implementation), _library(other._library)
{
    if (_library != nullptr) _library->addRef();
}

tClass& tClass::operator=(const tClass& other) noexcept
{
    if (this != &other) {
        if (other._library != nullptr) other._library->addRef();
        if (_library != nullptr) _library->release();
        _implementation = other._implementation;
        _library = other._library;
    }
    return *this;
}

tClass::~tClass()
{
    if (_library != nullptr) _library->release();
}

tClass tClass::forName(const char* name, i32& status) noexcept
{
    return tRegistryAccess::forName(name, name != nullptr ? std::strlen(name) : 0, status);
}

tClass tClass::forName(const tString& name, i32& status) noexcept
{
    // A name with a zero byte inside matches no class.
    if (status >= 0 && std::memchr(name.c_str(), 0, name.size()) != nullptr) {
        palMergeStatus(status, kOrbStatusClassNotFound);
        return tClass();
    }
    return tRegistryAccess::forName(name.c_str(), name.size(), status);
}

tObject* tClass::newInstance(i32& status) const noexcept
{
    if (status < 0) return nullptr;
    if (_implementation == nullptr) {
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return nullptr;
    }
    if (!_implementation->isRegistered()) {
        palMergeStatus(status, kOrbStatusClassNotFound);
        return nullptr;
    }
    tObject* object = _implementation->getFactory()(status);
    if (object != nullptr) {
        i32 recordStatus = 0;
        object->setTObjectClass(*this, recordStatus);
    }
    return object;
}

void tClass::deleteInstance(tObject* object, i32& status) const noexcept
{
    if (object == nullptr || status < 0) return;
    if (_implementation == nullptr) {
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return;
    }
    // A withdrawn class still deletes the objects it made.
    _implementation->getDeleter()(object, status);
}

const char* tClass::getNameText() const noexcept
{
    return _implementation != nullptr ? _implementation->getName() : "";
}

tString tClass::getName(i32& status) const noexcept
{
    tString name;
    if (status < 0) return name;
    if (_implementation == nullptr) {
        palMergeStatus(status, kOrbStatusInvalidArgument);
        return name;
    }
    if (!name.assign(_implementation->getName())) palMergeStatus(status, kOrbStatusOutOfMemory);
    return name;
}

void setRegistryHookForTesting(void (*hook)()) noexcept { gRegistryHook.store(hook, std::memory_order_relaxed); }

}  // namespace nQZORB100
