#include "platform/process_info.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace nolt::platform {
namespace {

// Entries of a /proc folder, but the descriptor that lists them; with a
// prefix, only the links whose target starts with it.
Result<size_t> CountEntries(const char* dir, std::string_view link_prefix = {}) {
  DIR* d = opendir(dir);
  if (d == nullptr) return Fail(Error::New(std::string("opendir ") + dir + ": " + std::generic_category().message(errno)));
  const std::string own = std::to_string(dirfd(d));
  size_t n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || (own == e->d_name && std::string_view(dir) == "/proc/self/fd")) continue;
    if (link_prefix.empty()) {
      ++n;
      continue;
    }
    char target[64] = {};
    const std::string path = std::string(dir) + "/" + e->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::string_view(target).starts_with(link_prefix)) {
      ++n;
    }
  }
  closedir(d);
  return n;
}

}  // namespace

Result<size_t> CountOpenHandles() { return CountEntries("/proc/self/fd"); }

Result<size_t> CountOpenSockets() { return CountEntries("/proc/self/fd", "socket:"); }

Result<size_t> CountThreads() { return CountEntries("/proc/self/task"); }

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  // "pid (name) state ...": the name may hold anything, the state follows the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace nolt::platform
