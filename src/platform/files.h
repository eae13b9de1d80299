// Owner-only files: folders only the user may open (mode 0700 on Linux, a
// protected DACL for the user alone on Windows), files replaced whole through
// a ".tmp" sibling (flushed, then renamed over the old one), so a reader sees
// the old or the new bytes and never a mix. Paths are UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::platform {

// Creates path and its missing parents, owner-only; existing folders stay as
// they are.
Status MakeFolders(const std::string& path);
// The folder part of a path ("." when it has none). Windows also splits at "\".
std::string FolderOf(const std::string& path);
// path joined with name by one "/" (which Windows takes as well).
std::string JoinPath(const std::string& dir, std::string_view name);

// Writes bytes to path + ".tmp" (owner-only, replacing a stray one), flushes
// it to the disk and renames it onto path; on Linux the folder is synced too.
// The folder is made first when missing. On a failure before the rename the
// old file stays in place.
Status WriteFileAtomic(const std::string& path, std::string_view bytes);

// A new owner-only folder in parent named prefix followed by six random
// characters, made by one call that fails when the name is taken.
Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix);
// Creates path, which must not exist yet (no link is followed), owner-only,
// and writes bytes to it; a partly written file is removed.
Status WriteNewFile(const std::string& path, std::string_view bytes);
// Up to size bytes into buf; 0 at the end.
using ByteSource = std::function<Result<size_t>(char* buf, size_t size)>;
// WriteNewFile with the bytes source gives until it ends, a chunk at a time;
// a failed read fails the write, and the partial file is removed.
Status WriteNewFileFrom(const std::string& path, const ByteSource& source);
// WriteNewFileFrom's copy on both systems: source read in 64 KiB pieces, each
// handed to write, until the source ends or a step fails (a write failure
// named after path).
Status CopyFromSource(const ByteSource& source, const std::string& path,
                      const std::function<Status(std::string_view)>& write);

// The whole file; a missing file (or folder on its path) is no error but
// missing = true.
struct ReadResult {
  std::string bytes;
  bool missing = false;
};
Result<ReadResult> ReadWholeFile(const std::string& path);

}  // namespace nolt::platform
