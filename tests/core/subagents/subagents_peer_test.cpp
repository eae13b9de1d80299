// Subagent polls and collab task fetches through the real link against the
// test peer's dialogue whose turn starts two subagents, one nested. Time is
// fake: the 4 s poll rule and the retry waits pass by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "core/subagents/subagents.h"
#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo.h"
#include "peer/peer_demo_subagents.h"

namespace nolt::core::testing {
namespace {

using testpeer::kSubagentReviewer;
using testpeer::kSubagentsDialogue;
using testpeer::kSubagentTests;

class SubagentsPeerTest : public WorkspacePeerTest {
 protected:
  void SetUp() override {
    WorkspacePeerTest::SetUp();
    demo_ = testpeer::InstallSubagentsDemo(agent());
    Open();
    {
      std::unique_lock lock(core_->Mu);
      Thread& t = core_->Threads[parent()];
      t.ServerID = server_;
      t.Data = Json{{"id", kSubagentsDialogue}, {"name", "Аудит"}};
    }
    core_->LoadHistory(parent(), true);
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      auto h = core_->Histories.find(parent());
      return h != core_->Histories.end() && h->second.Loaded &&
             core_->subagentParents.contains(ThreadKey(server_, kSubagentTests));
    }, 60000ms));
  }
  std::string parent() const { return ThreadKey(server_, kSubagentsDialogue); }
  std::vector<Subagent> Agents() {
    std::shared_lock lock(core_->Mu);
    return CollectSubagents(core_->Histories.at(parent()).Turns);
  }
  // What a frame does: polls every subagent that is due, and waits for them.
  int PollDue() {
    std::vector<std::pair<std::string, TimePoint>> due;
    {
      std::shared_lock lock(core_->Mu);
      for (const Subagent& s : CollectSubagents(core_->Histories.at(parent()).Turns)) {
        const std::string key = ThreadKey(server_, s.ThreadID);
        if (core_->SubagentNeedsPoll(key, clock().Now(), s.LastEvent())) due.emplace_back(key, s.LastEvent());
      }
    }
    for (const auto& [key, last] : due) core_->PollSubagent(key, false, last);
    return int(due.size());
  }
  size_t TurnReads(const std::string& thread) {
    size_t n = 0;
    for (const rpc::Message& m : agent().Received()) {
      if (m.Method != "thread/turns/list") continue;
      auto p = m.Params.Parse();
      n += p && StrAt(*p, "threadId") == thread;
    }
    return n;
  }
  std::shared_ptr<testpeer::SubagentsDemo> demo_;
};

TEST_F(SubagentsPeerTest, NestedSubagentsArePolledEveryFourSecondsUntilTheyFinish) {
  demo_->FinishAfterReads(2);
  {
    std::shared_lock lock(core_->Mu);
    // The nested subagent's announcements lead to the dialogue.
    EXPECT_EQ(core_->dialogueKeyLocked(server_, kSubagentTests), parent());
    EXPECT_EQ(core_->dialogueKeyLocked(server_, kSubagentReviewer), parent());
  }
  const std::vector<Subagent> agents = Agents();
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0].Name, "reviewer");
  EXPECT_EQ(agents[1].Name, "tests");

  EXPECT_EQ(PollDue(), 2);
  EXPECT_EQ(PollDue(), 0);  // less than 4 s since
  Pass(3s);
  EXPECT_EQ(PollDue(), 0);
  Pass(1s);
  EXPECT_EQ(PollDue(), 2);  // each thread's second read shows its end
  {
    std::shared_lock lock(core_->Mu);
    const SubagentThread* rec = core_->Subagent(ThreadKey(server_, kSubagentReviewer));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Nickname, "Ревьюер");
    EXPECT_EQ(rec->Status, "idle");
    EXPECT_EQ(SubagentThread::EffectiveState(rec, "running", agents[0].LastEvent()), "completed");
    EXPECT_TRUE(SubagentLastMessage(&rec->History).starts_with("Устарели requests"));
  }
  for (int i = 0; i < 3; ++i) {
    Pass(4s);
    EXPECT_EQ(PollDue(), 0);
  }
  EXPECT_EQ(TurnReads(kSubagentReviewer), 2u);
  EXPECT_EQ(TurnReads(kSubagentTests), 2u);
  // Opening the pane reads a finished subagent once more.
  core_->PollSubagent(ThreadKey(server_, kSubagentTests), true, TimePoint{});
  EXPECT_EQ(TurnReads(kSubagentTests), 3u);
}

TEST_F(SubagentsPeerTest, FailedCollabTasksAreRetriedAfterAMinuteAndGivenUpAfterThreeTries) {
  const std::string reviewer_call = Agents()[0].SpawnCall, tests_call = Agents()[1].SpawnCall;
  auto missing = [&](const std::string& id) {
    std::shared_lock lock(core_->Mu);
    return core_->MissingCollabTasks(server_, {id}).size() == 1;
  };
  auto task = [&](const std::string& id) {
    std::shared_lock lock(core_->Mu);
    auto t = core_->CollabTaskFor(server_, id);
    return t ? t->Message : std::string();
  };
  // One failure, then the retry a minute later brings the task.
  demo_->FailCollabTasks(1);
  core_->LoadCollabTasks(parent(), {reviewer_call});
  EXPECT_EQ(task(reviewer_call), "");
  Pass(59s);
  EXPECT_FALSE(missing(reviewer_call));
  Pass(1s);
  ASSERT_TRUE(missing(reviewer_call));
  core_->LoadCollabTasks(parent(), {reviewer_call});
  EXPECT_EQ(task(reviewer_call), "Проверь зависимости сервиса: устаревшие и уязвимые пакеты.");
  EXPECT_FALSE(missing(reviewer_call));

  // Three failures: the call is not asked for a fourth time.
  demo_->FailCollabTasks(5);
  const size_t before = Count("nolt/collab/tasks");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(missing(tests_call)) << i;
    core_->LoadCollabTasks(parent(), {tests_call, tests_call});
    Pass(60s);
  }
  EXPECT_FALSE(missing(tests_call));
  core_->LoadCollabTasks(parent(), {tests_call});
  EXPECT_EQ(Count("nolt/collab/tasks") - before, 3u);
  EXPECT_EQ(LastParams("nolt/collab/tasks"), (Json{{"threadId", kSubagentsDialogue}, {"callIds", {tests_call}}}));
}

// The wait before a retry counts from when the ask was made, not from its
// slow answer.
TEST_F(SubagentsPeerTest, ACollabTasksRetryCountsFromTheAskNotFromTheAnswer) {
  const std::string call = Agents()[0].SpawnCall;
  // The answer is held until the time has passed: a reply timed on the
  // clock could be armed only after the test moved it.
  auto asked = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  auto answer = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = answer->get_future().share();
  agent().Handle("nolt/collab/tasks", [asked, once, answered](const rpc::Message&) {
    std::call_once(*once, [&] { asked->set_value(); });
    (void)answered.wait_for(60s);
    return testpeer::AgentReply::Error(-32000, "busy");
  });
  auto missing = [&] {
    std::shared_lock lock(core_->Mu);
    return core_->MissingCollabTasks(server_, {call}).size() == 1;
  };
  auto load = std::async(std::launch::async, [&] { core_->LoadCollabTasks(parent(), {call}); });
  ASSERT_EQ(asked->get_future().wait_for(60s), std::future_status::ready);
  Pass(20s);
  answer->set_value();
  load.get();
  Pass(39s);
  EXPECT_FALSE(missing());
  Pass(1s);
  EXPECT_TRUE(missing());
}

TEST_F(SubagentsPeerTest, AnswerOfAnOlderConnectionIsDropped) {
  auto held = std::make_shared<std::atomic<bool>>(false);
  agent().Handle("thread/turns/list", [held](const rpc::Message&) {
    held->store(true);
    return testpeer::AgentReply::NoReply();
  });
  const std::string key = ThreadKey(server_, kSubagentReviewer);
  auto poll = std::async(std::launch::async, [&] { core_->PollSubagent(key, true, TimePoint{}); });
  ASSERT_TRUE(Eventually([&] { return held->load(); }, 60000ms));
  Reconnect();
  poll.get();
  std::shared_lock lock(core_->Mu);
  const SubagentThread* rec = core_->Subagent(key);
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->polling);
  EXPECT_EQ(rec->Err, "");
  EXPECT_FALSE(rec->History.Loaded);
  EXPECT_TRUE(core_->SubagentNeedsPoll(key, clock().Now(), TimePoint{}));
}

// A collab-tasks answer held across a reconnect stores nothing and uses up
// no try: the call is asked for again at once, and three more times.
TEST_F(SubagentsPeerTest, CollabTasksAnswerOfAnOlderConnectionIsDropped) {
  const std::string call = Agents()[0].SpawnCall;
  auto held = std::make_shared<std::atomic<bool>>(false);
  const testpeer::MethodHandler answer = agent().Handler("nolt/collab/tasks");
  agent().Handle("nolt/collab/tasks", [held](const rpc::Message&) {
    held->store(true);
    return testpeer::AgentReply::NoReply();
  });
  auto load = std::async(std::launch::async, [&] { core_->LoadCollabTasks(parent(), {call}); });
  ASSERT_TRUE(Eventually([&] { return held->load(); }, 60000ms));
  Reconnect();
  load.get();
  agent().Handle("nolt/collab/tasks", answer);
  auto missing = [&] {
    std::shared_lock lock(core_->Mu);
    return core_->MissingCollabTasks(server_, {call}).size() == 1;
  };
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_FALSE(core_->CollabTaskFor(server_, call).has_value());
  }
  EXPECT_TRUE(missing());
  demo_->FailCollabTasks(5);
  const size_t before = Count("nolt/collab/tasks");
  for (int i = 0; i < 3 && missing(); ++i) {
    core_->LoadCollabTasks(parent(), {call});
    Pass(60s);
  }
  EXPECT_EQ(Count("nolt/collab/tasks") - before, 3u);
  EXPECT_FALSE(missing());
}

}  // namespace
}  // namespace nolt::core::testing

namespace nolt::core::testing {
namespace {

class SubagentsDemoListTest : public WorkspacePeerTest {};

// The demo program's dialogue list holds the dialogue with the subagents.
TEST_F(SubagentsDemoListTest, DemoListsTheDialogue) {
  testpeer::DemoAgent demo(agent());
  Open();
  core_->Refresh(server_);
  EXPECT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->Threads.contains(ThreadKey(server_, testpeer::kSubagentsDialogue));
  }, 60000ms));
}

}  // namespace
}  // namespace nolt::core::testing
