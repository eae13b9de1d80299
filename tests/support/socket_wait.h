// Whether a thread of this process sleeps waiting on a socket (in poll or in
// a receive), for tests that act once a reader waits on its socket, and
// whether an event loop watches a socket. Linux only.
#pragma once

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace nolt::testing {

inline pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

inline bool WaitsOnSocket(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  // Asleep ("S" after the name in parentheses), not passing through a call that returns at once.
  std::ifstream stat(task + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
  std::ifstream f(task + "/syscall");
  long nr = -1;
  f >> nr;
#ifdef SYS_poll
  if (nr == SYS_poll) return true;
#endif
#ifdef SYS_recv
  if (nr == SYS_recv) return true;
#endif
  return nr == SYS_ppoll || nr == SYS_recvfrom || nr == SYS_recvmsg || nr == SYS_read;
}

// Whether an epoll instance of this process watches descriptor fd.
inline bool WatchedByEventLoop(int fd) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(e.path(), link_ec).string() != "anon_inode:[eventpoll]") continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    std::string word;
    while (info >> word) {
      int target = -1;
      if (word == "tfd:" && info >> target && target == fd) return true;
    }
  }
  return false;
}

}  // namespace nolt::testing

#endif
