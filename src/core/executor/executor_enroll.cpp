#include "core/executor/executor_enroll.h"

#include <chrono>
#include <ctime>

#include "base/text/strings.h"
#include "core/executor/executor.h"
#include "platform/local_time.h"

#ifndef NOLT_DOWNLOAD_HOST
#define NOLT_DOWNLOAD_HOST "nolt.app"
#endif

namespace nolt::core {

std::string_view BrokerDownloadHost() { return NOLT_DOWNLOAD_HOST; }

namespace {

int64_t unixOf(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool online(const ExecutorScreenLink& link, const std::string& server, int64_t generation) {
  const ExecutorScreenLink::HostView h = link.host(server);
  return h.exists && h.online && h.generation == generation;
}

}  // namespace

const JsonFields<EnrollView>& EnrollView::JsonFieldsOf() {
  static const JsonFields<EnrollView> f = JsonFields<EnrollView>()
      .Add("executorId", &EnrollView::ExecutorID)
      .Add("ownerKeyDigest", &EnrollView::OwnerKeyDigest)
      .Add("state", &EnrollView::State)
      .Add("expiresAt", &EnrollView::ExpiresAt)
      .Add("codePrefix", &EnrollView::CodePrefix)
      .Add("brokerId", &EnrollView::BrokerID)
      .Add("brokerFingerprint", &EnrollView::BrokerFingerprint);
  return f;
}

bool EnrollState::Reset(const std::string& srv, int64_t gen, const std::string& exec) {
  if (made && srv == server && gen == generation && exec == executor) return false;
  EnrollState fresh;
  fresh.busy = busy;
  fresh.result = result;
  fresh.server = srv;
  fresh.generation = gen;
  fresh.executor = exec;
  fresh.made = true;
  *this = std::move(fresh);
  return true;
}

void EnrollState::Request(const ExecutorScreenLink& link, const std::string& action, Json params) {
  if (busy || !online(link, server, generation)) return;
  if (!result) result = std::make_shared<Chan<EnrollReply>>(1);
  busy = true;
  if (action != "get") failure.clear();
  auto queue = result;
  auto call = link.call;
  auto invalidate = link.invalidate;
  link.go([queue, call, invalidate, server = server, generation = generation, executor = executor, action,
           params = std::move(params)] {
    EnrollReply r{.server = server, .executor = executor, .action = action, .generation = generation};
    auto raw = call(server, generation, "privileged/enrollment/" + action, params);
    if (!raw) {
      r.err = raw.error();
    } else if (!DecodeJson(raw->bytes(), r.view, kGoDecode)) {
      r.err = Error::New(std::string(kExecBadReply));
    }
    (void)queue->TrySend(std::move(r));  // one slot, one request in flight
    if (invalidate) invalidate();
  });
}

void EnrollState::Poll(const ExecutorScreenLink& link) {
  if (!result) return;
  if (std::optional<EnrollReply> r = result->TryRecv()) Apply(link.clock->Now(), *r);
}

void EnrollState::Apply(TimePoint now, const EnrollReply& r) {
  busy = false;
  if (r.server != server || r.generation != generation || r.executor != executor) return;
  if (r.err) {
    if (r.action != "get") failure = r.err->Message();
    return;
  }
  if (r.view.ExecutorID != r.executor) {
    failure = std::string(kEnrollOtherExecutor);
    return;
  }
  const std::string before = view.State;
  view = r.view;
  loaded = true;
  if (r.action != "get") failure.clear();
  if (r.action == "offer") {
    active = true;
    clearCode = true;
  }
  if (r.action == "cancel") active = false;
  if (view.State == "enrolled" && (before == "code" || r.action == "confirm")) {
    enrolledAt = now;
    active = false;
  }
  if (view.State == "code" && before != "code") clearCode = true;
}

EnrollPhase EnrollState::Phase(int64_t now) const {
  const bool waitingOrCode = view.State == "waiting" || view.State == "code";
  const bool live = waitingOrCode && (view.ExpiresAt <= 0 || view.ExpiresAt > now);
  if (!failure.empty() && !live) return EnrollPhase::kError;
  if (view.State == "enrolled") return EnrollPhase::kEnrolled;
  if (waitingOrCode) {
    if (!live) return EnrollPhase::kExpired;
    return view.State == "waiting" ? EnrollPhase::kWaiting : EnrollPhase::kCode;
  }
  return active ? EnrollPhase::kExpired : EnrollPhase::kNone;
}

TimePoint EnrollState::PollDue(const ExecutorScreenLink& link) {
  const TimePoint now = link.clock->Now();
  const EnrollPhase ph = Phase(unixOf(now));
  const Duration every = ph == EnrollPhase::kWaiting || ph == EnrollPhase::kCode ? std::chrono::seconds(3)
                                                                                 : std::chrono::seconds(15);
  if (online(link, server, generation) && !busy && (!lastPoll || now - *lastPoll >= every)) {
    lastPoll = now;
    Request(link, "get", Json{{"executorId", executor}});
  }
  return (lastPoll ? *lastPoll : now) + every;
}

std::optional<std::string> enrollSuffix(std::string_view text) {
  std::string s(TrimSpace(text));
  if (s.size() != 4) return std::nullopt;
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  return s;
}

std::optional<Json> enrollConfirmParams(const std::string& executor, std::string_view text) {
  auto suffix = enrollSuffix(text);
  if (!suffix) return std::nullopt;
  return Json{{"executorId", executor}, {"codeSuffix", *suffix}};
}

std::string enrollDate(TimePoint when, TimePoint now) {
  const time_t w = time_t(unixOf(when));
  const time_t n = time_t(unixOf(now));
  const std::tm a = platform::LocalTime(w);
  const std::tm b = platform::LocalTime(n);
  char buf[40];
  if (a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday) {
    std::strftime(buf, sizeof buf, "сегодня в %H:%M", &a);
  } else {
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &a);
  }
  return buf;
}

bool enrollDigestValid(std::string_view d) { return IsHexSha256(d); }

std::string enrollInstallCommand(std::string_view digest) {
  if (!enrollDigestValid(digest)) return "";
  return "\"%USERPROFILE%\\Downloads\\nolt-executor-broker-setup.exe\" /OWNER=" + std::string(digest);
}

}  // namespace nolt::core
