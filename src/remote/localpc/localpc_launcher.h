// Starting a program for a local command: its own process group, no standard
// input, both output streams captured, and the whole group ended when the
// request's context ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "remote/localpc/localpc_output.h"

namespace nolt::localpc {

// How long output is still awaited after the program has ended: descendants
// may hold its streams open, and they must not keep the request alive.
inline constexpr Duration kOutputGrace = std::chrono::seconds(1);

struct Command {
  // The program (a bare name is looked up in PATH), then its arguments; never
  // passed through a shell.
  std::vector<std::string> argv;
  // Working directory; empty runs in the desktop's own.
  std::string cwd;
};

class Launcher {
 public:
  virtual ~Launcher() = default;

  // Runs cmd to its end and returns its exit status (-1 when it ended by a
  // signal). Standard output and standard error are copied into out and err,
  // each on a task of its own. When ctx ends before the program does, the
  // program's whole process group (tree) is ended. After the program has ended its
  // streams are awaited at most kOutputGrace more on ctx's clock. Fails with
  // the system's error when the program cannot be started. Any thread; the
  // program has been reaped and no copying task runs once this returns.
  virtual Result<int> Run(const Context& ctx, const Command& cmd, BoundedOutput& out, BoundedOutput& err) = 0;
};

// The launcher on platform::StartChild: each program gets its own process
// group (its tree on Windows), no window, and only its standard streams.
Launcher& ProcessLauncher();

}  // namespace nolt::localpc
