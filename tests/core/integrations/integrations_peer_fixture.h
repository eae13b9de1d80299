// A desktop paired with the test peer whose integration states are the
// dialogues' workspace states, reached through the workspace request road
// and journal, with server notifications routed by the core's own events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/integrations/integrations_ops.h"
#include "core/tasks/tasks_peer_fixture.h"

namespace nolt::core::testing {

inline constexpr std::string_view kUnsupported = kWorkspaceUnsupported;
inline constexpr std::string_view kRefused = kWorkspaceRefused;

class IntegrationsPeerTest : public TaskPeerTest {
 protected:
  CodexWorkspaceState State(const std::string& key) {
    std::unique_lock lock(core_->Mu);
    return core_->workspaceLocked(key);
  }
  template <class Fn>
  void Edit(const std::string& key, Fn fn) {
    std::unique_lock lock(core_->Mu);
    fn(core_->workspaceLocked(key));
  }

  struct AgentFlags {
    bool pending = false, acknowledging = false, in_flight = false;
  };
  AgentFlags Flags(const std::string& key) {
    std::unique_lock lock(core_->Mu);
    const CodexWorkspaceState& w = core_->workspaceLocked(key);
    return AgentFlags{w.AgentMutationPending, w.AgentMutationAcknowledging, w.AgentMutationInFlight};
  }
  // Journal writes since the desktop opened.
  int Journals() { return CoreTestPeer::JournalWrites(*core_); }
  // Every later write of the state file fails (the temporary name is taken).
  void BreakSaves() { std::filesystem::create_directories(path_ + ".tmp"); }
  void MendSaves() { std::filesystem::remove_all(path_ + ".tmp"); }
};

}  // namespace nolt::core::testing
