// tObject, the cloneable and externalisable interfaces, and the support of the
// class macros.
#include <qzorb/classMacros.h>
#include <qzorb/interfaces.h>
#include <qzorb/stream.h>

namespace nQZORB100 {

// Gives the free functions below the class record of an object, writable even through a const
// reference, because recordedClass fills it in on first use.
struct tObjectAccess {
    static tClass& recorded(const tObject& object) noexcept { return object._class; }
};

// Class IDs are matched by address, not by content; at this level tObject's own ID is the one
// accepted and another gives null.
void* tObject::___CPPKRLCast(tObject* object, const tClassID* classID) noexcept
{
    return classID == &___classID ? object : nullptr;
}

const void* tObject::___CPPKRLCast(const tObject* object, const tClassID* classID) noexcept
{
    return classID == &___classID ? object : nullptr;
}

void* tObject::___CPPKRLDynamicCast(const tClassID* classID) noexcept { return ___CPPKRLCast(this, classID); }

const void* tObject::___CPPKRLDynamicCast(const tClassID* classID) const noexcept
{
    return ___CPPKRLCast(this, classID);
}

tClass tObject::getClass(i32& status) const noexcept
{
    return nClassSupport::recordedClass(*this, ___myClassImplementation, status);
}

tObject& tObject::___ORBGetTObject() noexcept { return *this; }

tObject::~tObject() = default;

// The class record is copied along with the object, so derived assignments that call this one take
// over the source's record.
tObject& tObject::operator=(const tObject& other) noexcept
{
    _class = other._class;
    return *this;
}

tClass tObject::staticGetClass(i32&) noexcept { return tClass(&___myClassImplementation); }

tObject* tObject::___classFactory(i32& status) noexcept
{
    if (status < 0) return nullptr;
    void* storage = tPlatformObjectAllocator::allocate(sizeof(tObject), status);
    if (storage == nullptr) {
        // The merge keeps an error that allocate has already set; otherwise the caller gets
        // -50352. The deleter below names the same allocator, and the two must stay paired.
        nClassSupport::noteAllocationFailure(status);
        return nullptr;
    }
    return ::new (storage) tObject();
}

void tObject::___classDeleter(tObject* object, i32& status) noexcept
{
    nClassSupport::concreteDeleter<tObject, tPlatformObjectAllocator>(object, status);
}

// Returns the record as it stands, possibly null, whereas getClass fills an empty record first.
tClass tObject::getTObjectClass(i32&) const noexcept { return _class; }

void tObject::setTObjectClass(const tClass& objectClass, i32& status) noexcept
{
    if (status < 0) return;
    _class = objectClass;
}

iCloneable::~iCloneable() = default;
iExternalizable::~iExternalizable() = default;
iCloneableExternalizable::~iCloneableExternalizable() = default;

namespace nClassSupport {

// The first call without an error on entry settles the record; later calls return it whatever
// class they pass as own. With an error on entry an empty record stays empty and a null class is
// returned.
tClass recordedClass(const tObject& object, const tClassImplementation& own, i32& status) noexcept
{
    tClass& recorded = tObjectAccess::recorded(object);
    if (recorded.isNull() && status >= 0) recorded = tClass(&own);
    return recorded;
}

// Stands in as the factory where no instance can be made: the result is null, and an error already
// in status is kept over -88306.
tObject* abstractFactory(i32& status) noexcept
{
    palMergeStatus(status, kOrbStatusAbstractClass);
    return nullptr;
}

void abstractDeleter(tObject*, i32& status) noexcept { palMergeStatus(status, kOrbStatusAbstractClass); }

void noteAllocationFailure(i32& status) noexcept { palMergeStatus(status, kOrbStatusOutOfMemory); }

}  // namespace nClassSupport

}  // namespace nQZORB100

QZORB_REGISTER_CLASS(nQZORB100::tObject, "nQZORB100::tObject")
QZORB_REGISTER_CLASS(nQZORB100::iCloneable, "nQZORB100::iCloneable")
QZORB_REGISTER_CLASS(nQZORB100::iExternalizable, "nQZORB100::iExternalizable")
QZORB_REGISTER_CLASS(nQZORB100::iCloneableExternalizable, "nQZORB100::iCloneableExternalizable")
