// Fuzz target for the Claude session controller and the handoff checks, fed
// the agent's replies.
//
// Input: replies separated by the byte 0x01. Each call the controller or the
// handoff client makes takes the next one (a reply that is not JSON fails the
// call as the message client would, one starting with '!' is the agent's
// refusal with the rest as its message); once they run out, calls fail as a lost
// connection. The run connects, loads the catalogs, lists and reads sessions,
// resumes one and reads a handoff snapshot; every reply is also decoded as a
// switch reply. The held sessions must stay within their limits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/claude/claude_sessions.h"
#include "core/claude/runtime_handoff.h"
#include "fuzz_common.h"

namespace nolt::core {
namespace {

constexpr const char* kTarget = "claude replies";
constexpr size_t kMaxSessionsRead = 8;

class Replies : public ClaudeConnection {
 public:
  explicit Replies(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}
  Result<RawJson> Call(const Context&, std::string_view, const RawJson&) override {
    if (next_ >= parts_.size()) return Fail(Error::Transport("connection lost"));
    std::string_view part = parts_[next_++];
    if (part.starts_with('!')) return Fail(Error::Rpc(-32000, std::string(part.substr(1))));
    return RawJson::From(part);
  }
  void Close() override {}

 private:
  std::vector<std::string_view> parts_;
  size_t next_ = 0;
};

std::vector<std::string_view> Split(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t cut = input.find('\x01');
    parts.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    input.remove_prefix(cut + 1);
  }
}

void CheckSessions(ClaudeSessionsController& ctl) {
  for (const ClaudeSession& s : ctl.Sessions()) {
    if (s.Events.size() > kClaudeMaxEvents) fuzz::Die(kTarget, "too many events held", s.ID);
    for (const ClaudeRequest& r : s.Pending) {
      if (r.Kind != "tool" && r.Kind != "question") fuzz::Die(kTarget, "a request of an unknown kind", r.Kind);
    }
  }
}

void Run(std::string_view input) {
  const std::vector<std::string_view> parts = Split(input);
  for (std::string_view part : parts) {
    auto link = DecodeRuntimeHandoffLink(part);
    if (link && link->Segments.empty()) fuzz::Die(kTarget, "a chain without segments", part);
  }

  auto conn = std::make_shared<Replies>(parts);
  ClaudeSessionsController ctl([conn](const Context&) -> Result<std::shared_ptr<ClaudeConnection>> { return conn; },
                               [] {});
  const Context ctx = Context::Background();
  if (!ctl.Connect(ctx)) return;
  (void)ctl.LoadModels(ctx);
  (void)ctl.LoadProjects(ctx);
  (void)ctl.List(ctx);
  CheckSessions(ctl);
  size_t read = 0;
  for (const ClaudeSession& s : ctl.Sessions()) {
    if (read++ == kMaxSessionsRead) break;
    (void)ctl.Read(ctx, s.ID);
  }
  CheckSessions(ctl);
  for (const ClaudeSession& s : ctl.Sessions()) {
    auto scope = ctl.Capture(s.ID, nullptr);
    if (!scope) continue;
    if (auto action = ctl.PrepareResume(*scope)) {
      (void)ctl.Execute(ctx, *action);
      ctl.Release(*action);
    }
    break;
  }
  CheckSessions(ctl);

  RuntimeHandoffClient handoff(conn);
  (void)handoff.RuntimeHandoffHistory(ctx, RuntimeHandoffRef{std::string(kHandoffClaude), "s1"});
  ctl.Close();
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nolt::core::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
