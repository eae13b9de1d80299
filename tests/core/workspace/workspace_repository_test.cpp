// The agent's repository, worktree and queue methods through the real link
// against the demo agent's real git repository: what reaches the bare
// remote, what a stale snapshot, HEAD or revision does, and the names that
// never leave the desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json/json_writer.h"
#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo_workspace.h"

namespace nolt::core {
namespace {

using nolt::testing::Eventually;
using testing::ErrText;
using testpeer::DemoGit;

constexpr std::string_view kNotConfirmed = "Действие не подтверждено. Обновите данные и проверьте его результат";

class WorkspaceRepository : public testing::WorkspacePeerTest {
 protected:
  void SetUp() override {
    WorkspacePeerTest::SetUp();
    Open();
    demo_ = testpeer::InstallWorkspaceDemo(agent());
  }
  WorkspaceCall Call(std::string_view method, Json params = Json::object()) {
    if (!workspaceRead(method)) params["operationId"] = WorkspaceOperationID();
    return core_->CallWorkspace(key(), method, params);
  }
  // A call that must succeed; its result.
  Json Must(std::string_view method, Json params = Json::object()) {
    WorkspaceCall r = Call(method, std::move(params));
    EXPECT_TRUE(r.ok()) << method << ": " << ErrText(r);
    return r.Result;
  }
  // A mutation the agent must refuse for good: nothing is left open.
  void Refused(std::string_view method, Json params) {
    WorkspaceCall r = Call(method, std::move(params));
    EXPECT_EQ(ErrText(r), kNotConfirmed) << method;
    EXPECT_FALSE(r.Err && r.Err->Uncertain()) << method;
    EXPECT_FALSE(Workspace().AgentMutationPending) << method;
  }
  // A call straight on the link, past the gateway's checks (with a fresh
  // operation identifier unless it has one).
  Result<RawJson> Raw(std::string_view method, Json params) {
    std::shared_ptr<rpc::Client> link;
    {
      std::shared_lock lock(core_->Mu);
      link = core_->hosts.at(server_)->client;
    }
    if (!params.contains("operationId")) params["operationId"] = WorkspaceOperationID();
    return link->CallTimeout(method, RawJson::Of(params), kWorkspaceAgentTimeout);
  }
  std::string Git(const std::string& dir, const std::vector<std::string>& args) {
    auto out = DemoGit(dir, args);
    EXPECT_TRUE(out) << out.error().Message();
    std::string s = out ? *out : "";
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The entry of path in a status result as index and worktree letters.
  static std::string Sides(const Json& status, const std::string& path) {
    for (const Json& e : *ArrAt(status, "entries")) {
      if (StrAt(e, "path") == path) return StrAt(e, "index") + StrAt(e, "worktree");
    }
    return "";
  }

  std::shared_ptr<testpeer::WorkspaceDemoHandle> demo_;
};

TEST_F(WorkspaceRepository, StageCommitAndPushReachTheBareRemote) {
  if (!testpeer::DemoGitRuns()) GTEST_SKIP() << testpeer::kNoDemoGit;
  const Json first = Must("nolt/git/status");
  const std::string root = StrAt(first, "root");
  const std::string head = StrAt(first, "head");
  EXPECT_EQ(StrAt(first, "branch"), "main");
  EXPECT_EQ(StrAt(first, "upstream"), "origin/main");
  EXPECT_EQ(head.size(), 40u);
  EXPECT_EQ(Sides(first, "src/cart.cpp"), " M");
  EXPECT_EQ(Sides(first, "README.md"), " M");
  EXPECT_EQ(ArrAt(first, "entries")->size(), 2u);
  EXPECT_EQ(StrAt(Must("nolt/git/status"), "snapshotId"), StrAt(first, "snapshotId")) << "nothing changed";
  const std::string diff =
      StrAt(Must("nolt/git/diff", Json{{"path", "src/cart.cpp"}, {"mode", "unstaged"}}), "text");
  EXPECT_NE(diff.find("+int discount"), std::string::npos) << diff;

  const Json staged = Must("nolt/git/stage", Json{{"snapshotId", StrAt(first, "snapshotId")},
                                                 {"paths", Json::array({"src/cart.cpp"})},
                                                 {"mode", "stage"}});
  EXPECT_EQ(Sides(staged, "src/cart.cpp"), "M ");
  EXPECT_NE(StrAt(staged, "snapshotId"), StrAt(first, "snapshotId"));
  EXPECT_NE(StrAt(Must("nolt/git/diff", Json{{"path", "src/cart.cpp"}, {"mode", "staged"}}), "text").find("+int discount"),
            std::string::npos);
  // A file edited outside the desktop changes the snapshot as well; a new
  // file shows as untracked, with its whole text as the diff.
  std::ofstream(root + "/README.md", std::ios::app) << "Ещё строка.\n";
  std::ofstream(root + "/notes.txt") << "заметка\n";
  const Json edited = Must("nolt/git/status");
  EXPECT_NE(StrAt(edited, "snapshotId"), StrAt(staged, "snapshotId"));
  EXPECT_EQ(Sides(edited, "notes.txt"), "??");
  EXPECT_NE(StrAt(Must("nolt/git/diff", Json{{"path", "notes.txt"}, {"mode", "unstaged"}}), "text").find("+заметка"),
            std::string::npos);

  // A commit decided on an older snapshot is refused and commits nothing.
  Refused("nolt/git/commit", Json{{"snapshotId", StrAt(staged, "snapshotId")},
                                  {"paths", Json::array({"src/cart.cpp"})},
                                  {"message", "Скидка"}});
  EXPECT_EQ(Git(root, {"rev-parse", "HEAD"}), head);

  // Of the chosen files only the staged one enters the commit.
  const Json committed = Must("nolt/git/commit", Json{{"snapshotId", StrAt(edited, "snapshotId")},
                                                     {"paths", Json::array({"README.md", "src/cart.cpp"})},
                                                     {"message", "Скидка"}});
  const std::string new_head = StrAt(committed, "head");
  EXPECT_NE(new_head, head);
  EXPECT_EQ(NumAt(committed, "ahead"), 1);
  EXPECT_EQ(Sides(committed, "README.md"), " M");
  EXPECT_EQ(Sides(committed, "src/cart.cpp"), "");
  EXPECT_EQ(Git(root, {"show", "--name-only", "--format=%s", "HEAD"}), "Скидка\n\nsrc/cart.cpp");

  const std::string remote = Git(root, {"remote", "get-url", "origin"});
  auto remoteHead = [&] { return Git(remote, {"rev-parse", "refs/heads/main"}); };
  EXPECT_EQ(remoteHead(), head);
  const Json push = Json{{"snapshotId", StrAt(committed, "snapshotId")},
                         {"expectedHead", new_head},
                         {"branch", "main"},
                         {"remoteName", "origin"}};
  // A push of a HEAD that is no longer the branch's, or on an old snapshot.
  Json stale_head = push;
  stale_head["expectedHead"] = head;
  Json stale_snapshot = push;
  stale_snapshot["snapshotId"] = StrAt(edited, "snapshotId");
  for (const Json& p : {stale_head, stale_snapshot}) Refused("nolt/git/push", p);
  EXPECT_EQ(remoteHead(), head);

  const Json pushed = Must("nolt/git/push", push);
  EXPECT_EQ(NumAt(pushed, "ahead"), 0);
  EXPECT_EQ(remoteHead(), new_head);
  EXPECT_EQ(Git(remote, {"log", "-1", "--format=%s", "main"}), "Скидка");
}

// Branch, base commit and remote names that git could take for options, or
// that would split into two arguments: the desktop sends none of them, and
// the agent refuses them when they come anyway.
TEST_F(WorkspaceRepository, OptionLikeNamesAreRefusedOnBothSides) {
  if (!testpeer::DemoGitRuns()) GTEST_SKIP() << testpeer::kNoDemoGit;
  const Json status = Must("nolt/git/status");
  struct Case {
    const char* method;
    const char* key;
    const char* value;
    std::string_view text;
  } cases[] = {
      {"nolt/worktrees/create", "branch", "-f", kGatewayBadBranch},
      {"nolt/worktrees/create", "branch", "fix login", kGatewayBadBranch},
      {"nolt/worktrees/create", "baseCommit", "--orphan", kGatewayBadCommit},
      {"nolt/worktrees/create", "baseCommit", "HEAD\n", kGatewayBadCommit},
      {"nolt/git/push", "branch", "--delete", kGatewayBadBranch},
      {"nolt/git/push", "remoteName", "--receive-pack=touch", kGatewayBadRemote},
      {"nolt/git/push", "remoteName", "origin main", kGatewayBadRemote},
  };
  for (const Case& c : cases) {
    Json params = Json{{"snapshotId", StrAt(status, "snapshotId")},
                       {"expectedHead", StrAt(status, "head")},
                       {"branch", "main"},
                       {"remoteName", "origin"},
                       {"threadId", testing::kThread}};
    params[c.key] = c.value;
    const size_t sent = Count(c.method);
    WorkspaceCall r = Call(c.method, params);
    EXPECT_EQ(ErrText(r), c.text) << c.value;
    EXPECT_EQ(Count(c.method), sent) << c.value;
    EXPECT_FALSE(Workspace().AgentMutationPending);
    auto reply = Raw(c.method, params);
    ASSERT_FALSE(reply) << c.value;
    ASSERT_NE(reply.error().rpc(), nullptr) << reply.error().Message();
    EXPECT_EQ(reply.error().rpc()->code, -32602) << c.value;
  }
  EXPECT_EQ(Git(StrAt(status, "root"), {"branch", "--list", "--format=%(refname:short)"}), "main");
  EXPECT_EQ(ArrAt(Must("nolt/worktrees/list"), "worktrees")->size(), 0u);
  // The names that pass: the usual ones, and none given.
  for (std::string_view ok : {"main", "fix/login-timeout", "origin", "a1b2c3d"}) EXPECT_TRUE(WorkspaceNameValid(ok));
  for (std::string_view bad : {"", "-x", "a b", "a\tb", "a\x7f"}) EXPECT_FALSE(WorkspaceNameValid(bad)) << bad;
  EXPECT_EQ(WorkspaceNamesProblem("nolt/git/push", Json{{"branch", ""}}), "");
  EXPECT_EQ(WorkspaceNamesProblem("nolt/git/push", Json{{"branch", 5}}), kGatewayBadBranch);
  EXPECT_EQ(WorkspaceNamesProblem("nolt/git/stage", Json{{"branch", "-x"}}), "");
}

// What git refuses comes back as the agent's error with git's message.
TEST_F(WorkspaceRepository, GitFailureAnswersItsMessage) {
  if (!testpeer::DemoGitRuns()) GTEST_SKIP() << testpeer::kNoDemoGit;
  auto reply = Raw("nolt/git/diff", Json{{"path", "../outside"}, {"threadId", testing::kThread}});
  ASSERT_FALSE(reply);
  ASSERT_NE(reply.error().rpc(), nullptr) << reply.error().Message();
  EXPECT_EQ(reply.error().rpc()->code, -32000);
  EXPECT_NE(reply.error().rpc()->message.find("outside repository"), std::string::npos)
      << reply.error().rpc()->message;
  EXPECT_TRUE(Call("nolt/git/status").ok()) << "the agent goes on";

  // An operation the agent applied before is refused, and nothing is made twice.
  const Json once = Json{{"operationId", "op-once"}, {"branch", "fix/once"}};
  EXPECT_TRUE(core_->CallWorkspace(key(), "nolt/worktrees/create", once).ok());
  auto again = Raw("nolt/worktrees/create", once);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().rpc()->message, "invalid_operation_id");
  EXPECT_EQ(ArrAt(Must("nolt/worktrees/list"), "worktrees")->size(), 1u);
}

TEST_F(WorkspaceRepository, WorktreeCreatedAndMerged) {
  if (!testpeer::DemoGitRuns()) GTEST_SKIP() << testpeer::kNoDemoGit;
  const Json status = Must("nolt/git/status");
  const std::string root = StrAt(status, "root");
  const std::string head = StrAt(status, "head");
  const Json made = Must("nolt/worktrees/create", Json{{"snapshotId", StrAt(status, "snapshotId")},
                                                      {"branch", "fix/discount"},
                                                      {"baseCommit", head}});
  const std::string path = StrAt(made, "path");
  EXPECT_EQ(StrAt(made, "status"), "ready");
  EXPECT_EQ(StrAt(made, "threadId"), testing::kThread);
  EXPECT_EQ(Git(path, {"rev-parse", "--abbrev-ref", "HEAD"}), "fix/discount");
  const Json list = Must("nolt/worktrees/list");
  const Json* listed = ArrAt(list, "worktrees");
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(StrAt((*listed)[0], "head"), head);
  EXPECT_EQ(StrAt((*listed)[0], "branch"), "fix/discount");

  // Work done in the worktree, then merged into the dialogue's branch.
  std::filesystem::create_directories(path + "/tests");
  std::ofstream(path + "/tests/cart_test.cpp") << "// the discount\n";
  Git(path, {"add", "-A", "--", "tests"});
  Git(path, {"commit", "-q", "-m", "Тест скидки"});
  const std::string source = StrAt((*ArrAt(Must("nolt/worktrees/list"), "worktrees"))[0], "head");
  ASSERT_NE(source, head);
  const Json merge = Json{{"snapshotId", StrAt(status, "snapshotId")},
                          {"worktreeId", StrAt(made, "id")},
                          {"expectedSourceHead", source},
                          {"expectedTargetHead", head}};
  Json stale = merge;
  stale["expectedSourceHead"] = head;
  Refused("nolt/worktrees/merge", stale);
  const Json merged = Must("nolt/worktrees/merge", merge);
  EXPECT_EQ(StrAt(merged, "status"), "merged");
  const Json* repo = ObjAt(merged, "repository");
  ASSERT_NE(repo, nullptr);
  EXPECT_NE(StrAt(*repo, "head"), head);
  EXPECT_EQ(Git(root, {"log", "-1", "--format=%s"}), "Merge branch 'fix/discount'");
  EXPECT_TRUE(DemoGit(root, {"merge-base", "--is-ancestor", source, "HEAD"}));
  EXPECT_TRUE(std::filesystem::exists(root + "/tests/cart_test.cpp"));
  EXPECT_EQ(Sides(*repo, "src/cart.cpp"), " M") << "the dialogue's own changes stay";

  // A second worktree from the old HEAD adds the same file otherwise: the
  // merge stops with the conflict left in place.
  const Json other = Must("nolt/worktrees/create", Json{{"branch", "fix/other"}, {"baseCommit", head}});
  const std::string other_path = StrAt(other, "path");
  std::filesystem::create_directories(other_path + "/tests");
  std::ofstream(other_path + "/tests/cart_test.cpp") << "// another test\n";
  Git(other_path, {"add", "-A", "--", "tests"});
  Git(other_path, {"commit", "-q", "-m", "Другой тест"});
  const Json conflicts = Must("nolt/worktrees/merge", Json{{"snapshotId", StrAt(*repo, "snapshotId")},
                                                          {"worktreeId", StrAt(other, "id")},
                                                          {"expectedSourceHead", Git(other_path, {"rev-parse", "HEAD"})},
                                                          {"expectedTargetHead", StrAt(*repo, "head")}});
  EXPECT_EQ(StrAt(conflicts, "status"), "conflicts");
  EXPECT_EQ(WriteJson(*ArrAt(conflicts, "paths")), R"(["tests/cart_test.cpp"])");
  EXPECT_EQ(Sides(Must("nolt/git/status"), "tests/cart_test.cpp"), "AA");
}

TEST_F(WorkspaceRepository, QueueRevisionsRetryCancelAndReorder) {
  const int64_t seen = Workspace().TaskRevision;
  for (const char* id : {"a", "b", "c"}) {
    Must("nolt/tasks/put", Json{{"id", id}, {"revision", 0}, {"text", std::string("Задача ") + id}, {"dueAt", 0}});
  }
  EXPECT_TRUE(Eventually([&] { return Workspace().TaskRevision > seen; })) << "nolt/tasks/updated";
  auto task = [&](const Json& queue, const std::string& id) {
    for (const Json& t : *ArrAt(queue, "tasks")) {
      if (StrAt(t, "id") == id) return t;
    }
    return Json();
  };
  auto order = [&](const Json& queue) {
    std::string s;
    for (const Json& t : *ArrAt(queue, "tasks")) s += StrAt(t, "id");
    return s;
  };
  Json queue = Must("nolt/tasks/list");
  EXPECT_EQ(order(queue), "abc");
  const int64_t a1 = NumAt(task(queue, "a"), "revision");
  EXPECT_EQ(StrAt(task(queue, "a"), "sourceThreadId"), testing::kThread);

  // An edit on the revision it began with; a second edit on that same,
  // now stale, revision is refused and changes nothing.
  Must("nolt/tasks/put", Json{{"id", "a"}, {"revision", a1}, {"text", "Первая правка"}, {"dueAt", 1900000000}});
  Refused("nolt/tasks/put", Json{{"id", "a"}, {"revision", a1}, {"text", "Вторая правка"}});
  queue = Must("nolt/tasks/list");
  EXPECT_EQ(StrAt(task(queue, "a"), "text"), "Первая правка");
  EXPECT_EQ(StrAt(task(queue, "a"), "status"), "scheduled");

  // Reorder on the queue's revision; a stale one or a partial list changes nothing.
  const int64_t rev = NumAt(queue, "revision");
  Refused("nolt/tasks/reorder", Json{{"ids", Json::array({"b", "a", "c"})}, {"revision", rev - 1}});
  Refused("nolt/tasks/reorder", Json{{"ids", Json::array({"b", "a"})}, {"revision", rev}});
  queue = Must("nolt/tasks/reorder", Json{{"ids", Json::array({"c", "a", "b"})}, {"revision", rev}});
  EXPECT_EQ(order(queue), "cab");

  // Cancel before the start, on the task's revision.
  const int64_t b1 = NumAt(task(queue, "b"), "revision");
  Refused("nolt/tasks/cancel", Json{{"id", "b"}, {"revision", b1 + 1}, {"acknowledgedUnknownOutcome", false}});
  queue = Must("nolt/tasks/cancel", Json{{"id", "b"}, {"revision", b1}, {"acknowledgedUnknownOutcome", false}});
  EXPECT_EQ(StrAt(task(queue, "b"), "status"), "cancelled");
  Refused("nolt/tasks/retry", Json{{"id", "b"}, {"revision", NumAt(task(queue, "b"), "revision")},
                                   {"acknowledgedUnknownOutcome", true}});

  // A run of c fails; its retry needs the new revision, and an unknown
  // outcome needs the acknowledgement.
  const int64_t c1 = NumAt(task(queue, "c"), "revision");
  ASSERT_TRUE(demo_->SetTaskState("c", "needs_confirmation", "unknown_outcome"));
  Refused("nolt/tasks/retry", Json{{"id", "c"}, {"revision", c1}, {"acknowledgedUnknownOutcome", true}});
  Refused("nolt/tasks/retry", Json{{"id", "c"}, {"revision", c1 + 1}, {"acknowledgedUnknownOutcome", false}});
  queue = Must("nolt/tasks/retry", Json{{"id", "c"}, {"revision", c1 + 1}, {"acknowledgedUnknownOutcome", true}});
  EXPECT_EQ(StrAt(task(queue, "c"), "status"), "queued");
  EXPECT_EQ(StrAt(task(queue, "c"), "errorCode"), "");
  EXPECT_EQ(order(queue), "cab");
}

}  // namespace
}  // namespace nolt::core
