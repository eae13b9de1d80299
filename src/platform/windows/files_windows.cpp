// The owner-only file primitives on the Win32 file API with wide paths: new
// files and folders carry a DACL for the current user alone, a replace goes
// through MoveFileExW with write-through.
#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/windows/security_windows.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

// Attempts at a free random folder name before giving up.
constexpr int kNameAttempts = 100;
// The buffer of a read or a copy.
constexpr size_t kChunk = 64 * 1024;
// One WriteFile call moves at most this many bytes.
constexpr size_t kWriteChunk = size_t{1} << 30;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

Error osError(std::string_view op, const std::string& path, unsigned long code) {
  return SystemError(std::string(op) + " " + path, code);
}

class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Open() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return h_; }
  // False with GetLastError's reason when the close fails.
  bool Close() {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    const BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

// A new file at path (CREATE_NEW: an existing name, a link among them, is
// refused), writable by this handle alone, owner-only.
File createNew(const std::wstring& path) {
  OwnerOnly security(false);
  if (security.Attributes() == nullptr) return File(INVALID_HANDLE_VALUE);
  return File(CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

Status writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kWriteChunk));
    if (!WriteFile(h, bytes.data(), want, &n, nullptr)) return Fail(LastError("запись"));
    if (n == 0) return Fail(Error::New("запись не продвигается"));
    bytes.remove_prefix(n);
  }
  return Ok();
}

// Closes a new file and removes it when its writing failed.
Status finishNew(File& file, const std::wstring& wide, const std::string& path, Status st) {
  if (!file.Close() && st) st = Fail(osError("close", path, GetLastError()));
  if (!st) DeleteFileW(wide.c_str());
  return st;
}

bool isFolder(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Past count parts of path from pos, each with the separators after it.
size_t skipParts(const std::string& path, size_t pos, int count) {
  for (int i = 0; i < count && pos < path.size(); ++i) {
    while (pos < path.size() && !isSeparator(path[pos])) ++pos;
    while (pos < path.size() && isSeparator(path[pos])) ++pos;
  }
  return pos;
}

// The length of the part of path no folder is made for: a drive ("C:") or
// a share ("\\server\share\"), either of them behind "\\?\".
size_t rootLength(const std::string& path) {
  auto sep = [&](size_t i) { return i < path.size() && isSeparator(path[i]); };
  size_t pos = 0;
  if (sep(0) && sep(1) && path.size() > 3 && path[2] == '?' && sep(3)) {
    pos = 4;
    if (path.compare(pos, 3, "UNC") == 0 && sep(pos + 3)) return skipParts(path, pos + 4, 2);
  } else if (sep(0) && sep(1)) {
    return skipParts(path, 2, 2);
  }
  if (path.size() >= pos + 2 && path[pos + 1] == ':') pos += 2;
  while (sep(pos)) ++pos;
  return pos;
}

}  // namespace

Status MakeFolders(const std::string& path) {
  if (path.empty()) return Ok();
  OwnerOnly security(true);
  if (security.Attributes() == nullptr) return Fail(LastError("права папки " + path));
  for (size_t pos = std::max<size_t>(rootLength(path), 1); pos <= path.size(); ++pos) {
    if (pos != path.size() && !isSeparator(path[pos])) continue;
    if (isSeparator(path[pos - 1])) continue;  // a doubled or trailing separator
    const std::string part = path.substr(0, pos);
    const std::wstring wide = Wide(part);
    if (CreateDirectoryW(wide.c_str(), security.Attributes())) continue;
    const DWORD err = GetLastError();
    if (isFolder(wide)) continue;
    return Fail(osError("mkdir", part, err == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : err));
  }
  return Ok();
}

Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix) {
  if (auto st = MakeFolders(parent); !st) return Fail(st.error());
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  OwnerOnly security(true);
  if (security.Attributes() == nullptr) return Fail(LastError("права папки " + parent));
  const std::string base = JoinPath(parent, prefix);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[6];
    if (auto st = FillRandom(random); !st) return Fail(st.error());
    std::string path = base;
    for (unsigned char r : random) path += kLetters[r % kLetters.size()];
    if (CreateDirectoryW(Wide(path).c_str(), security.Attributes())) return path;
    if (const DWORD err = GetLastError(); err != ERROR_ALREADY_EXISTS) return Fail(osError("mkdir", path, err));
  }
  return Fail(osError("mkdir", base + "XXXXXX", ERROR_ALREADY_EXISTS));
}

Status WriteNewFile(const std::string& path, std::string_view bytes) {
  const std::wstring wide = Wide(path);
  File file = createNew(wide);
  if (!file.Open()) return Fail(osError("open", path, GetLastError()));
  Status st = writeAll(file.Get(), bytes);
  if (!st) st = Fail(Error::Wrap("write " + path, st.error()));
  return finishNew(file, wide, path, std::move(st));
}

Status WriteNewFileFrom(const std::string& path, const ByteSource& source) {
  const std::wstring wide = Wide(path);
  File file = createNew(wide);
  if (!file.Open()) return Fail(osError("open", path, GetLastError()));
  Status st = CopyFromSource(source, path, [&file](std::string_view piece) { return writeAll(file.Get(), piece); });
  return finishNew(file, wide, path, std::move(st));
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
  if (auto st = MakeFolders(FolderOf(path)); !st) return st;
  const std::string tmp = path + ".tmp";
  const std::wstring wide_tmp = Wide(tmp);
  // A stray temporary file from an earlier run goes first, so the new one is
  // created with this user's entry alone; a link is removed, not followed.
  if (!DeleteFileW(wide_tmp.c_str())) {
    if (const DWORD err = GetLastError(); err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      if (!isFolder(wide_tmp)) return Fail(osError("delete", tmp, err));
    }
  }
  File file = createNew(wide_tmp);
  if (!file.Open()) return Fail(osError("open", tmp, GetLastError()));
  Status st = writeAll(file.Get(), bytes);
  if (!st) st = Fail(Error::Wrap("write " + tmp, st.error()));
  if (st && !FlushFileBuffers(file.Get())) st = Fail(osError("flush", tmp, GetLastError()));
  if (!file.Close() && st) st = Fail(osError("close", tmp, GetLastError()));
  if (!st) {
    DeleteFileW(wide_tmp.c_str());
    return st;
  }
  if (!MoveFileExW(wide_tmp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(osError("rename", tmp, GetLastError()));
  }
  return Ok();
}

Result<ReadResult> ReadWholeFile(const std::string& path) {
  ReadResult out;
  File file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Open()) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      out.missing = true;
      return out;
    }
    return Fail(osError("open", path, err));
  }
  std::string buf(kChunk, '\0');
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.Get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      return Fail(osError("read", path, GetLastError()));
    }
    if (n == 0) break;
    out.bytes.append(buf.data(), n);
  }
  return out;
}

}  // namespace nolt::platform
