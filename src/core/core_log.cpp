/*
 * Turns each message into one stamped, escaped line and appends it to a size-limited file, or to
 * standard error while no file is open. LogLine builds the line first, then under one mutex lets
 * rotateIfFull swap a full file, writes, and adds to the byte count that the next rotation check
 * reads. Opening and closing replace that same guarded handle.
 */
#include "core/core_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/text/utf8.h"
#include "core/core_files.h"
#include "platform/local_time.h"
#include "platform/os_name.h"

namespace nolt::core {
namespace {

std::mutex g_log_mu;
std::optional<platform::WriteHandle> g_log;  // guarded by g_log_mu
std::string g_log_dir;                       // guarded by g_log_mu: the open log's folder
uint64_t g_log_size = 0;                     // guarded by g_log_mu: bytes in the open log

// Moves the open log aside once it is past the limit and opens a fresh one;
// when that fails, later lines go to standard error. Holds g_log_mu.
void rotateIfFull() {
  // The check runs before the write and ignores the coming line, so a log of exactly 2097152 bytes
  // still takes one more, at most 4120 bytes: 20 of stamp, 4099 of text, one line break.
  if (!g_log || g_log_size <= kLogRotateBytes) return;
  const std::string path = JoinPath(g_log_dir, kLogFileName);
  (void)g_log->Close();
  // Emptied before the reopen, so the early return below leaves no handle and LogLine takes its
  // standard error branch.
  g_log.reset();
  // A failed rename leaves the old file growing: the next try comes another
  // limit's worth of lines later.
  const bool moved = bool(platform::MovePath(path, JoinPath(g_log_dir, kOldLogFileName)));
  auto fresh = platform::WriteHandle::OpenAppend(path);
  if (!fresh) return;
  auto size = fresh->Size();
  g_log_size = moved && size ? static_cast<uint64_t>(*size) : 0;
  g_log.emplace(std::move(*fresh));
}

// Tab counts as unsafe too; the zero-width joiner U+200D passes.
bool unsafeRune(char32_t r) {
  return r < 0x20 || (r >= 0x7f && r <= 0x9f) || r == 0x200e || r == 0x200f || r == 0x2028 || r == 0x2029 ||
         (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

std::string LogText(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  std::string out;
  // The 8 spare bytes cover the overshoot before the cut: 4096 plus a six-byte escape is 4102, and
  // 4096 plus the three-byte "…" is 4099.
  out.reserve(std::min(message.size(), kLogMessageMaxBytes) + 8);
  while (!message.empty()) {
    const DecodedRune r = DecodeRune(message);
    if (r.size == 0) break;
    const size_t before = out.size();
    char buf[16];
    // A genuine U+FFFD in the text decodes with size 3 and is kept; size 1 marks a byte that did
    // not decode.
    if (r.rune == 0xfffd && r.size == 1 && static_cast<unsigned char>(message[0]) >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(message[0]));
      out += buf;
    } else if (r.rune == '\\') {
      // Doubled so that a typed \x0a stays distinct from an escaped line break.
      out += "\\\\";
    } else if (r.rune < 0x80 && unsafeRune(r.rune)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r.rune));
      out += buf;
    } else if (unsafeRune(r.rune)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r.rune));
      out += buf;
    } else {
      out.append(message.substr(0, r.size));
    }
    if (out.size() > kLogMessageMaxBytes) {
      // Drops the last character or escape whole, so the cut never splits one.
      out.resize(before);
      out += "…";
      break;
    }
    message.remove_prefix(r.size);
  }
  return out;
}

std::string_view PlatformOS() { return platform::OSName(); }

std::string_view PlatformArch() {
#if defined(__x86_64__)
  // Chosen by the build target: a 32-bit x86 build reads "386" even on a 64-bit machine.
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
  auto size = file->Size();
  // Failures return before this point, so a log that is already open stays in use.
  std::lock_guard lock(g_log_mu);
  g_log.emplace(std::move(*file));
  g_log_dir = dir;
  g_log_size = size ? static_cast<uint64_t>(*size) : 0;
  return true;
}

void setupLog(const std::string& dir, std::string_view version) {
  if (!OpenLogFile(dir)) return;
  // LogLine locks g_log_mu itself, so it must be called without that lock held.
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
  line += LogText(message);
  line.push_back('\n');
  std::lock_guard lock(g_log_mu);
  rotateIfFull();
  if (g_log) {
    // A failed write drops the line and leaves the count unchanged.
    if (g_log->Write(line)) g_log_size += line.size();
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace nolt::core
