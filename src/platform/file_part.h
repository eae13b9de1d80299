// Part of a file read at an offset, for callers that take paths from outside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::platform {

struct FilePart {
  bool regular = false;  // false: not a regular file, nothing read
  int64_t size = 0;      // the file's size
  std::string bytes;     // what was read
};

// Opens path for reading (never waiting for a writer of a FIFO), and when it
// is a regular file reads up to limit bytes at offset without moving a
// shared position; the end of the file is no error. The system's errors as
// "open <path>: <reason>", "stat ..." or "read ...".
Result<FilePart> ReadFilePart(const std::string& path, int64_t offset, int64_t limit);

}  // namespace nolt::platform
