#include "core/core_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/core_files.h"

namespace nolt::core {
namespace {

std::mutex g_log_mu;
int g_log_fd = -1;  // guarded by g_log_mu

int openAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string_view PlatformOS() { return "linux"; }

std::string_view PlatformArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

bool OpenLogFile(const std::string& dir) {
  const std::string path = JoinPath(dir, kLogFileName);
  int fd = openAppend(path);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kLogRotateBytes) {
    ::close(fd);
    // A failed rename leaves the old file growing.
    ::rename(path.c_str(), JoinPath(dir, kOldLogFileName).c_str());
    fd = openAppend(path);
    if (fd < 0) return false;
  }
  std::lock_guard lock(g_log_mu);
  if (g_log_fd >= 0) ::close(g_log_fd);
  g_log_fd = fd;
  return true;
}

void setupLog(const std::string& dir, std::string_view version) {
  if (!OpenLogFile(dir)) return;
  LogLine("Nolt Desktop " + std::string(version) + " start (" + std::string(PlatformOS()) + "/" +
          std::string(PlatformArch()) + ")");
}

void CloseLogFile() {
  std::lock_guard lock(g_log_mu);
  if (g_log_fd >= 0) ::close(g_log_fd);
  g_log_fd = -1;
}

void LogLine(std::string_view message) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(g_log_mu);
  writeAll(g_log_fd >= 0 ? g_log_fd : STDERR_FILENO, line);
}

}  // namespace nolt::core
