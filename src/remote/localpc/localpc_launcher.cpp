#include "remote/localpc/localpc_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/task.h"

extern char** environ;

namespace nolt::localpc {
namespace {

constexpr size_t kReadChunk = 32 * 1024;
// What a stopped copy still takes from its pipe: what the program wrote
// before it ended, without waiting on a descendant that keeps writing.
constexpr size_t kDrainLimit = 1024 * 1024;

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Error SystemError(const std::string& program, int err) {
  return Error::New("exec \"" + program + "\": " + std::strerror(err));
}

Status MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Close-on-exec, so that programs started at the same time for other
  // requests do not inherit this pipe and keep it open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::New(std::string("pipe: ") + std::strerror(errno)));
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  return Ok();
}

// The whole group first; the program alone when that fails.
void KillGroup(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// What the copying tasks and the grace timer share with Run.
struct Copying {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  bool grace_over = false;
};

// Takes what is already in the pipe, without waiting for more.
void Drain(int fd, BoundedOutput& sink, std::array<char, kReadChunk>& buf) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t taken = 0;
  while (taken < kDrainLimit) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      sink.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // empty, ended, or failed
  }
}

// Copies one stream into sink until its end, a read error, or a signal on
// wake (after which only what is already buffered is taken).
void CopyStream(int fd, int wake, BoundedOutput& sink) {
  std::array<char, kReadChunk> buf;
  std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return Drain(fd, sink, buf);
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      sink.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return;  // end of stream or error
  }
}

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

int ExitCode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return -1;  // killed or dumped: no exit status
}

class PosixLauncher final : public Launcher {
 public:
  Result<int> Run(const Context& ctx, const Command& cmd, BoundedOutput& out, BoundedOutput& err) override {
    if (cmd.argv.empty()) return Fail(SystemError("", ENOENT));
    const std::string& program = cmd.argv[0];
    // A NUL inside a text would silently cut it short in the system call.
    for (const std::string& a : cmd.argv) {
      if (a.find('\0') != std::string::npos) return Fail(SystemError(program, EINVAL));
    }
    if (cmd.cwd.find('\0') != std::string::npos) return Fail(SystemError(program, EINVAL));

    Fd out_r, out_w, err_r, err_w;
    if (auto st = MakePipe(out_r, out_w); !st) return Fail(st.error());
    if (auto st = MakePipe(err_r, err_w); !st) return Fail(st.error());
    Fd wake(::eventfd(0, EFD_CLOEXEC));
    if (wake.get() < 0) return Fail(Error::New(std::string("eventfd: ") + std::strerror(errno)));

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out_w.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err_w.get(), STDERR_FILENO);
    // Nothing of the desktop's own (sockets, files) reaches the program.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    if (!cmd.cwd.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), cmd.cwd.c_str());

    SpawnAttr attr;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigemptyset(&all);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&all, sig);  // fails harmlessly for reserved ones
    }
    // A new session makes the program leader of its own process group (so the
    // group can be ended as a whole) without a controlling terminal.
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setsigdefault(attr.get(), &all);

    std::vector<char*> argv;
    argv.reserve(cmd.argv.size() + 1);
    for (const std::string& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    out_w.Reset();
    err_w.Reset();
    if (rc != 0) return Fail(SystemError(program, rc));

    // The program stays unreaped until this handle is gone (waitid below
    // uses WNOWAIT), so pid keeps naming its group for every kill.
    OnDoneHandle killer = ctx.OnDone([pid] { KillGroup(pid); });

    auto copying = std::make_shared<Copying>();
    copying->running = 2;
    auto start_copy = [&copying, &wake](int fd, BoundedOutput& sink) {
      Go([c = copying, fd, w = wake.get(), &sink] {
        CopyStream(fd, w, sink);
        std::lock_guard lock(c->mu);
        --c->running;
        c->cv.notify_all();
      });
    };
    start_copy(out_r.get(), out);
    start_copy(err_r.get(), err);

    siginfo_t info{};
    int wait_err = 0;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) {
        wait_err = errno;
        killer.Reset();  // pid may no longer be ours
        break;
      }
    }

    if (wait_err == 0) {
      std::unique_lock lock(copying->mu);
      if (copying->running > 0) {
        auto timer = ctx.clock().AfterFunc(kOutputGrace, [c = copying] {
          std::lock_guard l(c->mu);
          c->grace_over = true;
          c->cv.notify_all();
        });
        copying->cv.wait(lock, [&] { return copying->running == 0 || copying->grace_over; });
        lock.unlock();
        timer->Stop();
      }
    }

    // Stop the copying tasks still waiting on descendants' streams.
    const uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    {
      std::unique_lock lock(copying->mu);
      copying->cv.wait(lock, [&] { return copying->running == 0; });
    }

    killer.Reset();  // no kill runs from here on
    if (wait_err != 0) return Fail(Error::New(std::string("wait: ") + std::strerror(wait_err)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCode(info);
  }
};

}  // namespace

Launcher& ProcessLauncher() {
  static PosixLauncher launcher;
  return launcher;
}

}  // namespace nolt::localpc
