/*
 * Moves documents between the server and this machine. Small texts are read whole, checked and
 * returned with their SHA-256, which SaveDocument sends back along with the edited text. Files of
 * other kinds or sizes come through DownloadRemoteDocument, which lets downloadRemoteFile fetch
 * them chunk by chunk into a temporary file and gives it its final name only after the checksum
 * has matched. Server replies are read leniently into JSON, and the callers then check the values
 * they depend on.
 */
#include "ui/content/content_documents.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <openssl/evp.h>

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "platform/files.h"
#include "remote/rpc/rpc_client.h"
#include "remote/cloud/cloud_encoding.h"
#include "ui/content/content_document_path.h"

namespace nolt::ui {
namespace {

// An empty, malformed or non-object reply becomes an empty object, so callers handle it like a
// reply with missing members.
Json replyObject(const RawJson& raw) {
  if (raw.empty()) return Json::object();
  Result<Json> v = raw.Parse();
  return v && v->is_object() ? std::move(*v) : Json::object();
}

std::string textMember(const Json& obj, std::string_view key) {
  const Json* v = Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// A NUL byte is valid UTF-8, so it needs its own test to keep binary content out of the editor.
bool isText(std::string_view s) { return ValidUtf8(s) && s.find('\0') == std::string_view::npos; }

std::string digestHex(std::string_view bytes) { return cloud::HexLower(cloud::Sha256(bytes)); }

bool isHexDigest(std::string_view s) { return IsHexSha256(s, /*upper_too=*/true); }

// A running SHA-256.
class RunningDigest {
 public:
  RunningDigest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~RunningDigest() { EVP_MD_CTX_free(ctx_); }
  // The context is an owned raw pointer; a copy would free it twice.
  RunningDigest(const RunningDigest&) = delete;
  RunningDigest& operator=(const RunningDigest&) = delete;
  void Add(std::string_view b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
  // Finalizes the context, so call it once, after the last Add.
  std::string Hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    return cloud::HexLower(std::string_view(reinterpret_cast<const char*>(out), n));
  }

 private:
  EVP_MD_CTX* ctx_;
};

// text over the system's reason of a file call's failure.
Error fsError(std::string text, const Error& err) {
  // If err wraps a cause, only the cause is kept under the new text, which leaves out the wording
  // of the layer between.
  return Error::Wrap(std::move(text), err.cause() != nullptr ? *err.cause() : err);
}

// The temporary file of one download; deleted unless kept.
class TempFile {
 public:
  // The file is created in the destination folder itself, so the later move stays within one
  // folder.
  static Result<TempFile> In(const std::string& dir) {
    auto file = platform::WriteHandle::CreateUnique(dir, ".nolt-download-");
    if (!file) return Fail(fsError("не удалось создать файл для скачивания", file.error()));
    TempFile t;
    t.path_ = file->Path();
    t.file_.emplace(std::move(*file));
    return t;
  }
  // The source must forget its path, or its destructor would delete the file that now belongs to
  // the new object.
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), file_(std::move(o.file_)) {
    o.path_.clear();
    o.file_.reset();
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    // The handle goes first, since Windows can refuse to delete a file that is still open.
    file_.reset();
    if (!path_.empty()) (void)platform::RemoveFile(path_);
  }
  Status Write(std::string_view b) {
    if (Status st = file_->Write(b); !st) return Fail(fsError("не удалось записать файл", st.error()));
    return Ok();
  }
  Status Close() {
    if (Status st = file_->Close(); !st) return Fail(fsError("не удалось записать файл", st.error()));
    return Ok();
  }
  // Moves the file into place; it is no longer this object's.
  Status MoveTo(const std::string& to) {
    // On failure path_ stays set, so the destructor still removes the file.
    if (Status st = platform::MovePath(path_, to); !st) {
      return Fail(fsError("не удалось сохранить скачанный файл", st.error()));
    }
    path_.clear();
    return Ok();
  }

 private:
  TempFile() = default;
  std::string path_;
  std::optional<platform::WriteHandle> file_;
};

// Windows reserves these names in any letter case and also before an extension, so the caller
// passes the part before the first dot. "COM1" and "lpt9" match; "com0" and "com10" do not.
bool deviceName(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  std::string s;
  for (char c : stem) s.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  for (std::string_view n : kPlain) {
    if (s == n) return true;
  }
  return s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '1' && s[3] <= '9';
}

}  // namespace

std::string_view pathBase(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "/a/b.txt" gives "/a"; a file directly in the root, or a path without a slash, gives "/".
std::string pathFolder(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Takes a number or a string of decimal digits with an optional sign. A missing value or a string
// with anything else in it gives 0, and a string out of range gives the nearest int64_t limit.
int64_t looseNum(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_string()) {
    const std::string s = v->get<std::string>();
    if (s.empty()) return 0;
    const char* b = s.data();
    const char* e = b + s.size();
    const bool neg = *b == '-';
    if (*b == '+' || *b == '-') ++b;
    if (b == e) return 0;
    for (const char* c = b; c != e; ++c) {
      if (*c < '0' || *c > '9') return 0;
    }
    int64_t out = 0;
    // Negative values are built downward, because the minimum has no positive counterpart. The
    // test runs before the multiplication: with out at 922337203685477580, a next digit 7 still
    // fits the maximum, while 8 returns the limit.
    for (const char* c = b; c != e; ++c) {
      const int d = *c - '0';
      if (!neg && out > (std::numeric_limits<int64_t>::max() - d) / 10) return std::numeric_limits<int64_t>::max();
      if (neg && out < (std::numeric_limits<int64_t>::min() + d) / 10) return std::numeric_limits<int64_t>::min();
      out = neg ? out * 10 - d : out * 10 + d;
    }
    return out;
  }
  return Num(*v);
}

// Makes a file name that Windows accepts too: forbidden and control characters become "_", and
// trailing dots and spaces are removed. A name with nothing left, such as "...", gets the default
// one.
std::string localDocumentName(std::string_view server_path) {
  std::string name = ToValidUtf8(pathBase(server_path), "_");
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (name.empty()) return "документ";
  const size_t dot = name.find('.');
  // "con.txt" becomes "_con.txt", while "console.txt" stays. This comes before the length check
  // because it adds a byte.
  if (deviceName(std::string_view(name).substr(0, dot))) name.insert(name.begin(), '_');
  if (name.size() > 255) {
    // Keep the extension when it is short; cut at a character boundary.
    const size_t ext_at = name.rfind('.');
    const std::string ext = ext_at != std::string::npos && name.size() - ext_at <= 16 ? name.substr(ext_at) : "";
    // A 300-byte name ending in ".md" keeps 252 bytes plus the extension, 255 in all. The loop
    // below moves the cut back if it would split a UTF-8 character.
    size_t keep = 255 - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep) + ext;
  }
  return name;
}

Result<Document> ReadDocument(core::Core& core, const std::string& server, const std::string& link,
                              const std::string& cwd) {
  Result<std::string> path = RemoteDocumentPath(link, cwd);
  if (!path) return Fail(path.error());
  auto host = core.client(server);
  if (!host) return Fail(host.error());
  Json params = Json::object();
  params["path"] = *path;
  Result<RawJson> reply = host->client->CallTimeout("fs/readFile", RawJson::Of(params), kDocumentReadTimeout);
  if (!reply) return Fail(LeadReply("Не удалось открыть файл", reply.error()));
  const std::string b64 = textMember(replyObject(*reply), "dataBase64");
  // The encoded length is checked first, so an oversized reply is refused without being decoded;
  // the decoded size is checked again below.
  if (b64.size() > kDocumentMaxBase64) return Fail("документ больше 2 МБ; скачайте его для открытия");
  Result<std::string> body = cloud::Base64Decode(b64, cloud::Base64Form::kStd);
  if (!body || body->size() > kDocumentMaxBytes || !isText(*body)) {
    return Fail("этот файл нельзя открыть как текст; скачайте его для открытия");
  }
  Document doc;
  doc.Path = std::move(*path);
  // The digest must be taken before the next line moves the body away.
  doc.SHA256 = digestHex(*body);
  doc.Body = std::move(*body);
  return doc;
}

Result<Document> SaveDocument(core::Core& core, const std::string& server, const Document& doc,
                              std::string_view text) {
  // The same size and text rules as in ReadDocument, so that what is saved can be opened again.
  if (text.size() > kDocumentMaxBytes || !isText(text)) return Fail("можно сохранить только текст UTF-8 до 2 МБ");
  auto host = core.client(server);
  if (!host) return Fail(host.error());
  Json params = Json::object();
  params["path"] = doc.Path;
  // The digest of the content the edit started from, not of the new text.
  params["sha256"] = doc.SHA256;
  params["dataBase64"] = cloud::Base64Encode(text, cloud::Base64Form::kStd);
  Result<RawJson> reply = host->client->CallTimeout("nolt/files/write", RawJson::Of(params), kDocumentWriteTimeout);
  if (!reply) {
    if (IsUnknownMethod(reply.error())) {
      return Fail(Error::Instead("для сохранения документа обновите агент на сервере", reply.error()));
    }
    return Fail(reply.error());
  }
  const std::string digest = digestHex(text);
  // A reply without a digest reads as an empty string and fails here as well.
  if (textMember(replyObject(*reply), "sha256") != digest) return Fail("сервер не подтвердил сохранение файла");
  // Carries the new digest; the next save must start from this Document, as the old one describes
  // content that has been replaced.
  return Document{doc.Path, std::string(text), digest};
}

// Asks for chunks in order until the announced size is reached: a file of 250 bytes sent in pieces
// of 100 is requested at offsets 0, 100 and 200. The sink receives bytes before the checksum is
// known, so the caller must discard them if this fails.
Status downloadRemoteFile(const DocumentChunkCall& call, const std::string& path, const DocumentChunkSink& sink,
                          const DownloadLimit& limit) {
  int64_t received = 0, total = 0;
  // An empty version asks for whichever one is current and also marks that no reply has been
  // accepted yet. The first reply fixes version, total and expected for the rest of the download.
  std::string version, expected;
  RunningDigest digest;
  for (;;) {
    Json params = Json::object();
    params["path"] = path;
    params["offset"] = received;
    params["version"] = version;
    Result<Json> reply = call(params);
    if (!reply) {
      if (received == 0 && IsUnknownMethod(reply.error())) {
        return Fail(Error::Wrap("скачивание требует агент 0.4.19 или новее", reply.error()));
      }
      return Fail(Error::Wrap("скачивание прервано после " + std::to_string(received) + " байт", reply.error()));
    }
    const Json& r = *reply;
    if (version.empty()) {
      total = looseNum(Member(r, "totalBytes"));
      version = textMember(r, "version");
      expected = textMember(r, "sha256");
      // An empty version has to be refused, or the next reply would be taken for a first one
      // again.
      if (total < 0 || version.empty() || !isHexDigest(expected)) {
        return Fail("сервер вернул некорректные сведения о файле");
      }
      // The size the first chunk reports is checked before anything more is read.
      if (limit.bytes > 0 && total > limit.bytes) return Fail(limit.text);
    }
    // Each chunk must continue the same file at the requested offset, so pieces of two versions
    // are never joined.
    if (looseNum(Member(r, "offset")) != received || looseNum(Member(r, "totalBytes")) != total ||
        textMember(r, "version") != version) {
      return Fail("файл изменился во время скачивания; повторите скачивание");
    }
    const std::string b64 = textMember(r, "dataBase64");
    if (b64.size() > kDocumentChunkMaxBase64) return Fail("сервер вернул слишком большую часть файла");
    Result<std::string> bytes = cloud::Base64Decode(b64, cloud::Base64Form::kStd);
    const int64_t remain = total - received;
    // More bytes than remain would exceed the size already checked against the limit. An empty
    // chunk is accepted only when nothing remains, as for an empty file; otherwise the loop would
    // repeat the same offset forever.
    if (!bytes || int64_t(bytes->size()) > remain || (bytes->empty() && remain > 0)) {
      return Fail("сервер вернул повреждённую часть файла");
    }
    if (Status st = sink(*bytes); !st) return st;
    digest.Add(*bytes);
    const Json* eof = Member(r, "eof");
    const bool reached = received + int64_t(bytes->size()) == total;
    // The end mark must agree with the byte count both ways: neither an early end nor a missing
    // one at the last byte is accepted.
    if (eof == nullptr || !eof->is_boolean() || eof->get<bool>() != reached) {
      return Fail("сервер вернул некорректное завершение файла");
    }
    if (reached) {
      if (digest.Hex() != expected) return Fail("контрольная сумма скачанного файла не совпала; повторите скачивание");
      return Ok();
    }
    received += int64_t(bytes->size());
  }
}

Result<std::string> DownloadRemoteDocument(core::Core& core, const std::string& server, const std::string& link,
                                           const std::string& cwd, const std::string& dir, const DownloadLimit& limit) {
  Result<std::string> path = RemoteDocumentPath(link, cwd);
  if (!path) return Fail(path.error());
  auto host = core.client(server);
  if (!host) return Fail(host.error());
  // Created only once the path and the connection are settled, so failures before this point leave
  // nothing on disk.
  Result<TempFile> file = TempFile::In(dir);
  if (!file) return Fail(file.error());
  // This copy keeps the client alive through all the chunks; the lambda below refers to it.
  std::shared_ptr<rpc::Client> client = host->client;
  const DocumentChunkCall call = [&client](const Json& params) -> Result<Json> {
    // The timeout covers one chunk, not the whole download, so a large file may take longer.
    Result<RawJson> r = client->CallTimeout("nolt/files/read", RawJson::Of(params), kDocumentChunkTimeout);
    if (!r) return Fail(r.error());
    return replyObject(*r);
  };
  if (Status st = downloadRemoteFile(call, *path, [&](std::string_view b) { return file->Write(b); }, limit); !st) {
    return Fail(st.error());
  }
  // Closed before the move, so that an error reported on closing stops an incomplete file from
  // getting its final name.
  if (Status st = file->Close(); !st) return Fail(st.error());
  // Only the last element of the server path is used, with separators replaced, so the file lands
  // directly in dir.
  const std::string to = platform::JoinPath(dir, localDocumentName(*path));
  if (Status st = file->MoveTo(to); !st) return Fail(st.error());
  return to;
}

}  // namespace nolt::ui
