// A child for the child-process tests, the same on both systems. Its first
// argument says what it does:
//   print TEXT  writes TEXT to standard output
//   exit N      exits with status N
//   echo        copies standard input to standard output until it ends
//   pipes       copies descriptor 3 to descriptor 4 until 3 ends, then writes
//               "done" to standard error
//   cwd         writes its working folder
//   hang        waits until it is killed
//   tree        starts "hang" as its own child sharing its standard output,
//               writes "started" and waits until it is killed
//   args ...    writes its further arguments as UTF-8, each followed by "|"
//   env NAME... writes the value of each variable, each followed by "|"
//   stop WHEN   holds stop requests, writes "waiting ", waits for one and
//               writes "stopped"; it makes the request itself, before the
//               wait (WHEN "before") or from a second thread once a line
//               arrives on standard input ("after"); exits with 5 when the
//               system refuses the request
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/stop_request.h"

namespace {

void Put(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), static_cast<unsigned>(text.size()));
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Copy(int from, int to) {
  char buf[4096];
  for (;;) {
    const auto n = ::read(from, buf, sizeof buf);
    if (n <= 0) return;
    Put(to, std::string_view(buf, static_cast<size_t>(n)));
  }
}

[[noreturn]] void Hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int AwaitStop(bool ask_first) {
  if (auto held = nolt::platform::HoldStopRequests(); !held) {
    Put(2, held.error().Message());
    return 4;
  }
  const auto ask = [] {
    if (auto asked = nolt::platform::RequestStop(); !asked) {
      Put(2, asked.error().Message());
      std::_Exit(5);
    }
  };
  std::thread asker;
  if (ask_first) {
    ask();
  } else {
    asker = std::thread([ask] {
      char c = 0;
      while (::read(0, &c, 1) == 1 && c != '\n') {
      }
      ask();
    });
  }
  Put(1, "waiting ");
  nolt::platform::WaitForStopRequest();
  Put(1, "stopped");
  if (asker.joinable()) asker.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const std::string_view arg = argc > 2 ? argv[2] : "";
  if (mode == "print") {
    Put(1, arg);
  } else if (mode == "exit") {
    return std::atoi(std::string(arg).c_str());
  } else if (mode == "echo") {
    Copy(0, 1);
  } else if (mode == "pipes") {
    Copy(3, 4);
    ::close(4);
    Put(2, "done");
  } else if (mode == "cwd") {
    Put(1, std::filesystem::current_path().string());
  } else if (mode == "args") {
    const std::vector<std::string> args = nolt::platform::CommandLineArguments(argc, argv);
    for (size_t i = 2; i < args.size(); ++i) Put(1, args[i] + "|");
  } else if (mode == "env") {
    for (int i = 2; i < argc; ++i) Put(1, nolt::platform::EnvironmentValue(argv[i]) + "|");
  } else if (mode == "stop") {
    return AwaitStop(arg == "before");
  } else if (mode == "hang") {
    Hang();
  } else if (mode == "tree") {
    nolt::platform::ChildOptions o;
    o.argv = {argv[0], "hang"};
    o.out = nolt::platform::ChildStream::kInherit;
    o.own_group = false;
    auto grandchild = nolt::platform::StartChild(o);
    if (!grandchild) return 3;
    Put(1, "started");
    Hang();
  } else {
    return 2;
  }
  return 0;
}
