// The attachment upload protocol: files go to the agent of a dialogue's server
// in checked chunks ("nolt/attachments/begin", "chunk", "finish"), and a message
// then names each file by its server path. Also the small file helpers every
// attaching path shares and the attachment text line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "platform/files.h"

namespace nolt::core {

inline constexpr size_t kMaxAttachments = 10;
inline constexpr size_t kUploadChunkBytes = 65536;
// Pasted or inline PNG images of one message or draft, together.
inline constexpr int64_t kMaxInlineImageBytes = 6291456;
inline constexpr int kUploadAttempts = 3;
inline constexpr Duration kUploadRetryDelay = std::chrono::milliseconds(300);  // doubled after the second failure
inline constexpr Duration kCapabilitiesTimeout = std::chrono::seconds(20);
inline constexpr Duration kBeginTimeout = std::chrono::seconds(30);
inline constexpr Duration kChunkTimeout = std::chrono::seconds(30);
inline constexpr Duration kFinishTimeout = std::chrono::seconds(300);
inline constexpr Duration kCancelTimeout = std::chrono::seconds(5);
inline constexpr std::string_view kAttachmentMethodPrefix = "nolt/attachments/";

// Sends "nolt/attachments/" + suffix with params and returns the result object.
using UploadCall = std::function<Result<Json>(std::string_view suffix, const Json& params, Duration timeout)>;
// Upload progress in percent, 0 to 99.
using ProgressFn = std::function<void(int percent)>;
// One line of text per step of a long send, for the composer.
using StatusFn = std::function<void(const std::string& line)>;

// A readable, seekable byte source positioned at its start.
class UploadSource {
 public:
  virtual ~UploadSource() = default;
  // Up to n bytes into buf; 0 at the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Moves to offset from the start.
  virtual Status Seek(int64_t offset) = 0;
};

// An open local file as an UploadSource.
class FileSource : public UploadSource {
 public:
  // Opens path for reading; the error names the path and the cause.
  static Result<std::unique_ptr<FileSource>> Open(const std::string& path);
  ~FileSource() override;
  Result<size_t> Read(char* buf, size_t n) override;
  Status Seek(int64_t offset) override;
  // Size from the file system.
  Result<int64_t> Size();

 private:
  explicit FileSource(platform::ReadHandle file) : file_(std::move(file)) {}
  platform::ReadHandle file_;
};

// [SECTION] File helpers

// MIME type by the name's extension (parameters cut); "application/octet-stream"
// when unknown.
std::string FileMime(std::string_view name);
// Whether a file is sent as an image: by its extension only.
bool IsImageFile(std::string_view name);
// The last element of a local path.
std::string BaseName(std::string_view path);
// Checks local paths before anything is attached or sent: at most 10, each
// an existing, non-empty regular file.
Status CheckAttachments(const std::vector<std::string>& paths);
// "%d КБ" (rounded up) below 1 MiB, "%.1f МБ" from 1 MiB on.
std::string sizeLabel(int64_t bytes);
// The text of a message that names one uploaded non-image file.
std::string AttachmentLine(std::string_view name, int64_t bytes, std::string_view server_path);
// The identifier under which the agent knows a file.
std::string FileIdentifier(std::string_view digest_hex, std::string_view name, std::string_view mime);
// Lowercase hex SHA-256 of bytes.
std::string Sha256Hex(std::string_view bytes);
// Reads a source to its end: the lowercase hex SHA-256 and the byte count.
struct SourceDigest {
  std::string sha256;
  int64_t bytes = 0;
};
Result<SourceDigest> DigestSource(UploadSource& src);

// The folder name prefix of temporary copies.
inline constexpr std::string_view kTempCopyPrefix = "nolt-attach-";
// Copies src into a new owner-only folder "nolt-attach-" + random part in the
// system temporary folder, as a new file named name (0600, created
// exclusively), and returns its path. On a failure nothing is left behind.
Result<std::string> SaveTempCopy(std::string_view name, UploadSource& src);

// Input items of a user turn.
Json TextItem(std::string text);
Json LocalImageItem(std::string path);
Json InlinePNGItem(std::string_view png);

// [SECTION] Uploader

// One call with at most two repeats after transport failures (300 ms, then
// 600 ms apart). A refusal by the agent and the end of ctx are returned at once.
Result<Json> retryAttachment(const Context& ctx, const UploadCall& call, std::string_view method, const Json& params,
                             Duration timeout);

// What an upload sent: the file's identifier and digest.
struct UploadedIdentity {
  std::string id;
  std::string sha256;
};

// Uploads size bytes of file (read twice: for the digest, then in chunks from
// the agent's resume offset) and returns the server path as the agent gave it.
Result<std::string> uploadAttachment(const Context& ctx, const UploadCall& call, std::string_view thread,
                                     std::string_view name, std::string_view mime, UploadSource& file, int64_t size,
                                     const ProgressFn& progress, UploadedIdentity* identity = nullptr);

// What the direct send takes besides key, text, paths and status.
struct SendOptions {
  std::vector<std::string> images;  // pasted PNG images
  std::string model;
  std::string effort;
  std::vector<Json> extra;  // further input items, sent after the files
};

}  // namespace nolt::core
