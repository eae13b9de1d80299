// A desktop process killed while a fork or a review waits for Codex: the
// attempt mark it wrote before the call is there after the restart, and the
// next attempt settles it from the server's state (or, for a fork whose
// outcome stayed open, after the user cleared the mark) without repeating a
// call blindly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "core/tasks/tasks_peer_fixture.h"
#include "peer/peer_demo_tasks.h"

extern char** environ;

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
  SetVaultProtection([](const std::string& d) {
    return dataprotect::NewKeyedProtection(dataprotect::NewFileKeyStore(d + "/secrets.key"));
  });
  auto opened = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir});
  ASSERT_TRUE(opened) << opened.error().Message();
  Core& c = **opened;
  std::string server;
  {
    std::shared_lock lock(c.Mu);
    ASSERT_EQ(c.state.Servers.size(), 1u);
    server = c.state.Servers[0].ID;
  }
  c.SetWindowVisible(true);
  c.Start();
  ASSERT_TRUE(testing::WaitServerOnline(c, server));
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
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kDirEnv) + "=" + dir_);
    env.push_back(std::string(kKindEnv) + "=" + kind);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=TaskRestartChild.Attempt", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 120s);
    auto got = agent().WaitMessage(ctx, method);
    cancel();
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(got) << method << " never came from the child";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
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
  ASSERT_TRUE(c.TaskAttemptStuck(key(), TaskAttemptKind::kFork, "turn-1"));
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
