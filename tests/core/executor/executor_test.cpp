// Executor requests: the gateway's checks and error mapping, the approval
// store's revision rule and announcement, decisions and revocation, history
// paging, and the texts shown for a request.
#include <gtest/gtest.h>

#include <functional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_live_fixture.h"
#include "core/executor/executor.h"
#include "core/executor/executor_cards.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/executor/executor_checks.h"

namespace nolt::core {

class ExecutorTestPeer {
 public:
  static std::map<std::string, int64_t> Announced(Core& c) {
    std::shared_lock lock(c.Mu);
    return c.executorAnnounced;
  }
};

namespace {

using testing::AgentAnswer;
using testing::Eventually;
using testing::kServer;

constexpr int64_t kNow = 1'700'000'000;

// A consistent waiting approval of a plain command in dialogue "t1".
ExecutorApprovalItem item(const std::string& id, int64_t created = 1, std::string thread = "t1") {
  ExecutorApprovalItem it;
  it.Job.ID = "job-" + id;
  it.Job.ExecutorID = "pc1";
  it.Job.ExecutorName = "ПК";
  it.Job.ThreadID = std::move(thread);
  it.Job.Operation = executor::Operation{.Kind = "exec", .Argv = {"git", "status"}};
  it.Job.RequestHash = executor::ActionHash(it.Job.Operation);
  it.Job.State = "awaiting_approval";
  it.Job.CreatedAt = created;
  it.Approval.ID = id;
  it.Approval.JobID = it.Job.ID;
  it.Approval.ExecutorID = "pc1";
  it.Approval.RequestHash = it.Job.RequestHash;
  it.Approval.Revision = 1;
  it.Approval.ExpiresAt = kNow + 600;
  it.Approval.State = "pending";
  return it;
}

Json itemJson(const ExecutorApprovalItem& it) {
  Json j = Json::object();
  j["approval"] = *ParseJson(executor::EncodeRecord(it.Approval));
  j["job"] = *ParseJson(executor::EncodeRecord(it.Job));
  j["executor"] = Json::object();
  j["executor"]["id"] = it.Job.ExecutorID;
  return j;
}

Json view(int64_t revision, const std::vector<ExecutorApprovalItem>& items, bool with_items = true,
          std::string next = "") {
  Json v = Json::object();
  v["revision"] = revision;
  v["execRulesVersion"] = 1;
  v["systemPowerShellVersion"] = 1;
  if (with_items) {
    Json list = Json::array();
    for (const auto& it : items) list.push_back(itemJson(it));
    v["items"] = list;
  }
  if (!next.empty()) v["nextCursor"] = next;
  return v;
}

class ExecutorTest : public testing::LiveTest {
 protected:
  ExecutorTest() { fake_client_clock_ = true; }

  void Pending(Json v) { agent_.Result("nolt/executors/approvals/pending", std::move(v)); }
  std::vector<std::string> StoredIDs() {
    std::shared_lock lock(core_->Mu);
    std::vector<std::string> out;
    for (const auto& [k, a] : core_->ExecutorApprovals) out.push_back(a.Approval.ID);
    return out;
  }
  std::optional<ExecutorApproval> Stored(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    auto it = core_->ExecutorApprovals.find(ExecutorApprovalKey(kServer, id));
    if (it == core_->ExecutorApprovals.end()) return std::nullopt;
    return it->second;
  }
  // Loads one reply with a single waiting approval "a" and returns it.
  ExecutorApproval LoadOne(ExecutorApprovalItem it = item("a"), int64_t revision = 1) {
    Pending(view(revision, {it}));
    core_->LoadExecutorApprovals(kServer);
    auto a = Stored(it.Approval.ID);
    EXPECT_TRUE(a.has_value());
    return a.value_or(ExecutorApproval{});
  }
  void Reconnect() {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(kServer)->Generation += 1;
  }
  void GoOffline() {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(kServer)->Status = HostReconnecting;
  }
};

struct GatewayCase {
  const char* name;
  std::string action;
  AgentAnswer answer;
  std::string text;  // empty: success
  std::string code;
  bool sent;
};

TEST_F(ExecutorTest, GatewayChecksAndMapsReplies) {
  const GatewayCase cases[] = {
      {"listed action", "jobs/list", AgentAnswer::Ok(Json::object()), "", "", true},
      {"letter case differs", "Jobs/list", AgentAnswer::Ok(Json::object()), std::string(kExecUnsupportedAction), "",
       false},
      {"one character more", "jobs/lists", AgentAnswer::Ok(Json::object()), std::string(kExecUnsupportedAction), "",
       false},
      {"-32601 whatever its message", "jobs/list", AgentAnswer::Err(-32601, "stale_job"),
       std::string(kExecUpdateAgent), "method_not_found", true},
      {"known code", "jobs/list", AgentAnswer::Err(1, "stale_job"),
       "Запрос изменился или истёк. Обновите данные и подтвердите актуальную версию", "stale_job", true},
      {"code in another case", "jobs/list", AgentAnswer::Err(1, "Stale_job"), std::string(kExecNotConfirmed),
       "Stale_job", true},
      {"null result", "jobs/list", AgentAnswer::Ok(Json()), std::string(kExecBadReply), "", true},
      {"result of the wrong shape", "jobs/list", AgentAnswer::Ok(Json::array()), std::string(kExecBadReply), "",
       true},
  };
  for (const GatewayCase& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.Handle("nolt/executors/" + c.action, [&](const Json&) { return c.answer; });
    const size_t before = agent_.FrameCount();
    executor::Snapshot snap;
    snap.Revision = 42;
    auto r = core_->CallExecutor(kServer, 1, c.action, Json::object(), snap);
    EXPECT_EQ(bool(r), c.text.empty());
    if (!r) {
      EXPECT_EQ(r.error().Message(), c.text);
      EXPECT_EQ(ExecutorCallCode(r.error()), c.code);
      EXPECT_EQ(snap.Revision, 42) << "the caller's record stays";
    }
    EXPECT_EQ(agent_.FrameCount() > before, c.sent);
  }
}

TEST_F(ExecutorTest, GatewayGenerationRules) {
  // A generation seen before a reconnect: nothing goes out.
  const size_t before = agent_.FrameCount();
  executor::Snapshot snap;
  auto stale = core_->CallExecutor(kServer, 0, "list", Json::object(), snap);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Message(), kExecNoLink);
  EXPECT_EQ(agent_.FrameCount(), before);

  // A successful reply that arrives after the server reconnected is dropped.
  agent_.Handle("nolt/executors/list", [&](const Json&) {
    Reconnect();
    Json v = Json::object();
    v["revision"] = 9;
    return AgentAnswer::Ok(v);
  });
  snap.Revision = 3;
  auto late = core_->CallExecutor(kServer, 1, "list", Json::object(), snap);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), kExecLinkChanged);
  EXPECT_EQ(snap.Revision, 3);
}

TEST_F(ExecutorTest, GatewayTimesOutAfterThirtySeconds) {
  agent_.Handle("nolt/executors/list", [](const Json&) { return AgentAnswer::NoReply(); });
  const size_t before = agent_.FrameCount();
  std::optional<Result<std::shared_ptr<rpc::Client>>> got;
  std::thread t([&] {
    executor::Snapshot snap;
    got = core_->CallExecutor(kServer, 1, "list", Json::object(), snap);
  });
  ASSERT_TRUE(agent_.WaitFrames(before + 1));
  clock_.Advance(std::chrono::seconds(29));
  clock_.Advance(std::chrono::seconds(2));
  t.join();
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().Message(), kExecNotConfirmed);
}

TEST_F(ExecutorTest, RevisionsAndItemsRule) {
  struct Step {
    int64_t revision;
    std::vector<ExecutorApprovalItem> items;
    bool with_items;
    std::vector<std::string> stored;
  };
  const Step steps[] = {
      {7, {item("a"), item("b", 2)}, true, {"a", "b"}},
      {5, {item("c")}, true, {"a", "b"}},  // older: nothing changes
      {7, {item("b", 2)}, true, {"b"}},    // an equal revision applies again
      {8, {}, false, {"b"}},               // no items: nothing is removed
      {8, {}, true, {}},                   // an empty list removes all
  };
  for (const Step& s : steps) {
    Pending(view(s.revision, s.items, s.with_items));
    core_->LoadExecutorApprovals(kServer);
    EXPECT_EQ(StoredIDs(), s.stored) << s.revision;
  }
}

TEST_F(ExecutorTest, ThreeNewApprovalsAnnounceOnce) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Settings.NotifyRequests = true;
  }
  ExecutorApprovalItem no_thread = item("x");
  no_thread.Job.ThreadID.clear();
  Pending(view(1, {no_thread, item("a", 3), item("b", 1), item("c", 2)}));
  core_->LoadExecutorApprovals(kServer);
  EXPECT_EQ(StoredIDs(), (std::vector<std::string>{"a", "b", "c"})) << "an item without a dialogue is ignored";
  ASSERT_TRUE(Eventually([&] { return notifier_->Toasts().size() == 1; }));
  EXPECT_EQ(notifier_->Chimes().size(), 1u);
  EXPECT_EQ(notifier_->Toasts()[0].first, "Нужен ответ · Сервер");
  EXPECT_EQ(notifier_->Toasts()[0].second, "Команда на компьютере «ПК»") << "the first of the reply, named by the job";
  {
    std::shared_lock lock(core_->Mu);
    std::vector<std::string> order;
    for (const ExecutorApproval* a : core_->PendingExecutorApprovals()) order.push_back(a->Approval.ID);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
  }
  // The same approvals again: no second announcement.
  Pending(view(2, {item("a", 3), item("b", 1), item("c", 2)}));
  core_->LoadExecutorApprovals(kServer);
  Settle();
  EXPECT_EQ(notifier_->Chimes().size(), 1u);
  EXPECT_EQ(notifier_->Toasts().size(), 1u);
}

TEST_F(ExecutorTest, AnnouncementMarksGoWithExpiredApprovals) {
  ExecutorApprovalItem it = item("a");
  it.Approval.ExpiresAt = kNow + 10;
  Pending(view(1, {it}));
  core_->LoadExecutorApprovals(kServer);
  EXPECT_EQ(ExecutorTestPeer::Announced(*core_).size(), 1u);
  // Still able to wait: the mark stays when the approval leaves the list.
  Pending(view(2, {}));
  core_->LoadExecutorApprovals(kServer);
  EXPECT_EQ(ExecutorTestPeer::Announced(*core_).size(), 1u);
  clock_.Advance(std::chrono::seconds(11));
  Pending(view(3, {}));
  core_->LoadExecutorApprovals(kServer);
  EXPECT_TRUE(ExecutorTestPeer::Announced(*core_).empty());
}

TEST_F(ExecutorTest, DecisionSendsTheApprovalsNumbersExactly) {
  ExecutorApprovalItem it = item("a");
  it.Approval.Revision = 9'007'199'254'740'993;  // 2^53 + 1
  const ExecutorApproval a = LoadOne(it);
  ExecutorApprovalItem done = it;
  done.Approval.State = "approved";
  done.Job.State = "running";
  agent_.Result("nolt/executors/approvals/decide", view(2, {done}));
  ASSERT_TRUE(core_->DecideExecutorApproval(a, "approve"));
  const std::vector<Json> calls = agent_.Calls("nolt/executors/approvals/decide");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(WriteJson(calls[0]), R"({"approvalId":"a","revision":9007199254740993,"decision":"approve","view":"dialogue",)"
                                 R"("execRulesVersion":1,"systemPowerShellVersion":1})");
  EXPECT_EQ(Stored("a")->Outcome(kNow), "Разрешено один раз · выполняется");
}

TEST_F(ExecutorTest, ApproveAlwaysSucceedsOnlyWhenTheRuleIsNamed) {
  enum Reload { kPending, kSaved, kOnce, kOffline };
  struct Case {
    const char* name;
    std::function<AgentAnswer(int64_t revision, const ExecutorApprovalItem& saved, const ExecutorApprovalItem& once)>
        decide;
    Reload reload;  // what the reload after the decision shows
    bool ok;
    std::string text;
    bool unknown;
  };
  auto err = [](std::string code) {
    return [code](int64_t, const ExecutorApprovalItem&, const ExecutorApprovalItem&) {
      return AgentAnswer::Err(1, code);
    };
  };
  const Case cases[] = {
      {"capacity refused", err("exec_rule_capacity_limit"), kPending, false,
       "Достигнут предел постоянных разрешений. Отзовите ненужные в разделе «Постоянные разрешения». Команда не "
       "запускалась",
       false},
      {"stale refused", err("stale_approval"), kPending, false,
       "Запрос изменился или истёк. Обновите данные и подтвердите актуальную версию", false},
      {"old agent", err("invalid_approval_decision"), kPending, false,
       "Основной агент не поддерживает «Разрешать всегда». Обновите его; команда не запускалась", false},
      {"open failure, saved", err("boom"), kSaved, true, "", false},
      {"open failure, still pending", err("boom"), kPending, false,
       "Основной агент не сохранил разрешение. Команда не запускалась; можно выбрать снова", false},
      {"applied reply without the rule",
       [](int64_t r, const ExecutorApprovalItem&, const ExecutorApprovalItem& once) {
         return AgentAnswer::Ok(view(r, {once}));
       },
       kOnce, false, std::string(kExecNotConfirmed), true},
      {"applied reply names the rule",
       [](int64_t r, const ExecutorApprovalItem& saved, const ExecutorApprovalItem&) {
         return AgentAnswer::Ok(view(r, {saved}));
       },
       kSaved, true, "", false},
      {"reply after the link changed", err("boom"), kOffline, false, std::string(kExecLinkChanged), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExecutorApprovalItem waiting = item("a" + std::to_string(++n));
    ExecutorApprovalItem saved = waiting;
    saved.Approval.State = "approved";
    saved.Approval.ExecRuleID = "rule1";
    saved.Approval.Revision = 2;
    saved.Job.State = "running";
    ExecutorApprovalItem once = saved;
    once.Approval.ExecRuleID.clear();
    // Each case starts at a higher store revision than the last ended at.
    const int64_t rev = 10 * n;
    const ExecutorApproval a = LoadOne(waiting, rev);
    ASSERT_TRUE(a.AlwaysOffered());
    agent_.Handle("nolt/executors/approvals/decide", [&](const Json&) {
      switch (c.reload) {
        case kPending: Pending(view(rev + 2, {waiting})); break;
        case kSaved: Pending(view(rev + 2, {saved})); break;
        case kOnce: Pending(view(rev + 2, {once})); break;
        case kOffline: GoOffline(); break;
      }
      return c.decide(rev + 1, saved, once);
    });
    const DecisionStatus st = core_->DecideExecutorApproval(a, "approve_always");
    EXPECT_EQ(bool(st), c.ok);
    if (!st) {
      EXPECT_EQ(st.error().Text, c.text);
      EXPECT_EQ(st.error().Unknown, c.unknown);
    }
  }
}

TEST_F(ExecutorTest, DecisionsRefusedBeforeSending) {
  ExecutorApprovalItem write = item("w");
  write.Job.Operation = executor::Operation{.Kind = "write", .Path = "C:\\a.txt", .Data = "x"};
  write.Job.RequestHash = write.Approval.RequestHash = executor::ActionHash(write.Job.Operation);
  const ExecutorApproval w = LoadOne(write);
  const size_t before = agent_.FrameCount();
  EXPECT_EQ(core_->DecideExecutorApproval(w, "approve_always").error().Text, "неизвестное решение");
  EXPECT_EQ(core_->DecideExecutorApproval(w, "maybe").error().Text, "неизвестное решение");
  ExecutorApproval stale = w;
  stale.Generation = 0;
  EXPECT_EQ(core_->DecideExecutorApproval(stale, "approve").error().Text,
            "Запрос изменился или истёк. Проверьте действие заново");
  EXPECT_EQ(agent_.FrameCount(), before);
  // A rejection goes out even for an approval that no longer waits.
  clock_.Advance(std::chrono::seconds(601));
  agent_.Result("nolt/executors/approvals/decide", view(4, {}));
  EXPECT_TRUE(core_->DecideExecutorApproval(w, "reject"));
  EXPECT_EQ(agent_.Calls("nolt/executors/approvals/decide").size(), 1u);
}

TEST_F(ExecutorTest, RevokeExecRule) {
  ExecutorApprovalItem it = item("a");
  it.Approval.State = "auto_approved";
  it.Approval.ExecRuleID = "r1";
  const ExecutorApproval a = LoadOne(it);
  auto snapshot = [](int64_t revision, const std::string& state) {
    Json v = Json::object();
    v["execRulesVersion"] = 1;
    Json rule = Json::object();
    rule["id"] = "r1";
    rule["executorId"] = "pc1";
    rule["revision"] = revision;
    rule["state"] = state;
    v["execRules"] = Json::array({rule});
    return v;
  };
  agent_.Result("nolt/executors/list", snapshot(4, "revoked"));
  EXPECT_TRUE(core_->RevokeExecRule(a));
  EXPECT_TRUE(agent_.Calls("nolt/executors/rules/update").empty()) << "already revoked: nothing sent";

  agent_.Result("nolt/executors/list", snapshot(4, "active"));
  agent_.Result("nolt/executors/rules/update", snapshot(4, "active"));
  auto st = core_->RevokeExecRule(a);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Основной агент не подтвердил отзыв. Обновите «Постоянные разрешения»");
  agent_.Result("nolt/executors/rules/update", snapshot(5, "revoked"));
  EXPECT_TRUE(core_->RevokeExecRule(a));
  EXPECT_EQ(WriteJson(agent_.Calls("nolt/executors/rules/update").back()),
            R"({"ruleId":"r1","revision":4,"decision":"revoke"})");
}

TEST_F(ExecutorTest, HistoryPaging) {
  AddThread("t1");
  auto pages = [](int total, int per_page, bool repeat_cursor) {
    return [=](const Json& params) {
      const std::string thread = StrAt(params, "threadId");
      const std::string cursor = StrAt(params, "cursor");
      const int page = cursor.empty() ? 0 : std::stoi(cursor);
      std::vector<ExecutorApprovalItem> items;
      for (int i = page * per_page; i < std::min(total, (page + 1) * per_page); ++i) {
        ExecutorApprovalItem it = item(thread + "-" + std::to_string(i), i, thread);
        it.Approval.State = "approved";
        it.Job.State = "succeeded";
        items.push_back(it);
      }
      std::string next = (page + 1) * per_page < total ? std::to_string(page + 1) : "";
      if (repeat_cursor && page == 1) next = "1";
      return AgentAnswer::Ok(view(1, items, true, next));
    };
  };
  struct Case {
    const char* thread;
    int total;
    bool repeat;
    size_t stored;
    size_t calls;
    bool error;
  };
  const Case cases[] = {
      {"t250", 250, false, 250, 3, false},     // three pages, 100, 100 and 50
      {"trepeat", 1000, true, 100, 2, true},  // the second page repeats its own cursor: the first page stays
      {"t101", 10100, false, 10000, 101, true},  // the 101st page passes the limit and is not merged
  };
  agent_.Handle("nolt/executors/approvals/history", pages(0, 100, false));
  size_t calls = 0, stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    AddThread(c.thread);
    agent_.Handle("nolt/executors/approvals/history", pages(c.total, 100, c.repeat));
    core_->LoadExecutorHistory(Key(c.thread));
    stored += c.stored;
    calls += c.calls;
    EXPECT_EQ(StoredIDs().size(), stored);
    EXPECT_EQ(agent_.Calls("nolt/executors/approvals/history").size(), calls);
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->ExecutorHistoryError(Key(c.thread)), c.error ? std::string(kExecHistoryError) : "");
    EXPECT_EQ(core_->ExecutorApprovalsFor(Key(c.thread)).size(), c.stored);
  }
  // Loaded history keeps its approvals when the pending list no longer names them.
  Pending(view(9, {}));
  core_->LoadExecutorApprovals(kServer);
  EXPECT_EQ(StoredIDs().size(), stored);
}

// Opening a dialogue loads the history of the subagent dialogues shown in
// it too, nested ones included, and lists their approvals with its own.
TEST_F(ExecutorTest, HistoryOfADialogueTakesInItsSubagents) {
  AddThread("parent");
  {
    std::unique_lock lock(core_->Mu);
    core_->subagentParents[Key("sub")] = "parent";
    core_->subagentParents[Key("nested")] = "sub";
    core_->subagentParents[Key("elsewhere")] = "other";
  }
  agent_.Handle("nolt/executors/approvals/history", [](const Json& params) {
    ExecutorApprovalItem it = item("of-" + StrAt(params, "threadId"), 1, StrAt(params, "threadId"));
    it.Approval.State = "approved";
    it.Job.State = "succeeded";
    return AgentAnswer::Ok(view(1, {it}, true, ""));
  });
  core_->LoadExecutorHistory(Key("parent"));
  std::vector<std::string> asked;
  for (const Json& p : agent_.Calls("nolt/executors/approvals/history")) asked.push_back(StrAt(p, "threadId"));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"nested", "parent", "sub"}));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->ExecutorApprovalsFor(Key("parent")).size(), 3u);
}

TEST_F(ExecutorTest, HistoryPageOfAnotherDialogueFailsWhole) {
  AddThread("t1");
  agent_.Handle("nolt/executors/approvals/history", [](const Json&) {
    return AgentAnswer::Ok(view(1, {item("a"), item("b", 2, "t2")}));
  });
  core_->LoadExecutorHistory(Key("t1"));
  EXPECT_TRUE(StoredIDs().empty());
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->ExecutorHistoryError(Key("t1")), kExecHistoryError);
  }
  // An agent without the method: no error line, no more loads.
  AddThread("t3");
  agent_.Handle("nolt/executors/approvals/history", [](const Json&) { return AgentAnswer::Err(-32601, "x"); });
  core_->LoadExecutorHistory(Key("t3"));
  core_->LoadExecutorHistory(Key("t3"));
  EXPECT_EQ(agent_.Calls("nolt/executors/approvals/history").size(), 2u);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->ExecutorHistoryError(Key("t3")), "");
}

TEST_F(ExecutorTest, SystemPowerShellResultIsCheckedAgainstTheCard) {
  ExecutorApprovalItem it = item("p");
  it.Job.Operation = executor::Operation{.Kind = "system-powershell", .TimeoutSeconds = 30, .Text = "Get-Date"};
  it.Job.RequestHash = it.Approval.RequestHash = executor::ActionHash(it.Job.Operation);
  it.Approval.State = "auto_approved";
  it.Job.State = "succeeded";
  const ExecutorApproval a = LoadOne(it);
  auto job = [&](std::string result, int64_t revision = 0) {
    Json j = *ParseJson(executor::EncodeRecord(it.Job));
    j["revision"] = revision;
    if (!result.empty()) j["result"] = *ParseJson(result);
    return j;
  };
  struct Case {
    const char* name;
    Json reply;
    std::string error;
  };
  const std::string big(kMaxSystemPowerShellOutput, 'x');
  const std::string ok = R"({"exitCode":0,"stdout":")" + big +
                         R"(","stderr":"","truncated":false,"timedOut":false,"cancelled":false})";
  const Case cases[] = {
      {"64 KiB of output", job(ok), ""},
      {"one byte more", job(R"({"exitCode":0,"stdout":")" + big + "y" +
                            R"(","stderr":"","truncated":false,"timedOut":false,"cancelled":false})"),
       "Некорректный результат SYSTEM PowerShell. Обновите карточку"},
      {"cancelled null", job(R"({"exitCode":0,"stdout":"","stderr":"","truncated":false,"timedOut":false,)"
                             R"("cancelled":null})"),
       "Некорректный результат SYSTEM PowerShell. Обновите карточку"},
      {"no result yet", job(""), "Вывод ещё не получен. Обновите карточку задания"},
      {"newer revision", job(ok, 2), "Результат изменился. Обновите карточку задания"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.Result("nolt/executors/jobs/get", c.reply);
    auto r = core_->ExecutorSystemPowerShellResult(a);
    EXPECT_EQ(r ? "" : r.error().Message(), c.error);
    if (r) {
      EXPECT_EQ(r->Stdout.size(), kMaxSystemPowerShellOutput);
    }
  }
  // After a reconnect the card asks for a reload before anything is sent.
  Reconnect();
  const size_t before = agent_.FrameCount();
  EXPECT_EQ(core_->ExecutorSystemPowerShellResult(a).error().Message(), "Запрос изменился. Обновите результат");
  EXPECT_EQ(agent_.FrameCount(), before);
}

TEST(ExecutorTexts, ShownTextEscapes) {
  struct Case {
    std::string in;
    bool keep;
    std::string out;
    bool changed;
  };
  const Case cases[] = {
      {"report\u202Etxt.exe", false, "report\\u{202E}txt.exe", true},  // right-to-left override
      {"a\u200Bb\u2066c\u2069", false, "a\\u{200B}b\\u{2066}c\\u{2069}", true},  // zero width, isolates
      {"a\r\nb", true, "a\r\nb", false},
      {"a\r\nb", false, "a\\u{000D}\\u{000A}b", true},
      {"a\rb", true, "a\\u{000D}b", true},
      {"a\tb", false, "a\\u{0009}b", true},
      {"a\tb\n", true, "a\tb\n", false},
      {"Привет, мир! 🙂 (x)", false, "Привет, мир! 🙂 (x)", false},
      {"\xFF", false, "\\u{FFFD}", true},
      {"\uFFFD", false, "\uFFFD", false},
      {"a\u00A0b\u3000c", false, "a\\u{00A0}b\\u{3000}c", true},
      {"x\U000E0100", false, "x\\u{E0100}", true},
      {"\uFE0F\u3164\u2800", false, "\\u{FE0F}\\u{3164}\\u{2800}", true},
      {"\uE000\u2028", true, "\\u{E000}\\u{2028}", true},
      {"C:\\Users\\u", false, "C:\\Users\\u", false},  // a Windows path stays readable
      {"\\u{202E}", false, "\\u{005C}u{202E}", true},  // a fake escape is shown as one
  };
  for (const Case& c : cases) {
    const ShownResult r = ShownText(c.in, c.keep);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.changed, c.changed) << c.in;
  }
}

TEST(ExecutorTexts, TitlesOutcomesAndCodes) {
  ExecutorApproval a;
  a.Executor.Name = "ПК\u202E";
  a.Job.Operation.Kind = "exec";
  EXPECT_EQ(ExecutorApprovalTitle(a), "Команда на компьютере «ПК\\u{202E}»");
  a.Job.Operation.Kind = "system-powershell";
  EXPECT_EQ(ExecutorApprovalTitle(a), "PowerShell от SYSTEM на компьютере «ПК\\u{202E}»");

  struct Case {
    std::string state, job, reason, rule;
    int64_t now;
    std::string out;
  };
  const Case cases[] = {
      {"auto_approved", "queued", "", "r", 0, "Запущено по постоянному разрешению · в очереди"},
      {"auto_approved", "weird", "", "r", 0, "Запущено по постоянному разрешению · "},
      {"approved", "cancelled", "", "r", 0, "Постоянное разрешение сохранено · задание отменено"},
      {"approved", "running", "", "r", 0,
       "Постоянное разрешение сохранено. Команда отправлена на выполнение; результат появится отдельным статусом."},
      {"approved", "failed", "", "", 0, "Разрешено один раз · ошибка выполнения"},
      {"rejected", "", "", "", 0, "Отклонено · команда не запускалась"},
      {"pending", "", "", "", 99, "Запрос закрыт · команда не запускалась"},
      {"pending", "", "", "", 100, "Срок подтверждения истёк · команда не запускалась"},
      {"expired", "", "restarted", "", 0, "Агент перезапущен · команда не запускалась"},
  };
  for (const Case& c : cases) {
    ExecutorApproval o;
    o.Approval.State = c.state;
    o.Approval.ExpiresAt = 100;
    o.Approval.CloseReason = c.reason;
    o.Approval.ExecRuleID = c.rule;
    o.Job.State = c.job;
    EXPECT_EQ(o.Outcome(c.now), c.out) << c.state << "/" << c.job;
  }

  executor::Job job;
  EXPECT_EQ(ExecResultCode(job), std::nullopt);
  job.Result = RawJson::FromValid(R"({"exitCode":0})");
  EXPECT_EQ(ExecResultCode(job), 0);
  job.Result = RawJson::FromValid(R"({"exitCode":null})");
  EXPECT_EQ(ExecResultCode(job), std::nullopt);

  // The cut keeps whole characters: "я" is two bytes.
  EXPECT_EQ(CutAtCharacter("aяb", 2), "a");
  EXPECT_EQ(CutAtCharacter("aяb", 3), "aя");
}

TEST(ExecutorCardTexts, CommandLines) {
  struct Case {
    std::vector<std::string> argv;
    std::string line, full;
  };
  const Case cases[] = {
      {{"C:\\Program Files\\Git\\git.exe", "status"}, "git.exe status", "\"C:\\Program Files\\Git\\git.exe\" status"},
      {{"/usr/bin/", "x"}, "/usr/bin/ x", "/usr/bin/ x"},
      {{"git", "commit", "-m", "fix it"}, "git commit -m \"fix it\"", "git commit -m \"fix it\""},
      {{"echo", "a\"b", ""}, "echo \"a\\\"b\" \"\"", "echo \"a\\\"b\" \"\""},
      {{"type", "C:\\a.txt"}, "type C:\\a.txt", "type C:\\a.txt"},
      {{"printf", "a\tb"}, "printf \"a\\u{0009}b\"", "printf \"a\tb\""},
      {{"rm", "x\u200By"}, "rm \"x\\u{200B}y\"", "rm \"x\\u{200B}y\""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(execCommandLine(c.argv), c.line);
    EXPECT_EQ(execFullCommandLine(c.argv), c.full);
  }
}

TEST(ExecutorCardTexts, HiddenCharactersAndWritePreview) {
  using executor::Operation;
  const std::string b64 = [](std::string_view s) { return cloud::Base64Encode(s, cloud::Base64Form::kStd); }("abc");
  struct Case {
    Operation op;
    bool hidden;
  };
  const Case cases[] = {
      {Operation{.Kind = "exec", .Argv = {"rm", "a\u200Bb"}}, true},
      {Operation{.Kind = "system-powershell", .TimeoutSeconds = 5, .Text = "a\r\n\tb"}, false},
      {Operation{.Kind = "system-powershell", .TimeoutSeconds = 5, .Text = "a\rb"}, true},
      {Operation{.Kind = "write", .Path = "C:\\report\u202Etxt.exe", .Data = b64}, true},
      {Operation{.Kind = "write", .Path = "a.txt",
                 .Data = cloud::Base64Encode("x\u2066y", cloud::Base64Form::kStd)}, true},
      {Operation{.Kind = "write", .Path = "a.txt", .Data = b64}, false},
      {Operation{.Kind = "exec", .Argv = {"ls"}, .SessionID = "\u200B"}, false},  // identifiers are not shown
  };
  for (const Case& c : cases) EXPECT_EQ(execHidden(c.op), c.hidden) << c.op.Kind << " " << c.op.Path;

  struct Preview {
    std::string data;
    WritePreview want;
  };
  const Preview previews[] = {
      {b64, {3, 1, "abc", false}},
      {cloud::Base64Encode("\n", cloud::Base64Form::kStd), {1, 1, "\n", false}},
      {"", {0, 0, "", false}},
      {"not base64!", {11, 0, "", true}},
      {cloud::Base64Encode(std::string("a\0b", 3), cloud::Base64Form::kStd), {3, 0, "", true}},
  };
  for (const Preview& p : previews) {
    const WritePreview got = execWritePreview(Operation{.Kind = "write", .Data = p.data});
    EXPECT_EQ(got.size, p.want.size) << p.data;
    EXPECT_EQ(got.lines, p.want.lines) << p.data;
    EXPECT_EQ(got.text, p.want.text) << p.data;
    EXPECT_EQ(got.binary, p.want.binary) << p.data;
  }
}

TEST(ExecutorCardTexts, FirstLinesCountdownHintsAndInput) {
  struct Lines {
    std::string text;
    size_t n;
    std::string shown;
    bool cut;
  };
  const std::string long_line(601, 'x');
  // 299 two-byte letters and one more: byte 600 falls inside the last letter.
  std::string cyrillic = "x";
  for (int i = 0; i < 300; ++i) cyrillic += "я";
  const Lines lines[] = {
      {"a\nb\nc", 2, "a\nb\n…", true},
      {"a\nb\n", 2, "a\nb\n…", true},
      {"a\nb", 2, "a\nb", false},
      {long_line, 3, std::string(600, 'x') + "…", true},
      {cyrillic, 3, cyrillic.substr(0, 599) + "…", true},
  };
  for (const Lines& l : lines) {
    const FirstLines got = execFirstLines(l.text, l.n);
    EXPECT_EQ(got.shown, l.shown) << l.text.size();
    EXPECT_EQ(got.cut, l.cut) << l.text.size();
  }
  using std::chrono::milliseconds;
  EXPECT_EQ(execCountdown(std::chrono::seconds(-5)), "Осталось 0:00");
  EXPECT_EQ(execCountdown(std::chrono::seconds(61)), "Осталось 1:01");
  EXPECT_EQ(execCountdown(milliseconds(59'900)), "Осталось 0:59");
  EXPECT_EQ(execCountdown(std::chrono::hours(2)), "Осталось 120:00");

  using executor::ExecRuleDifference;
  EXPECT_EQ(execRuleHintText(std::nullopt), "");
  EXPECT_EQ(execRuleHintText(ExecRuleDifference{.State = "active"}), "");
  EXPECT_EQ(execRuleHintText(ExecRuleDifference{.Field = "argument", .Index = 0, .Expected = "git", .Actual = "gi\u200Bt"}),
            "Отличается от постоянного разрешения: программа «gi\\u{200B}t» вместо «git». Нужно подтверждение.");
  EXPECT_EQ(execRuleHintText(ExecRuleDifference{.Field = "argument", .Index = 2, .Expected = "", .Actual = "x"}),
            "Отличается от постоянного разрешения: аргумент «x» вместо «». Нужно подтверждение.");
  EXPECT_EQ(execRuleHintText(ExecRuleDifference{.Field = "cwd", .Expected = "", .Actual = "C:\\src"}),
            "Отличается от постоянного разрешения: папка «C:\\src» вместо «по умолчанию исполнителя». Нужно "
            "подтверждение.");
  EXPECT_EQ(execInputText(executor::Operation{.Kind = "click", .X = 10, .Y = 20, .Button = "x1"}),
            "Щелчок кнопкой «x1» мыши · x 10, y 20 · в активном окне");
  EXPECT_EQ(execInputText(executor::Operation{.Kind = "type", .Text = "hi\u202E"}),
            "Набрать текст: «hi\\u{202E}» · в активное окно");
  EXPECT_EQ(execInputText(executor::Operation{.Kind = "screen"}), "");
}

}  // namespace
}  // namespace nolt::core
