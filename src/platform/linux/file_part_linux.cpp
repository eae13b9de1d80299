#include "platform/file_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace nolt::platform {
namespace {

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::New(std::string(op) + " " + std::string(path) + ": " + std::strerror(err));
}

}  // namespace

Result<FilePart> ReadFilePart(const std::string& path, int64_t offset, int64_t limit) {
  if (path.find('\0') != std::string::npos) return Fail(PathError("open", path, EINVAL));
  // O_NONBLOCK: opening a FIFO must not wait for a writer before the check
  // below refuses it; it changes nothing for regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", path, errno));
  FilePart part;
  part.size = static_cast<int64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) return part;
  part.regular = true;
  if (offset < 0 || limit < 0) return Fail(PathError("read", path, EINVAL));

  // Offset plus length must stay within the file offset range.
  const int64_t room = std::numeric_limits<int64_t>::max() - offset;
  std::string data(static_cast<size_t>(std::min(limit, room)), '\0');
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, offset + static_cast<int64_t>(got));
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;  // end of file
    if (errno == EINTR) continue;
    return Fail(PathError("read", path, errno));
  }
  data.resize(got);
  part.bytes = std::move(data);
  return part;
}

}  // namespace nolt::platform
