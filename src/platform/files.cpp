/*
 * Splits and joins paths with plain string scans, copies and reads data in 64 KiB pieces, and
 * gives the two file handles their move operations. The separators are chosen per platform in one
 * constant, which the splitting, joining and absolute-path checks share. Both read loops stop at a
 * count of 0 and pass errors on at once. A handle has one owner at a time: moving from it leaves
 * -1 behind.
 */
#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace nolt::platform {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

// "a/b" gives "a", "/a" gives "/" and "a" gives ".". The root needs its own case, since cutting
// before a slash at 0 would leave an empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }

bool IsAbsolutePath(std::string_view path) {
#ifdef _WIN32
  // Setting bit 0x20 lowers an ASCII letter, so 'C' (0x43) and 'c' (0x63) both pass the range test
  // below.
  const char drive = char(path.empty() ? 0 : path[0] | 0x20);
  if (path.size() >= 3 && drive >= 'a' && drive <= 'z' && path[1] == ':' && IsSeparator(path[2])) return true;
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
#else
  return !path.empty() && path[0] == '/';
#endif
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (kSeparators.find(dir.back()) != std::string_view::npos) return dir + std::string(name);
  return dir + "/" + std::string(name);
}

Status CopyFromSource(const ByteSource& source, const std::string& path,
                      const std::function<Status(std::string_view)>& write) {
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = source(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return Ok();
    // The min keeps the view inside buf even when source reports more bytes than it was offered.
    if (Status w = write(std::string_view(buf.data(), std::min(*n, buf.size()))); !w) {
      return Fail(Error::Wrap("write " + path, w.error()));
    }
  }
}

Result<std::string> ReadFileAtMost(const std::string& path, size_t limit) {
  auto file = ReadHandle::Open(path);
  if (!file) return Fail(file.error());
  std::string bytes;
  // Sized once by the file's length (it may still change while read): a
  // large file is not copied again at each doubling.
  if (auto size = file->Size(); size && *size > 0) {
    // Capped by limit before the cast, so a huge file reserves no more than limit + 1 bytes.
    bytes.reserve(size_t(std::min<uint64_t>(uint64_t(*size), uint64_t(limit))) + 1);
  }
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = file->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return bytes;
    bytes.append(buf.data(), *n);
    // Tested after the append: exactly limit bytes pass, and memory overshoots by one piece at
    // most.
    if (bytes.size() > limit) {
      return Fail(Error::Wrap("read " + path, Error::New("больше " + std::to_string(limit) + " байт")));
    }
  }
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  // A UTF-8 path on both systems (the standard one is wide on Windows).
  std::filesystem::remove_all(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}

ReadHandle::ReadHandle(ReadHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
  if (this != &other) {
    // After the swaps old holds this object's former handle, and its destructor runs at the
    // closing brace.
    ReadHandle old(std::move(other));  // closes this file on leaving
    std::swap(handle_, old.handle_);
    std::swap(path_, old.path_);
  }
  return *this;
}

WriteHandle::WriteHandle(WriteHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

WriteHandle& WriteHandle::operator=(WriteHandle&& other) noexcept {
  if (this != &other) {
    WriteHandle old(std::move(other));  // closes this file on leaving
    std::swap(handle_, old.handle_);
    std::swap(path_, old.path_);
  }
  return *this;
}

}  // namespace nolt::platform
