/*
 * Sorts links and opens them: parseLink splits a link, isChatImageLink and the scheme class it as
 * image, document or other, and openLink either launches it or first fetches it from the server
 * into a fresh temporary folder. openContextLink hands images and documents to the callbacks in
 * LinkServices and runs openLink in a task for the rest. Launching goes through the replaceable
 * function behind linkLauncher. openLink removes its folder when a step fails or the user
 * declines, and keeps it once the file was launched.
 */
#include "ui/kit/kit_links.h"

#include <array>
#include <mutex>
#include <system_error>

#include "base/task.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "platform/files.h"
#include "platform/link_launcher.h"

namespace nolt::ui {

namespace {

constexpr std::string_view kDocumentDirPrefix = "nolt-document-";
constexpr std::array<std::string_view, 6> kImageExtensions = {"png", "jpg", "jpeg", "webp", "gif", "bmp"};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Go's unescape: every '%' is followed by two hex digits.
bool Unescape(std::string_view s, std::string* out) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    r.push_back(char(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
    i += 2;
  }
  if (out != nullptr) *out = std::move(r);
  return true;
}

bool ValidPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Go's strconv.Quote for the characters a scheme can hold, and escapes for
// anything else.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (c < 0x20 || c == 0x7f) {
      static const char* kHex = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(char(c));
    }
  }
  out.push_back('"');
  return out;
}

void RemoveDir(const std::string& dir) { platform::RemoveTree(dir); }

}  // namespace

LinkLauncher& linkLauncher() {
  // Returned by reference and therefore replaceable; openLink looks it up at each launch, so a
  // replacement takes effect at once.
  static LinkLauncher launcher = launchLink;
  return launcher;
}

Status launchLink(const std::string& address) {
  if (TrimSpace(address).empty()) return Fail("пустой адрес");
  Status st = OpenWithDefaultApp(address);
  if (!st) return Fail(Error::Wrap("системное приложение не открыло ссылку", st.error()));
  return Ok();
}

Result<ParsedLink> parseLink(std::string_view raw) {
  const auto bad = [] { return Fail("некорректный адрес"); };
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return bad();
  }
  ParsedLink out;
  std::string_view rest = raw;
  // The fragment goes first, so a '?' or ':' behind '#' cannot pass for a query or scheme. Its
  // escapes are checked, its text dropped.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!Unescape(rest.substr(hash + 1), nullptr)) return bad();
    rest = rest.substr(0, hash);
  }
  // Scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return bad();  // missing protocol scheme
      out.scheme = ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with('/')) {
    // path stays empty for these, so isChatImageLink finds no extension in them.
    if (!out.scheme.empty()) return out;  // opaque, such as mailto:name@host
    const size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) return bad();
  }
  // Without a scheme "///a" is a plain path. With one, as in a file link with three slashes, the
  // authority is empty and the path starts at the third slash.
  if ((!out.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const size_t end = authority.find('/');
    rest = end == std::string_view::npos ? std::string_view() : authority.substr(end);
    authority = authority.substr(0, end);
    std::string_view host = authority;
    // The last '@' splits, so earlier ones belong to the user part. A name without a password sets
    // userinfo too.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out.userinfo = true;
      if (!Unescape(authority.substr(0, at), nullptr)) return bad();
      host = authority.substr(at + 1);
    }
    // Colons inside the brackets belong to an IPv6 address: in "[::1]:80" only ":80" is checked as
    // the port.
    if (host.starts_with('[')) {
      const size_t close = host.find(']');
      if (close == std::string_view::npos || !ValidPort(host.substr(close + 1))) return bad();
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
      if (!ValidPort(host.substr(colon))) return bad();
    }
    if (!Unescape(host, nullptr)) return bad();
  }
  if (!Unescape(rest, &out.path)) return bad();
  return out;
}

bool isChatImageLink(std::string_view link) {
  // Tested before parsing, since a data link is opaque and would come back without a path.
  if (link.size() >= 11 && EqualFold(link.substr(0, 11), "data:image/")) return true;
  auto p = parseLink(link);
  if (!p) return false;
  const std::string& s = p->scheme;
  if (!(s.empty() || s == "http" || s == "https" || s == "file" || s == "sandbox")) return false;
  // The path is already decoded and free of the query, so "/a%2EPNG?w=2" yields the extension
  // "png".
  const size_t dot = p->path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = ToLower(std::string_view(p->path).substr(dot + 1));
  for (std::string_view e : kImageExtensions) {
    if (ext == e) return true;
  }
  return false;
}

bool runnableFileName(std::string_view name) {
  static constexpr std::array<std::string_view, 40> kRunnable = {
      "exe", "com", "bat", "cmd", "msi", "msp", "scr", "pif", "cpl", "lnk", "url", "hta", "jar", "js",
      "jse", "vbs", "vbe", "wsf", "wsh", "ps1", "psm1", "reg", "inf", "sh", "bash", "zsh", "csh", "py",
      "pyw", "pl", "rb", "php", "run", "bin", "appimage", "desktop", "deb", "rpm", "command", "app"};
  // Only the last extension counts, so "report.pdf.exe" is runnable and "run.exe.txt" is not.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ToLower(name.substr(dot + 1));
  for (std::string_view e : kRunnable) {
    if (ext == e) return true;
  }
  return false;
}

Status openLink(const LinkServices& s, const std::string& server, const std::string& link,
                const std::string& folder) {
  auto parsed = parseLink(link);
  if (!parsed) return Fail(parsed.error());
  const std::string& scheme = parsed->scheme;
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    if (parsed->userinfo) return Fail("адрес содержит пароль");
    return linkLauncher()(link);
  }
  if (scheme.empty() || scheme == "file" || scheme == "sandbox") {
    Result<std::string> made = platform::TempFolder();
    // A failure of either step ends up in made, so one check below covers both.
    if (made) made = platform::MakePrivateFolder(*made, kDocumentDirPrefix);
    if (!made) {
      const Error* reason = made.error().cause();
      return Fail(Error::Wrap("не удалось создать временную папку", reason != nullptr ? *reason : made.error()));
    }
    const std::string dir = *made;
    if (!s.downloadRemoteDocument) {
      RemoveDir(dir);
      return Fail("документ сервера недоступен");
    }
    Result<std::string> local = s.downloadRemoteDocument(server, link, folder, dir);
    if (!local) {
      RemoveDir(dir);
      return Fail(local.error());
    }
    // The downloaded file's name is tested, not the link, because that file is what gets launched.
    const std::string name = platform::NameOf(*local);
    if (runnableFileName(name)) {
      if (!s.askOpenRunnable) {
        RemoveDir(dir);
        return Fail("файл «" + name + "» может запуститься как программа; открытие не подтверждено");
      }
      const std::string path = *local;
      // The answer may come after this function has returned, so Ok here does not mean opened. The
      // callbacks take over the folder and hold copies, as the locals may be gone by then; a
      // failed launch is reported through setSendErr.
      s.askOpenRunnable(
          name,
          [s, dir, path] {
            if (Status st = linkLauncher()(path); !st) {
              RemoveDir(dir);
              if (s.setSendErr) s.setSendErr("Не удалось открыть ссылку: " + st.error().Message());
            }
          },
          [dir] { RemoveDir(dir); });
      return Ok();
    }
    Status st = linkLauncher()(*local);
    if (!st) {
      RemoveDir(dir);
      return st;
    }
    return Ok();  // the folder stays: the opening application may keep the file open
  }
  return Fail("схема " + Quote(scheme) + " не поддерживается");
}

void openContextLink(const LinkServices& s, const std::string& server, const std::string& link,
                     const std::string& folder) {
  // Images come first because an image link can also have no scheme or a file one, which the
  // document test would catch.
  if (isChatImageLink(link)) {
    if (s.openImage) s.openImage(server, link, folder);
    return;
  }
  if (auto p = parseLink(link); p && (p->scheme.empty() || p->scheme == "sandbox" || p->scheme == "file")) {
    if (s.openDocument) s.openDocument(server, link, folder);
    return;
  }
  // Everything is captured by value, as the task may run after the caller's strings are gone.
  auto task = [s, server, link, folder] {
    Status st = openLink(s, server, link, folder);
    if (!st && s.setSendErr) s.setSendErr("Не удалось открыть ссылку: " + st.error().Message());
  };
  if (s.go) {
    s.go(std::move(task));
  } else {
    Go(std::move(task));
  }
}

}  // namespace nolt::ui
