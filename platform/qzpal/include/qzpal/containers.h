#pragma once
#include <qzpal/memory.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Containers that never throw. Their storage comes from the platform layer; when
// it cannot grow, the operation leaves the container as it was (or as full as it
// could get) and keeps a sticky record of the failure, which callers query with
// allocationFailed() and turn into -50352 afterwards. The record is never cleared
// by later successful operations; clearAllocationFailure() does that on purpose.

// The containers are exported so that the library's templates instantiated on
// them (the reportables of wide strings) are exported too. Nothing inline here
// holds a static object: in a client module such an object would be a unique
// symbol (GCC's STB_GNU_UNIQUE), which keeps that module loaded for good.

template <class T>
class QZPAL_API tVector {
public:
    tVector() noexcept = default;
    tVector(const tVector& other) noexcept { assign(other); }
    tVector& operator=(const tVector& other) noexcept
    {
        if (this != &other) assign(other);
        return *this;
    }
    ~tVector() { _releaseStorage(); }

    std::size_t size() const noexcept { return _size; }
    std::size_t capacity() const noexcept { return _capacity; }
    bool empty() const noexcept { return _size == 0; }
    bool allocationFailed() const noexcept { return _failed; }
    void clearAllocationFailure() noexcept { _failed = false; }

    T* data() noexcept { return _data; }
    const T* data() const noexcept { return _data; }
    T& operator[](std::size_t i) noexcept { return _data[i]; }
    const T& operator[](std::size_t i) const noexcept { return _data[i]; }
    T& back() noexcept { return _data[_size - 1]; }
    const T& back() const noexcept { return _data[_size - 1]; }
    T* begin() noexcept { return _data; }
    T* end() noexcept { return _data + _size; }
    const T* begin() const noexcept { return _data; }
    const T* end() const noexcept { return _data + _size; }

    // Makes room for at least n elements; false when the storage cannot grow.
    // Elements are copied into new storage (never moved), like the lists the
    // system was designed on, so that copying classes see every relocation.
    bool reserve(std::size_t n) noexcept
    {
        if (n <= _capacity) return true;
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) return _fail();
        T* storage = static_cast<T*>(_memNewUsingCRT(n * sizeof(T), kMemFlagsDefault, nullptr));
        if (storage == nullptr) return _fail();
        for (std::size_t i = 0; i < _size; ++i) {
            ::new (static_cast<void*>(storage + i)) T(static_cast<const T&>(_data[i]));
            _noteElement(storage[i]);
            _data[i].~T();
        }
        _memDelete(_data);
        _data = storage;
        _capacity = n;
        return true;
    }

    bool push_back(const T& value) noexcept
    {
        if (_size == _capacity) {
            // The value may be an element of this vector, whose storage is about to move.
            if (_holds(&value)) {
                const T copy(value);
                return push_back(copy);
            }
            if (!reserve(_grownCapacity())) return false;
        }
        ::new (static_cast<void*>(_data + _size)) T(value);
        _noteElement(_data[_size]);
        ++_size;
        return true;
    }

    // Inserts before the element at index (index >= size appends).
    bool insert(std::size_t index, const T& value) noexcept
    {
        if (index >= _size) return push_back(value);
        // The value may be an element of this vector, which moves or shifts under it.
        if (_holds(&value)) {
            const T copy(value);
            return insert(index, copy);
        }
        if (_size == _capacity && !reserve(_grownCapacity())) return false;
        ::new (static_cast<void*>(_data + _size)) T(static_cast<const T&>(_data[_size - 1]));
        _noteElement(_data[_size]);
        for (std::size_t i = _size - 1; i > index; --i) {
            _data[i] = static_cast<const T&>(_data[i - 1]);
            _noteElement(_data[i]);
        }
        _data[index] = value;
        _noteElement(_data[index]);
        ++_size;
        return true;
    }

    // Removes the element at index; the elements behind it move up by one.
    void erase(std::size_t index) noexcept
    {
        if (index >= _size) return;
        for (std::size_t i = index; i + 1 < _size; ++i) {
            _data[i] = static_cast<const T&>(_data[i + 1]);
            _noteElement(_data[i]);
        }
        _data[_size - 1].~T();
        --_size;
    }

    void pop_back() noexcept
    {
        if (_size > 0) _data[--_size].~T();
    }

    void clear() noexcept
    {
        while (_size > 0) _data[--_size].~T();
    }

    // Grows with value-initialised elements or shrinks; false when it cannot grow.
    bool resize(std::size_t n) noexcept
    {
        if (n < _size) {
            while (_size > n) _data[--_size].~T();
            return true;
        }
        if (!reserve(n)) return false;
        while (_size < n) {
            ::new (static_cast<void*>(_data + _size)) T();
            ++_size;
        }
        return true;
    }

    // Makes this a copy of other; on failure this keeps what it could copy.
    bool assign(const tVector& other) noexcept
    {
        if (this == &other) return true;
        clear();
        if (other._failed) _failed = true;
        if (!reserve(other._size)) return false;
        for (std::size_t i = 0; i < other._size; ++i) {
            ::new (static_cast<void*>(_data + i)) T(other._data[i]);
            _noteElement(_data[i]);
            ++_size;
        }
        return true;
    }

    // Exchanges contents and failure records; allocates nothing. Lets a reader
    // fill a fresh list and put it in place only once the whole list was read.
    void swap(tVector& other) noexcept
    {
        std::swap(_data, other._data);
        std::swap(_size, other._size);
        std::swap(_capacity, other._capacity);
        std::swap(_failed, other._failed);
    }

    bool operator==(const tVector& other) const noexcept
    {
        if (_size != other._size) return false;
        for (std::size_t i = 0; i < _size; ++i)
            if (!(_data[i] == other._data[i])) return false;
        return true;
    }

private:
    // An element that keeps its own record of failed growth (a string) and lost
    // memory while it was copied makes the failure the vector's too.
    void _noteElement(const T& element) noexcept
    {
        if constexpr (requires { element.allocationFailed(); }) {
            if (element.allocationFailed()) _failed = true;
        }
    }
    std::size_t _grownCapacity() const noexcept { return _capacity < 4 ? 4 : _capacity * 2; }
    bool _holds(const T* element) const noexcept
    {
        const auto at = reinterpret_cast<std::uintptr_t>(element);
        return at >= reinterpret_cast<std::uintptr_t>(_data) && at < reinterpret_cast<std::uintptr_t>(_data + _size);
    }
    bool _fail() noexcept
    {
        _failed = true;
        return false;
    }
    void _releaseStorage() noexcept
    {
        clear();
        _memDelete(_data);
        _data = nullptr;
        _capacity = 0;
    }

    T* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
    bool _failed = false;
};

// A writable, terminated empty text of the calling thread, for data() of a
// string without storage; it lives in the platform layer, not in the client.
namespace nContainerSupport {
QZPAL_API char* emptyScratch(char) noexcept;
QZPAL_API char16_t* emptyScratch(char16_t) noexcept;
QZPAL_API char32_t* emptyScratch(char32_t) noexcept;
QZPAL_API wchar_t* emptyScratch(wchar_t) noexcept;
}  // namespace nContainerSupport

// A terminated string of code units of type C. Empty strings allocate nothing.
template <class C>
class QZPAL_API tBasicString {
public:
    using value_type = C;
    static_assert(std::is_same_v<C, char> || std::is_same_v<C, char16_t> || std::is_same_v<C, char32_t> ||
                      std::is_same_v<C, wchar_t>,
                  "a string of char, char16_t, char32_t or wchar_t");

    tBasicString() noexcept = default;
    tBasicString(const C* text) noexcept { assign(text); }
    tBasicString(const C* text, std::size_t n) noexcept { assign(text, n); }
    tBasicString(const tBasicString& other) noexcept
    {
        if (other._failed) _failed = true;
        assign(other.data(), other._size);
    }
    tBasicString& operator=(const tBasicString& other) noexcept
    {
        if (this != &other) {
            if (other._failed) _failed = true;
            assign(other.data(), other._size);
        }
        return *this;
    }
    tBasicString& operator=(const C* text) noexcept
    {
        assign(text);
        return *this;
    }
    ~tBasicString() { _memDelete(_data); }

    static std::size_t length(const C* text) noexcept
    {
        std::size_t n = 0;
        if (text != nullptr)
            while (text[n] != C(0)) ++n;
        return n;
    }

    std::size_t size() const noexcept { return _size; }
    std::size_t length() const noexcept { return _size; }
    bool empty() const noexcept { return _size == 0; }
    bool allocationFailed() const noexcept { return _failed; }
    void clearAllocationFailure() noexcept { _failed = false; }
    const C* c_str() const noexcept { return _data != nullptr ? _data : _emptyText(); }
    const C* data() const noexcept { return c_str(); }
    C* data() noexcept { return _data != nullptr ? _data : nContainerSupport::emptyScratch(C(0)); }
    C operator[](std::size_t i) const noexcept { return _data[i]; }
    C& operator[](std::size_t i) noexcept { return _data[i]; }
    const C* begin() const noexcept { return c_str(); }
    const C* end() const noexcept { return c_str() + _size; }

    void clear() noexcept
    {
        _size = 0;
        if (_data != nullptr) _data[0] = C(0);
    }

    bool reserve(std::size_t n) noexcept
    {
        if (n <= _capacity) return true;
        if (n >= static_cast<std::size_t>(-1) / sizeof(C) - 1) return _fail();
        C* storage = static_cast<C*>(_memNewUsingCRT((n + 1) * sizeof(C), kMemFlagsDefault, nullptr));
        if (storage == nullptr) return _fail();
        if (_size > 0) std::memcpy(storage, _data, _size * sizeof(C));
        storage[_size] = C(0);
        _memDelete(_data);
        _data = storage;
        _capacity = n;
        return true;
    }

    bool assign(const C* text) noexcept { return assign(text, length(text)); }
    bool assign(const C* text, std::size_t n) noexcept
    {
        if (text == _data && n == _size) return true;
        if (n > _capacity) {
            // Copy into fresh storage first: text may point into this string.
            tBasicString fresh;
            if (!fresh.reserve(n)) return _fail();
            fresh.append(text, n);
            _swapStorage(fresh);
            return true;
        }
        if (n > 0) std::memmove(_data, text, n * sizeof(C));
        _size = n;
        if (_data != nullptr) _data[_size] = C(0);
        return true;
    }

    bool append(const C* text, std::size_t n) noexcept
    {
        if (n == 0) return true;
        if (_size + n > _capacity) {
            std::size_t grown = _capacity < 15 ? 15 : _capacity * 2;
            if (grown < _size + n) grown = _size + n;
            if (text >= c_str() && text < c_str() + _capacity + 1) {
                tBasicString copy(text, n);
                if (copy.allocationFailed() || !reserve(grown)) return _fail();
                return append(copy.data(), n);
            }
            if (!reserve(grown)) return false;
        }
        std::memcpy(_data + _size, text, n * sizeof(C));
        _size += n;
        _data[_size] = C(0);
        return true;
    }
    bool append(const C* text) noexcept { return append(text, length(text)); }
    bool append(const tBasicString& other) noexcept
    {
        if (other._failed) _failed = true;
        return append(other.c_str(), other._size);
    }
    bool push_back(C c) noexcept { return append(&c, 1); }
    tBasicString& operator+=(const tBasicString& other) noexcept
    {
        append(other);
        return *this;
    }
    tBasicString& operator+=(const C* text) noexcept
    {
        append(text);
        return *this;
    }

    // Byte-wise comparison as unsigned code units; a prefix comes first.
    int compare(const tBasicString& other) const noexcept
    {
        std::size_t n = _size < other._size ? _size : other._size;
        for (std::size_t i = 0; i < n; ++i) {
            auto a = static_cast<std::make_unsigned_t<C>>(c_str()[i]);
            auto b = static_cast<std::make_unsigned_t<C>>(other.c_str()[i]);
            if (a != b) return a < b ? -1 : 1;
        }
        return _size == other._size ? 0 : (_size < other._size ? -1 : 1);
    }
    bool operator==(const tBasicString& other) const noexcept
    {
        return _size == other._size && (_size == 0 || std::memcmp(c_str(), other.c_str(), _size * sizeof(C)) == 0);
    }
    bool operator!=(const tBasicString& other) const noexcept { return !(*this == other); }
    bool operator==(const C* text) const noexcept
    {
        std::size_t n = length(text);
        return _size == n && (n == 0 || std::memcmp(c_str(), text, n * sizeof(C)) == 0);
    }

private:
    // A literal: it has no symbol of its own.
    static const C* _emptyText() noexcept
    {
        if constexpr (std::is_same_v<C, char>)
            return "";
        else if constexpr (std::is_same_v<C, char16_t>)
            return u"";
        else if constexpr (std::is_same_v<C, char32_t>)
            return U"";
        else
            return L"";
    }
    bool _fail() noexcept
    {
        _failed = true;
        return false;
    }
    void _swapStorage(tBasicString& other) noexcept
    {
        std::swap(_data, other._data);
        std::swap(_size, other._size);
        std::swap(_capacity, other._capacity);
    }

    C* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
    bool _failed = false;
};

using tString = tBasicString<char>;
using tWideString = tBasicString<tWideChar>;
