// A desktop process killed while a fork or a review waits for Codex: the
// attempt mark it wrote before the call is there after the restart, and the
// next attempt settles it from the server's state (or, for a fork whose
// outcome stayed open, after the user cleared the mark) without repeating a
// call blindly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/tasks/tasks_peer_fixture.h"
#include "peer/peer_demo_tasks.h"
#include "support/self_child.h"

namespace nolt::core {
namespace {

using testing::ErrText;
using testing::kSource;
using testing::SourceThread;
using testpeer::AgentReply;
using namespace std::chrono_literals;

constexpr const char* kDirEnv = "NOLT_TASKS_CHILD_DIR";
constexpr const char* kKindEnv = "NOLT_TASKS_CHILD_KIND";

// The desktop that is killed: opens the paired data directory and starts a
// fork or a review that the agent never answers.
TEST(TaskRestartChild, Attempt) {
  const char* dir = std::getenv(kDirEnv);
  const char* kind = std::getenv(kKindEnv);
  if (dir == nullptr || kind == nullptr) GTEST_SKIP() << "runs inside TaskRestart only";
  std::string server;
  std::unique_ptr<Core> opened = testing::StartPairedChild(dir, server);
  ASSERT_TRUE(opened);
  Core& c = *opened;
  testing::SeedSource(c, server);
  const std::string key = ThreadKey(server, kSource);
  if (std::string_view(kind) == "fork") {
    c.ForkTask(key, "turn-1", "Копия", {});
  } else {
    c.ReviewTask(key, Json{{"type", "uncommittedChanges"}}, {});
  }
  FAIL() << "the call was answered; the parent kills this process before";
}

class TaskRestart : public testing::TaskPeerTest {
 protected:
  // Pairs the data directory, then runs the child desktop until the agent has
  // received method from it and kills it.
  void KillDuring(const char* kind, const char* method) {
    Open();
    core_->Shutdown();
    core_.reset();
    const pid_t pid = testing::SpawnSelf(
        "TaskRestartChild.Attempt", {std::string(kDirEnv) + "=" + dir_, std::string(kKindEnv) + "=" + kind});
    ASSERT_NE(pid, -1);
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 120s);
    auto got = agent().WaitMessage(ctx, method);
    cancel();
    const bool killed = testing::KillChild(pid);
    ASSERT_TRUE(got) << method << " never came from the child";
    ASSERT_TRUE(killed) << "the child ended by itself";
  }
};

TEST_F(TaskRestart, ForkMarkOutlivesTheProcessUntilTheUserClearsIt) {
  agent().HandleReply("thread/fork", AgentReply::NoReply());
  ASSERT_NO_FATAL_FAILURE(KillDuring("fork", "thread/fork"));
  EXPECT_TRUE(SavedTask()["uncertainForks"]["turn-1"].get<bool>());

  agent().HandleResult("thread/read", Json{{"thread", SourceThread()}});
  testpeer::InstallTasksDemo(agent());
  Core& c = Open(false);
  TaskResult r = c.ForkTask(key(), "turn-1", "Копия", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ErrText(r), "результат создания неизвестен; проверьте список диалогов перед повтором");
  EXPECT_EQ(Count("thread/fork"), 1u);
  ASSERT_TRUE([&] {
    std::shared_lock lock(c.Mu);
    return c.TaskAttemptStuck(key(), TaskAttemptKind::kFork, "turn-1");
  }());
  EXPECT_NE(TaskAttemptClearQuestion(TaskAttemptKind::kFork).find("мог быть создан"), std::string::npos);
  ASSERT_TRUE(c.ClearTaskAttempt(key(), TaskAttemptKind::kFork, "turn-1"));
  r = c.ForkTask(key(), "turn-1", "Копия", {});
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(Count("thread/fork"), 2u);
  EXPECT_FALSE(SavedTask().contains("uncertainForks"));
}

TEST_F(TaskRestart, ReviewStartedBeforeTheKillIsSettledByReading) {
  agent().HandleResult("thread/start", Json{{"thread", Json{{"id", "review-1"}}}});
  agent().HandleReply("review/start", AgentReply::NoReply());
  ASSERT_NO_FATAL_FAILURE(KillDuring("review", "review/start"));
  const Json saved = SavedTask();
  EXPECT_EQ(StrAt(saved, "reviewThreadId"), "review-1");
  EXPECT_TRUE(BoolAt(saved, "reviewAttempted"));

  agent().HandleResult("thread/read",
                       Json{{"thread", Json{{"id", "review-1"}, {"turns", Json::array({Json{{"id", "rt-1"}}})}}}});
  Core& c = Open(false);
  EXPECT_EQ(ErrText(c.ReviewTask(key(), Json{{"type", "commit"}, {"sha", "abcdef1"}}, {})),
            "сначала проверьте незавершённое ревью с прежней целью");
  TaskResult r = c.ReviewTask(key(), Json{{"type", "uncommittedChanges"}}, {});
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.Key, ThreadKey(server_, "review-1"));
  EXPECT_EQ(Count("review/start"), 1u) << "no second start";
  EXPECT_EQ(Count("thread/start"), 1u);
  EXPECT_FALSE(SavedTask().contains("reviewThreadId"));
}

}  // namespace
}  // namespace nolt::core
