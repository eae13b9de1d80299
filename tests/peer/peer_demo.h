// The demo agent: a scripted server with projects, dialogues and their
// history, a streamed Markdown answer to every sent message, interrupts, one
// command approval and one question, limits, reminders and the archive, the
// model catalog with the configured default model, the approvals mode of a
// dialogue, and a dialogue's items page by page; reasoning, a plan and an MCP
// call streamed before each answer, a file change and a tool's question after
// the approved command, a look at the user's PC once local access is on, and
// changes made elsewhere (pins, a project name, an unarchived dialogue,
// limits) when asked for. It
// runs on the test agent, so nolt-testpeer and the tests serve the same thing.
// Methods it does not serve are refused with -32601, as an older agent does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "peer/peer_agent.h"

namespace nolt::testpeer {

struct DemoOptions {
  int dialogues = 60;
  // The pause between the pieces of a streamed answer.
  Duration piece_delay = std::chrono::milliseconds(90);
  // The pause after a connection before the agent asks for an approval.
  Duration approval_delay = std::chrono::seconds(4);
  // How long after the start the disguised executor request expires.
  Duration executor_soon = std::chrono::seconds(45);
  // The pause after the first connection before each change made elsewhere
  // (a pin, a project name, an unarchived dialogue, new limits); none unset.
  std::optional<Duration> elsewhere_delay;
};

class DemoAgent {
 public:
  // The id of the long dialogue and of the dialogues with the pending
  // approval and question.
  static constexpr const char* kLongDialogue = "demo-long";
  static constexpr const char* kApprovalDialogue = "demo-approval";
  static constexpr const char* kQuestionDialogue = "demo-question";

  DemoAgent(TestAgent& agent, DemoOptions options = {});
  ~DemoAgent();
  DemoAgent(const DemoAgent&) = delete;
  DemoAgent& operator=(const DemoAgent&) = delete;

  // The project folders it serves.
  static std::vector<std::string> Projects();
  // The text every sent message is answered with.
  static std::string AnswerText(const std::string& asked);

  // Ends the streams in flight and the approval waiting; idempotent.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nolt::testpeer
