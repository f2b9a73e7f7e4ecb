#pragma once
// Inner parts of the class registry, for tests.

namespace nQZORB100 {

// Run by every registry operation while it holds the registry's lock, when set
// (null for none).
void setRegistryHookForTesting(void (*hook)()) noexcept;

}  // namespace nQZORB100
