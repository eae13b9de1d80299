#include "platform/file_part.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

constexpr DWORD kReadPiece = 1u << 20;

Error PathError(std::string_view op, std::string_view path, DWORD code) {
  return SystemError(std::string(op) + " " + std::string(path), code);
}

}  // namespace

Result<FilePart> ReadFilePart(const std::string& path, int64_t offset, int64_t limit) {
  if (path.find('\0') != std::string::npos) return Fail(PathError("open", path, ERROR_INVALID_PARAMETER));
  // Backup semantics let a folder open, so that it is refused as not a file
  // rather than with a misleading access error.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(PathError("open", path, GetLastError()));
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};

  FilePart part;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) return part;
  if (!GetFileInformationByHandle(h, &info)) return Fail(PathError("stat", path, GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return part;
  part.regular = true;
  part.size = static_cast<int64_t>((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  if (offset < 0 || limit < 0) return Fail(PathError("read", path, ERROR_INVALID_PARAMETER));

  const int64_t room = std::numeric_limits<int64_t>::max() - offset;
  std::string data(static_cast<size_t>(std::min(limit, room)), '\0');
  size_t got = 0;
  while (got < data.size()) {
    const uint64_t at = uint64_t(offset) + got;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - got, kReadPiece));
    if (!ReadFile(h, data.data() + got, want, &n, &ov)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return Fail(PathError("read", path, error));
    }
    if (n == 0) break;  // end of file
    got += n;
  }
  data.resize(got);
  part.bytes = std::move(data);
  return part;
}

}  // namespace nolt::platform
