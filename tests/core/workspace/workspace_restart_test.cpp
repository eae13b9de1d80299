// A desktop process killed while an agent mutation or a compaction waits for
// its reply: the journal it wrote before the call brings the open outcome
// back after the restart, nothing is repeated on its own, and the outcome
// is settled by the user or by the server's report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo_workspace.h"
#include "platform/child_process.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testing::ErrText;
using testpeer::AgentReply;

constexpr const char* kDirEnv = "NOLT_WORKSPACE_CHILD_DIR";
constexpr const char* kKindEnv = "NOLT_WORKSPACE_CHILD_KIND";

// The desktop that is killed: opens the paired data directory and starts a
// commit or a compaction that the agent never answers.
TEST(WorkspaceRestartChild, Call) {
  const char* dir = std::getenv(kDirEnv);
  const char* kind = std::getenv(kKindEnv);
  if (dir == nullptr || kind == nullptr) GTEST_SKIP() << "runs inside WorkspaceRestart only";
  std::string server;
  std::unique_ptr<Core> opened = testing::StartPairedChild(dir, server);
  ASSERT_TRUE(opened);
  Core& c = *opened;
  testing::SeedDialogue(c, server);
  const std::string key = ThreadKey(server, testing::kThread);
  if (std::string_view(kind) == "commit") {
    c.CallWorkspace(key, "nolt/git/commit", Json{{"operationId", "op-killed"}, {"message", "m"}});
  } else {
    (void)c.CompactWorkspace(key, {});
  }
  FAIL() << "the call was answered; the parent kills this process before";
}

class WorkspaceRestart : public testing::WorkspacePeerTest {
 protected:
  bool RealTime() const override { return true; }

  // Pairs the data directory, then runs the child desktop (this program
  // again) until the agent has received method from it, and kills it.
  void KillDuring(const char* kind, const char* method) {
    Open();
    core_->Shutdown();
    core_.reset();
    auto self = platform::ProgramPath();
    ASSERT_TRUE(self) << self.error().Message();
    platform::ChildOptions o;
    o.argv = {*self, "--gtest_filter=WorkspaceRestartChild.Call"};
    o.env = {{kDirEnv, dir_}, {kKindEnv, kind}};
    o.out = platform::ChildStream::kPipe;
    auto child = platform::StartChild(o);
    ASSERT_TRUE(child) << child.error().Message();
    // Its output, read to the end of the stream so the child never waits
    // on a full pipe.
    std::string out;
    std::thread reader([&out, pipe = (*child)->out.get()] {
      char buf[4096];
      for (Result<size_t> n; (n = pipe->Read(buf, sizeof buf)) && *n > 0;) out.append(buf, *n);
    });
    const bool got = Arrived(method);
    (*child)->EndTree();
    (void)(*child)->Wait();
    reader.join();
    ASSERT_TRUE(got) << method << " never came from the child";
    // A child that ran its test to the end printed the test framework's
    // closing line.
    ASSERT_EQ(out.find(" ran."), std::string::npos) << "the child ended by itself:\n" << out;
  }
};

TEST_F(WorkspaceRestart, AgentMutationStaysOpenUntilAcknowledged) {
  agent().HandleReply("nolt/git/commit", AgentReply::NoReply());
  ASSERT_NO_FATAL_FAILURE(KillDuring("commit", "nolt/git/commit"));
  EXPECT_TRUE(SavedPending());

  Core& c = Open(false);
  const CodexWorkspaceState w = Workspace();
  EXPECT_TRUE(w.AgentMutationPending);
  EXPECT_FALSE(w.AgentMutationInFlight);
  WorkspaceCall r = c.CallWorkspace(key(), "nolt/git/commit", Commit());
  EXPECT_EQ(ErrText(r), "Проверьте результат предыдущего действия");
  EXPECT_EQ(Count("nolt/git/commit"), 1u) << "nothing repeated";

  if (!testpeer::DemoGitRuns()) GTEST_SKIP() << testpeer::kNoDemoGit;
  testpeer::InstallWorkspaceDemo(agent());
  ASSERT_TRUE(c.CallWorkspace(key(), "nolt/git/status", Json::object()).ok()) << "reads go on";
  ASSERT_TRUE(c.AcknowledgeWorkspaceAgentOutcome(key()));
  EXPECT_FALSE(SavedPending());
  // The demo's repository commits only what is staged.
  ASSERT_TRUE(c.CallWorkspace(key(), "nolt/git/stage",
                              Json{{"operationId", "op-stage"}, {"paths", Json::array({"src/cart.cpp"})}})
                  .ok());
  r = c.CallWorkspace(key(), "nolt/git/commit", Commit());
  EXPECT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(Count("nolt/git/commit"), 2u);
}

TEST_F(WorkspaceRestart, CompactionStaysOpenUntilTheServerReportsOrTheUserAcknowledges) {
  agent().HandleReply("thread/compact/start", AgentReply::NoReply());
  ASSERT_NO_FATAL_FAILURE(KillDuring("compact", "thread/compact/start"));
  EXPECT_TRUE(BoolAt(Saved(), "compactPending"));

  Core& c = Open(false);
  EXPECT_EQ(Workspace().CompactPhase, "uncertain");
  auto refused = c.CompactWorkspace(key(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "сжатие уже отправлено; дождитесь результата");
  EXPECT_EQ(Count("thread/compact/start"), 1u);

  // The server reports the compaction: it is over, on disk too.
  agent().NotifyAll("thread/compacted", Json{{"threadId", testing::kThread}, {"turnId", "t"}});
  ASSERT_TRUE(Eventually([&] { return Workspace().CompactPhase == "completed"; }));
  c.flush();
  EXPECT_FALSE(BoolAt(Saved(), "compactPending"));

  // A second one is lost with its reply: the user may close it.
  agent().HandleReply("thread/compact/start", AgentReply::Drop());
  auto lost = c.CompactWorkspace(key(), {});
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().Uncertain()) << lost.error().Message();
  EXPECT_EQ(Workspace().CompactPhase, "uncertain");
  ASSERT_TRUE(c.AcknowledgeWorkspaceCompaction(key()));
  EXPECT_FALSE(BoolAt(Saved(), "compactPending"));
  ASSERT_TRUE(Eventually([&] { return Online(); }));
  testpeer::InstallWorkspaceDemo(agent());
  auto again = c.CompactWorkspace(key(), {});
  EXPECT_TRUE(again) << again.error().Message();
}

}  // namespace
}  // namespace nolt::core
