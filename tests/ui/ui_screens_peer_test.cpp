// The management screens against the loopback test peer: pairing from the
// card with the link the peer prints, an approval answered from the queue,
// and a pending question listed, answered once and its repeat refused.
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "support/peer_desktop.h"
#include "ui/screens/ui_limits_pane.h"
#include "ui/screens/ui_limits_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_requests_card.h"
#include "ui/screens/ui_requests_model.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/screens/ui_servers_pane.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using testing::Press;
using testing::Release;


// Runs a real core and a real App against the loopback peer. No window is involved: the test
// thread draws each frame itself through Frame, while pairing and network work go on in other
// threads. State shared with them is read under core_->Mu for the core and app_->mu for the app,
// and most helpers take the lock they need, so call them with neither held.
class ScreensPeerTest : public core::testing::DataDirTest {
 protected:
  // The peer has to be up and trusted before the core opens, and the App is built on the open
  // core. A failed ASSERT here skips the test body but not TearDown.
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    server_ = peer_.AddServer();
    core_ = core::testing::OpenDesktop(dir_, {.notifier = notifier_});
    ASSERT_TRUE(core_);
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireScreenCore(*app_);
    // The pane is chosen anew on each draw, so a test changes screens just by assigning
    // app_->screen and drawing a frame. Any value but kScreenRespond shows the servers pane.
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      return app_->screen == kScreenRespond ? respondPane(*app_, c) : serversPane(*app_, c);
    };
  }
  void TearDown() override {
    // The core is shut down while the app still exists, then the app goes before the core it was
    // built on, and the peer stops last. The null check covers a SetUp that ended before the core
    // was opened.
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  void Frame(std::vector<PointerEvent> pointer = {}) { app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), {}); }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  // The shared helpers know nothing of this fixture, so they get Frame as a callback and drive the
  // app through it.
  bool ClickTag(const void* tag) { return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }); }
  bool FramesUntil(const std::function<bool()>& cond) { return testing::FramesUntil(cond, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }, 60s); }
  // For failure messages: the text drawn in the last frame, then the core's request count, viewed
  // thread and log. It locks core_->Mu, so a caller must not hold that lock already.
  std::string Dump() const {
    std::string out;
    for (const Op& op : app_->FrameOps().ops()) {
      if (op.kind == OpKind::kText) out += std::string(app_->FrameOps().TextAt(op)) + " | ";
    }
    std::shared_lock lock(core_->Mu);
    out += "\nrequests: " + std::to_string(core_->Requests.size()) + " viewing: " + core_->Viewing;
    for (const auto& l : core_->Log) out += "\n" + l;
    return out;
  }
  // Each call starts a fresh 60 s limit, so a slow early wait does not eat into the time of a
  // later one.
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  // Looks at the first server only, which is enough as these tests pair one; empty before the
  // pairing.
  std::string ServerID() {
    std::shared_lock lock(core_->Mu);
    return core_->state.Servers.empty() ? "" : core_->state.Servers[0].ID;
  }
  // A server without an entry in hosts counts as offline, so this can be polled from the moment
  // the pairing starts.
  bool Online() {
    std::shared_lock lock(core_->Mu);
    if (core_->state.Servers.empty()) return false;
    auto it = core_->hosts.find(core_->state.Servers[0].ID);
    return it != core_->hosts.end() && it->second->Status == core::HostOnline;
  }
  // Returns a copy, which stays usable after the lock is released and after the core drops the
  // request. If several requests share the method, the first in map order is taken.
  std::optional<core::Request> RequestOf(std::string_view method) {
    std::shared_lock lock(core_->Mu);
    for (const auto& [k, r] : core_->Requests) {
      if (r.Method == method) return r;
    }
    return std::nullopt;
  }
  // Holds every answer of the relay (each reads the relay's clock first) until
  // released or gone, so a pairing cannot pass its first step before then.
  class RelayGate {
   public:
    explicit RelayGate(testpeer::TestRelay& relay) {
      // The clock function owns a copy of the shared future, so it stays valid in the relay after
      // the gate is destroyed. Once opened, wait() returns at once and the relay runs on the real
      // time.
      relay.SetNow([opened = opened_] {
        opened.wait();
        return std::chrono::system_clock::now();
      });
    }
    // Opens the gate on any way out, so an ASSERT that fails while it is closed does not leave the
    // relay's answers blocked.
    ~RelayGate() { Release(); }
    void Release() {
      // The flag lets Release run twice, by hand and from the destructor; a second set_value on
      // the same promise would throw.
      if (!std::exchange(released_, true)) open_.set_value();
    }

   private:
    std::promise<void> open_;
    // Made from open_, so it must stay declared after it.
    std::shared_future<void> opened_ = open_.get_future().share();
    bool released_ = false;
  };

  // Pairs from the card with the printed link.
  void PairFromTheCard() {
    app_->screen = std::string(kScreenServers);
    Frame();
    ASSERT_TRUE(ClickTag(&app_->addServerBtn));
    app_->pairName.SetText("Стенд");
    app_->pairLink.SetText(peer_.InvitationLink(server_));
    Frame();
    // The gate goes up before the click. On loopback the pairing could otherwise be over before
    // the checks for pairBusy and the step list get to run.
    RelayGate gate(peer_.relay());
    ASSERT_TRUE(ClickTag(&app_->pairGo));
    {
      std::lock_guard lock(app_->mu);
      EXPECT_TRUE(app_->pairBusy);
    }
    Frame();
    EXPECT_TRUE(Shows("Relay доступен"));  // the step list while the pairing runs
    gate.Release();
    // Frames keep being drawn during the wait, and the condition takes app_->mu itself, because
    // the pairing changes these fields from another thread.
    ASSERT_TRUE(FramesUntil([&] {
      std::lock_guard lock(app_->mu);
      return !app_->pairBusy;
    }));
    {
      std::lock_guard lock(app_->mu);
      EXPECT_EQ(app_->pairErr, "");
      // Success keeps the last step's name, while the busy flag is cleared and the card closes.
      EXPECT_EQ(app_->pairStep, "confirm");
      EXPECT_FALSE(app_->pairOpen);
    }
    // The end of the pairing is not yet a connection; the host comes online on its own, so this is
    // a second wait.
    ASSERT_TRUE(FramesUntil([&] { return Online(); }));
    Frame();
    EXPECT_TRUE(app_->pairLink.Text().empty());
    EXPECT_TRUE(Shows("Стенд")) << Dump();
    EXPECT_TRUE(Shows("1 из 1 в сети · TLS 1.3 через Relay · соединения независимы"));
  }

  // Members are destroyed in reverse order, so the app and the core go before the notifier and the
  // peer they use.
  testpeer::TestPeer peer_;
  testpeer::PeerServer server_;
  std::shared_ptr<core::testing::RecordingNotifier> notifier_ = std::make_shared<core::testing::RecordingNotifier>();
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

TEST_F(ScreensPeerTest, PairApproveAndAnswerFromTheScreens) {
  // A fatal failure inside a helper returns only from the helper; the macro makes it end the test
  // too.
  ASSERT_NO_FATAL_FAILURE(PairFromTheCard());
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);

  // An approval request of the agent shows in the queue; its accept button
  // sends the decision back.
  app_->screen = std::string(kScreenRespond);
  // Holds an error until the thread stores the real reply. Only join() makes it right to read,
  // since nothing else guards it.
  Result<rpc::Message> reply = Fail(Error::New("no reply"));
  // The agent's request blocks until the card is answered, and the answer needs frames from this
  // thread, so the request waits on a thread of its own.
  std::thread asker([&] {
    reply = session->Request(Patience(), "item/commandExecution/requestApproval",
                             Json{{"threadId", "t1"}, {"itemId", "i1"}, {"command", "/bin/sh -c 'make test'"}});
  });
  ASSERT_TRUE(FramesUntil([&] { return Shows("make test"); }));
  EXPECT_TRUE(Shows("Нужен ответ · 1"));
  const std::optional<core::Request> approval = RequestOf(core::kMethodCommandApproval);
  ASSERT_TRUE(approval);
  reqButtons* card;
  {
    std::lock_guard lock(app_->mu);
    // The name's "Locked" is a precondition: app_->mu must be held for the lookup. The pointer is
    // used after the unlock, so the test relies on the entry staying in place while the request is
    // open.
    card = &requestButtonsLocked(*app_, approval->Key());
  }
  ASSERT_TRUE(ClickTag(&card->accept));
  asker.join();
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(reply->Result.Parse().value(), (Json{{"decision", "accept"}}));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Нужен ответ · 0"); }));

  // A pending question of the agent: listed, answered once, the repeat refused.
  std::mutex mu;
  // The peer calls both handlers below outside the test's own flow, so mu guards listed. Answering
  // empties it, and any later list request then finds no question.
  Json listed = Json::array({Json{{"callId", "c1"}, {"questions", Json::array({Json{{"id", "port"}, {"question", "Какой порт?"}}})}}});
  peer_.agent().Handle("nolt/questions/list", [&](const rpc::Message&) {
    std::lock_guard lock(mu);
    return testpeer::AgentReply::Result(Json{{"data", listed}});
  });
  peer_.agent().Handle("nolt/questions/answer", [&](const rpc::Message&) {
    std::lock_guard lock(mu);
    listed = Json::array();  // the agent took the answer
    return testpeer::AgentReply::Result(Json::object());
  });
  core_->View(core::ThreadKey(ServerID(), "t1"));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Какой порт?"); })) << Dump();
  const std::optional<core::Request> question = RequestOf(core::kMethodQuestionsAnswer);
  ASSERT_TRUE(question);
  {
    std::lock_guard lock(app_->mu);
    card = &requestButtonsLocked(*app_, question->Key());
  }
  // Inputs are keyed by question id, and at() throws if the card has no editor for it, so this
  // comes after the question has been seen on screen. The spaces are there to show that the answer
  // is sent trimmed, as "8080".
  card->inputs.at("port")->SetText(" 8080 ");
  Frame();
  ASSERT_TRUE(ClickTag(&card->answer));
  auto sent = peer_.agent().WaitMessage(Patience(), "nolt/questions/answer");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Params.Parse().value(), (Json{{"threadId", "t1"}, {"callId", "c1"}, {"answers", {{"port", "8080"}}}}));
  ASSERT_TRUE(FramesUntil([&] { return !Shows("Какой порт?"); }));
  // The card is gone by now, so the hook is called directly with the copy kept from before.
  auto again = app_->screenHooks.AnswerQuestion(*question, {{"port", "8080"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "запрос устарел. Обновите диалог");
  size_t answers = 0;
  // Adds 1 for each message with that method. A total of 1 shows that the repeat was refused on
  // this side and never reached the agent.
  for (const rpc::Message& m : peer_.agent().Received()) answers += m.Method == "nolt/questions/answer";
  EXPECT_EQ(answers, 1u);
}

// An approval whose command and reason are a megabyte each: the card and its
// toast show them cut, the core keeps them whole, and the card's decision
// answers the request the agent sent.
TEST_F(ScreensPeerTest, AMegabyteApprovalShowsCutAndIsAnsweredWhole) {
  ASSERT_NO_FATAL_FAILURE(PairFromTheCard());
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  app_->screen = std::string(kScreenRespond);
  const std::string command = "/bin/sh -c '" + std::string(1 << 20, 'c') + "'";
  const std::string reason(1 << 20, 'r');
  Result<rpc::Message> reply = Fail(Error::New("no reply"));
  std::thread asker([&] {
    reply = session->Request(Patience(), "item/commandExecution/requestApproval",
                             Json{{"threadId", "t1"}, {"itemId", "i1"}, {"command", command}, {"reason", reason}});
  });
  // Looks for a part of a text, since the command is never drawn whole.
  ASSERT_TRUE(FramesUntil([&] { return testing::ShowsPart(*app_, "cccc"); })) << Dump();
  size_t shown = 0;
  bool command_cut = false, reason_cut = false;
  for (const std::string& t : testing::Texts(*app_)) {
    shown += t.size();
    // The command has lost its shell wrapper, so its text begins with the c's. The reason is
    // searched for anywhere in the text, which allows for words in front of it.
    command_cut = command_cut || (t.starts_with("cccc") && t.ends_with("…"));
    reason_cut = reason_cut || (t.find("rrrr") != std::string::npos && t.ends_with("…"));
  }
  EXPECT_TRUE(command_cut);
  EXPECT_TRUE(reason_cut);
  // 65536 bytes for all the text of the frame together, against more than two million in the
  // request.
  EXPECT_LT(shown, size_t{64} << 10);
  const std::optional<core::Request> approval = RequestOf(core::kMethodCommandApproval);
  ASSERT_TRUE(approval);
  // Checked with the wrapper still on: cutting and unwrapping are done for display and leave the
  // stored params alone.
  EXPECT_EQ(StrAt(approval->Params, "command"), command);
  EXPECT_EQ(StrAt(approval->Params, "reason"), reason);
  EXPECT_FALSE(approval->CallbackKey().empty());
  // Its toast (raised on a task of its own) with the command line cut.
  ASSERT_TRUE(FramesUntil([&] { return !notifier_->Toasts().empty(); }));
  const auto toasts = notifier_->Toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].first, "Нужен ответ · Стенд");
  EXPECT_TRUE(toasts[0].second.starts_with("Команда: cccc")) << toasts[0].second.substr(0, 64);
  EXPECT_TRUE(toasts[0].second.ends_with("…"));
  EXPECT_LT(toasts[0].second.size(), size_t{8} << 10);

  reqButtons* card;
  {
    std::lock_guard lock(app_->mu);
    card = &requestButtonsLocked(*app_, approval->Key());
  }
  // The card's copy control puts both texts on the clipboard whole.
  MemoryClipboard clipboard;
  SetClipboard(&clipboard);
  const bool copied = ClickTag(&card->copy);
  // Put back before the assertion, since a failed ASSERT returns at once and would leave the
  // global pointing at a local that is gone.
  SetClipboard(nullptr);
  ASSERT_TRUE(copied);
  EXPECT_EQ(clipboard.writes, 1);
  // Compared inside EXPECT_TRUE, so a failure prints the size and not megabytes of text. The
  // copied command is the unwrapped one.
  EXPECT_TRUE(clipboard.clipboard.data == reason + "\n\n" + std::string(1 << 20, 'c'))
      << clipboard.clipboard.data.size() << " bytes";
  testing::ExpectNodes(app_->Access().tree(),
                       {{"the copy control", &card->copy, Role::kButton, std::string(kCopyRequestButton), nullptr}});

  ASSERT_TRUE(ClickTag(&card->accept));
  asker.join();
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(reply->Result.Parse().value(), (Json{{"decision", "accept"}}));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Нужен ответ · 0"); }));
}

TEST_F(ScreensPeerTest, LimitsLoadedAndAnAlertRaisedOnce) {
  ASSERT_NO_FATAL_FAILURE(PairFromTheCard());
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  // 95 % used is the "5 % осталось" expected below, and 18000 s / 3600 gives the five-hour window.
  const Json rate{{"rateLimits", {{"primary", {{"usedPercent", 95}, {"windowSeconds", 18000}}}}}};
  // Both proxy answers say "not configured", so the window on the screen comes from
  // account/rateLimits/read.
  peer_.agent().HandleResult("nolt/proxy/quotas/refresh", Json{{"configured", false}});
  peer_.agent().HandleResult("nolt/proxy/quotas/read", Json{{"configured", false}});
  peer_.agent().HandleResult("account/rateLimits/read", rate);
  WireLimits(*app_);
  app_->screen = std::string(kScreenLimits);
  // Replaces the hook set in SetUp, which knows only the respond and servers panes.
  app_->hooks.mainWithDocument = [this](Ctx& c) { return limitsPane(*app_, c); };
  Frame();
  EXPECT_TRUE(Shows("Данные ещё не запрашивались"));
  // Pairs what the core remembers as alerted with what it logged. A repeated alert for the same
  // window could leave the first number at 1, but a second log line would still show it.
  auto alerts = [&] {
    std::shared_lock lock(core_->Mu);
    size_t lines = 0;
    for (const std::string& l : core_->Log) lines += l.find("уведомлений о лимитах: 1") != std::string::npos;
    return std::pair{core_->state.LimitAlerted.size(), lines};
  };
  const std::string id = ServerID();
  auto loading = [&] {
    std::shared_lock lock(core_->Mu);
    auto it = core_->Limits.find(id);
    // No entry yet counts as loading, so a wait on !loading() cannot end before the first result
    // is there.
    return it == core_->Limits.end() || it->second.Loading;
  };
  // The refresh button asks the proxy to refresh, then reads the Codex limits.
  ASSERT_TRUE(ClickTag(&app_->limitsUi->limitsRefresh));
  ASSERT_TRUE(FramesUntil([&] { return Shows("5 % осталось"); })) << Dump();
  EXPECT_TRUE(Shows("Аккаунт Codex"));
  EXPECT_TRUE(Shows("Окно 5 часов"));
  ASSERT_TRUE(peer_.agent().WaitMessage(Patience(), "nolt/proxy/quotas/refresh"));
  EXPECT_EQ(alerts(), (std::pair<size_t, size_t>{1, 1}));
  // The server's notice reloads; the same window in the same period does not alert again.
  ASSERT_TRUE(session->Notify("account/rateLimits/updated", Json::object()));
  // The 2 asks for the second read; the button caused the first. Waiting for it and then for the
  // load to end makes sure the new data was handled before the alerts are counted again.
  ASSERT_TRUE(peer_.agent().WaitMessage(Patience(), "account/rateLimits/read", 2));
  ASSERT_TRUE(FramesUntil([&] { return !loading(); }));
  EXPECT_EQ(alerts(), (std::pair<size_t, size_t>{1, 1}));
  // Taken only after the last alerts() call, which locks core_->Mu itself; the same thread must
  // not lock it twice.
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->LimitWarnings(), 1u);
}

}  // namespace
}  // namespace nolt::ui
