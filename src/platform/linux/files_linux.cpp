// The owner-only file primitives on POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace nolt::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

Error osError(std::string_view op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + path + ": " + std::generic_category().message(err));
}

Status writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::New(std::generic_category().message(errno)));
    done += static_cast<size_t>(n);
  }
  return Ok();
}

// A new file that must not exist yet, no link followed; -1 with errno.
int createNew(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
}

// Closes a new file and removes it when its writing failed.
Status finishNew(int fd, const std::string& path, Status st) {
  if (::close(fd) != 0 && st) st = Fail(osError("close", path, errno));
  if (!st) ::unlink(path.c_str());
  return st;
}

}  // namespace

Status MakeFolders(const std::string& path) {
  if (path.empty()) return Ok();
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), kFolderMode) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail(osError("mkdir", part, err == EEXIST ? ENOTDIR : err));
  }
  return Ok();
}

Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix) {
  if (auto st = MakeFolders(parent); !st) return Fail(st.error());
  std::string tmpl = JoinPath(parent, prefix) + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(osError("mkdir", tmpl, errno));
  return tmpl;
}

Status WriteNewFile(const std::string& path, std::string_view bytes) {
  const int fd = createNew(path);
  if (fd < 0) return Fail(osError("open", path, errno));
  return finishNew(fd, path, writeAll(fd, bytes));
}

Status WriteNewFileFrom(const std::string& path, const ByteSource& source) {
  const int fd = createNew(path);
  if (fd < 0) return Fail(osError("open", path, errno));
  Status st = CopyFromSource(source, path, [fd](std::string_view piece) { return writeAll(fd, piece); });
  return finishNew(fd, path, std::move(st));
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
  const std::string folder = FolderOf(path);
  if (auto st = MakeFolders(folder); !st) return st;
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return Fail(osError("open", tmp, errno));
  // A stray temporary file from an earlier run may carry other modes.
  if (::fchmod(fd, kFileMode) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(osError("chmod", tmp, err));
  }
  if (auto st = writeAll(fd, bytes); !st) {
    ::close(fd);
    return Fail(Error::Wrap("write " + tmp, st.error()));
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(osError("fsync", tmp, err));
  }
  if (::close(fd) != 0) return Fail(osError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Fail(osError("rename", tmp, errno));
  // The rename itself becomes durable with the folder's entry.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Ok();
}

Result<ReadResult> ReadWholeFile(const std::string& path) {
  ReadResult out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      out.missing = true;
      return out;
    }
    return Fail(osError("open", path, errno));
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Fail(osError("read", path, err));
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace nolt::platform
