// The owner-only file primitives on POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace nolt::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Takes the error number as an argument, so a caller that must close first can save errno before
// close changes it.
Error osError(std::string_view op, const std::string& path, int err) {
  return Error::Wrap(std::string(op) + " " + path, Error::New(std::generic_category().message(err)));
}

// write may accept only part of the bytes, so the loop goes on from done: if 4 of 10 are taken,
// the next call offers the other 6.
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
  // close can report a late write error, so its failure counts too, but it does not replace an
  // earlier error in st.
  if (::close(fd) != 0 && st) st = Fail(osError("close", path, errno));
  // Both callers get here only after createNew succeeded, so the file removed is the one they
  // made, not one that was there before.
  if (!st) ::unlink(path.c_str());
  return st;
}

}  // namespace

// Makes each prefix that ends at a slash or at the path's end, so /a/b gives /a and then /a/b.
// Starting at 1 keeps a leading slash from giving an empty prefix. Folders that already exist keep
// their mode.
Status MakeFolders(const std::string& path) {
  if (path.empty()) return Ok();
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), kFolderMode) == 0) continue;
    const int err = errno;
    struct stat st {};
    // A taken name is fine only if it leads to a folder; stat follows links, so a link to a folder
    // passes. Otherwise the error becomes ENOTDIR, which says more than EEXIST.
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail(osError("mkdir", part, err == EEXIST ? ENOTDIR : err));
  }
  return Ok();
}

Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix) {
  if (auto st = MakeFolders(parent); !st) return Fail(st.error());
  std::string tmpl = JoinPath(parent, prefix) + "XXXXXX";
  // mkdtemp writes the chosen name over the X's in place and makes the folder with mode 0700, so
  // tmpl is the real path afterwards.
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
  // A failure returned by CopyFromSource goes to finishNew like a failed write, so a partly copied
  // file is removed.
  Status st = CopyFromSource(source, path, [fd](std::string_view piece) { return writeAll(fd, piece); });
  return finishNew(fd, path, std::move(st));
}

// Replaces path in one step: the bytes go to a temporary file beside it, which is renamed over it
// only once complete. Sharing the folder keeps both names on one file system, as rename requires.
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
  // Must come before the rename; otherwise a crash could leave the final name on data that never
  // reached the disk.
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
    // A file that does not exist is a normal result, flagged by missing; other open failures are
    // errors.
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

Result<PathInfo> Inspect(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link is reported as what it points to. ENOTDIR means a parent in the
  // path is not a folder, so nothing can exist there; like ENOENT it gives a default PathInfo.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathInfo{};
    return Fail(osError("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) return PathInfo{PathKind::kFolder, 0};
  if (S_ISREG(st.st_mode)) return PathInfo{PathKind::kFile, static_cast<int64_t>(st.st_size)};
  return PathInfo{PathKind::kOther, 0};
}

Result<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  std::vector<FolderEntry> out;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    // A folder that does not exist lists as empty.
    if (errno == ENOENT) return out;
    return Fail(osError("opendir", path, errno));
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems leave the type out, so it is looked up without following links. What is
    // neither folder nor regular file becomes DT_LNK, and ends as kOther just like a type still
    // unknown after a failed lookup.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
    }
    out.push_back({std::string(name), type == DT_DIR   ? PathKind::kFolder
                                      : type == DT_REG ? PathKind::kFile
                                                       : PathKind::kOther});
  }
  // Saved before closedir can change it; 0 means the listing ran to its end.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(osError("readdir", path, err));
  return out;
}

Result<std::string> TempFolder() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec) return Fail(Error::Wrap("temporary folder", Error::New(ec.message())));
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(osError("unlink", path, errno));
  return Ok();
}

bool RemoveEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

// An existing file at the target is replaced; a move to another file system fails, since rename
// cannot copy.
Status MovePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(osError("rename", from, errno));
  return Ok();
}

// [SECTION] Handles

Result<ReadHandle> ReadHandle::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(osError("open", path, errno));
  return ReadHandle(fd, path);
}

ReadHandle::~ReadHandle() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// One successful read ends the loop, so fewer bytes than size may come back; with a nonzero size,
// 0 means end of file.
Result<size_t> ReadHandle::Read(char* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(osError("read", path_, errno));
  }
}

Status ReadHandle::Seek(int64_t offset) {
  if (::lseek(static_cast<int>(handle_), offset, SEEK_SET) < 0) return Fail(osError("seek", path_, errno));
  return Ok();
}

Result<int64_t> ReadHandle::Size() {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(osError("stat", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

Result<WriteHandle> WriteHandle::OpenAppend(const std::string& path) {
  // O_APPEND puts each write at the file's current end. The mode applies only when the file is
  // created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return Fail(osError("open", path, errno));
  return WriteHandle(fd, path);
}

Result<WriteHandle> WriteHandle::CreateUnique(const std::string& folder, std::string_view prefix) {
  std::string path = JoinPath(folder, prefix) + "XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // 0600, never an existing name
  if (fd < 0) return Fail(osError("open", path, errno));
  return WriteHandle(fd, path);
}

WriteHandle::~WriteHandle() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status WriteHandle::Write(std::string_view bytes) {
  if (handle_ < 0) return Fail(osError("write", path_, EBADF));
  if (auto st = writeAll(static_cast<int>(handle_), bytes); !st) return Fail(Error::Wrap("write " + path_, st.error()));
  return Ok();
}

Result<int64_t> WriteHandle::Size() {
  struct stat st {};
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) {
    return Fail(osError("stat", path_, handle_ < 0 ? EBADF : errno));
  }
  return static_cast<int64_t>(st.st_size);
}

Status WriteHandle::Close() {
  // The handle is set to -1 before the close, so even after a failed close the destructor will not
  // close the same number again, which another open may have received by then.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd < 0) return Fail(osError("close", path_, EBADF));
  if (::close(fd) != 0) return Fail(osError("close", path_, errno));
  return Ok();
}

}  // namespace nolt::platform
