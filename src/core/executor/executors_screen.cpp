#include "core/executor/executors_screen.h"

#include <chrono>
#include <ctime>

#include "core/executor/executor.h"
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
    auto raw = call(server, generation, action, params);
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
  (void)manual;
  if (r.server != server || r.generation != generation || !atGeneration(link.host(server), generation)) {
    stale = true;
    dropForLink();
    return;
  }
  if (r.err) {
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
  if (atGeneration(h, generation) && !busy && editing.empty() && !newTask && !confirmation &&
      (!lastPoll || now - *lastPoll > kPollEvery)) {
    lastPoll = now;
    if (!screenJob.empty() && Fresh(link)) {
      Request(link, "jobs/get", Json{{"jobId", screenJob}});
    } else {
      Request(link, "list");
    }
  }
}

void ExecutorScreen::SwitchServer(const ExecutorScreenLink& link, const std::string& id) {
  if (id.empty() || id == server) return;
  *this = ExecutorScreen{};
  stale = true;
  server = id;
  if (auto h = link.host(id); h.exists) generation = h.generation;
  if (link.invalidate) link.invalidate();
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
  std::tm tm{};
  localtime_r(&t, &tm);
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
  return Shown(j.dump(2, ' ', false, Json::error_handler_t::replace), true);
}

}  // namespace nolt::core
