// Owner-only files: folders only the user may open (mode 0700 on Linux, a
// protected DACL for the user alone on Windows), files replaced whole through
// a ".tmp" sibling (flushed, then renamed over the old one), so a reader sees
// the old or the new bytes and never a mix. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::platform {

// Creates path and its missing parents, owner-only; existing folders stay as
// they are.
Status MakeFolders(const std::string& path);
// The folder part of a path ("." when it has none). Windows also splits at "\".
std::string FolderOf(const std::string& path);
// The last part of a path (the whole path when it has no separator).
std::string NameOf(const std::string& path);
// "/", and on Windows "\" as well.
bool IsSeparator(char c);
// A path from the root: "/..." on Linux; "C:\..." (either separator) or a
// share "\\server\..." on Windows.
bool IsAbsolutePath(std::string_view path);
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

// Errors of the calls below: "op path" wrapping the system's reason alone
// (its cause()), so a caller may show the reason under its own words.

// At most limit bytes of a file; a longer one fails with "file path is larger
// than limit bytes".
Result<std::string> ReadFileAtMost(const std::string& path, size_t limit);

// What a path names, links followed (a dangling link is missing).
enum class PathKind { kMissing, kFile, kFolder, kOther };
struct PathInfo {
  PathKind kind = PathKind::kMissing;
  int64_t size = 0;  // of a file
};
// A missing path (or a file on its way) is no error.
Result<PathInfo> Inspect(const std::string& path);

// A folder's entries, "." and ".." left out, in no set order; a missing
// folder has none.
struct FolderEntry {
  std::string name;
  PathKind kind = PathKind::kOther;  // of the entry itself: a link is kOther
};
Result<std::vector<FolderEntry>> ListFolder(const std::string& path);

// The user's folder for temporary files (TMPDIR and the like on Linux,
// GetTempPathW on Windows), without a trailing separator.
Result<std::string> TempFolder();

// Removes a file (or a link, not what it points to); a missing one is no
// error.
Status RemoveFile(const std::string& path);
// Removes an empty folder; false when it is missing, not empty or not removed.
bool RemoveEmptyFolder(const std::string& path);
// Removes a folder and all it holds (links are removed, not followed);
// failures are ignored.
void RemoveTree(const std::string& path);
// Renames from onto to, replacing a file there.
Status MovePath(const std::string& from, const std::string& to);

// An open file read from the start on, links followed. Not copied.
class ReadHandle {
 public:
  static Result<ReadHandle> Open(const std::string& path);
  ReadHandle(ReadHandle&& other) noexcept;
  // Closes this file first.
  ReadHandle& operator=(ReadHandle&& other) noexcept;
  ~ReadHandle();

  // Up to size bytes; 0 at the end.
  Result<size_t> Read(char* buf, size_t size);
  // The next read starts at offset.
  Status Seek(int64_t offset);
  Result<int64_t> Size();
  const std::string& Path() const { return path_; }

 private:
  ReadHandle(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;  // -1 when moved from
  std::string path_;
};

// An open owner-only file written to: appended to, or new under a random
// name. Not copied; the destructor closes it (a new file stays).
class WriteHandle {
 public:
  // Opens path to append to, made owner-only when missing. A link at path is
  // refused, not followed; an existing file keeps its permissions.
  static Result<WriteHandle> OpenAppend(const std::string& path);
  // A new file in folder named prefix followed by six random characters.
  static Result<WriteHandle> CreateUnique(const std::string& folder, std::string_view prefix);
  WriteHandle(WriteHandle&& other) noexcept;
  // Closes this file first.
  WriteHandle& operator=(WriteHandle&& other) noexcept;
  ~WriteHandle();

  // All of bytes (at the end for an appended file).
  Status Write(std::string_view bytes);
  Result<int64_t> Size();
  // Closes the file; later calls fail.
  Status Close();
  const std::string& Path() const { return path_; }

 private:
  WriteHandle(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;  // -1 when closed
  std::string path_;
};

}  // namespace nolt::platform
