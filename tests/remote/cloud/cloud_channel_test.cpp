#include "remote/cloud/cloud_channel.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json/json.h"
#include "peer/peer_proxy.h"
#include "platform/process_info.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "peer/peer_tunnel.h"
#include "remote/cloud/cloud_tunnel_stream.h"
#include "remote/cloud/cloud_ws_dial.h"
#include "remote/rpc/rpc_client.h"
#include "support/eventually.h"
#include "support/socket_wait.h"
#include "support/thread_names.h"

namespace nolt::cloud {
namespace {

using namespace std::chrono_literals;
using testpeer::AgentReply;
using nolt::testing::Eventually;
using testpeer::TunnelFaults;

// Sockets open in the process (descriptors of other kinds, such as those of
// an I/O context's reactor, live as long as their owners and are not counted).
size_t OpenSockets() {
  Result<size_t> n = platform::CountOpenSockets();
  EXPECT_TRUE(n) << n.error().Message();
  return n ? *n : 0;
}

// A real-time bound for waits inside tests, so a broken build fails instead of hanging.
Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }

// An agent that sends back each of the first `n` frames it reads, then flushes.
testpeer::SessionHandler EchoFrames(size_t n) {
  return [n](const testpeer::TunnelSession& s) {
    for (size_t i = 0; i < n; ++i) {
      auto f = s.stream->ReadFrame(kMessageFrameLimit);
      if (!f || !s.stream->WriteFrame(*f)) return;
    }
    (void)s.stream->Flush();
  };
}

// Runs a connect on its own thread while the test drives the fake clock.
struct PendingConnect {
  std::vector<std::string> steps;
  std::mutex mu;
  // Last, so it is destroyed first: its wait ends the connect thread that
  // still writes steps.
  std::future<Result<std::shared_ptr<Channel>>> result;

  bool ready() { return result.wait_for(0s) == std::future_status::ready; }
};

// One loopback relay with its tunnel endpoint and agent per test. Connects
// run on a fake clock, so every deadline passes at the test's command; the
// checks at the end find no thread, stream or socket left behind.
class CloudChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testpeer::ClearProxyVariables();
    sockets_before_ = OpenSockets();
    ASSERT_TRUE(peer.Start());
    testpeer::TrustRelayInThisProcess(peer.relay());
    server = peer.AddServer();
    auto inv = ParseInvitation(peer.InvitationLink(server));
    ASSERT_TRUE(inv) << inv.error().Message();
    invitation = *inv;
  }

  void TearDown() override {
    peer.Stop();
    testpeer::ClearProxyVariables();
    // A message client lets go of its channel on its own reader task.
    Eventually([] { return IoThread::Live() == 0 && LiveTunnelStreams() == 0; });
    EXPECT_EQ(IoThread::Live(), 0u);
    EXPECT_EQ(LiveTunnelStreams(), 0u);
    EXPECT_EQ(OpenSockets(), sockets_before_);
  }

  Context Ctx() { return Context::Background(clock); }
  Server Address() { return peer.ServerOf(server); }

  // Lets this device connect without claiming (it is paired already).
  void Pair() { peer.tunnel().AllowDevice(server.server_id, device.PublicKey()); }

  std::unique_ptr<PendingConnect> Start(bool with_invitation, bool claude = false, ConnectOptions options = {}) {
    auto p = std::make_unique<PendingConnect>();
    PendingConnect* raw = p.get();
    StepFunc step = [raw](std::string_view s) {
      std::lock_guard lk(raw->mu);
      raw->steps.emplace_back(s);
    };
    const Invitation* inv = with_invitation ? &invitation : nullptr;
    p->result = std::async(std::launch::async, [this, inv, claude, step, options] {
      return claude ? ConnectClaude(Ctx(), Address(), device, inv, step, options)
                    : Connect(Ctx(), Address(), device, inv, step, options);
    });
    return p;
  }

  // Advances the fake clock in steps of 250 ms until the connect returns.
  // From `due` on (when the deadline expected to end it may fire), each step
  // waits longer for the connect to unwind, so a loaded machine does not run
  // the clock on past the deadline that ended it.
  Result<std::shared_ptr<Channel>> Finish(PendingConnect& p, Duration due = 15s) {
    const TimePoint patient = clock.Now() + due;
    for (int i = 0; i < 4000 && !p.ready(); ++i) {
      clock.Advance(250ms);
      p.result.wait_for(clock.Now() < patient ? 1ms : 50ms);
    }
    EXPECT_TRUE(p.ready()) << "the connect did not end";
    return p.result.get();
  }

  Result<std::shared_ptr<Channel>> ConnectNow(bool with_invitation, bool claude = false) {
    auto p = Start(with_invitation, claude);
    return p->result.get();
  }

  void ExpectFailure(Result<std::shared_ptr<Channel>> r, std::string_view text) {
    ASSERT_FALSE(r) << "connected although " << text << " was expected";
    EXPECT_EQ(r.error().Message(), text);
    // Nothing of the failed connect survives it: it waited for the parts it
    // left on the I/O thread, and its thread ended with it.
    EXPECT_EQ(IoThread::Live(), 0u);
  }

  FakeClock clock;
  testpeer::TestPeer peer{clock};  // the agent's delays run on the fake clock too
  testpeer::PeerServer server;
  Invitation invitation;
  Identity device = GenerateIdentity();
  size_t sockets_before_ = 0;
};

// [SECTION] End to end

TEST_F(CloudChannelTest, PairsThenTalksThroughTheMessageClient) {
  auto p = Start(/*with_invitation=*/true);
  auto ch = p->result.get();
  ASSERT_TRUE(ch) << ch.error().Message() << " / peer: " << peer.tunnel().LastFailure();
  EXPECT_EQ(p->steps, (std::vector<std::string>{"relay", "invite", "server", "secure", "confirm"}));
  EXPECT_EQ(peer.relay().ClaimedDevice(server.server_id), device.PublicKey());
  EXPECT_EQ((*ch)->Backend, "");
  EXPECT_EQ((*ch)->ClaudeProtocol, 0);

  auto session = peer.agent().WaitSession(Patience());
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->tunnel().paired_now);  // the proof carried the pair secret
  EXPECT_FALSE(session->tunnel().claude);

  auto client = rpc::Client::New(*ch, clock);
  auto init = client->Call(Patience(), "initialize",
                           RawJson::Of(Json{{"clientInfo", {{"name", "nolt_desktop"}}}}));
  ASSERT_TRUE(init) << init.error().Message();
  EXPECT_EQ(StrAt(*init->Parse(), "userAgent"), "nolt-testpeer/1");
  ASSERT_TRUE(client->Notify("initialized"));
  ASSERT_TRUE(peer.agent().WaitMessage(Patience(), "initialized"));

  // The keepalive's ping goes out on the client's clock.
  client->StartKeepalive();
  for (int i = 0; i < 400 && peer.agent().Received().size() < 3; ++i) {
    clock.Advance(1s);
    std::this_thread::sleep_for(1ms);
  }
  auto ping = peer.agent().WaitMessage(Patience(), "nolt/system/load");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->Params.bytes(), "{}");

  // The agent's notifications and requests come through as events.
  ASSERT_TRUE(session->Notify("turn/started", Json{{"threadId", "t1"}}));
  auto ev = client->Events().Recv(Patience());
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Method, "turn/started");
  std::thread answer([&] {
    auto req = client->Events().Recv(Patience());
    ASSERT_TRUE(req);
    ASSERT_TRUE(client->Reply(req->ID, RawJson::Of(Json{{"decision", "accept"}})));
  });
  auto reply = session->Request(Patience(), "item/commandExecution/requestApproval", Json{{"itemId", "i1"}});
  answer.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Result.bytes(), R"({"decision":"accept"})");

  // Message boundaries of the byte stream mean nothing, and no message the
  // desktop writes is over 32 KiB, however large the frame.
  const std::string big(1 << 20, 'b');
  peer.agent().Handle("echo", [](const rpc::Message& m) { return AgentReply::Of(AgentReply::Kind::kResult, m.Params); });
  auto echoed = client->Call(Patience(), "echo", RawJson::Of(Json(big)));
  ASSERT_TRUE(echoed) << echoed.error().Message();
  EXPECT_EQ(echoed->bytes().size(), big.size() + 2);
  const TunnelStreamStats stats = (*ch)->StreamStats();
  EXPECT_LE(stats.largest_message_written, kMaxStreamPiece);
  EXPECT_GT(stats.messages_written, 32u);

  client->Close();
  EXPECT_TRUE((*ch)->closed());
}

TEST_F(CloudChannelTest, ReconnectsWithoutInvitationOncePaired) {
  auto first = ConnectNow(true);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE((*first)->Close());
  ASSERT_TRUE((*first)->Close());  // once is enough; the second does nothing
  EXPECT_FALSE((*first)->Read());

  auto p = Start(false);
  auto again = p->result.get();
  ASSERT_TRUE(again) << again.error().Message() << " / peer: " << peer.tunnel().LastFailure();
  EXPECT_EQ(p->steps, (std::vector<std::string>{"relay", "server", "secure"}));
  auto session = peer.agent().WaitSession(Patience(), 2);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->tunnel().paired_now);  // an empty pair secret this time
}

// Once paired, the relay's socket and TLS open while its clock is read: the
// clock's answer can wait for the second secured connection, and the
// upgrade then carries the token dated by it.
TEST_F(CloudChannelTest, RelayTlsOpensWhileTheClockIsRead) {
  Pair();
  // The first reading of the relay's time is the clock's answer; the
  // relay's own connection may have been secured before it or comes while
  // it waits.
  std::atomic<bool> beside{false};
  std::atomic<int> readings{0};
  peer.relay().SetNow([&] {
    if (readings++ == 0) beside = Eventually([&] { return peer.relay().SecuredConnections() >= 2; }, 5s);
    return std::chrono::system_clock::now();
  });
  auto p = Start(false);
  auto r = p->result.get();
  ASSERT_TRUE(r) << r.error().Message() << " / peer: " << peer.tunnel().LastFailure();
  EXPECT_TRUE(beside);
  EXPECT_EQ(p->steps, (std::vector<std::string>{"relay", "server", "secure"}));
}

// Connections share one I/O thread, named as the system shows it (with the
// resolver's thread it starts): one still talks after the other closed, and
// the thread ends with the last of them.
TEST_F(CloudChannelTest, ConnectionsShareOneIoThreadThatEndsWithTheLast) {
#ifdef __linux__
  const auto named = [] { return nolt::testing::ThreadsNamed(kRelayIoThreadName); };
#else
  const auto named = [] { return IoThread::Live() > 0 ? 1 : 0; };
#endif
  Pair();
  auto first = ConnectNow(false);
  ASSERT_TRUE(first) << first.error().Message();
  auto second = ConnectNow(false, /*claude=*/true);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(IoThread::Live(), 1u);
  EXPECT_GE(named(), 1);
  EXPECT_LE(named(), 2);

  peer.agent().Handle("echo", [](const rpc::Message& m) { return AgentReply::Of(AgentReply::Kind::kResult, m.Params); });
  auto client = rpc::Client::New(*first, clock);
  ASSERT_TRUE((*second)->Close());
  second->reset();
  auto echoed = client->Call(Patience(), "echo", RawJson::Of(Json("still here")));
  ASSERT_TRUE(echoed) << echoed.error().Message();
  EXPECT_EQ(echoed->bytes(), R"("still here")");
  EXPECT_EQ(IoThread::Live(), 1u);

  client->Close();
  client.reset();
  first->reset();
  EXPECT_TRUE(Eventually([] { return IoThread::Live() == 0; })) << IoThread::Live();
  EXPECT_TRUE(Eventually([&] { return named() == 0; })) << named();
  // A connection after that starts a thread again.
  auto third = ConnectNow(false);
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_EQ(IoThread::Live(), 1u);
}

TEST_F(CloudChannelTest, ClaudeChannel) {
  Pair();
  peer.tunnel().SetPolicy(R"({"status":"approved","requestId":"r-7"})");
  auto ch = ConnectNow(false, /*claude=*/true);
  ASSERT_TRUE(ch) << ch.error().Message() << " / peer: " << peer.tunnel().LastFailure();
  EXPECT_EQ((*ch)->Backend, "claude-sdk-v1");
  EXPECT_EQ((*ch)->ClaudeProtocol, 1);
  EXPECT_EQ((*ch)->ExecutorPolicy.Status, "approved");
  EXPECT_EQ((*ch)->ExecutorPolicy.RequestID, "r-7");
  auto session = peer.agent().WaitSession(Patience());
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->tunnel().claude);  // path, backend members and their signature checked by the peer
}

TEST_F(CloudChannelTest, ThroughTheConnectProxyOfTheEnvironment) {
  Pair();
  testpeer::TestProxy proxy;
  ASSERT_TRUE(proxy.Start("nolt:s3cret"));
  setenv("https_proxy", proxy.URL().c_str(), 1);
  auto ch = ConnectNow(false);
  ASSERT_TRUE(ch) << ch.error().Message();
  const std::string relay_host = Address().Relay.substr(std::string("https://").size());
  const auto targets = proxy.Targets();
  EXPECT_FALSE(targets.empty());
  for (const auto& t : targets) EXPECT_EQ(t, relay_host);
  const size_t before = targets.size();

  // Named in NO_PROXY, the relay is reached directly.
  setenv("NO_PROXY", "example.org, 127.0.0.1", 1);
  (void)(*ch)->Close();
  auto direct = ConnectNow(false);
  ASSERT_TRUE(direct) << direct.error().Message();
  EXPECT_EQ(proxy.Targets().size(), before);

  // Wrong credentials: the proxy refuses the tunnel.
  unsetenv("NO_PROXY");
  testpeer::TestProxy strict;
  ASSERT_TRUE(strict.Start("nolt:other"));
  std::string url = proxy.URL();  // carries nolt:s3cret
  url.replace(url.rfind(':'), std::string::npos, strict.URL().substr(strict.URL().rfind(':')));
  setenv("https_proxy", url.c_str(), 1);
  auto refused = ConnectNow(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "Relay недоступен: прокси ответил 407");
  EXPECT_GE(strict.Refused(), 1);
  (void)(*direct)->Close();
}

// [SECTION] Failures that need no deadline

TEST_F(CloudChannelTest, RefusedBeforeTheTunnel) {
  // An invitation of another server: nothing is sent.
  Invitation other = invitation;
  other.ServerID = "00000000-0000-4000-8000-000000000000";
  auto r = Connect(Ctx(), Address(), device, &other);
  ExpectFailure(std::move(r), "приглашение относится к другому серверу");
  EXPECT_EQ(peer.relay().HealthRequests(), 0);

  // A relay text too short to be an origin.
  Server bad = Address();
  bad.Relay = "http";
  ExpectFailure(Connect(Ctx(), bad, device, nullptr), "Relay недоступен: некорректный адрес Relay");

  // A device the relay does not know.
  ExpectFailure(Connect(Ctx(), Address(), device, nullptr), "Relay отклонил подключение (403)");

  // Nobody listening.
  Server closed = Address();
  closed.Relay = "https://127.0.0.1:1";
  auto r2 = Connect(Ctx(), closed, device, nullptr);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().Message().starts_with("Relay недоступен: ")) << r2.error().Message();

  // A relay whose certificate no trusted root vouches for.
  setenv("SSL_CERT_FILE", "/nonexistent", 1);
  ExpectFailure(Connect(Ctx(), Address(), device, nullptr), "Relay недоступен: certificate verify failed");
}

TEST_F(CloudChannelTest, HandshakeFailures) {
  Pair();
  const std::string bad_answer = "некорректный ответ облачного сервера";
  const std::string not_confirmed = "сервер не подтвердил привязку. Создайте новое приглашение";
  struct Case {
    std::string name;
    TunnelFaults faults;
    std::string error;  // empty: the connect succeeds
    bool claude = false;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, std::string error, auto&& set, bool claude = false) {
    Case c{std::move(name), {}, std::move(error), claude};
    set(c.faults);
    cases.push_back(std::move(c));
  };
  add("upgrade refused", "Relay отклонил подключение (403)", [](TunnelFaults& f) { f.refuse_upgrade = 403; });
  add("text message for the certificate", "сервер не отвечает через Relay",
      [](TunnelFaults& f) { f.text_message = true; });
  add("certificate frame of 8192 bytes", "", [](TunnelFaults& f) { f.certificate_frame_size = 8192; });
  add("certificate frame of 8193 bytes", "сервер не отвечает через Relay",
      [](TunnelFaults& f) { f.certificate_frame_size = 8193; });
  add("certificate of 4096 bytes", "", [](TunnelFaults& f) { f.certificate_size = 4096; });
  add("certificate signed by another key", "подпись сертификата не совпадает с ключом сервера",
      [](TunnelFaults& f) { f.bad_certificate_signature = true; });
  add("certificate that is not X.509", bad_answer, [&](TunnelFaults& f) {
    f.certificate_frame = testpeer::CertificateFrameFor(server.server_id, server.seed, "not a certificate");
  });
  add("leaf other than the pinned one", "TLS: сертификат сервера не совпадает с приглашением",
      [](TunnelFaults& f) { f.wrong_pin = true; });
  add("no ALPN", bad_answer, [](TunnelFaults& f) { f.no_alpn = true; });
  add("challenge of 4096 bytes", "", [](TunnelFaults& f) { f.challenge_frame_size = 4096; });
  add("challenge of 4097 bytes", "сервер не выдал вызов", [](TunnelFaults& f) { f.challenge_frame_size = 4097; });
  add("challenge for another server", bad_answer, [](TunnelFaults& f) {
    f.challenge_frame = R"({"challenge":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","serverId":"x"})";
  });
  add("challenge not of the key form", bad_answer, [&](TunnelFaults& f) {
    f.challenge_frame = R"({"challenge":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB","serverId":")" +
                        server.server_id + "\"}";
  });
  add("refused with a reason", "сервер отклонил подключение: quota exceeded",
      [](TunnelFaults& f) { f.confirm_frame = R"({"ready":false,"error":"quota exceeded"})"; });
  add("not ready, no reason", not_confirmed, [](TunnelFaults& f) { f.confirm_frame = R"({"ready":false})"; });
  add("another transport", not_confirmed,
      [](TunnelFaults& f) { f.confirm_frame = R"({"ready":true,"transport":"tls12"})"; });
  add("confirm naming a role", "роль подключения не совпадает с ожидаемой",
      [](TunnelFaults& f) { f.confirm_frame = R"({"ready":true,"transport":"tls13","role":"executor"})"; });
  add("confirm of 4097 bytes", not_confirmed, [](TunnelFaults& f) {
    f.confirm_frame = testpeer::PadJson(R"({"ready":true,"transport":"tls13"})", 4097);
  });
  add("Claude confirm without the backend", "обновите агент Nolt для Claude",
      [](TunnelFaults& f) { f.confirm_frame = R"({"ready":true,"transport":"tls13"})"; }, true);
  add("Claude confirm with protocol 2", "обновите агент Nolt для Claude", [](TunnelFaults& f) {
    f.confirm_frame = R"({"ready":true,"transport":"tls13","backend":"claude-sdk-v1","capabilities":{"claude":2}})";
  }, true);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.tunnel().SetFaults(c.faults);
    auto r = ConnectNow(false, c.claude);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message() << " / peer: " << peer.tunnel().LastFailure();
      (void)(*r)->Close();
    } else {
      ExpectFailure(std::move(r), c.error);
    }
  }
}

// [SECTION] Deadlines

TEST_F(CloudChannelTest, EachDeadlineEndsAStalledPeer) {
  Pair();
  struct Case {
    std::string name;
    TunnelFaults faults;
    std::string error;
    Duration due;  // the step's own deadline
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, std::string error, auto&& set, Duration due = 20s) {
    Case c{std::move(name), {}, std::move(error), due};
    set(c.faults);
    cases.push_back(std::move(c));
  };
  add("upgrade never answered", "Relay недоступен: время ожидания истекло",
      [](TunnelFaults& f) { f.stall_upgrade = true; }, 15s);
  add("no certificate frame", "сервер не отвечает через Relay", [](TunnelFaults& f) { f.stall_certificate = true; });
  add("no TLS answer", "TLS: время ожидания истекло", [](TunnelFaults& f) { f.stall_tls = true; });
  add("no challenge", "сервер не выдал вызов", [](TunnelFaults& f) { f.stall_challenge = true; });
  add("no confirm", "сервер не подтвердил привязку. Создайте новое приглашение",
      [](TunnelFaults& f) { f.stall_confirm = true; });

  int stalls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.tunnel().SetFaults(c.faults);
    auto p = Start(false);
    ASSERT_TRUE(peer.tunnel().WaitStalls(Patience(), ++stalls));
    const TimePoint started = clock.Now();
    ExpectFailure(Finish(*p, c.due), c.error);
    // Each ends by its own deadline, well before the whole connect's minute.
    EXPECT_LT(clock.Now() - started, 40s);
  }
}

TEST_F(CloudChannelTest, CallerCancelEndsTheConnect) {
  Pair();
  TunnelFaults f;
  f.stall_challenge = true;
  peer.tunnel().SetFaults(f);
  auto [ctx, cancel] = Context::WithCancel(Ctx());
  auto result = std::async(std::launch::async, [&, ctx = ctx] { return Connect(ctx, Address(), device, nullptr); });
  ASSERT_TRUE(peer.tunnel().WaitStalls(Patience(), 1));
  cancel();
  // A cut-off read gives its step's own text; a cancel that lands between
  // two steps (the peer cannot tell when the read begins) gives the context's.
  auto cancelled = result.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Message() == "сервер не выдал вызов" ||
              cancelled.error().Message() == Error::Canceled().Message())
      << cancelled.error().Message();
  EXPECT_EQ(IoThread::Live(), 0u);

  // The minute of the whole connect, with the steps' own deadlines longer.
  ConnectOptions slow;
  slow.timeouts.challenge = 10min;
  auto p = Start(false, false, slow);
  ASSERT_TRUE(peer.tunnel().WaitStalls(Patience(), 2));
  const TimePoint started = clock.Now();
  ExpectFailure(Finish(*p, 55s), "сервер не выдал вызов");
  EXPECT_GE(clock.Now() - started, 50s);
}

// [SECTION] After the handshake

TEST_F(CloudChannelTest, BrokenStreamEndsTheClient) {
  Pair();
  struct Case {
    std::string name;
    std::function<void(testpeer::AgentSession&)> fault;
    std::string error;
  };
  const Case cases[] = {
      {"text message", [](testpeer::AgentSession& s) { ASSERT_TRUE(s.SendText("hello")); }, "binary stream required"},
      {"frame over 16 MiB",
       [](testpeer::AgentSession& s) { ASSERT_TRUE(s.SendBytes(std::string("\x01\x00\x00\x01", 4))); },
       "некорректный размер сообщения"},
      {"zero-length frame", [](testpeer::AgentSession& s) { ASSERT_TRUE(s.SendBytes(std::string(4, '\0'))); },
       "некорректный размер сообщения"},
      {"dropped connection", [](testpeer::AgentSession& s) { s.Drop(); }, "соединение закрыто сервером"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = ConnectNow(false);
    ASSERT_TRUE(ch) << ch.error().Message();
    auto session = peer.agent().WaitSession(Patience(), ++n);
    ASSERT_TRUE(session);
    auto client = rpc::Client::New(*ch, clock);
    c.fault(*session);
    while (client->Events().Recv(Patience())) {
    }  // the event queue closes when the client ends
    ASSERT_TRUE(client->Err().has_value());
    EXPECT_EQ(client->Err()->Message(), c.error);
    Eventually([&] { return (*ch)->closed(); });  // the client closes it as it ends
    EXPECT_TRUE((*ch)->closed());
  }
}

#ifdef __linux__
// A reader that waits on the socket itself ends with the link, closed here
// (its socket closed once the reader has left it) or by the agent.
TEST_F(CloudChannelTest, AReaderWaitingOnTheSocketEndsWithTheLink) {
  Pair();
  struct Case {
    std::string name;
    bool here;
    std::string error;
  };
  const Case cases[] = {{"closed here", true, "соединение закрыто"},
                        {"dropped by the agent", false, "соединение закрыто сервером"}};
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = ConnectNow(false);
    ASSERT_TRUE(ch) << ch.error().Message();
    auto session = peer.agent().WaitSession(Patience(), ++n);
    ASSERT_TRUE(session);
    std::atomic<pid_t> tid{0};
    auto read = std::async(std::launch::async, [&]() -> Result<std::string> {
      // An answer first, then the read that waits.
      if (auto st = (*ch)->Write(R"({"jsonrpc":"2.0","id":1,"method":"x/unknown"})"); !st) return Fail(st.error());
      if (auto r = (*ch)->Read(); !r) return r;
      tid.store(nolt::testing::ThisThreadId());
      return (*ch)->Read();
    });
    ASSERT_TRUE(Eventually([&] { return tid.load() != 0 && nolt::testing::WaitsOnSocket(tid.load()); }));
    if (c.here) {
      (*ch)->Close();
    } else {
      session->Drop();
    }
    auto r = read.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    (*ch)->Close();
  }
}
#endif

TEST_F(CloudChannelTest, AgentFaultsReachTheCaller) {
  Pair();
  auto ch = ConnectNow(false);
  ASSERT_TRUE(ch) << ch.error().Message();
  auto client = rpc::Client::New(*ch, clock);
  peer.agent().HandleReply("x/error", AgentReply::Error(-32000, "busy"));
  peer.agent().HandleReply("x/silent", AgentReply::NoReply());
  // The late answer waits until the clock has gone on: an answer timed on the
  // clock could be armed only after the test moved it.
  auto asked = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  auto answer = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = answer->get_future().share();
  peer.agent().Handle("x/late", [asked, once, answered](const rpc::Message&) {
    std::call_once(*once, [&] { asked->set_value(); });
    (void)answered.wait_for(60s);
    return AgentReply::Result(Json{{"ok", true}});
  });

  auto err = client->Call(Patience(), "x/error");
  ASSERT_FALSE(err);
  ASSERT_NE(err.error().rpc(), nullptr);
  EXPECT_EQ(err.error().rpc()->code, -32000);
  EXPECT_EQ(err.error().Message(), "busy");

  auto unknown = client->Call(Patience(), "x/unknown");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(IsUnsupported(unknown.error()));

  // No reply: the call's own time-out on the fake clock.
  auto silent = std::async(std::launch::async, [&] { return client->CallTimeout("x/silent", {}, 10s); });
  ASSERT_TRUE(peer.agent().WaitMessage(Patience(), "x/silent"));
  for (int i = 0; i < 400 && silent.wait_for(1ms) != std::future_status::ready; ++i) clock.Advance(100ms);
  auto s = silent.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "x/silent: время ожидания истекло");

  // A late reply still reaches the caller: the call waits while the clock goes on.
  auto late = std::async(std::launch::async, [&] { return client->Call(Patience(), "x/late"); });
  ASSERT_EQ(asked->get_future().wait_for(60s), std::future_status::ready);
  clock.Advance(5s);
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout);
  answer->set_value();
  auto l = late.get();
  ASSERT_TRUE(l) << l.error().Message();
  EXPECT_EQ(l->bytes(), R"({"ok":true})");
  client->Close();
}

TEST_F(CloudChannelTest, StalledReaderFailsTheWriteAtItsDeadline) {
  // Long frames, sealed by their writer, or short ones, the first of which
  // goes out from the writer's thread and leaves the socket full.
  struct Case {
    size_t size;
    int most;  // writes before the test gives up
  };
  size_t round = 0;
  for (const Case c : {Case{kMaxFramePayload, 64}, Case{16000, 1 << 16}}) {
    SCOPED_TRACE(c.size);
    ++round;
    Pair();
    auto ch = ConnectNow(false);
    ASSERT_TRUE(ch) << ch.error().Message();
    auto session = peer.agent().WaitSession(Patience(), round);
    ASSERT_TRUE(session);
    ASSERT_TRUE((*ch)->Write(R"({"method":"wake"})"));
    ASSERT_TRUE(peer.agent().WaitMessage(Patience(), "wake", round));
    session->Stall();  // the agent takes at most the frame it is waiting for, then no more

    // Frames until the socket buffers are full and a write waits; then its
    // message's deadline ends it.
    auto writes = std::async(std::launch::async, [&]() -> Status {
      const std::string frame(c.size, 'w');
      for (int i = 0; i < c.most; ++i) {
        if (auto st = (*ch)->Write(frame); !st) return st;
      }
      return Ok();
    });
    // Time goes on until the writes end, however slowly a loaded machine
    // encrypts the frames; past a minute of real time the channel is closed so
    // the test fails instead of waiting for ever.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (writes.wait_for(1ms) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the writes did not end";
        (*ch)->Close();
        break;
      }
      clock.Advance(100ms);
    }
    auto st = writes.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "время ожидания истекло");
    EXPECT_FALSE((*ch)->Read());  // the stream is gone with it
    (*ch)->Close();
    ch->reset();
    session.reset();
  }
}

// Frames of writers on several threads, small and large, go out whole, in
// each writer's order, through the batched writes and the read-ahead of
// both ends; the frames that came before the agent closed still come first.
TEST_F(CloudChannelTest, ConcurrentWritersKeepFramesWholeAndInOrder) {
  Pair();
  constexpr int kWriters = 4;
  constexpr int kFrames = 150;
  constexpr int kTail = 5;
  const int total = kWriters * kFrames;
  peer.tunnel().SetHandler([total](const testpeer::TunnelSession& s) {
    for (int i = 0; i < total; ++i) {
      auto f = s.stream->ReadFrame(kMessageFrameLimit);
      if (!f || !s.stream->WriteFrame(*f)) return;
    }
    for (int i = 0; i < kTail; ++i) {
      if (!s.stream->WriteFrame("tail " + std::to_string(i))) return;
    }
    ASSERT_TRUE(s.stream->Flush());
    s.stream->Abort(Error::Transport("agent done"));
  });
  auto ch = ConnectNow(false);
  ASSERT_TRUE(ch) << ch.error().Message();
  // Writer w's frame i: "w i " and a filler of w's letter, 1 byte to 90 KiB long.
  auto frame = [](int w, int i) {
    std::string f = std::to_string(w) + " " + std::to_string(i) + " ";
    f.append(static_cast<size_t>((i * 7919 + w * 104729) % (90 * 1024) + 1), static_cast<char>('a' + w));
    return f;
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kFrames; ++i) ASSERT_TRUE((*ch)->Write(frame(w, i)));
    });
  }
  int next[kWriters] = {};
  for (int n = 0; n < total; ++n) {
    auto f = (*ch)->Read();
    ASSERT_TRUE(f) << f.error().Message();
    int w = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(f->c_str(), "%d %d", &w, &i), 2);
    ASSERT_TRUE(w >= 0 && w < kWriters) << w;
    ASSERT_EQ(i, next[w]) << "writer " << w;
    ASSERT_EQ(*f, frame(w, i));
    ++next[w];
  }
  for (auto& t : writers) t.join();
  // The agent's end is gone before the tail is read: the tail waits read ahead.
  Eventually([] { return LiveTunnelStreams() == 1; });
  for (int i = 0; i < kTail; ++i) {
    auto f = (*ch)->Read();
    ASSERT_TRUE(f) << i << ": " << f.error().Message();
    EXPECT_EQ(*f, "tail " + std::to_string(i));
  }
  auto end = (*ch)->Read();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().Message(), "соединение закрыто сервером");
  (*ch)->Close();
}

}  // namespace
}  // namespace nolt::cloud

namespace nolt::cloud {
namespace {

// Lone frames, which go out from their writer's thread, and bursts, which
// gather for the connection's thread, keep their order both ways, short and
// long and across the length where a frame stops being short.
TEST_F(CloudChannelTest, LoneFramesAndBurstsKeepTheirOrder) {
  Pair();
  constexpr int kRounds = 30;
  constexpr int kBurst = 8;
  const std::vector<size_t> sizes = {1, 200, 16380, 16381, 40000, 3};
  peer.tunnel().SetHandler(EchoFrames(kRounds * (1 + kBurst)));
  auto ch = ConnectNow(false);
  ASSERT_TRUE(ch) << ch.error().Message();
  int n = 0;
  auto frame = [&](int i) {
    std::string f = std::to_string(i) + " ";
    f.resize(std::max(f.size(), sizes[static_cast<size_t>(i) % sizes.size()]), static_cast<char>('a' + i % 26));
    return f;
  };
  auto expect = [&](int i) {
    auto f = (*ch)->Read();
    ASSERT_TRUE(f) << i << ": " << f.error().Message();
    ASSERT_TRUE(*f == frame(i)) << i;
  };
  for (int r = 0; r < kRounds; ++r) {
    // One frame and its answer, then a burst and its answers.
    ASSERT_TRUE((*ch)->Write(frame(n)));
    expect(n++);
    const int first = n;
    for (int k = 0; k < kBurst; ++k) ASSERT_TRUE((*ch)->Write(frame(n++)));
    for (int k = first; k < n; ++k) expect(k);
  }
  (*ch)->Close();
}

}  // namespace
}  // namespace nolt::cloud

namespace nolt::cloud {
namespace {

// Frames longer than what either end reads ahead still arrive whole, each
// way, with short ones between them.
TEST_F(CloudChannelTest, FramesLongerThanTheReadAheadArriveWhole) {
  Pair();
  const std::vector<size_t> sizes = {TunnelStream::kReadAhead + (size_t{3} << 20), 17, TunnelStream::kReadAhead + 1,
                                     (size_t{3} << 19) + 3, 300 * 1024, 1};
  peer.tunnel().SetHandler(EchoFrames(sizes.size()));
  auto ch = ConnectNow(false);
  ASSERT_TRUE(ch) << ch.error().Message();
  auto frame = [](size_t i, size_t n) {
    std::string f(n, static_cast<char>('a' + i));
    f.back() = static_cast<char>('0' + i);
    return f;
  };
  std::thread writer([&] {
    for (size_t i = 0; i < sizes.size(); ++i) ASSERT_TRUE((*ch)->Write(frame(i, sizes[i])));
  });
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto f = (*ch)->Read();
    ASSERT_TRUE(f) << i << ": " << f.error().Message();
    ASSERT_EQ(f->size(), sizes[i]) << i;
    EXPECT_TRUE(*f == frame(i, sizes[i])) << i;
  }
  writer.join();
  (*ch)->Close();
}

}  // namespace
}  // namespace nolt::cloud

namespace nolt::cloud {
namespace {

// A frame longer than a few records goes out as whole WebSocket messages of
// at most 32 KiB sealed by its writer; its last message holds what is left.
// Frames sized so that it is 1 byte, the longest 7-bit length, the shortest
// 16-bit one or a whole piece cross both ends' WebSocket readers, which
// refuse a frame masked against its role or a length not minimally encoded,
// and come back whole.
TEST_F(CloudChannelTest, LargeFramesEndingInEveryKindOfLastMessageArriveWhole) {
  Pair();
  // The ciphertext of a frame written alone: its 4-byte header in a record
  // of its own, then records of 16 KiB; TLS 1.3 adds 22 bytes to each.
  auto cipher = [](size_t n) { return 4 + 22 + n + 22 * ((n + 16383) / 16384); };
  constexpr size_t kPiece = 32 * 1024;
  std::vector<size_t> sizes;
  for (size_t last : {size_t{1}, size_t{125}, size_t{126}, kPiece}) {
    size_t n = 70000;
    while ((cipher(n) - 1) % kPiece + 1 != last) ++n;
    sizes.push_back(n);
  }
  peer.tunnel().SetHandler(EchoFrames(sizes.size()));
  auto ch = ConnectNow(false);
  ASSERT_TRUE(ch) << ch.error().Message();
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string frame(sizes[i], static_cast<char>('a' + i));
    for (size_t k = 0; k < frame.size(); k += 997) frame[k] = static_cast<char>(k);
    ASSERT_TRUE((*ch)->Write(frame));
    auto back = (*ch)->Read();
    ASSERT_TRUE(back) << sizes[i] << ": " << back.error().Message();
    EXPECT_TRUE(*back == frame) << sizes[i];
  }
  EXPECT_EQ((*ch)->StreamStats().largest_message_written, kPiece);
  (*ch)->Close();
}

}  // namespace
}  // namespace nolt::cloud

namespace nolt::cloud {
namespace {

// A short frame whose header comes in a record of its own, after another
// frame and before its payload, arrives whole and exactly as long as its
// header says, whatever its length against the string's own small buffer.
TEST_F(CloudChannelTest, AShortFrameWhoseHeaderComesAloneArrivesWhole) {
  Pair();
  const std::vector<size_t> sizes = {1, 15, 16, 17, 29, 30, 31, 100};
  auto body = [](size_t n) { return std::string(n - 1, 'b') + "!"; };
  const std::string after = "after" + std::string(64, '.');
  peer.tunnel().SetHandler([&](const testpeer::TunnelSession& s) {
    for (size_t n : sizes) {
      // One write: a whole frame, then the next one's header alone.
      auto first = EncodeFrame("first");
      auto whole = EncodeFrame(body(n));
      auto tail = EncodeFrame(after);
      if (!first || !whole || !tail) return;
      if (!s.stream->WriteBytes(*first + whole->substr(0, kFrameHeaderBytes))) return;
      // The payload once the desktop has taken the frame before it.
      if (!s.stream->ReadFrame(kMessageFrameLimit)) return;
      if (!s.stream->WriteBytes(whole->substr(kFrameHeaderBytes) + *tail)) return;
    }
    (void)s.stream->Flush();
  });
  auto ch = ConnectNow(false);
  ASSERT_TRUE(ch) << ch.error().Message();
  for (size_t n : sizes) {
    auto f = (*ch)->Read();
    ASSERT_TRUE(f) << n << ": " << f.error().Message();
    EXPECT_EQ(*f, "first") << n;
    ASSERT_TRUE((*ch)->Write("go"));
    f = (*ch)->Read();
    ASSERT_TRUE(f) << n << ": " << f.error().Message();
    ASSERT_EQ(*f, body(n)) << n;
    f = (*ch)->Read();
    ASSERT_TRUE(f) << n << ": " << f.error().Message();
    EXPECT_EQ(*f, after) << n;
  }
  (*ch)->Close();
}

}  // namespace
}  // namespace nolt::cloud
