/*
 * Uploads a file to the agent in acknowledged Base64 chunks, and holds the helpers that check,
 * type and hash attachments and build message items. uploadAttachment reads the source once for
 * its length and SHA-256, derives an identifier from digest, name and type, and calls begin. The
 * agent answers that it has the file or from which offset to go on; the source is then read again
 * from there, and finish ends the transfer. These calls go through retryAttachment, which repeats
 * transport failures. The source's read position is shared by both readings, so it must stand at
 * the start on entry.
 */
#include "core/drafts/drafts_upload.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "platform/mime_types.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::core {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

std::string sprintf1(const char* format, auto... args) {
  // Longer output is cut at 511 bytes, so this suits short messages. Arguments must match the
  // format exactly; a std::string cannot be passed.
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// The extension from the last "." on, unless a separator follows it.
std::string_view extensionOf(std::string_view name) {
  // Scans backwards: "a.tar.gz" gives ".gz", "dir.d/readme" gives nothing and ".profile" gives
  // ".profile". The dot is part of the result, as in the keys of the type table.
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

// Types of the common extensions, fixed so that a file's identifier does not
// depend on the system's table; the system's table answers for the rest.
const std::map<std::string, std::string, std::less<>>& builtinTypes() {
  // Keys are lower case with the dot, so callers lower the extension first. The type is part of
  // the material of FileIdentifier: changing a value here gives the same file a new identifier.
  static const std::map<std::string, std::string, std::less<>> types = {
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html"},
      {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".log", "text/plain"},
      {".md", "text/markdown"},
      {".mjs", "text/javascript"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".ogg", "audio/ogg"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".ppt", "application/vnd.ms-powerpoint"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".svg", "image/svg+xml"},
      {".tar", "application/x-tar"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xml", "text/xml"},
      {".yaml", "application/yaml"},
      {".yml", "application/yaml"},
      {".zip", "application/zip"},
  };
  return types;
}

// Hashes piece by piece, so a large file never has to be in memory whole. It owns the OpenSSL
// context and cannot be copied, since two owners would free it twice.
class Sha256Stream {
 public:
  Sha256Stream() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256Stream() { EVP_MD_CTX_free(ctx_); }
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(const char* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  // Finalizes the context: call it once, and feed no more data afterwards.
  std::string HexDigest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return cloud::HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Reads exactly n bytes unless the source ends or fails first.
Result<size_t> readFull(UploadSource& src, char* buf, size_t n) {
  size_t got = 0;
  // One read may return less than asked, so the loop goes on until n bytes are there. A result
  // below n means the source ended; an error discards the partial count.
  while (got < n) {
    auto r = src.Read(buf + got, n - got);
    if (!r) return Fail(r.error());
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

}  // namespace

// [SECTION] Sources

Result<std::unique_ptr<FileSource>> FileSource::Open(const std::string& path) {
  auto file = platform::ReadHandle::Open(path);
  if (!file) return Fail(file.error());
  return std::unique_ptr<FileSource>(new FileSource(std::move(*file)));
}

FileSource::~FileSource() = default;

Result<size_t> FileSource::Read(char* buf, size_t n) { return file_.Read(buf, n); }

Status FileSource::Seek(int64_t offset) { return file_.Seek(offset); }

Result<int64_t> FileSource::Size() { return file_.Size(); }

// [SECTION] File helpers

std::string FileMime(std::string_view name) {
  // The extension is lowered, so "PHOTO.JPG" and "photo.jpg" both give image/jpeg. No extension,
  // or one unknown to both tables, gives the octet-stream type.
  const std::string ext = ToLower(extensionOf(name));
  if (ext.empty()) return std::string(kOctetStream);
  std::string type;
  if (auto it = builtinTypes().find(ext); it != builtinTypes().end()) {
    type = it->second;
  } else if (auto sys = platform::SystemMimeType(ext)) {
    type = std::move(*sys);
  } else {
    return std::string(kOctetStream);
  }
  // The system may answer with parameters: "text/plain; charset=utf-8" is cut to "text/plain".
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  return type;
}

// Narrower than the image types FileMime knows: .svg, .avif, .ico and .tiff have an image type but
// return false here.
bool IsImageFile(std::string_view name) {
  const std::string ext = ToLower(extensionOf(name));
  return ext == ".bmp" || ext == ".gif" || ext == ".jpg" || ext == ".png" || ext == ".jpeg" || ext == ".webp";
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && platform::IsSeparator(path.back())) path.remove_suffix(1);
  // Trailing separators are gone by now, so "a/b/" yields "b". An empty path gives "." and a root
  // such as "/" stays as it is.
  if (path.empty()) return ".";
  if (path.size() == 1 && platform::IsSeparator(path[0])) return std::string(path);
  return platform::NameOf(std::string(path));
}

Status CheckAttachments(const std::vector<std::string>& paths) {
  // The count is checked before the disk is touched. After that the first bad path decides the
  // message; an empty list passes.
  if (paths.size() > kMaxAttachments) {
    return Fail(sprintf1("не больше %d файлов в одном сообщении", static_cast<int>(kMaxAttachments)));
  }
  for (const std::string& path : paths) {
    const std::string name = BaseName(path);
    const auto info = platform::Inspect(path);
    if (!info || info->kind == platform::PathKind::kMissing) return Fail("файл недоступен: " + name);
    if (info->kind == platform::PathKind::kFolder) return Fail("папку нельзя приложить: " + name);
    // Empty files are refused here because uploadAttachment rejects a size of zero as well.
    if (info->kind != platform::PathKind::kFile || info->size <= 0) {
      return Fail("нельзя приложить пустой или специальный файл: " + name);
    }
  }
  return Ok();
}

std::string sizeLabel(int64_t bytes) {
  constexpr int64_t kMiB = 1048576;
  // Kilobytes round up, so 1 byte shows as 1 and 1500 bytes as 2; 1048575 bytes still show as
  // 1024. From 1048576 on, megabytes with one decimal are used: 1572864 gives 1.5.
  if (bytes < kMiB) return sprintf1("%lld КБ", static_cast<long long>((bytes + 1023) / 1024));
  std::string out = sprintf1("%.1f МБ", static_cast<double>(bytes) / kMiB);
  for (char& c : out) {
    if (c == ',') c = '.';  // whatever the process's numeric locale
  }
  return out;
}

std::string AttachmentLine(std::string_view name, int64_t bytes, std::string_view server_path) {
  std::string out = "\U0001F4CE ";
  out += name;
  out += " \u00B7 ";
  out += sizeLabel(bytes);
  out += '\n';
  out += server_path;
  return out;
}

std::string Sha256Hex(std::string_view bytes) { return cloud::HexLower(cloud::Sha256(bytes)); }

// Reads from the current position to the end and leaves the source there, so a second reading
// needs a Seek first. An empty source gives 0 bytes and the digest of empty input.
Result<SourceDigest> DigestSource(UploadSource& src) {
  std::vector<char> buf(kUploadChunkBytes);
  Sha256Stream sha;
  SourceDigest out;
  for (;;) {
    auto r = src.Read(buf.data(), buf.size());
    if (!r) return Fail(r.error());
    if (*r == 0) break;
    sha.Update(buf.data(), *r);
    out.bytes += static_cast<int64_t>(*r);
  }
  out.sha256 = sha.HexDigest();
  return out;
}

std::string FileIdentifier(std::string_view digest_hex, std::string_view name, std::string_view mime) {
  // The NUL between the parts keeps "ab" + "c" apart from "a" + "bc". The result depends on
  // nothing but the inputs, so repeating an upload names the same file; it is "pc" plus 64 hex
  // digits.
  std::string material;
  material.reserve(digest_hex.size() + name.size() + mime.size() + 2);
  material += digest_hex;
  material += '\0';
  material += name;
  material += '\0';
  material += mime;
  return "pc" + Sha256Hex(material);
}

Json TextItem(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

// Carries just a path, unlike InlinePNGItem, which puts the image itself into the message.
Json LocalImageItem(std::string path) {
  Json item = Json::object();
  item["type"] = "localImage";
  item["path"] = std::move(path);
  return item;
}

Json InlinePNGItem(std::string_view png) {
  Json item = Json::object();
  item["type"] = "image";
  // Base64 turns 3 bytes into 4 characters, so the item is about a third larger than the image.
  // The type is fixed, so the caller must pass PNG data.
  item["url"] = "data:image/png;base64," + cloud::Base64Encode(png, cloud::Base64Form::kStd);
  return item;
}

// [SECTION] Uploader

Result<Json> retryAttachment(const Context& ctx, const UploadCall& call, std::string_view method, const Json& params,
                             Duration timeout) {
  Duration delay = kUploadRetryDelay;
  for (int attempt = 1;; ++attempt) {
    auto r = call(method, params, timeout);
    if (r) return r;
    // The last attempt returns its error without another wait. Before that the pause doubles: d,
    // 2d, 4d. A call that timed out may still have been carried out, so the agent can receive the
    // same chunk twice with the same offset.
    if (attempt == kUploadAttempts) return r;
    // A cancelled call must not be repeated, or stopping an upload would take all the remaining
    // attempts.
    if (r.error().Is(ErrorKind::kCanceled)) return r;
    // The agent answered and refused: repeating cannot help. Only transport
    // failures (no connection, write failure, closed, time-out) are repeated.
    if (IsRPCError(r.error())) return r;
    if (auto st = Sleep(ctx, delay); !st) return Fail(st.error());
    delay *= 2;
  }
}

Result<std::string> uploadAttachment(const Context& ctx, const UploadCall& call, std::string_view thread,
                                     std::string_view name, std::string_view mime, UploadSource& file, int64_t size,
                                     const ProgressFn& progress, UploadedIdentity* identity) {
  std::vector<char> buf(kUploadChunkBytes);

  // The digest of what is there now.
  auto read = DigestSource(file);
  if (!read) return Fail(read.error());
  // size was measured by the caller earlier. A different length now means the file was changed in
  // between, so nothing is sent.
  if (size <= 0 || read->bytes != size) return Fail("файл изменился во время передачи");
  const std::string digest = read->sha256;
  const std::string id = FileIdentifier(digest, name, mime);
  // Filled before the first call, so the caller has the identifier and digest even when the upload
  // fails later.
  if (identity != nullptr) *identity = UploadedIdentity{id, digest};

  Json begin = Json::object();
  begin["id"] = id;
  begin["threadId"] = std::string(thread);
  begin["name"] = std::string(name);
  begin["mime"] = std::string(mime);
  begin["bytes"] = size;
  begin["sha256"] = digest;
  auto result = retryAttachment(ctx, call, "begin", begin, kBeginTimeout);
  if (!result) return Fail(result.error());

  // A file the agent already has complete skips the transfer and goes straight to the final check.
  if (!(BoolAt(*result, "complete"))) {
    int64_t offset = NumAt(*result, "offset");
    // An offset equal to size is valid: the loop sends nothing and finish follows directly.
    if (offset < 0 || offset > size) return Fail("сервер вернул некорректное смещение файла");
    // Needed even for offset 0, because computing the digest left the source at its end.
    if (auto st = file.Seek(offset); !st) return Fail(st.error());
    while (offset < size) {
      // The last chunk is shorter: a file of two and a half chunks is sent as one, one and a half.
      const size_t n = static_cast<size_t>(std::min<int64_t>(size - offset, static_cast<int64_t>(kUploadChunkBytes)));
      auto got = readFull(file, buf.data(), n);
      if (!got) return Fail(Error::Wrap("файл изменился во время передачи", got.error()));
      // Fewer bytes than the first reading counted means the file shrank during the upload.
      if (*got < n) {
        return Fail(Error::Wrap("файл изменился во время передачи",
                                Error::New(*got == 0 ? "EOF" : "unexpected EOF")));
      }
      // Reports what was acknowledged before this chunk: at offset 250 of 1000 it gives 25. The
      // value stays below 100 here, so the caller learns of completion from the return.
      if (progress) progress(static_cast<int>(std::trunc(static_cast<double>(offset) * 100 / static_cast<double>(size))));
      Json chunk = Json::object();
      chunk["id"] = id;
      chunk["threadId"] = std::string(thread);
      chunk["offset"] = offset;
      chunk["data"] = cloud::Base64Encode(std::string_view(buf.data(), n), cloud::Base64Form::kStd);
      auto ack = retryAttachment(ctx, call, "chunk", chunk, kChunkTimeout);
      if (!ack) {
        return Fail(Error::Wrap(sprintf1("часть файла %lld/%lld байт", static_cast<long long>(offset),
                                         static_cast<long long>(size)),
                                ack.error()));
      }
      offset += static_cast<int64_t>(n);
      // The agent must confirm exactly the new position. Any other offset ends the upload, as the
      // next chunk would not join on.
      if (NumAt(*ack, "offset") != offset) return Fail("сервер не подтвердил часть файла");
    }
    Json finish = Json::object();
    finish["id"] = id;
    finish["threadId"] = std::string(thread);
    // Reuses result, so the check below covers both the answer of finish and a begin that was
    // already complete.
    result = retryAttachment(ctx, call, "finish", finish, kFinishTimeout);
    if (!result) return Fail(result.error());
  }

  const Json* got_sha = Member(*result, "sha256");
  // The digest must equal the one from the first reading. A complete flag alone is not enough, and
  // a missing or non-string sha256 counts as unconfirmed.
  if (!BoolAt(*result, "complete") || got_sha == nullptr || !got_sha->is_string() ||
      got_sha->get<std::string>() != digest) {
    return Fail("сервер не подтвердил файл");
  }
  return StrAt(*result, "path");
}

}  // namespace nolt::core
