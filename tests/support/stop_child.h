// Ends a helper server that a test started (Xvfb, dbus-daemon, a keyring):
// POSIX calls, so Linux only.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace nolt::testing {

// Asks the child to end and reaps it. A server that misses the request (Xvfb
// can lose a SIGTERM that comes just after its start) is killed after grace.
inline void StopChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || r < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace nolt::testing
