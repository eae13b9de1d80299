// The model menu and the approvals mode against the loopback test peer, in
// headless frames of a real App over a paired core: a model and an effort
// picked in the open menu reach the agent in "turn/start"; "Как в настройках
// сервера" fixes the model "config/read" names; the approvals state machine
// reads, retries on the App's fake clock, follows a reconnect, and a change
// overtaken by a read does not leave its pending mark behind; the jump to
// the user's own message pages back through the agent's items and stops on
// cancel. Agent data at the sizes a frame allows is shown and the core shuts
// down while frames run: a 15 MB model name and a 1 MB approval cut to a
// bounded part, a burst of 10k small deltas to its end, 100k held whole and
// in order, 20k new turns held in order.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "support/peer_desktop.h"
#include "ui/chat/chat_approvals.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_own_message.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/content/content_markdown.h"
#include "ui/screens/ui_requests_card.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"
#include "support/eventually.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using testpeer::AgentReply;
using nolt::testing::Eventually;
using testing::EscapePress;

const Json kCatalog = {
    {"data", Json::array({Json{{"model", "gpt-5-codex"},
                               {"displayName", "GPT-5 Codex"},
                               {"isDefault", true},
                               {"defaultReasoningEffort", "medium"},
                               {"supportedReasoningEfforts",
                                Json::array({Json{{"reasoningEffort", "low"}}, Json{{"reasoningEffort", "medium"}},
                                             Json{{"reasoningEffort", "high"}}})}},
                          Json{{"model", "gpt-5"},
                               {"displayName", ""},
                               {"defaultReasoningEffort", "minimal"},
                               {"supportedReasoningEfforts", Json::array({"minimal", "high"})}}})},
    {"nextCursor", nullptr}};

Json Access(const std::string& mode) {
  return Json{{"enabled", mode != "ask"}, {"mode", mode}, {"fullAccessSupported", true}};
}

class ChatModelPeer : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    auto& agent = peer_.agent();
    // Listed live; the archive pass (archived: true) finds nothing.
    agent.Handle("thread/list", [this](const rpc::Message& m) {
      const bool archived = BoolAt(ParamsOf(m), "archived");
      Json data = archived ? Json::array()
                           : Json::array({{{"id", "t1"}, {"name", "Диалог"}, {"cwd", "/srv/app"}, {"updatedAt", 5}}});
      return AgentReply::Result({{"data", data}, {"nextCursor", nullptr}});
    });
    const Json thread = {{"id", "t1"}, {"name", "Диалог"}, {"cwd", "/srv/app"}, {"turns", Json::array()}};
    agent.HandleResult("thread/resume", {{"thread", thread}, {"model", "gpt-5-codex"}, {"reasoningEffort", "medium"}});
    agent.HandleResult("thread/read", {{"thread", thread}});
    agent.HandleResult("thread/turns/list", {{"data", Json::array()}, {"nextCursor", nullptr}});
    agent.HandleResult("model/list", kCatalog);
    agent.HandleResult("turn/start", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}, {"items", Json::array()}}}});
    agent.HandleResult("config/read", {{"config", {{"model", "gpt-5"}, {"model_reasoning_effort", ""}}}});
    agent.HandleResult("nolt/approvals/get", Access("ask"));
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    id_ = core::testing::PairAndConnect(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
    key_ = core::ThreadKey(id_, "t1");
    ASSERT_TRUE(core_->LoadModels(id_));
    core_->Refresh(id_);
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return core_->Threads.contains(key_);
    }));
    AppOptions options;
    options.clock = &clock_;
    options.pixelsPerDp = 1;
    app_ = App::New(*core_, EmbeddedAssets(), std::move(options));
    WireConversation(*app_);
    app_->openThread(key_);
    Frame();
  }
  void TearDown() override {
    if (app_) app_->WaitTasks();
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  void Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}, std::vector<TextEvent> text = {}) {
    app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), std::move(keys), std::move(text));
  }
  // Taking a finished resolution checks its slash scope, which reads the core
  // as a frame does: under its lock.
  ModelChoiceView Choice() {
    std::shared_lock lock(core_->Mu);
    return dialogueModelChoice(*app_, key_);
  }
  auto FrameFn() {
    return [this](std::vector<PointerEvent> p) { Frame(std::move(p)); };
  }
  bool FramesUntil(const std::function<bool()>& cond) { return testing::FramesUntil(cond, FrameFn(), 60s); }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  bool ShowsPart(std::string_view s) const {
    for (const std::string& t : testing::Texts(*app_)) {
      if (t.find(s) != std::string::npos) return true;
    }
    return false;
  }
  bool Click(const void* tag) { return testing::ClickTag(*app_, tag, FrameFn()); }
  Json ParamsOf(const rpc::Message& m) { return ParseJson(m.Params.bytes()).value_or(Json::object()); }
  int State() { return approvalsState(*app_, key_); }
  // Back to a mode never read; the revisions stay, so a read still running
  // from the set-up applies nothing.
  void Forget() {
    std::lock_guard lock(app_->mu);
    ApprovalsModes& m = chatState(*app_).approvalsModes;
    m.snapshots.clear();
    m.pending.clear();
    m.retry.clear();
    for (auto& [k, rev] : m.revision) ++rev;
    app_->approvals.clear();
  }
  size_t Calls(std::string_view method) {
    size_t n = 0;
    for (const rpc::Message& m : peer_.agent().Received()) n += m.Method == method;
    return n;
  }
  void SendText(const std::string& text) {
    app_->focusNext = &app_->composer;  // the menu's presses took the keyboard focus
    Frame();
    Frame({}, {}, {TextEvent{text}});
    Frame({}, {KeyEvent{Key::kReturn, true, 0}, KeyEvent{Key::kReturn, false, 0}});
    Frame();
  }

  FakeClock clock_;
  testpeer::TestPeer peer_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string id_, key_;
};

TEST_F(ChatModelPeer, ModelAndEffortPickedInTheMenuReachTurnStart) {
  ModelMenuState& m = modelMenuState(*app_);
  ASSERT_TRUE(Click(&chatState(*app_).modelBtn));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Модель и уровень рассуждений") && Shows("GPT-5 Codex"); }));
  // The server's default is read for the first row's subtitle.
  ASSERT_TRUE(FramesUntil([&] { return Shows("сейчас gpt-5"); }));
  // Row 2 is "gpt-5" (no display name): the menu stays open and offers its efforts.
  ASSERT_GE(m.modelBtns.size(), 3u);
  ASSERT_TRUE(Click(&m.modelBtns[2]));
  Frame();
  EXPECT_TRUE(app_->modelOpen);
  EXPECT_TRUE(Shows("Минимальный"));
  EXPECT_TRUE(ShowsPart("«Как у модели»"));
  // Effort option 2 is "high"; the press closes the menu.
  ASSERT_GE(m.effortBtns.size(), 3u);
  ASSERT_TRUE(Click(&m.effortBtns[2]));
  Frame();
  EXPECT_FALSE(app_->modelOpen);
  EXPECT_TRUE(Shows("GPT-5 · Высокий"));

  SendText("Проверь сборку");
  auto start = peer_.agent().WaitMessage(Patience(), "turn/start");
  ASSERT_TRUE(start);
  const Json p = ParamsOf(*start);
  EXPECT_EQ(StrAt(p, "model"), "gpt-5");
  EXPECT_EQ(StrAt(p, "effort"), "high");
}

// [SECTION] Agent data at the sizes a frame allows

// Bytes of text the last frame drew.
size_t TextBytes(const App& app) {
  size_t n = 0;
  for (const std::string& t : testing::Texts(app)) n += t.size();
  return n;
}
// The texts of the last frame, each cut to its start.
std::string TextDump(const App& app) {
  std::string out;
  for (const std::string& t : testing::Texts(app)) out += t.substr(0, 80) + " | ";
  return out;
}
// Styled text draws run by run, at replay: the last frame's texts joined,
// blanks left out.
std::string DrawnRuns(App& app) {
  std::vector<PlacedText> runs;
  app.FrameOps().Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}, &runs);
  std::string all;
  for (const PlacedText& t : runs) all += t.text;
  std::erase(all, ' ');
  return all;
}
// Every frame draws at most this much text, whatever the agent sent.
constexpr size_t kFrameTextBudget = 512 * 1024;

// Frames run on a thread of their own, as the window's do, while the core
// shuts down: the shutdown (a writer on the core's lock) returns.
bool ShutdownWhileFramesRun(App& app, core::Core& core) {
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop) app.RunFrame(Size{1120, 740}, 1, {}, {});
  });
  auto down = std::async(std::launch::async, [&] { core.Shutdown(); });
  const bool ended = down.wait_for(60s) == std::future_status::ready;
  // Told at once: the future still waits for the shutdown before the core goes.
  if (!ended) ADD_FAILURE() << "the shutdown has not returned within 60 s";
  stop = true;
  frames.join();
  return ended;
}

// Under the thread checker each byte read costs many times more and the
// catalog's 20 s time-out can pass on a loaded machine: a 4 MiB name still
// exceeds every bound the window draws and takes the same paths.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kHugeModelName = 4 << 20;
#else
constexpr size_t kHugeModelName = 15 << 20;
#endif

TEST_F(ChatModelPeer, AHugeModelNameShowsCutAndQuitReturns) {
  const std::string huge(kHugeModelName, 'M');
  Json catalog = kCatalog;
  catalog["data"].push_back(Json{{"model", huge}, {"supportedReasoningEfforts", Json::array()}});
  peer_.agent().HandleResult("model/list", catalog);
  {
    std::unique_lock lock(core_->Mu);
    core_->Models.erase(id_);  // loaded anew
  }
  auto models = core_->LoadModels(id_);
  ASSERT_TRUE(models) << models.error().Message();
  ASSERT_EQ(models->size(), 3u);
  ASSERT_TRUE(Click(&chatState(*app_).modelBtn));
  ASSERT_TRUE(FramesUntil([&] { return Shows("GPT-5 Codex") && ShowsPart("MMMMMMMM"); }))
      << TextDump(*app_) << modelMenuState(*app_).rows.size();
  // The name wraps over lines; its shown part ends in "…".
  std::vector<std::string> lines;
  for (const std::string& t : testing::Texts(*app_)) {
    if (t.find("MMMM") != std::string::npos) lines.push_back(t);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with("…")) << lines.back().size();
  EXPECT_LE(TextBytes(*app_), kFrameTextBudget);
  EXPECT_TRUE(ShutdownWhileFramesRun(*app_, *core_));
}

TEST_F(ChatModelPeer, AMegabyteApprovalShowsCutAndQuitReturns) {
  // The queue of requests shows its card.
  WireScreenCore(*app_);
  app_->hooks.mainWithDocument = [this](Ctx& c) { return respondPane(*app_, c); };
  app_->screen = std::string(kScreenRespond);
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  std::string command = "make ";
  while (command.size() < (1u << 20)) command += "all-targets-of-the-tree";
  const std::string reason(1 << 20, 'R');
  std::jthread asker([&] {
    (void)session->Request(Patience(), "item/commandExecution/requestApproval",
                           Json{{"threadId", "t1"}, {"itemId", "i1"}, {"command", command}, {"reason", reason}});
  });
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("all-targets-of-the-tree"); })) << TextDump(*app_);
  EXPECT_LE(TextBytes(*app_), kFrameTextBudget);
  EXPECT_TRUE(ShutdownWhileFramesRun(*app_, *core_));
  asker.join();  // the link closed under the pending request
}

// One text of megabytes from the agent, each shown cut where the window shows
// it; the frame draws a bounded amount of text and quit returns.
struct HugeText {
  const char* name;
  std::function<void(testpeer::AgentSession&)> send;
  std::string shown;  // a part of what the frame shows
};

class ChatHugeTextPeer : public ChatModelPeer, public ::testing::WithParamInterface<HugeText> {};

TEST_P(ChatHugeTextPeer, ShowsCutAndQuitReturns) {
  WireMarkdown(*app_);
  WireChatList(*app_);
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  GetParam().send(*session);
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart(GetParam().shown); })) << TextDump(*app_);
  EXPECT_LE(TextBytes(*app_), kFrameTextBudget);
  EXPECT_TRUE(ShutdownWhileFramesRun(*app_, *core_));
}

void Turn(testpeer::AgentSession& s) {
  ASSERT_TRUE(s.Notify("turn/started", {{"threadId", "t1"}, {"turn", {{"id", "h1"}, {"status", "inProgress"}}}}));
}

// An answer of 200k lines: its start and end show with the note.
std::string ManyLines() {
  std::string s;
  for (int i = 0; i < 200000; ++i) s += "строка " + std::to_string(i) + "\n";
  return s + "последняя";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ChatHugeTextPeer,
    ::testing::Values(
        HugeText{"Title",
                 [](testpeer::AgentSession& s) {
                   ASSERT_TRUE(s.Notify("thread/name/updated",
                                        {{"threadId", "t1"}, {"threadName", "Имя" + std::string(15 << 20, 't')}}));
                 },
                 "Имяtttt"},
        HugeText{"Error",
                 [](testpeer::AgentSession& s) {
                   Turn(s);
                   ASSERT_TRUE(s.Notify("error", {{"threadId", "t1"},
                                                  {"turnId", "h1"},
                                                  {"error", {{"message", "Сбой" + std::string(15 << 20, 'e')}}},
                                                  {"willRetry", false}}));
                 },
                 "Сбойeee"},
        HugeText{"Answer",
                 [](testpeer::AgentSession& s) {
                   Turn(s);
                   ASSERT_TRUE(s.Notify("item/completed",
                                        {{"threadId", "t1"},
                                         {"turnId", "h1"},
                                         {"item", {{"id", "a1"}, {"type", "agentMessage"}, {"text", ManyLines()}}}}));
                 },
                 "Показаны начало и конец ответа"}),
    [](const ::testing::TestParamInfo<HugeText>& p) { return std::string(p.param.name); });

TEST_F(ChatModelPeer, ABurstOfSmallDeltasEndsShownAndQuitReturns) {
  WireMarkdown(*app_);
  WireChatList(*app_);
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->Notify("turn/started", {{"threadId", "t1"}, {"turn", {{"id", "b1"}, {"status", "inProgress"}}}}));
  ASSERT_TRUE(session->Notify("item/started", {{"threadId", "t1"}, {"turnId", "b1"},
                                               {"item", {{"id", "m1"}, {"type", "agentMessage"}, {"text", ""}}}}));
  constexpr int kDeltas = 10000;
  const std::string piece = std::string(95, 'd') + " ";
  for (int i = 0; i < kDeltas; ++i) {
    const std::string delta = i + 1 == kDeltas ? "\n\nконец потока" : piece;
    ASSERT_TRUE(session->Notify("item/agentMessage/delta",
                                {{"threadId", "t1"}, {"turnId", "b1"}, {"itemId", "m1"}, {"delta", delta}}));
    if (i % 500 == 0) Frame();  // the window draws while the burst arrives
  }
  ASSERT_TRUE(FramesUntil([&] { return DrawnRuns(*app_).find("конецпотока") != std::string::npos; }))
      << TextDump(*app_);
  EXPECT_TRUE(ShutdownWhileFramesRun(*app_, *core_));
}

// The agent message of the dialogue's history under id, or empty.
std::string HeldText(core::Core& core, const std::string& key, const std::string& turn, const std::string& id) {
  std::shared_lock lock(core.Mu);
  auto h = core.Histories.find(key);
  if (h == core.Histories.end()) return {};
  for (const Json& t : h->second.Turns) {
    const Json* items = ArrAt(t, "items");
    if (StrAt(t, "id") != turn || items == nullptr) continue;
    for (const Json& item : *items) {
      if (StrAt(item, "id") == id) return StrAt(item, "text");
    }
  }
  return {};
}

TEST_F(ChatModelPeer, AHundredThousandSmallDeltasAreHeldWholeAndInOrder) {
  WireMarkdown(*app_);
  WireChatList(*app_);
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->Notify("turn/started", {{"threadId", "t1"}, {"turn", {{"id", "b1"}, {"status", "inProgress"}}}}));
  ASSERT_TRUE(session->Notify("item/started", {{"threadId", "t1"}, {"turnId", "b1"},
                                               {"item", {{"id", "m1"}, {"type", "agentMessage"}, {"text", ""}}}}));
  // 100 B each, numbered: a lost, doubled or reordered delta changes the text.
  constexpr int kDeltas = 100'000;
  std::string sent;
  for (int i = 0; i < kDeltas; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%07d", i);
    const std::string delta = number + std::string(92, 'd') + " ";
    sent += delta;
    ASSERT_TRUE(session->Notify("item/agentMessage/delta",
                                {{"threadId", "t1"}, {"turnId", "b1"}, {"itemId", "m1"}, {"delta", delta}}));
    if (i % 5000 == 0) Frame();  // the window draws while the burst arrives
  }
  ASSERT_TRUE(session->Notify("turn/completed", {{"threadId", "t1"}, {"turn", {{"id", "b1"}, {"status", "completed"}}}}));
  // An item keeps its first 4 MiB and the note of the cut.
  const std::string note = "\n\n… (дальше текст не показан: ответ слишком длинный)";
  const std::string held = sent.substr(0, size_t{4} << 20) + note;
  ASSERT_TRUE(Eventually([&] { return HeldText(*core_, key_, "b1", "m1").size() == held.size(); }, 120s))
      << HeldText(*core_, key_, "b1", "m1").size();
  EXPECT_TRUE(HeldText(*core_, key_, "b1", "m1") == held);
  // Its last deltas show above the note, and the frame draws a bounded amount of text.
  const std::string last = held.substr(held.size() - note.size() - 4 - 100, 7);
  ASSERT_TRUE(FramesUntil([&] {
    const std::string drawn = DrawnRuns(*app_);
    return drawn.find(last + "dddd") != std::string::npos && drawn.find("дальшетекстнепоказан") != std::string::npos;
  })) << last << " " << TextDump(*app_).substr(0, 2000);
  EXPECT_LE(TextBytes(*app_), kFrameTextBudget);
  EXPECT_TRUE(ShutdownWhileFramesRun(*app_, *core_));
}

TEST_F(ChatModelPeer, TwentyThousandNewTurnsAreHeldInOrderAndQuitReturns) {
  WireMarkdown(*app_);
  WireChatList(*app_);
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  constexpr int kTurns = 20'000, kBurst = 2'000;
  const auto held = [&] {
    std::shared_lock lock(core_->Mu);
    auto h = core_->Histories.find(key_);
    return h == core_->Histories.end() ? size_t{0} : h->second.Turns.size();
  };
  // Bursts the link takes in before the next: a slow build must not queue
  // the keepalive's answer behind all of them.
  for (int i = 0; i < kTurns; ++i) {
    ASSERT_TRUE(session->Notify("turn/started",
                                {{"threadId", "t1"}, {"turn", {{"id", "n" + std::to_string(i)}, {"status", "inProgress"}}}}));
    if ((i + 1) % kBurst == 0) {
      ASSERT_TRUE(Eventually([&] { return held() >= size_t(i + 1); }, 120s)) << held();
      Frame();  // the window draws between the bursts
    }
  }
  const std::string last = "n" + std::to_string(kTurns - 1);
  ASSERT_TRUE(session->Notify("item/completed", {{"threadId", "t1"}, {"turnId", last},
                                                 {"item", {{"id", "a"}, {"type", "agentMessage"}, {"text", "последний ход"}}}}));
  ASSERT_TRUE(Eventually([&] { return HeldText(*core_, key_, last, "a") == "последний ход"; }, 120s));
  {
    // Every turn is held once, in order, whatever reloads ran meanwhile.
    std::shared_lock lock(core_->Mu);
    const core::History& h = core_->Histories.at(key_);
    ASSERT_EQ(h.Turns.size(), size_t(kTurns));
    for (int i = 0; i < kTurns; i += 997) EXPECT_EQ(StrAt(h.Turns[i], "id"), "n" + std::to_string(i));
    EXPECT_EQ(StrAt(h.Turns.back(), "id"), last);
  }
  Frame();
  EXPECT_LE(TextBytes(*app_), kFrameTextBudget);
  EXPECT_TRUE(ShutdownWhileFramesRun(*app_, *core_));
}

TEST_F(ChatModelPeer, ServerDefaultComesFromConfigRead) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  peer_.agent().Handle("config/read", [answered](const rpc::Message&) {
    answered.wait_for(60s);
    return AgentReply::Result({{"config", {{"model", "gpt-5"}, {"model_reasoning_effort", ""}}}});
  });
  ModelMenuState& m = modelMenuState(*app_);
  ASSERT_TRUE(Click(&chatState(*app_).modelBtn));
  ASSERT_TRUE(FramesUntil([&] { return Shows(kReadingServer); }));
  ASSERT_TRUE(Click(&m.modelBtns[0]));
  Frame();
  // Resolving: the chip keeps the model in effect and a send is refused.
  EXPECT_TRUE(Choice().pending);
  SendText("Привет");
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->sendErr, kModelPending);
  }
  answer.set_value();
  ASSERT_TRUE(FramesUntil([&] { return !Choice().pending; }));
  // The configured model, with its catalog default effort (the configuration names none).
  const ModelChoiceView v = Choice();
  EXPECT_EQ(v.model, "gpt-5");
  EXPECT_EQ(v.effort, "minimal");
  auto read = peer_.agent().WaitMessage(Patience(), "config/read");
  ASSERT_TRUE(read);
  EXPECT_EQ(ParamsOf(*read), (Json{{"includeLayers", false}, {"cwd", "/srv/app"}}));

  // An error of the read keeps the previous choice and shows on the error line.
  peer_.agent().HandleReply("config/read", AgentReply::Error(-32000, "config unreadable"));
  applyModelChoice(*app_, key_, "", "");
  ASSERT_TRUE(FramesUntil([&] { return !Choice().pending; }));
  EXPECT_EQ(Choice().model, "gpt-5");
  std::lock_guard lock(app_->mu);
  EXPECT_NE(app_->sendErr.find("config unreadable"), std::string::npos) << app_->sendErr;
}

TEST_F(ChatModelPeer, ApprovalsReadRetriesOnTheFakeClockAndShowsTheMode) {
  // The first read is refused: back to unknown, retried only after 5 s.
  std::atomic<int> gets{0};
  std::atomic<bool> fail{true};
  peer_.agent().Handle("nolt/approvals/get", [&](const rpc::Message&) {
    gets++;
    return fail ? AgentReply::Error(-32000, "busy") : AgentReply::Result(Access("full"));
  });
  Forget();
  ASSERT_TRUE(FramesUntil([&] { return approvalsRetrying(*app_, key_); }));
  EXPECT_EQ(State(), kApprovalsUnknown);
  const int after_first = gets.load();
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(gets.load(), after_first);  // no read before the retry time
  fail = false;
  clock_.Advance(kApprovalsRetry);
  ASSERT_TRUE(FramesUntil([&] { return State() == kApprovalsFull; }));
  Frame();
  EXPECT_TRUE(Shows("Полный доступ"));

  // A reconnect (new generation) shows "unknown" until the new read answers.
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  peer_.agent().Handle("nolt/approvals/get", [answered](const rpc::Message&) {
    answered.wait_for(60s);
    return AgentReply::Result(Access("auto"));
  });
  {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(id_)->Generation += 1;
  }
  ASSERT_TRUE(FramesUntil([&] { return State() == kApprovalsReloading; }));
  EXPECT_TRUE(Shows("Разрешения: неизвестно"));
  answer.set_value();
  // The read began on the bumped generation, which the client's own generation
  // no longer matches; either way the state settles on a read of the current one.
  ASSERT_TRUE(FramesUntil([&] { return State() == kApprovalsAuto || State() == kApprovalsUncertain; }));
}

TEST_F(ChatModelPeer, AgentWithoutApprovalsMethodsIsAskedNoMore) {
  peer_.agent().HandleReply("nolt/approvals/get", AgentReply::NotFound());
  Forget();
  ASSERT_TRUE(FramesUntil([&] { return State() == kApprovalsTooOld; }));
  const size_t n = Calls("nolt/approvals/get");
  clock_.Advance(kApprovalsRetry * 3);
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(Calls("nolt/approvals/get"), n);
  EXPECT_FALSE(Shows("Разрешения: неизвестно"));
}

TEST_F(ChatModelPeer, ChangeOvertakenByAReadClearsItsPendingMark) {
  ASSERT_TRUE(FramesUntil([&] { return State() == kApprovalsAsk; }));
  // The change's set waits; meanwhile a forced re-read overtakes it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> sets{0};
  peer_.agent().Handle("nolt/approvals/set", [&, released](const rpc::Message&) {
    if (sets++ == 0) released.wait_for(60s);
    return AgentReply::Result(Access("auto"));
  });
  auto change = std::async(std::launch::async, [&] { return setApprovalsMode(*app_, key_, "auto"); });
  ASSERT_TRUE(peer_.agent().WaitMessage(Patience(), "nolt/approvals/set"));
  EXPECT_EQ(setApprovalsMode(*app_, key_, "auto").error().Message(), kApprovalsBusy);
  markApprovalsUncertain(*app_, key_);
  release.set_value();
  Status first = change.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), kApprovalsRecheck);
  ASSERT_TRUE(FramesUntil([&] { return State() == kApprovalsAsk; }));
  // The next change is not refused as one already applying.
  Status second = setApprovalsMode(*app_, key_, "auto");
  EXPECT_TRUE(second) << second.error().Message();
  EXPECT_EQ(State(), kApprovalsAuto);
}

TEST_F(ChatModelPeer, DroppedSetReplyTurnsTheModeUncertainAndReadsAgain) {
  ASSERT_TRUE(FramesUntil([&] { return State() == kApprovalsAsk; }));
  peer_.agent().HandleReply("nolt/approvals/set", AgentReply::Drop());
  Status st = setApprovalsMode(*app_, key_, "auto");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("не удалось изменить подтверждения"), std::string::npos) << st.error().Message();
  const int now = State();
  EXPECT_TRUE(now == kApprovalsUncertain || now == kApprovalsReloading) << now;
  Frame();
  EXPECT_TRUE(Shows("Разрешения: неизвестно"));
}

// The loaded turns hold no message of the user; older turns wait on the server.
class ChatOwnMessagePeer : public ChatModelPeer {
 protected:
  void SetUp() override {
    ChatModelPeer::SetUp();
    if (HasFatalFailure()) return;
    core_->LoadHistory(key_, true);
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      auto h = core_->Histories.find(key_);
      return h != core_->Histories.end() && h->second.Loaded;
    }));
    std::unique_lock lock(core_->Mu);
    core::History& h = core_->Histories[key_];
    h.Turns = {Json{{"id", "turn-9"},
                    {"status", "completed"},
                    {"items", Json::array({Json{{"id", "a9"}, {"type", "agentMessage"}, {"text", "Готово"}}})}}};
    h.HasOlder = true;
  }
  // Page n of the items, newest first: agent items, and the user's message
  // on page user_page; each page but the last names the next.
  static Json Page(int n, int user_page) {
    Json data = Json::array();
    for (int i = 0; i < 12; ++i) {
      const std::string id = "p" + std::to_string(n) + "-" + std::to_string(i);
      if (n == user_page && i == 5) {
        data.push_back(Json{{"turnId", "turn-old"},
                            {"item", Json{{"id", "u-old"},
                                          {"type", "userMessage"},
                                          {"content", Json::array({Json{{"type", "text"}, {"text", "Старый вопрос"}}})}}}});
      } else {
        data.push_back(Json{{"turnId", "turn-old"}, {"item", Json{{"id", id}, {"type", "agentMessage"}, {"text", "…"}}}});
      }
    }
    return Json{{"data", data}, {"nextCursor", "c" + std::to_string(n + 1)}};
  }
  void OpenMenuAndJump() {
    ASSERT_TRUE(FramesUntil([&] { return Click(&app_->ownMessage.moreBtn); }));
    Frame();
    ASSERT_TRUE(app_->ownMessage.open);
    ASSERT_TRUE(Shows(kJumpToOwn));
    ASSERT_TRUE(Click(&app_->ownMessage.jumpBtn));
  }
  static int PageOf(const Json& params) {
    const std::string c = StrAt(params, "cursor");
    return c.empty() ? 1 : std::atoi(c.c_str() + 1);
  }
};

TEST_F(ChatOwnMessagePeer, SearchPagesBackAndShowsTheFoundMessageFirst) {
  std::vector<Json> asked;
  std::mutex mu;
  peer_.agent().Handle("thread/items/list", [&](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    {
      std::lock_guard lock(mu);
      asked.push_back(p);
    }
    return AgentReply::Result(Page(PageOf(p), 3));
  });
  OpenMenuAndJump();
  Frame();
  EXPECT_FALSE(app_->ownMessage.open);
  ASSERT_TRUE(FramesUntil([&] { return app_->ownMessage.fetched != nullptr; }));
  EXPECT_FALSE(app_->ownMessage.pending);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], (Json{{"threadId", "t1"}, {"limit", 12}, {"sortDirection", "desc"}}));
    EXPECT_EQ(StrAt(asked[2], "cursor"), "c3");
  }
  // The whole history with the found message first, outlined for 1.5 s.
  EXPECT_TRUE(app_->ownMessage.allHistory);
  Frame();
  std::string drawn;  // the bubble's selectable text is drawn glyph by glyph, at replay
  std::vector<PlacedText> runs;
  app_->FrameOps().Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}, &runs);
  for (const PlacedText& t : runs) drawn += t.text;
  EXPECT_NE(drawn.find("Старыйвопрос"), std::string::npos) << drawn;
  std::shared_lock lock(core_->Mu);
  const std::vector<chatRow> rows = ownMessageRows(*app_, core_->Threads.at(key_), &core_->Histories.at(key_));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().kind, "user");
  EXPECT_EQ(rows.front().text, "Старый вопрос");
  EXPECT_EQ(app_->ownMessage.highlightID, ownRowID(rows.front()));
}

TEST_F(ChatOwnMessagePeer, EscapeCancelsTheSearchAndItsPagingStops) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> pages{0};
  peer_.agent().Handle("thread/items/list", [&, released](const rpc::Message& m) {
    const int n = ++pages;
    if (n == 2) released.wait_for(60s);
    return AgentReply::Result(Page(PageOf(ParamsOf(m)), 0));  // never finds one
  });
  OpenMenuAndJump();
  ASSERT_TRUE(Eventually([&] { return pages.load() == 2; }));
  Frame();
  EXPECT_TRUE(app_->ownMessage.pending);  // the spinner of the header button
  Frame({}, {EscapePress()});
  EXPECT_FALSE(app_->ownMessage.pending);
  EXPECT_FALSE(app_->ownMessage.cancel);
  release.set_value();
  app_->WaitTasks();  // the search task returns at its next page
  EXPECT_EQ(pages.load(), 2);
  Frame();
  EXPECT_FALSE(app_->ownMessage.fetched);
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->sendErr.find("Не удалось найти сообщение"), std::string::npos);
}

TEST_F(ChatOwnMessagePeer, ArrowKeysWrapAndSkipTheDisabledJump) {
  peer_.agent().HandleReply("thread/items/list", AgentReply::NoReply());
  OpenMenuAndJump();  // a search runs: the jump item is disabled
  Frame();
  ASSERT_TRUE(app_->ownMessage.pending);
  ASSERT_TRUE(Click(&app_->ownMessage.moreBtn));
  Frame();
  ChatState& st = chatState(*app_);
  EXPECT_EQ(app_->th.focusTag, &st.refreshBtn);  // the first item is disabled
  auto key = [&](Key k) { Frame({}, {KeyEvent{k, true, 0}, KeyEvent{k, false, 0}}); };
  key(Key::kDown);
  EXPECT_EQ(app_->th.focusTag, &st.archiveBtn);
  key(Key::kDown);
  EXPECT_EQ(app_->th.focusTag, &st.refreshBtn);  // past the disabled jump
  key(Key::kUp);
  EXPECT_EQ(app_->th.focusTag, &st.archiveBtn);
  Frame({}, {EscapePress()});
  EXPECT_FALSE(app_->ownMessage.open);
  EXPECT_EQ(app_->th.focusTag, &app_->ownMessage.moreBtn);
  cancelOwnMessageSearch(*app_);
}

}  // namespace
}  // namespace nolt::ui
