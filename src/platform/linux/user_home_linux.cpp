/*
 * Reports the host, the user and the home folder, giving an empty string when a lookup fails. The
 * home folder comes from $HOME first and from the account database only when that is unset or
 * empty.
 */
#include "platform/user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace nolt::platform {
namespace {

// The current account's entry, or null; buf holds what it points into.
passwd* Account(passwd& pw, std::vector<char>& buf) {
  passwd* found = nullptr;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit; the size is just a first guess, doubled while
  // getpwuid_r reports ERANGE.
  buf.resize(size > 0 ? static_cast<size_t>(size) : 16384);
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  return found;
}

}  // namespace

std::string HostName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

std::string UserName() {
  passwd pw{};
  std::vector<char> buf;
  const passwd* found = Account(pw, buf);
  // The name points into buf, so it must become the returned string before buf goes.
  return found != nullptr && found->pw_name != nullptr ? found->pw_name : "";
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  passwd pw{};
  std::vector<char> buf;
  const passwd* found = Account(pw, buf);
  return found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
}

bool IsSuperuser() { return ::geteuid() == 0; }

}  // namespace nolt::platform
