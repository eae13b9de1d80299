// This test program run again as a child desktop that a test kills: POSIX
// calls (posix_spawn, /proc/self/exe, signals), so Linux only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace nolt::core::testing {

// Runs this test program again for the tests of filter only, with its
// output discarded and env ("NAME=value") added to this process's
// environment; the child's pid, -1 when it did not start.
inline pid_t SpawnSelf(const std::string& filter, const std::vector<std::string>& env) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
  all.insert(all.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter_arg = "--gtest_filter=" + filter;
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Kills the child and reaps it; whether it ended by that signal rather than
// by itself before.
inline bool KillChild(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

}  // namespace nolt::core::testing
