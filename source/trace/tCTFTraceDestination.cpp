#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tTrace.h>

#include "configuration/optionText.h"
#include "trace/clientBufferWrite.h"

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
    if (text != nullptr) writeToClientBuffer(*this, text, count, false);
    return *this;
}

iTraceDestination& tCTFTraceDestination::put(const char* text)
{
    // The text goes in up to the limit; its terminator follows when there is room
    // for it, and the position stays on the terminator.
    if (text != nullptr && limit > 0)
        writeToClientBuffer(*this, text, strnlen(text, static_cast<std::size_t>(limit)), true);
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
