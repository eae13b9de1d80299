// Dialogue and turn actions against a scripted agent: the stop of a running
// turn with its confirmation poll on the fake clock, new dialogues, archive
// and restore, the model list.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <shared_mutex>

#include "core/core_live_fixture.h"

namespace nolt::core {
namespace {

using testing::AgentAnswer;
using testing::kServer;
using testing::Eventually;
using namespace std::chrono_literals;

Json ResumeReply(const std::string& running) {
  Json thread = {{"id", "th1"}};
  if (running.empty()) {
    thread["status"] = Json{{"type", "idle"}};
  } else {
    thread["status"] = Json{{"type", "active"}};
    thread["turns"] = Json::array({Json{{"id", running}, {"status", "inProgress"}}});
  }
  return Json{{"thread", thread}};
}

class ActionsTest : public testing::LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    AddThread("th1", Json{{"status", Json{{"type", "active"}}}});
    std::unique_lock lock(core_->Mu);
    core_->Histories[Key("th1")].Turns.push_back(
        Json{{"id", "t1"}, {"status", "inProgress"}, {"items", Json::array()}});
  }
  // The server reports t1 running for the first `running_looks` reads, then
  // `after` (empty: nothing runs).
  void ServerRuns(int running_looks, std::string after = "") {
    agent_.Handle("thread/resume", [this, running_looks, after](const Json&) {
      return AgentAnswer::Ok(ResumeReply(looks_.fetch_add(1) < running_looks ? "t1" : after));
    });
  }
  // Runs Interrupt on a task and advances the fake clock by one poll step
  // whenever the stop waits, until it returns.
  Status InterruptPolling(Duration* waited) {
    auto done = std::async(std::launch::async, [&] { return core_->Interrupt(Key("th1")); });
    *waited = Duration{0};
    while (done.wait_for(1ms) != std::future_status::ready) {
      if (clock_.PendingTimers() > 0) {
        clock_.Advance(200ms);
        *waited += 200ms;
      }
    }
    return done.get();
  }
  std::string TurnStatus() {
    std::shared_lock lock(core_->Mu);
    return StrAt(core_->Histories.at(Key("th1")).Turns.at(0), "status");
  }
  std::string ThreadStatus() {
    std::shared_lock lock(core_->Mu);
    return StrAt(core_->Threads.at(Key("th1")).Data["status"], "type");
  }

  std::atomic<int> looks_{0};
};

TEST_F(ActionsTest, InterruptConfirmedWithinPollWindow) {
  agent_.Result("turn/interrupt", Json::object());
  ServerRuns(4);  // the look before the stop and three polls
  Duration waited;
  auto st = InterruptPolling(&waited);
  ASSERT_TRUE(st) << st.error().Message();
  auto stops = agent_.Calls("turn/interrupt");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0], Json::parse(R"({"threadId":"th1","turnId":"t1"})"));
  EXPECT_EQ(waited, 600ms);
  EXPECT_EQ(TurnStatus(), "interrupted");
  EXPECT_EQ(ThreadStatus(), "idle");
  History h = HistoryOf("th1");
  EXPECT_EQ(h.turnRevisions["t1"], h.Revision);
}

TEST_F(ActionsTest, InterruptConfirmedByAnotherRunningTurnKeepsThreadStatus) {
  agent_.Result("turn/interrupt", Json::object());
  ServerRuns(1, "t2");
  Duration waited;
  ASSERT_TRUE(InterruptPolling(&waited));
  EXPECT_EQ(TurnStatus(), "interrupted");
  EXPECT_EQ(ThreadStatus(), "active");
}

TEST_F(ActionsTest, InterruptNotConfirmedWithin15Seconds) {
  agent_.Result("turn/interrupt", Json::object());
  ServerRuns(1'000'000);
  Duration waited;
  auto st = InterruptPolling(&waited);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "сервер не подтвердил остановку; задача ещё выполняется");
  EXPECT_EQ(waited, 15s);
  EXPECT_EQ(TurnStatus(), "inProgress");
}

TEST_F(ActionsTest, InterruptAfterTheTurnEnded) {
  ServerRuns(0);
  auto st = core_->Interrupt(Key("th1"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "выполнение уже завершилось");
  EXPECT_TRUE(agent_.Calls("turn/interrupt").empty());
  EXPECT_EQ(TurnStatus(), "inProgress");  // until the reload
}

TEST_F(ActionsTest, InterruptUsesLocalTurnWhileRolloutIsEmpty) {
  agent_.Result("turn/interrupt", Json::object());
  agent_.Handle("thread/resume", [this](const Json&) {
    // Five calls of the first look fail on the empty record; then nothing runs.
    if (looks_.fetch_add(1) < 5) {
      return AgentAnswer::Err(-32000, "failed to read session metadata: rollout at /x/r.jsonl is empty");
    }
    return AgentAnswer::Ok(ResumeReply(""));
  });
  Duration waited;
  ASSERT_TRUE(InterruptPolling(&waited));
  auto stops = agent_.Calls("turn/interrupt");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(StrAt(stops[0], "turnId"), "t1");
  EXPECT_EQ(TurnStatus(), "interrupted");
}

TEST_F(ActionsTest, NewTaskThreadWithoutFolderUsesGeneralPath) {
  agent_.Result("nolt/general/path", Json{{"path", "/home/u/general"}});
  agent_.Result("thread/start", Json{{"thread", Json{{"id", "th9"}, {"updatedAt", 1700000123}}}, {"model", "gpt-5"}});
  auto key = core_->NewTaskThread(kServer, "", "", 1);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(*key, Key("th9"));
  auto starts = agent_.Calls("thread/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], Json::parse(R"({"cwd":"/home/u/general","approvalPolicy":"on-request",)"
                                   R"("approvalsReviewer":"user","sandbox":"workspace-write"})"));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Servers[0].GeneralPath, "/home/u/general");
  const History& h = core_->Histories.at(*key);
  EXPECT_TRUE(h.Loaded && h.awaitingFirstInput);
  EXPECT_EQ(h.Model, "gpt-5");
  EXPECT_EQ(core_->state.Marks.Find(*key)->ReadAt(), 1700000123);
  EXPECT_TRUE(core_->hosts.at(kServer)->subscribed.contains(*key));
  EXPECT_TRUE(core_->localNew.contains(*key));
}

TEST_F(ActionsTest, NewTaskThreadFailures) {
  EXPECT_EQ(core_->NewTaskThread(kServer, "/p", "", 7).error().Message(),
            "связь изменилась, повторите создание диалога");
  agent_.Result("nolt/general/path", Json{{"path", "relative"}});
  EXPECT_EQ(core_->NewTaskThread(kServer, "", "", 0).error().Message(),
            "агент не вернул каталог для чата без проекта");
  agent_.Result("thread/start", Json{{"thread", Json::object()}});
  EXPECT_EQ(core_->NewTaskThread(kServer, "/p", "m", 0).error().Message(), "сервер не вернул идентификатор чата");
  EXPECT_EQ(StrAt(agent_.Calls("thread/start").back(), "model"), "m");
}

TEST_F(ActionsTest, ArchiveLeavesStubAndUnarchiveMergesServerRecord) {
  agent_.Result("thread/archive", Json::object());
  ASSERT_TRUE(core_->Archive(Key("unloaded")));
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->Archived.at(Key("unloaded")).Data, Json::parse(R"({"id":"unloaded"})"));
  }
  ASSERT_TRUE(core_->Archive(Key("th1")));
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_FALSE(core_->Threads.contains(Key("th1")));
    EXPECT_TRUE(core_->Archived.contains(Key("th1")));
  }
  agent_.Result("thread/unarchive", Json{{"thread", Json{{"id", "th1"}, {"cwd", "/srv/app"}, {"name", "Новое"}}}});
  ASSERT_TRUE(core_->Unarchive(Key("th1")));
  std::shared_lock lock(core_->Mu);
  EXPECT_FALSE(core_->Archived.contains(Key("th1")));
  const Json data = core_->Threads.at(Key("th1")).Data.json();
  EXPECT_EQ(StrAt(data, "name"), "Новое");
  EXPECT_EQ(StrAt(*ObjAt(data, "status"), "type"), "active");  // kept from the local record
  EXPECT_EQ(core_->state.Servers[0].Projects, std::vector<std::string>{"/srv/app"});
}

TEST_F(ActionsTest, UnarchiveOfADialogueKnownNowhereShowsTheReturnedRecord) {
  agent_.Result("thread/unarchive", Json{{"thread", Json{{"id", "far"}, {"cwd", "/srv/far"}, {"name", "Старый"}}}});
  ASSERT_TRUE(core_->Unarchive(Key("far")));
  std::shared_lock lock(core_->Mu);
  ASSERT_TRUE(core_->Threads.contains(Key("far"))) << "shown at once, not only after the next refresh";
  const Thread& t = core_->Threads.at(Key("far"));
  EXPECT_EQ(t.ServerID, kServer);
  EXPECT_EQ(std::string(t.Data.Text("name")), "Старый");
  EXPECT_EQ(core_->state.Servers[0].Projects, std::vector<std::string>{"/srv/far"});
}

TEST_F(ActionsTest, LoadModelsKeepsVisibleNamedModelsOncePerConnection) {
  agent_.Result("model/list", Json::parse(R"({"data":[{"model":"a"},{"model":"b","hidden":true},)"
                                          R"({"model":""},{"model":"c","hidden":"yes"}]})"));
  auto models = core_->LoadModels(kServer);
  ASSERT_TRUE(models);
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ(StrAt((*models)[0], "model"), "a");
  EXPECT_EQ(StrAt((*models)[1], "model"), "c");
  ASSERT_TRUE(core_->LoadModels(kServer));
  EXPECT_EQ(agent_.Calls("model/list").size(), 1u);
}

}  // namespace
}  // namespace nolt::core
