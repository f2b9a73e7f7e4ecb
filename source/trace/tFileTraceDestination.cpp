#include <talvenp/tFileTraceDestination.h>

namespace nTALVEN100 {

// Not available yet: the option language finds no file destination.
tFileTraceDestination* tFileTraceDestination::getInstance() { return nullptr; }

iTraceDestination& tFileTraceDestination::put(const char*, unsigned int) { return *this; }
iTraceDestination& tFileTraceDestination::put(const char*) { return *this; }
void tFileTraceDestination::configure(int, char**) {}
char* tFileTraceDestination::inquire(char* buffer, unsigned int, unsigned int* length)
{
    if (length != nullptr) *length = 1;
    return buffer;
}
unsigned long tFileTraceDestination::open() { return 0; }
void tFileTraceDestination::close() {}
const char* tFileTraceDestination::getDescription() const { return ""; }

}  // namespace nTALVEN100
