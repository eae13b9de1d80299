// Server files as documents: a small text file read whole, saved back with
// the digest of the version it was edited from, and any file downloaded to
// a local folder in verified chunks. Every call goes over the server's
// message client from the caller's background task; nothing is cached.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"

namespace nolt::core {
class Core;
}

namespace nolt::ui {

// One text file as read or saved; never changed after it is made.
struct Document {
  std::string Path;    // absolute, cleaned server path
  std::string Body;    // valid UTF-8, no NUL, at most kDocumentMaxBytes
  std::string SHA256;  // of Body, 64 lower-case hexadecimal digits
  friend bool operator==(const Document&, const Document&) = default;
};

inline constexpr size_t kDocumentMaxBytes = 2097152;
inline constexpr size_t kDocumentMaxBase64 = 2796204;  // base64 of 2 MiB
inline constexpr size_t kDocumentChunkMaxBase64 = 699052;  // base64 of 512 KiB
inline constexpr Duration kDocumentReadTimeout = std::chrono::seconds(30);
inline constexpr Duration kDocumentWriteTimeout = std::chrono::seconds(30);
inline constexpr Duration kDocumentChunkTimeout = std::chrono::seconds(60);

// Reads a text document ("fs/readFile"). Any thread; blocks on the call.
Result<Document> ReadDocument(core::Core& core, const std::string& server, const std::string& link,
                              const std::string& cwd);
// Saves text over doc ("nolt/files/write"), checked against doc's digest on
// the agent; returns the saved document. Any thread.
Result<Document> SaveDocument(core::Core& core, const std::string& server, const Document& doc,
                              std::string_view text);
// A largest file a download accepts, checked on the size the first chunk
// reports; 0 bytes: no limit. text is the refusal.
struct DownloadLimit {
  int64_t bytes = 0;
  std::string text;
};
// Downloads the linked server file into dir under its local name (replacing
// a file of that name) and returns the local path. Nothing is left in dir on
// failure. Any thread.
Result<std::string> DownloadRemoteDocument(core::Core& core, const std::string& server, const std::string& link,
                                           const std::string& cwd, const std::string& dir,
                                           const DownloadLimit& limit = {});

// One "nolt/files/read" request: its params in, the reply object out.
using DocumentChunkCall = std::function<Result<Json>(const Json& params)>;
// Takes the bytes of one chunk as they arrive.
using DocumentChunkSink = std::function<Status(std::string_view bytes)>;
// The chunked read of one server file: offsets, version and total checked on
// every reply, the digest of all bytes at the end. Streams into sink.
Status downloadRemoteFile(const DocumentChunkCall& call, const std::string& path, const DocumentChunkSink& sink,
                          const DownloadLimit& limit = {});

// The local file name for a server path: its last element with control
// characters and the characters desktop file systems refuse replaced, device
// names and dot names avoided, at most 255 bytes; "документ" when nothing
// usable is left. The server's own name is what the interface shows.
std::string localDocumentName(std::string_view server_path);

// The last "/"-separated element of a path.
std::string_view pathBase(std::string_view path);
// The folder of an absolute path ("/" for a top-level name).
std::string pathFolder(std::string_view path);

// A number member read loosely: an integer as it is, a float truncated, a
// base-10 integer given as text (clamped; 0 when not an integer), else 0.
int64_t looseNum(const Json* v);

}  // namespace nolt::ui
