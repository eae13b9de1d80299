/*
 * Runs xdg-open on a target directly, with no shell to interpret it, and blocks until it exits;
 * only exit code 0 counts as success.
 */
#include "platform/link_launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace nolt {

namespace {
constexpr const char* kOpener = "xdg-open";
}

Status OpenWithDefaultApp(const std::string& target) {
  std::string opener = kOpener;
  std::string arg = target;
  char* argv[] = {opener.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the message is built from rc and not from
  // errno.
  const int rc = posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ);
  if (rc != 0) return Fail(std::string(kOpener) + ": " + std::strerror(rc));
  int status = 0;
  // A signal can interrupt the wait; repeating it makes sure the child is reaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(std::string(kOpener) + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
  if (WIFEXITED(status)) {
    return Fail(std::string(kOpener) + ": код выхода " + std::to_string(WEXITSTATUS(status)));
  }
  return Fail(std::string(kOpener) + ": завершён сигналом " + std::to_string(WTERMSIG(status)));
}

}  // namespace nolt
