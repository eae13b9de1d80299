// The single-instance channel on a Unix socket. The socket lives in an
// owner-only folder and is guarded by a lock file held while serving, so a
// socket left behind by a crashed copy is replaced, never a live one.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/task.h"
#include "base/text/strings.h"
#include "platform/single_instance.h"

namespace nolt::single {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kBacklog = 16;
constexpr size_t kReadChunk = 512;
// Pause after a failed accept (out of descriptors, say) before trying again:
// the condition passes as connections end, and a tight loop would spin.
constexpr int kAcceptPauseMs = 100;

Error osError(std::string text, int err) {
  return Error::Wrap(std::move(text), Error::New(std::generic_category().message(err)));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Milliseconds left until the deadline, for poll; 0 once it has passed.
int msLeft(SteadyTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits until fd is ready for events or the deadline passes.
Status waitFor(int fd, short events, SteadyTime deadline) {
  for (;;) {
    const int ms = msLeft(deadline);
    if (ms == 0) return Fail(Error::Wrap("время обмена истекло", Error::Deadline()));
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(osError("ошибка канала", errno));
    if (n > 0) return Ok();
  }
}

Status writeAll(int fd, std::string_view data, SteadyTime deadline) {
  while (!data.empty()) {
    if (Status s = waitFor(fd, POLLOUT, deadline); !s) return s;
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Fail(Error::Wrap("не удалось отправить", Error::Transport(
                                           std::generic_category().message(errno))));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

struct LineRead {
  std::string text;     // up to the line feed, without it
  bool complete = false;  // the line feed came
  bool too_long = false;  // more than the limit without a line feed
  Status status;
};

// Reads up to and including the first line feed. limit 0: no limit.
LineRead readLine(int fd, SteadyTime deadline, size_t limit) {
  LineRead r;
  char buf[kReadChunk];
  for (;;) {
    if (Status s = waitFor(fd, POLLIN, deadline); !s) {
      r.status = s;
      return r;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      r.status = Fail(Error::Transport(std::generic_category().message(errno)));
      return r;
    }
    if (n == 0) {
      r.status = Fail(Error::Transport("соединение закрыто до конца строки"));
      return r;
    }
    const std::string_view chunk(buf, static_cast<size_t>(n));
    const size_t lf = chunk.find('\n');
    r.text.append(chunk.substr(0, lf));
    if (limit != 0 && r.text.size() > limit) {
      r.too_long = true;
      r.status = Fail("слишком длинный запрос");
      return r;
    }
    if (lf != std::string_view::npos) {
      r.complete = true;
      return r;
    }
  }
}

std::string lockPath(const std::string& socket_path) { return socket_path + ".lock"; }

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Fail("путь канала слишком длинный: " + path);
  path.copy(addr.sun_path, path.size());
  return addr;
}

// A connection to the running copy; gives up after kDialTimeout.
Result<Fd> dial(const std::string& data_dir) {
  Result<std::string> path = SocketPath(data_dir);
  if (!path) return Fail(path.error());
  Result<sockaddr_un> addr = addressOf(*path);
  if (!addr) return Fail(addr.error());
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fail(osError("не удалось открыть канал", errno));
  // A blocking connect waits for room in the backlog at most this long.
  const timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kDialTimeout).count(), 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS) {
      return Fail(Error::Wrap("запущенная копия не отвечает", Error::Deadline()));
    }
    return Fail(Error::Wrap("нет связи с запущенной копией",
                            Error::Transport(std::generic_category().message(errno))));
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

// The handlers shared by the accept task and the connection tasks.
struct Handlers {
  CommandFn command;
  ReplyFn reply;
};

// The count of connections being served, shared by the accept task and the
// connection tasks (which may outlive the listener).
struct Serving {
  std::atomic<size_t> count{0};
  std::atomic<size_t> accept_errors{0};
  Fd freed;  // eventfd written when a connection's task ends
};

void serve(Fd conn, const std::shared_ptr<const Handlers>& h, std::chrono::milliseconds timeout) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
      !PeerAllowed(peer, geteuid())) {
    return;
  }
  const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  LineRead line = readLine(conn.get(), deadline, kMaxRequestLine);
  if (line.too_long) return;
  if (!line.complete && line.text.empty()) return;
  const std::string request(TrimSpace(line.text));
  std::string answer = h->reply ? h->reply(request) : "ok";
  answer.push_back('\n');
  if (!writeAll(conn.get(), answer, deadline)) return;
  if (h->command) h->command(request);
}

}  // namespace

struct Instance::Listener {
  Fd socket;
  Fd wake;  // eventfd that ends the accept task
  Fd lock;  // held while this process serves the channel
  std::string path;
  std::shared_ptr<const Handlers> handlers;
  ServeLimits limits;
  std::shared_ptr<Serving> serving = std::make_shared<Serving>();
  std::mutex release_mu;
  bool released = false;  // guarded by release_mu
};

namespace {

// Takes the channel: the lock file first, then a fresh socket in its place.
Result<std::unique_ptr<Instance::Listener>> listen(const std::string& data_dir) {
  Result<std::string> path = SocketPath(data_dir);
  if (!path) return Fail(path.error());
  Result<sockaddr_un> addr = addressOf(*path);
  if (!addr) return Fail(addr.error());

  auto ln = std::make_unique<Instance::Listener>();
  ln->path = *path;
  ln->lock = Fd(open(lockPath(*path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (ln->lock.get() < 0) return Fail(osError("не удалось открыть файл блокировки канала", errno));
  if (flock(ln->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fail("канал уже занят другой копией программы");
    return Fail(osError("не удалось занять канал", errno));
  }
  // Holding the lock, any socket file here is a leftover of a copy that died.
  if (unlink(path->c_str()) != 0 && errno != ENOENT) {
    return Fail(osError("не удалось убрать старый канал", errno));
  }
  ln->socket = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (ln->socket.get() < 0) return Fail(osError("не удалось открыть канал", errno));
  if (bind(ln->socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return Fail(osError("не удалось создать канал", errno));
  }
  if (::listen(ln->socket.get(), kBacklog) != 0) {
    const int err = errno;
    unlink(path->c_str());
    return Fail(osError("не удалось создать канал", err));
  }
  ln->wake = Fd(eventfd(0, EFD_CLOEXEC));
  ln->serving->freed = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (ln->wake.get() < 0 || ln->serving->freed.get() < 0) {
    const int err = errno;
    unlink(path->c_str());
    return Fail(osError("не удалось создать канал", err));
  }
  return ln;
}

// Waits kAcceptPauseMs; true when Release asked the accept task to end.
bool pauseUnlessReleased(const Instance::Listener* ln) {
  pollfd p{ln->wake.get(), POLLIN, 0};
  return poll(&p, 1, kAcceptPauseMs) > 0;
}

// Accepts while fewer than limits.max_serving connections are served; the
// rest wait in the backlog. No error ends the loop: only Release does.
void acceptLoop(Instance::Listener* ln) {
  const std::shared_ptr<Serving> serving = ln->serving;
  for (;;) {
    const bool room = serving->count.load() < ln->limits.max_serving;
    // A negative descriptor is skipped by poll: when full, only wake and freed count.
    pollfd fds[3] = {{ln->wake.get(), POLLIN, 0},
                     {serving->freed.get(), POLLIN, 0},
                     {room ? ln->socket.get() : -1, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      if (pauseUnlessReleased(ln)) return;
      continue;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      uint64_t n = 0;
      (void)!read(serving->freed.get(), &n, sizeof n);
    }
    if (!room || fds[2].revents == 0) continue;
    Fd conn(accept4(ln->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.get() < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      serving->accept_errors.fetch_add(1);
      if (pauseUnlessReleased(ln)) return;
      continue;
    }
    serving->count.fetch_add(1);
    Go([fd = conn.release(), h = ln->handlers, serving, timeout = ln->limits.timeout] {
      serve(Fd(fd), h, timeout);
      serving->count.fetch_sub(1);
      const uint64_t one = 1;
      (void)!write(serving->freed.get(), &one, sizeof one);
    });
  }
}

}  // namespace

Instance::Instance(std::unique_ptr<Listener> ln) : ln_(std::move(ln)) {
  accept_ = std::thread(acceptLoop, ln_.get());
}

Instance::~Instance() { Release(); }

Instance::Stats Instance::stats() const {
  if (!ln_) return {};
  return Stats{ln_->serving->count.load(), ln_->serving->accept_errors.load()};
}

void Instance::Release() {
  if (!ln_) return;
  std::lock_guard lock(ln_->release_mu);
  if (ln_->released) return;
  ln_->released = true;
  const uint64_t one = 1;
  (void)!write(ln_->wake.get(), &one, sizeof one);
  if (accept_.joinable()) accept_.join();
  unlink(ln_->path.c_str());
  ln_->socket.reset();
  ln_->wake.reset();
  ln_->lock.reset();  // last: the socket file is gone before another copy may take over
}

Answer Request(const std::string& data_dir, std::string_view request) {
  Result<Fd> fd = dial(data_dir);
  if (!fd) return {{}, Fail(fd.error())};
  const SteadyTime deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  std::string line(request);
  line.push_back('\n');
  if (Status s = writeAll(fd->get(), line, deadline); !s) return {{}, s};
  LineRead r = readLine(fd->get(), deadline, 0);
  return {std::string(TrimSpace(r.text)), r.complete ? Ok() : r.status};
}

Result<std::unique_ptr<Instance>> AcquireWithReply(const std::string& data_dir, CommandFn command,
                                                   ReplyFn reply, ServeLimits limits) {
  Answer shown = Request(data_dir, "show");
  if (shown.status && shown.text == "ok") return std::unique_ptr<Instance>();
  Result<std::unique_ptr<Instance::Listener>> ln = listen(data_dir);
  if (!ln) return Fail(ln.error());
  (*ln)->handlers = std::make_shared<const Handlers>(Handlers{std::move(command), std::move(reply)});
  (*ln)->limits = limits;
  if ((*ln)->limits.max_serving == 0) (*ln)->limits.max_serving = 1;
  return std::unique_ptr<Instance>(new Instance(std::move(*ln)));
}

std::string SocketFolder(const char* xdg_runtime_dir) {
  if (xdg_runtime_dir && xdg_runtime_dir[0] == '/') return std::string(xdg_runtime_dir) + "/nolt";
  return "/tmp/nolt-" + std::to_string(geteuid());
}

Status EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(osError("не удалось создать папку канала " + path, errno));
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Fail(osError("папка канала недоступна " + path, errno));
  if (!S_ISDIR(st.st_mode)) return Fail("папка канала не является папкой: " + path);
  if (st.st_uid != geteuid()) return Fail("папка канала принадлежит другому пользователю: " + path);
  if ((st.st_mode & 077) != 0) return Fail("папка канала доступна другим пользователям: " + path);
  return Ok();
}

Result<std::string> SocketPath(const std::string& data_dir) {
  const std::string folder = SocketFolder(std::getenv("XDG_RUNTIME_DIR"));
  if (Status s = EnsurePrivateFolder(folder); !s) return Fail(s.error());
  return folder + "/" + pipeName(data_dir);
}

bool PeerAllowed(const ucred& peer, uid_t own_uid) { return peer.uid == own_uid; }

}  // namespace nolt::single
