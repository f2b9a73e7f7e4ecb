#pragma once
#include <qzorb/object.h>
#include <qzpal/memory.h>

#include <cstddef>
#include <new>

// The members every class of the broker has, written by one macro in the class
// and one registration line in a source file.
//
//   class tShape : public virtual nQZORB100::iCloneableExternalizable {
//   public:
//       QZORB_ABSTRACT_CLASS(tShape, nQZORB100::iCloneableExternalizable)
//       ...
//   };
//   class tCircle : public tShape {
//   public:
//       QZORB_CONCRETE_CLASS(tCircle, tShape)
//       tCircle() noexcept;   // the factory uses the default constructor
//       ...
//   };
//   // in one source file:
//   QZORB_REGISTER_CLASS(tShape, "myLib::tShape")
//   QZORB_REGISTER_CLASS(tCircle, "myLib::tCircle")
//
// The macro names the class and, after it, every direct base that itself has
// these members (casts try them in that order). It declares, and leaves access
// public after them:
//   ___classID, ___myClassImplementation            (defined by the registration line)
//   ___CPPKRLCast (const and non-const), ___CPPKRLDynamicCast (const and non-const),
//   getClass, ___ORBGetTObject, staticGetClass, ___classFactory, ___classDeleter.
// An abstract class's factory and deleter answer -88306. A concrete class's
// factory takes memory from the allocator (the platform layer by default;
// QZORB_CONCRETE_CLASS_WITH_ALLOCATOR names another, a type with static
// `void* allocate(std::size_t, i32&)` and `void release(void*)`) and builds the
// object with its default constructor; its deleter destroys an object of the
// class through the virtual destructor and gives the memory back there.
//
// A class template applies the macro once with its own name; each instantiation
// that is registered needs QZORB_DECLARE_TEMPLATE_CLASS(tBox<int>) after the
// template in the header and QZORB_REGISTER_TEMPLATE_CLASS(tBox<int>, "tBox<int>")
// in one source file.

namespace nQZORB100 {

// Objects of the broker's classes live in platform memory by default.
struct tPlatformObjectAllocator {
    static void* allocate(std::size_t size, i32& status) noexcept
    {
        return _memNewUsingCRT(size, kMemFlagsDefault, &status);
    }
    static void release(void* storage) noexcept { _memDelete(storage); }
};

namespace nClassSupport {

// The cast of a class: the object itself for its own class ID, else the first
// non-null answer of its bases' casts.
template <class T, class... Bases>
inline void* castChain(T* object, const tClassID* classID) noexcept
{
    if (classID == &T::___classID) return object;
    void* result = nullptr;
    static_cast<void>((((result = Bases::___CPPKRLCast(static_cast<Bases*>(object), classID)) != nullptr) || ...));
    return result;
}

// getClass: the recorded class, recording the class's own record first when none
// is recorded and the status holds no error.
QZORB_API tClass recordedClass(const tObject& object, const tClassImplementation& own, i32& status) noexcept;

// Factory and deleter of an abstract class: -88306 unless the status holds an error.
QZORB_API tObject* abstractFactory(i32& status) noexcept;
QZORB_API void abstractDeleter(tObject* object, i32& status) noexcept;

// Merges -50352 (used by factories whose allocator gave null).
QZORB_API void noteAllocationFailure(i32& status) noexcept;

// The deleter of a concrete class: nothing with an error on entry or for null;
// -88312 for an object that is not of the class.
template <class T, class Allocator>
inline void concreteDeleter(tObject* object, i32& status) noexcept
{
    if (status < 0 || object == nullptr) return;
    T* typed = static_cast<T*>(object->___CPPKRLDynamicCast(&T::___classID));
    if (typed == nullptr) {
        palMergeStatus(status, kOrbStatusWrongClass);
        return;
    }
    void* storage = dynamic_cast<void*>(typed);  // the start of the complete object
    typed->~T();
    Allocator::release(storage);
}

}  // namespace nClassSupport
}  // namespace nQZORB100

#define QZORB_CLASS_COMMON_(Class, ...)                                                                        \
public:                                                                                                        \
    static ::nQZORB100::tClassID ___classID;                                                                   \
    static ::nQZORB100::tClassImplementation ___myClassImplementation;                                         \
    static void* ___CPPKRLCast(Class* object, const ::nQZORB100::tClassID* classID) noexcept                   \
    {                                                                                                          \
        return ::nQZORB100::nClassSupport::castChain<Class, __VA_ARGS__>(object, classID);                     \
    }                                                                                                          \
    static const void* ___CPPKRLCast(const Class* object, const ::nQZORB100::tClassID* classID) noexcept       \
    {                                                                                                          \
        return ::nQZORB100::nClassSupport::castChain<Class, __VA_ARGS__>(const_cast<Class*>(object), classID); \
    }                                                                                                          \
    void* ___CPPKRLDynamicCast(const ::nQZORB100::tClassID* classID) noexcept override                         \
    {                                                                                                          \
        return ___CPPKRLCast(this, classID);                                                                   \
    }                                                                                                          \
    const void* ___CPPKRLDynamicCast(const ::nQZORB100::tClassID* classID) const noexcept override             \
    {                                                                                                          \
        return ___CPPKRLCast(this, classID);                                                                   \
    }                                                                                                          \
    ::nQZORB100::tClass getClass(::i32& status) const noexcept override                                        \
    {                                                                                                          \
        return ::nQZORB100::nClassSupport::recordedClass(*this, ___myClassImplementation, status);             \
    }                                                                                                          \
    ::nQZORB100::tObject& ___ORBGetTObject() noexcept override { return *this; }                               \
    static ::nQZORB100::tClass staticGetClass(::i32&) noexcept                                                 \
    {                                                                                                          \
        return ::nQZORB100::tClass(&___myClassImplementation);                                                 \
    }

#define QZORB_ABSTRACT_CLASS(Class, ...)                                              \
    QZORB_CLASS_COMMON_(Class, __VA_ARGS__)                                           \
    static ::nQZORB100::tObject* ___classFactory(::i32& status) noexcept              \
    {                                                                                 \
        return ::nQZORB100::nClassSupport::abstractFactory(status);                   \
    }                                                                                 \
    static void ___classDeleter(::nQZORB100::tObject* object, ::i32& status) noexcept \
    {                                                                                 \
        ::nQZORB100::nClassSupport::abstractDeleter(object, status);                  \
    }

#define QZORB_CONCRETE_CLASS_WITH_ALLOCATOR(Class, Allocator, ...)                     \
    QZORB_CLASS_COMMON_(Class, __VA_ARGS__)                                            \
    static ::nQZORB100::tObject* ___classFactory(::i32& status) noexcept               \
    {                                                                                  \
        if (status < 0) return nullptr;                                                \
        void* storage = Allocator::allocate(sizeof(Class), status);                    \
        if (storage == nullptr) {                                                      \
            ::nQZORB100::nClassSupport::noteAllocationFailure(status);                 \
            return nullptr;                                                            \
        }                                                                              \
        return &(::new (storage) Class())->___ORBGetTObject();                         \
    }                                                                                  \
    static void ___classDeleter(::nQZORB100::tObject* object, ::i32& status) noexcept  \
    {                                                                                  \
        ::nQZORB100::nClassSupport::concreteDeleter<Class, Allocator>(object, status); \
    }

#define QZORB_CONCRETE_CLASS(Class, ...) \
    QZORB_CONCRETE_CLASS_WITH_ALLOCATOR(Class, ::nQZORB100::tPlatformObjectAllocator, __VA_ARGS__)

// Registration lines, one per class, in one source file at namespace scope.
// The _WITH_PRIORITY forms place the registration in the order of a module's
// static objects (an init_priority value).
#define QZORB_REGISTER_CLASS_IMPL_(Prefix, Class, Name, Attribute)                      \
    Prefix ::nQZORB100::tClassID Class::___classID = 0;                                 \
    Prefix ::nQZORB100::tClassImplementation Class::___myClassImplementation Attribute( \
        Name, &Class::___classFactory, &Class::___classDeleter, &Class::___classID);

#define QZORB_REGISTER_CLASS(Class, Name) QZORB_REGISTER_CLASS_IMPL_(, Class, Name, )
#define QZORB_REGISTER_CLASS_WITH_PRIORITY(Class, Name, Priority) \
    QZORB_REGISTER_CLASS_IMPL_(, Class, Name, __attribute__((init_priority(Priority))))
#define QZORB_REGISTER_TEMPLATE_CLASS(Class, Name) QZORB_REGISTER_CLASS_IMPL_(template <>, Class, Name, )
#define QZORB_REGISTER_TEMPLATE_CLASS_WITH_PRIORITY(Class, Name, Priority) \
    QZORB_REGISTER_CLASS_IMPL_(template <>, Class, Name, __attribute__((init_priority(Priority))))

// Declares that an instantiation of a class template is registered elsewhere.
#define QZORB_DECLARE_TEMPLATE_CLASS(Class)  \
    template <>                              \
    ::nQZORB100::tClassID Class::___classID; \
    template <>                              \
    ::nQZORB100::tClassImplementation Class::___myClassImplementation;
