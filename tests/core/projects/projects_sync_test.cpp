// The exchanges of pins and project names with the agent: what is sent, how
// the reply replaces this server's entries, what stays pending, and the
// retry after a failed call.
#include <future>
#include <shared_mutex>

#include "core/core_live_fixture.h"

namespace nolt::core {

class SharedSyncTestPeer {
 public:
  static size_t Retries(Core& c) {
    std::lock_guard lock(c.syncRetries_->mu);
    return c.syncRetries_->armed.size();
  }
  static void SyncPins(Core& c, const std::string& server) { c.syncPins(server); }
  static void SyncNames(Core& c, const std::string& server) { c.syncProjectNames(server); }
};

namespace {

using namespace testing;

class SharedSync : public LiveTest {
 protected:
  std::vector<std::string> Pinned() {
    std::shared_lock lock(core_->Mu);
    return core_->state.Pinned;
  }
  std::map<std::string, bool> PendingPins() {
    std::shared_lock lock(core_->Mu);
    return core_->state.PendingPins;
  }
};

// A Claude key (no NUL byte) and a pin of another server.
const std::string kClaude = "claude-sdk-v1:srv:session";
const std::string kOther = ThreadKey("s2", "x");

// A pin exchange notes the dialogues whose pin it turned, and no dialogue
// when the set stays, so that readers update what they made for those alone.
TEST_F(SharedSync, APinExchangeNotesTheDialoguesWhosePinTurned) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Pinned = {kClaude, Key("old"), Key("kept"), kOther};
  }
  agent_.Result("nolt/pins/sync", {{"pins", {{"kept", true}, {"t2", true}}}});
  const uint64_t rev0 = core_->Rev;
  core_->TogglePin(Key("t1"));  // the agent's set leaves it out
  std::vector<std::string> keys;
  {
    std::shared_lock lock(core_->Mu);
    ASSERT_TRUE(core_->DialoguesChangedSince(rev0, keys));
    EXPECT_EQ(keys, (std::vector<std::string>{Key("t1"), Key("old"), Key("t1"), Key("t2")}));
  }
  const uint64_t rev1 = core_->Rev;
  SharedSyncTestPeer::SyncPins(*core_, kServer);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Rev, rev1 + 1);
  ASSERT_TRUE(core_->DialoguesChangedSince(rev1, keys));
  EXPECT_TRUE(keys.empty());
}

// A name exchange changes no dialogue: it is noted so, and it moves the
// names' revision for those that read the names.
TEST_F(SharedSync, ANameExchangeNotesNoDialogueAndMovesTheNamesRevision) {
  agent_.Result("nolt/projectNames/sync", {{"names", {{"/srv/app", "Приложение"}}}});
  uint64_t rev = 0, names = 0;
  {
    std::shared_lock lock(core_->Mu);
    rev = core_->Rev;
    names = core_->ProjectNamesRev;
  }
  SharedSyncTestPeer::SyncNames(*core_, kServer);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Names.at(ProjectKey(kServer, "/srv/app")), "Приложение");
  EXPECT_EQ(core_->Rev, rev + 1);
  EXPECT_EQ(core_->ProjectNamesRev, names + 1);
  std::vector<std::string> keys = {"x"};
  ASSERT_TRUE(core_->DialoguesChangedSince(rev, keys));
  EXPECT_TRUE(keys.empty());
}

TEST_F(SharedSync, ThePinReplyReplacesThisServersPins) {
  struct Case {
    const char* name;
    Json reply;  // the whole result
    std::vector<std::string> pinned;  // of s1 after the exchange, besides the kept ones
    bool pending;                     // the change of t1 is still pending
  };
  const std::vector<Case> cases = {
      {"set", {{"pins", {{"t1", true}, {"t2", true}, {"t3", false}}}}, {Key("t1"), Key("t2")}, false},
      {"empty set", {{"pins", Json::object()}}, {}, false},
      {"no set", Json::object(), {Key("old"), Key("t1")}, true},
      {"null set", {{"pins", nullptr}}, {Key("old"), Key("t1")}, true},
      {"set of another type", {{"pins", Json::array()}}, {Key("old"), Key("t1")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::unique_lock lock(core_->Mu);
      core_->state.Pinned = {kClaude, Key("old"), kOther};
      // A Claude pin queued by an earlier run: nothing will ever answer it.
      core_->state.PendingPins = {{kClaude, true}};
    }
    agent_.Result("nolt/pins/sync", c.reply);
    const size_t calls = agent_.Calls("nolt/pins/sync").size();
    core_->TogglePin(Key("t1"));
    auto sent = agent_.Calls("nolt/pins/sync");
    ASSERT_EQ(sent.size(), calls + 1);
    EXPECT_EQ(sent.back(), (Json{{"seed", Json::array({"old", "t1"})}, {"changes", {{"t1", true}}}}));
    std::vector<std::string> want = {kClaude, kOther};
    want.insert(want.end(), c.pinned.begin(), c.pinned.end());
    std::vector<std::string> got = Pinned();
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    std::map<std::string, bool> pending;
    if (c.pending) pending = {{kClaude, true}, {Key("t1"), true}};
    EXPECT_EQ(PendingPins(), pending);
    EXPECT_EQ(SharedSyncTestPeer::Retries(*core_), c.pending ? 1u : 0u);
    Settle();
  }
}

TEST_F(SharedSync, AClaudePinIsNeitherSentNorLeftPending) {
  core_->TogglePin(kClaude);
  EXPECT_EQ(Pinned(), std::vector<std::string>{kClaude});
  EXPECT_TRUE(PendingPins().empty());
  core_->TogglePin(kClaude);
  EXPECT_TRUE(Pinned().empty());
  EXPECT_TRUE(PendingPins().empty());
  EXPECT_TRUE(agent_.Calls("nolt/pins/sync").empty());
}

TEST_F(SharedSync, AnUnpinDuringTheCallIsSentByASecondPass) {
  std::promise<void> unpinned;
  std::shared_future<void> unpinned_f = unpinned.get_future().share();
  std::promise<void> in_call;
  std::atomic<int> calls{0};
  agent_.Handle("nolt/pins/sync", [&](const Json& p) {
    if (calls++ == 0) {
      in_call.set_value();
      unpinned_f.wait_for(20s);
      return AgentAnswer::Ok({{"pins", {{"t1", true}}}});  // the agent took the pin
    }
    // The second pass carries the unpin.
    return AgentAnswer::Ok({{"pins", {{"t1", BoolAt(*ObjAt(p, "changes"), "t1")}}}});
  });
  auto pin = std::async(std::launch::async, [&] { core_->TogglePin(Key("t1")); });
  in_call.get_future().wait();
  auto unpin = std::async(std::launch::async, [&] { core_->TogglePin(Key("t1")); });
  ASSERT_TRUE(Eventually([&] { return PendingPins() == std::map<std::string, bool>{{Key("t1"), false}}; }));
  unpinned.set_value();
  pin.get();
  unpin.get();
  auto sent = agent_.Calls("nolt/pins/sync");
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1]["changes"], (Json{{"t1", false}}));
  EXPECT_TRUE(Pinned().empty());
  EXPECT_TRUE(PendingPins().empty());
}

TEST_F(SharedSync, AFailedExchangeIsTriedAgainLater) {
  agent_.Handle("nolt/pins/sync", [](const Json&) { return AgentAnswer::Err(-32000, "занято"); });
  core_->TogglePin(Key("t1"));
  ASSERT_EQ(agent_.Calls("nolt/pins/sync").size(), 1u);
  EXPECT_EQ(PendingPins().size(), 1u);
  ASSERT_EQ(SharedSyncTestPeer::Retries(*core_), 1u);
  agent_.Result("nolt/pins/sync", {{"pins", {{"t1", true}}}});
  clock_.Advance(30s);
  ASSERT_TRUE(Eventually([&] { return PendingPins().empty(); }));
  EXPECT_EQ(agent_.Calls("nolt/pins/sync").size(), 2u);
  EXPECT_EQ(Pinned(), std::vector<std::string>{Key("t1")});
  EXPECT_EQ(SharedSyncTestPeer::Retries(*core_), 0u);
  // An agent without the method is not asked again.
  agent_.Handle("nolt/pins/sync", [](const Json&) { return AgentAnswer::Err(-32601, "method not found"); });
  core_->TogglePin(Key("t2"));
  EXPECT_EQ(SharedSyncTestPeer::Retries(*core_), 0u);
  EXPECT_EQ(PendingPins().size(), 1u);
}

TEST_F(SharedSync, TheNameReplyReplacesThisServersNames) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Names = {{ProjectKey(kServer, "/srv/gone"), "Старое"},
                          {ProjectKey(kServer, "/srv/web"), "Сайт"},
                          {ProjectKey("s2", "/srv/web"), "Чужой"}};
  }
  agent_.Handle("nolt/projectNames/sync", [](const Json& p) {
    Json names = {{"/srv/web", ""}, {"/srv/new", "Новый"}};
    for (const auto& [path, name] : ObjAt(p, "changes")->items()) names[path] = name;
    return AgentAnswer::Ok({{"names", names}});
  });
  core_->RenameProject(kServer, "/srv/app", "app");  // its folder's own name
  auto sent = agent_.Calls("nolt/projectNames/sync");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Json{{"seed", {{"/srv/gone", "Старое"}, {"/srv/web", "Сайт"}}}, {"changes", {{"/srv/app", ""}}}}));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Names, (std::map<std::string, std::string>{{ProjectKey(kServer, "/srv/new"), "Новый"},
                                                                    {ProjectKey("s2", "/srv/web"), "Чужой"}}));
  EXPECT_TRUE(core_->state.PendingProjectNames.empty());
}

}  // namespace
}  // namespace nolt::core
