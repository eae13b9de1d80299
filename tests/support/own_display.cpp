// Linked into the window suites: when the run has an X display, each test
// process starts an Xvfb server of its own before any test and moves DISPLAY to
// it, so windows, pointer moves and clipboard traffic of tests running beside it
// on the shared display cannot reach its windows, and the suites need not run
// alone. Without a display the suites skip their window checks, as before; when
// no server can be started they stay on the shared one.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/stop_child.h"

namespace {

class OwnDisplay {
 public:
  OwnDisplay() {
    if (std::getenv("DISPLAY") == nullptr) return;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(out[1], 3);  // dup2 clears close-on-exec on the copy
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1600x1000x24", nullptr);
      _exit(127);
    }
    close(out[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(out[0]);
    if (number.empty()) {
      std::fprintf(stderr, "own_display: no Xvfb of the test's own; the shared display is used\n");
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~OwnDisplay() { nolt::testing::StopChild(pid_); }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

 private:
  pid_t pid_ = -1;
};

const OwnDisplay own_display;

}  // namespace
