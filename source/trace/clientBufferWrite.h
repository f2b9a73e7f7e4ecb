#pragma once
#include <talvenp/internal/traceSiteState.h>

#include <cstddef>
#include <cstring>

namespace nTALVEN100 {

// Writes up to length characters of text into a client's buffer at its
// position, as far as its limit allows, and a terminator after them when room
// remains (terminated); the position then stands after the text. The position
// is read once and only a position inside the buffer is stored: threads that
// trace without the mutex may write here at once, and none of them may write
// outside the buffer.
inline void writeToClientBuffer(internal::tClientBuffer& client, const char* text, std::size_t length,
                                bool terminated) noexcept
{
    const long at = *client.position;
    if (client.buffer == nullptr || at < 0 || at >= client.limit) return;
    const std::size_t room = static_cast<std::size_t>(client.limit - at);
    const std::size_t n = length < room ? length : room;
    std::memcpy(client.buffer + at, text, n);
    const long end = at + static_cast<long>(n);
    *client.position = end;
    if (terminated && end < client.limit) client.buffer[end] = '\0';
}

}  // namespace nTALVEN100
