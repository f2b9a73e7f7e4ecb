#pragma once
// The library's fork handlers. A fork copies only the thread that calls it: a
// lock another thread held at that moment would stay held in the child for
// good, and what it guards might be half changed. The forking thread takes the
// library's locks before the fork, so that both processes begin with whole
// state and free locks, and both give them back. The locks are taken in one
// fixed order, so that the fork cannot wait for a thread that waits for a lock
// the fork already holds: the symboliser's first (a lookup under it may load
// libdw and so wait for the dynamic loader, which may be running a module's
// constructors that record statuses), then the kept stream identities, the
// status heap last. A thread holds no two of them at once. The platform layer
// and the object broker have handlers of their own for their registries,
// registered when they are loaded and so run after these; nothing waits for
// one of these locks while it holds one of theirs.
namespace nTALVEN100 {

// Registers the handlers once for this loaded image; the C library drops them
// when the library is unloaded.
void registerForkHandlers() noexcept;

}  // namespace nTALVEN100
