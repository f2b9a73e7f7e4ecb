#pragma once
// Inner parts of the synchronisation objects, for tests.

// Run by syncOpen and syncClose of shared objects while they hold the lock of
// the registry of shared objects, when set (null for none).
void setSyncRegistryHookForTesting(void (*hook)()) noexcept;
