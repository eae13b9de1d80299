// Whether a thread of this process sleeps in poll, for tests that act once a
// reader waits on its socket, and whether an event loop watches a socket.
// Linux only.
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

inline bool WaitsInPoll(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  f >> nr;
#ifdef SYS_poll
  if (nr == SYS_poll) return true;
#endif
  return nr == SYS_ppoll;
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
