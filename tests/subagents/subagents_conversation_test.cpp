// Subagents in the conversation, in headless frames of a real App over a
// core paired with the test peer, whose dialogue starts reviewer, which
// starts tests. Time is fake: each poll round is 4 s passed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/subagents/subagents.h"
#include "core/workspace/workspace_peer_fixture.h"
#include "peer/peer_demo_subagents.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/chat_view.h"
#include "ui/subagents/subagents_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testpeer::kSubagentReviewer;
using testpeer::kSubagentsDialogue;
using testpeer::kSubagentTests;

constexpr const char* kTitle = "Аудит зависимостей перед релизом";

class SubagentsConversation : public core::testing::WorkspacePeerTest {
 protected:
  void SetUp() override {
    WorkspacePeerTest::SetUp();
    if (HasFatalFailure()) return;
    demo_ = testpeer::InstallSubagentsDemo(agent());
    demo_->FinishAfterReads(3);
    Open();
    {
      std::unique_lock lock(core_->Mu);
      core::Thread& t = core_->Threads[parent()];
      t.ServerID = server_;
      t.Data = Json{{"id", kSubagentsDialogue}, {"name", kTitle}, {"cwd", "/srv/shop-backend"}};
    }
    AppOptions o;
    o.clock = &fake_;
    o.pixelsPerDp = 1;
    core::Core* c = core_.get();
    o.link.View = [c](const std::string& key) { c->View(key); };
    app_ = App::New(*core_, EmbeddedAssets(), std::move(o));
    WireConversation(*app_);
    app_->openThread(parent());
    Frame();
  }
  void TearDown() override {
    app_.reset();  // waits for its tasks
    WorkspacePeerTest::TearDown();
  }
  std::string parent() const { return core::ThreadKey(server_, kSubagentsDialogue); }
  std::string sub(const char* id) const { return core::ThreadKey(server_, id); }

  void Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}) {
    app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), std::move(keys));
  }
  auto FrameFn() {
    return [this](std::vector<PointerEvent> p) { Frame(std::move(p)); };
  }
  bool FramesUntil(const std::function<bool()>& cond) { return ui::testing::FramesUntil(cond, FrameFn(), 60s); }
  bool Click(const void* tag) { return ui::testing::ClickTag(*app_, tag, FrameFn()); }
  bool Shows(std::string_view s) const { return ui::testing::Shows(*app_, s); }
  bool ShowsPart(std::string_view s) const {
    for (const std::string& t : ui::testing::Texts(*app_)) {
      if (t.find(s) != std::string::npos) return true;
    }
    return false;
  }
  // The accessible name of a control of the last frame; empty when absent.
  std::string Name(const void* tag) const {
    const AccessNode* n = app_->Access().tree().Find(tag);
    return n != nullptr ? n->sem.name : std::string();
  }
  bool Drawn(const void* tag) const { return app_->Access().tree().Find(tag) != nullptr; }
  uint16_t States(const void* tag) const {
    const AccessNode* n = app_->Access().tree().Find(tag);
    return n != nullptr ? n->sem.states : 0;
  }
  // Waits until no background task of the App or the pane runs.
  bool Idle() {
    return Eventually([&] {
      app_->WaitTasks();
      return chatState(*app_).tasks.Running() == 0;
    }, 60s);
  }
  // One poll round: 4 s on, a frame that starts what is due, its end, a frame that shows it.
  void Round() {
    Pass(core::kSubagentPollEvery);
    Frame();
    ASSERT_TRUE(Idle());
    Frame();
  }
  // Requests about a subagent's own thread.
  size_t ReadsOf(const char* thread) {
    size_t n = 0;
    for (const rpc::Message& m : agent().Received()) {
      auto p = m.Params.Parse();
      n += p && p->is_object() && StrAt(*p, "threadId") == thread;
    }
    return n;
  }
  SubagentState& Sub() { return app_->sub; }
  Clickable* ListRow(const char* id) { return &Sub().btns["list|" + std::string(id)]; }

  std::shared_ptr<testpeer::SubagentsDemo> demo_;
  std::unique_ptr<App> app_;
};

TEST_F(SubagentsConversation, StripListCardsPaneAndPollingUntilTheEnd) {
  // The dialogue loads through the link; both subagents run, the strip counts them.
  ASSERT_TRUE(FramesUntil([&] { return Sub().agents.size() == 2 && ShowsPart("2 работают"); })) << Sub().agents.size();
  ASSERT_TRUE(Idle());
  Frame();
  EXPECT_TRUE(Drawn(&Sub().strip));
  EXPECT_NE(Name(&Sub().strip).find("tests"), std::string::npos) << Name(&Sub().strip);  // the newest one running
  EXPECT_EQ(States(&Sub().strip), kStateCollapsed);

  // The work group opens on its toggle; the cards of both subagents show.
  ChatView& v = chatView(*app_);
  ASSERT_EQ(v.workBtns.size(), 1u);
  ASSERT_TRUE(Click(&v.workBtns.begin()->second));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Ожидание подзадач · 2"); }));
  for (const char* card : {"demo-sub-start-reviewer", "demo-sub-start-tests"}) {
    EXPECT_NE(Name(&v.toolToggles[card]).find("Запущена подзадача"), std::string::npos) << card;
    EXPECT_EQ(States(&v.toolToggles[card]), kStateCollapsed) << card;
  }
  EXPECT_NE(Name(&v.toolToggles["demo-sub-start-reviewer"]).find("reviewer"), std::string::npos);
  EXPECT_NE(Name(&v.toolToggles["demo-sub-start-tests"]).find("tests"), std::string::npos);

  // The strip opens its list with a row for each; Escape closes it, and so
  // does a press outside it.
  auto open_list = [&] {
    EXPECT_TRUE(Click(&Sub().strip));
    Frame();
    return Shows("ПОДЗАДАЧИ · 2") && Drawn(ListRow(kSubagentReviewer)) && Drawn(ListRow(kSubagentTests)) &&
           States(&Sub().strip) == kStateExpanded;
  };
  ASSERT_TRUE(open_list());
  EXPECT_NE(Name(ListRow(kSubagentReviewer)).find("reviewer"), std::string::npos);
  EXPECT_NE(Name(ListRow(kSubagentTests)).find("tests"), std::string::npos);
  Frame({}, {ui::testing::EscapePress()});
  Frame();
  EXPECT_FALSE(Shows("ПОДЗАДАЧИ · 2"));
  EXPECT_FALSE(Drawn(ListRow(kSubagentReviewer)));
  ASSERT_TRUE(open_list());
  Frame({ui::testing::Press({8, 300}), ui::testing::Release({8, 300})});
  Frame();
  EXPECT_FALSE(Shows("ПОДЗАДАЧИ · 2"));
  EXPECT_FALSE(Drawn(ListRow(kSubagentReviewer)));
  EXPECT_TRUE(Sub().view.empty());

  // A row opens the subagent's pane; its back link returns to the dialogue.
  ASSERT_TRUE(open_list());
  ASSERT_TRUE(Click(ListRow(kSubagentReviewer)));
  EXPECT_EQ(Sub().view, sub(kSubagentReviewer));
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("подзадача reviewer (Ревьюер)"); }));
  EXPECT_FALSE(Shows("ПОДЗАДАЧИ · 2"));
  EXPECT_NE(Name(&Sub().back).find(kTitle), std::string::npos) << Name(&Sub().back);
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Click(&Sub().back));
  Frame();
  EXPECT_TRUE(Sub().view.empty());
  EXPECT_FALSE(Drawn(&Sub().back));
  EXPECT_TRUE(Drawn(&Sub().strip));
  EXPECT_TRUE(Shows("Ожидание подзадач · 2"));

  // Polled round after round until both have finished; then never again.
  for (int i = 0; i < 6 && !ShowsPart("2 готово"); ++i) ASSERT_NO_FATAL_FAILURE(Round());
  ASSERT_TRUE(ShowsPart("2 готово"));
  const size_t reviewer = ReadsOf(kSubagentReviewer), tests = ReadsOf(kSubagentTests);
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Round());
  EXPECT_EQ(ReadsOf(kSubagentReviewer), reviewer);
  EXPECT_EQ(ReadsOf(kSubagentTests), tests);
  EXPECT_TRUE(ShowsPart("2 готово"));
}

// Events on the dialogue's turns are read where they changed them: after
// each, what the strip knows equals a read of all the turns.
TEST_F(SubagentsConversation, EventsAreReadWhereTheyChangedTheTurns) {
  ASSERT_TRUE(FramesUntil([&] { return Sub().agents.size() == 2; }));
  ASSERT_TRUE(Idle());
  // What a read of all the turns gives, and whether the strip's last read was of these turns.
  auto same = [&] {
    std::shared_lock lock(core_->Mu);
    const core::History& h = core_->Histories.at(parent());
    if (Sub().readRevision != h.Revision) return false;
    const std::vector<core::Subagent> want = core::CollectSubagents(h.Turns);
    if (want.size() != Sub().collected.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
      const core::Subagent &w = want[i], &g = Sub().collected[i];
      if (std::tie(w.ThreadID, w.Path, w.Name, w.State, w.SpawnCall, w.LastAtMs) !=
          std::tie(g.ThreadID, g.Path, g.Name, g.State, g.SpawnCall, g.LastAtMs)) {
        return false;
      }
    }
    std::vector<std::string> ids;
    for (const Json& turn : h.Turns) {
      for (const Json& item : *ArrAt(turn, "items")) {
        if (isSubagentItem(item)) ids.push_back(StrAt(item, "id"));
      }
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> held;
    for (const auto& [id, item] : Sub().items) held.push_back(id);
    return ids == held;
  };
  auto item = [&](Json it) {
    agent().NotifyAll("item/completed", {{"threadId", kSubagentsDialogue}, {"turnId", "demo-sub-turn"}, {"item", std::move(it)}});
  };
  auto started = [](const char* id, const char* thread) {
    return Json{{"id", id}, {"type", "subAgentActivity"}, {"kind", "started"}, {"agentThreadId", thread},
                {"agentPath", std::string("/root/") + thread}, {"startedAtMs", 1'700'000'000'000}};
  };
  struct Case {
    const char* name;
    std::function<void()> send;
    size_t agents;
  };
  const Case cases[] = {
      {"answers after the subagents",
       [&] {
         for (int i = 0; i < 3; ++i) item(Json{{"id", "ans" + std::to_string(i)}, {"type", "agentMessage"}, {"text", "ещё"}});
       },
       2},
      {"a third subagent after them", [&] { item(started("start-third", "third")); }, 3},
      {"an answer before it made a subagent's start in place", [&] { item(started("demo-sub-a1", "fourth")); }, 4},
      {"and made an answer again", [&] { item(Json{{"id", "demo-sub-a1"}, {"type", "agentMessage"}, {"text", "снова"}}); }, 3},
  };
  for (const Case& c : cases) {
    c.send();
    EXPECT_TRUE(FramesUntil([&] { return same() && Sub().agents.size() == c.agents; })) << c.name;
  }
}

}  // namespace
}  // namespace nolt::ui
