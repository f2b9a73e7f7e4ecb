#pragma once
// The process's mappings, read from /proc/self/maps with plain system calls
// into fixed buffers: safe in a signal handler, and without memory of the heap.
#include <qzpal/types.h>

#include "callstack/moduleIdentity.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace nTALVEN100 {
namespace nCallStack {

// One line of the list; a path longer than kMaxModulePath is cut there.
struct tMapping {
    std::uintptr_t start, end;
    u64 offset, inode;
    char permissions[5];
    char path[kMaxModulePath + 1];
};

// Where a reader keeps what it has read: on the stack of an ordinary caller,
// in static memory for a signal handler that may run on a small stack.
struct tMapsBuffers {
    char buffer[2048];
    char line[512];
};

// The lines one by one, from the start of the list.
class tMapsReader {
public:
    explicit tMapsReader(tMapsBuffers& buffers) noexcept
        : _descriptor(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)), _buffers(buffers)
    {}
    ~tMapsReader()
    {
        if (_descriptor >= 0) close(_descriptor);
    }
    tMapsReader(const tMapsReader&) = delete;
    tMapsReader& operator=(const tMapsReader&) = delete;

    bool next(tMapping& mapping) noexcept
    {
        char* const line = _buffers.line;
        std::size_t length = 0;
        for (;;) {
            if (_position == _filled) {
                if (_descriptor < 0) return false;
                const ssize_t got = read(_descriptor, _buffers.buffer, sizeof _buffers.buffer);
                if (got <= 0) return false;
                _position = 0;
                _filled = static_cast<std::size_t>(got);
            }
            const char c = _buffers.buffer[_position++];
            if (c == '\n') break;
            if (length < sizeof _buffers.line - 1) line[length++] = c;  // a longer path is cut
        }
        line[length] = '\0';
        return parse(line, mapping);
    }

private:
    static u64 hex(const char*& at) noexcept
    {
        u64 value = 0;
        for (;; ++at) {
            const char c = *at;
            if (c >= '0' && c <= '9')
                value = value * 16 + static_cast<u64>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value = value * 16 + static_cast<u64>(c - 'a' + 10);
            else
                return value;
        }
    }
    static void skipSpaces(const char*& at) noexcept
    {
        while (*at == ' ') ++at;
    }
    static bool parse(const char* at, tMapping& mapping) noexcept
    {
        mapping.start = static_cast<std::uintptr_t>(hex(at));
        if (*at++ != '-') return false;
        mapping.end = static_cast<std::uintptr_t>(hex(at));
        skipSpaces(at);
        for (u32 i = 0; i < 4; ++i) mapping.permissions[i] = *at != '\0' ? *at++ : '-';
        mapping.permissions[4] = '\0';
        skipSpaces(at);
        mapping.offset = hex(at);
        skipSpaces(at);
        while (*at != ' ' && *at != '\0') ++at;  // device
        skipSpaces(at);
        mapping.inode = 0;
        while (*at >= '0' && *at <= '9') mapping.inode = mapping.inode * 10 + static_cast<u64>(*at++ - '0');
        skipSpaces(at);
        std::size_t i = 0;
        for (; at[i] != '\0' && i < kMaxModulePath; ++i) mapping.path[i] = at[i];
        mapping.path[i] = '\0';
        return true;
    }

    int _descriptor;
    tMapsBuffers& _buffers;
    std::size_t _position = 0;
    std::size_t _filled = 0;
};

}  // namespace nCallStack
}  // namespace nTALVEN100
