// Connection tests over in-memory transports: a scripted agent behind every
// dial, a dialer whose outcomes the test chooses, a recording notifier, and
// helpers that wait for the core's tasks on the fake clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "core/core.h"
#include "remote/cloud/cloud_channel.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/rpc/rpc_client.h"
#include "remote/rpc/rpc_memory_transport.h"
#include "remote/rpc/rpc_message.h"
#include "support/eventually.h"

namespace nolt::core {

// Reaches the core's private parts for tests.
class CoreTestPeer {
 public:
  static bool HandleEvent(Core& core, const std::string& id, int64_t generation,
                          const std::shared_ptr<rpc::Client>& client, const rpc::Message& message) {
    return core.handleEvent(id, generation, client, message);
  }
  static void SetEventTap(Core& core, std::function<void(const std::string&, int64_t, const rpc::Message&)> tap) {
    std::unique_lock lock(core.Mu);
    core.eventTap_ = std::move(tap);
  }
  static int JournalWrites(Core& core) { return core.journalWrites_.load(); }
  static void SetWaitTap(Core& core, std::function<void(const Host&, Duration)> tap) {
    std::unique_lock lock(core.Mu);
    core.waitTap_ = std::move(tap);
  }
  static bool Stopped(Core& core) {
    std::shared_lock lock(core.Mu);
    return core.stopped;
  }
};

namespace testing {

using namespace std::chrono_literals;

using nolt::testing::Eventually;

// A Claude dialer that never connects and arms no timer: for tests of the
// Codex connection alone, whose agents serve no Claude backend.
inline Dialer IdleClaudeDialer() {
  return [](const Context& ctx, const cloud::Server&, const cloud::Identity&, const cloud::Invitation*,
            const DialStep&) -> Result<std::shared_ptr<rpc::Transport>> {
    std::mutex mu;
    std::condition_variable cv;
    OnDoneHandle wake = ctx.OnDone([&] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ctx.Done(); });
    return Fail(ctx.Err());
  };
}

// The in-memory transport between a message client and a scripted agent;
// Quiet tells when both sides are idle.
using LinkTransport = rpc::test::MemoryTransport;

// What the agent does with pings ("nolt/system/load").
enum class PingMode { kAnswer, kSilent, kError };

// The far side of one in-memory connection: answers the handshake and pings
// on a thread of its own until the transport closes.
class MemoryAgentLink {
 public:
  // The reply member ("result":... or "error":...) for a method, if scripted.
  using Replies = std::function<std::optional<std::string>(const std::string& method)>;

  MemoryAgentLink(std::function<PingMode()> ping, std::function<bool()> handshake_fails, Replies replies)
      : transport_(std::make_shared<LinkTransport>()),
        ping_(std::move(ping)),
        handshake_fails_(std::move(handshake_fails)),
        replies_(std::move(replies)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~MemoryAgentLink() {
    (void)transport_->Close();
    thread_.join();
  }

  std::shared_ptr<LinkTransport> transport() { return transport_; }

  // A notification to the desktop.
  void Notify(std::string_view method, const Json& params) {
    transport_->Send(rpc::EncodeNotification(method, RawJson::Of(params)));
  }
  // The peer goes away: the desktop's next read fails.
  void HangUp() { transport_->HangUp(Error::Transport("агент ушёл")); }
  // Methods received, in order.
  std::vector<std::string> Methods() {
    std::lock_guard lock(mu_);
    return methods_;
  }
  // Params of every message with method, in order.
  std::vector<Json> Params(std::string_view method) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& [m, p] : params_) {
      if (m == method) out.push_back(p);
    }
    return out;
  }
  int Count(std::string_view method) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& m : methods_) n += m == method;
    return n;
  }

 private:
  void Serve() {
    for (;;) {
      auto text = transport_->Recv();
      if (!text) return;
      auto msg = rpc::DecodeMessage(*text);
      if (!msg) continue;
      {
        std::lock_guard lock(mu_);
        methods_.push_back(msg->Method);
        auto params = msg->Params.empty() ? Result<Json>(Json::object()) : msg->Params.Parse();
        params_.emplace_back(msg->Method, params ? *params : Json());
      }
      if (msg->ID.empty()) continue;
      const std::string id(msg->ID.bytes());
      if (msg->Method == "initialize") {
        if (handshake_fails_()) {
          transport_->Send(R"({"id":)" + id + R"(,"error":{"code":-32000,"message":"не готов"}})");
        } else {
          transport_->Send(R"({"id":)" + id + R"(,"result":{"userAgent":"test"}})");
        }
      } else if (msg->Method == rpc::kPingMethod) {
        switch (ping_()) {
          case PingMode::kAnswer: transport_->Send(R"({"id":)" + id + R"(,"result":{"load":0.1}})"); break;
          case PingMode::kError:
            transport_->Send(R"({"id":)" + id + R"(,"error":{"code":-32601,"message":"method not found"}})");
            break;
          case PingMode::kSilent: break;
        }
      } else if (auto member = replies_(msg->Method)) {
        transport_->Send(R"({"id":)" + id + "," + *member + "}");
      } else {
        transport_->Send(R"({"id":)" + id + R"(,"error":{"code":-32601,"message":"method not found"}})");
      }
    }
  }

  std::shared_ptr<LinkTransport> transport_;
  std::function<PingMode()> ping_;
  std::function<bool()> handshake_fails_;
  Replies replies_;
  std::mutex mu_;
  std::vector<std::string> methods_;
  std::vector<std::pair<std::string, Json>> params_;
  std::thread thread_;
};

// One dial as the dialer saw it.
struct DialRecord {
  TimePoint at;
  std::string server_id;  // the relay's server identifier
  bool invitation = false;
};

// A dialer whose outcome the test sets per server (by the relay's server
// identifier): fail with a text, fail after a delay on the dial's clock, or
// connect to a scripted agent.
class FakeRelay : public std::enable_shared_from_this<FakeRelay> {
 public:
  struct Outcome {
    std::string error;   // empty: connect
    Duration delay{0};   // the dial takes this long (fake time) first
  };

  Dialer dialer() {
    return [self = shared_from_this()](const Context& ctx, const cloud::Server& server, const cloud::Identity&,
                                       const cloud::Invitation* invitation,
                                       const DialStep& step) -> Result<std::shared_ptr<rpc::Transport>> {
      return self->Dial(ctx, server, invitation, step);
    };
  }

  // Every later dial of server fails with text (empty: they connect).
  void SetFailing(const std::string& server_id, std::string text) {
    std::lock_guard lock(mu_);
    failing_[server_id] = std::move(text);
  }
  // The next dial of server has this outcome; later ones fall back to SetFailing.
  void Next(const std::string& server_id, Outcome outcome) {
    std::lock_guard lock(mu_);
    next_[server_id].push_back(std::move(outcome));
  }
  void SetPing(PingMode mode) {
    std::lock_guard lock(mu_);
    ping_ = mode;
  }
  // Every link answers method with this reply member, e.g. R"("result":{})".
  void SetReply(const std::string& method, std::string member) {
    std::lock_guard lock(mu_);
    replies_[method] = std::move(member);
  }
  // Links of one server (by the relay's server identifier) answer method
  // with this member instead.
  void SetServerReply(const std::string& server_id, const std::string& method, std::string member) {
    std::lock_guard lock(mu_);
    server_replies_[server_id + '\0' + method] = std::move(member);
  }
  void SetHandshakeFails(bool fails) {
    std::lock_guard lock(mu_);
    handshake_fails_ = fails;
  }
  // Runs inside a dial, before its outcome (checks of what is on disk, say).
  void OnDial(std::function<void(const cloud::Server&)> fn) {
    std::lock_guard lock(mu_);
    on_dial_ = std::move(fn);
  }

  std::vector<DialRecord> Dials() {
    std::lock_guard lock(mu_);
    return dials_;
  }
  size_t DialCount() {
    std::lock_guard lock(mu_);
    return dials_.size();
  }
  bool WaitDials(size_t n) {
    return Eventually([&] { return DialCount() >= n; });
  }
  // The links made for a server, oldest first.
  std::vector<std::shared_ptr<MemoryAgentLink>> Links(const std::string& server_id) {
    std::lock_guard lock(mu_);
    return links_[server_id];
  }
  std::shared_ptr<MemoryAgentLink> LastLink(const std::string& server_id) {
    auto links = Links(server_id);
    return links.empty() ? nullptr : links.back();
  }
  // Every link idle: each message written has been answered and handled.
  bool Quiet() {
    std::lock_guard lock(mu_);
    for (auto& [id, links] : links_) {
      for (auto& l : links) {
        if (!l->transport()->Quiet()) return false;
      }
    }
    return true;
  }
  int CountAll(std::string_view method) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (auto& [id, links] : links_) {
      for (auto& l : links) n += l->Count(method);
    }
    return n;
  }
  // Waits until every message client has let go of its transport (its
  // reader and keepalive, which run on the test's clock, have ended), then
  // ends every link and its thread.
  void Close() {
    std::map<std::string, std::vector<std::shared_ptr<MemoryAgentLink>>> links;
    {
      std::lock_guard lock(mu_);
      links.swap(links_);
    }
    for (auto& [id, list] : links) {
      for (auto& l : list) {
        (void)l->transport()->Close();
        EXPECT_TRUE(Eventually([&] { return l->transport().use_count() <= 2; })) << "a client outlived its core";
      }
    }
  }

 private:
  Result<std::shared_ptr<rpc::Transport>> Dial(const Context& ctx, const cloud::Server& server,
                                               const cloud::Invitation* invitation, const DialStep& step) {
    Outcome outcome;
    std::function<void(const cloud::Server&)> on_dial;
    {
      std::lock_guard lock(mu_);
      dials_.push_back({ctx.clock().Now(), server.ServerID, invitation != nullptr});
      auto& queue = next_[server.ServerID];
      if (!queue.empty()) {
        outcome = queue.front();
        queue.pop_front();
      } else {
        outcome.error = failing_[server.ServerID];
      }
      on_dial = on_dial_;
    }
    if (on_dial) on_dial(server);
    if (step) step(cloud::kStepRelay);
    if (outcome.delay > Duration{0}) {
      if (auto st = Sleep(ctx, outcome.delay); !st) return Fail(st.error());
    }
    if (!outcome.error.empty()) return Fail(Error::New(outcome.error));
    if (step) step(cloud::kStepConfirm);
    std::weak_ptr<FakeRelay> weak = weak_from_this();
    auto link = std::make_shared<MemoryAgentLink>(
        [weak] {
          auto self = weak.lock();
          if (!self) return PingMode::kAnswer;
          std::lock_guard lock(self->mu_);
          return self->ping_;
        },
        [weak] {
          auto self = weak.lock();
          if (!self) return false;
          std::lock_guard lock(self->mu_);
          return self->handshake_fails_;
        },
        [weak, sid = server.ServerID](const std::string& method) -> std::optional<std::string> {
          auto self = weak.lock();
          if (!self) return std::nullopt;
          std::lock_guard lock(self->mu_);
          if (auto own = self->server_replies_.find(sid + '\0' + method); own != self->server_replies_.end()) {
            return own->second;
          }
          auto it = self->replies_.find(method);
          if (it == self->replies_.end()) return std::nullopt;
          return it->second;
        });
    {
      std::lock_guard lock(mu_);
      links_[server.ServerID].push_back(link);
    }
    return std::shared_ptr<rpc::Transport>(link->transport());
  }

  std::mutex mu_;
  std::vector<DialRecord> dials_;
  std::map<std::string, std::string> failing_;
  std::map<std::string, std::deque<Outcome>> next_;
  std::map<std::string, std::string> replies_;
  std::map<std::string, std::string> server_replies_;
  std::map<std::string, std::vector<std::shared_ptr<MemoryAgentLink>>> links_;
  std::function<void(const cloud::Server&)> on_dial_;
  PingMode ping_ = PingMode::kAnswer;
  bool handshake_fails_ = false;
};

// Toasts shown, in order.
class RecordingNotifier : public Notifier {
 public:
  void Notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu_);
    toasts_.push_back({std::string(title), std::string(body)});
  }
  std::vector<std::pair<std::string, std::string>> Toasts() {
    std::lock_guard lock(mu_);
    return toasts_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> toasts_;
};

// A stored server with a fresh device seed; its relay identifier is
// "relay-" + id.
inline Server TestServer(const std::string& id, const std::string& name) {
  Server s;
  s.ID = id;
  s.Name = name;
  s.Relay = "https://relay.test";
  s.ServerID = "relay-" + id;
  s.PublicKey = cloud::GenerateIdentity().PublicKey();
  s.Seed = cloud::GenerateIdentity().Seed();
  return s;
}

// A detached core on a fake clock whose dials go to a FakeRelay.
class ConnTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (core_) {
      core_->Shutdown();
      core_.reset();
    }
    relay_->Close();
  }

  // Makes the core with these servers; nothing starts yet.
  void Make(std::vector<Server> servers) {
    State st;
    st.Servers = std::move(servers);
    core_ = Core::NewDetached(std::move(st), nullptr, &clock_);
    core_->SetClaudeDialer(IdleClaudeDialer());
    core_->SetDialer(relay_->dialer());
    CoreTestPeer::SetWaitTap(*core_, [this](const Host& h, Duration) {
      std::lock_guard lock(waits_mu_);
      ++waits_[&h];
    });
  }
  // Waits until the connection task of a server has armed its n-th back-off
  // wait (the pause after a loss counts too).
  bool WaitArmed(const std::string& id, int n) {
    const Host* host = nullptr;
    {
      std::shared_lock lock(core_->Mu);
      host = core_->hosts.at(id).get();
    }
    return Eventually([&] {
      std::lock_guard lock(waits_mu_);
      return waits_[host] >= n;
    });
  }
  // Shows the window: every enabled server starts connecting.
  void Show() { core_->SetWindowVisible(true); }

  // A copy of a host's fields, read under the lock.
  Host HostOf(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    auto it = core_->hosts.find(id);
    return it == core_->hosts.end() ? Host{} : *it->second;
  }
  bool WaitStatus(const std::string& id, HostStatus status) {
    return Eventually([&] { return HostOf(id).Status == status; });
  }
  bool WaitOnline(const std::string& id) { return WaitStatus(id, HostOnline); }
  // Waits until the latest link of a server has had every call the core
  // makes on going online (the list and its path, the models, the library
  // and the local access) and their answers are handled: from then on the
  // server says nothing the test does not ask for. The calls run on tasks
  // of their own and may be written long after the host went online.
  bool WaitOnlineCalls(const std::string& id) {
    static constexpr std::string_view kCalls[] = {"thread/list", "nolt/general/path", "model/list",
                                                  "nolt/library/sync", "nolt/local/register"};
    return Eventually([&] {
      return std::ranges::all_of(kCalls, [&](std::string_view m) { return Link(id)->Count(m) > 0; });
    }) && Settle();
  }
  // Waits until exactly n timers are pending on the fake clock.
  bool WaitTimers(size_t n) {
    return Eventually([&] { return clock_.PendingTimers() == n; });
  }
  // The latest link of a server made by the relay.
  std::shared_ptr<MemoryAgentLink> Link(const std::string& id) { return relay_->LastLink("relay-" + id); }
  // Waits until every connection is idle: each keepalive tick that fell due
  // has had its ping answered, and what the core and the agent wrote has
  // been answered and handled (calls left unanswered stay open). The pause
  // lets tasks that wait for the clock's lock have their turn.
  bool Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Eventually([&] { return KeepalivesIdle() && relay_->Quiet(); });
  }
  bool KeepalivesIdle() {
    std::shared_lock lock(core_->Mu);
    for (const auto& [id, host] : core_->hosts) {
      if (host->client && !host->client->KeepaliveIdle()) return false;
    }
    return true;
  }
  // Advances by total in steps of at most 5 s, letting every connection
  // settle after each step, so no call's limit passes while its answer is on
  // the way (a limit of 10 s or more is never reached within two steps).
  void Run(Duration total, Duration step = 5s) {
    while (total > Duration{0}) {
      const Duration d = std::min<Duration>(total, step);
      clock_.Advance(d);
      total -= d;
      ASSERT_TRUE(Settle());
    }
  }
  // Advances in steps until cond holds, for at most 20 s of real time: the
  // tasks the clock wakes may run late on a loaded machine, and a tick that
  // comes while one is still busy may be skipped for the next.
  template <class F>
  bool RunUntil(F cond, Duration step = 1s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end || ::testing::Test::HasFatalFailure()) return false;
      Run(step, step);
    }
    return true;
  }
  // The keepalive of each listed server starts on a task of its own: time
  // goes on in steps of 1 s until each has sent its first ping.
  void StartKeepalives(const std::vector<std::string>& ids) {
    ASSERT_TRUE(RunUntil([&] {
      for (const auto& id : ids) {
        if (Link(id)->Count(rpc::kPingMethod) == 0) return false;
      }
      return true;
    }));
  }
  std::vector<std::string> LogLines() {
    std::shared_lock lock(core_->Mu);
    return {core_->Log.begin(), core_->Log.end()};
  }

  FakeClock clock_;
  std::shared_ptr<FakeRelay> relay_ = std::make_shared<FakeRelay>();
  std::unique_ptr<Core> core_;
  std::mutex waits_mu_;
  std::map<const Host*, int> waits_;
};

}  // namespace testing
}  // namespace nolt::core
