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

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/single_instance.h"
#include "platform/single_instance_os.h"

namespace nolt::single {
namespace {

using os::Handle;
using os::SteadyTime;

// Connections the kernel may queue while acceptNext is at its limit. Once the queue is full, a
// dialing copy blocks in connect until its send timeout.
constexpr int kBacklog = 16;

// Takes the error code as an argument so that a caller can save errno before a cleanup call such
// as unlink overwrites it.
Error osError(std::string text, int err) {
  return Error::Wrap(std::move(text), Error::New(std::generic_category().message(err)));
}

// Waits until fd is ready for events or the deadline passes.
Status waitFor(int fd, short events, SteadyTime deadline) {
  for (;;) {
    // Recomputed on each pass, so signals that interrupt poll can't stretch the wait past the
    // deadline.
    const int ms = os::msLeft(deadline);
    if (ms == 0) return Fail(Error::Wrap("время обмена истекло", Error::Deadline()));
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(osError("ошибка канала", errno));
    // Also reached for POLLERR and POLLHUP, which poll reports unasked; the recv or send that
    // follows turns them into a result.
    if (n > 0) return Ok();
  }
}

// Nothing here unlinks the lock file. If it were removed while open, two processes could each lock
// a different file under the same name.
std::string lockPath(const std::string& socket_path) { return socket_path + ".lock"; }

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path holds 108 bytes on Linux, so 107 characters pass and 108 are refused. The last byte
  // stays zero from the initialisation and ends the path.
  if (path.size() >= sizeof addr.sun_path) return Fail("путь канала слишком длинный: " + path);
  path.copy(addr.sun_path, path.size());
  return addr;
}

}  // namespace

namespace os {

bool isOpen(NativeHandle h) { return h >= 0; }
void closeHandle(NativeHandle h) { ::close(h); }

Result<Handle> dial(const std::string& data_dir) {
  Result<std::string> path = SocketPath(data_dir);
  if (!path) return Fail(path.error());
  Result<sockaddr_un> addr = addressOf(*path);
  if (!addr) return Fail(addr.error());
  Handle fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fail(osError("не удалось открыть канал", errno));
  // A blocking connect waits for room in the backlog at most this long.
  const timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kDialTimeout).count(), 0};
  // On Linux the send timeout also bounds connect. The cast drops fractions of a second, and a
  // zero timeout means no limit, so kDialTimeout has to be at least one second.
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // An expired timeout means a copy exists but is busy. A missing socket file or a refused
    // connection falls through to the transport error below.
    if (errno == EAGAIN || errno == EINPROGRESS) {
      return Fail(Error::Wrap("запущенная копия не отвечает", Error::Deadline()));
    }
    return Fail(Error::Wrap("нет связи с запущенной копией",
                            Error::Transport(std::generic_category().message(errno))));
  }
  // From here readSome and writeSome do the waiting through poll, each against its own deadline.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

Result<size_t> readSome(NativeHandle conn, char* buf, size_t size, SteadyTime deadline) {
  for (;;) {
    if (Status s = waitFor(conn, POLLIN, deadline); !s) return Fail(s.error());
    const ssize_t n = recv(conn, buf, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Fail(Error::Transport(std::generic_category().message(errno)));
    // recv also returns 0 for an empty buffer, so size must not be zero.
    if (n == 0) return Fail(Error::Transport("соединение закрыто до конца строки"));
    return static_cast<size_t>(n);
  }
}

// May send only a part of data; the result tells the caller how much, and the rest needs another
// call.
Result<size_t> writeSome(NativeHandle conn, std::string_view data, SteadyTime deadline) {
  for (;;) {
    if (Status s = waitFor(conn, POLLOUT, deadline); !s) return Fail(s.error());
    // Without MSG_NOSIGNAL a peer that hung up would raise SIGPIPE and could end the process.
    const ssize_t n = send(conn, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Fail(Error::Wrap("не удалось отправить", Error::Transport(
                                           std::generic_category().message(errno))));
    return static_cast<size_t>(n);
  }
}

bool peerIsThisUser(NativeHandle conn) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && PeerAllowed(peer, geteuid());
}

// A socket keeps what was written after it is closed.
void awaitHangUp(NativeHandle, SteadyTime) {}

// The serving count has to be lowered before this call: acceptNext drains the event, then reads
// the count, and would otherwise go back to sleep while still seeing itself full.
void signalFreed(const Serving& serving) {
  const uint64_t one = 1;
  (void)!write(serving.freed.get(), &one, sizeof one);
}

// Destroying a Channel doesn't remove its socket file; freeChannel and the error paths of
// takeChannel do that.
struct Channel {
  Handle socket;
  Handle wake;  // eventfd that ends the accept task
  Handle lock;  // held while this process serves the channel
  std::string path;
};

void ChannelDeleter::operator()(Channel* c) const { delete c; }

// The lock file first, then a fresh socket in its place.
Result<ChannelPtr> takeChannel(const std::string& data_dir, Serving& serving) {
  Result<std::string> path = SocketPath(data_dir);
  if (!path) return Fail(path.error());
  Result<sockaddr_un> addr = addressOf(*path);
  if (!addr) return Fail(addr.error());

  ChannelPtr ch(new Channel);
  ch->path = *path;
  // O_CLOEXEC matters here: a flock belongs to the open file, so a child program that inherited it
  // would keep the channel taken after this process ended.
  ch->lock = Handle(open(lockPath(*path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!ch->lock.valid()) return Fail(osError("не удалось открыть файл блокировки канала", errno));
  if (flock(ch->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fail("канал уже занят другой копией программы");
    return Fail(osError("не удалось занять канал", errno));
  }
  // Holding the lock, any socket file here is a leftover of a copy that died.
  if (unlink(path->c_str()) != 0 && errno != ENOENT) {
    return Fail(osError("не удалось убрать старый канал", errno));
  }
  ch->socket = Handle(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!ch->socket.valid()) return Fail(osError("не удалось открыть канал", errno));
  if (bind(ch->socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return Fail(osError("не удалось создать канал", errno));
  }
  if (::listen(ch->socket.get(), kBacklog) != 0) {
    const int err = errno;
    unlink(path->c_str());
    return Fail(osError("не удалось создать канал", err));
  }
  // Nothing reads wake, so once signalled it stays readable for every later poll. freed is drained
  // after each wake-up.
  ch->wake = Handle(eventfd(0, EFD_CLOEXEC));
  serving.freed = Handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!ch->wake.valid() || !serving.freed.valid()) {
    const int err = errno;
    unlink(path->c_str());
    return Fail(osError("не удалось создать канал", err));
  }
  return ch;
}

// A pause that keeps a lasting failure from spinning. It returns true early when wake is
// signalled; a failed poll counts as not released.
bool pauseUnlessReleased(Channel& ch) {
  pollfd p{ch.wake.get(), POLLIN, 0};
  return poll(&p, 1, kAcceptPauseMs) > 0;
}

// Connections beyond max_serving wait in the listen backlog.
Accepted acceptNext(Channel& ch, Serving& serving, size_t max_serving) {
  for (;;) {
    const bool room = serving.count.load() < max_serving;
    // A negative descriptor is skipped by poll: when full, only wake and freed count.
    pollfd fds[3] = {{ch.wake.get(), POLLIN, 0},
                     {serving.freed.get(), POLLIN, 0},
                     {room ? ch.socket.get() : -1, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      if (pauseUnlessReleased(ch)) return {Handle(), true};
      continue;
    }
    // Checked first, so that a stop wins over a connection that is already waiting.
    if (fds[0].revents != 0) return {Handle(), true};
    if (fds[1].revents != 0) {
      uint64_t n = 0;
      (void)!read(serving.freed.get(), &n, sizeof n);
    }
    // Go round again to recompute room. With a limit of 4 and 4 being served, a freed place makes
    // the count 3, and the next poll includes the listening socket.
    if (!room || fds[2].revents == 0) continue;
    Handle conn(accept4(ch.socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    // These failures concern a single attempt. Others, such as running out of descriptors, reach
    // the caller as an invalid handle with false.
    if (!conn.valid() && (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)) continue;
    return {std::move(conn), false};
  }
}

void wake(Channel& ch) {
  const uint64_t one = 1;
  (void)!write(ch.wake.get(), &one, sizeof one);
}

// The accept task must have returned by now, since acceptNext polls these descriptors.
void freeChannel(Channel& ch) {
  unlink(ch.path.c_str());
  ch.socket.reset();
  ch.wake.reset();
  ch.lock.reset();  // last: the socket file is gone before another copy may take over
}

}  // namespace os

// With "/run/user/1000" the folder is "/run/user/1000/nolt". An unset or relative value gives
// "/tmp/nolt-1000" for uid 1000, which keeps users apart in the shared folder.
std::string SocketFolder(const char* xdg_runtime_dir) {
  if (xdg_runtime_dir && xdg_runtime_dir[0] == '/') return std::string(xdg_runtime_dir) + "/nolt";
  return "/tmp/nolt-" + std::to_string(geteuid());
}

Status EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(osError("не удалось создать папку канала " + path, errno));
  }
  struct stat st;
  // lstat doesn't follow a symbolic link, so a link placed under this name fails the folder check.
  if (lstat(path.c_str(), &st) != 0) return Fail(osError("папка канала недоступна " + path, errno));
  if (!S_ISDIR(st.st_mode)) return Fail("папка канала не является папкой: " + path);
  if (st.st_uid != geteuid()) return Fail("папка канала принадлежит другому пользователю: " + path);
  // Mode 0755 leaves 055 under the mask and is refused; 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return Fail("папка канала доступна другим пользователям: " + path);
  return Ok();
}

// Both dial and takeChannel come through here, so dialing also creates the folder when no copy is
// serving.
Result<std::string> SocketPath(const std::string& data_dir) {
  const std::string folder = SocketFolder(std::getenv("XDG_RUNTIME_DIR"));
  if (Status s = EnsurePrivateFolder(folder); !s) return Fail(s.error());
  return folder + "/" + pipeName(data_dir);
}

bool PeerAllowed(const ucred& peer, uid_t own_uid) { return peer.uid == own_uid; }

}  // namespace nolt::single
