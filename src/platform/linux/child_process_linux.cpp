/*
 * Starts programs with posix_spawnp and exchanges data with them through pipes whose waits can be
 * cancelled. StartChild makes a pipe for each stream asked for, passes one end to the new process
 * and keeps the other in the Child as a Pipe. A Pipe tries its system call first and sleeps in
 * poll only when that would block, watching an eventfd beside its descriptor so that Cancel can
 * wake it. Child then splits the end of a process in two: Wait observes it and the destructor
 * reaps it. The last functions look up programs and environment values.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace nolt::platform {
namespace {

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.fd_, -1));
    return *this;
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held so far and takes over fd; without an argument it just leaves the
  // object empty.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Error Errno(std::string_view what, int err) { return Error::New(std::string(what) + ": " + std::strerror(err)); }

Error ExecError(const std::string& program, int err) {
  return Error::New("exec \"" + program + "\": " + std::strerror(err));
}

// Close-on-exec, so that children started meanwhile for others do not
// inherit the pipe and keep it open.
Status NewPipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Errno("pipe", errno));
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  return Ok();
}

// Ties the action list to a scope, so that each early return of StartChild frees it. Copying is
// off because two objects would destroy the same list.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&a_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&a_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

// Folders usually carry the execute bit too, so access alone would accept them. The error_code
// overloads turn a failed lookup into an answer instead of an exception.
bool Runnable(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::exists(file, ec) && !std::filesystem::is_directory(file, ec) &&
         ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

// [SECTION] Pipe

struct Pipe::Impl {
  Fd fd;    // non-blocking
  Fd wake;  // an eventfd, readable once cancelled

  // Waits until fd has events or the pipe is cancelled; false when cancelled.
  Result<bool> Await(short events, int timeout_ms) {
    std::array<pollfd, 2> fds{{{fd.get(), events, 0}, {wake.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) return Fail(Errno("poll", errno));
    // Cancellation wins when both descriptors are ready. A timeout or a signal also gives true, so
    // callers must retry their system call and check the time themselves.
    return fds[1].revents == 0;
  }
};

Pipe::Pipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pipe::~Pipe() = default;

// Blocks until there is data and may return fewer bytes than size; 0 means that the writers have
// closed their end. Cancellation is checked before each read, so a cancelled pipe gives Canceled
// even while data is waiting.
Result<size_t> Pipe::Read(char* buf, size_t size) {
  for (;;) {
    if (Cancelled()) return Fail(Error::Canceled());
    const ssize_t n = ::read(impl_->fd.get(), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Fail(Errno("read", errno));
    Result<bool> live = impl_->Await(POLLIN, -1);
    if (!live) return Fail(live.error());
    if (!*live) return Fail(Error::Canceled());
  }
}

// Never waits and does not look at the cancellation, so it still works after Cancel. 0 means
// either that nothing is there now or that the stream has ended.
Result<size_t> Pipe::ReadReady(char* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(impl_->fd.get(), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return Fail(Errno("read", errno));
  }
}

// Sends all bytes or fails, in which case a part may already have gone out. Deadline and
// cancellation are looked at only when the pipe takes nothing, so bytes that fit at once are
// written even after the deadline.
Status Pipe::Write(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  while (!bytes.empty()) {
    const ssize_t n = ::write(impl_->fd.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(Errno("write", errno));
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= 0ms) return Fail(Error::Deadline());
    // The cast to milliseconds rounds down, and the added 1 makes up for it: with 5.7 ms left poll
    // waits 6, not 5, and the next check finds the deadline passed. The cap keeps the value within
    // int, and the loop waits again if needed.
    Result<bool> live = impl_->Await(POLLOUT, static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30)));
    if (!live) return Fail(live.error());
    if (!*live) return Fail(Error::Canceled());
  }
  return Ok();
}

// Nothing reads the eventfd back, so it stays readable: a cancellation is final, and repeating it
// changes nothing.
void Pipe::Cancel() {
  const uint64_t one = 1;
  while (::write(impl_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// A poll with no timeout only peeks at the eventfd and leaves it set for the other waiters.
bool Pipe::Cancelled() const {
  pollfd p{impl_->wake.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

namespace {

// Takes ownership of fd, which is closed if the eventfd cannot be made. Non-blocking mode belongs
// to this end of the pipe alone, so a child's end stays blocking, as ordinary programs expect.
Result<std::unique_ptr<Pipe>> OurEnd(Fd fd) {
  auto impl = std::make_unique<Pipe::Impl>();
  impl->wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (impl->wake.get() < 0) return Fail(Errno("eventfd", errno));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  impl->fd = std::move(fd);
  return std::make_unique<Pipe>(std::move(impl));
}

}  // namespace

Result<std::pair<std::unique_ptr<Pipe>, std::unique_ptr<Pipe>>> MakePipe(size_t buffer) {
  Fd r, w;
  if (auto st = NewPipe(r, w); !st) return Fail(st.error());
  // The size is a wish: if the kernel refuses it, the pipe keeps its default capacity.
  if (buffer > 0) ::fcntl(w.get(), F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(buffer, 1 << 30)));
  auto read_end = OurEnd(std::move(r));
  if (!read_end) return Fail(read_end.error());
  auto write_end = OurEnd(std::move(w));
  if (!write_end) return Fail(write_end.error());
  return std::pair{std::move(*read_end), std::move(*write_end)};
}

// [SECTION] Child

struct Child::Impl {
  pid_t pid = -1;
  bool own_group = true;
  bool exited = false;           // seen by Wait, not yet reaped
  std::atomic<bool> lost{false};  // Wait failed: the pid may no longer be ours
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Child::~Child() {
  // Only an end that Wait has seen is reaped, so the destructor does not block on a running
  // program. This also covers a Child dropped by an early return of StartChild, whose pid is still
  // -1.
  if (!impl_->exited) return;
  int status = 0;
  while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int Child::Pid() const { return impl_->pid; }

// Blocks until the program ends: exit code 3 gives 3, an end by signal gives -1.
Result<int> Child::Wait() {
  // WNOWAIT keeps the ended process unreaped until the destructor, so its
  // pid names it (and its group) for every EndTree till then.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      impl_->lost = true;
      return Fail(Errno("wait", errno));
    }
  }
  impl_->exited = true;
  return info.si_code == CLD_EXITED ? info.si_status : -1;  // killed or dumped: no exit status
}

// A negative pid addresses a process group: for pid 500, kill(-500) reaches the program and those
// descendants that stayed in its group. That relies on the program leading its own group, hence
// the check of own_group.
void Child::EndTree() {
  if (impl_->lost) return;
  // The whole group first; the program alone when that fails.
  if (!impl_->own_group || ::kill(-impl_->pid, SIGKILL) != 0) ::kill(impl_->pid, SIGKILL);
}

namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

bool ValidVariables(const Variables& vars) {
  return std::ranges::all_of(vars, [](const auto& v) {
    // An '=' in a name would move the split: name "A=B" with value "c" would be read as A with
    // value "B=c". The explicit length 2 keeps the NUL in the searched set, where a plain literal
    // would end before it.
    return !v.first.empty() && v.first.find_first_of(std::string_view("=\0", 2)) == std::string::npos &&
           v.second.find('\0') == std::string::npos;
  });
}

// Our environment as "name=value" entries, each of vars replacing ours by
// its name.
std::vector<std::string> EnvironmentWith(const Variables& vars) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::ranges::none_of(vars, [&](const auto& v) { return v.first == name; })) out.emplace_back(entry);
  }
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

// Checks the options, collects the pipes and file actions, then spawns. Until the spawn succeeds
// no process exists, so an early return only has to let the local owners close their descriptors.
Result<std::unique_ptr<Child>> StartChild(const ChildOptions& options) {
  if (options.argv.empty()) return Fail(ExecError("", ENOENT));
  const std::string& program = options.argv[0];
  // A NUL inside a text would silently cut it short in the system call.
  for (const std::string& a : options.argv) {
    if (a.find('\0') != std::string::npos) return Fail(ExecError(program, EINVAL));
  }
  if (options.cwd.find('\0') != std::string::npos) return Fail(ExecError(program, EINVAL));
  if (!ValidVariables(options.env)) return Fail(ExecError(program, EINVAL));

  // The child's ends sit above every descriptor they are moved to, so no
  // dup2 below overwrites another's source.
  const int first_free = 3 + static_cast<int>(options.extra.size());
  auto lift = [first_free](Fd& fd) -> Status {
    // The duplicate lands at 10 or above, or higher still with more than seven extra pipes. It
    // stays close-on-exec, while the copy that dup2 makes in the child does not, so only the
    // target number survives the exec.
    const int high = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, std::max(first_free, 10));
    if (high < 0) return Fail(Errno("fcntl", errno));
    fd.Reset(high);
    return Ok();
  };

  SpawnActions actions;
  std::vector<Fd> theirs;  // the child's ends, closed here once it started
  auto child = std::make_unique<Child>(std::make_unique<Child::Impl>());
  // Makes one pipe for the child's descriptor target and returns our end. The action stores just
  // the number of the child's end, so that end has to stay open in theirs until the spawn has run.
  auto connect = [&](int target, bool child_reads) -> Result<std::unique_ptr<Pipe>> {
    Fd r, w;
    if (auto st = NewPipe(r, w); !st) return Fail(st.error());
    Fd& their = child_reads ? r : w;
    if (auto st = lift(their); !st) return Fail(st.error());
    posix_spawn_file_actions_adddup2(actions.get(), their.get(), target);
    theirs.push_back(std::move(their));
    return OurEnd(std::move(child_reads ? w : r));
  };
  const std::array<std::pair<ChildStream, std::unique_ptr<Pipe>*>, 3> streams{
      {{options.in, &child->in}, {options.out, &child->out}, {options.err, &child->err}}};
  // The index is the descriptor number: 0 input, 1 output, 2 errors. A kind that is neither kNull
  // nor kPipe adds no action, and the program then shares our own descriptor.
  for (int target = 0; target < 3; ++target) {
    const auto& [kind, slot] = streams[static_cast<size_t>(target)];
    if (kind == ChildStream::kNull) {
      posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (kind == ChildStream::kPipe) {
      auto end = connect(target, target == 0);
      if (!end) return Fail(end.error());
      *slot = std::move(*end);
    }
  }
  for (size_t i = 0; i < options.extra.size(); ++i) {
    auto end = connect(3 + static_cast<int>(i), options.extra[i] == ChildPipe::kIn);
    if (!end) return Fail(end.error());
    child->extra.push_back(std::move(*end));
  }
  // Nothing else of ours (sockets, files) reaches the program.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), first_free);
  // Runs in the child before the exec, so our own folder stays the same and a relative program
  // path is resolved from cwd.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd.c_str());

  SpawnAttr attr;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigemptyset(&all);
  // Ignored signals and the signal mask both survive an exec, so without the reset the program
  // would inherit ours. SIGKILL and SIGSTOP are left out because their handling cannot be changed.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&all, sig);  // fails harmlessly for reserved ones
  }
  // A new session makes the program leader of its own process group (so the
  // group can be ended as a whole) without a controlling terminal.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(attr.get(), flags);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &all);

  // The pointers borrow the strings of options, which outlive the call; the const_cast only fits
  // the C signature.
  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // envp below points into these strings, so env must live until the spawn returns. Without extra
  // variables our environ is passed as it is.
  const std::vector<std::string> env = options.env.empty() ? std::vector<std::string>() : EnvironmentWith(options.env);
  std::vector<char*> envp;
  if (!options.env.empty()) {
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(),
                                options.env.empty() ? environ : envp.data());
  // Our copies of the child's ends must go now: while we held a write end, reading the program's
  // output would never reach its end.
  theirs.clear();
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return Fail(ExecError(program, rc));
  child->impl_->pid = pid;
  child->impl_->own_group = options.own_group;
  return child;
}

// [SECTION] Finding programs

Result<std::string> ProgramPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Errno("/proc/self/exe", ec.value()));
  return self.string();
}

// Gives the first runnable match in PATH order, or an empty string. Empty entries are skipped, so
// "/usr/bin::/bin" tries two folders and never the current one. The default list serves only an
// unset PATH; an empty one finds nothing.
std::string FindOnSearchPath(std::string_view name) {
  if (name.empty()) return {};
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t from = 0; from <= dirs.size();) {
    size_t to = dirs.find(':', from);
    if (to == std::string_view::npos) to = dirs.size();
    const std::string_view dir = dirs.substr(from, to - from);
    from = to + 1;
    if (dir.empty()) continue;
    const std::filesystem::path file = std::filesystem::path(std::string(dir)) / std::string(name);
    if (Runnable(file)) return file.string();
  }
  return {};
}

// An unset variable and an empty one both give an empty string.
std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool CanRun(const std::string& path) { return Runnable(path); }

// Programs need no file suffix on Linux, so the name stays as it is.
std::string ExecutableName(std::string_view name) { return std::string(name); }

}  // namespace nolt::platform
