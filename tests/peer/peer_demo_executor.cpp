/*
 * Seeds one PC with ready approvals, jobs and rules and answers the executor methods from them.
 * build() fills the store through add(), the handlers read or change it under one mutex, and
 * viewLocked() or snapshotLocked() turns it into the reply. The handlers and the returned function
 * share one store through a shared_ptr, so it lives as long as one of them does. Approvals, jobs
 * and rules carry their own revisions, and the store has one more that rises with an accepted
 * decision or revocation.
 */
#include "peer/peer_demo_executor.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/json/json_writer.h"
#include "remote/executor/executor_checks.h"

namespace nolt::testpeer {
namespace {

// An approval and its job are kept as a pair, so a decision moves both states and both revisions
// together.
struct demoItem {
  executor::Approval approval;
  executor::Job job;
};

// Methods ending in Locked expect the caller to hold mu. build() takes no lock, as it runs before
// a handler can reach the store.
struct executorDemo {
  std::mutex mu;
  std::string thread;
  int64_t soon_s = 45;
  int64_t revision = 1;
  std::vector<demoItem> items;
  std::vector<executor::ExecRule> rules;
  std::vector<executor::SystemPowerShellRule> spsRules;

  // Makes a matching pair from one id: "demo-waiting" gets the job "job-demo-waiting", and both
  // sides carry the same request hash. An empty rule, sps_rule or result means there is none.
  void add(const std::string& id, executor::Operation op, const std::string& state, const std::string& job_state,
           int64_t created, int64_t expires, std::string rule = {}, std::string sps_rule = {},
           std::string result = {}) {
    demoItem it;
    it.job.ID = "job-" + id;
    it.job.ExecutorID = "pc-demo";
    it.job.ExecutorName = "Рабочий ПК";
    it.job.Generation = "g1";
    it.job.ThreadID = thread;
    it.job.Operation = std::move(op);
    // Hashed from the job's copy, since op has been moved from by now.
    it.job.RequestHash = executor::ActionHash(it.job.Operation);
    it.job.State = job_state;
    it.job.Revision = 1;
    it.job.CreatedAt = created;
    it.job.ExecRuleID = rule;
    if (!result.empty()) it.job.Result = RawJson::FromValid(result);
    it.approval.ID = id;
    it.approval.JobID = it.job.ID;
    it.approval.ExecutorID = "pc-demo";
    it.approval.RequestHash = it.job.RequestHash;
    it.approval.Revision = 1;
    it.approval.ExpiresAt = expires;
    it.approval.State = state;
    // The job took its copy of rule above, so the string can be moved from only here.
    it.approval.ExecRuleID = std::move(rule);
    it.approval.SystemPowerShellRuleID = std::move(sps_rule);
    items.push_back(std::move(it));
  }

  void build() {
    const int64_t now = UnixNow();
    // Times are relative to now and run from oldest to newest, so the list order is also the order
    // of creation: 50 minutes ago here, 30 seconds ago for the last item.
    add("demo-exec-ok", executor::Operation{.Kind = "exec", .Argv = {"git", "log", "-1"}}, "approved", "succeeded",
        now - 3000, now - 2900, {}, {}, R"({"exitCode":0})");
    add("demo-exec-rule", executor::Operation{.Kind = "exec", .Argv = {"npm", "test"}, .Cwd = "C:\\src\\shop"},
        "auto_approved", "succeeded", now - 2400, now - 2300, "demo-rule-1");
    // Repeats the argv and folder of the job above; its id is what that job and its approval name
    // in ExecRuleID.
    rules.push_back(executor::ExecRule{.ID = "demo-rule-1", .Revision = 1, .State = "active",
                                       .ExecutorID = "pc-demo", .Argv = {"npm", "test"}, .Cwd = "C:\\src\\shop"});
    const executor::Operation sps{.Kind = "system-powershell", .TimeoutSeconds = 60,
                                  .Text = "Get-Service | Where-Object Status -eq 'Stopped'"};
    add("demo-sps", sps, "auto_approved", "succeeded", now - 1800, now - 1700, {}, "demo-sps-rule",
        R"({"exitCode":0,"stdout":"Status   Name\r\n------   ----\r\nStopped  Spooler\r\n","stderr":"",)"
        R"("truncated":false,"timedOut":false,"cancelled":false})");
    // The rule keeps the request converted from the very operation the job ran, with the hash of
    // that request. The result is dereferenced unchecked, so a changed sps must still be one the
    // conversion accepts.
    auto req = executor::SystemPowerShellOperation(sps);
    spsRules.push_back(executor::SystemPowerShellRule{.ID = "demo-sps-rule", .Revision = 1, .State = "active",
                                                      .Mode = "exact", .ExecutorID = "pc-demo",
                                                      .Request = *req,
                                                      .PayloadHash = executor::SystemPowerShellHash(*req)});
    add("demo-expired", executor::Operation{.Kind = "exec", .Argv = {"shutdown", "/r"}}, "expired", "expired",
        now - 1200, now - 1100);
    add("demo-waiting", executor::Operation{.Kind = "exec", .Argv = {"git", "status"}, .Cwd = "C:\\src\\shop"},
        "pending", "awaiting_approval", now - 60, now + 240);
    // U+202E reverses the display order of what follows, so the name can read as "reportexe.txt"
    // while it really ends in ".exe". This is the one item whose expiry comes from soon_s.
    add("demo-hidden",
        executor::Operation{.Kind = "write", .Path = "C:\\Users\\dev\\report\u202Etxt.exe", .Data = "echo hi\r\n"},
        "pending", "awaiting_approval", now - 30, now + soon_s);
  }

  Json itemJson(const demoItem& it) const {
    Json j = Json::object();
    // Records encode to text, which is parsed back so that they nest as JSON objects and not as
    // strings.
    j["approval"] = *ParseJson(executor::EncodeRecord(it.approval));
    j["job"] = *ParseJson(executor::EncodeRecord(it.job));
    j["executor"] = Json{{"id", "pc-demo"}, {"name", "Рабочий ПК"}, {"os", "Windows 11 Pro"},
                         {"connectionState", "online"}, {"accessEnabled", true}};
    j["ruleHint"] = nullptr;
    return j;
  }
  Json viewLocked(bool waiting_only, size_t from, size_t limit, std::string* next) const {
    Json list = Json::array();
    const int64_t now = UnixNow();
    size_t seen = 0;
    for (const demoItem& it : items) {
      // A pending approval past its time keeps its state but no longer counts as waiting: with
      // soon_s 45, "demo-hidden" leaves this view 45 seconds after build().
      const bool waiting = it.approval.State == "pending" && it.approval.ExpiresAt > now;
      if (waiting_only && !waiting) continue;
      // from counts the items that passed the filter, not positions in the whole list.
      if (seen++ < from) continue;
      // Reached only when one more item exists beyond a full page, so a last page gives no cursor:
      // six items with limit 4 give next "4", then two items and none. A limit of 0 gives an empty
      // list.
      if (list.size() == limit) {
        if (next != nullptr) *next = std::to_string(from + limit);
        break;
      }
      list.push_back(itemJson(it));
    }
    return Json{{"systemPowerShellVersion", 1}, {"guiSessionsVersion", 1}, {"revision", revision},
                {"snapshotAt", now},           {"execRulesVersion", 1},  {"items", list}};
  }
  Json snapshotLocked() const {
    Json rules_json = Json::array();
    for (const auto& r : rules) rules_json.push_back(*ParseJson(executor::EncodeRecord(r)));
    Json sps_json = Json::array();
    for (const auto& r : spsRules) sps_json.push_back(*ParseJson(executor::EncodeRecord(r)));
    return Json{{"systemPowerShellVersion", 1}, {"systemPowerShellRules", sps_json}, {"execRulesVersion", 1},
                {"execRules", rules_json},      {"revision", revision}};
  }
};

}  // namespace

std::function<Json()> InstallExecutorDemo(TestAgent& agent, const std::string& thread_id, int64_t soon_s) {
  auto demo = std::make_shared<executorDemo>();
  demo->thread = thread_id;
  demo->soon_s = soon_s;
  // add() copies the thread into the jobs and build() reads soon_s, so both must be set before
  // this call.
  demo->build();
  agent.Handle("nolt/executors/approvals/pending", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(demo->viewLocked(true, 0, SIZE_MAX, nullptr));
  });
  agent.Handle("nolt/executors/approvals/history", [demo](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    std::lock_guard lock(demo->mu);
    // Another dialogue gets the usual envelope with no items, through the limit of 0, instead of
    // an error.
    if (StrAt(p, "threadId") != demo->thread) return AgentReply::Result(demo->viewLocked(true, 0, 0, nullptr));
    const std::string cursor = StrAt(p, "cursor");
    std::string next;
    // A limit that isn't positive becomes 100. The cursor must be the decimal offset a former page
    // gave as nextCursor.
    const int64_t limit = NumAt(p, "limit") > 0 ? NumAt(p, "limit") : 100;
    Json v = demo->viewLocked(false, cursor.empty() ? 0 : std::stoul(cursor), size_t(limit), &next);
    if (!next.empty()) v["nextCursor"] = next;
    return AgentReply::Result(v);
  });
  agent.Handle("nolt/executors/approvals/decide", [demo](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    std::lock_guard lock(demo->mu);
    for (demoItem& it : demo->items) {
      if (it.approval.ID != StrAt(p, "approvalId")) continue;
      // A decision must name the revision it saw. Of two equal requests the second fails, since
      // the first moved the revision from 1 to 2 and the state off "pending".
      if (it.approval.Revision != NumAt(p, "revision") || it.approval.State != "pending") {
        return AgentReply::Error(1, "stale_approval");
      }
      const std::string decision = StrAt(p, "decision");
      it.approval.Revision += 1;
      it.job.Revision += 1;
      if (decision == "reject") {
        it.approval.State = "rejected";
        it.job.State = "rejected";
      } else {
        it.approval.State = "approved";
        it.job.State = "running";
        if (decision == "approve_always") {
          // Rules are marked revoked but not erased, so the count gives a fresh id: with one
          // seeded rule the next is "demo-rule-2".
          it.approval.ExecRuleID = "demo-rule-" + std::to_string(demo->rules.size() + 1);
          demo->rules.push_back(executor::ExecRule{.ID = it.approval.ExecRuleID, .Revision = 1, .State = "active",
                                                   .ExecutorID = "pc-demo", .Argv = it.job.Operation.Argv,
                                                   .Cwd = it.job.Operation.Cwd});
        }
      }
      demo->revision += 1;
      // The waiting ones and the one just decided.
      Json v = demo->viewLocked(true, 0, SIZE_MAX, nullptr);
      // The decided approval is no longer pending, so the view above left it out and it is added
      // here once.
      v["items"].push_back(demo->itemJson(it));
      return AgentReply::Result(v);
    }
    return AgentReply::Error(1, "stale_approval");
  });
  agent.Handle("nolt/executors/list", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(demo->snapshotLocked());
  });
  auto revoke = [demo](const rpc::Message& m, bool sps) {
    const Json p = ParamsOf(m);
    std::lock_guard lock(demo->mu);
    // One generic body serves both rule types. An unknown id and an old revision both give false,
    // hence the same stale error.
    auto apply = [&](auto& list) {
      for (auto& r : list) {
        if (r.ID != StrAt(p, "ruleId")) continue;
        if (r.Revision != NumAt(p, "revision")) return false;
        r.Revision += 1;
        r.State = "revoked";
        return true;
      }
      return false;
    };
    const bool ok = sps ? apply(demo->spsRules) : apply(demo->rules);
    if (!ok) return AgentReply::Error(1, sps ? "stale_system_powershell_rule" : "stale_rule");
    demo->revision += 1;
    return AgentReply::Result(demo->snapshotLocked());
  };
  agent.Handle("nolt/executors/rules/update", [revoke](const rpc::Message& m) { return revoke(m, false); });
  agent.Handle("nolt/executors/system-powershell/rules/update",
               [revoke](const rpc::Message& m) { return revoke(m, true); });
  agent.Handle("nolt/executors/jobs/get", [demo](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    std::lock_guard lock(demo->mu);
    for (const demoItem& it : demo->items) {
      if (it.job.ID == StrAt(p, "jobId")) return AgentReply::Result(*ParseJson(executor::EncodeRecord(it.job)));
    }
    return AgentReply::Error(1, "job_not_found");
  });
  // Takes the mutex itself, so a caller must not already hold it: std::mutex isn't recursive.
  return [demo] {
    std::lock_guard lock(demo->mu);
    return demo->snapshotLocked();
  };
}

}  // namespace nolt::testpeer
