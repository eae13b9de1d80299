// What the system tells of processes: how many handles, sockets and threads
// this one holds (what leak checks compare before and after), and whether
// another one still runs.
//
// Linux: /proc. Windows: a walk over this process's own handle values,
// by kind; a Toolhelp snapshot of the threads; the other process's object.
#pragma once

#include <cstddef>

#include "base/error.h"

namespace nolt::platform {

// What this process holds open for input and output: every descriptor
// (Linux); the handles of files, pipes, sockets, devices and I/O completion
// ports (Windows), leaving out the events, semaphores and the like that the
// C runtime's threads and locks make for themselves and keep while a thread
// lives. Sockets are among them on both systems.
Result<size_t> CountOpenHandles();
// Open sockets of this process; fails where the system cannot tell them from
// other handles (Windows).
Result<size_t> CountOpenSockets();
// Threads of this process, the calling one included.
Result<size_t> CountThreads();
// Whether the process with this id still runs: false once it has ended (on
// Linux also while it waits to be reaped) or when there is none.
bool ProcessRunning(int pid);

}  // namespace nolt::platform
