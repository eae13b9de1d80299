// A Codex dialogue of the demo agent switched to Claude through the model
// menu's card, in headless frames of a real App over a core paired with the
// loopback test peer: the Claude dialogue that takes over shows the earlier
// conversation before the marker of the switch.
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"
#include "support/peer_app.h"
#include "support/peer_desktop.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/content/content_markdown.h"
#include "ui/chat/chat_list.h"
#include "ui/handoff/handoff_records.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;

class ClaudeDemoSwitch : public testing::PeerAppTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(StartPeer());
    ASSERT_TRUE(OpenCore());
    id_ = core::testing::PairWithPeer(*core_, peer_, server_);
    ASSERT_FALSE(id_.empty());
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      auto c = core_->Claude.find(id_);
      return c != core_->Claude.end() && c->second->Status == "connected" && !c->second->Models.empty();
    }, 60s));
    ASSERT_TRUE(core_->LoadModels(id_));
    OpenApp();
    WireMarkdown(*app_);
    WireChatList(*app_);
    WireConversation(*app_);
  }
  void StopAgent() override { demo_.Stop(); }
  std::string Dump() const {
    std::string out;
    for (const std::string& t : testing::Texts(*app_)) out += t + " | ";
    return out;
  }

  testpeer::DemoAgent demo_{peer_.agent(), testpeer::DemoOptions{.approval_delay = 1h}};
  std::string id_;
};

TEST_F(ClaudeDemoSwitch, TheEarlierConversationStaysVisibleAfterASwitchToClaude) {
  const std::string key = core::ThreadKey(id_, "demo-1");
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->Threads.contains(key);
  }));
  constexpr std::string_view kEarlier = "Сделай по шагам и проверь сборку";  // the user's message
  app_->openThread(key);
  ASSERT_TRUE(FramesUntil([&] {
    std::shared_lock lock(core_->Mu);
    auto h = core_->Histories.find(key);
    return h != core_->Histories.end() && h->second.Loaded;
  }));

  ModelMenuState& menu = modelMenuState(*app_);
  ASSERT_TRUE(Click(&chatState(*app_).modelBtn));
  ASSERT_TRUE(FramesUntil([&] { return menu.drawn && ShowsPart("Claude Sonnet"); }));
  size_t row = menu.rows.size();
  for (size_t i = 0; i < menu.rows.size(); ++i) {
    if (StrAt(menu.rows[i], "displayName") == "Claude Sonnet") row = i;
  }
  ASSERT_LT(row, menu.rows.size());
  ASSERT_TRUE(Click(&menu.modelBtns[row + 1]));
  ASSERT_TRUE(FramesUntil([&] { return app_->modelHandoff && ShowsPart("Переключиться на "); }));
  ASSERT_TRUE(Click(&app_->modelHandoff->confirm));
  ASSERT_TRUE(FramesUntil([&] { return core::IsClaudeKey(app_->selected) && ShowsPart("Модель переключена."); }));
  ASSERT_TRUE(FramesUntil([&] { return ShowsPart("Исполнитель сменился"); })) << Dump();
  // The Claude pane's rows start with the Codex dialogue's messages.
  const std::vector<claudeTranscriptRow> rows = priorRuntimeRows(*app_, app_->selected);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows.front().role, "Вы");
  EXPECT_TRUE(rows.front().text.starts_with(kEarlier)) << rows.front().text;
  EXPECT_EQ(rows[1].role, "Codex");
  EXPECT_EQ(rows.back().text, "Исполнитель сменился");
}

}  // namespace
}  // namespace nolt::ui
