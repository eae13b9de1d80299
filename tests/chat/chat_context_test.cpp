// The composer's context indicator follows the dialogue's usage reports as
// the core's workspace state holds them.
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"

namespace nolt::ui {
namespace {

// Sends token usage events into the core and checks that the next frame shows the share of the
// window used by the last request: 30000 of 200000 gives 15%, then 150000 gives 75%.
class ChatContextIndicator : public testing::ChatFixture {};

TEST_F(ChatContextIndicator, IndicatorShowsTheLatestUsageReport) {
  AddServer("s1", true);
  const std::string key = AddThread("s1", "a", "Диалог");
  {
    std::unique_lock lock(core_->Mu);
    core::History& h = core_->Histories[key];
    h.Loaded = true;
    h.Turns = {Json{{"id", "t1"}, {"status", "completed"}, {"items", Json::array()}}};
  }
  app_->openThread(key);
  Frame();
  Frame();
  EXPECT_FALSE(Shows("Контекст")) << "no report yet";
  auto report = [&](int64_t tokens) {
    // workspaceEventLocked expects Core::Mu to be held by the caller. The lock ends with the
    // lambda, before the next Frame needs the core.
    std::unique_lock lock(core_->Mu);
    core_->workspaceEventLocked(
        "s1", "thread/tokenUsage/updated",
        Json{{"threadId", "a"},
             {"turnId", "t1"},
             {"tokenUsage", {{"last", {{"inputTokens", tokens}}}, {"total", Json::object()},
                             {"modelContextWindow", 200000}}}});
  };
  report(30000);
  Frame();
  EXPECT_TRUE(Shows("Контекст 15%")) << Texts();
  report(150000);
  Frame();
  EXPECT_TRUE(Shows("Контекст 75%")) << Texts();
}

}  // namespace
}  // namespace nolt::ui
