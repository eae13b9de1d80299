// The gateway to the agent's workspace methods through the real link: what
// is refused before anything is sent, the mutation journal on disk while a
// call runs, and how each kind of reply settles or keeps the open outcome.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo_workspace.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testing::ErrText;
using testpeer::AgentReply;

Json StatusResult() {
  return Json{{"root", "/srv/shop"}, {"snapshotId", "snap-1"}, {"entries", Json::array()}};
}

class WorkspaceGateway : public testing::WorkspacePeerTest {};

TEST_F(WorkspaceGateway, RefusesBeforeSendingOrWriting) {
  Open();
  WorkspaceCall r = core_->CallWorkspace(key(), "nolt/files/read", Json{{"operationId", "op"}});
  EXPECT_EQ(ErrText(r), "неподдерживаемое действие рабочей области");
  EXPECT_EQ(r.Err->failure(), nullptr);
  for (const Json& params : {Json::object(), Json{{"operationId", ""}}, Json{{"operationId", 7}}}) {
    r = core_->CallWorkspace(key(), "nolt/tasks/put", params);
    EXPECT_EQ(ErrText(r), "сначала подтвердите действие") << params.dump();
  }
  EXPECT_EQ(ErrText(core_->CallWorkspace(key(), "nolt/git/status", Json::array())), "неверные параметры");
  for (const char* method : {"nolt/files/read", "nolt/tasks/put", "nolt/git/status"}) EXPECT_EQ(Count(method), 0u);
  EXPECT_FALSE(Workspace().AgentMutationPending);
  EXPECT_TRUE(Saved().is_null()) << "no journal was written";
}

TEST_F(WorkspaceGateway, FillsTheDialogueThreadIntoACopy) {
  Open();
  agent().HandleResult("nolt/git/status", StatusResult());
  agent().HandleResult("nolt/tasks/list", Json{{"revision", 3}, {"tasks", Json::array()}});
  agent().HandleResult("nolt/tasks/put", Json{{"revision", 4}, {"tasks", Json::array()}});
  const Json mine = Json{{"threadId", "someone-else"}, {"path", "a"}};
  WorkspaceCall r = core_->CallWorkspace(key(), "nolt/git/status", mine);
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(StrAt(r.Result, "snapshotId"), "snap-1");
  EXPECT_EQ(StrAt(LastParams("nolt/git/status"), "threadId"), testing::kThread);
  EXPECT_EQ(StrAt(mine, "threadId"), "someone-else");
  // The queue is the server's: a list carries no thread and needs no
  // operation; a put names its source dialogue.
  ASSERT_TRUE(core_->CallWorkspace(key(), "nolt/tasks/list", Json()).ok());
  EXPECT_FALSE(LastParams("nolt/tasks/list").contains("threadId"));
  ASSERT_TRUE(core_->CallWorkspace(key(), "nolt/tasks/put", Json{{"operationId", "op-1"}}).ok());
  EXPECT_EQ(StrAt(LastParams("nolt/tasks/put"), "sourceThreadId"), testing::kThread);
  EXPECT_EQ(StrAt(LastParams("nolt/tasks/put"), "operationId"), "op-1");
  EXPECT_FALSE(SavedPending());
}

// The outcome of a mutation by the agent's error reply: the nine refusal
// codes and -32602 prove nothing happened; anything else leaves it open.
TEST_F(WorkspaceGateway, EachRefusalCodeSettlesOtherRepliesStayOpen) {
  Open();
  struct Case {
    int64_t code;
    std::string message;
    bool uncertain;
  };
  std::vector<Case> cases;
  for (std::string_view code : kWorkspaceRefusalCodes) cases.push_back({-32000, std::string(code), false});
  cases.push_back({-32602, "bad path", false});
  cases.push_back({-32000, "disk full", true});
  cases.push_back({-32000, "Thread_Busy", true});
  for (const Case& c : cases) {
    agent().HandleReply("nolt/git/commit", AgentReply::Error(c.code, c.message));
    WorkspaceCall r = core_->CallWorkspace(key(), "nolt/git/commit", Commit());
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(ErrText(r), "Действие не подтверждено. Обновите данные и проверьте его результат") << c.message;
    ASSERT_NE(r.Err->failure(), nullptr);
    EXPECT_EQ(r.Err->Uncertain(), c.uncertain) << c.message;
    EXPECT_EQ(Workspace().AgentMutationPending, c.uncertain) << c.message;
    EXPECT_EQ(SavedPending(), c.uncertain) << c.message;
    EXPECT_FALSE(Workspace().AgentMutationInFlight);
    if (c.uncertain) {
      ASSERT_TRUE(core_->AcknowledgeWorkspaceAgentOutcome(key()));
    }
  }
  // -32601: the agent is too old; nothing is left open.
  agent().HandleReply("nolt/worktrees/create", AgentReply::NotFound());
  WorkspaceCall r = core_->CallWorkspace(key(), "nolt/worktrees/create", Commit());
  EXPECT_EQ(ErrText(r), kGatewayUpdateAgent);
  EXPECT_TRUE(r.Err->Unsupported());
  EXPECT_FALSE(r.Err->Uncertain());
  EXPECT_FALSE(Workspace().AgentMutationPending);
  // A reply of the wrong shape is no proof either way.
  agent().HandleResult("nolt/worktrees/merge", Json{{"status", "conflicts"}, {"paths", Json::array()}});
  r = core_->CallWorkspace(key(), "nolt/worktrees/merge", Commit());
  EXPECT_EQ(ErrText(r), "Сервер не подтвердил результат");
  EXPECT_TRUE(r.Err->Uncertain());
  EXPECT_TRUE(SavedPending());
}

// While the mutation is out, the state file already says so (the journal is
// written with Mu released), and a second mutation of the dialogue is refused
// without reaching the agent; reads still go.
TEST_F(WorkspaceGateway, JournalOnDiskWhileTheCallRunsAndASecondIsRefused) {
  Open();
  // The commit is answered when the test sends its reply: the connection
  // serves the reads meanwhile, and no timed answer races the test's steps.
  auto asked = std::make_shared<std::promise<std::pair<RawJson, bool>>>();
  auto once = std::make_shared<std::once_flag>();
  agent().Handle("nolt/git/commit", [this, asked, once](const rpc::Message& m) {
    std::call_once(*once, [&] { asked->set_value({m.ID, SavedPending()}); });
    return AgentReply::NoReply();
  });
  agent().HandleResult("nolt/git/status", StatusResult());
  WorkspaceCall first;
  std::thread worker([&] { first = core_->CallWorkspace(key(), "nolt/git/commit", Commit()); });
  auto commit = asked->get_future();
  ASSERT_EQ(commit.wait_for(60s), std::future_status::ready);
  const auto [id, pending_on_disk] = commit.get();
  EXPECT_TRUE(pending_on_disk);
  WorkspaceCall second = core_->CallWorkspace(key(), "nolt/git/commit", Commit());
  EXPECT_EQ(ErrText(second), "Проверьте результат предыдущего действия");
  EXPECT_TRUE(second.Err->Uncertain());
  EXPECT_EQ(core_->AcknowledgeWorkspaceAgentOutcome(key()).error().Message(), "дождитесь завершения текущего действия");
  EXPECT_TRUE(core_->CallWorkspace(key(), "nolt/git/status", Json::object()).ok());
  EXPECT_EQ(Count("nolt/git/commit"), 1u);
  EXPECT_TRUE(Workspace().AgentMutationInFlight);
  auto session = agent().CodexSession();
  auto reply = rpc::EncodeReply(id, RawJson::Of(StatusResult()));
  const bool sent = session && reply && session->SendFrame(*reply);
  if (!sent) Pass(kWorkspaceAgentTimeout + 1s);  // the call ends on its own time-out
  worker.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(first.ok()) << ErrText(first);
  EXPECT_FALSE(Workspace().AgentMutationInFlight);
  EXPECT_FALSE(SavedPending());
}

TEST_F(WorkspaceGateway, TimeOutKeepsTheOutcomeOpenUntilAcknowledged) {
  Open();
  agent().HandleReply("nolt/git/push", AgentReply::NoReply());
  WorkspaceCall r;
  std::thread worker([&] { r = core_->CallWorkspace(key(), "nolt/git/push", Commit()); });
  ASSERT_TRUE(Arrived("nolt/git/push"));
  const bool ended = Eventually([&] {
    Pass(5s);
    return !Workspace().AgentMutationInFlight;
  });
  worker.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ErrText(r), "Действие не подтверждено. Обновите данные и проверьте его результат");
  EXPECT_TRUE(r.Err->Uncertain());
  EXPECT_TRUE(Workspace().AgentMutationPending);
  EXPECT_TRUE(SavedPending());
  EXPECT_EQ(ErrText(core_->CallWorkspace(key(), "nolt/git/stage", Commit())), "Проверьте результат предыдущего действия");
  EXPECT_EQ(Count("nolt/git/stage"), 0u);

  // A failed acknowledgement leaves it open; a repeat settles it.
  BreakSaves();
  EXPECT_EQ(core_->AcknowledgeWorkspaceAgentOutcome(key()).error().Message(), "не удалось сохранить состояние операции");
  EXPECT_TRUE(Workspace().AgentMutationPending);
  MendSaves();
  ASSERT_TRUE(core_->AcknowledgeWorkspaceAgentOutcome(key()));
  EXPECT_FALSE(SavedPending());
  // Settled, the next mutation goes to the agent.
  if (!testpeer::DemoGitRuns()) GTEST_SKIP() << testpeer::kNoDemoGit;
  testpeer::InstallWorkspaceDemo(agent());
  WorkspaceCall again = core_->CallWorkspace(key(), "nolt/git/stage", Commit());
  EXPECT_TRUE(again.ok()) << ErrText(again);
}

// A reply lost with the connection, and a reconnection in mid-call: the
// mutation stays open, a read just fails.
TEST_F(WorkspaceGateway, DroppedReplyAndReconnectInMidCall) {
  Open();
  const int64_t dropped = Generation();
  agent().HandleReply("nolt/git/commit", AgentReply::Drop());
  WorkspaceCall r = core_->CallWorkspace(key(), "nolt/git/commit", Commit());
  EXPECT_TRUE(r.Err && r.Err->Uncertain()) << ErrText(r);
  EXPECT_TRUE(SavedPending());
  // Online on a newer connection: the dropped one can still read as online
  // for a moment after the call has failed.
  ASSERT_TRUE(Eventually([&] {
    Pass(1s);
    return Generation() > dropped && Online();
  }));
  ASSERT_TRUE(core_->AcknowledgeWorkspaceAgentOutcome(key()));

  for (const char* method : {"nolt/git/push", "nolt/git/status"}) {
    agent().HandleReply(method, AgentReply::NoReply());
    const size_t n = Count(method);
    WorkspaceCall out;
    std::thread worker([&] { out = core_->CallWorkspace(key(), method, Commit()); });
    ASSERT_TRUE(Arrived(method, n + 1));
    Reconnect();
    worker.join();
    EXPECT_EQ(ErrText(out), "Подключение изменилось. Проверьте результат действия") << method;
    const bool mutation = std::string_view(method) == "nolt/git/push";
    EXPECT_EQ(out.Err->Uncertain(), mutation) << method;
    EXPECT_EQ(Workspace().AgentMutationPending, mutation) << method;
    EXPECT_EQ(SavedPending(), mutation) << method;
    if (mutation) {
      ASSERT_TRUE(core_->AcknowledgeWorkspaceAgentOutcome(key()));
    }
  }
}

TEST_F(WorkspaceGateway, JournalFailuresBeforeAndAfterTheCall) {
  Open();
  BreakSaves();
  WorkspaceCall r = core_->CallWorkspace(key(), "nolt/git/commit", Commit());
  EXPECT_EQ(ErrText(r), "не удалось сохранить состояние операции");
  EXPECT_EQ(r.Err->failure(), nullptr);
  EXPECT_EQ(Count("nolt/git/commit"), 0u);
  EXPECT_FALSE(Workspace().AgentMutationPending);
  MendSaves();

  // The agent applied it, but the settled outcome cannot be recorded.
  agent().Handle("nolt/git/commit", [&](const rpc::Message&) {
    BreakSaves();
    return AgentReply::Result(StatusResult());
  });
  r = core_->CallWorkspace(key(), "nolt/git/commit", Commit());
  EXPECT_EQ(ErrText(r), "Не удалось сохранить результат. Проверьте состояние действия");
  EXPECT_TRUE(r.Err->Uncertain());
  EXPECT_EQ(StrAt(r.Result, "snapshotId"), "snap-1") << "the accepted result comes with the failure";
  EXPECT_TRUE(Workspace().AgentMutationPending);
  MendSaves();
  core_->flush();
  EXPECT_TRUE(SavedPending());
}

TEST_F(WorkspaceGateway, OfflineServer) {
  Open();
  core_->Disconnect(server_);
  WorkspaceCall r = core_->CallWorkspace(key(), "nolt/git/commit", Commit());
  EXPECT_EQ(ErrText(r), "Нет связи с сервером");
  EXPECT_FALSE(r.Err->Uncertain());
  EXPECT_FALSE(Workspace().AgentMutationPending);
}

// The demo agent's repository and queue through the gateway: what the user
// saw travels with each action, a replayed operation is refused without
// leaving anything open, and a queue change reaches the dialogue's state.
TEST_F(WorkspaceGateway, DemoAgentRepositoryAndQueue) {
  if (!testpeer::DemoGitRuns()) GTEST_SKIP() << testpeer::kNoDemoGit;
  Open();
  testpeer::InstallWorkspaceDemo(agent());
  WorkspaceCall status = core_->CallWorkspace(key(), "nolt/git/status", Json::object());
  ASSERT_TRUE(status.ok()) << ErrText(status);
  const std::string snapshot = StrAt(status.Result, "snapshotId");
  const Json stage = Json{{"operationId", WorkspaceOperationID()},
                          {"snapshotId", snapshot},
                          {"paths", Json::array({"src/cart.cpp"})}};
  WorkspaceCall staged = core_->CallWorkspace(key(), "nolt/git/stage", stage);
  ASSERT_TRUE(staged.ok()) << ErrText(staged);
  EXPECT_NE(StrAt(staged.Result, "snapshotId"), snapshot);
  // The same operation again, and an action on what is no longer shown.
  for (const Json& params : {stage, Json{{"operationId", WorkspaceOperationID()}, {"snapshotId", snapshot}}}) {
    WorkspaceCall again = core_->CallWorkspace(key(), "nolt/git/commit", params);
    EXPECT_EQ(ErrText(again), "Действие не подтверждено. Обновите данные и проверьте его результат");
    EXPECT_FALSE(again.Err->Uncertain());
    EXPECT_FALSE(Workspace().AgentMutationPending);
  }
  const int64_t revision = Workspace().TaskRevision;
  WorkspaceCall put = core_->CallWorkspace(
      key(), "nolt/tasks/put", Json{{"operationId", WorkspaceOperationID()}, {"task", {{"prompt", "Тесты"}}}});
  ASSERT_TRUE(put.ok()) << ErrText(put);
  ASSERT_EQ(ArrAt(put.Result, "tasks")->size(), 1u);
  EXPECT_EQ(StrAt((*ArrAt(put.Result, "tasks"))[0], "sourceThreadId"), testing::kThread);
  EXPECT_TRUE(Eventually([&] { return Workspace().TaskRevision > revision; })) << "nolt/tasks/updated";
  WorkspaceCall wt = core_->CallWorkspace(key(), "nolt/worktrees/create", Json{{"operationId", WorkspaceOperationID()}});
  ASSERT_TRUE(wt.ok()) << ErrText(wt);
  EXPECT_EQ(StrAt(wt.Result, "threadId"), testing::kThread);
}

TEST(WorkspaceResultShapes, EachMethodHoldsItsPromise) {
  const Json repo = StatusResult();
  struct Case {
    const char* method;
    Json result;
    bool ok;
  } cases[] = {
      {"nolt/git/status", repo, true},
      {"nolt/git/status", Json{{"root", ""}, {"snapshotId", "s"}, {"entries", Json::array()}}, false},
      {"nolt/git/commit", repo, true},
      {"nolt/git/push", Json{{"root", "/r"}, {"snapshotId", "s"}, {"entries", Json::object()}}, false},
      {"nolt/git/diff", Json{{"text", ""}, {"snapshotId", "s"}}, true},
      {"nolt/git/diff", Json{{"snapshotId", "s"}}, false},
      {"nolt/git/unknown", repo, false},
      {"nolt/worktrees/list", Json{{"root", "/r"}, {"worktrees", Json::array()}}, true},
      {"nolt/worktrees/create", Json{{"id", "w"}, {"path", "/p"}, {"threadId", "t"}, {"status", "ready"}}, true},
      {"nolt/worktrees/create", Json{{"id", "w"}, {"path", "/p"}, {"threadId", "t"}, {"status", "creating"}}, false},
      {"nolt/worktrees/merge", Json{{"status", "conflicts"}, {"paths", Json::array({"a"})}}, true},
      {"nolt/worktrees/merge", Json{{"status", "conflicts"}, {"paths", Json::array()}}, false},
      {"nolt/worktrees/merge", Json{{"status", "merged"}, {"repository", repo}}, true},
      {"nolt/worktrees/merge", Json{{"status", "merged"}}, false},
      {"nolt/tasks/list", Json{{"revision", 1.5}, {"tasks", Json::array()}}, true},
      {"nolt/tasks/anything", Json{{"revision", 1}, {"tasks", Json::array()}}, true},
      {"nolt/tasks/put", Json{{"revision", "1"}, {"tasks", Json::array()}}, false},
      {"nolt/git/status", Json(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workspaceAgentResultValid(c.method, &c.result), c.ok) << c.method << " " << c.result.dump();
  }
  EXPECT_FALSE(workspaceAgentResultValid("nolt/git/status", nullptr));
  EXPECT_TRUE(workspaceRead("nolt/worktrees/list"));
  EXPECT_TRUE(workspaceRead("nolt/git/diff"));
  EXPECT_FALSE(workspaceRead("nolt/git/stage"));
  EXPECT_NE(WorkspaceOperationID(), WorkspaceOperationID());
}

}  // namespace
}  // namespace nolt::core
