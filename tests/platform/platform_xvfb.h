// An Xvfb server of the test's own, and a runner for X clients (xclip) on it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/stop_child.h"

extern char** environ;

// The few Xlib calls of the selection watch, declared here so that Xlib's
// macros (None, Status, CursorShape, ...) stay out of the tests.
extern "C" {
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
int XCloseDisplay(_XDisplay* display);
unsigned long XInternAtom(_XDisplay* display, const char* name, int only_if_exists);
unsigned long XGetSelectionOwner(_XDisplay* display, unsigned long selection);
}

namespace nolt::test {

class Xvfb {
 public:
  Xvfb() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24", nullptr};
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(out[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    nolt::testing::StopChild(pid_);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Empty when the server could not be started.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Run {
  int status = -1;  // exit code, -1 when it could not run
  std::string out;  // standard output
};

// Runs argv with DISPLAY set to display, feeding input on standard input and
// collecting standard output until it closes. A client that stays in the
// background (xclip -i) must run with capture false, or the wait never ends.
inline Run RunX(const std::string& display, std::vector<std::string> argv, const std::string& input = {},
                bool capture = true) {
  std::vector<std::string> env_store = {"DISPLAY=" + display};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("DISPLAY=")) continue;
    env_store.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  Run result;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // It outlives the server and says so when the server goes.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return result;
  }
  std::thread feeder([fd = in[1], &input] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  char buf[65536];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The owner of the CLIPBOARD selection as the server sees it.
class SelectionWatch {
 public:
  explicit SelectionWatch(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~SelectionWatch() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  SelectionWatch(const SelectionWatch&) = delete;
  SelectionWatch& operator=(const SelectionWatch&) = delete;

  // The owner's window; 0 when nobody owns it.
  unsigned long Owner() const { return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", 0)); }

  // Waits until the owner differs from before (a client that forks into the
  // background takes the selection after its parent has gone).
  bool WaitOwnerChange(unsigned long before) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const unsigned long now = Owner();
      if (now != 0 && now != before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  _XDisplay* dpy_;
};

}  // namespace nolt::test
