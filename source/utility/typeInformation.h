#pragma once
// Whether the class of a polymorphic object has run-time type information. A
// client may compile its own classes, those that implement the library's
// interfaces included, with -fno-rtti; typeid and dynamic_cast (other than to
// void* or to a base) on such an object read a type_info that does not exist
// and crash. The library asks here first and treats an object without one as
// a class of the client's. On the Itanium C++ ABI, which every target of the
// library follows, the word before the function pointers of a virtual table
// points at the complete object's type_info, and is null without one.
#include <type_traits>

namespace nTALVEN100 {

template <class T>
bool hasTypeInformation(const T& object) noexcept
{
    static_assert(std::is_polymorphic_v<T>, "only a polymorphic object has a virtual table");
    const void* const* virtualTable;
    __builtin_memcpy(&virtualTable, static_cast<const void*>(&object), sizeof virtualTable);
    return virtualTable[-1] != nullptr;
}

}  // namespace nTALVEN100
