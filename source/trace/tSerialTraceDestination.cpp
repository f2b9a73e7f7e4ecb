#include <talvenp/tSerialTraceDestination.h>

namespace nTALVEN100 {

// Not available yet: the option language finds no serial destination.
tSerialTraceDestination* tSerialTraceDestination::getInstance() { return nullptr; }

iTraceDestination& tSerialTraceDestination::put(const char*, unsigned int) { return *this; }
iTraceDestination& tSerialTraceDestination::put(const char*) { return *this; }
void tSerialTraceDestination::configure(int, char**) {}
char* tSerialTraceDestination::inquire(char* buffer, unsigned int, unsigned int* length)
{
    if (length != nullptr) *length = 1;
    return buffer;
}
unsigned long tSerialTraceDestination::open() { return 0; }
void tSerialTraceDestination::close() {}
const char* tSerialTraceDestination::getDescription() const { return ""; }

}  // namespace nTALVEN100
