// A desktop paired with the loopback test peer and online, holding one Codex
// dialogue with two completed turns; the agent's methods are scripted by
// each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "support/peer_desktop.h"

namespace nolt::core::testing {

using namespace std::chrono_literals;
using testpeer::AgentReply;

inline constexpr const char* kSource = "src-thread";
inline constexpr const char* kFolder = "/srv/shop";

// The error text of a fork or review; empty when it succeeded.
inline std::string ErrText(const TaskResult& r) { return r.Err ? r.Err->Message() : std::string(); }

// The source dialogue as the agent reads it.
inline Json SourceThread() {
  return Json{{"id", kSource},
              {"name", "Корзина"},
              {"cwd", kFolder},
              {"preview", "Почини корзину"},
              {"turns", Json::array({Json{{"id", "turn-1"}, {"status", "completed"}, {"items", Json::array()}},
                                     Json{{"id", "turn-2"}, {"status", "completed"}, {"items", Json::array()}}})}};
}

// The source dialogue in the model, with its history loaded.
inline void SeedSource(Core& core, const std::string& server_id) {
  std::unique_lock lock(core.Mu);
  Json data = SourceThread();
  const Json turns = data["turns"];
  data.erase("turns");
  Thread& t = core.Threads[ThreadKey(server_id, kSource)];
  t.ServerID = server_id;
  t.Data = data;
  History& h = core.Histories[ThreadKey(server_id, kSource)];
  h.Loaded = true;
  h.Turns.assign(turns.begin(), turns.end());
  h.Revision += 1;
}

class TaskPeerTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(StartTrustedPeer(peer_));
    agent().HandleResult("thread/name/set", Json::object());
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  testpeer::TestAgent& agent() { return peer_.agent(); }

  // Opens the desktop of the data directory; pairs it first when pair.
  Core& Open(bool pair = true) {
    core_ = OpenDesktop(dir_);
    server_ = pair ? PairWithPeer(*core_, peer_, peer_.AddServer()) : StartPaired(*core_);
    EXPECT_TRUE(WaitOnline());
    Seed();
    return *core_;
  }
  bool WaitOnline() { return WaitServerOnline(*core_, server_); }
  int64_t Generation() { return ServerGeneration(*core_, server_); }
  // Online again on a connection newer than the one of generation before.
  bool WaitReconnected(int64_t before) {
    return Eventually([&] { return Generation() > before; }, 60000ms) && WaitOnline();
  }
  void Seed() { SeedSource(*core_, server_); }
  std::string key() const { return ThreadKey(server_, kSource); }
  CodexTaskState Task() { return Task(key()); }
  CodexTaskState Task(const std::string& k) {
    std::unique_lock lock(core_->Mu);
    return core_->taskLocked(k);
  }
  // The record as the state file holds it.
  Json SavedTask() {
    auto doc = ParseJson(ReadFileText(path_));
    if (!doc) return Json();
    const Json* tasks = ObjAt(*doc, "codexTasks");
    if (tasks == nullptr) return Json();
    auto it = tasks->find(key());
    return it == tasks->end() ? Json() : *it;
  }
  size_t Count(std::string_view method) { return Requests(agent(), method); }
  Json LastParams(std::string_view method) { return testing::LastParams(agent(), method); }


  testpeer::TestPeer peer_;
  std::unique_ptr<Core> core_;
  std::string server_;
};

}  // namespace nolt::core::testing
