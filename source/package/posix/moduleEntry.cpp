// The module's process-attach step on ELF hosts: after every static object of
// the library is built, the status-description heap is created; it is destroyed
// again before the static objects are, when the library is unloaded.
#include "package/initOrder.h"
#include "status/statusHeapInternal.h"

#include <cstdlib>

namespace {

void detachModule() noexcept { nTALVEN100::destroyLibraryHeap(); }

__attribute__((constructor(TALVEN_INIT_PRIORITY_ATTACH))) void attachModule() noexcept
{
    i32 status = 0;
    nTALVEN100::createLibraryHeap(status);
    // Registered now, after the static objects registered their destruction, so
    // that it runs before them.
    std::atexit(detachModule);
}

}  // namespace
