// A command for the local-access tests to have the desktop run, the same on
// both systems. Its first argument says what it does:
//   mark FILE   writes FILE, then waits until it is ended
//   tree FILE   starts "hang" as its own child sharing its output streams,
//               writes that child's process id and a newline to FILE, then
//               waits for it
//   hang        waits until it is ended
// Whatever waits gives up after five minutes, so a failed test leaves
// nothing behind for long.
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "platform/child_process.h"
#include "platform/files.h"

namespace {

using namespace std::chrono_literals;

int Hang() {
  std::this_thread::sleep_for(5min);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const std::string file = argc > 2 ? argv[2] : "";
  if (mode == "hang") return Hang();
  if (mode == "mark") {
    if (!nolt::platform::WriteFileAtomic(file, "")) return 3;
    return Hang();
  }
  if (mode == "tree") {
    nolt::platform::ChildOptions o;
    o.argv = {argv[0], "hang"};
    o.out = nolt::platform::ChildStream::kInherit;
    o.err = nolt::platform::ChildStream::kInherit;
    o.own_group = false;
    auto grandchild = nolt::platform::StartChild(o);
    if (!grandchild) return 3;
    if (!nolt::platform::WriteFileAtomic(file, std::to_string((*grandchild)->Pid()) + "\n")) return 3;
    auto status = (*grandchild)->Wait();
    return status ? *status : 3;
  }
  return 2;
}
