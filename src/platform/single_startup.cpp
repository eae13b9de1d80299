/*
 * Answers channel requests during and after start-up from callbacks that are handed in as they
 * come into being. Wiring holds a lock for writing that replies and commands take shared, so
 * requests arriving meanwhile wait; a second mutex guards the callbacks themselves. Both paths
 * copy what they need under that mutex and call it after letting go.
 */
#include "platform/single_startup.h"

#include <unistd.h>

#include <shared_mutex>

namespace nolt::single {

void StartupReplies::BeginWiring() { startup_.lock(); }

void StartupReplies::EndWiring() { startup_.unlock(); }

void StartupReplies::SetInterface(std::function<void()> show, std::function<bool()> visible) {
  std::lock_guard lock(mu_);
  show_ = std::move(show);
  visible_ = std::move(visible);
}

void StartupReplies::SetQuit(std::function<void()> quit) {
  std::lock_guard lock(mu_);
  quit_ = std::move(quit);
}

std::string StartupReplies::Reply(std::string_view request) {
  std::shared_lock startup(startup_);
  std::function<bool()> visible;
  bool has_quit = false;
  {
    std::lock_guard lock(mu_);
    visible = visible_;
    has_quit = static_cast<bool>(quit_);
  }
  if (request == "show") return "ok";
  if (request == "update-state") {
    // Both callbacks must be set: an interface without a quit function still counts as starting.
    if (!visible || !has_quit) return R"({"error":"starting"})";
    return std::string(R"({"running":true,"visible":)") + (visible() ? "true" : "false") +
           R"(,"pid":)" + std::to_string(getpid()) + "}";
  }
  if (request == "quit-for-update" && has_quit) return "ok";
  return R"({"error":"unsupported or starting"})";
}

void StartupReplies::Command(std::string_view request) {
  std::function<void()> action;
  {
    std::shared_lock startup(startup_);
    std::lock_guard lock(mu_);
    if (request == "show") action = show_;
    if (request == "quit-for-update") action = quit_;
  }
  // Runs with both locks released, so the action may take long or call back into this object. A
  // callback not yet set is skipped.
  if (action) action();
}

ReplyFn StartupReplies::ReplyFunction() {
  return [this](std::string_view request) { return Reply(request); };
}

CommandFn StartupReplies::CommandFunction() {
  return [this](std::string_view request) { Command(request); };
}

}  // namespace nolt::single
