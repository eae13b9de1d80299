// Start at login as an XDG autostart entry (Desktop Entry format).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/autostart.h"

namespace nolt::autostart {
namespace {

constexpr std::string_view kMinimizedFlag = "--minimized";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Takes err as a value so that callers can save errno before close or unlink changes it.
Error osError(std::string text, int err) {
  return Error::Wrap(std::move(text), Error::New(std::generic_category().message(err)));
}

std::string entryPath(const std::string& folder) {
  return folder + "/" + std::string(kEntryName) + ".desktop";
}

// An unset or empty HOME falls back to the user's entry in the password database; when that has
// none either, the result is empty.
std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_dir;
  return {};
}

// Creates the folder and its missing parents, owner only.
Status makeFolders(const std::string& path) {
  // Each '/' ends one parent, and pos == size() ends the whole path: "/a/b" makes "/a", then
  // "/a/b". Starting at 1 skips the leading slash, which would give an empty name.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    // EEXIST is the normal case for parents. It also lets a non-folder of that name pass; the next
    // mkdir, or the open of the entry inside it, fails then.
    if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return Fail(osError("не удалось создать папку автозапуска " + part, errno));
    }
  }
  return Ok();
}

// Writes a neighbour file, syncs it and renames it over path, so a reader finds either the old
// entry or the whole new one. The neighbour sits in the same folder because rename works only
// within one filesystem.
Status writeFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  // O_TRUNC drops what an interrupted earlier write left behind, and O_NOFOLLOW makes the open
  // fail if the temporary name is a symbolic link.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return Fail(osError("не удалось записать файл автозапуска", errno));
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so done marks where the next turn goes on.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      unlink(tmp.c_str());
      return Fail(osError("не удалось записать файл автозапуска", err));
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return Fail(osError("не удалось записать файл автозапуска", err));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return Fail(osError("не удалось записать файл автозапуска", err));
  }
  return Ok();
}

// Undoes the string escapes of a Desktop Entry value (\s \n \t \r \\).
std::optional<std::string> unescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out.push_back(v[i]);
      continue;
    }
    // A backslash at the very end starts no escape; like an unknown one, it voids the whole value.
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

// '\r' is cut only at the back, which lets lines ending in CRLF parse like others.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The two layers must go on in this order, as ParseExec takes them off in reverse. The path /a$b
// is quoted as "/a\$b", and the second pass doubles the backslash: "/a\\$b" --minimized.
std::string ExecValue(std::string_view executable) {
  // Quoting of the argument, then the string escapes of the value.
  std::string arg = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg.push_back('\\');
    // A single % starts a field code in Exec, so a literal one is doubled.
    if (c == '%') arg.push_back('%');
    arg.push_back(c);
  }
  arg += "\" ";
  arg += kMinimizedFlag;
  std::string out;
  for (char c : arg) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Splits an Exec value into arguments after undoing the string escapes: "/opt/my app" --minimized
// gives two. Broken escapes or quoting give nullopt, while a blank value gives an empty list;
// EnabledIn counts both as not enabled.
std::optional<std::vector<std::string>> ParseExec(std::string_view value) {
  const std::optional<std::string> text = unescapeValue(value);
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  const std::string& s = *text;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n') {
      ++i;
      continue;
    }
    std::string arg;
    if (s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        const char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i == s.size()) return std::nullopt;
          const char e = s[i++];
          // Inside quotes a backslash may stand only before the four characters that ExecValue
          // escapes.
          if (e != '"' && e != '`' && e != '$' && e != '\\') return std::nullopt;
          arg.push_back(e);
        } else if (c == '%' && i < s.size() && s[i] == '%') {
          arg.push_back('%');
          ++i;
        } else {
          arg.push_back(c);
        }
      }
      if (!closed) return std::nullopt;
      // A closing quote must end the argument: "a"b is refused, not joined.
      if (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') return std::nullopt;
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') {
        if (s[i] == '"') return std::nullopt;
        // Steps over the first of two percent signs, so a%%b becomes a%b; a single one is kept as
        // it is.
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
        arg.push_back(s[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string EntryText(std::string_view executable) {
  std::string out = "[Desktop Entry]\nType=Application\nName=";
  out += kEntryName;
  out += "\nExec=";
  out += ExecValue(executable);
  out += "\nTerminal=false\n";
  return out;
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and the default
// below the home folder is used.
std::string Folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::string(config) + "/autostart";
  }
  return homeDir() + "/.config/autostart";
}

// Reads the entry as a desktop would, line by line, and needs a regular file, a parsable non-empty
// Exec and no Hidden=true. Which program Exec names is not compared.
bool EnabledIn(const std::string& folder) {
  const std::string path = entryPath(folder);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path);
  if (!in) return false;
  bool in_entry = false;
  bool hidden = false;
  std::optional<std::vector<std::string>> exec;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l = trimBlanks(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      // Keys count only within this group; any other header, such as one for an extra action,
      // switches them off again.
      in_entry = l == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimBlanks(l.substr(0, eq));
    const std::string_view value = trimBlanks(l.substr(eq + 1));
    // The last Exec line wins, even a malformed one, which resets exec to none.
    if (key == "Exec") exec = ParseExec(value);
    if (key == "Hidden") hidden = value == "true";
  }
  // A hidden entry is one the desktop ignores.
  return !hidden && exec && !exec->empty();
}

// Switching off succeeds when there is no file, so it can be repeated; executable is used only for
// switching on.
Status SetIn(const std::string& folder, bool on, const std::string& executable) {
  const std::string path = entryPath(folder);
  if (!on) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(osError("не удалось удалить файл автозапуска", errno));
    }
    return Ok();
  }
  if (Status s = makeFolders(folder); !s) return s;
  return writeFile(path, EntryText(executable));
}

bool Enabled() { return EnabledIn(Folder()); }

Status Set(bool on) {
  std::string exe;
  if (on) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts a long path without an error and adds no terminator. A result that fills the
    // whole buffer may therefore be cut, and is reported as ENAMETOOLONG.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
      return Fail(osError("не удалось определить путь программы", n < 0 ? errno : ENAMETOOLONG));
    }
    exe.assign(buf, static_cast<size_t>(n));
  }
  return SetIn(Folder(), on, exe);
}

}  // namespace nolt::autostart
