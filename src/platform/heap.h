// The process's heap: hands freed pages back to the system.
#pragma once

namespace nolt::platform {

// Returns the free pages amid the heap to the system (glibc keeps what lies
// between live blocks until asked). Costs a walk over the heap: for after a
// large transient allocation (a long document read and let go), not per
// frame.
void ReleaseFreedMemory();

}  // namespace nolt::platform
