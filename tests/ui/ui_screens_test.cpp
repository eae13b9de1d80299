// The request queue, request cards, servers screen and pairing card laid out
// headless over a detached core: what they show and what their clicks do.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json_writer.h"
#include "core/core.h"
#include "peer/peer_relay.h"
#include "remote/cloud/cloud_invitation.h"
#include "ui/screens/ui_pairing_model.h"
#include "ui/screens/ui_pairing_card.h"
#include "ui/screens/ui_requests_card.h"
#include "ui/screens/ui_servers_pane.h"
#include "ui/handoff/handoff_records.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::Press;
using testing::Release;

// Each test hands the core a starting State, adds data under core_->Mu, draws frames by hand and
// then checks the texts drawn or the fields of the App. A click is also made of frames: the
// helpers get a callback that feeds pointer events to Frame, and the button's own address serves
// as its tag. Two locks are in play, core_->Mu for servers, threads and requests and app_->mu for
// the cards' state, because tasks started by a click may still be writing. Data added to the core
// shows only after another Frame.
class ScreensTest : public AppFixture {
 protected:
  // Make comes first, as app_ is used right after it. The closing Frame draws the screen once, so
  // a test can click or look up buttons straight after Open.
  void Open(core::State state, std::string_view screen) {
    Make(std::move(state));
    app_->screen = std::string(screen);
    // The screen is read at each draw, not captured here, so a test can switch panes by assigning
    // app_->screen and drawing again. A name other than kScreenRespond draws the servers pane.
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      return app_->screen == kScreenRespond ? respondPane(*app_, c) : serversPane(*app_, c);
    };
    Frame();
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  std::vector<std::string> Texts() const { return testing::Texts(*app_); }
  bool ClickTag(const void* tag) { return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }); }
  // For results that arrive after the click has returned. The condition runs while tasks may be
  // writing, so it has to take the lock of whatever it reads.
  bool FramesUntil(const std::function<bool()>& cond) { return testing::FramesUntil(cond, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }); }
  // The lock covers only the lookup, not later use of the reference. Tests keep it across frames,
  // which relies on the buttons of one request key staying at one address. A field that a running
  // task may write needs app_->mu again, as in CardError.
  reqButtons& Card(const core::Request& r) {
    std::lock_guard lock(app_->mu);
    return requestButtonsLocked(*app_, r.Key());
  }
  // Returns a copy made under the lock, so the text stays valid when a task changes err
  // afterwards.
  std::string CardError(const core::Request& r) {
    std::lock_guard lock(app_->mu);
    return requestButtonsLocked(*app_, r.Key()).err;
  }
  // Works on its own copy: the caller's request never gets the callback key. Tests still look up
  // the card with their r, so Key() must give the same value for both. A second request with the
  // same key replaces the first.
  void AddRequest(core::Request r) {
    r.MakeCallbackKey();
    std::unique_lock lock(core_->Mu);
    core_->Requests[r.Key()] = r;
  }

  // at_s counts seconds from the epoch of TimePoint and matters only relative to other requests:
  // 10 is older than 20. The id goes in as raw JSON, so 7 is the number 7 and not a string.
  static core::Request MakeRequest(std::string server, int id, std::string method, Json params, int at_s) {
    core::Request r;
    r.ServerID = std::move(server);
    r.Generation = 1;
    r.ID = RawJson::Of(Json(id));
    r.Method = std::move(method);
    r.Params = std::move(params);
    r.At = TimePoint{} + std::chrono::seconds(at_s);
    return r;
  }
};

// The order matters to callers: srv-b is Servers[1], which the rename test reads by index. Being a
// copy of the first, it shares its relay address.
core::State TwoServers() {
  core::State s;
  core::Server a;
  a.ID = "srv-a";
  a.Name = "Альфа";
  a.Relay = "https://relay.example.net";
  core::Server b = a;
  b.ID = "srv-b";
  b.Name = "Бета";
  s.Servers = {a, b};
  return s;
}

TEST_F(ScreensTest, EmptyQueueShowsCountZeroAndTheText) {
  Open({}, kScreenRespond);
  EXPECT_TRUE(Shows("Нужен ответ · 0"));
  EXPECT_TRUE(Shows("Запросов нет. Новые появятся здесь и в уведомлениях."));
}

TEST_F(ScreensTest, QueueListsRequestsOfAllServersOldestFirst) {
  Open(TwoServers(), kScreenRespond);
  // The newer request (20 s) goes in first and has the smaller id, so a queue sorted by insertion
  // or by id would fail the order check below.
  AddRequest(MakeRequest("srv-b", 1, std::string(core::kMethodCommandApproval),
                         Json{{"threadId", "t1"}, {"reason", "второй"}, {"command", "/bin/bash -lc 'ls -la'"}}, 20));
  // The spaces around the folder are deliberate: the place line below expects it trimmed.
  AddRequest(MakeRequest("srv-a", 2, std::string(core::kMethodFileChangeApproval),
                         Json{{"threadId", "t2"}, {"reason", "первый"}, {"cwd", " /srv/app "},
                              {"changes", Json::array({Json{{"path", "a.go"}}, Json{{"path", "b.go"}}})}},
                         10));
  Frame();
  EXPECT_TRUE(Shows("Нужен ответ · 2"));
  const std::vector<std::string> texts = Texts();
  // A text that was not drawn gives texts.size(), which is less than no other position, so the
  // comparison below fails if the older card is missing.
  auto pos = [&](std::string_view s) { return std::find(texts.begin(), texts.end(), s) - texts.begin(); };
  EXPECT_LT(pos("первый"), pos("второй"));
  EXPECT_TRUE(Shows("ls -la"));         // the wrapper and quotes dropped
  EXPECT_TRUE(Shows("a.go"));           // one path per line
  EXPECT_TRUE(Shows("Альфа · /srv/app"));  // place line
  EXPECT_TRUE(Shows("Запрашивается разрешение вне песочницы. Решение действует и при закрытом окне."));
}

// Codex's form: no "changes" and no "cwd"; the card takes the paths from the
// dialogue's "fileChange" item of the same "itemId" and the dialogue's folder.
TEST_F(ScreensTest, FileChangeCardWithoutChangesShowsTheItemsFiles) {
  Open(TwoServers(), kScreenRespond);
  {
    std::unique_lock lock(core_->Mu);
    core::Thread t;
    t.ServerID = "srv-a";
    t.Data = Json{{"id", "t2"}, {"cwd", "/srv/codex"}};
    // The thread and its history go under the same key of server and dialogue. The request below
    // names that pair through its ServerID and threadId, then the turn "u" and the item "f1"
    // inside it.
    core_->Threads[core::ThreadKey("srv-a", "t2")] = t;
    core::History& h = core_->Histories[core::ThreadKey("srv-a", "t2")];
    h.Turns.push_back(Json{{"id", "u"},
                           {"status", "inProgress"},
                           {"items", Json::array({Json{{"type", "fileChange"},
                                                       {"id", "f1"},
                                                       {"changes", Json::array({Json{{"path", "src/main.rs"}},
                                                                                Json{{"path", "Cargo.toml"}}})}}})}});
  }
  // The null reason and grantRoot are present but empty, a case the card has to take as well as
  // absent fields.
  AddRequest(MakeRequest("srv-a", 4, std::string(core::kMethodFileChangeApproval),
                         Json{{"threadId", "t2"}, {"turnId", "u"}, {"itemId", "f1"}, {"reason", nullptr},
                              {"grantRoot", nullptr}},
                         1));
  Frame();
  EXPECT_TRUE(Shows("src/main.rs")) << ::testing::PrintToString(Texts());
  EXPECT_TRUE(Shows("Cargo.toml"));
  EXPECT_TRUE(Shows("Альфа · /srv/codex"));
}

TEST_F(ScreensTest, DecisionsGoToTheCoreAndFailuresShowOnTheCard) {
  Open(TwoServers(), kScreenRespond);
  const core::Request r =
      MakeRequest("srv-a", 7, std::string(core::kMethodCommandApproval), Json{{"threadId", "t"}}, 1);
  AddRequest(r);
  std::mutex mu;
  std::vector<std::string> sent;
  // The hook may run off the test's thread, hence the lock around sent. It holds references to
  // locals, so the test waits for the call's error before it replaces the hook.
  app_->screenHooks.Answer = [&](const core::Request& req, const Json& result) -> Status {
    std::lock_guard lock(mu);
    sent.push_back(req.Key() + "=" + WriteJson(result));
    return Fail(Error::New("запрос устарел. Обновите подключение"));
  };
  Frame();
  // The click only starts the answer; the error comes back later, which is why the next line draws
  // frames until it appears.
  ASSERT_TRUE(ClickTag(&Card(r).decline));
  ASSERT_TRUE(FramesUntil([&] { return !CardError(r).empty(); }));
  EXPECT_EQ(CardError(r), "запрос устарел. Обновите подключение");
  {
    std::lock_guard lock(mu);
    // Comparing the whole vector also proves that one click sent one answer.
    EXPECT_EQ(sent, std::vector<std::string>{r.Key() + R"(={"decision":"decline"})"});
  }
  Frame();
  EXPECT_TRUE(Shows("запрос устарел. Обновите подключение"));
  // Without a core operation wired, the answer is refused, not lost.
  app_->screenHooks.Answer = nullptr;
  {
    // The old error has to go first, or the wait after the next click would end at once on the
    // text of the previous failure.
    std::lock_guard lock(app_->mu);
    requestButtonsLocked(*app_, r.Key()).err.clear();
  }
  ASSERT_TRUE(ClickTag(&Card(r).accept));
  ASSERT_TRUE(FramesUntil([&] { return !CardError(r).empty(); }));
  EXPECT_EQ(CardError(r), "нет соединения с сервером");
}

TEST_F(ScreensTest, QuestionCardGuardsAndFolding) {
  Open(TwoServers(), kScreenRespond);
  // The two questions cover both kinds: "a" has options to click, "b" has none and is typed as a
  // secret.
  const Json qs = Json::array({Json{{"id", "a"}, {"question", "Какой цвет?"},
                                    {"options", Json::array({Json{{"label", "Синий"}, {"description", "холодный"}},
                                                             Json{{"label", "Красный"}}})}},
                               Json{{"id", "b"}, {"question", "Пароль?"}, {"isSecret", true}}});
  const core::Request r = MakeRequest("srv-a", 3, std::string(core::kMethodToolUserInput),
                                      Json{{"threadId", "t"}, {"questions", qs}}, 1);
  AddRequest(r);
  Frame();
  EXPECT_TRUE(Shows("Codex ждёт ответа"));
  EXPECT_TRUE(Shows("холодный"));
  reqButtons& b = Card(r);
  // Choosing an option fills the answer; the other answer stays blank.
  ASSERT_TRUE(ClickTag(&b.options["a"].buttons["Красный"]));
  EXPECT_EQ(b.inputs.at("a")->Text(), "Красный");
  // Three spaces are not an answer: with "a" filled and "b" like this, the click is refused on the
  // card, nothing is sent and the choice in "a" stays.
  b.inputs.at("b")->SetText("   ");
  Frame();
  ASSERT_TRUE(ClickTag(&b.answer));
  EXPECT_EQ(CardError(r), "Ответьте на все вопросы");
  EXPECT_FALSE(b.sending);
  EXPECT_EQ(b.inputs.at("a")->Text(), "Красный");
  // Typing exactly another label selects that option.
  b.inputs.at("a")->SetText("Синий");
  Frame();
  EXPECT_EQ(b.options.at("a").value, "Синий");
  // The secret answer is masked.
  EXPECT_EQ(b.inputs.at("b")->Mask, U'\u2022');

  // While an answer is on its way the send button takes no click.
  {
    // The flag is set by hand, with no task behind it, and err is emptied so that the check after
    // the click sees only what that click did.
    std::lock_guard lock(app_->mu);
    b.sending = true;
    b.err.clear();
  }
  // Fills the last blank, so that the missing-answer check is no longer a reason for refusing the
  // click.
  b.inputs.at("b")->SetText("x");
  Frame();
  // The result is deliberately not asserted, as the button is expected not to take the click.
  ClickTag(&b.answer);
  EXPECT_TRUE(CardError(r).empty());

  // The cross folds the card; the folded row unfolds it with answers intact.
  ASSERT_TRUE(ClickTag(&b.collapse));
  // The same tag, collapse, serves both the cross and the folded row. sending is still true here,
  // so folding has to work during a send too.
  Frame();
  EXPECT_TRUE(Shows("Нужен ответ · раскрыть вопрос"));
  EXPECT_FALSE(Shows("Какой цвет?"));
  ASSERT_TRUE(ClickTag(&b.collapse));
  Frame();
  EXPECT_TRUE(Shows("Какой цвет?"));
  EXPECT_EQ(b.inputs.at("a")->Text(), "Синий");
}

TEST_F(ScreensTest, QueueCardsNameServerAndDialogue) {
  core::State s = TwoServers();
  Open(s, kScreenRespond);
  {
    std::unique_lock lock(core_->Mu);
    core::Thread t;
    t.ServerID = "srv-b";
    t.Data = Json{{"id", "t9"}, {"name", "Сборка"}};
    // Key() can draw only on the fields set above, so ServerID and the id in Data must be in place
    // first. The request's threadId "t9" then leads to the name "Сборка".
    core_->Threads[t.Key()] = t;
  }
  AddRequest(MakeRequest("srv-b", 1, std::string(core::kMethodQuestionsAnswer),
                         Json{{"threadId", "t9"}, {"callId", "c"}, {"questions", Json::array({Json{{"id", "q"}}})}}, 1));
  Frame();
  EXPECT_TRUE(Shows("Бета · Сборка"));
  EXPECT_TRUE(Shows("Открыть диалог"));
}

TEST_F(ScreensTest, ServersScreenRemoveTakesTwoClicksWithoutATimeLimit) {
  Open(TwoServers(), kScreenServers);
  Frame();
  EXPECT_TRUE(Shows("Серверы"));
  EXPECT_TRUE(Shows("0 из 2 в сети · TLS 1.3 через Relay · соединения независимы"));
  EXPECT_TRUE(Shows("relay.example.net"));
  EXPECT_TRUE(Shows("Отключено"));
  EXPECT_TRUE(Shows("Для добавления проекта подключите сервер."));
  // at() throws for a server without buttons; Open has already drawn the pane by now.
  serverButtons& b = *app_->srvBtns.at("srv-a");
  ASSERT_TRUE(ClickTag(&b.remove));
  Frame();
  EXPECT_TRUE(Shows("Точно удалить?"));
  // The arming outlasts any time and a visit to another screen.
  clock_.Advance(std::chrono::hours(1));
  app_->screen = std::string(kScreenRespond);
  Frame();
  app_->screen = std::string(kScreenServers);
  Frame();
  EXPECT_TRUE(Shows("Точно удалить?"));
  ASSERT_TRUE(ClickTag(&b.remove));
  // The removal task's last step queues the handoff's forgetting, which the
  // next frame runs.
  const uint64_t links = runtimeHandoffLinksRevision(*app_);
  // Waits for the revision rather than the server count because it changes last: by then the
  // server has already left the state, and the count can be checked once.
  ASSERT_TRUE(FramesUntil([&] { return runtimeHandoffLinksRevision(*app_) != links; }));
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->state.Servers.size(), 1u);
  }
  Frame();  // the frame after the removal
  EXPECT_TRUE(Shows("Бета"));
  EXPECT_FALSE(Shows("Альфа"));
}

TEST_F(ScreensTest, RenameAndLocalAccess) {
  Open(TwoServers(), kScreenServers);
  serverButtons& b = *app_->srvBtns.at("srv-b");
  ASSERT_TRUE(ClickTag(&b.rename));
  EXPECT_EQ(app_->renameSrv, "srv-b");
  // The editor opens with the current name. Confirming trims "  Гамма " to "Гамма" and closes the
  // editor at once, before the core is seen to hold the new name.
  EXPECT_EQ(app_->renameEd.Text(), "Бета");
  app_->renameEd.SetText("  Гамма ");
  Frame();
  ASSERT_TRUE(ClickTag(&b.renameOK));
  EXPECT_TRUE(app_->renameSrv.empty());
  ASSERT_TRUE(ClickTag(&b.localAccessBox));
  // One condition covers both changes, as either may reach the core first.
  ASSERT_TRUE(FramesUntil([&] {
    std::shared_lock lock(core_->Mu);
    return core_->state.Servers[1].Name == "Гамма" && core_->state.Servers[1].LocalAccess;
  }));
  Frame();
  EXPECT_TRUE(b.localAccess);
}

TEST_F(ScreensTest, ServersScreenSaysWhenNothingIsSaved) {
  Open(TwoServers(), kScreenServers);
  for (const std::string& t : Texts()) EXPECT_FALSE(t.starts_with("Настройки и данные не сохраняются")) << t;
  {
    std::unique_lock lock(core_->Mu);
    // Set directly instead of provoking a failed save; the pane puts its own prefix before this
    // text.
    core_->SaveError = "не удалось защитить секреты: Secret Service недоступна";
  }
  Frame();
  EXPECT_TRUE(Shows("Настройки и данные не сохраняются: не удалось защитить секреты: Secret Service недоступна"));
}

TEST_F(ScreensTest, DestroyingTheAppWaitsForTheTasksItStarted) {
  Open(TwoServers(), kScreenServers);
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false, destroyed = false;
  // The hook needs the raw pointer: reset() empties app_ before the App's destructor runs, while
  // the hook is still at work.
  App* app = app_.get();
  // A hook that blocks in its call, then touches the App as the real ones do.
  app_->screenHooks.SetLocalAccess = [&, app](const std::string&, bool) {
    {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    // This needs a live App after the release, so destruction has to wait for the task. It must
    // not hold app->mu while waiting either, or the two would block each other.
    std::lock_guard app_lock(app->mu);
    app->pairErr = "после вызова";
  };
  ASSERT_TRUE(ClickTag(&app_->srvBtns.at("srv-a")->localAccessBox));
  {
    // Destruction may start only once the hook is surely inside its call; otherwise the test could
    // pass without a running task.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }
  // reset() is expected to block until release is set, and this thread is the one that sets it, so
  // the destruction needs a thread of its own.
  std::thread destroyer([&] {
    app_.reset();
    std::lock_guard lock(mu);
    destroyed = true;
    cv.notify_all();
  });
  {
    // A window for a destruction that does not wait; a waiting one never ends here.
    std::unique_lock lock(mu);
    // EXPECT and not ASSERT: an early return would leave the hook blocked and the destroyer
    // unjoined, which ends the program. The one condition variable serves three different flags,
    // so each change wakes all waiters.
    EXPECT_FALSE(cv.wait_for(lock, 200ms, [&] { return destroyed; })) << "the App went while its task ran";
    release = true;
    cv.notify_all();
  }
  destroyer.join();
  EXPECT_TRUE(destroyed);
}

TEST_F(ScreensTest, PairingCardChecksTheLinkBeforeStarting) {
  Open({}, kScreenServers);
  EXPECT_TRUE(Shows("Серверов нет. Нажмите «Подключить сервер» и вставьте ссылку из nolt-agent invite."));
  ASSERT_TRUE(ClickTag(&app_->addServerBtn));
  Frame();
  EXPECT_TRUE(app_->pairOpen);
  EXPECT_TRUE(Shows("Подключить сервер"));
  EXPECT_FALSE(Shows("Серверов нет. Нажмите «Подключить сервер» и вставьте ссылку из nolt-agent invite."));
  // An empty link: the parser's error, no task, no step list.
  ASSERT_TRUE(ClickTag(&app_->pairGo));
  Frame();
  // Checked without waiting for a task, as a link that does not parse is refused within the click.
  EXPECT_FALSE(app_->pairBusy);
  EXPECT_EQ(app_->pairErr, "нужна HTTPS-ссылка приглашения Nolt с сервера");
  EXPECT_TRUE(Shows("нужна HTTPS-ссылка приглашения Nolt с сервера"));
  EXPECT_FALSE(Shows("Relay доступен"));
  // A failed attempt's step stays red while a new bad link is refused.
  app_->pairStep = "secure";
  // The step above was set by hand to stand for an earlier failure. "nope" starts no attempt, so
  // nothing may overwrite that step.
  app_->pairLink.SetText("nope");
  Frame();
  ASSERT_TRUE(ClickTag(&app_->pairGo));
  Frame();
  EXPECT_EQ(app_->pairStep, "secure");
  EXPECT_TRUE(Shows("TLS 1.3 · проверка сертификата агента"));
  // Closing and reopening clears step and error, keeps the input.
  ASSERT_TRUE(ClickTag(&app_->pairCancel));
  EXPECT_FALSE(app_->pairOpen);
  Frame();
  ASSERT_TRUE(ClickTag(&app_->addServerBtn));
  EXPECT_TRUE(app_->pairStep.empty());
  EXPECT_TRUE(app_->pairErr.empty());
  EXPECT_EQ(app_->pairLink.Text(), "nope");
}

TEST_F(ScreensTest, PairingCardPastesTrimmedClipboardText) {
  Open({}, kScreenServers);
  ASSERT_TRUE(ClickTag(&app_->addServerBtn));
  Frame();
  // The cast holds only while the current clipboard is the in-memory one, which lets the test set
  // its contents directly.
  auto& clip = static_cast<MemoryClipboard&>(CurrentClipboard());
  clip.clipboard = ClipboardData{std::string(kTypeText), "  \n\t "};
  app_->pairLink.SetText("keep");
  ASSERT_TRUE(ClickTag(&app_->pairPaste));
  Frame();
  EXPECT_EQ(app_->pairLink.Text(), "keep");  // white space only: nothing changes
  // Blanks and the line break go from both ends, and a paste that brings text also clears the
  // error left by the previous link.
  clip.clipboard = ClipboardData{std::string(kTypeText), "  https://relay/pair#x \n"};
  app_->pairErr = "старая ошибка";
  ASSERT_TRUE(ClickTag(&app_->pairPaste));
  Frame();
  EXPECT_EQ(app_->pairLink.Text(), "https://relay/pair#x");
  EXPECT_TRUE(app_->pairErr.empty());
}

// [SECTION] Pairing steps

// A pairing card over a dialer of the test's own.
class PairingStepsTest : public ScreensTest {
 protected:
  void SetUp() override { Open({}, kScreenServers); }
  // Only the relay varies; server id and keys are the same in every link, so links to different
  // relays name the same server.
  static std::string Link(std::string_view relay) {
    const std::string key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    return std::string(relay) + "/pair#v=1&transport=tls13&serverId=0b7c3c8e-1f2a-4b5c-8d9e-0a1b2c3d4e5f&publicKey=" +
           key + "&token=" + key + "&pairSecret=" + key;
  }
  // Pairs from the card with the link and waits for the end.
  void PairWith(const std::string& link) {
    // The card may still be open from an earlier pairing. A failed ASSERT leaves only this helper,
    // so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    if (!app_->pairOpen) {
      ASSERT_TRUE(ClickTag(&app_->addServerBtn));
    }
    app_->pairLink.SetText(link);
    Frame();
    ASSERT_TRUE(ClickTag(&app_->pairGo));
    // pairBusy falls on success and failure alike, so the caller checks the outcome itself. The
    // Frame after it draws the final rows for Rows().
    ASSERT_TRUE(FramesUntil([&] {
      std::lock_guard lock(app_->mu);
      return !app_->pairBusy;
    }));
    Frame();
  }
  // The step rows as drawn, one letter each: g green, r red, b running,
  // m waiting, - not drawn.
  std::string Rows() const {
    const Palette& p = app_->th.p;
    std::string out;
    // Matches drawn text to each row's text exactly and reads the state from its colour. Any
    // colour but the three known ones counts as waiting, and if a text is drawn twice the last one
    // decides.
    for (const PairStepRow& row : kPairSteps) {
      char mark = '-';
      for (const Op& op : app_->FrameOps().ops()) {
        if (op.kind != OpKind::kText || app_->FrameOps().TextAt(op) != row.text) continue;
        mark = op.color == p.Green.U32() ? 'g' : op.color == p.Red.U32() ? 'r' : op.color == p.Link.U32() ? 'b' : 'm';
      }
      out += mark;
    }
    return out;
  }
  std::string Err() {
    std::lock_guard lock(app_->mu);
    return app_->pairErr;
  }
};

TEST_F(PairingStepsTest, RowsShowOnlyWhatHappened) {
  // Failed at the certificate: the steps before it green, it red, the rest waiting.
  core_->SetDialer([](const Context&, const cloud::Server&, const cloud::Identity&, const cloud::Invitation*,
                      const core::DialStep& step) -> Result<std::shared_ptr<rpc::Transport>> {
    // The last step reported before the failure is the one that turns red. Four of the six are
    // reported, so the first three are green, "secure" is red and two wait: "gggrmm".
    for (std::string_view s : {"relay", "invite", "server", "secure"}) step(s);
    return Fail("сертификат не подошёл");
  });
  ASSERT_NO_FATAL_FAILURE(PairWith(Link("https://relay.example.net")));
  EXPECT_EQ(Rows(), "gggrmm");
  // A new link pasted: no row claims what the new link has not done.
  auto& clip = static_cast<MemoryClipboard&>(CurrentClipboard());
  clip.clipboard = ClipboardData{std::string(kTypeText), Link("https://relay.example.org")};
  ASSERT_TRUE(ClickTag(&app_->pairPaste));
  Frame();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(Rows().find('g'), std::string::npos) << Rows();
}

TEST_F(PairingStepsTest, ALocalFailureMarksNoRow) {
  // The server is stored with another key: the pairing stops before the relay.
  {
    std::unique_lock lock(core_->Mu);
    core::Server s;
    // The profile id comes from the very link used below, so the stored server matches the
    // invitation and only its public key differs.
    s.ID = cloud::ParseInvitation(Link("https://relay.example.net"))->ProfileID();
    s.PublicKey = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
    core_->state.Servers.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(PairWith(Link("https://relay.example.net")));
  EXPECT_FALSE(Err().empty());
  // No step was reported, so the failure appears as error text alone, with neither a red nor a
  // green row.
  EXPECT_EQ(Rows().find('r'), std::string::npos) << Rows();
  EXPECT_EQ(Rows().find('g'), std::string::npos) << Rows();
}

TEST_F(PairingStepsTest, AnUnreachableRelayIsTheFailedRow) {
  // A proxy from the environment could take the connection elsewhere, and the refusal would no
  // longer come from the local port.
  testpeer::ClearProxyVariables();
  // Nothing listens on port 1: the real dialer finds no relay.
  ASSERT_NO_FATAL_FAILURE(PairWith(Link("https://127.0.0.1:1")));
  EXPECT_NE(Err().find("Relay недоступен"), std::string::npos) << Err();
  // The first step itself failed, so nothing is green and the other five rows still wait.
  EXPECT_EQ(Rows(), "rmmmmm");
}

}  // namespace
}  // namespace nolt::ui
