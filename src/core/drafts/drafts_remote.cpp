/*
 * Checks draft records received from an agent and turns accepted ones into local drafts. A list is
 * decoded in two stages, the envelope first and then its drafts, and is stored only once each
 * draft and file in it has passed the validators. The same identifier, text and file-count rules
 * serve storableDraft, which tests a draft going the other way. The functions share no mutable
 * state: the field tables are built on first use and then only read.
 */
#include "core/drafts/drafts_remote.h"

#include <map>
#include <optional>
#include <set>

#include "base/json/raw_json.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace nolt::core {
namespace {

constexpr size_t kMaxThreadIDLength = 200;
constexpr size_t kMaxDraftIDLength = 80;
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kPathMinSegments = 7;

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Covers C1 (0x80 to 0x9F) besides the ASCII controls, so U+0085 is caught too.
bool controlRune(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// Whether s holds a control character other than those allowed.
bool hasControl(std::string_view s, std::string_view allowed = {}) {
  // Steps by decoded character, not by byte; otherwise continuation bytes in 0x80 to 0x9F would be
  // taken for C1 controls.
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s.substr(i));
    // Only ASCII controls can be exempted: a C1 control is refused whatever the allowed list
    // holds.
    if (controlRune(r.rune) && !(r.rune < 0x80 && allowed.find(static_cast<char>(r.rune)) != std::string_view::npos)) {
      return true;
    }
    i += r.size;
  }
  return false;
}

// [SECTION] Media types (RFC 2045 tokens, quoted values; trailing ";" allowed)

bool isTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }
// Bytes of 0x80 and above fail with signed and unsigned char alike: they are negative and miss the
// lower bound, or they exceed the upper one.
bool isTokenChar(char c) { return c > 0x20 && c < 0x7f && !isTSpecial(c); }

std::string_view trimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    if (!IsSpaceRune(r.rune)) break;
    s.remove_prefix(r.size);
  }
  return s;
}

// An empty first part means that v does not start with a token. Both parts are views into v, so
// its buffer must outlive them.
std::pair<std::string_view, std::string_view> consumeToken(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && isTokenChar(v[i])) ++i;
  return {v.substr(0, i), v.substr(i)};
}

// A token or a quoted string; value empty and rest == v when neither.
std::pair<std::string, std::string_view> consumeValue(std::string_view v) {
  if (v.empty()) return {"", v};
  if (v[0] != '"') {
    auto [tok, rest] = consumeToken(v);
    return {std::string(tok), rest};
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') return {out, v.substr(i + 1)};
    // A backslash is dropped only before a special character; before any other it stays as text,
    // so "C:\dir" keeps its backslash.
    if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
      out += v[++i];
      continue;
    }
    // A line break fails like a missing closing quote. Handing v back whole is how the caller
    // learns that nothing was consumed.
    if (c == '\r' || c == '\n') return {"", v};
    out += c;
  }
  return {"", v};
}

struct MediaParam {
  std::string key;
  std::string value;
  // A view into the text being parsed, while key and value are copies.
  std::string_view rest;
};

// Reads one "; key=value" piece, with white space allowed around the semicolon and the equals
// sign. A bare ";" also gives nullopt, and validMediaType then tells it apart from a malformed
// piece.
std::optional<MediaParam> consumeMediaParam(std::string_view v) {
  std::string_view rest = trimLeftSpace(v);
  if (rest.empty() || rest[0] != ';') return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  auto [key, after_key] = consumeToken(rest);
  if (key.empty()) return std::nullopt;
  rest = trimLeftSpace(after_key);
  if (rest.empty() || rest[0] != '=') return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  auto [value, after_value] = consumeValue(rest);
  // An empty value is not a failure by itself: x="" consumes two characters and passes, while x=
  // leaves the rest as long as it was and is refused.
  if (value.empty() && after_value.size() == rest.size()) return std::nullopt;
  return MediaParam{ToLower(key), std::move(value), after_value};
}

}  // namespace

bool validThreadID(std::string_view id) {
  if (id.empty() || id.size() > kMaxThreadIDLength) return false;
  for (char c : id) {
    if (!isAlnum(c) && c != '-') return false;
  }
  return true;
}

bool validDraftID(std::string_view id) {
  if (id.empty() || id.size() > kMaxDraftIDLength) return false;
  for (char c : id) {
    if (!isAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool validMediaType(std::string_view value) {
  const size_t semi = value.find(';');
  // Without a semicolon semi is npos, and substr then takes the whole value.
  const std::string base = ToLower(TrimSpace(value.substr(0, semi)));
  auto [type, rest] = consumeToken(base);
  if (type.empty()) return false;
  if (!rest.empty()) {
    if (rest[0] != '/') return false;
    auto [subtype, tail] = consumeToken(rest.substr(1));
    if (subtype.empty() || !tail.empty()) return false;
  }
  std::string_view v = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  std::map<std::string, std::string> params;
  while (!v.empty()) {
    v = trimLeftSpace(v);
    if (v.empty()) break;
    // For "text/plain; a=1;" the second pass is left with ";" and the value is accepted; a
    // remainder of ";;" is refused.
    auto param = consumeMediaParam(v);
    if (!param) return TrimSpace(v) == ";";  // one trailing ";" is allowed
    auto [it, added] = params.emplace(param->key, param->value);
    if (!added && it->second != param->value) return false;  // the same name with another value
    v = param->rest;
  }
  return true;
}

namespace {

// A remote file path: absolute, already clean, ending in
// attachments/<a>/<b>/<id>/content/<name>.
bool validRemotePath(std::string_view path, std::string_view id, std::string_view name) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  if (hasControl(path)) return false;
  const std::vector<std::string_view> seg = Split(path, "/");
  // Equal to its cleaned form: no empty, "." or ".." segment after the root.
  for (size_t i = 1; i < seg.size(); ++i) {
    // The first segment is the empty one before the root slash, hence the start at 1. A trailing
    // slash leaves an empty last segment and fails here.
    if (seg[i].empty() || seg[i] == "." || seg[i] == "..") return false;
  }
  const size_t n = seg.size();
  // The shortest accepted path, /attachments/a/b/id/content/name, has seven segments with the
  // empty first one. This test also keeps the unsigned n - 6 below from wrapping.
  if (n < kPathMinSegments) return false;
  // Counted from the end, so any directories may come before "attachments". The ID and name
  // segments must be those of the record itself.
  return seg[n - 6] == "attachments" && !seg[n - 5].empty() && !seg[n - 4].empty() && seg[n - 3] == id &&
         seg[n - 2] == "content" && seg[n - 1] == name;
}

bool validRemoteFile(const remoteDraftFile& f) {
  // A size of zero is refused as well as a negative one. Available is not looked at here, so an
  // unavailable file must still be well formed.
  if (f.Bytes <= 0 || !IsHexSha256(f.SHA256)) return false;
  if (f.Name.empty() || f.Name.size() > kMaxFileNameBytes) return false;
  if (f.Name.find_first_of("/\\") != std::string::npos || f.Name == "." || f.Name == "..") return false;
  if (!ValidUtf8(f.Name) || hasControl(f.Name)) return false;
  if (!validMediaType(f.Mime)) return false;
  return validRemotePath(f.Path, f.ID, f.Name);
}

}  // namespace

bool validDraftText(std::string_view text) {
  return text.size() <= kMaxDraftTextBytes && ValidUtf8(text) && !hasControl(text, "\t\n\r");
}

// Looks at a file's identifier but not at its name, digest or path, so a file that has not been
// uploaded yet can pass.
bool storableDraft(std::string_view thread, const Draft& d) {
  if (!validThreadID(thread) || !validDraftID(d.ID) || !validDraftText(d.Text)) return false;
  if (d.Files.size() > kMaxDraftFiles) return false;
  std::set<std::string_view> ids;
  for (const DraftFile& f : d.Files) {
    // The failed insert reports a repeated file ID in the same step.
    if (!validDraftID(f.ID) || !ids.insert(f.ID).second) return false;
  }
  return true;
}

bool validRemoteDraft(std::string_view thread, std::string_view id, std::string_view text,
                      const std::vector<remoteDraftFile>& files, int64_t revision, int64_t /*updated*/) {
  if (!validThreadID(thread) || !validDraftID(id)) return false;
  // A draft's revision starts at 1, whereas the revision of the list itself may be 0.
  if (revision <= 0) return false;
  if (!validDraftText(text)) return false;
  if (files.size() > kMaxDraftFiles) return false;
  std::set<std::string_view> ids;
  for (const remoteDraftFile& f : files) {
    if (!validDraftID(f.ID) || !ids.insert(f.ID).second) return false;
    if (!validRemoteFile(f)) return false;
  }
  return true;
}

// [SECTION] Records

const JsonFields<remoteDraftFile>& remoteDraftFile::JsonFieldsOf() {
  static const JsonFields<remoteDraftFile> f = JsonFields<remoteDraftFile>()
                                                   .Add("id", &remoteDraftFile::ID)
                                                   .Add("name", &remoteDraftFile::Name)
                                                   .Add("mime", &remoteDraftFile::Mime)
                                                   .Add("bytes", &remoteDraftFile::Bytes)
                                                   .Add("sha256", &remoteDraftFile::SHA256)
                                                   .Add("path", &remoteDraftFile::Path)
                                                   .Add("available", &remoteDraftFile::Available);
  return f;
}

const JsonFields<remoteDraft>& remoteDraft::JsonFieldsOf() {
  static const JsonFields<remoteDraft> f = JsonFields<remoteDraft>()
                                               .Add("threadId", &remoteDraft::ThreadID)
                                               .Add("id", &remoteDraft::ID)
                                               .Add("text", &remoteDraft::Text)
                                               .Add("files", &remoteDraft::Files)
                                               .Add("revision", &remoteDraft::Revision)
                                               .Add("updated", &remoteDraft::Updated);
  return f;
}

Draft remoteDraft::localCopy(const Draft* previous) const {
  Draft d;
  d.ID = ID;
  d.Text = Text;
  d.Revision = Revision;
  d.Updated = Updated;
  d.Incoming = true;
  // Goes up with each incoming copy: 4 becomes 5, and a first copy gets 1. A literal send compares
  // this counter, so it notices a replaced draft.
  d.Applied = previous != nullptr ? previous->Applied + 1 : 1;
  d.Files.reserve(Files.size());
  for (const remoteDraftFile& rf : Files) {
    DraftFile f;
    f.ID = rf.ID;
    f.Name = rf.Name;
    f.Mime = rf.Mime;
    f.Bytes = rf.Bytes;
    f.SHA256 = rf.SHA256;
    f.Path = rf.Path;
    f.Available = rf.Available;
    if (previous != nullptr) {
      for (const DraftFile& old : previous->Files) {
        // Both must match: under the same ID, another digest means other content, for which the
        // old local file no longer stands.
        if (old.ID == rf.ID && old.SHA256 == rf.SHA256) {
          f.Local = old.Local;
          f.Pasted = old.Pasted;
          break;
        }
      }
    }
    d.Files.push_back(std::move(f));
  }
  return d;
}

namespace {

// The list as first decoded: the revision, and the drafts left undecoded.
struct listEnvelope {
  // Optional, so that a missing revision is refused while an explicit 0 is accepted. As each draft
  // needs a revision between 1 and this one, 0 fits only an empty list.
  std::optional<int64_t> Revision;
  RawJson Drafts;

  static const JsonFields<listEnvelope>& JsonFieldsOf() {
    static const JsonFields<listEnvelope> f = JsonFields<listEnvelope>()
                                                  .Add("revision", &listEnvelope::Revision)
                                                  .Add("drafts", &listEnvelope::Drafts);
    return f;
  }
};

}  // namespace

Status draftListResult::UnmarshalJSON(std::string_view bytes) {
  listEnvelope env;
  if (auto st = DecodeJson(bytes, env, kGoDecode); !st) return st;
  if (!env.Revision || *env.Revision < 0 || env.Drafts.empty()) return Fail(std::string(kInvalidDraftResponse));
  std::vector<remoteDraft> drafts;
  if (auto st = DecodeJson(env.Drafts.bytes(), drafts, kGoDecode); !st) return st;
  if (drafts.size() > kMaxRemoteDrafts) return Fail(std::string(kInvalidDraftResponse));
  std::set<std::string_view> threads;
  for (const remoteDraft& d : drafts) {
    // Besides passing its own checks, a draft must be the only one of its thread and no newer than
    // the list.
    if (!validRemoteDraft(d.ThreadID, d.ID, d.Text, d.Files, d.Revision, d.Updated) ||
        !threads.insert(d.ThreadID).second || d.Revision > *env.Revision) {
      return Fail(std::string(kInvalidDraftResponse));
    }
  }
  Revision = *env.Revision;
  Drafts = std::move(drafts);
  return Ok();
}

}  // namespace nolt::core
