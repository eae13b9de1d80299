// Decisions on executor approvals, revocation of the permanent rules an
// auto-run card names, and the output of SYSTEM PowerShell jobs.
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "core/core.h"
#include "remote/executor/executor_checks.h"

namespace nolt::core {

namespace {

constexpr Duration kDecidedWait = std::chrono::seconds(20);

// Codes that prove an "approve always" was refused and nothing ran.
constexpr std::array<std::string_view, 15> kAlwaysRefused = {
    "invalid_approval_decision", "exec_rule_capacity_limit", "executor_storage_admission_limit",
    "executor_store_full", "stale_approval", "approval_job_unavailable", "approve_always_unsupported",
    "system_powershell_hash_required", "system_powershell_hash_mismatch", "system_powershell_unsupported",
    "system_powershell_rule_capacity_limit", "system_powershell_requires_explicit_aware_client",
    "system_powershell_rule_capacity", "system_powershell_broker_binding_unavailable", "approval_requires_nolt",
};

bool refusedCode(std::string_view code) {
  return std::find(kAlwaysRefused.begin(), kAlwaysRefused.end(), code) != kAlwaysRefused.end();
}

std::unexpected<ExecutorDecisionError> decisionFail(std::string text, bool unknown = false) {
  return std::unexpected(ExecutorDecisionError{std::move(text), unknown});
}

}  // namespace

DecisionStatus Core::DecideExecutorApproval(const ExecutorApproval& approval, std::string_view decision) {
  const bool always = decision == "approve_always";
  if (decision != "approve" && decision != "reject" && !(always && approval.AlwaysOffered())) {
    return decisionFail("неизвестное решение");
  }
  if (decision != "reject" && !ExecutorApprovalUsable(approval)) {
    return decisionFail("Запрос изменился или истёк. Проверьте действие заново");
  }
  Json params = Json::object();
  params["approvalId"] = approval.Approval.ID;
  params["revision"] = approval.Approval.Revision;
  params["decision"] = std::string(decision);
  params["view"] = "dialogue";
  params["execRulesVersion"] = executor::kExecRulesVersion;
  params["systemPowerShellVersion"] = executor::kSystemPowerShellVersion;
  if (decision != "reject" && approval.Job.Operation.Kind == executor::kKindSystemPowerShell) {
    auto req = executor::SystemPowerShellOperation(approval.Job.Operation);
    if (!req) return decisionFail("Некорректный запрос SYSTEM PowerShell");
    params["systemPowerShellHash"] = executor::SystemPowerShellHash(*req);
  }

  const TimePoint sent = clock_->Now();
  ExecutorApprovalView view;
  auto call = CallExecutor(approval.ServerID, approval.Generation, "approvals/decide", params, view);
  const bool had_items = call && view.Items.has_value();
  if (had_items && applyExecutorDecisionView(approval.ServerID, *call, approval.Generation, sent, std::move(view))) {
    if (!always || savedRule(approval)) return {};
  }
  const TimePoint checked = clock_->Now();
  LoadExecutorApprovals(approval.ServerID);
  if (!always) {
    if (!call) return decisionFail(call.error().Message());
    return {};
  }
  // "Approve always" succeeds only when the agent's state names the rule:
  // a reply that was not applied proves nothing.
  if (!call) {
    const std::string code = ExecutorCallCode(call.error());
    if (refusedCode(code)) {
      if (code == "invalid_approval_decision") {
        return decisionFail("Основной агент не поддерживает «Разрешать всегда». Обновите его; команда не запускалась");
      }
      if (code == "stale_approval" || code == "approval_job_unavailable") return decisionFail(call.error().Message());
      return decisionFail(call.error().Message() + ". Команда не запускалась");
    }
  }
  const std::string after = decidedAfter(approval, checked);
  if (after == "saved") return {};
  if (after == "pending") {
    return decisionFail("Основной агент не сохранил разрешение. Команда не запускалась; можно выбрать снова");
  }
  return decisionFail(call ? std::string(kExecNotConfirmed) : call.error().Message(), true);
}

bool Core::applyExecutorDecisionView(const std::string& server_id, const std::shared_ptr<rpc::Client>& c,
                                     int64_t generation, TimePoint sent, ExecutorApprovalView view) {
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  if (it == hosts.end()) return false;
  Host& host = *it->second;
  if (host.client != c || host.Generation != generation || host.Status != HostOnline) {
    if (host.Status == HostOnline) host.executorDirty = true;
    return false;
  }
  if (sent > host.executorReadTried) host.executorReadTried = sent;
  return applyExecutorApprovalViewLocked(server_id, host, generation, sent, std::move(view));
}

bool Core::savedRule(const ExecutorApproval& approval) const {
  std::shared_lock lock(Mu);
  auto it = ExecutorApprovals.find(approval.Key());
  return it != ExecutorApprovals.end() && it->second.Approval.State == "approved" && it->second.NamesRule();
}

std::string Core::decidedAfter(const ExecutorApproval& approval, TimePoint since) {
  const TimePoint deadline = clock_->Now() + kDecidedWait;
  for (;;) {
    bool online = false, read = false, tried = false;
    std::optional<ExecutorApproval> stored;
    {
      std::shared_lock lock(Mu);
      auto h = hosts.find(approval.ServerID);
      online = h != hosts.end() && h->second->Status == HostOnline && h->second->Generation == approval.Generation;
      if (online) {
        read = h->second->executorReadAt >= since;
        tried = !read && h->second->executorReadTried >= since;
      }
      if (auto it = ExecutorApprovals.find(approval.Key()); it != ExecutorApprovals.end()) stored = it->second;
    }
    if (!online) return {};
    if (read) {
      if (!stored) return {};
      const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count();
      if (stored->Approval.Revision == approval.Approval.Revision && stored->Waiting(now)) return "pending";
      if (stored->Approval.State == "approved" && stored->NamesRule()) return "saved";
      return {};
    }
    if (tried || clock_->Now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Status Core::RevokeExecRule(const ExecutorApproval& approval) {
  if (!approval.Approval.SystemPowerShellRuleID.empty()) return RevokeSystemPowerShellRule(approval);
  if (approval.Approval.ExecRuleID.empty()) return Fail("Постоянное разрешение не указано");
  executor::Snapshot snap;
  if (auto c = CallExecutor(approval.ServerID, approval.Generation, "list", Json::object(), snap); !c) {
    return Fail(c.error());
  }
  if (snap.ExecRulesVersion != executor::kExecRulesVersion) {
    return Fail("Обновите основной агент для работы с постоянными разрешениями");
  }
  const executor::ExecRule* rule = nullptr;
  for (const executor::ExecRule& r : snap.ExecRules) {
    if (r.ID == approval.Approval.ExecRuleID && r.ExecutorID == approval.Job.ExecutorID) rule = &r;
  }
  if (rule == nullptr) return Fail("Постоянное разрешение не найдено. Обновите «Постоянные разрешения»");
  if (rule->State == "revoked") return Ok();
  const std::string id = rule->ID;
  const int64_t revision = rule->Revision;
  Json params = Json::object();
  params["ruleId"] = id;
  params["revision"] = revision;
  params["decision"] = "revoke";
  executor::Snapshot after;
  auto c = CallExecutor(approval.ServerID, approval.Generation, "rules/update", params, after);
  LoadExecutorApprovals(approval.ServerID);
  if (!c) return Fail(c.error());
  for (const executor::ExecRule& r : after.ExecRules) {
    if (r.ID == id && r.Revision > revision && r.State == "revoked") return Ok();
  }
  return Fail("Основной агент не подтвердил отзыв. Обновите «Постоянные разрешения»");
}

Status Core::RevokeSystemPowerShellRule(const ExecutorApproval& approval) {
  executor::Snapshot snap;
  if (auto c = CallExecutor(approval.ServerID, approval.Generation, "list", Json::object(), snap); !c) {
    return Fail(c.error());
  }
  if (snap.SystemPowerShellVersion != executor::kSystemPowerShellVersion) {
    return Fail("Обновите основной агент для разрешений SYSTEM PowerShell");
  }
  const executor::SystemPowerShellRule* rule = nullptr;
  for (const executor::SystemPowerShellRule& r : snap.SystemPowerShellRules) {
    if (r.ID == approval.Approval.SystemPowerShellRuleID && r.ExecutorID == approval.Job.ExecutorID) {
      rule = &r;
      break;
    }
  }
  if (rule == nullptr) return Fail("Разрешение SYSTEM не найдено. Обновите постоянные разрешения");
  if (rule->State == "revoked") return Ok();
  const std::string id = rule->ID;
  const std::string executor_id = rule->ExecutorID;
  const int64_t revision = rule->Revision;
  Json params = Json::object();
  params["ruleId"] = id;
  params["revision"] = revision;
  params["decision"] = "revoke";
  executor::Snapshot after;
  auto c = CallExecutor(approval.ServerID, approval.Generation, "system-powershell/rules/update", params, after);
  LoadExecutorApprovals(approval.ServerID);
  if (!c) return Fail(c.error());
  for (const executor::SystemPowerShellRule& r : after.SystemPowerShellRules) {
    if (r.ID == id && r.ExecutorID == executor_id && r.Revision > revision && r.State == "revoked") return Ok();
  }
  return Fail("Основной агент не подтвердил отзыв SYSTEM. Обновите постоянные разрешения");
}

Result<SystemPowerShellResult> Core::ExecutorSystemPowerShellResult(const ExecutorApproval& approval) {
  if (!ExecutorApprovalUsableResult(approval)) return Fail("Запрос изменился. Обновите результат");
  Json params = Json::object();
  params["jobId"] = approval.Job.ID;
  executor::Job job;
  if (auto c = CallExecutor(approval.ServerID, approval.Generation, "jobs/get", params, job); !c) {
    return Fail(c.error());
  }
  if (!ExecutorApprovalUsableResult(approval)) return Fail("Карточка изменилась. Обновите результат");
  const executor::Job& want = approval.Job;
  if (job.ID != want.ID || job.ExecutorID != want.ExecutorID || job.Generation != want.Generation ||
      job.Revision != want.Revision || job.RequestHash != want.RequestHash ||
      executor::ActionHash(job.Operation) != want.RequestHash) {
    return Fail("Результат изменился. Обновите карточку задания");
  }
  if (job.Result.empty()) return Fail("Вывод ещё не получен. Обновите карточку задания");
  auto result = ParseSystemPowerShellResult(job.Result.bytes());
  if (!result) return Fail("Некорректный результат SYSTEM PowerShell. Обновите карточку");
  return std::move(*result);
}

}  // namespace nolt::core
