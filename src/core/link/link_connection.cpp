// Connection life: one task per enabled server dials through the relay,
// performs the handshake and starts the keepalive; the server's events are
// then handed on one at a time by pool tasks, and the end of the connection
// starts the task again, which reconnects with back-off.
#include "core/link/link_connection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "core/core.h"
#include "core/live/live_turns.h"
#include "remote/cloud/cloud_channel.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr std::string_view kInitialize = "initialize";
constexpr std::string_view kInitialized = "initialized";
constexpr std::string_view kHandshakeFailed = "Codex не ответил: ";
constexpr std::string_view kOnlineStep = "codex";

// Guards the string behind versionSlot; clientVersion returns a copy, so no reference to it
// outlives the lock.
std::mutex g_version_mu;
std::string& versionSlot() {
  static std::string version;
  return version;
}

// Whether run is the context stored as the host's task.
bool sameRun(const std::optional<Context>& stored, const Context& run) {
  // Compared by stop token, so a copy of a context counts as the same run while the context of a
  // later start does not.
  return stored && stored->StopToken() == run.StopToken();
}

}  // namespace

// [SECTION] Free helpers

Dialer RelayDialer() {
  return [](const Context& ctx, const cloud::Server& server, const cloud::Identity& identity,
            const cloud::Invitation* invitation, const DialStep& step) -> Result<std::shared_ptr<rpc::Transport>> {
    auto channel = cloud::Connect(ctx, server, identity, invitation, step);
    if (!channel) return Fail(channel.error());
    return std::shared_ptr<rpc::Transport>(std::move(*channel));
  };
}

Duration RetryDelay(int attempt) {
  // The clamp keeps the shift defined for any attempt number. Attempt 1 gives 2 s and attempt 3
  // gives 8 s; from 6 on it is 64 s, each held to kMaxRetryDelay.
  const int n = std::clamp(attempt, 0, 6);
  return std::min<Duration>(std::chrono::seconds(int64_t{1} << n), kMaxRetryDelay);
}

std::string humanDuration(Duration d) {
  // Rounded before the unit is chosen, so 59.6 s becomes 60 and is shown as 1 minute 0 seconds,
  // never as 60 seconds. 3725 s gives 1 hour 2 minutes.
  const int64_t total = std::chrono::round<std::chrono::seconds>(d).count();
  char buf[64];
  if (total < 60) {
    std::snprintf(buf, sizeof buf, "%lld с", static_cast<long long>(total));
  } else if (total < 3600) {
    std::snprintf(buf, sizeof buf, "%lld мин %lld с", static_cast<long long>(total / 60),
                  static_cast<long long>(total % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld ч %lld мин", static_cast<long long>(total / 3600),
                  static_cast<long long>(total % 3600 / 60));
  }
  return buf;
}

Json InitializeParams(std::string_view version) {
  Json info = Json::object();
  info["name"] = "nolt_desktop";
  info["title"] = "Nolt Desktop";
  info["version"] = std::string(version);
  Json caps = Json::object();
  caps["experimentalApi"] = true;
  Json params = Json::object();
  params["clientInfo"] = std::move(info);
  params["capabilities"] = std::move(caps);
  return params;
}

// Each handshake reads the version anew, so a change made while connected reaches a server with
// its next handshake.
void SetClientVersion(std::string version) {
  std::lock_guard lock(g_version_mu);
  versionSlot() = std::move(version);
}

std::string clientVersion() {
  std::lock_guard lock(g_version_mu);
  return versionSlot();
}

// [SECTION] Services

void Core::SetDialer(Dialer dial) {
  // runHost copies the dialer at the start of each round, so a dial already running finishes with
  // the old one.
  std::unique_lock lock(Mu);
  dial_ = std::move(dial);
}

Result<HostClient> Core::client(const std::string& server_id) const {
  std::shared_lock lock(Mu);
  auto it = hosts.find(server_id);
  if (it == hosts.end() || !it->second->client || it->second->Status != HostOnline) {
    return Fail(Error::New(std::string(kNoConnection)));
  }
  // Client and generation are taken under one lock, so they belong to the same connection.
  return HostClient{it->second->client, it->second->Generation};
}

void Core::notify(std::string title, std::string body) {
  if (!notifier) return;
  // The task holds its own reference to the notifier and does not use the core, so unlike spawn it
  // need not be counted in tasks_.
  Go([n = notifier, title = std::move(title), body = std::move(body)] { n->Notify(title, body); });
}

void Core::spawn(std::function<void()> fn) {
  // Counted before the task is queued, so a waiter on tasks_ cannot miss one that has not begun.
  tasks_.Add();
  Go([this, fn = std::move(fn)]() mutable {
    fn();
    // Drops what the function captured before the task counts as done, so hosts and clients are
    // not released after a waiter has moved on.
    fn = nullptr;
    tasks_.Done();
  });
}

void Core::closeClientSoon(std::shared_ptr<rpc::Client> client) {
  // Null is accepted so that callers can pass on the result of an exchange unchecked.
  if (!client) return;
  spawn([client = std::move(client)] { client->Close(); });
}

// The pointer leads into state.Servers, so it is good only while Mu stays held.
Server* Core::findServerLocked(std::string_view server_id) {
  for (Server& s : state.Servers) {
    if (s.ID == server_id) return &s;
  }
  return nullptr;
}

const Server* Core::findServerLocked(std::string_view server_id) const {
  for (const Server& s : state.Servers) {
    if (s.ID == server_id) return &s;
  }
  return nullptr;
}

// [SECTION] The connection task

void Core::startHost(const std::string& server_id, std::shared_ptr<rpc::Transport> channel) {
  std::shared_ptr<Host> host;
  std::shared_ptr<rpc::Client> old;
  Context run;
  {
    std::unique_lock lock(Mu);
    auto it = hosts.find(server_id);
    const Server* server = findServerLocked(server_id);
    // Without a channel, a host that already has a task is left to it. With a ready channel, that
    // task is replaced instead.
    const bool refused = it == hosts.end() || server == nullptr || server->Disabled || ctx.Done() ||
                         !connectionsAllowedLocked() || (!channel && it->second->cancel);
    if (refused) {
      lock.unlock();
      // The channel came with the call, so a refusal has to close it, and does so outside the
      // lock.
      if (channel) (void)channel->Close();
      return;
    }
    host = it->second;
    // The old task stops matching host->run once the new context is stored below. Its lockHost
    // calls then fail, and its exit leaves the new task's fields alone.
    if (host->cancel) host->cancel();
    auto [task_ctx, task_cancel] = Context::WithCancel(ctx);
    run = task_ctx;
    old = std::exchange(host->client, nullptr);
    host->cancel = std::move(task_cancel);
    host->run = std::move(task_ctx);
  }
  closeClientSoon(std::move(old));
  spawn([this, run, server_id, host, channel = std::move(channel)]() mutable {
    runHost(std::move(run), std::move(server_id), std::move(host), std::move(channel), {});
  });
}

// Returns a lock that is held only if this run may still act for the host; every caller must test
// it. The address is compared because the same server ID may by now belong to another Host. A held
// lock also means that findServerLocked finds the server.
std::unique_lock<RWMutex> Core::lockHost(const Context& run, const std::string& server_id, const Host& host) {
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  const Server* server = findServerLocked(server_id);
  const bool may = !run.Done() && it != hosts.end() && it->second.get() == &host && sameRun(host.run, run) &&
                   server != nullptr && !server->Disabled && connectionsAllowedLocked();
  if (!may) lock.unlock();
  return lock;
}

// The pause ends at the delay, at a value sent to wake, or with the run. Which of them ended it
// does not matter to the caller: only a finished run gives false, and the task must then return.
bool Core::wait(const Context& run, Host& host, Duration delay) {
  auto [timed, cancel_timer] = Context::WithTimeout(run, delay);
  if (waitTap_) waitTap_(host, delay);
  (void)host.wake->Recv(timed);
  cancel_timer();
  return !run.Done();
}

void Core::maybeNotifyLost(const Server& server, const Host& host) {
  bool show = false;
  {
    std::shared_lock lock(Mu);
    // Equality, not "at least", keeps a series of failed attempts to a single toast; the outage
    // must already be long enough at that very attempt.
    show = state.Settings.NotifyConnection && host.Attempt == kLostToastAttempt && host.LostAt != TimePoint{} &&
           clock_->Now() - host.LostAt > kLostToastAfter;
  }
  if (show) notify("Нет связи с " + server.Name, "Переподключение продолжается в фоне");
}

// Begins in one of three ways: with a ready channel, after a lost connection, or with nothing but
// the need to dial. Each round dials and shakes hands until one succeeds; the function then
// returns, and the end of that connection starts it again with the lost link and the same run.
void Core::runHost(Context run, std::string id, std::shared_ptr<Host> host,
                   std::shared_ptr<rpc::Transport> pending, LostLink lost) {
  // On every way out: a channel never used is closed, and the host forgets
  // this task if it is still the current one.
  struct Exit {
    Core& core;
    const Context& run;
    Host& host;
    std::shared_ptr<rpc::Transport>& pending;
    bool online = false;  // the connection's end goes on with the host
    ~Exit() {
      if (online) return;
      if (pending) (void)pending->Close();
      std::shared_ptr<rpc::Client> stale;
      CancelFunc cancel;
      {
        std::unique_lock lock(core.Mu);
        // A newer task may have taken the host over meanwhile; its client and cancel function must
        // not be touched.
        if (sameRun(host.run, run)) {
          stale = std::exchange(host.client, nullptr);
          cancel = std::exchange(host.cancel, nullptr);
          host.run.reset();
        }
      }
      // Unregisters this task's context from the core's.
      if (cancel) cancel();
      if (stale) stale->Close();
    }
  } exit{*this, run, *host, pending};

  if (lost.client) {
    {
      // A failed lock means the host was stopped, replaced or disabled, so the loss is neither
      // shown nor followed by a reconnect.
      auto lock = lockHost(run, id, *host);
      if (!lock) {
        lost.client->Close();
        return;
      }
      if (host->client == lost.client) host->client = nullptr;
      host->Status = HostReconnecting;
      host->Load.reset();
      host->LostAt = clock_->Now();
      const std::optional<Error> err = lost.client->Err();
      if (err) host->Error = err->Message();
      const std::string why = err ? err->Message() : std::string("<nil>");
      logf("%s: соединение потеряно: %s", findServerLocked(id)->Name.c_str(), why.c_str());
      // Only the requests that came over the ended connection go, matched by its generation.
      std::erase_if(Requests, [&](const auto& entry) {
        return entry.second.ServerID == id && entry.second.Generation == lost.generation;
      });
      // Threads shown as active are set to notLoaded, since no event of the ended connection can
      // report their progress any more; other states are kept.
      std::vector<std::string> stopped_keys;
      for (const auto& [key, thread] : Threads) {
        if (thread.ServerID == id && thread.Data.StatusType() == "active") stopped_keys.emplace_back(key.view());
      }
      for (const std::string& key : stopped_keys) Threads.at(key).Data.Set("status", Json{{"type", "notLoaded"}});
      changed(false);
    }
    // Lets go of the ended client now, so it is not kept through the pause and the dials that
    // follow.
    lost = {};
    if (!wait(run, *host, kLossPause)) return;
  }

  // Counts failed dials and failed handshakes together. A connection that was up and then lost
  // starts again from 0.
  int attempt = 0;
  while (!run.Done()) {
    Server copy;
    Dialer dial;
    {
      auto lock = lockHost(run, id, *host);
      if (!lock) return;
      // Copied because the dial runs without the lock. Each round copies again, so edited server
      // data counts from the next attempt.
      copy = *findServerLocked(id);
      dial = dial_;
    }

    std::shared_ptr<rpc::Transport> channel;
    if (pending) {
      // The move empties pending, so a retry dials for itself and the exit handler does not close
      // this channel.
      channel = std::move(pending);
    } else {
      {
        auto lock = lockHost(run, id, *host);
        if (!lock) return;
        // A host that is reconnecting keeps that status during further dials; only a fresh start
        // shows as connecting.
        if (host->Status != HostReconnecting) host->Status = HostConnecting;
        host->Step.clear();
        changed(false);
      }
      auto identity = cloud::NewIdentity(copy.Seed);
      if (!identity) {
        if (auto lock = lockHost(run, id, *host)) {
          host->Status = HostDisconnected;
          host->Error = identity.error().Message();
          changed(false);
        }
        return;  // not retried until the next start
      }
      std::optional<cloud::Invitation> invitation;
      if (!copy.PendingInvitation.empty()) {
        // An invitation that does not parse is passed over, and the dial goes ahead without one.
        if (auto parsed = cloud::ParseInvitation(copy.PendingInvitation)) invitation = std::move(*parsed);
      }
      // Takes Mu through lockHost, so the dialer must not call it with Mu held. Steps reported
      // after the run has been replaced are ignored.
      const DialStep step = [this, run, id, host](std::string_view s) {
        if (auto lock = lockHost(run, id, *host)) {
          host->Step = std::string(s);
          changed(false);
        }
      };
      const cloud::Server address{copy.Relay, copy.ServerID, copy.PublicKey};
      auto dialed = dial(run, address, *identity, invitation ? &*invitation : nullptr, step);
      if (!dialed) {
        attempt += 1;
        const Duration delay = RetryDelay(attempt);
        {
          auto lock = lockHost(run, id, *host);
          if (!lock) return;
          const TimePoint now = clock_->Now();
          host->Status = HostReconnecting;
          host->Attempt = attempt;
          host->Error = dialed.error().Message();
          host->NextRetry = now + std::chrono::duration_cast<TimePoint::duration>(delay);
          // Set by the first failure only, so the outage is measured from its beginning and not
          // from the latest attempt.
          if (host->LostAt == TimePoint{}) host->LostAt = now;
          logf("%s: %s (попытка %d)", copy.Name.c_str(), host->Error.c_str(), attempt);
          changed(false);
        }
        // Called after the block above has released Mu, which this function locks itself.
        maybeNotifyLost(copy, *host);
        if (!wait(run, *host, delay)) return;
        continue;
      }
      channel = std::move(*dialed);
      {
        // The host may have been stopped or given to another task during the dial; the new channel
        // then has no user and is closed.
        auto lock = lockHost(run, id, *host);
        if (!lock) {
          (void)channel->Close();
          return;
        }
        host->Latency = Duration{0};
        // Cleared before the handshake, so if that fails the next round dials without the
        // invitation.
        if (!copy.PendingInvitation.empty()) {
          // The claim is done.
          if (Server* stored = findServerLocked(id)) stored->PendingInvitation.clear();
          changed(true);
        }
      }
    }

    auto client = rpc::Client::New(channel, *clock_);
    channel.reset();
    // The end of the task's context ends the client; closed on a task of its
    // own, as the cancel may come from a holder of Mu.
    OnDoneHandle on_end = run.OnDone([this, weak = std::weak_ptr<rpc::Client>(client)] {
      // Held weakly, so waiting for the end of the run does not by itself keep the client alive.
      if (auto c = weak.lock()) closeClientSoon(std::move(c));
    });

    Status handshake;
    {
      auto [call_ctx, cancel_call] = Context::WithTimeout(run, kHandshakeTimeout);
      std::map<std::string, RawJson> result;
      handshake = client->Call(call_ctx, kInitialize, RawJson::Of(InitializeParams(clientVersion())), &result);
      cancel_call();
      // The notification follows only a successful reply, and its own failure counts as a failed
      // handshake.
      if (handshake) handshake = client->Notify(kInitialized);
    }
    if (!handshake) {
      // The client is closed right here, so the action tied to the run's end is withdrawn first.
      on_end.Reset();
      client->Close();
      attempt += 1;
      // After two failed dials, a failed handshake is attempt 3 and waits 8 s, unless
      // kMaxRetryDelay is shorter.
      const Duration delay = RetryDelay(attempt);
      {
        auto lock = lockHost(run, id, *host);
        if (!lock) return;
        host->Error = std::string(kHandshakeFailed) + handshake.error().Message();
        host->Status = HostReconnecting;
        host->Attempt = attempt;
        host->NextRetry = clock_->Now() + std::chrono::duration_cast<TimePoint::duration>(delay);
        changed(false);
      }
      if (!wait(run, *host, delay)) return;
      continue;
    }

    // Going online.
    int64_t generation = 0;
    bool was_lost = false;
    Duration outage{0};
    bool notify_restored = false;
    {
      auto lock = lockHost(run, id, *host);
      if (!lock) {
        on_end.Reset();
        client->Close();
        return;
      }
      // The new generation, the client and the online status are set under one lock, so
      // handleEvent never sees a mixture. Events and calls bound to an older generation no longer
      // match.
      host->Generation += 1;
      Models.erase(id);
      ModelsRev += 1;
      // What an earlier connection found unsupported or refused is forgotten, as the server may
      // answer differently now.
      host->draftSupported = false;
      host->draftUnsupported = false;
      host->executorUnsupported = false;
      host->guiUnsupported = false;
      host->refused.clear();
      host->executorRevision = 0;
      stopExecutorTimerLocked(*host);
      clearDraftUploadErrorsLocked(id);
      if (host->localCancel) host->localCancel();
      // Derived from the run, so local work ends with the task at the latest; the one before it
      // was cancelled just above.
      auto [local_ctx, local_cancel] = Context::WithCancel(run);
      host->localCtx = std::move(local_ctx);
      host->localCancel = std::move(local_cancel);
      host->LocalError.clear();
      generation = host->Generation;
      host->client = client;
      host->Status = HostOnline;
      host->Load.reset();
      host->NextLoadAt = TimePoint{};
      host->loadBusy = false;
      host->Error.clear();
      host->Attempt = 0;
      host->Step = std::string(kOnlineStep);
      host->subscribed.clear();
      // LostAt must be read before it is reset below, and the setting is copied here because the
      // toast is decided after the unlock.
      was_lost = host->LostAt != TimePoint{};
      if (was_lost) outage = clock_->Now() - host->LostAt;
      notify_restored = state.Settings.NotifyConnection;
      host->LostAt = TimePoint{};
      logf("%s: подключено", copy.Name.c_str());
      requestLibrarySyncLocked(id);
      changed(false);
    }
    if (was_lost && outage > kRestoredToastAfter && notify_restored) {
      notify("Связь с " + copy.Name + " восстановлена", "Перерыв " + humanDuration(outage));
    }

    spawn([this, id] { (void)refresh(id, false); });
    spawn([this, id] { LoadModels(id); });
    client->StartKeepalive();
    spawn([this, id, client] { registerLocalAccess(id, client); });

    // Events one at a time, in arrival order, on pool tasks; the end of the
    // connection goes on with the loss. It counts as a task of the core
    // until then.
    tasks_.Add();
    // The exit handler now leaves the client, cancel function and run in place. The host still
    // counts as having a task, so a plain startHost does not open a second connection.
    exit.online = true;
    // The end callback carries this holder, so the link between the run's end and the client
    // outlasts this function.
    auto held_end = std::make_shared<OnDoneHandle>(std::move(on_end));
    client->Deliver(
        [this, run, id, generation, weak = std::weak_ptr<rpc::Client>(client)](const rpc::Message& message) {
          if (run.Done()) return;
          if (auto c = weak.lock()) (void)handleEvent(id, generation, c, message);
        },
        [this, run, id, host, client, generation, held_end]() mutable {
          held_end->Reset();
          // On a task of its own, so the ended client is let go once the loss is noted.
          spawn([this, run = std::move(run), id = std::move(id), host = std::move(host),
                 lost = LostLink{std::move(client), generation}]() mutable {
            // The same run is passed on. If it was cancelled meanwhile, lockHost fails in the loss
            // branch and the task ends there.
            runHost(std::move(run), std::move(id), std::move(host), nullptr, std::move(lost));
          });
          // The task spawned above is already counted, so the count does not reach zero between
          // the two.
          tasks_.Done();
        });
    return;
  }
}

// Prepares the event without the lock, then checks that its connection is still the current one,
// and only then applies it. False means the event came from a stopped or replaced connection and
// changed nothing.
bool Core::handleEvent(const std::string& server_id, int64_t generation, const std::shared_ptr<rpc::Client>& c,
                       const rpc::Message& message) {
  // Parsed before Mu is taken: a large event never holds the window and the
  // other tasks behind the parse.
  Json parsed_params;
  if (!message.Params.empty()) {
    if (auto parsed = message.Params.Parse(); parsed && parsed->is_object()) parsed_params = std::move(*parsed);
  }
  // Missing, unreadable or non-object params become an empty object, so the code below can rely on
  // an object.
  if (!parsed_params.is_object()) parsed_params = Json::object();
  // A server request is made whole here too (its params moved in, its
  // callback key written): a large one costs the lock no copy.
  std::optional<Request> request;
  if (!message.ID.empty()) request = incomingRequest(server_id, generation, message, std::move(parsed_params));
  // For a server request the data has moved into the request, so from here on it must be reached
  // through params, not parsed_params.
  Json& params = request ? request->Params : parsed_params;
  // The event's outside data is made ready here too; what the event lets go
  // of goes back into prep, freed after the unlock.
  EventPrep prep = prepareEvent(message.Method, params);
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  // Checked only now, because the connection may have ended or been replaced while the event was
  // being parsed.
  if (stopped || it == hosts.end() || it->second->client != c || it->second->Generation != generation ||
      it->second->Status != HostOnline) {
    // The lock was declared after the parsed data and prep, so on this way out too it is released
    // before they are freed.
    return false;
  }
  if (eventTap_) eventTap_(server_id, generation, message);
  // The change callback's runner starts after the unlock, and what the event
  // replaced is freed then (params holds it).
  struct HeldWake {
    Core& core;
    std::unique_lock<RWMutex>& lock;
    ~HeldWake() {
      core.holdWake_ = false;
      // The flags are read and reset while Mu is still held; only the start of the notice comes
      // after the unlock.
      const bool wake = std::exchange(core.wakeOwed_, false);
      lock.unlock();
      if (wake) core.startChangeNotice();
    }
  } held{*this, lock};
  // Set once held exists, so the flag is cleared again on every way out of the dispatch.
  holdWake_ = true;
  dispatchEventLocked(server_id, generation, c, message, params, request ? &*request : nullptr, prep);
  return true;
}

}  // namespace nolt::core
