/*
 * Converts document links into absolute server paths and writes such paths back as links.
 * RemoteDocumentPath parses the link, cuts off a line reference, joins a relative path to cwd and
 * passes the result through CleanAbsolutePath. All of it is string work: no server is asked, so
 * ".." is resolved by text alone and symbolic links play no part. serverPathLink and
 * PercentUnescape are inverses, so a path escaped by one comes back byte for byte from the other.
 */
#include "ui/content/content_document_path.h"

#include <vector>

#include "remote/cloud/cloud_url.h"

namespace nolt::ui {
namespace {

// The length of a line reference ":\d+(?::\d+)?" at the end of s, 0 without one.
size_t lineReference(std::string_view s) {
  // Counts the digits that end just before position end. For "a.md:12:3" the first call finds 1
  // digit and total becomes 2; the second finds "12" after another colon, so the result is 5.
  auto digitsBefore = [&](size_t end) {
    size_t i = end;
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    return end - i;
  };
  size_t n = digitsBefore(s.size());
  // n >= s.size() must be tested before the index: for an all-digit string s.size() - n - 1 would
  // wrap around.
  if (n == 0 || n >= s.size() || s[s.size() - n - 1] != ':') return 0;
  size_t total = n + 1;
  const size_t m = digitsBefore(s.size() - total);
  if (m > 0 && m < s.size() - total && s[s.size() - total - m - 1] == ':') total += m + 1;
  return total;
}

}  // namespace

Result<std::string> RemoteDocumentPath(std::string_view link, std::string_view cwd) {
  if (link.starts_with("sandbox:")) link.remove_prefix(8);
  const std::string unsupported = "неподдерживаемая ссылка на документ";
  Result<cloud::Url> u = cloud::ParseUrl(link);
  if (!u) return Fail(unsupported);
  if (!(u->Scheme.empty() || u->Scheme == "file") || u->HasUser || !u->RawQuery.empty() ||
      !(u->Host.empty() || u->Host == "localhost")) {
    return Fail(unsupported);
  }
  std::string path = u->Path;
  // The line reference is looked for in the path as written: an escaped
  // colon belongs to the name.
  const std::string& written = u->RawPath.empty() ? u->Path : u->RawPath;
  // The reference holds only plain digits and colons, so it has the same length in the escaped and
  // the decoded path and can be measured in one and cut from the other.
  if (const size_t n = lineReference(written); n > 0 && n <= path.size()) path.resize(path.size() - n);
  // Checked on the decoded path, so "%00" and "%5C" are refused like the raw bytes.
  if (path.empty() || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
    return Fail("некорректный путь документа");
  }
  if (!path.starts_with('/')) {
    if (!cwd.starts_with('/')) return Fail("неизвестен каталог документа");
    path = std::string(cwd) + "/" + path;
  }
  return CleanAbsolutePath(path);
}

std::string CleanAbsolutePath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // "/a/./b//../c/" keeps a and b, drops b at "..", then adds c, giving "/a/c". A ".." with
  // nothing left to drop is ignored.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view e = p.substr(i, j - i);
    if (e == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!e.empty() && e != ".") {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view e : parts) {
    out += '/';
    out += e;
  }
  return out.empty() ? "/" : out;
}

std::string serverPathLink(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, because a negative char shifted right would index outside kHex for bytes above 0x7F.
  for (unsigned char c : path) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=@/").find(char(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be present: "%4" at the end is refused, while "%41" decodes to 4 * 16 + 1 =
    // 65, "A".
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace nolt::ui
