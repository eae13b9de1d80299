#include "core/core_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/core_files.h"
#include "platform/local_time.h"
#include "platform/os_name.h"

namespace nolt::core {
namespace {

std::mutex g_log_mu;
std::optional<platform::WriteHandle> g_log;  // guarded by g_log_mu

}  // namespace

std::string_view PlatformOS() { return platform::OSName(); }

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
  auto file = platform::WriteHandle::OpenAppend(path);
  if (!file) return false;
  if (auto size = file->Size(); size && static_cast<uint64_t>(*size) > kLogRotateBytes) {
    (void)file->Close();
    // A failed rename leaves the old file growing.
    (void)platform::MovePath(path, JoinPath(dir, kOldLogFileName));
    auto fresh = platform::WriteHandle::OpenAppend(path);
    if (!fresh) return false;
    *file = std::move(*fresh);
  }
  std::lock_guard lock(g_log_mu);
  g_log.emplace(std::move(*file));
  return true;
}

void setupLog(const std::string& dir, std::string_view version) {
  if (!OpenLogFile(dir)) return;
  LogLine("Nolt Desktop " + std::string(version) + " start (" + std::string(PlatformOS()) + "/" +
          std::string(PlatformArch()) + ")");
}

void CloseLogFile() {
  std::lock_guard lock(g_log_mu);
  g_log.reset();
}

void LogLine(std::string_view message) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm tm = platform::LocalTime(now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(g_log_mu);
  if (g_log) {
    (void)g_log->Write(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace nolt::core
