// The module's entry into the process on ELF hosts. The runtime builds the
// library's static objects in their fixed order (package/initOrder.h); then
// this constructor runs the process attach. The process detach is registered
// with the runtime at that moment, after every static object registered its
// destruction, so that it runs before they are destroyed, both when the
// library is unloaded with dlclose and when the process exits.
#include <qzpal/callstack.h>

#include "package/initOrder.h"
#include "package/modulePackage.h"

extern "C" {
// The Itanium C++ ABI's registration of exit-time work for one module, and the
// handle of this module: what is registered runs at dlclose of this module, or
// at exit, in the reverse order of registration.
int __cxa_atexit(void (*function)(void*), void* argument, void* module);
extern void* __dso_handle;
}

namespace {

bool gDetachPending = false;

void detachModule(void*) noexcept
{
    if (!gDetachPending) return;
    gDetachPending = false;
    // Code that can never be unloaded is detached only when the process ends.
    if (palCodeStaysLoaded(reinterpret_cast<const void*>(&detachModule))) nTALVEN100::noteProcessEnding();
    nTALVEN100::moduleEntryPoint(nTALVEN100::kReasonProcessDetach);
}

__attribute__((constructor(TALVEN_INIT_PRIORITY_ATTACH))) void attachModule() noexcept
{
    // A refused attach cannot fail the loading on this host: it has been
    // logged, and the module stays without its status-description heap.
    nTALVEN100::moduleEntryPoint(nTALVEN100::kReasonProcessAttach);
    gDetachPending = true;
    __cxa_atexit(&detachModule, nullptr, &__dso_handle);
}

// Should the runtime have had no room for the registration, the detach still
// runs when the module's own finalisers do; otherwise there is nothing left.
__attribute__((destructor(TALVEN_INIT_PRIORITY_ATTACH))) void finalizeModule() noexcept { detachModule(nullptr); }

}  // namespace
