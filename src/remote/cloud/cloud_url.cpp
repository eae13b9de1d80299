/*
 * Splits a URL into its parts, puts it back together and decodes query parameters. ParseUrl cuts
 * from the outside in: fragment, scheme, query, then authority and path, each decoded under its
 * own Mode. Where the decoded form would not write back to the same text, it also keeps the raw
 * text, which Url::String uses as long as it still matches the decoded value. ShouldEscape is the
 * one table behind Escape, ValidEncoded and the host check in Unescape, so a change there affects
 * both parsing and writing.
 */
#include "remote/cloud/cloud_url.h"

#include <cstdint>

namespace nolt::cloud {

namespace {

enum class Mode { kPath, kHost, kQueryComponent, kFragment };

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Gives -1 for a character that is no hex digit, which Unescape tests before it uses the value.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters not listed, including every byte above 0x7f, are escaped. In a path '?' must be, or
// it would start the query; in a query component '&', '=' and '+' must be, as they have a meaning
// there.
bool ShouldEscape(char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        // Only '/', '?' and '@' get here for a host, since the first switch took the others; they
        // fall through to be escaped.
        case Mode::kHost: break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  return true;
}

Error EscapeError(std::string_view s) { return Error::New("некорректная экранировка в адресе: " + std::string(s)); }

// Decodes in one pass, so "%2541" becomes "%41" and not "A". Bytes above 0x7f pass through as they
// are; the result need not be valid UTF-8.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "%4" at the end fails here before s[i + 2] would
      // be read past it.
      if (i + 2 >= s.size() || Unhex(s[i + 1]) < 0 || Unhex(s[i + 2]) < 0) {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      // In a host only %25 and escapes of bytes above 0x7f are allowed.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      out += static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2]));
      i += 3;
      continue;
    }
    if (c == '+') {
      out += mode == Mode::kQueryComponent ? ' ' : '+';
    } else {
      // An unescaped space, '/' or '@' in a host fails here.
      if (mode == Mode::kHost && static_cast<uint8_t>(c) < 0x80 && ShouldEscape(c, mode)) {
        return Fail(Error::New("некорректный символ в имени хоста"));
      }
      out += c;
    }
    ++i;
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (!ShouldEscape(c, mode)) {
      out += c;
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else {
      out += '%';
      // The cast matters where char is signed: a byte such as 0xd0 would otherwise give a negative
      // index. It is written as "%D0".
      out += kHex[static_cast<uint8_t>(c) >> 4];
      out += kHex[static_cast<uint8_t>(c) & 15];
    }
  }
  return out;
}

// Tells whether raw text can be written out unchanged. It lets through characters that Escape
// would encode, such as '[' or '!' in a path, and takes '%' without looking at its digits, so
// callers also run Unescape.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Takes an empty text, a lone ":" or ":" with digits, such as ":8080".
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The port stays in the returned host. For "[::1]:8443" only ":8443" after the last bracket is
// checked, so the colons of an IPv6 address are not taken for a port.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Fail(Error::New("в адресе нет закрывающей скобки хоста"));
    if (!ValidOptionalPort(host.substr(i + 1))) return Fail(Error::New("некорректный порт в адресе"));
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(i))) return Fail(Error::New("некорректный порт в адресе"));
  }
  return Unescape(host, Mode::kHost);
}

// The scheme before ":" when the text starts with one.
Result<std::pair<std::string, std::string_view>> GetScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error::New("в адресе нет схемы"));
      std::string scheme(raw.substr(0, i));
      for (char& ch : scheme) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      return std::pair<std::string, std::string_view>{scheme, raw.substr(i + 1)};
    }
    return std::pair<std::string, std::string_view>{"", raw};
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

}  // namespace

Result<Url> ParseUrl(std::string_view raw) {
  for (char c : raw) {
    // Looks at the raw text only, so an escaped control character such as "%0A" passes here. The
    // cast keeps bytes above 0x7f from comparing as negative.
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) return Fail(Error::New("управляющий символ в адресе"));
  }
  std::string_view frag;
  // Cut off first, so that a '?' or ':' inside the fragment is never read as a query or a scheme.
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    frag = raw.substr(hash + 1);
    raw = raw.substr(0, hash);
  }
  Url u;
  auto scheme = GetScheme(raw);
  if (!scheme) return Fail(scheme.error());
  u.Scheme = std::move(scheme->first);
  std::string_view rest = scheme->second;

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // With a scheme but no leading slash the rest is kept undecoded: "localhost:8080" gives the
  // scheme "localhost" and Opaque "8080", with Host and Path empty.
  if (!rest.empty() && rest[0] != '/' && !u.Scheme.empty()) {
    u.Opaque = std::string(rest);
  } else {
    if (rest.empty() || rest[0] != '/') {
      // A first segment with a colon would read as a scheme.
      std::string_view segment = rest.substr(0, rest.find('/'));
      if (segment.find(':') != std::string_view::npos) return Fail(Error::New("в адресе двоеточие до пути"));
    }
    const bool authority_follows = rest.substr(0, 2) == "//" && (!u.Scheme.empty() || rest.substr(0, 3) != "///");
    if (authority_follows) {
      std::string_view authority = rest.substr(2);
      rest = {};
      if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
        rest = authority.substr(slash);
        authority = authority.substr(0, slash);
      }
      // The last '@' ends the user information, so "u:p@h:1" gives Host "h:1". What precedes it is
      // dropped and only HasUser remains.
      size_t at = authority.rfind('@');
      auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
      if (!host) return Fail(host.error());
      u.Host = std::move(*host);
      u.HasUser = at != std::string_view::npos;
    }
    auto path = Unescape(rest, Mode::kPath);
    if (!path) return Fail(path.error());
    u.Path = std::move(*path);
    // Decoding loses which slashes were escaped: "/a%2Fb" gives Path "/a/b", which Escape would
    // write as "/a/b", so the original is kept. RawPath stays empty when Escape restores the text.
    if (Escape(u.Path, Mode::kPath) != rest) u.RawPath = std::string(rest);
  }
  auto f = Unescape(frag, Mode::kFragment);
  if (!f) return Fail(f.error());
  u.Fragment = std::move(*f);
  if (Escape(u.Fragment, Mode::kFragment) != frag) u.RawFragment = std::string(frag);
  return u;
}

std::string Url::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || HasUser) {
      if (!Host.empty() || !Path.empty() || HasUser) out += "//";
      if (HasUser) out += '@';  // user information is never kept
      out += Escape(Host, Mode::kHost);
    }
    std::string path;
    if (!RawPath.empty() && ValidEncoded(RawPath, Mode::kPath)) {
      // RawPath counts only while it still decodes to Path, so a caller that changes Path alone
      // gets the new path written.
      if (auto p = Unescape(RawPath, Mode::kPath); p && *p == Path) path = RawPath;
    }
    // A lone "*" is written as it is, since Escape would turn it into "%2A".
    if (path.empty()) path = Path == "*" ? "*" : Escape(Path, Mode::kPath);
    // Without this slash a relative path would run into the host: "h" and "a" would give "ha".
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    if (out.empty()) {
      std::string_view segment = std::string_view(path).substr(0, path.find('/'));
      // Keeps a relative path such as "a:b" from being read back as scheme "a"; it becomes
      // "./a:b".
      if (segment.find(':') != std::string_view::npos) out += "./";
    }
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    out += '?';
    out += RawQuery;
  }
  if (!Fragment.empty()) {
    out += '#';
    std::string frag;
    if (!RawFragment.empty() && ValidEncoded(RawFragment, Mode::kFragment)) {
      if (auto f = Unescape(RawFragment, Mode::kFragment); f && *f == Fragment) frag = RawFragment;
    }
    if (frag.empty()) frag = Escape(Fragment, Mode::kFragment);
    out += frag;
  }
  return out;
}

// Adds to values without clearing it, and repeated names keep their order: "a=1&b&a=2" gives a the
// values "1" and "2", and b an empty one. A bad parameter is skipped and the rest are still
// stored, so values may be filled even when an error is returned.
Status ParseQuery(std::string_view query, QueryValues& values) {
  Status result = Ok();
  while (!query.empty()) {
    std::string_view key = query;
    if (size_t amp = query.find('&'); amp != std::string_view::npos) {
      key = query.substr(0, amp);
      query = query.substr(amp + 1);
    } else {
      query = {};
    }
    if (key.find(';') != std::string_view::npos) {
      // Replaces the status only while it is still Ok, so the first error is the one returned.
      if (result) result = Fail(Error::New("точка с запятой в параметрах адреса"));
      continue;
    }
    if (key.empty()) continue;
    std::string_view value;
    // Splits at the first '=', so "a=b=c" gives the value "b=c". This comes before decoding, so an
    // escaped "%3D" stays part of its name or value.
    if (size_t eq = key.find('='); eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    auto k = Unescape(key, Mode::kQueryComponent);
    if (!k) {
      if (result) result = Fail(k.error());
      continue;
    }
    auto v = Unescape(value, Mode::kQueryComponent);
    if (!v) {
      if (result) result = Fail(v.error());
      continue;
    }
    values[*k].push_back(std::move(*v));
  }
  return result;
}

}  // namespace nolt::cloud
