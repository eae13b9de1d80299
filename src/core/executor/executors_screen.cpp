#include "core/executor/executors_screen.h"

#include <chrono>
#include <ctime>

#include "core/executor/executor.h"
#include "core/executor/executor_policy.h"
#include "platform/local_time.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::core {

namespace {

constexpr Duration kFreshFor = std::chrono::seconds(60);
constexpr Duration kPollEvery = std::chrono::seconds(5);

int64_t unixOf(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool atGeneration(const ExecutorScreenLink::HostView& h, int64_t generation) {
  return h.exists && h.online && h.generation == generation;
}

// The text member key of a pending record; empty when absent or not text.
std::string textOf(const Json& j, const char* key) {
  const Json* v = Member(j, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

bool flagOf(const Json& j, const char* key) {
  const Json* v = Member(j, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The pending "revision" when it is an integer.
std::optional<int64_t> revisionOf(const Json& j) {
  const Json* v = Member(j, "revision");
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

// A later revision of the rule in the state the decision asks for.
bool settles(const Json& pending, const std::string& id, int64_t revision, const std::string& state) {
  const std::optional<int64_t> r = revisionOf(pending);
  const std::string decision = textOf(pending, "decision");
  return r && textOf(pending, "ruleId") == id && revision > *r && state == (decision == "pause" ? "paused" : "revoked");
}

template <class T>
std::optional<T> decodeAs(const RawJson& raw) {
  T out{};
  if (!DecodeJson(raw.bytes(), out, kGoDecode)) return std::nullopt;
  return out;
}

}  // namespace

const JsonFields<ExecutorInvite>& ExecutorInvite::JsonFieldsOf() {
  static const JsonFields<ExecutorInvite> f = JsonFields<ExecutorInvite>()
      .Add("url", &ExecutorInvite::URL)
      .Add("expiresAt", &ExecutorInvite::ExpiresAt)
      .Add("serverFingerprint", &ExecutorInvite::ServerFingerprint);
  return f;
}

const JsonFields<ExecutorFrame>& ExecutorFrame::JsonFieldsOf() {
  static const JsonFields<ExecutorFrame> f = JsonFields<ExecutorFrame>()
      .Add("sessionId", &ExecutorFrame::SessionID)
      .Add("frameId", &ExecutorFrame::FrameID)
      .Add("capturedAt", &ExecutorFrame::CapturedAt)
      .Add("expiresAt", &ExecutorFrame::ExpiresAt)
      .Add("state", &ExecutorFrame::State)
      .Add("width", &ExecutorFrame::Width)
      .Add("height", &ExecutorFrame::Height)
      .Add("data", &ExecutorFrame::Data)
      .Add("mime", &ExecutorFrame::MIME);
  return f;
}

bool executorFrameFresh(int64_t now, const ExecutorFrame& f) {
  return !f.SessionID.empty() && !f.FrameID.empty() && f.CapturedAt > 0 && f.CapturedAt <= now &&
         now - f.CapturedAt <= 30 && f.ExpiresAt > now && f.State == "available";
}

int64_t ExecutorScreen::Now(const ExecutorScreenLink& link) const { return unixOf(link.clock->Now()); }

bool ExecutorScreen::Fresh(const ExecutorScreenLink& link) const {
  if (!atGeneration(link.host(server), generation) || stale || !received) return false;
  return link.clock->Now() - *received < kFreshFor;
}

void ExecutorScreen::dropForLink() {
  confirmation.reset();
  frame = ExecutorFrame{};
  frameImage.reset();
}

void ExecutorScreen::Request(const ExecutorScreenLink& link, const std::string& action, Json params) {
  if (busy) return;
  if (!atGeneration(link.host(server), generation)) return;
  if (action != "list" && !Fresh(link)) {
    err = std::string(kExecutorsStale);
    return;
  }
  if (!result) result = std::make_shared<Chan<ExecutorReply>>(1);
  if ((action == "call" || action == "scenarios/run") && !params.contains("threadId") && link.selectedThread) {
    auto [thread_server, thread] = link.selectedThread();
    if (!thread.empty() && thread_server == server) params["threadId"] = thread;
  }
  const bool always = action == "privileged/approvals/decide" && textOf(params, "decision") == "approve_always";
  if (action == "system-powershell/rules/update") {
    if (snapshot.SystemPowerShellVersion != executor::kSystemPowerShellVersion || policyPending) return;
    Json pending = params;
    pending["systemPowerShellRule"] = true;
    policyPending = std::move(pending);
    policyMessage = std::string(kPolicySavingSystem);
    policyOwner = server;
  } else if (action == "rules/update") {
    if (snapshot.ExecRulesVersion != executor::kExecRulesVersion || policyPending) return;
    Json pending = params;
    pending["execRule"] = true;
    policyPending = std::move(pending);
    policyMessage = std::string(kPolicySaving);
    policyOwner = server;
  } else if (action == "privileged/rules/update" || always) {
    if (snapshot.PrivilegedPolicyVersion != executor::kPrivilegedPolicyVersion || policyPending) return;
    Json pending = params;
    if (always) {
      const std::string id = textOf(params, "approvalId");
      for (const executor::PrivilegedApproval& a : snapshot.PrivilegedApprovals) {
        if (a.ID != id) continue;
        pending["executorId"] = a.Capability.ExecutorID;
        pending["brokerId"] = a.Capability.BrokerID;
        pending["ownerGeneration"] = a.Capability.OwnerGeneration;
        pending["actionKind"] = a.Action.Kind;
        pending["targetDomain"] = a.Capability.Target.Domain;
        break;
      }
    }
    policyPending = std::move(pending);
    policyMessage = std::string(kPolicySaving);
    policyOwner = server;
  }
  busy = true;
  err.clear();
  auto queue = result;
  auto call = link.call;
  auto invalidate = link.invalidate;
  link.go([queue, call, invalidate, server = server, generation = generation, action, params = std::move(params)] {
    ExecutorReply r;
    r.server = server;
    r.generation = generation;
    r.action = action;
    if (action == "jobs/get") {
      if (const Json* id = Member(params, "jobId"); id != nullptr && id->is_string()) {
        r.expectedJob = id->get<std::string>();
      }
    }
    Result<RawJson> raw;
    if (action == "system-powershell/rules/update") {
      // Only the rule exactly as it was shown is changed.
      auto listed = call(server, generation, "list", Json::object());
      std::optional<executor::Snapshot> snap;
      if (listed) snap = decodeAs<executor::Snapshot>(*listed);
      bool found = false;
      if (snap && snap->SystemPowerShellVersion == executor::kSystemPowerShellVersion) {
        const std::optional<int64_t> rev = revisionOf(params);
        for (const executor::SystemPowerShellRule& rule : snap->SystemPowerShellRules) {
          if (systemPowerShellRuleValid(rule) && rule.ID == textOf(params, "ruleId") &&
              rule.ExecutorID == textOf(params, "executorId") && rev && rule.Revision == *rev) {
            found = true;
            break;
          }
        }
      }
      if (!listed) {
        raw = std::unexpected(listed.error());
      } else if (!found) {
        raw = std::unexpected(Error::New(std::string(kSystemRuleChanged)));
      } else {
        Json sent = Json::object();
        for (const char* k : {"ruleId", "revision", "decision"}) {
          if (const Json* v = Member(params, k)) sent[k] = *v;
        }
        raw = call(server, generation, action, sent);
      }
    } else {
      raw = call(server, generation, action, params);
    }
    if (!raw) {
      r.err = raw.error();
    } else if (action == "jobs/get") {
      if (auto job = decodeAs<executor::Job>(*raw)) r.job = std::move(*job);
      else r.err = Error::New(std::string(kExecBadReply));
    } else if (action == "invite") {
      if (auto inv = decodeAs<ExecutorInvite>(*raw)) r.invite = std::move(*inv);
      else r.err = Error::New(std::string(kExecBadReply));
    } else {
      if (auto snap = decodeAs<executor::Snapshot>(*raw)) r.snapshot = std::move(*snap);
      else r.err = Error::New(std::string(kExecBadReply));
    }
    (void)queue->TrySend(std::move(r));  // one slot, one request in flight: never full
    if (invalidate) invalidate();
  });
}

void ExecutorScreen::Poll(const ExecutorScreenLink& link) {
  if (!result) return;
  std::optional<ExecutorReply> got = result->TryRecv();
  if (!got) return;
  ExecutorReply& r = *got;
  busy = false;
  bool manual = false;
  if (r.action == "list") {
    manual = manualRefresh;
    manualRefresh = false;
  }
  if (r.server != server || r.generation != generation || !atGeneration(link.host(server), generation)) {
    stale = true;
    if (policyPending) policyMessage = std::string(kPolicyUnconfirmed);
    dropForLink();
    return;
  }
  if (r.err) {
    if (policyPending) policyMessage = std::string(kPolicyUnconfirmed);
    err = r.err->Message();
    stale = true;
    // A screen check the agent no longer knows has ended: asking for it
    // again at every poll could never succeed.
    const RpcErrorInfo* refused = r.err->rpc();
    if (r.action == "jobs/get" && r.expectedJob == screenJob && refused != nullptr &&
        (refused->message == "job_not_found" || refused->message == "executor_not_found")) {
      screenJob.clear();
    }
    dropForLink();
    return;
  }
  const int64_t now = Now(link);
  if (r.action == "invite") {
    const ExecutorInvite& inv = r.invite;
    if (!inv.URL.empty() && inv.ExpiresAt > now && !inv.ServerFingerprint.empty()) {
      invitation = inv;
      pairing = true;
    } else {
      err = std::string(kExecutorsBadInvite);
    }
    return;
  }
  if (r.action == "jobs/get") {
    executor::Job& job = r.job;
    if (job.ID.empty() || job.ID != r.expectedJob) {
      err = std::string(kExecutorsOtherJob);
      stale = true;
      return;
    }
    jobResults[job.ID] = job;
    for (executor::Job& j : snapshot.Jobs) {
      if (j.ID == job.ID) j = job;
    }
    if (job.ID != screenJob) return;
    if (job.State == "failed" || job.State == "cancelled" || job.State == "unknown") {
      err = "Проверка экрана завершилась: " + executorState(job.State);
      screenJob.clear();
      return;
    }
    if (job.ExecutorID != selected || job.State != "succeeded") return;
    std::optional<ExecutorFrame> f;
    if (!job.Result.empty()) f = decodeAs<ExecutorFrame>(job.Result);
    if (f && executorFrameFresh(now, *f)) {
      frame = *f;
      frameExecutor = job.ExecutorID;
      frameImage.reset();
      if (!f->Data.empty() && int64_t(f->Data.size()) < kMaxFrameData) {
        auto bytes = cloud::Base64Decode(f->Data, cloud::Base64Form::kStd);
        if (bytes && link.imageSize) {
          if (auto size = link.imageSize(*bytes); size && size->first > 0 && size->second > 0 &&
                                                  size->first <= kMaxFrameSide && size->second <= kMaxFrameSide &&
                                                  size->first * size->second <= kMaxFramePixels) {
            frameImage = std::move(*bytes);
          }
        }
      }
    } else {
      err = std::string(kExecutorsNoFrame);
    }
    screenJob.clear();
    return;
  }
  executor::Snapshot& snap = r.snapshot;
  if (snap.SnapshotAt < 1 || snap.SnapshotAt > now + 5 || snap.SnapshotAt < now - 60 ||
      snap.Revision < revisionFloor) {
    err = std::string(kExecutorsOldState);
    if (policyPending) policyMessage = std::string(kPolicyUnconfirmed);
    stale = true;
    return;
  }
  for (executor::Job& j : snap.Jobs) {
    auto it = jobResults.find(j.ID);
    if (it != jobResults.end() && it->second.Revision == j.Revision && it->second.ExecutorID == j.ExecutorID) {
      j = it->second;
    }
  }
  snapshot = std::move(snap);
  revisionFloor = snapshot.Revision;
  const bool ruleChange = r.action == "system-powershell/rules/update" || r.action == "privileged/rules/update" ||
                          r.action == "rules/update";
  if (ruleChange || (r.action == "privileged/approvals/decide" && policyPending) || (r.action == "list" && manual)) {
    reconcilePolicy();
    if (r.action == "list" && manual && policyPending) {
      policyPending.reset();
      policyMessage = std::string(kPolicyGivenUp);
    }
  }
  manualRefresh = false;
  received = link.clock->Now();
  stale = false;
  if (!pendingOperationID.empty()) {
    for (const executor::Job& j : snapshot.Jobs) {
      if (j.OperationID != pendingOperationID) continue;
      if (j.Operation.Kind == executor::kKindScreen) screenJob = j.ID;
      pendingOperationID.clear();
      break;
    }
  }
  if (selected.empty() && !snapshot.Executors.empty()) selected = snapshot.Executors.front().ID;
  if (r.action != "list") {
    editing.clear();
    newTask = false;
    scenarioForm = false;
    confirmation.reset();
  }
}

void ExecutorScreen::BeginFrame(const ExecutorScreenLink& link, const std::string& first_server) {
  const TimePoint now = link.clock->Now();
  if (server.empty() && !first_server.empty()) {
    server = first_server;
    if (auto h = link.host(server); h.exists) generation = h.generation;
  }
  Poll(link);
  const ExecutorScreenLink::HostView h = link.host(server);
  if (h.exists && h.generation != generation && !busy) {
    generation = h.generation;
    revisionFloor = 0;
    stale = true;
    dropForLink();
    invitation = ExecutorInvite{};
  }
  if (!atGeneration(h, generation)) {
    stale = true;
    dropForLink();
    invitation = ExecutorInvite{};
  }
  const bool system = systemConfirmation();
  const Duration every = system ? std::chrono::seconds(1) : kPollEvery;
  if (atGeneration(h, generation) && !busy && editing.empty() && !newTask && (!confirmation || system) &&
      (!lastPoll || now - *lastPoll > every)) {
    lastPoll = now;
    if (!system && !screenJob.empty() && Fresh(link)) {
      Request(link, "jobs/get", Json{{"jobId", screenJob}});
    } else {
      Request(link, "list");
    }
  }
}

void ExecutorScreen::SwitchServer(const ExecutorScreenLink& link, const std::string& id) {
  if (id.empty() || id == server) return;
  std::map<std::string, ExecutorPolicyState> owners = std::move(policyOwners);
  owners[server] = ExecutorPolicyState{policyPending, policyMessage};
  *this = ExecutorScreen{};
  stale = true;
  server = id;
  policyOwner = id;
  if (auto it = owners.find(id); it != owners.end()) {
    policyPending = it->second.pending;
    policyMessage = it->second.message;
  }
  policyOwners = std::move(owners);
  if (auto h = link.host(id); h.exists) generation = h.generation;
  if (link.invalidate) link.invalidate();
}

void ExecutorScreen::reconcilePolicy() {
  if (!policyPending || policyOwner != server) return;
  const Json& p = *policyPending;
  if (flagOf(p, "systemPowerShellRule")) {
    if (snapshot.SystemPowerShellVersion != executor::kSystemPowerShellVersion) return;
    const std::string executorID = textOf(p, "executorId");
    for (const executor::SystemPowerShellRule& rule : snapshot.SystemPowerShellRules) {
      if (systemPowerShellRuleValid(rule) && rule.ExecutorID == executorID &&
          settles(p, rule.ID, rule.Revision, rule.State)) {
        policyPending.reset();
        policyMessage = "Разрешение SYSTEM обновлено. Уже переданная команда может завершиться; выполненное не отменяется.";
        return;
      }
    }
    policyMessage = "Результат SYSTEM не подтверждён. Обновите список вручную; действие автоматически не повторяется.";
    return;
  }
  if (flagOf(p, "execRule")) {
    if (snapshot.ExecRulesVersion != executor::kExecRulesVersion) return;
    for (const executor::ExecRule& rule : snapshot.ExecRules) {
      if (execRuleValid(rule) && settles(p, rule.ID, rule.Revision, rule.State)) {
        const bool pause = textOf(p, "decision") == "pause";
        policyPending.reset();
        policyMessage = pause ? "Разрешение приостановлено. Та же команда снова приходит карточкой."
                              : "Разрешение отозвано. Следующий запуск этой команды потребует подтверждения. Уже "
                                "выполненное не отменяется.";
        return;
      }
    }
    policyMessage = std::string(kPolicyUnconfirmed);
    return;
  }
  if (snapshot.PrivilegedPolicyVersion != executor::kPrivilegedPolicyVersion) return;
  const std::string decision = textOf(p, "decision");
  auto same = [&](const char* key, const std::string& value) {
    const Json* v = Member(p, key);
    return v != nullptr && v->is_string() && v->get<std::string>() == value;
  };
  for (const executor::PrivilegedRule& rule : snapshot.PrivilegedRules) {
    if (!privilegedRuleValid(rule)) continue;
    const bool match = decision == "approve_always"
                           ? same("approvalId", rule.CreatedFromApprovalID) &&
                                 same("envelopeHash", rule.CreatedFromEnvelopeHash) &&
                                 same("executorId", rule.ExecutorID) && same("brokerId", rule.BrokerID) &&
                                 same("ownerGeneration", rule.OwnerGeneration) &&
                                 same("actionKind", rule.ActionKind) && same("targetDomain", rule.TargetDomain)
                           : settles(p, rule.ID, rule.Revision, rule.State);
    if (!match) continue;
    policyPending.reset();
    policyMessage = decision == "approve_always"
                        ? "Постоянное разрешение сохранено. Результат текущего действия указан в задании."
                    : decision == "pause"
                        ? "Разрешение приостановлено. Уже переданное действие может выполняться."
                        : "Разрешение отозвано. Следующий запрос потребует подтверждения. Остановка исполнителя не "
                          "подтверждена.";
    return;
  }
  policyMessage = std::string(kPolicyUnconfirmed);
}

std::string executorState(std::string_view state) {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"", "Неизвестно"},
      {"unknown", "Неизвестно"},
      {"bound", "Привязан"},
      {"approved", "Привязан"},
      {"online", "В сети"},
      {"offline", "Нет связи"},
      {"connecting", "Подключается"},
      {"pending", "Ждёт владельца"},
      {"awaiting_approval", "Ждёт подтверждения"},
      {"accepted", "Принято"},
      {"running", "Выполняется"},
      {"succeeded", "Завершено"},
      {"failed", "Ошибка"},
      {"cancelled", "Отменено"},
      {"revoked", "Отозван"},
      {"locked", "Заблокирован"},
      {"available", "Доступен"},
      {"no_session", "Нет графического сеанса"},
      {"paused", "Пауза — локальный ввод"},
      {"gui_paused", "Пауза — локальный ввод"},
      {"local_input", "Пауза — локальный ввод"},
      {"unsupported", "Поддержка не подтверждена"},
  };
  auto it = labels.find(state);
  return it != labels.end() ? it->second : Shown(state, false);
}

std::string executorDate(int64_t unix_seconds) {
  if (unix_seconds <= 0) return "неизвестно";
  const time_t t = time_t(unix_seconds);
  const std::tm tm = platform::LocalTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m %H:%M:%S", &tm);
  return buf;
}

std::string executorOperationText(const executor::Operation& op) {
  if (op.Kind == executor::kKindSystemPowerShell) {
    return "SYSTEM · фоновый PowerShell · без окна и UAC · таймаут " + std::to_string(op.TimeoutSeconds) + " с\n" +
           Shown(op.Text, true);
  }
  Json j = Json::object();
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  auto num = [&](const char* k, int64_t v) {
    if (v != 0) j[k] = v;
  };
  put("guiSessionId", op.GUISessionID);
  j["kind"] = op.Kind;
  if (!op.Argv.empty()) j["argv"] = op.Argv;
  put("cwd", op.Cwd);
  put("path", op.Path);
  num("offset", op.Offset);
  num("limit", op.Limit);
  put("data", op.Data);
  put("resource", op.Resource);
  num("timeoutSeconds", op.TimeoutSeconds);
  put("sessionId", op.SessionID);
  put("frameId", op.FrameID);
  num("x", op.X);
  num("y", op.Y);
  put("button", op.Button);
  put("text", op.Text);
  put("key", op.Key);
  return Shown(DumpJson(j, {.indent = 2}), true);
}

}  // namespace nolt::core
