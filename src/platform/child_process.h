// Child processes: started from an argument vector (never through a shell),
// without a window, their standard streams and any further pipes connected as
// asked, waited for, and ended together with everything they started.
//
// Linux: posix_spawnp; the child leads a new session and process group, gets
// only the descriptors asked for, default signal dispositions and an empty
// signal mask; the group is ended with SIGKILL. Windows: CreateProcessW with
// CREATE_NO_WINDOW and an explicit list of inherited handles; further pipes
// reach the child as entries 3, 4, ... of its C runtime's descriptor table;
// the tree is ended with "taskkill.exe /T /F /PID".
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace nolt::platform {

// Our end of a pipe, one direction, closed with the object. Read, ReadReady
// and Write each run on one thread at a time; Cancel on any thread.
class Pipe {
 public:
  struct Impl;
  explicit Pipe(std::unique_ptr<Impl> impl);
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Up to size bytes, waiting until some arrive; 0 at the end of the stream.
  // Fails with Error::Canceled() once Cancel was called.
  Result<size_t> Read(char* buf, size_t size);
  // Up to size bytes already in the pipe, without waiting; 0 when there are
  // none or the stream has ended. Works after Cancel too.
  Result<size_t> ReadReady(char* buf, size_t size);
  // All of bytes, waiting for room until deadline (then Error::Deadline());
  // Error::Canceled() when it would wait after Cancel.
  Status Write(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  // Wakes a waiting Read or Write and fails every later wait; never undone.
  void Cancel();
  bool Cancelled() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Both ends of a new pipe inside this process: first the read end. buffer:
// about how many bytes it holds before a write waits (the system rounds it);
// 0: the system's default.
Result<std::pair<std::unique_ptr<Pipe>, std::unique_ptr<Pipe>>> MakePipe(size_t buffer = 0);

enum class ChildStream {
  kNull,     // the null device
  kPipe,     // a pipe to or from us
  kInherit,  // ours
};

// A further pipe, seen from the child.
enum class ChildPipe {
  kIn,   // the child reads, we write
  kOut,  // the child writes, we read
};

struct ChildOptions {
  // The program (a bare name is looked up the way the system does: PATH; on
  // Windows CreateProcess's order, ".exe" added), then its arguments.
  std::vector<std::string> argv;
  std::string cwd;  // empty: ours
  // Variables set in the child's environment (name, value), each replacing
  // one of ours by the same name (on Windows matched without case); the rest
  // of ours is passed as it is.
  std::vector<std::pair<std::string, std::string>> env;
  ChildStream in = ChildStream::kNull;
  ChildStream out = ChildStream::kNull;
  ChildStream err = ChildStream::kNull;
  // The child's descriptors 3, 4, ... in order.
  std::vector<ChildPipe> extra;
  // Linux: the child leads a new session and process group, which EndTree
  // ends as a whole. Off: it stays in ours (and EndTree ends it alone).
  bool own_group = true;
};

class Child {
 public:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  // Never ends the process. On Linux it reaps one Wait saw end; one never
  // waited for stays a zombie until this process ends.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Our ends of the streams asked as kPipe (null otherwise) and of extra, in
  // its order. The caller may move them out.
  std::unique_ptr<Pipe> in, out, err;
  std::vector<std::unique_ptr<Pipe>> extra;

  int Pid() const;
  // Waits for the process to end: its exit status (-1 when a signal ended
  // it). Once only, on one thread. The process id stays this process's
  // until the Child is gone.
  Result<int> Wait();
  // Ends the process and what it started: its process group (Linux, also
  // after Wait, as long as the Child lives), its tree through "taskkill.exe
  // /T /F /PID" run hidden (Windows); the process alone when that fails. Any
  // thread, any number of times, while the Child lives.
  void EndTree();

 private:
  friend Result<std::unique_ptr<Child>> StartChild(const struct ChildOptions& options);
  std::unique_ptr<Impl> impl_;
};

// Starts a child; fails with "exec \"<program>\": <the system's reason>"
// (an invalid parameter for a NUL in a text or an empty name or "=" in a
// variable's name).
Result<std::unique_ptr<Child>> StartChild(const ChildOptions& options);

// The full path of this program's own executable.
Result<std::string> ProgramPath();
// The first file named name (on Windows with each extension of PATHEXT too)
// in the folders of PATH that may be run; none: empty.
std::string FindOnSearchPath(std::string_view name);
// The value of an environment variable of this process, UTF-8; empty when
// unset.
std::string EnvironmentValue(const char* name);
// Whether path names a file (not a folder) this user may run.
bool CanRun(const std::string& path);
// name as an executable's file name: ".exe" added on Windows.
std::string ExecutableName(std::string_view name);

}  // namespace nolt::platform
