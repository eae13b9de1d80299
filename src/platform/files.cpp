#include "platform/files.h"

#include <algorithm>

namespace nolt::platform {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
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
    if (Status w = write(std::string_view(buf.data(), std::min(*n, buf.size()))); !w) {
      return Fail(Error::Wrap("write " + path, w.error()));
    }
  }
}

}  // namespace nolt::platform
