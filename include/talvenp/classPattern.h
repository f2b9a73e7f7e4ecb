#pragma once
#include <qzorb/classMacros.h>
#include <qzorb/interfaces.h>
#include <qzorb/object.h>
#include <talvenp/export.h>
#include <talvenp/statusCodes.h>

#include <cstddef>

// The class pattern of the library's object-broker classes (reportables, status
// descriptions, their interfaces, and classes that users register, such as
// string-ID converters).
//
// Applying it is one line in the class and one registration line in a source
// file. The in-class line names the class and each direct base that has the
// pattern's members, in the order casts try them:
//
//   class TALVEN_API tTitleReportable : public iVariantReportable {
//   public:
//       TALVEN_CLASS_PATTERN(tTitleReportable, iVariantReportable)
//       tTitleReportable() noexcept;            // used by the factory (may be private)
//       nQZORB100::iCloneable* clone(i32& status) const noexcept override;
//       ...
//   };
//   TALVEN_REGISTER_CLASS(tTitleReportable, "nTALVEN100::tTitleReportable")   // in a .cpp
//
// The forms of the in-class line:
//   TALVEN_CLASS_PATTERN(Class, Bases...)          concrete; objects in platform memory
//   TALVEN_CLASS_PATTERN_ON_HEAP(Class, Bases...)  concrete; objects in the status-description heap
//   TALVEN_ABSTRACT_CLASS_PATTERN(Class, Bases...) an interface: factory and deleter answer -88306
// Each declares ___classID, ___myClassImplementation, ___CPPKRLCast (const and
// non-const), ___CPPKRLDynamicCast (const and non-const), getClass,
// ___ORBGetTObject, staticGetClass and the factory and deleter (___classFactory,
// ___classDeleter), and leaves access public. Every other override of the class
// should be marked override too.
//
// Registration lines:
//   TALVEN_REGISTER_CLASS(Class, "name")            for classes of users and tests
//   TALVEN_REGISTER_TEMPLATE_CLASS(Class<T>, "name") for one instantiation of a
//       class template; the header then also says TALVEN_DECLARE_TEMPLATE_CLASS(Class<T>)
//       after the template.
// The library's own classes register through the forms of status/classRegistration.h,
// which place interfaces before concrete classes in the order of static objects.
// A class is withdrawn from the broker exactly once, when its module is unloaded.
//
// Objects made by a class (tClass::newInstance, newInstanceOf, clone, reading a
// stream) are destroyed through their class (deleteThroughClass), never with
// delete: the class's deleter gives the memory back to the allocator it came from.

namespace nTALVEN100 {

// The allocator of classes that live in the status-description heap: memory of
// iStatus2Description's operators (flags 0, with the status).
struct TALVEN_API tStatus2HeapObjectAllocator {
    static void* allocate(std::size_t size, i32& status) noexcept;
    static void release(void* storage) noexcept;
};

// The object's T part by T's class ID. Null at once when the status holds an
// error; null with -89000 (replacing success or a warning) when the object is
// null or not a T.
template <class T>
inline T* checkedCast(nQZORB100::tObject* object, i32& status) noexcept
{
    if (status < 0) return nullptr;
    T* result = object != nullptr ? static_cast<T*>(object->___CPPKRLDynamicCast(&T::___classID)) : nullptr;
    if (result == nullptr) status = kStatusWrongClass;
    return result;
}
template <class T>
inline const T* checkedCast(const nQZORB100::tObject* object, i32& status) noexcept
{
    if (status < 0) return nullptr;
    const T* result = object != nullptr ? static_cast<const T*>(object->___CPPKRLDynamicCast(&T::___classID)) : nullptr;
    if (result == nullptr) status = kStatusWrongClass;
    return result;
}

template <class T>
inline T* checkedCast(std::nullptr_t, i32& status) noexcept
{
    return checkedCast<T>(static_cast<nQZORB100::tObject*>(nullptr), status);
}

// Hands the object (null is ignored) to the deleter of its class, found with
// getClass given the status.
inline void deleteThroughClass(nQZORB100::tObject* object, i32& status) noexcept
{
    if (object == nullptr) return;
    nQZORB100::tObject& part = object->___ORBGetTObject();
    const nQZORB100::tClass objectClass = part.getClass(status);
    objectClass.deleteInstance(&part, status);
}

// A new T made by the class handle, owned by the caller; null when the status
// holds an error, when the class cannot make one, or when what it made is not a
// T (then it goes back to its class and -89000 is left).
template <class T>
inline T* newInstanceOf(const nQZORB100::tClass& objectClass, i32& status) noexcept
{
    if (status < 0) return nullptr;
    nQZORB100::tObject* object = objectClass.newInstance(status);
    T* result = checkedCast<T>(object, status);
    if (result != nullptr) return result;
    i32 deleteStatus = 0;
    deleteThroughClass(object, deleteStatus);
    mergeStatusCode(status, deleteStatus);
    return nullptr;
}

// The skeleton of clone: a new T by T's own class handle; when that succeeded,
// the broker's object state is copied and copyMembers(T& target, i32& status)
// copies the class's own data (checking the new object's containers and merging
// -50352 when a copy fails to get memory). When the status then holds an error
// the new object is destroyed and the result is null.
template <class T, class CopyMembers>
inline nQZORB100::iCloneable* patternClone(const T& source, i32& status, CopyMembers&& copyMembers) noexcept
{
    T* copy = newInstanceOf<T>(T::staticGetClass(status), status);
    if (copy != nullptr && status >= 0) {
        static_cast<nQZORB100::tObject&>(*copy) = static_cast<const nQZORB100::tObject&>(source);
        copyMembers(*copy, status);
    }
    if (status < 0) {
        if (copy != nullptr) {
            i32 deleteStatus = 0;
            T::___classDeleter(&copy->___ORBGetTObject(), deleteStatus);
        }
        return nullptr;
    }
    return copy;
}

}  // namespace nTALVEN100

#define TALVEN_CLASS_PATTERN(Class, ...) QZORB_CONCRETE_CLASS(Class, __VA_ARGS__)
#define TALVEN_CLASS_PATTERN_ON_HEAP(Class, ...) \
    QZORB_CONCRETE_CLASS_WITH_ALLOCATOR(Class, ::nTALVEN100::tStatus2HeapObjectAllocator, __VA_ARGS__)
#define TALVEN_ABSTRACT_CLASS_PATTERN(Class, ...) QZORB_ABSTRACT_CLASS(Class, __VA_ARGS__)

#define TALVEN_REGISTER_CLASS(Class, Name) QZORB_REGISTER_CLASS(Class, Name)
#define TALVEN_REGISTER_TEMPLATE_CLASS(Class, Name) QZORB_REGISTER_TEMPLATE_CLASS(Class, Name)
#define TALVEN_DECLARE_TEMPLATE_CLASS(Class) QZORB_DECLARE_TEMPLATE_CLASS(Class)
