// The owner-only file primitives on the Win32 file API with wide paths: new
// files and folders carry a DACL for the current user alone, a replace goes
// through MoveFileExW with write-through.
#include <windows.h>

#include <algorithm>
#include <utility>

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
  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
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

bool isMissing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t heldOf(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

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

Result<PathInfo> Inspect(const std::string& path) {
  // Attributes alone, through links; a folder opens with backup semantics.
  File file(CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Open()) {
    const DWORD err = GetLastError();
    if (isMissing(err) || err == ERROR_INVALID_NAME || err == ERROR_DIRECTORY) return PathInfo{};
    return Fail(osError("stat", path, err));
  }
  // A device (NUL, CON, a pipe) has no file information to read.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return PathInfo{PathKind::kOther, 0};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) return Fail(osError("stat", path, GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathInfo{PathKind::kFolder, 0};
  const int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return PathInfo{PathKind::kFile, size};
}

Result<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  std::vector<FolderEntry> out;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(Wide(JoinPath(path, "*")).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (isMissing(err)) return out;
    return Fail(osError("list", path, err));
  }
  DWORD err = ERROR_NO_MORE_FILES;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD attrs = data.dwFileAttributes;
    PathKind kind = PathKind::kFile;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      kind = PathKind::kOther;
    } else if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      kind = PathKind::kFolder;
    }
    out.push_back({Narrow(name), kind});
  } while (FindNextFileW(find, &data) || (err = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return Fail(osError("list", path, err));
  return out;
}

Result<std::string> TempFolder() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buf)), buf);
  if (n == 0 || n >= std::size(buf)) return Fail(LastError("temporary folder"));
  std::string dir = Narrow(std::wstring_view(buf, n));
  // "C:\" keeps its separator: "C:" alone names the drive's current folder.
  while (dir.size() > 1 && isSeparator(dir.back()) && dir[dir.size() - 2] != ':') dir.pop_back();
  return dir;
}

Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(Wide(path).c_str())) {
    if (const DWORD err = GetLastError(); !isMissing(err)) return Fail(osError("delete", path, err));
  }
  return Ok();
}

bool RemoveEmptyFolder(const std::string& path) { return RemoveDirectoryW(Wide(path).c_str()) != FALSE; }

Status MovePath(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Fail(osError("rename", from, GetLastError()));
  }
  return Ok();
}

// [SECTION] Handles

Result<ReadHandle> ReadHandle::Open(const std::string& path) {
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(osError("open", path, GetLastError()));
  return ReadHandle(heldOf(h), path);
}

ReadHandle::~ReadHandle() {
  if (handle_ != -1) CloseHandle(handleOf(handle_));
}

Result<size_t> ReadHandle::Read(char* buf, size_t size) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min(size, kWriteChunk));
  if (!ReadFile(handleOf(handle_), buf, want, &n, nullptr)) return Fail(osError("read", path_, GetLastError()));
  return static_cast<size_t>(n);
}

Status ReadHandle::Seek(int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (offset < 0 || !SetFilePointerEx(handleOf(handle_), to, nullptr, FILE_BEGIN)) {
    return Fail(osError("seek", path_, offset < 0 ? ERROR_NEGATIVE_SEEK : GetLastError()));
  }
  return Ok();
}

Result<int64_t> ReadHandle::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handleOf(handle_), &size)) return Fail(osError("stat", path_, GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

Result<WriteHandle> WriteHandle::OpenAppend(const std::string& path) {
  OwnerOnly security(false);
  if (security.Attributes() == nullptr) return Fail(LastError("права файла " + path));
  // Append access alone makes every write go to the end. The link itself is
  // opened, not what it points to, and then refused.
  File file(CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.Attributes(), OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Open()) return Fail(osError("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) return Fail(osError("open", path, GetLastError()));
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return Fail(Error::Wrap("open " + path, Error::New("на этом месте ссылка или папка")));
  }
  const HANDLE h = file.Get();
  (void)file.Release();
  return WriteHandle(heldOf(h), path);
}

Result<WriteHandle> WriteHandle::CreateUnique(const std::string& folder, std::string_view prefix) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string base = JoinPath(folder, prefix);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[6];
    if (auto st = FillRandom(random); !st) return Fail(st.error());
    std::string path = base;
    for (unsigned char r : random) path += kLetters[r % kLetters.size()];
    File file = createNew(Wide(path));
    if (file.Open()) {
      const HANDLE h = file.Get();
      (void)file.Release();
      return WriteHandle(heldOf(h), path);
    }
    if (const DWORD err = GetLastError(); err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      return Fail(osError("open", path, err));
    }
  }
  return Fail(osError("open", base + "XXXXXX", ERROR_FILE_EXISTS));
}

WriteHandle::~WriteHandle() {
  if (handle_ != -1) CloseHandle(handleOf(handle_));
}

Status WriteHandle::Write(std::string_view bytes) {
  if (handle_ == -1) return Fail(osError("write", path_, ERROR_INVALID_HANDLE));
  if (auto st = writeAll(handleOf(handle_), bytes); !st) return Fail(Error::Wrap("write " + path_, st.error()));
  return Ok();
}

Result<int64_t> WriteHandle::Size() {
  LARGE_INTEGER size{};
  if (handle_ == -1) return Fail(osError("stat", path_, ERROR_INVALID_HANDLE));
  if (!GetFileSizeEx(handleOf(handle_), &size)) return Fail(osError("stat", path_, GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

Status WriteHandle::Close() {
  const intptr_t h = std::exchange(handle_, -1);
  if (h == -1) return Fail(osError("close", path_, ERROR_INVALID_HANDLE));
  if (!CloseHandle(handleOf(h))) return Fail(osError("close", path_, GetLastError()));
  return Ok();
}

}  // namespace nolt::platform
