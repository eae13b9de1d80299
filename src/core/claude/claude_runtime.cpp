// The Claude runtime of each server: when its polling task runs, what it
// polls, and the copies of the controller's data that the interface reads
// under the core's lock.
#include "core/claude/claude_runtime.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <shared_mutex>

#include "core/core.h"
#include "remote/cloud/cloud_channel.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {


// Builds the record that syncClaude saves in state.ClaudeSessions. The session's status is not in
// it, so a session that goes from running to idle yields an equal record and causes no write. An
// empty model is left out rather than stored as "".
Json RefOf(const std::string& server_id, const ClaudeSession& s) {
  Json ref = Json::object();
  ref["serverId"] = server_id;
  ref["id"] = s.ID;
  ref["cwd"] = s.Cwd;
  if (!s.Model.empty()) ref["model"] = s.Model;
  ref["title"] = s.Title;
  return ref;
}

// Answers what the agent asks on the Claude connection (nothing is taken
// from it) so that its queue never fills.
void DrainEvents(const std::shared_ptr<rpc::Client>& client) {
  // The handler refers to its own client weakly; a strong pointer held there would form a cycle
  // and keep the client alive.
  client->Deliver(
      [weak = std::weak_ptr<rpc::Client>(client)](const rpc::Message& m) {
        // A request has both an id and a method. A notification has no id and a response has no
        // method, so neither gets an answer.
        if (m.ID.empty() || m.Method.empty()) return;
        if (auto c = weak.lock()) (void)c->Reject(m.ID, "method not found");
      },
      nullptr);
}

}  // namespace

// attempt counts from 1: attempt 1 waits kClaudeRetryFirst, attempt 2 twice that, attempt 3 four
// times, up to kClaudeRetryMax. An unknown-method error skips this ladder and gets its own fixed
// delay, whatever the attempt.
Duration ClaudeRetryDelay(int attempt, const Error& err) {
  if (IsUnknownMethod(err)) return kClaudeAbsentRetry;
  Duration d = kClaudeRetryFirst;
  // Stops doubling once the maximum is reached, so a large attempt count cannot overflow the
  // duration. The last doubling may overshoot, which the min below cuts back.
  for (int i = 1; i < attempt && d < kClaudeRetryMax; ++i) d *= 2;
  return std::min(d, kClaudeRetryMax);
}

// Fits cloud::ConnectClaude to the Dialer signature. The invitation and the step callback are
// ignored.
Dialer ClaudeRelayDialer() {
  return [](const Context& ctx, const cloud::Server& server, const cloud::Identity& identity,
            const cloud::Invitation*, const DialStep&) -> Result<std::shared_ptr<rpc::Transport>> {
    auto channel = cloud::ConnectClaude(ctx, server, identity, nullptr);
    if (!channel) return Fail(channel.error());
    return std::shared_ptr<rpc::Transport>(std::move(*channel));
  };
}

// dialClaude copies the dialer for each attempt, so a new one takes effect from the next dial and
// leaves a dial under way alone.
void Core::SetClaudeDialer(Dialer dial) {
  std::unique_lock lock(Mu);
  claudeDial_ = std::move(dial);
}

// Called by the controller through the callback that StartClaude gives it. What the dial needs is
// copied under the shared lock and the dial runs after it is released, so a slow network does not
// hold up users of Mu.
Result<std::shared_ptr<ClaudeConnection>> Core::dialClaude(const Context& ctx, const std::string& server_id) {
  // The server's address and identity as they are now, so that a server
  // paired again connects with its new record.
  cloud::Server address;
  std::string seed;
  Dialer dial;
  {
    std::shared_lock lock(Mu);
    const Server* s = findServerLocked(server_id);
    if (s == nullptr || stopped) return Fail(Error::New("claude_disconnected"));
    address = cloud::Server{s->Relay, s->ServerID, s->PublicKey};
    seed = s->Seed;
    dial = claudeDial_;
  }
  auto identity = cloud::NewIdentity(seed);
  if (!identity) return Fail(identity.error());
  auto transport = dial(ctx, address, *identity, nullptr, nullptr);
  if (!transport) return Fail(transport.error());
  auto client = rpc::Client::New(std::move(*transport), *clock_);
  client->StartKeepalive();
  DrainEvents(client);
  return std::shared_ptr<ClaudeConnection>(std::make_shared<ClientConnection>(std::move(client)));
}

// Does nothing for a server that is unknown, disabled or already started. State is prepared under
// Mu, while the connecting itself happens in a spawned task, so the caller does not wait for the
// network.
void Core::StartClaude(const std::string& server_id) {
  std::shared_ptr<ClaudeRuntime> rt;
  std::shared_ptr<Chan<int>> previous;
  std::shared_ptr<Chan<int>> done;
  Context run;
  {
    std::unique_lock lock(Mu);
    const Server* s = findServerLocked(server_id);
    if (s == nullptr || s->Disabled || stopped || !connectionsAllowedLocked()) return;
    auto found = Claude.find(server_id);
    // A set cancel is the mark of a started runtime. stopClaudeLocked empties it, which is what
    // lets a later start pass this test.
    if (found != Claude.end() && found->second->cancel) return;
    // A seed that yields no identity would fail in every dialClaude, so no runtime is started for
    // it.
    if (!cloud::NewIdentity(s->Seed)) return;
    auto [ctx, cancel_run] = Context::WithCancel(this->ctx);
    if (found == Claude.end()) found = Claude.emplace(server_id, std::make_shared<ClaudeRuntime>()).first;
    rt = found->second;
    // The channel of the preceding run, null on the first start. The new task waits on it before
    // using the controller, which both runs share.
    previous = rt->done;
    rt->Status = "connecting";
    rt->cancel = cancel_run;
    rt->run = ctx;
    rt->done = done = std::make_shared<Chan<int>>(1);
    rt->failures = 0;
    run = ctx;
    // The controller is made once per runtime and kept over stops and starts, so a restart reuses
    // the same object.
    if (!rt->Controller) {
      // The runtime owns the controller and the controller owns this callback; a strong pointer
      // here would close the circle and neither would be freed.
      std::weak_ptr<ClaudeRuntime> weak = rt;
      rt->Controller = std::make_shared<ClaudeSessionsController>(
          [this, server_id](const Context& c) { return dialClaude(c, server_id); },
          [this, server_id, weak] {
            if (auto r = weak.lock()) syncClaude(server_id, r);
          });
    }
    rebuildClaudeNavLocked();
    changed(false);
  }
  spawn([this, server_id, rt, previous, done, run] {
    if (previous) {
      (void)previous->Recv(run);
      if (run.Done()) {
        done->Close();
        return;
      }
    }
    runClaude(run, server_id, rt, done);
  });
}

// Makes one connection attempt and loads the first data. It does not loop: the next step,
// pollClaude or lostClaude, is handed on through afterClaude, so no task sits waiting between
// steps. While a next step is due, done stays open; it is closed where the run has ended.
void Core::runClaude(const Context& run, const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                     const std::shared_ptr<Chan<int>>& done) {
  const std::shared_ptr<ClaudeSessionsController> ctl = rt->Controller;
  if (!run.Done()) {
    // A Status is true on success, so "if (err)" below is the good path and "if (!err)" the
    // failure.
    Status err = ctl->Connect(run);
    if (err) {
      setClaudeStatus(server_id, rt, "connected", "");
      auto [cctx, cancel_catalogs] = Context::WithTimeout(run, kClaudeCallTimeout);
      // The two catalogs load side by side. The lambdas write to locals by reference, so the Wait
      // must come before this scope is left.
      WaitGroup both;
      Status models = Ok();
      Status projects = Ok();
      both.Add(2);
      Go([&] {
        models = ctl->LoadModels(cctx);
        both.Done();
      });
      Go([&] {
        projects = ctl->LoadProjects(cctx);
        both.Done();
      });
      both.Wait();
      // A catalog that fails to load does not end the connection; its message is recorded and the
      // result of List decides what follows.
      setClaudeCatalogErrors(server_id, rt, models, projects);
      // Uses the same context as the catalogs, so all three calls share one kClaudeCallTimeout.
      err = ctl->List(cctx);
      cancel_catalogs();
      // A refused reply leaves the connection up; the session keeps its error.
      if (!err && !claudeConnectionLost(err.error())) err = Ok();
    }
    // Asked again because a stop during the calls can make them fail; that must go to the closing
    // below and not be counted as a lost connection.
    if (!run.Done()) {
      if (err) {
        // Ticks start from 1: the list was just loaded, and tick 0 would pass the modulo test in
        // pollClaude and load it again.
        afterClaude(run, kClaudeTick, [this, run, server_id, rt, done] { pollClaude(run, server_id, rt, done, 1); });
      } else {
        lostClaude(run, server_id, rt, done, err.error());
      }
      return;
    }
  }
  ctl->Close();
  done->Close();
}

// One polling tick. Success schedules the same method with tick + 1; a lost connection goes to
// lostClaude, which later starts again at runClaude. A refused call leaves the connection in use.
void Core::pollClaude(const Context& run, const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                      const std::shared_ptr<Chan<int>>& done, int tick) {
  const std::shared_ptr<ClaudeSessionsController> ctl = rt->Controller;
  if (!run.Done()) {
    Status err = Ok();
    auto [tctx, cancel_tick] = Context::WithTimeout(run, kClaudeTickTimeout);
    std::string viewing;
    {
      std::shared_lock lock(Mu);
      viewing = Viewing;
    }
    // The whole list is asked for on one tick in kClaudeListEvery; the ticks between read single
    // sessions.
    if (tick % kClaudeListEvery == 0) {
      err = ctl->List(tctx);
      if (!err && !claudeConnectionLost(err.error())) err = Ok();
    }
    if (err) {
      for (const ClaudeSession& s : ctl->Sessions()) {
        // The session on view is read whatever its status, the others while they are running or
        // cancelling. An idle session that nobody views is skipped and waits for the next List.
        if (ClaudeKey(server_id, s.ID) != viewing && s.Status != "running" && s.Status != "cancelling") continue;
        err = ctl->Read(tctx, s.ID);
        if (!err && !claudeConnectionLost(err.error())) {
          err = Ok();  // this session alone is refused; the others go on
          continue;
        }
        // Still failed here means the connection is lost, so reading the remaining sessions would
        // be pointless.
        if (!err) break;
      }
    }
    cancel_tick();
    if (!run.Done()) {
      if (err) {
        afterClaude(run, kClaudeTick,
                    [this, run, server_id, rt, done, tick] { pollClaude(run, server_id, rt, done, tick + 1); });
      } else {
        lostClaude(run, server_id, rt, done, err.error());
      }
      return;
    }
  }
  // Connected and ended only by the stop.
  ctl->Close();
  done->Close();
}

// The failure count grows with each loss and picks the delay: the first loss waits for attempt 1,
// a second without a connection in between for attempt 2. setClaudeStatus puts it back to 0 on
// "connected".
void Core::lostClaude(const Context& run, const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                      const std::shared_ptr<Chan<int>>& done, const Error& err) {
  rt->Controller->Close();
  int failures = 0;
  {
    std::unique_lock lock(Mu);
    failures = ++rt->failures;
  }
  setClaudeStatus(server_id, rt, "disconnected", err.Message());
  afterClaude(run, ClaudeRetryDelay(failures, err), [this, run, server_id, rt, done] {
    runClaude(run, server_id, rt, done);
  });
}

// Runs step once in its own task, after d or as soon as the run ends, whichever comes first. The
// step is not dropped on a stop: runClaude and pollClaude check run.Done() themselves and then
// close the controller and done.
void Core::afterClaude(const Context& run, Duration d, std::function<void()> step) {
  // Held by the two callbacks; the first to come takes what they are held by
  // to the step's task, which lets it go (never inside a callback).
  struct Pending {
    std::mutex mu;
    std::function<void()> step;
    OnDoneHandle ended;
    std::shared_ptr<Timer> timer;
  };
  auto p = std::make_shared<Pending>();
  p->step = std::move(step);
  // Keeps the task count above zero while nothing but the timer is pending. fire calls Done after
  // its spawn, so the count does not drop in between.
  tasks_.Add();  // until the step is started
  auto fire = [this, p] {
    std::function<void()> step;
    auto ended = std::make_shared<OnDoneHandle>();
    std::shared_ptr<Timer> timer;
    {
      std::lock_guard lk(p->mu);
      // The timer and the end of the run may both fire; the second finds the step taken and
      // leaves.
      if (!p->step) return;
      step = std::exchange(p->step, nullptr);
      *ended = std::move(p->ended);
      timer = std::move(p->timer);
    }
    spawn([step = std::move(step), ended = std::move(ended), timer = std::move(timer)] {
      if (timer) timer->Stop();
      ended->Reset();
      step();
    });
    tasks_.Done();
  };
  // The end is watched before the timer is armed: once the timer is pending
  // (what a test waits for before moving a fake clock) both are in place.
  OnDoneHandle ended = run.OnDone(fire);
  std::shared_ptr<Timer> timer = run.clock().AfterFunc(d, fire);
  // fire may have run between the arming above and this lock. A step still present shows that it
  // has not, and the handles can then be left for it to take.
  std::unique_lock lk(p->mu);
  if (p->step) {
    p->ended = std::move(ended);
    p->timer = std::move(timer);
    return;
  }
  // Already started: what was armed goes here.
  lk.unlock();
  timer->Stop();
}

// Reports from an outdated run are dropped: the map must still hold this very runtime and it must
// not be stopped. Otherwise a late failure could overwrite the state that a stop has set.
void Core::setClaudeStatus(const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                           const std::string& status, const std::string& error) {
  std::unique_lock lock(Mu);
  auto it = Claude.find(server_id);
  if (it == Claude.end() || it->second != rt || !rt->cancel) return;
  if (rt->Status == status && rt->Error == error) return;
  rt->Status = status;
  rt->Error = error;
  if (status == "connected") rt->failures = 0;
  rebuildClaudeNavLocked();
  changed(false);
}

// A catalog that loaded gives an empty message, which clears the error of an earlier attempt.
// Nothing is announced when both messages are unchanged.
void Core::setClaudeCatalogErrors(const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                                  const Status& models, const Status& projects) {
  std::unique_lock lock(Mu);
  auto it = Claude.find(server_id);
  if (it == Claude.end() || it->second != rt) return;
  const std::string m = models ? "" : models.error().Message();
  const std::string p = projects ? "" : projects.error().Message();
  if (rt->ModelError == m && rt->ProjectError == p) return;
  rt->ModelError = m;
  rt->ProjectError = p;
  changed(false);
}

// The controller's callback: copies its data into the runtime for readers under Mu. The copies are
// taken before Mu is locked, so the controller is not called with the core's lock held.
void Core::syncClaude(const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt) {
  const std::shared_ptr<ClaudeSessionsController> ctl = rt->Controller;
  if (!ctl) return;
  std::vector<ClaudeSession> sessions = ctl->Sessions();
  std::vector<ClaudeModelOption> models = ctl->Models();
  std::vector<std::string> projects = ctl->Projects();
  std::unique_lock lock(Mu);
  auto it = Claude.find(server_id);
  if (it == Claude.end() || it->second != rt || stopped) return;
  rt->Sessions = std::move(sessions);
  ModelsRev += 1;
  // A callback can arrive after the stop. The sessions are still taken, but the catalogs stay
  // empty, as stopClaudeLocked left them.
  if (rt->cancel) {
    rt->Models = std::move(models);
    rt->Projects = std::move(projects);
  } else {
    rt->Models.clear();
    rt->Projects.clear();
  }
  // Only a changed reference is worth a write of the state file.
  bool save = false;
  for (const ClaudeSession& s : rt->Sessions) {
    Json ref = RefOf(server_id, s);
    // For a new session operator[] creates a null slot, which differs from the record and so leads
    // to a save. Sessions gone from the controller's list keep their saved record here.
    Json& slot = state.ClaudeSessions[ClaudeKey(server_id, s.ID)];
    if (slot != ref) {
      slot = std::move(ref);
      save = true;
    }
  }
  rebuildClaudeNavLocked();
  changed(save);
}

// The runtime stays in the map, so its sessions remain listed and a later start finds its
// controller. Close runs after Mu is released, because syncClaude locks Mu and a callback from
// within Close would otherwise deadlock.
void Core::StopClaude(const std::string& server_id) {
  std::shared_ptr<ClaudeSessionsController> ctl;
  {
    std::unique_lock lock(Mu);
    auto it = Claude.find(server_id);
    if (it == Claude.end()) return;
    stopClaudeLocked(*it->second);
    ctl = it->second->Controller;
    rebuildClaudeNavLocked();
    changed(false);
  }
  if (ctl) ctl->Close();
}

// The caller holds Mu for writing, and rebuilds the navigation afterwards. Cancelling also wakes a
// step waiting in afterClaude, which then finishes the run. The done channel is left in place for
// the next start to wait on.
void Core::stopClaudeLocked(ClaudeRuntime& rt) {
  Mu.AssertWriteHeld();
  if (rt.cancel) rt.cancel();
  rt.cancel = nullptr;
  rt.run = Context();
  rt.Status = "disconnected";
  rt.Models.clear();
  ModelsRev += 1;
  rt.Projects.clear();
}

// The ids are copied first, since StopClaude takes Mu itself and may not be called under this
// lock. A server forgotten in between is simply not found.
void Core::StopAllClaude() {
  std::vector<std::string> ids;
  {
    std::shared_lock lock(Mu);
    for (const auto& [id, rt] : Claude) ids.push_back(id);
  }
  for (const std::string& id : ids) StopClaude(id);
}

// Cancels without closing the controllers, since Mu is held; the woken runs close them at their
// end.
void Core::expireClaudeRuntimesLocked() {
  Mu.AssertWriteHeld();
  for (auto& [id, rt] : Claude) stopClaudeLocked(*rt);
  rebuildClaudeNavLocked();
}

// Steps still running keep the erased runtime alive through their own pointers, but their updates
// no longer match the map and are dropped. No changed call is made here, so announcing and saving
// are left to the caller.
void Core::forgetClaudeServerLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  if (auto it = Claude.find(server_id); it != Claude.end()) {
    stopClaudeLocked(*it->second);
    Claude.erase(it);
  }
  // Sessions are matched by the server id in their record. A draft is plain text, so its server
  // has to be read from the key.
  std::erase_if(state.ClaudeSessions, [&](const auto& e) { return StrAt(e.second, "serverId") == server_id; });
  std::erase_if(state.ClaudeDrafts, [&](const auto& e) { return SplitClaudeKey(e.first).first == server_id; });
  forgetRuntimeHandoffsLocked(server_id);
  rebuildClaudeNavLocked();
}

// Returns a shared pointer, so the controller outlives a concurrent forgetClaudeServerLocked. Null
// when the server has no runtime; callers must check.
std::shared_ptr<ClaudeSessionsController> Core::ClaudeController(const std::string& server_id) const {
  std::shared_lock lock(Mu);
  auto it = Claude.find(server_id);
  return it == Claude.end() ? nullptr : it->second->Controller;
}

// Blocks the caller until the calls end or the timeout passes. Its context does not descend from
// the run, so a stop does not cancel it. The status returned is that of the models; a projects
// error is visible through the runtime, and the result of List is ignored.
Status Core::RefreshClaude(const std::string& server_id) {
  auto ctl = ClaudeController(server_id);
  if (!ctl) return Fail(Error::New("Claude: подключение недоступно"));
  auto [ctx, cancel_refresh] = Context::WithTimeout(Context::Background(*clock_), kClaudeCallTimeout);
  Status models = Ok();
  Status projects = Ok();
  WaitGroup both;
  both.Add(2);
  Go([&] {
    models = ctl->LoadModels(ctx);
    both.Done();
  });
  Go([&] {
    projects = ctl->LoadProjects(ctx);
    both.Done();
  });
  both.Wait();
  std::shared_ptr<ClaudeRuntime> rt;
  {
    std::shared_lock lock(Mu);
    if (auto it = Claude.find(server_id); it != Claude.end()) rt = it->second;
  }
  if (rt) setClaudeCatalogErrors(server_id, rt, models, projects);
  (void)ctl->List(ctx);
  cancel_refresh();
  return models;
}

void Core::ViewClaude(const std::string& key) {
  if (!IsClaudeKey(key)) return;
  {
    std::unique_lock lock(Mu);
    // Set before the read below, so the polling ticks follow this session even if that read fails.
    Viewing = key;
    changed(false);
  }
  const auto [server_id, session_id] = SplitClaudeKey(key);
  auto ctl = ClaudeController(server_id);
  if (!ctl) return;
  auto [ctx, cancel_view] = Context::WithTimeout(Context::Background(*clock_), kClaudeCallTimeout);
  (void)ctl->Read(ctx, session_id);
  cancel_view();
}

// Prefers the runtime's copy. Without one it builds a session from the saved record with the
// status "disconnected", so sessions known from an earlier run can be shown before any connection.
// Empty when neither has the key.
std::optional<ClaudeSession> Core::ClaudeSessionLocked(const std::string& key) const {
  Mu.AssertHeld();
  const auto [server_id, session_id] = SplitClaudeKey(key);
  if (server_id.empty()) return std::nullopt;
  if (auto it = Claude.find(server_id); it != Claude.end()) {
    for (const ClaudeSession& s : it->second->Sessions) {
      if (s.ID == session_id) return s;
    }
  }
  auto ref = state.ClaudeSessions.find(key);
  if (ref == state.ClaudeSessions.end()) return std::nullopt;
  ClaudeSession s;
  s.ID = StrAt(ref->second, "id");
  s.Cwd = StrAt(ref->second, "cwd");
  s.Model = StrAt(ref->second, "model");
  s.Title = StrAt(ref->second, "title");
  s.Status = "disconnected";
  return s;
}

// Must follow each change to the runtimes' sessions or the saved records, from which it is built.
// Live sessions replace saved records with the same key, and the map keeps the result in key
// order.
void Core::rebuildClaudeNavLocked() {
  Mu.AssertWriteHeld();
  std::map<std::string, Json> refs = state.ClaudeSessions;
  for (const auto& [id, rt] : Claude) {
    for (const ClaudeSession& s : rt->Sessions) refs[ClaudeKey(id, s.ID)] = RefOf(id, s);
  }
  claudeNav_.clear();
  for (const auto& [key, ref] : refs) {
    const auto session = ClaudeSessionLocked(key);
    const std::string status = session ? session->Status : "";
    // These three statuses become "active"; anything else, such as "disconnected", becomes
    // "notLoaded".
    const bool active = status == "running" || status == "cancelling" || status == "starting";
    Thread t;
    t.Runtime = std::string(kClaudeRuntime);
    t.ServerID = StrAt(ref, "serverId");
    t.Data = Json{{"id", StrAt(ref, "id")},
                  {"cwd", StrAt(ref, "cwd")},
                  {"name", StrAt(ref, "title")},
                  {"status", Json{{"type", active ? "active" : "notLoaded"}}}};
    claudeNav_.emplace(key, std::move(t));
  }
}

// The pointers lead into claudeNav_, which the next rebuild clears, so they may be used only while
// the caller still holds Mu. An empty server_id selects all servers.
std::vector<const Thread*> Core::ClaudeNavigationLocked(const std::string& server_id) const {
  Mu.AssertHeld();
  std::vector<const Thread*> out;
  for (const auto& [key, t] : claudeNav_) {
    if (server_id.empty() || t.ServerID == server_id) out.push_back(&t);
  }
  return out;
}

void Core::SetClaudeDraft(const std::string& key, const std::string& text) {
  // The key must have at least one character after the runtime name and its separator; a bare
  // prefix names no session.
  if (!IsClaudeKey(key) || key.size() <= kClaudeRuntime.size() + 1) return;
  std::unique_lock lock(Mu);
  auto it = state.ClaudeDrafts.find(key);
  if (it != state.ClaudeDrafts.end() && it->second == text) return;
  state.ClaudeDrafts[key] = text;
  changed(true);
}

// Sends the saved draft as a turn. Mu is released during the controller calls, so the draft can
// change meanwhile; it is cleared after success, and a failure leaves it for another try.
Status Core::SendClaudeDraft(const Context& ctx, const std::string& key, std::shared_ptr<ClaudeAction>* open) {
  const auto [server_id, session_id] = SplitClaudeKey(key);
  auto ctl = ClaudeController(server_id);
  if (!ctl) return Fail(Error::New("claude_disconnected"));
  std::string text;
  {
    std::shared_lock lock(Mu);
    text = ClaudeDraftLocked(key);
  }
  auto scope = ctl->Capture(session_id, nullptr);
  if (!scope) return Fail(scope.error());
  auto action = ctl->PrepareTurn(*scope, std::nullopt, text, "", false, false);
  if (!action) return Fail(action.error());
  auto sent = ctl->Execute(ctx, *action);
  if (!sent) {
    // Sent but not confirmed: the turn may have started, so the action is not released but handed
    // to the caller through open. In the other failures it is released at once.
    if ((*action)->Dispatched() && !(*action)->Confirmed()) {
      if (open != nullptr) *open = *action;
    } else {
      ctl->Release(*action);
    }
    return Fail(sent.error());
  }
  std::unique_lock lock(Mu);
  // A text typed meanwhile stays.
  if (auto it = state.ClaudeDrafts.find(key); it != state.ClaudeDrafts.end() && it->second == text) {
    it->second.clear();
    changed(true);
  }
  return Ok();
}

std::string Core::ClaudeDraftLocked(const std::string& key) const {
  Mu.AssertHeld();
  auto it = state.ClaudeDrafts.find(key);
  return it == state.ClaudeDrafts.end() ? "" : it->second;
}

}  // namespace nolt::core
