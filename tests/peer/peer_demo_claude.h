// The Claude backend of the demo agent: capabilities, the model and project
// catalogs, sessions with sequenced events and epochs, tool requests that
// hold a turn until they are answered, actions answered with
// receipts (a repeated operation id reports the first outcome), and the
// handoff of a dialogue between Codex and Claude with its chains and
// history snapshots. Tests steer it through the returned handle.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "peer/peer_agent.h"

namespace nolt::testpeer {

class ClaudeDemo {
 public:
  static constexpr const char* kDefaultModel = "claude-sonnet-demo";
  static constexpr const char* kOtherModel = "claude-opus-demo";

  // Any thread.
  // The session starts a new epoch whose events are numbered from 1 again.
  void NewEpoch(const std::string& session_id);
  // Reads of the session are refused (an error reply) until cleared.
  void FailReads(const std::string& session_id, bool fail);
  // The status of every later receipt ("accepted" by default).
  void SetReceiptStatus(std::string status);
  // A session made directly, as another device would have made it.
  std::string AddSession(const std::string& cwd, const std::string& title);
  // A Codex thread's folder and the history its snapshot reports.
  void SetCodexThread(const std::string& thread_id, const std::string& cwd,
                      std::vector<std::pair<std::string, std::string>> messages);
  // The Codex threads made by switches to Codex, with their folders.
  std::map<std::string, std::string> CodexTargets();
  // Told of each Codex thread a switch to Codex makes (id, folder, title), so
  // the Codex side can serve it; called with the demo's lock held.
  void OnCodexTarget(std::function<void(const std::string&, const std::string&, const std::string&)> fn);
  // Asked for a Codex thread SetCodexThread did not name: fills its folder and
  // its messages (role, text) and returns true when the Codex side serves it;
  // called with the demo's lock held.
  using CodexSource = std::function<bool(const std::string& thread_id, std::string& cwd,
                                         std::vector<std::pair<std::string, std::string>>& messages)>;
  void OnCodexSource(CodexSource fn);
  // The texts of the session's events, in order over every epoch.
  std::vector<std::string> EventTexts(const std::string& session_id);
  int Calls(const std::string& method);
  // The next turn waits for the user to allow one use of the tool with the
  // input (a turn whose text holds "запусти" does so with a shell command).
  void AskBeforeNextTurn(const std::string& tool, Json input);
  // Creates are refused with an error reply (after the desktop sent them, so
  // their outcome stays open) until cleared.
  void FailCreates(bool fail);

  struct State;
  std::shared_ptr<State> state_;
};

// Installs the Claude methods and the handoff methods on agent.
std::shared_ptr<ClaudeDemo> InstallClaudeDemo(TestAgent& agent);

}  // namespace nolt::testpeer
