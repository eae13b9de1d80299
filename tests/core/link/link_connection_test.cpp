// The connection task over in-memory transports: back-off, handshake,
// keepalive, loss and its retry, the generation guard, toasts.
#include <gtest/gtest.h>

#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::ConnTest;
using testing::Eventually;
using testing::PingMode;
using testing::TestServer;

TEST(ConnectionHelpers, RetryDelayAndDurationTexts) {
  const int64_t want[] = {2, 4, 8, 16, 32, 60, 60, 60, 60};
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(RetryDelay(n), std::chrono::seconds(want[n - 1])) << n;

  struct Case {
    Duration d;
    std::string text;
  } cases[] = {
      {0s, "0 с"},
      {59s + 400ms, "59 с"},
      {59s + 500ms, "1 мин 0 с"},
      {61s, "1 мин 1 с"},
      {59min + 59s, "59 мин 59 с"},
      {1h, "1 ч 0 мин"},
      {2h + 5min + 40s, "2 ч 5 мин"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanDuration(c.d), c.text);

  EXPECT_EQ(WriteJson(InitializeParams("1.2.3")),
            R"({"clientInfo":{"name":"nolt_desktop","title":"Nolt Desktop","version":"1.2.3"},)"
            R"("capabilities":{"experimentalApi":true}})");
  EXPECT_EQ(std::string(String(static_cast<HostStatus>(7))), "Отключено");
}

// Attempts 1 to 8 wait 2, 4, 8, 16, 32, 60, 60, 60 s; a wake during the 32 s
// wait starts attempt 6 at once, whose delay is still 60 s.
TEST_F(ConnTest, BackOffSequenceWithAWake) {
  Make({TestServer("a", "Альфа")});
  relay_->SetFailing("relay-a", "облачный сервер недоступен");
  Show();
  const TimePoint start = clock_.Now();

  const int64_t delays[] = {2, 4, 8, 16, 32, 60, 60, 60};
  for (int attempt = 1; attempt <= 8; ++attempt) {
    ASSERT_TRUE(relay_->WaitDials(attempt));
    ASSERT_TRUE(Eventually([&] { return HostOf("a").Attempt == attempt; }));
    ASSERT_TRUE(WaitTimers(1));  // the back-off wait, nothing else
    const Host h = HostOf("a");
    EXPECT_EQ(h.Status, HostReconnecting);
    EXPECT_EQ(h.Error, "облачный сервер недоступен");
    EXPECT_EQ(h.LostAt, start);  // set by the first failure only
    const Duration delay = std::chrono::seconds(delays[attempt - 1]);
    EXPECT_EQ(h.NextRetry - clock_.Now(), delay) << "attempt " << attempt;
    if (attempt == 5) {
      core_->WakeAll();  // the 32 s wait ends at once
    } else {
      clock_.Advance(delay - 1ms);
      EXPECT_EQ(relay_->DialCount(), static_cast<size_t>(attempt));
      clock_.Advance(1ms);
    }
  }
  const auto dials = relay_->Dials();
  ASSERT_GE(dials.size(), 8u);
  EXPECT_EQ(dials[5].at, dials[4].at);  // woken, not waited
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("Альфа: облачный сервер недоступен (попытка 1)"), std::string::npos) << lines.front();
}

// A dropped connection: requests of that generation go, an active dialogue
// shows not loaded, the retry comes after 1 s and the next failure of that
// outage waits 2 s.
TEST_F(ConnTest, LossDropsItsRequestsAndRetriesAfterOneSecond) {
  Make({TestServer("a", "Альфа"), TestServer("b", "Бета")});
  Show();
  ASSERT_TRUE(WaitOnline("a"));
  ASSERT_TRUE(WaitOnline("b"));
  const Host online = HostOf("a");
  EXPECT_EQ(online.Step, "codex");
  EXPECT_EQ(online.Generation, 1);
  EXPECT_TRUE(core_->client("a"));
  {
    std::unique_lock lock(core_->Mu);
    auto add = [&](const std::string& server, int64_t gen, const std::string& id) {
      Request r;
      r.ServerID = server;
      r.Generation = gen;
      r.ID = RawJson::Of(Json(id));
      r.Method = std::string(kMethodCommandApproval);
      core_->Requests[r.Key()] = r;
    };
    add("a", 1, "now");
    add("a", 0, "older");
    add("b", 1, "other");
    Thread active{.ServerID = "a", .Data = ThreadData(Json{{"id", "t1"}, {"status", Json{{"type", "active"}}}})};
    Thread idle{.ServerID = "a", .Data = ThreadData(Json{{"id", "t2"}, {"status", Json{{"type", "idle"}}}})};
    Thread elsewhere{.ServerID = "b", .Data = ThreadData(Json{{"id", "t3"}, {"status", Json{{"type", "active"}}}})};
    core_->Threads[active.Key()] = active;
    core_->Threads[idle.Key()] = idle;
    core_->Threads[elsewhere.Key()] = elsewhere;
  }

  relay_->SetFailing("relay-a", "нет пути");
  const TimePoint lost = clock_.Now();
  Link("a")->HangUp();
  ASSERT_TRUE(WaitStatus("a", HostReconnecting));
  {
    const Host h = HostOf("a");
    EXPECT_EQ(h.Error, "агент ушёл");
    EXPECT_EQ(h.LostAt, lost);
    std::shared_lock lock(core_->Mu);
    std::vector<std::string> left;
    for (const auto& [key, r] : core_->Requests) left.push_back(std::string(r.ID.bytes()));
    EXPECT_EQ(left, (std::vector<std::string>{R"("older")", R"("other")"}));
    EXPECT_EQ(core_->Threads.at(ThreadKey("a", "t1")).Data["status"], Json({{"type", "notLoaded"}}));
    EXPECT_EQ(core_->Threads.at(ThreadKey("a", "t2")).Data["status"], Json({{"type", "idle"}}));
    EXPECT_EQ(core_->Threads.at(ThreadKey("b", "t3")).Data["status"], Json({{"type", "active"}}));
  }
  EXPECT_FALSE(core_->client("a"));
  EXPECT_EQ(core_->client("a").error().Message(), "нет соединения с сервером");
  EXPECT_TRUE(Eventually([&] {
    for (const auto& l : LogLines()) {
      if (l.find("Альфа: соединение потеряно: агент ушёл") != std::string::npos) return true;
    }
    return false;
  }));

  ASSERT_TRUE(WaitArmed("a", 1));  // the 1 s pause
  clock_.Advance(999ms);
  EXPECT_EQ(relay_->DialCount(), 2u);
  clock_.Advance(1ms);
  ASSERT_TRUE(relay_->WaitDials(3));
  ASSERT_TRUE(Eventually([&] { return HostOf("a").Attempt == 1; }));
  EXPECT_EQ(HostOf("a").NextRetry - clock_.Now(), 2s);
  EXPECT_EQ(HostOf("b").Status, HostOnline);
}

// Two pings in a row without an answer end the connection.
TEST_F(ConnTest, TwoMissedKeepalivesCloseTheLink) {
  Make({TestServer("a", "Альфа")});
  relay_->SetPing(PingMode::kSilent);
  Show();
  ASSERT_TRUE(WaitOnline("a"));
  // Any message heard while a ping waits counts as an answer: the answers to
  // the calls of going online come first.
  ASSERT_TRUE(WaitOnlineCalls("a"));
  auto pings = [&] { return Link("a")->Count("nolt/system/load"); };
  StartKeepalives({"a"});  // the first ping is out; then its 10 s limit passes
  ASSERT_EQ(pings(), 1);
  Run(10s, 1s);
  EXPECT_EQ(HostOf("a").Status, HostOnline);  // one miss is not enough
  // The second ping is written at the time it is seen, so its limit passes
  // exactly 10 s on. Time then stands still: going on would end the 1 s pause
  // after the loss before the relay answers pings again.
  ASSERT_TRUE(RunUntil([&] { return pings() == 2; }));
  Run(9s, 1s);
  EXPECT_EQ(HostOf("a").Status, HostOnline);
  clock_.Advance(1s);
  ASSERT_TRUE(WaitStatus("a", HostReconnecting));
  EXPECT_EQ(HostOf("a").Error, "сервер не отвечает, восстанавливаем соединение");
  EXPECT_EQ(pings(), 2);

  // The pause of 1 s, then a new connection whose pings are answered.
  relay_->SetPing(PingMode::kAnswer);
  ASSERT_TRUE(WaitArmed("a", 1));
  clock_.Advance(1s);
  ASSERT_TRUE(relay_->WaitDials(2));
  ASSERT_TRUE(WaitOnline("a"));
  EXPECT_EQ(HostOf("a").Generation, 2);
}

// Events reach the dispatch in arrival order; one of an older generation or
// client, or of a server that is not online, is dropped.
TEST_F(ConnTest, EventsInOrderAndOlderGenerationsDropped) {
  Make({TestServer("a", "Альфа")});
  std::mutex mu;
  std::vector<std::pair<int64_t, std::string>> seen;
  CoreTestPeer::SetEventTap(*core_, [&](const std::string&, int64_t gen, const rpc::Message& m) {
    std::lock_guard lock(mu);
    seen.emplace_back(gen, m.Method);
  });
  Show();
  ASSERT_TRUE(WaitOnline("a"));
  auto first = core_->client("a");
  ASSERT_TRUE(first);
  for (const char* m : {"test/first", "test/second", "test/third", "test/fourth"}) {
    Link("a")->Notify(m, Json{{"n", m}});
  }
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return seen.size() == 4;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::string>>{
                        {1, "test/first"}, {1, "test/second"}, {1, "test/third"}, {1, "test/fourth"}}));
  }

  Link("a")->HangUp();
  ASSERT_TRUE(WaitStatus("a", HostReconnecting));
  rpc::Message late;
  late.Method = "test/late";
  EXPECT_FALSE(CoreTestPeer::HandleEvent(*core_, "a", 1, first->client, late));  // not online

  ASSERT_TRUE(WaitArmed("a", 1));
  clock_.Advance(1s);
  ASSERT_TRUE(WaitOnline("a"));
  auto second = core_->client("a");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, 2);
  EXPECT_FALSE(CoreTestPeer::HandleEvent(*core_, "a", 1, first->client, late));
  EXPECT_FALSE(CoreTestPeer::HandleEvent(*core_, "a", 2, first->client, late));
  EXPECT_FALSE(CoreTestPeer::HandleEvent(*core_, "a", 1, second->client, late));
  EXPECT_TRUE(CoreTestPeer::HandleEvent(*core_, "a", 2, second->client, late));
  CoreTestPeer::SetEventTap(*core_, nullptr);  // it holds this test's locals
}

// A handshake refused: "Codex не ответил: ", back-off, no outage, no log line.
TEST_F(ConnTest, HandshakeFailureRetriesWithoutAnOutage) {
  Make({TestServer("a", "Альфа")});
  relay_->SetHandshakeFails(true);
  Show();
  ASSERT_TRUE(Eventually([&] { return HostOf("a").Attempt == 1; }));
  const Host h = HostOf("a");
  EXPECT_EQ(h.Status, HostReconnecting);
  EXPECT_EQ(h.Error, "Codex не ответил: не готов");
  EXPECT_EQ(h.LostAt, TimePoint{});
  EXPECT_TRUE(LogLines().empty());
  relay_->SetHandshakeFails(false);
  ASSERT_TRUE(WaitArmed("a", 1));
  clock_.Advance(2s);
  ASSERT_TRUE(WaitOnline("a"));
  ASSERT_TRUE(Eventually([&] { return Link("a")->Count("initialized") == 1; }));
  const auto methods = Link("a")->Methods();
  EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 2),
            (std::vector<std::string>{"initialize", "initialized"}));
  EXPECT_EQ(HostOf("a").Generation, 1);
}

// A seed that makes no identity: disconnected with its text, never retried.
TEST_F(ConnTest, BadSeedStopsWithoutRetry) {
  Server s = TestServer("a", "Альфа");
  s.Seed = "испорчен";
  Make({s});
  Show();
  ASSERT_TRUE(Eventually([&] { return !HostOf("a").Error.empty(); }));
  EXPECT_EQ(HostOf("a").Status, HostDisconnected);
  EXPECT_EQ(HostOf("a").Error, "повреждён ключ устройства");
  ASSERT_TRUE(Eventually([&] { return !HostOf("a").cancel; }));
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  EXPECT_EQ(relay_->DialCount(), 0u);
}

// The stored invitation is sent with every dial until one succeeds, then
// cleared; one that no longer parses is left out.
TEST_F(ConnTest, PendingInvitationClaimsUntilTheFirstSuccess) {
  Server good = TestServer("a", "Альфа");
  good.PendingInvitation = "https://relay.test/pair#v=1&transport=tls13&serverId=5f3c2a4e-8d1b-4c6a-9e2f-1a2b3c4d5e6f"
                           "&publicKey=" + cloud::GenerateIdentity().PublicKey() +
                           "&token=" + cloud::GenerateIdentity().PublicKey() +
                           "&pairSecret=" + cloud::GenerateIdentity().PublicKey();
  Server bad = TestServer("b", "Бета");
  bad.PendingInvitation = "не ссылка";
  Make({good, bad});
  relay_->Next("relay-a", {.error = "сбой"});
  Show();
  ASSERT_TRUE(WaitOnline("b"));
  ASSERT_TRUE(Eventually([&] { return HostOf("a").Attempt == 1; }));
  ASSERT_TRUE(WaitArmed("a", 1));
  clock_.Advance(2s);
  ASSERT_TRUE(WaitOnline("a"));
  std::map<std::string, std::vector<bool>> claims;
  for (const auto& d : relay_->Dials()) claims[d.server_id].push_back(d.invitation);
  EXPECT_EQ(claims["relay-a"], (std::vector<bool>{true, true}));
  EXPECT_EQ(claims["relay-b"], (std::vector<bool>{false}));
  std::shared_lock lock(core_->Mu);
  for (const Server& s : core_->state.Servers) EXPECT_TRUE(s.PendingInvitation.empty()) << s.ID;
}

// The "lost" toast comes once, at the third failed dial of an outage older
// than 45 s; the "restored" toast after more than 60 s away, also for a
// server never online in this run.
class ToastTest : public testing::DataDirTest {
 protected:
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    relay_->Close();
    DataDirTest::TearDown();
  }
  Host HostOf(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    return *core_->hosts.at(id);
  }

  FakeClock clock_;
  std::shared_ptr<testing::FakeRelay> relay_ = std::make_shared<testing::FakeRelay>();
  std::shared_ptr<testing::RecordingNotifier> toasts_ = std::make_shared<testing::RecordingNotifier>();
  std::unique_ptr<Core> core_;
};

TEST_F(ToastTest, LostOnceAtTheThirdFailureAndRestoredAfterAMinute) {
  {
    State st;
    st.Servers = {TestServer("a", "Альфа")};
    ASSERT_TRUE(saveState(path_, st));
  }
  auto opened = Core::Open(nullptr, toasts_, OpenOptions{.clock = &clock_, .data_dir = dir_});
  ASSERT_TRUE(opened);
  core_ = std::move(*opened);
  core_->SetDialer(relay_->dialer());
  core_->SetClaudeDialer(testing::IdleClaudeDialer());
  relay_->Next("relay-a", {.error = "сбой 1"});
  relay_->Next("relay-a", {.error = "сбой 2", .delay = 44s});
  relay_->Next("relay-a", {.error = "сбой 3"});
  relay_->Next("relay-a", {.error = "сбой 4"});
  core_->SetWindowVisible(true);

  auto attempt = [&](int n) { return Eventually([&] { return HostOf("a").Attempt == n; }); };
  ASSERT_TRUE(attempt(1));  // t = 0
  ASSERT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(2s);       // dial 2 at t = 2 takes 44 s
  ASSERT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(44s);
  ASSERT_TRUE(attempt(2));  // t = 46
  ASSERT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(4s);
  ASSERT_TRUE(attempt(3));  // t = 50: the outage is older than 45 s
  ASSERT_TRUE(Eventually([&] { return toasts_->Toasts().size() == 1; }));
  EXPECT_EQ(toasts_->Toasts()[0], std::make_pair(std::string("Нет связи с Альфа"),
                                                 std::string("Переподключение продолжается в фоне")));
  ASSERT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(8s);
  ASSERT_TRUE(attempt(4));  // t = 58: no second toast
  ASSERT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(16s);  // t = 74: connects
  ASSERT_TRUE(Eventually([&] { return HostOf("a").Status == HostOnline; }));
  ASSERT_TRUE(Eventually([&] { return toasts_->Toasts().size() == 2; }));
  EXPECT_EQ(toasts_->Toasts()[1],
            std::make_pair(std::string("Связь с Альфа восстановлена"), std::string("Перерыв 1 мин 14 с")));
  EXPECT_EQ(HostOf("a").LostAt, TimePoint{});
}

TEST_F(ToastTest, NoLostToastWhenTheThirdFailureComesEarly) {
  {
    State st;
    st.Servers = {TestServer("a", "Альфа")};
    ASSERT_TRUE(saveState(path_, st));
  }
  auto opened = Core::Open(nullptr, toasts_, OpenOptions{.clock = &clock_, .data_dir = dir_});
  ASSERT_TRUE(opened);
  core_ = std::move(*opened);
  core_->SetDialer(relay_->dialer());
  core_->SetClaudeDialer(testing::IdleClaudeDialer());
  relay_->SetFailing("relay-a", "сбой");
  core_->SetWindowVisible(true);
  // Attempts at 0, 2, 6, 14, 30 s: the third came 6 s in; none later shows it.
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(Eventually([&] { return HostOf("a").Attempt == n; }));
    ASSERT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
    if (n == 5) relay_->SetFailing("relay-a", "");
    clock_.Advance(RetryDelay(n));
  }
  ASSERT_TRUE(Eventually([&] { return HostOf("a").Status == HostOnline; }));  // t = 62
  ASSERT_TRUE(Eventually([&] { return toasts_->Toasts().size() == 1; }));
  EXPECT_EQ(toasts_->Toasts()[0].first, "Связь с Альфа восстановлена");
  EXPECT_EQ(toasts_->Toasts()[0].second, "Перерыв 1 мин 2 с");
}

}  // namespace
}  // namespace nolt::core
