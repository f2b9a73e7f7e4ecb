/*
 * Defines the destructor of the trace destination interface out of line.
 */
#include <talvenp/iTraceDestination.h>

namespace nTALVEN100 {

iTraceDestination::~iTraceDestination() = default;

}  // namespace nTALVEN100
