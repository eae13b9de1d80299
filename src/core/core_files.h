// Owner-only files of the data directory: folders made 0700, files replaced
// whole through a ".tmp" sibling (fsync of the file and of its folder, then
// rename), so a reader sees the old or the new bytes and never a mix.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::core {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;

// Creates path and its missing parents with mode 0700; existing folders stay
// as they are.
Status MakeFolders(const std::string& path);
// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);
// path joined with name by one "/".
std::string JoinPath(const std::string& dir, std::string_view name);

// Writes bytes to path + ".tmp" (mode 0600, replacing a stray one), syncs it,
// renames it onto path and syncs the folder. The folder is made first when
// missing. On a failure before the rename the old file stays in place.
Status WriteFileAtomic(const std::string& path, std::string_view bytes);

// A new folder in parent named prefix followed by six random characters,
// made 0700 by one mkdir that fails when the name is taken.
Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix);
// Creates path, which must not exist yet (no link is followed), with mode
// 0600 and writes bytes to it; a partly written file is removed.
Status WriteNewFile(const std::string& path, std::string_view bytes);

// The whole file; a missing file is no error but missing = true.
struct ReadResult {
  std::string bytes;
  bool missing = false;
};
Result<ReadResult> ReadWholeFile(const std::string& path);

}  // namespace nolt::core
