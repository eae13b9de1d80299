// Desktop control sessions: the per-server copy of the sessions the agent
// lists, the merge of a list into it, the 10 s reload while one is open, the
// user's decision confirmed by a fresh list, and the queries the interface
// reads.
#include <algorithm>
#include <chrono>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

constexpr Duration kListTimeout = std::chrono::seconds(15);
constexpr Duration kReload = std::chrono::seconds(10);

int64_t unixNow(Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

std::shared_ptr<const GUISession> copyWith(const GUISession& s, const std::function<void(GUISession&)>& change) {
  auto next = std::make_shared<GUISession>(s);
  change(*next);
  return next;
}

void sortByCreation(std::vector<std::shared_ptr<const GUISession>>& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a->Session.CreatedAt != b->Session.CreatedAt) return a->Session.CreatedAt < b->Session.CreatedAt;
    return a->Key() < b->Key();
  });
}

}  // namespace

const JsonFields<GUISessionSnapshot>& GUISessionSnapshot::JsonFieldsOf() {
  static const JsonFields<GUISessionSnapshot> f = JsonFields<GUISessionSnapshot>()
      .Add("guiSessionsVersion", &GUISessionSnapshot::GUISessionsVersion)
      .Add("guiSessions", &GUISessionSnapshot::GUISessions, kFieldOmitEmpty)
      .Add("executors", &GUISessionSnapshot::Executors, kFieldOmitEmpty)
      .Add("snapshotAt", &GUISessionSnapshot::SnapshotAt);
  return f;
}

bool guiTerminal(std::string_view state) { return state == "rejected" || state == "revoked" || state == "closed"; }

bool guiKnownState(std::string_view state) { return state == "pending" || state == "active" || guiTerminal(state); }

std::string GUISession::Key() const { return ExecutorApprovalKey(ServerID, Session.ID); }

bool GUISession::Pending(int64_t now) const {
  return Session.State == "pending" && Session.ExpiresAt > now;
}

bool GUISession::ExecutorReady() const {
  return Executor.ID == Session.ExecutorID && Executor.Generation == Session.Generation &&
         Executor.ConnectionState == "online" && Executor.AccessEnabled && Executor.BindingState == "approved" &&
         Executor.Permissions.GUI;
}

std::string GUISession::Title() const {
  return "Управление компьютером «" + Shown(Session.ExecutorName, false) + "»";
}

std::string GUISession::Outcome(int64_t now) const {
  const std::string& st = Session.State;
  if (st == "pending") return Pending(now) ? "Нужно разрешение на управление" : "Срок подтверждения истёк";
  if (st == "revoked") return "Управление остановлено";
  if (st == "rejected") return "Управление отклонено";
  if (st == "active") return "Управление разрешено";
  const std::string& r = Session.ClosedReason;
  if (r == "stopped") return "Управление остановлено";
  if (r == "restarted" || r == "agent_restarted" || r == "owner_restarted" || r == "executor_reconnected") {
    return "Сеанс завершён · агент перезапущен";
  }
  if (r == "disconnected" || r == "executor_disconnected") return "Сеанс завершён · компьютер отключён";
  if (r == "gui_disabled" || r == "access_changed" || r == "binding_changed") return "Сеанс завершён · доступ изменён";
  if (r == "gui_session_expired") return "Срок подтверждения истёк";
  return "Сеанс завершён";
}

bool Core::GUISessionCurrent(const GUISession& session) const {
  Mu.AssertHeld();
  auto h = hosts.find(session.ServerID);
  if (h == hosts.end() || h->second->Status != HostOnline || h->second->Generation != session.HostGeneration ||
      h->second->guiUnsupported) {
    return false;
  }
  auto it = GUISessions.find(session.Key());
  return it != GUISessions.end() && it->second.get() == &session;
}

std::vector<std::shared_ptr<const GUISession>> Core::GUISessionsFor(const std::string& key) const {
  Mu.AssertHeld();
  std::vector<std::shared_ptr<const GUISession>> out;
  for (const auto& [k, s] : GUISessions) {
    auto h = hosts.find(s->ServerID);
    if (h != hosts.end() && h->second->guiUnsupported) continue;
    if (dialogueKeyLocked(s->ServerID, s->Session.ThreadID) == key) out.push_back(s);
  }
  sortByCreation(out);
  return out;
}

std::vector<std::shared_ptr<const GUISession>> Core::PendingGUISessions() const {
  Mu.AssertHeld();
  const int64_t now = unixNow(*clock_);
  std::vector<std::shared_ptr<const GUISession>> out;
  for (const auto& [k, s] : GUISessions) {  // the map is ordered by key
    if (!s->Pending(now)) continue;
    auto h = hosts.find(s->ServerID);
    if (h == hosts.end() || h->second->guiUnsupported) continue;
    if (!executorShownLocked(s->ServerID, s->Session.ThreadID)) continue;
    out.push_back(s);
  }
  return out;
}

bool Core::HasPendingGUISession(const std::string& key) const {
  for (const auto& s : PendingGUISessions()) {
    if (dialogueKeyLocked(s->ServerID, s->Session.ThreadID) == key) return true;
  }
  return false;
}

void Core::LoadGUISessions(const std::string& server_id) {
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return;
    host = it->second;
  }
  std::lock_guard sync(*host->guiSync);
  (void)loadGUISessions(server_id, host);
}

bool Core::loadGUISessions(const std::string& server_id, const std::shared_ptr<Host>& host) {
  auto link = client(server_id);
  if (!link) return false;
  {
    std::shared_lock lock(Mu);
    if (host->guiUnsupported) return false;
  }
  GUISessionSnapshot snap;
  const Status st =
      link->client->CallTimeout("nolt/executors/gui/list", RawJson::Of(Json::object()), &snap, kListTimeout);

  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  if (it == hosts.end() || it->second != host || host->client != link->client ||
      host->Generation != link->generation || host->Status != HostOnline) {
    return false;
  }
  if (!st) {
    if (ExecutorMethodMissing(st.error())) {
      host->guiUnsupported = true;
      changed(false);
      return false;
    }
    for (auto& [key, s] : GUISessions) {
      if (s->ServerID != server_id || guiTerminal(s->Session.State)) continue;
      s = copyWith(*s, [](GUISession& c) {
        c.Unknown = true;
        c.Error = std::string(kGUILoadFailed);
      });
    }
    scheduleGUISessionsLocked(server_id, host);
    changed(false);
    return false;
  }
  if (snap.GUISessionsVersion != executor::kGUISessionsVersion) {
    host->guiUnsupported = true;
    changed(false);
    return false;
  }
  std::vector<SharedText> touched = executorDialoguesLocked(server_id);
  mergeGUISessionsLocked(server_id, link->generation, std::move(snap.GUISessions), snap.Executors);
  scheduleGUISessionsLocked(server_id, host);
  changedExecutorDialoguesLocked(server_id, std::move(touched));
  return true;
}

void Core::mergeGUISessionsLocked(const std::string& server_id, int64_t generation,
                                  std::vector<executor::GUISession> sessions,
                                  const std::vector<executor::Executor>& executors) {
  Mu.AssertWriteHeld();
  const int64_t now = unixNow(*clock_);
  std::set<std::string> seen, listed;
  bool chime = false;
  for (executor::GUISession& wire : sessions) {
    if (!wire.ID.empty()) listed.insert(ExecutorApprovalKey(server_id, wire.ID));
    if (wire.ID.empty() || wire.ThreadID.empty() || wire.Generation.empty() || wire.Revision <= 0 ||
        !guiKnownState(wire.State)) {
      continue;
    }
    auto next = std::make_shared<GUISession>();
    next->ServerID = server_id;
    next->HostGeneration = generation;
    next->Session = std::move(wire);
    for (const executor::Executor& e : executors) {
      if (e.ID == next->Session.ExecutorID) {
        next->Executor = e;
        break;
      }
    }
    const std::string key = next->Key();
    auto it = GUISessions.find(key);
    if (it != GUISessions.end()) {
      const executor::GUISession& old = it->second->Session;
      const executor::GUISession& w = next->Session;
      if (old.Generation != w.Generation || old.ThreadID != w.ThreadID || old.ExecutorID != w.ExecutorID ||
          w.Revision < old.Revision || (guiTerminal(old.State) && !guiTerminal(w.State)) ||
          (w.Revision == old.Revision && w.State != old.State)) {
        continue;
      }
      if (it->second->HostGeneration == generation) next->Busy = it->second->Busy;
    } else if (next->Pending(now)) {
      chime = true;
    }
    seen.insert(key);
    GUISessions[key] = std::move(next);
  }
  // Not taken: an open session is no longer confirmed. A finished one that
  // the agent no longer lists is forgotten unless a decision on it is still
  // in flight.
  for (auto it = GUISessions.begin(); it != GUISessions.end();) {
    const GUISession& s = *it->second;
    if (s.ServerID != server_id || seen.contains(it->first)) {
      ++it;
      continue;
    }
    if (guiTerminal(s.Session.State)) {
      if (s.Busy.empty() && !listed.contains(it->first)) {
        it = GUISessions.erase(it);
        continue;
      }
    } else if (!s.Unknown) {
      it->second = copyWith(s, [](GUISession& c) { c.Unknown = true; });
    }
    ++it;
  }
  if (chime && !state.Settings.MuteSounds) {
    if (auto* chimer = dynamic_cast<Chimer*>(notifier.get())) chimer->Chime("request");
  }
}

void Core::scheduleGUISessionsLocked(const std::string& server_id, const std::shared_ptr<Host>& host) {
  Mu.AssertWriteHeld();
  if (host->guiTimer || host->guiUnsupported || stopped) return;
  const int64_t now = unixNow(*clock_);
  const bool open = std::any_of(GUISessions.begin(), GUISessions.end(), [&](const auto& e) {
    const GUISession& s = *e.second;
    return s.ServerID == server_id && (s.Pending(now) || s.Session.State == "active" || s.Unknown);
  });
  if (!open) return;
  const int64_t generation = host->Generation;
  auto self = std::make_shared<std::weak_ptr<Timer>>();  // no cycle through the callback
  std::weak_ptr<Host> weak = host;
  auto timer = clock_->AfterFunc(kReload, [this, self, weak, server_id, generation] {
    bool run = false;
    {
      std::unique_lock lock(Mu);
      auto h = weak.lock();
      if (h && h->guiTimer && h->guiTimer == self->lock()) {
        h->guiTimer.reset();
        auto it = hosts.find(server_id);
        run = it != hosts.end() && it->second == h && h->Generation == generation && h->Status == HostOnline &&
              !stopped;
      }
    }
    if (run) spawn([this, server_id] { LoadGUISessions(server_id); });
  });
  *self = timer;
  host->guiTimer = std::move(timer);
}

void Core::stopGUITimerLocked(Host& host) {
  if (host.guiTimer) host.guiTimer->Stop();
  host.guiTimer.reset();
}

Status Core::DecideGUISession(const std::shared_ptr<const GUISession>& session, std::string_view decision) {
  if (!session) return Fail(std::string(kGUIStateChanged));
  const GUISession& s = *session;
  std::shared_ptr<Host> host;
  {
    std::unique_lock lock(Mu);
    const int64_t now = unixNow(*clock_);
    const bool fits = (s.Pending(now) && (decision == "approve" || decision == "reject")) ||
                      (s.Session.State == "active" && decision == "revoke");
    if (!GUISessionCurrent(s) || !s.Busy.empty() || (s.Unknown && decision != "revoke") ||
        (decision == "approve" && !s.ExecutorReady()) || !fits) {
      return Fail(std::string(kGUIStateChanged));
    }
    GUISessions[s.Key()] = copyWith(s, [&](GUISession& c) {
      c.Busy = std::string(decision);
      c.Error.clear();
    });
    changed(false);
    host = hosts.at(s.ServerID);
  }
  std::lock_guard sync(*host->guiSync);
  Json params = Json::object();
  params["sessionId"] = s.Session.ID;
  params["revision"] = s.Session.Revision;
  params["decision"] = std::string(decision);
  GUISessionSnapshot reply;
  auto sent = CallExecutor(s.ServerID, s.HostGeneration, "gui/decide", params, reply);
  if (sent && reply.GUISessionsVersion == executor::kGUISessionsVersion) {
    std::unique_lock lock(Mu);
    auto it = hosts.find(s.ServerID);
    if (it != hosts.end() && it->second == host && host->Generation == s.HostGeneration &&
        host->Status == HostOnline) {
      mergeGUISessionsLocked(s.ServerID, s.HostGeneration, std::move(reply.GUISessions), reply.Executors);
    }
  }
  const bool merged = loadGUISessions(s.ServerID, host);

  std::unique_lock lock(Mu);
  const std::string key = s.Key();
  auto cur = GUISessions.find(key);
  auto h = hosts.find(s.ServerID);
  if (cur == GUISessions.end() || cur->second->HostGeneration != s.HostGeneration || h == hosts.end() ||
      h->second != host) {
    return Fail(std::string(kGUILinkChanged));
  }
  const GUISession& now = *cur->second;
  const std::string& st = now.Session.State;
  const bool confirmed = now.Session.Generation == s.Session.Generation && s.Session.Revision < now.Session.Revision &&
                         ((decision == "approve" && st == "active") || (decision == "reject" && st == "rejected") ||
                          (decision == "revoke" && guiTerminal(st)));
  std::string err;
  cur->second = copyWith(now, [&](GUISession& c) {
    c.Busy.clear();
    if (confirmed) return;
    c.Unknown = !merged || now.Unknown;
    c.Error = !sent ? sent.error().Message() : std::string(kGUINotConfirmed);
    err = c.Error;
  });
  scheduleGUISessionsLocked(s.ServerID, host);
  changed(false);
  if (confirmed) return {};
  return Fail(err);
}

}  // namespace nolt::core
