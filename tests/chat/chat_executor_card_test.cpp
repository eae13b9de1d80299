// Executor approval cards: their places among a dialogue's turn items, what
// a waiting, a disguised and an expired request show, and that a rejection
// stays possible after an unconfirmed "approve always".
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "chat/chat_fixture.h"
#include "core/executor/executor.h"
#include "remote/executor/executor_checks.h"
#include "support/eventually.h"
#include "ui/chat/chat_executor_card.h"

namespace nolt::ui {
namespace {

using nolt::testing::Eventually;

core::ExecutorApproval approval(const std::string& id, int64_t created, int64_t expires, std::string op_id = "") {
  core::ExecutorApproval a;
  a.ServerID = "s1";
  a.Generation = 1;
  a.Job.ID = "job-" + id;
  a.Job.OperationID = std::move(op_id);
  a.Job.ExecutorID = "pc";
  a.Job.ThreadID = "t1";
  a.Job.Operation = executor::Operation{.Kind = "exec", .Argv = {"git", "status"}};
  a.Job.RequestHash = executor::ActionHash(a.Job.Operation);
  a.Job.State = "awaiting_approval";
  a.Job.CreatedAt = created;
  a.Approval.ID = id;
  a.Approval.JobID = a.Job.ID;
  a.Approval.ExecutorID = "pc";
  a.Approval.RequestHash = a.Job.RequestHash;
  a.Approval.State = "pending";
  a.Approval.ExpiresAt = expires;
  a.Executor = core::ExecutorTarget{"pc", "ПК", "windows", "online", true};
  a.ExecRulesVersion = 1;
  return a;
}

TEST(ExecutorTimeline, CardsFollowTheirCommandOrTheirTime) {
  const Json t1 = {{"id", "T1"},
                   {"startedAt", 1000},
                   {"items", Json::array({{{"id", "u"}, {"type", "userMessage"}, {"startedAtMs", 1'000'000}},
                                          {{"id", "c"},
                                           {"type", "commandExecution"},
                                           {"command", "nolt exec --operation-id op-7 -- git status"}},
                                          {{"id", "m"}, {"type", "agentMessage"}, {"startedAtMs", 1'500'000}}})}};
  const Json t2 = {{"id", "T2"},
                   {"startedAt", 2000},
                   {"items", Json::array({{{"id", "x"},
                                           {"type", "commandExecution"},
                                           {"command", Json::array({"run", "--operation-id=op-9"})}}})}};
  const std::vector<const Json*> turns = {&t1, &t2};
  struct Case {
    core::ExecutorApproval a;
    std::string anchor;
  };
  const Case cases[] = {
      {approval("by-command", 5000, 0, "op-7"), "T1:m"},     // right after the command that started it
      {approval("last-item", 5000, 0, "op-9"), "turnEnd:T2"},  // the command is its turn's last item
      {approval("by-time", 1200, 0), "T1:m"},                  // created between the two items
      {approval("late", 3000, 0), "turnEnd:T2"},
      {approval("unmatched-id", 1200, 0, "op-1"), "T1:m"},
  };
  for (const Case& c : cases) {
    const auto map = executorTimelineBefore(turns, {&c.a});
    ASSERT_EQ(map.size(), 1u) << c.a.Approval.ID;
    EXPECT_EQ(map.begin()->first, c.anchor) << c.a.Approval.ID;
  }
  const core::ExecutorApproval lone = approval("none", 1, 0);
  EXPECT_EQ(executorTimelineBefore({}, {&lone}).begin()->first, "");
}

class ExecutorCardTest : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    WireExecutorCards(*app_);
    AddServer("s1", true);
    key_ = AddThread("s1", "t1", "Диалог");
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
    std::unique_lock lock(core_->Mu);
    core_->hosts["s1"]->Generation = 1;
    core::History h;
    h.Loaded = true;
    h.Turns.push_back(Json{{"id", "T1"}, {"status", "completed"}, {"startedAt", now - 100}, {"items", Json::array()}});
    core_->Histories[key_] = h;
    core::ExecutorApproval wait = approval("wait", now - 50, now + 250);
    core::ExecutorApproval hidden = approval("hidden", now - 40, now + 42);
    hidden.Job.Operation.Argv = {"rm", "report\u202Etxt.exe"};
    hidden.Job.RequestHash = hidden.Approval.RequestHash = executor::ActionHash(hidden.Job.Operation);
    core::ExecutorApproval old = approval("old", now - 30, now - 1);
    for (core::ExecutorApproval* a : {&wait, &hidden, &old}) core_->ExecutorApprovals[a->Key()] = *a;
    {
      std::lock_guard ui(app_->mu);
      app_->selected = key_;
    }
  }
  std::string key_;
};

TEST_F(ExecutorCardTest, WaitingDisguisedAndExpiredRequests) {
  Frame();
  const std::string texts = Texts();
  for (const char* want : {"Осталось 0:42", "«Разрешать всегда» — только эта команда",
                           "rm \"report\\u{202E}txt.exe\"",
                           "В действии есть скрытые или управляющие символы",
                           "Срок подтверждения истёк · команда не запускалась"}) {
    EXPECT_NE(texts.find(want), std::string::npos) << want;
  }
}

TEST_F(ExecutorCardTest, RejectionStaysAfterAnUnconfirmedApproveAlways) {
  const core::ExecutorApproval wait = [&] {
    std::shared_lock lock(core_->Mu);
    return core_->ExecutorApprovals.at(core::ExecutorApprovalKey("s1", "hidden"));
  }();
  Frame();
  std::shared_ptr<execApprovalButtons> b;
  {
    std::lock_guard lock(app_->mu);
    b = app_->execApprovalBtns.at(wait.Key());
    b->alwaysUnknown = true;
  }
  Frame();
  EXPECT_NE(Texts().find("Сохранение не подтверждено"), std::string::npos);
  decideExecutorApproval(*app_, wait, "approve");
  {
    std::lock_guard lock(app_->mu);
    EXPECT_FALSE(b->busy) << "an approval is dropped";
  }
  // The rejection reaches the core, which answers that the detached core has
  // no connection.
  decideExecutorApproval(*app_, wait, "reject");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(app_->mu);
    return !b->busy && !b->err.empty();
  }));
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(b->err, core::kExecNoLink);
}

}  // namespace
}  // namespace nolt::ui
