// The running copy's answers on the single-instance channel, through start-up
// and after it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/rwmutex.h"
#include "platform/single_instance.h"

namespace nolt::single {

// While the core is being opened, "show" is answered "ok" and does nothing,
// "update-state" {"error":"starting"} and anything else
// {"error":"unsupported or starting"}. Between BeginWiring and EndWiring
// requests wait; afterwards they are answered from the interface and the quit
// function. Every answer is written before its command runs.
class StartupReplies {
 public:
  // The start-up lock: held for writing from just after the core is opened
  // until just before the main loop.
  void BeginWiring();
  void EndWiring();

  // Once the interface exists: its Show and whether its window is open.
  void SetInterface(std::function<void()> show, std::function<bool()> visible);
  // Once the quit function is made.
  void SetQuit(std::function<void()> quit);

  // The reply and command functions for AcquireWithReply. Any thread,
  // several at once.
  std::string Reply(std::string_view request);
  void Command(std::string_view request);
  ReplyFn ReplyFunction();
  CommandFn CommandFunction();

 private:
  RWMutex startup_;
  std::mutex mu_;  // guards the holders below
  std::function<void()> show_;
  std::function<bool()> visible_;
  std::function<void()> quit_;
};

}  // namespace nolt::single
