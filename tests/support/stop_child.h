// Ends a helper server that a test started (Xvfb, dbus-daemon, a keyring):
// POSIX calls, so Linux only.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include "support/eventually.h"

namespace nolt::testing {

// Asks the child to end and reaps it. A server that misses the request (Xvfb
// can lose a SIGTERM that comes just after its start) is killed after grace.
inline void StopChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const bool ended = Eventually([pid] {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    return r == pid || r < 0;
  }, grace);
  if (ended) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace nolt::testing
