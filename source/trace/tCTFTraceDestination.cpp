#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tTrace.h>

#include "configuration/optionText.h"

#include <cstring>

namespace nTALVEN100 {

tCTFTraceDestination::tCTFTraceDestination(char* clientBuffer, long& clientPosition, long size, tStatus2*) noexcept
    : internal::tClientBuffer{clientBuffer, &clientPosition, size - 1}
{
    if (_hasRoom()) buffer[limit] = '\0';
}

tCTFTraceDestination::~tCTFTraceDestination()
{
    tTrace& engine = tTrace::getInstance();
    if (engine.getDestination() != this) return;
    engine.configure("--destination pal");
    // Applying the option text needs a little memory; when even that is missing,
    // switch directly, so the engine never keeps a destination that is gone.
    if (engine.getDestination() == this) engine.setDestination(tPALTraceDestination::getInstance());
}

iTraceDestination& tCTFTraceDestination::put(const char* text, unsigned int count)
{
    // The position is read once: threads that trace without the mutex may
    // write here at once, and none of them may write outside the buffer.
    const long at = *position;
    if (text == nullptr || buffer == nullptr || at < 0 || at >= limit) return *this;
    const std::size_t room = static_cast<std::size_t>(limit - at);
    const std::size_t n = count < room ? count : room;
    std::memcpy(buffer + at, text, n);
    *position = at + static_cast<long>(n);
    return *this;
}

iTraceDestination& tCTFTraceDestination::put(const char* text)
{
    // The text goes in up to the limit; its terminator follows when there is room
    // for it, and the position stays on the terminator.
    const long at = *position;
    if (text == nullptr || buffer == nullptr || at < 0 || at >= limit) return *this;
    const std::size_t room = static_cast<std::size_t>(limit - at);
    const std::size_t n = strnlen(text, room);
    std::memcpy(buffer + at, text, n);
    const long end = at + static_cast<long>(n);
    *position = end;
    if (end < limit) buffer[end] = '\0';
    return *this;
}

void tCTFTraceDestination::configure(int, char**) {}

char* tCTFTraceDestination::inquire(char* outBuffer, unsigned int size, unsigned int* length)
{
    tOptionTextWriter writer(outBuffer, size);
    writer.put(" --destination ctf");
    return writer.finish(length);
}

unsigned long tCTFTraceDestination::open() { return 1; }

void tCTFTraceDestination::close() {}

const char* tCTFTraceDestination::getDescription() const { return "CTF log file"; }

}  // namespace nTALVEN100
