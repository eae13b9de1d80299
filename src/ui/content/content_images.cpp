// Chat images: link rules, the three sources of bytes, and the image lists
// of message and tool items.
#include "ui/content/content_images.h"

#include <algorithm>
#include <set>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/live/live_message_text.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_http.h"
#include "remote/cloud/cloud_url.h"
#include "remote/rpc/rpc_client.h"
#include "ui/content/content_document_path.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_links.h"

namespace nolt::ui {
namespace {

// The set stores its own copy of the text, so s is still whole when it is moved into the list; the
// list keeps the order of first appearance.
void addOnce(std::vector<std::string>& list, std::set<std::string>& seen, std::string s) {
  if (seen.insert(s).second) list.push_back(std::move(s));
}

// A missing key and a value that is not a string both give an empty text, so callers test only for
// empty.
std::string strOf(const Json& obj, std::string_view key) {
  const Json* v = Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Folds ASCII letters only, without the locale; the bytes of other characters pass through
// unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

// Shared by data URLs and server files, so a decoding failure carries the same message prefix from
// either source.
Result<std::string> decodeBase64(std::string_view text) {
  Result<std::string> bytes = cloud::Base64Decode(text, cloud::Base64Form::kStd);
  if (!bytes) return Fail("изображение не читается: " + bytes.error().Message());
  return bytes;
}

// "scheme://host" of a parsed web address, for the same-host test.
std::string origin(const cloud::Url& u) { return u.Scheme + "://" + lower(u.Host); }

}  // namespace

// [SECTION] Links and sources

bool IsChatImageLink(std::string_view link) { return isChatImageLink(link); }

Result<std::string> RemoteImagePath(std::string_view link, std::string_view cwd) {
  std::string_view rest = link;
  if (rest.starts_with("sandbox:")) rest.remove_prefix(8);
  if (rest.starts_with("file://")) rest.remove_prefix(7);
  if (rest.find('\0') != std::string_view::npos) return Fail("недопустимый адрес изображения");
  // When unescaping yields no value, the raw text is taken as the path.
  std::string path = PercentUnescape(rest).value_or(std::string(rest));
  // The second test is needed because "%00" turns into a NUL only after unescaping.
  if (path.find('\0') != std::string::npos) return Fail("недопустимый адрес изображения");
  if (path.starts_with('/')) return CleanAbsolutePath(path);
  if (cwd.starts_with('/')) return CleanAbsolutePath(std::string(cwd) + "/" + path);
  return Fail("неизвестен каталог изображения");
}

// Collects two lists: images that stand as their own elements, and image files named inside text
// elements. Repeats are dropped within each list, and elements that are not objects are skipped.
std::vector<std::string> userImages(const Json& item) {
  std::vector<std::string> main, fallback;
  std::set<std::string> seenMain, seenFallback;
  const Json* content = ArrAt(item, "content");
  if (content == nullptr) return {};
  for (const Json& el : *content) {
    if (!el.is_object()) continue;
    const std::string type = strOf(el, "type");
    if (type == "image") {
      std::string src = strOf(el, "url");
      if (src.empty()) src = strOf(el, "image_url");
      if (!src.empty()) addOnce(main, seenMain, std::move(src));
    } else if (type == "localImage") {
      if (std::string src = strOf(el, "path"); !src.empty()) addOnce(main, seenMain, std::move(src));
    } else if (type == "text") {
      for (const core::DesktopFile& f : core::ParseUserMessage(strOf(el, "text")).files) {
        if (f.Image && !f.Path.empty()) addOnce(fallback, seenFallback, f.Path);
      }
    }
  }
  // The lists are never merged: with one "image" element and two image files named in the text,
  // only the first is returned.
  return main.empty() ? fallback : main;
}

// Returns names rather than paths and keeps repeats, so two attached files with the same name both
// appear.
std::vector<std::string> userFiles(const Json& item) {
  std::vector<std::string> out;
  const Json* content = ArrAt(item, "content");
  if (content == nullptr) return out;
  for (const Json& el : *content) {
    if (!el.is_object() || strOf(el, "type") != "text") continue;
    for (const core::DesktopFile& f : core::ParseUserMessage(strOf(el, "text")).files) {
      if (!f.Image) out.push_back(f.Name);
    }
  }
  return out;
}

std::vector<std::string> toolImages(const Json& item) {
  if (!item.is_object()) return {};
  const std::string type = strOf(item, "type");
  if (type == "imageView") {
    if (std::string p = strOf(item, "path"); !p.empty()) return {p};
  } else if (type == "imageGeneration") {
    // A saved file wins over the inline result; the result is wrapped as a data URL so that
    // ReadImage can take either form.
    if (std::string p = strOf(item, "savedPath"); !p.empty()) return {p};
    if (std::string r = strOf(item, "result"); !r.empty()) return {"data:image/png;base64," + r};
  }
  return {};
}

std::vector<std::string> messageImages(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const mdImageMatch& m : markdownImageMatches(text)) {
    // The match holds offsets into text, with srcEnd one past the last character.
    std::string src(text.substr(m.srcBegin, m.srcEnd - m.srcBegin));
    if (IsChatImageLink(src)) addOnce(out, seen, std::move(src));
  }
  return out;
}

// [SECTION] Reading

Result<std::string> ReadDataImage(std::string_view src) {
  const size_t comma = src.find(',');
  if (comma == std::string_view::npos || !src.starts_with("data:image/")) {
    return Fail("неподдерживаемый формат изображения");
  }
  // Only the end of the part before the comma is tested, so
  // "data:image/svg+xml;charset=utf-8;base64" passes too.
  if (!src.substr(0, comma).ends_with(";base64")) return Fail("неподдерживаемый формат изображения");
  // The difference counts the comma plus the payload, and it is tested before decoding so that an
  // oversized text is never decoded.
  if (src.size() - comma > kImageMaxBase64) return Fail("изображение больше 8 МБ");
  return decodeBase64(src.substr(comma + 1));
}

// Each pass of the loop makes one request and either returns or sets current to the next address.
// All passes share ctx, so redirects do not restart the time limit.
Result<std::string> FetchWebImage(const Context& parent, const std::string& url, const ImageFetchLimits& limits) {
  auto [ctx, cancel] = Context::WithTimeout(parent, limits.timeout);
  // Calls cancel on every return path below.
  struct Release {
    CancelFunc& f;
    ~Release() {
      if (f) f();
    }
  } release{cancel};
  std::string current = url;
  for (int hop = 0;; ++hop) {
    Result<cloud::Url> u = cloud::ParseUrl(current);
    if (!u) return Fail(u.error());
    if (u->HasUser) return Fail("адрес содержит пароль");
    Result<cloud::HttpRequest> req = cloud::NewRequest("GET", current);
    if (!req) return Fail(req.error());
    cloud::HttpClient client(limits.timeout);
    // Asks for one byte over the limit so that the size test below can tell a body of exactly
    // maxBytes from a larger one.
    Result<cloud::HttpResponse> resp = client.Do(ctx, *req, limits.maxBytes + 1);
    if (!resp) return Fail(resp.error());
    const int status = resp->Status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect status without a Location falls through to the status test and fails there.
    if (redirect && !resp->Header("Location").empty()) {
      // hop equals the redirects already followed: with a limit of 5, the sixth response may not
      // redirect again.
      if (hop >= limits.maxRedirects) return Fail("изображение недоступно: слишком много перенаправлений");
      Result<cloud::Url> to = cloud::ParseUrl(resp->Header("Location"));
      if (!to) return Fail(to.error());
      if (to->HasUser) return Fail("адрес содержит пароль");
      std::string next;
      if (to->Scheme.empty() && to->Host.empty()) {
        // A path on the same host: absolute, or relative to the current folder.
        std::string path = resp->Header("Location");
        if (!path.starts_with('/')) {
          const std::string base = u->Path.empty() ? "/" : u->Path;
          // Keeps the folder part of the current path: "/a/b.png" with Location "c.png" gives
          // "/a/c.png".
          path = base.substr(0, base.rfind('/') + 1) + path;
        }
        next = origin(*u) + path;
      } else {
        // The scheme must match as well, so a move from http to https on the same host is refused.
        if (to->Scheme != u->Scheme || lower(to->Host) != lower(u->Host)) {
          return Fail("изображение перенаправлено на другой адрес");
        }
        next = resp->Header("Location");
      }
      current = std::move(next);
      continue;
    }
    if (status != 200) return Fail("изображение недоступно (HTTP " + std::to_string(status) + ")");
    if (resp->Body.size() > limits.maxBytes) return Fail("изображение больше 8 МБ");
    return std::move(resp->Body);
  }
}

// Picks the source by the form of src: data URL, web address, otherwise a file path read through
// the server's client. It returns only once the bytes or an error are there, so the caller's
// thread waits meanwhile.
Result<std::string> ReadImage(core::Core& core, const std::string& server, const std::string& src,
                              const std::string& cwd) {
  if (src.starts_with("data:")) return ReadDataImage(src);
  if (auto u = cloud::ParseUrl(src); u && (u->Scheme == "http" || u->Scheme == "https")) {
    // The background context gives callers no way to cancel; the default limits bound the fetch.
    return FetchWebImage(Context::Background(), src);
  }
  Result<std::string> path = RemoteImagePath(src, cwd);
  if (!path) return Fail(path.error());
  auto link = core.client(server);
  if (!link) return Fail(link.error());
  Json params = Json::object();
  params["path"] = *path;
  Result<RawJson> reply = link->client->CallTimeout("fs/readFile", RawJson::Of(params), kImageReadTimeout);
  if (!reply) return Fail(reply.error());
  Result<Json> v = reply->Parse();
  std::string b64;
  if (v && v->is_object()) b64 = strOf(*v, "dataBase64");
  // Tested before decoding, so an oversized file costs the reply text but not a decoded copy as
  // well.
  if (b64.size() > kImageMaxBase64) return Fail("изображение больше 8 МБ");
  return decodeBase64(b64);
}

}  // namespace nolt::ui
