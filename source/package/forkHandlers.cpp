/*
 * Holds three library locks across a fork: beforeFork takes them, and inParent and inChild release
 * them in reverse order, differing only in how the heap's lock is given back.
 */
#include "package/forkHandlers.h"

#include "callstack/moduleIdentity.h"
#include "callstack/symbolise.h"
#include "status/statusHeapInternal.h"

#include <pthread.h>

namespace nTALVEN100 {

namespace {

void beforeFork() noexcept
{
    nCallStack::lockSymboliserForFork();
    nCallStack::lockIdentitiesForFork();
    lockLibraryHeapForFork();
}

void inParent() noexcept
{
    unlockLibraryHeapInParent();
    nCallStack::unlockIdentitiesAfterFork();
    nCallStack::unlockSymboliserAfterFork();
}

void inChild() noexcept
{
    unlockLibraryHeapInChild();
    nCallStack::unlockIdentitiesAfterFork();
    nCallStack::unlockSymboliserAfterFork();
}

}  // namespace

void registerForkHandlers() noexcept
{
    static bool registered = false;
    // A failed registration leaves the flag false, so a later call tries again.
    if (!registered) registered = pthread_atfork(beforeFork, inParent, inChild) == 0;
}

}  // namespace nTALVEN100
