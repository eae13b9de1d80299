// The conversation end to end in the real window on an X display, against
// the loopback test peer: a dialogue is opened, a streamed agent answer with
// Markdown arrives live, a Russian message typed on the keyboard is sent
// with Enter exactly once (a second Enter during the send does nothing), and
// the stop button interrupts the running turn. Input goes through the X
// server (xdotool); screenshots land in /tmp when NOLT_SHOTS names a prefix.
#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_log.h"
#include "core/live/live_events.h"
#include "core/core_test_util.h"
#include "peer/peer_demo_drafts.h"
#include "peer/peer_testpeer.h"
#include "platform/clipboard.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/content/content_markdown.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "gui/gui_peer_fixture.h"
#include "support/eventually.h"

// Leaks are not checked here: gui_window_test.cpp turns them off for the
// whole executable (the GL driver and SDL keep allocations for the process).

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using testpeer::AgentReply;
using nolt::testing::Eventually;
using testing::Sh;
using testing::Trimmed;

constexpr const char* kTyped = "Привет! Проверь, пожалуйста, сборку";

// The agent's answer, streamed in small pieces: a list, code and a table.
constexpr const char* kAnswer =
    "## Итоги проверки\n\n"
    "Сборка прошла, осталось три шага:\n\n"
    "- обновить зависимости;\n"
    "- запустить `make test`;\n"
    "- выложить **релиз**.\n\n"
    "```sh\nmake -j4 && ctest --output-on-failure\n```\n\n"
    "| Модуль | Тесты | Время |\n"
    "|--------|------:|------:|\n"
    "| core   | 412   | 3,1 с |\n"
    "| ui     | 188   | 1,4 с |\n";

class GuiChatPeer : public testing::GuiPeerTest {
 protected:
  // The agent: one dialogue, its turns as the server keeps them, a start
  // whose answer waits until the test lets it go and an interrupt that ends
  // the running turn.
  void ScriptAgent() override {
    testpeer::TestAgent& agent = peer_.agent();
    auto thread = [this] {
      std::lock_guard lock(mu_);
      return Json{{"id", "t1"},        {"name", "Проверка сборки"}, {"cwd", "/srv/app"}, {"preview", "Сборка"},
                  {"updatedAt", 1700000000}, {"status", {{"type", status_}}}, {"turns", turns_}};
    };
    agent.Handle("thread/list", [thread](const rpc::Message& m) {
      const Json params = m.Params.Parse().value_or(Json::object());
      if (params.value("archived", false)) return AgentReply::Result(Json{{"data", Json::array()}});
      Json t = thread();
      t.erase("turns");
      return AgentReply::Result(Json{{"data", Json::array({t})}});
    });
    agent.Handle("thread/resume", [thread](const rpc::Message&) { return AgentReply::Result(Json{{"thread", thread()}}); });
    agent.Handle("thread/read", [thread](const rpc::Message&) { return AgentReply::Result(Json{{"thread", thread()}}); });
    agent.Handle("turn/start", [this, hold = start_](const rpc::Message&) {
      {
        std::lock_guard lock(mu_);
        status_ = "active";
        turns_.push_back(Json{{"id", "t2"}, {"status", "inProgress"}, {"items", Json::array()}});
      }
      std::call_once(hold->once, [&] { hold->asked.set_value(); });
      (void)hold->answered.wait_for(60s);
      return AgentReply::Result(Json{{"turn", {{"id", "t2"}, {"status", "inProgress"}, {"items", Json::array()}}}});
    });
    agent.Handle("turn/interrupt", [this](const rpc::Message&) {
      std::lock_guard lock(mu_);
      status_ = "idle";
      for (Json& t : turns_) {
        if (t["status"] == "inProgress") t["status"] = "interrupted";
      }
      return AgentReply::Result(Json::object());
    });
  }

  std::string Key() const { return core::ThreadKey(serverID_, "t1"); }
  // The composer's caret and the characters of its text, read on the window's thread.
  std::pair<size_t, size_t> Caret() {
    auto out = std::make_shared<std::promise<std::pair<size_t, size_t>>>();
    auto got = out->get_future();
    app_->RunBetweenFrames([app = app_.get(), out] {
      const std::string& text = app->composer.Text();
      const size_t chars = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
      out->set_value({app->composer.Caret(), chars});
    });
    if (got.wait_for(60s) != std::future_status::ready) return {0, 0};
    return got.get();
  }
  std::string Threads() {
    std::shared_lock lock(core_->Mu);
    std::string out = " threads:";
    for (const auto& [k, t] : core_->Threads) out += " " + core::LogText(k);
    out += " archived:";
    for (const auto& [k, t] : core_->Archived) out += " " + core::LogText(k);
    return out + " want " + core::LogText(Key());
  }
  // Waits (at most 20 s) until the desktop has sent the agent nothing but
  // keepalives for a second.
  void QuietAgent() {
    auto calls = [&] {
      size_t n = 0;
      for (const rpc::Message& m : peer_.agent().Received()) n += m.Method != "nolt/system/load";
      return n;
    };
    size_t last = calls();
    for (int still = 0, i = 0; still < 10 && i < 200; ++i) {
      std::this_thread::sleep_for(100ms);
      const size_t now = calls();
      still = now == last ? still + 1 : 0;
      last = now;
    }
  }
  // A notification on the desktop's Codex connection as it is now: its
  // Claude tunnel may have connected first, and a lost connection is made again.
  Status Notify(std::string_view method, const Json& params) {
    auto session = peer_.agent().WaitCodexSession(Patience());
    if (!session) return Fail(Error::New("no Codex session"));
    return session->Notify(method, params);
  }
  std::string Received() {
    std::string out;
    for (const rpc::Message& m : peer_.agent().Received()) out += m.Method + " ";
    return out;
  }
  // Waits until the window rests (at most 3 s: a running turn's spinner
  // draws on and on).
  void Settle() {
    uint64_t last = app_->FramesDrawn();
    for (int still = 0, i = 0; still < 4 && i < 30; ++i) {
      std::this_thread::sleep_for(100ms);
      const uint64_t now = app_->FramesDrawn();
      still = now == last ? still + 1 : 0;
      last = now;
    }
  }
  void Shot(const std::string& name, bool settle = true) {
    const char* prefix = std::getenv("NOLT_SHOTS");
    if (prefix == nullptr) return;
    if (settle) Settle();
    Sh("import -window root " + std::string(prefix) + name + ".png");
  }
  std::string Window() { return Sh("xdotool search --name '^Nolt' | head -1"); }
  // Types text on the keyboard a character at a time, each once the last is
  // in the draft. For a letter the layout lacks xdotool binds a spare key and
  // unbinds it at once, so a loaded window reads that key after the unbinding
  // and gets nothing: a Russian layout in a second group gives xdotool real
  // keys for Cyrillic (it sends each with its group). A lost key is pressed again.
  void TypeIntoDraft(std::string_view text) {
    struct Layout {
      std::string before = Trimmed(Sh("setxkbmap -query 2>/dev/null | sed -n 's/^layout: *//p'"));
      Layout() {
        if (!before.empty() && before.find("ru") == std::string::npos) Sh("setxkbmap -layout '" + before + ",ru'");
      }
      ~Layout() {
        if (!before.empty()) Sh("setxkbmap -layout '" + before + "'");
      }
    } layout;
    std::string typed;
    for (size_t at = 0; at < text.size();) {
      size_t end = at + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      const std::string ch(text.substr(at, end - at));
      bool in = false;
      for (int attempt = 0; attempt < 5 && !in && core_->Draft(Key()).Text == typed; ++attempt) {
        Sh("xdotool type '" + ch + "'");
        in = Eventually([&] { return core_->Draft(Key()).Text == typed + ch; }, 10s);
      }
      ASSERT_TRUE(in) << "typed «" << typed << "», then «" << ch << "»; the draft holds «" << core_->Draft(Key()).Text << "»";
      typed += ch;
      at = end;
    }
  }
  // The stop circle's centre on the screen: the composer's bottom row sits
  // 16 dp above the window's bottom (plus the box's 10 dp inset), the send
  // circle 18 + 10 dp from its right, the stop circle 8 dp before it.
  Point StopCircle() {
    int x = 0, y = 0, w = 0, h = 0;
    const std::string geo = Sh("xdotool getwindowgeometry --shell " + Window());
    for (const char* f : {"X=%d", "Y=%d", "WIDTH=%d", "HEIGHT=%d"}) {
      const size_t at = geo.find(std::string(f).substr(0, std::string(f).find('=') + 1));
      if (at == std::string::npos) continue;
      int* out = f[0] == 'X' ? &x : f[0] == 'Y' ? &y : f[0] == 'W' ? &w : &h;
      std::sscanf(geo.c_str() + at, f, out);
    }
    return Point{float(x + w - 18 - 10 - 34 - 8 - 17), float(y + h - 16 - 10 - 17)};
  }
  std::string HistoryDump() {
    std::shared_lock lock(core_->Mu);
    auto h = core_->Histories.find(Key());
    return h == core_->Histories.end() ? "none" : Json(h->second.Turns).dump();
  }
  std::string AgentText() {
    std::shared_lock lock(core_->Mu);
    auto h = core_->Histories.find(Key());
    if (h == core_->Histories.end()) return {};
    for (const Json& t : h->second.Turns) {
      for (const Json& item : t.value("items", Json::array())) {
        if (item.value("type", "") == "agentMessage") return item.value("text", "");
      }
    }
    return {};
  }

  // The start's answer, held until answer is set.
  struct Hold {
    std::promise<void> asked, answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::once_flag once;
  };
  std::shared_ptr<Hold> start_ = std::make_shared<Hold>();
  std::string serverID_;
  std::mutex mu_;
  std::string status_ = "idle";      // guarded by mu_
  Json turns_ = Json::array();       // guarded by mu_
};

TEST_F(GuiChatPeer, StreamedAnswerRussianMessageSentOnceAndStop) {
  // Paired and online; the dialogue list arrives.
  serverID_ = core::testing::PairWithPeer(*core_, peer_, server_);
  ASSERT_FALSE(serverID_.empty());
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->Threads.contains(Key());
  })) << Received() << Threads();

  // Open the dialogue; the composer takes the focus.
  app_->ShowThread(Key());
  ASSERT_TRUE(Eventually([&] { return !Window().empty(); }));
  Sh("xdotool windowfocus --sync " + Window());

  // A streamed answer arrives piece by piece and is drawn as it grows (the
  // server lists the running turn from its start).
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    auto h = core_->Histories.find(Key());
    auto host = core_->hosts.find(serverID_);
    return h != core_->Histories.end() && h->second.Loaded && !h->second.Loading && host != core_->hosts.end() &&
           host->second->subscribed.contains(Key());
  }));
  QuietAgent();  // the loads that the opening and the refresh start are over
  const Json turn = {{"id", "t1a"}, {"status", "inProgress"}, {"items", Json::array()}};
  {
    std::lock_guard lock(mu_);
    status_ = "active";
    turns_ = Json::array({turn});
  }
  // The reloads that a change of status and a new turn start are over
  // before the text streams.
  ASSERT_TRUE(Notify("thread/status/changed", {{"threadId", "t1"}, {"status", {{"type", "active"}}}}));
  QuietAgent();
  ASSERT_TRUE(Notify("turn/started", {{"threadId", "t1"}, {"turn", turn}}));
  QuietAgent();
  // The server keeps the answer's text as it streams: a desktop that
  // connects again (a keepalive missed under load) reads it back.
  auto streamed = [&](const std::string& text) {
    std::lock_guard lock(mu_);
    turns_[0]["items"] = Json::array({Json{{"id", "m1"}, {"type", "agentMessage"}, {"text", text}}});
  };
  streamed("");
  ASSERT_TRUE(Notify("item/started", {{"threadId", "t1"}, {"turnId", "t1a"},
                                      {"item", {{"id", "m1"}, {"type", "agentMessage"}, {"text", ""}}}}));
  QuietAgent();
  const std::string answer = kAnswer;
  const size_t piece = 24;
  uint64_t frames_mid = 0;
  size_t sent_pieces = 0;
  for (size_t at = 0; at < answer.size();) {
    size_t end = std::min(answer.size(), at + piece);
    while (end < answer.size() && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80) ++end;  // whole characters
    streamed(answer.substr(0, end));
    ASSERT_TRUE(Notify("item/agentMessage/delta", {{"threadId", "t1"}, {"turnId", "t1a"}, {"itemId", "m1"},
                                                   {"delta", answer.substr(at, end - at)}}));
    at = end;
    std::this_thread::sleep_for(40ms);
    if (++sent_pieces == 9) {
      ASSERT_TRUE(Eventually([&] { return AgentText().size() == at; }, 60s)) << AgentText() << "\n" << HistoryDump() << Received();
      frames_mid = app_->FramesDrawn();
      Shot("composer-stream-dark");
    }
  }
  ASSERT_TRUE(Eventually([&] { return AgentText() == answer; }, 60s)) << AgentText();
  EXPECT_TRUE(Eventually([&] { return app_->FramesDrawn() > frames_mid; }));  // drawn again as it grew
  {
    std::lock_guard lock(mu_);
    turns_ = Json::array({Json{{"id", "t1a"}, {"status", "completed"},
                               {"items", Json::array({Json{{"id", "m1"}, {"type", "agentMessage"}, {"text", answer}}})}}});
  }
  ASSERT_TRUE(Notify("item/completed", {{"threadId", "t1"}, {"turnId", "t1a"},
                                        {"item", {{"id", "m1"}, {"type", "agentMessage"}, {"text", answer}}}}));
  ASSERT_TRUE(Notify("turn/completed", {{"threadId", "t1"}, {"turn", {{"id", "t1a"}, {"status", "completed"}}}}));
  ASSERT_TRUE(Notify("thread/status/changed", {{"threadId", "t1"}, {"status", {{"type", "idle"}}}}));

  // A Russian message typed on the keyboard, then Enter, and at once Enter again.
  Sh("xdotool windowfocus --sync " + Window());
  ASSERT_NO_FATAL_FAILURE(TypeIntoDraft(kTyped));
  Shot("composer-typed-dark");
  // The second Enter comes while the start's answer is held, and Left after
  // it: once the caret has moved, the window has taken that Enter mid-send.
  Sh("xdotool key Return");
  ASSERT_EQ(start_->asked.get_future().wait_for(60s), std::future_status::ready);
  const auto [caret, size] = Caret();
  ASSERT_TRUE(size > 0 && caret == size) << caret << " of " << size;
  Sh("xdotool key Return key Left");
  ASSERT_TRUE(Eventually([&] { return Caret().first < size; }));
  EXPECT_TRUE(uploadState(*app_, Key()).second);
  Shot("composer-sending-dark", false);
  start_->answer.set_value();
  auto start = peer_.agent().WaitMessage(Patience(), "turn/start");
  ASSERT_TRUE(start);
  const Json params = start->Params.Parse().value();
  EXPECT_EQ(params["threadId"], "t1");
  EXPECT_NE(params.dump().find(kTyped), std::string::npos) << params.dump();
  ASSERT_TRUE(Eventually([&] { return !uploadState(*app_, Key()).second; }));
  EXPECT_EQ(Count("turn/start"), 1u);
  EXPECT_TRUE(Eventually([&] { return core_->Draft(Key()).Text.empty(); }));  // the sent draft is emptied

  // The answer runs: the stop circle shows; its click interrupts the turn.
  const Json own = {{"id", "u2"}, {"type", "userMessage"}, {"content", Json::array({Json{{"type", "text"}, {"text", kTyped}}})}};
  {
    std::lock_guard lock(mu_);
    turns_.back()["items"] = Json::array({own});
  }
  ASSERT_TRUE(Notify("turn/started", {{"threadId", "t1"},
                                      {"turn", {{"id", "t2"}, {"status", "inProgress"}, {"items", Json::array({own})}}}}));
  ASSERT_TRUE(Notify("thread/status/changed", {{"threadId", "t1"}, {"status", {{"type", "active"}}}}));
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    auto t = core_->Threads.find(Key());
    return t != core_->Threads.end() && core::threadStatusType(t->second.Data) == "active";
  }));
  Shot("composer-active-dark");
  // The window may not have drawn the running state yet (the spot holds the
  // send button until then, which does nothing for an empty draft): click
  // until the interrupt arrives.
  const Point stop = StopCircle();
  Result<rpc::Message> interrupt = Fail(Error::New("no click yet"));
  ASSERT_TRUE(Eventually([&] {
    Sh("xdotool mousemove " + std::to_string(int(stop.x)) + " " + std::to_string(int(stop.y)) + " click 1");
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 2s);
    interrupt = peer_.agent().WaitMessage(ctx, "turn/interrupt");
    cancel();
    return interrupt.has_value();
  }));
  EXPECT_EQ(Count("turn/interrupt"), 1u);
  EXPECT_EQ(interrupt->Params.Parse().value(), (Json{{"threadId", "t1"}, {"turnId", "t2"}}));

  // The same dialogue in the light theme.
  app_->SwitchTheme("light");
  Shot("composer-light");
}

// Three files dropped on the window and a PNG pasted from the clipboard go
// into the dialogue's draft, are uploaded to the agent and their cards show
// the transferred mark; the status line says the draft is synchronised.
TEST_F(GuiChatPeer, DroppedFilesAndAPastedImageBecomeTransferredCards) {
  if (Sh("command -v xclip").empty()) GTEST_SKIP() << "no xclip";
  testpeer::InstallDemoDrafts(peer_.agent());
  serverID_ = core::testing::PairWithPeer(*core_, peer_, server_);
  ASSERT_FALSE(serverID_.empty());
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    auto host = core_->hosts.find(serverID_);
    return core_->Threads.contains(Key()) && host != core_->hosts.end() && host->second->draftSupported;
  })) << Received() << Threads();
  app_->ShowThread(Key());
  ASSERT_TRUE(Eventually([&] { return !Window().empty(); }));
  // A drop before the dialogue is open only says to open one.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(app_->mu);
    return app_->selected == Key();
  }));
  Sh("xdotool windowfocus --sync " + Window());

  // The drop arrives as the window system's drop events.
  const std::string files = base_ + "/drop";
  std::filesystem::create_directories(files);
  const std::vector<std::pair<std::string, std::string>> dropped = {
      {"отчёт.pdf", std::string(180000, 'r')}, {"main.go", "package main\n"}, {"данные.csv", std::string(4000, 'd')}};
  for (const auto& [name, bytes] : dropped) core::testing::WriteFileText(files + "/" + name, bytes);
  auto push = [](Uint32 type, const std::string& path = "") {
    SDL_Event ev{};
    ev.type = type;
    ev.drop.file = path.empty() ? nullptr : SDL_strdup(path.c_str());
    return SDL_PushEvent(&ev) == 1;
  };
  ASSERT_TRUE(push(SDL_DROPBEGIN));
  for (const auto& [name, bytes] : dropped) ASSERT_TRUE(push(SDL_DROPFILE, files + "/" + name));
  ASSERT_TRUE(push(SDL_DROPCOMPLETE));
  ASSERT_TRUE(Eventually([&] { return core_->Draft(Key()).Files.size() == 3; })) << app_->sendErr;

  // A PNG on the clipboard, pasted with Ctrl+V into the focused composer.
  clipboard::Image img;
  img.Width = 96;
  img.Height = 64;
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      img.RGBA.insert(img.RGBA.end(), {uint8_t(x * 2), uint8_t(120 + y), 200, 255});
    }
  }
  auto png = clipboard::EncodePNG(img);
  ASSERT_TRUE(png);
  core::testing::WriteFileText(files + "/clip.png", *png);
  Sh("(timeout 60 xclip -selection clipboard -t image/png -loops 6 -i '" + files + "/clip.png' >/dev/null 2>&1 &)");
  bool pasted = false;
  for (int attempt = 0; attempt < 5 && !pasted; ++attempt) {
    Sh("xdotool key ctrl+v");
    pasted = Eventually([&] { return core_->Draft(Key()).Files.size() == 4; }, 5s);
  }
  ASSERT_TRUE(pasted) << app_->sendErr;

  // Every card reaches the transferred mark.
  ASSERT_TRUE(Eventually([&] {
    const core::Draft d = core_->Draft(Key());
    if (d.Files.size() != 4 || d.Dirty) return false;
    for (const core::DraftFile& f : d.Files) {
      if (f.Path.empty() || !f.Available) return false;
    }
    return true;
  })) << core_->Draft(Key()).Files.size();
  const core::Draft d = core_->Draft(Key());
  EXPECT_TRUE(d.Files[3].Pasted);
  EXPECT_EQ(d.Files[0].Name, "отчёт.pdf");
  size_t begun = 0;
  for (const rpc::Message& m : peer_.agent().Received()) begun += m.Method == "nolt/attachments/begin";
  EXPECT_GE(begun, 4u);
  Shot("attachments-transferred");
}

}  // namespace
}  // namespace nolt::ui
