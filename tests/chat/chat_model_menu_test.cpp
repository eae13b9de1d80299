// The model menu's columns and presses in headless frames over a detached
// core: a Claude dialogue and a Claude pick of the new-task pane show their
// own runtime's rows with no efforts and the Claude runtime's errors, an
// empty catalog is told before the server's default row, and a choice made
// under a slash command is checked against its scope on every press and
// when its resolution finishes.
#include <algorithm>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "core/claude/claude_runtime.h"
#include "core/macros/macros_texts.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/macros/macros_ui.h"
#include "ui/tasks/tasks_ui.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

class ChatModelMenu : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    AddServer("s1", true);
    key_ = AddThread("s1", "a", "Диалог");
    other_ = AddThread("s1", "b", "Другой");
    auto rt = std::make_shared<core::ClaudeRuntime>();
    rt->Status = "connected";
    rt->Models = {core::ClaudeModelOption{"claude-sonnet", "Claude Sonnet", true},
                  core::ClaudeModelOption{"claude-opus", "Claude Opus", false}};
    core::ClaudeSession s;
    s.ID = "cs1";
    s.Model = "claude-sonnet";
    s.Title = "Сессия";
    s.Status = "idle";
    rt->Sessions = {s};
    std::unique_lock lock(core_->Mu);
    core_->Models["s1"] = {Json{{"model", "gpt-5"},
                                {"displayName", "GPT-5"},
                                {"isDefault", true},
                                {"defaultReasoningEffort", "medium"},
                                {"supportedReasoningEfforts", Json::array({"low", "medium"})}}};
    core_->Claude["s1"] = rt;
  }
  auto FrameFn() {
    return [this](std::vector<PointerEvent> p) { Frame(std::move(p)); };
  }
  bool Click(const void* tag) { return testing::ClickTag(*app_, tag, FrameFn()); }
  bool FramesUntil(const std::function<bool()>& cond) { return testing::FramesUntil(cond, FrameFn(), 30s); }
  ModelMenuState& M() { return modelMenuState(*app_); }
  // Opens the selected pane's menu with its chip.
  void OpenMenu() {
    Frame();
    ASSERT_TRUE(Click(&St().modelBtn));
    Frame();
    ASSERT_TRUE(app_->modelOpen);
  }
  // Whether the radio row of a click state is announced checked.
  bool Checked(const Clickable& c) {
    const AccessNode* n = app_->Access().tree().Find(&c);
    EXPECT_NE(n, nullptr);
    return n != nullptr && (n->sem.states & kStateChecked) != 0;
  }
  // The index of the first drawn text that begins with s, or npos.
  size_t TextIndex(std::string_view s) {
    const std::vector<std::string> texts = testing::Texts(*app_);
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].starts_with(s)) return i;
    }
    return std::string::npos;
  }
  size_t RowOf(const std::string& model) {
    for (size_t i = 0; i < M().rows.size(); ++i) {
      if (StrAt(M().rows[i], "model") == model) return i + 1;
    }
    ADD_FAILURE() << "no row " << model;
    return 0;
  }
  std::string SendErr() {
    std::lock_guard lock(app_->mu);
    return app_->sendErr;
  }
  // Taking a finished resolution checks its slash scope, which reads the core
  // as a frame does: under its lock.
  ModelChoiceView Choice() {
    std::shared_lock lock(core_->Mu);
    return dialogueModelChoice(*app_, key_);
  }
  std::string key_, other_;
};

// At twice the scale in the smallest window a 1400 x 900 screen allows, the
// columns take the widths their texts ask for: titles keep their words, and
// every row, the selector and the composer stay inside the card and the window.
TEST_F(ChatModelMenu, AtTwiceTheScaleTheColumnsKeepTheirWordsAndTheirRowsInsideTheCard) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Settings.Scale = 2;
    core_->Models["s1"][0]["supportedReasoningEfforts"] = Json::array({"low", "medium", "high", "xhigh"});
  }
  const Size window{1400, 900};
  auto frame = [&](std::vector<PointerEvent> p) { app_->RunFrame(window, 1, std::move(p), {}); };
  app_->openThread(key_);
  frame({});
  ASSERT_TRUE(testing::ClickTag(*app_, &St().modelBtn, frame));
  frame({});
  ASSERT_TRUE(app_->modelOpen);
  const std::vector<std::string> texts = testing::Texts(*app_);
  for (const char* whole : {"Модель", "Уровень рассуждений", "Низкий", "Средний"}) {
    EXPECT_GE(std::ranges::count(texts, whole), 1) << whole;
  }
  EXPECT_EQ(std::ranges::count(texts, "Как"), 0);
  EXPECT_EQ(std::ranges::count(texts, "К"), 0);

  std::optional<Rect> card, chip;
  for (const Area& a : app_->FrameInput().areas()) {
    if (a.tag == &M().menuTag) card = a.rect;
    if (a.tag == &St().modelBtn) chip = a.rect;
  }
  ASSERT_TRUE(card && chip);
  int rows = 0;
  for (const Area& a : app_->FrameInput().areas()) {
    const bool row = std::ranges::any_of(M().modelBtns, [&](const Clickable& c) { return a.tag == &c; }) ||
                     std::ranges::any_of(M().effortBtns, [&](const Clickable& c) { return a.tag == &c; });
    if (!row) continue;
    ++rows;
    EXPECT_GE(a.rect.y0, card->y0);
    EXPECT_LE(a.rect.y1, card->y1);
  }
  EXPECT_GE(rows, 2);
  EXPECT_GE(chip->y0, card->y1);
  EXPECT_LE(chip->y1, float(window.h));
}

TEST_F(ChatModelMenu, AClaudeDialogueShowsItsModelTheRuntimesErrorsAndNoEfforts) {
  {
    std::unique_lock lock(core_->Mu);
    core_->Claude["s1"]->Error = "нет связи";
    core_->Claude["s1"]->ModelError = "каталог не загружен";
  }
  app_->openThread(core::ClaudeKey("s1", "cs1"));
  ASSERT_NO_FATAL_FAILURE(OpenMenu());
  EXPECT_TRUE(Shows("Возможности модели недоступны: нет связи каталог не загружен"));
  EXPECT_TRUE(Shows("Уровень рассуждений"));
  EXPECT_TRUE(Shows(kNoEfforts));
  EXPECT_FALSE(Shows(kModelDefaultEffort));
  EXPECT_FALSE(Shows("Низкий"));
  EXPECT_FALSE(Checked(M().modelBtns[0]));
  EXPECT_TRUE(Checked(M().modelBtns[RowOf("claude-sonnet")]));
  EXPECT_FALSE(Checked(M().modelBtns[RowOf("gpt-5")]));
}

TEST_F(ChatModelMenu, AnEmptyCatalogIsToldBeforeTheServerDefault) {
  {
    std::unique_lock lock(core_->Mu);
    core_->Models.erase("s1");
    core_->Claude.erase("s1");
  }
  app_->openThread(key_);
  ASSERT_NO_FATAL_FAILURE(OpenMenu());
  const size_t none = TextIndex(kModelsUnavailable), server = TextIndex(kServerDefaultModel);
  ASSERT_NE(none, std::string::npos);
  ASSERT_NE(server, std::string::npos);
  EXPECT_LT(none, server);
  EXPECT_FALSE(Shows("Возможности модели недоступны"));
}

TEST_F(ChatModelMenu, AClaudeModelPickedForANewTaskShowsSelected) {
  {
    std::lock_guard lock(app_->mu);
    app_->newTaskOpen = true;
    app_->newTaskSrv = "s1";
    app_->screen = Screen(kScreenChats);
  }
  ASSERT_NO_FATAL_FAILURE(OpenMenu());
  EXPECT_TRUE(Checked(M().modelBtns[0]));
  ASSERT_TRUE(Click(&M().modelBtns[RowOf("claude-opus")]));
  Frame();
  EXPECT_EQ(newTaskState(*app_).runtime, kClaudeRuntimeName);
  EXPECT_TRUE(app_->modelOpen);
  EXPECT_TRUE(Checked(M().modelBtns[RowOf("claude-opus")]));
  EXPECT_FALSE(Checked(M().modelBtns[0]));
  EXPECT_TRUE(Shows(kNoEfforts));
  EXPECT_FALSE(Shows(kModelDefaultEffort));
}

TEST_F(ChatModelMenu, TheSlashScopeIsCheckedOnEveryPressAndWhenTheDefaultArrives) {
  app_->openThread(key_);
  Frame();
  // Opened by a slash command of another dialogue: the presses change nothing.
  auto stale = std::make_shared<core::SlashScope>();
  stale->Key = other_;
  app_->slash.modelScope = stale;
  app_->modelOpen = true;
  Frame();
  ASSERT_TRUE(Click(&M().modelBtns[RowOf("gpt-5")]));
  EXPECT_EQ(SendErr(), kSlashDialogueChanged);
  ASSERT_GE(M().effortBtns.size(), 2u);
  ASSERT_TRUE(Click(&M().effortBtns[1]));
  EXPECT_TRUE(app_->modelOpen);
  EXPECT_EQ(activeModelChoice(*app_, key_).model, "");
  EXPECT_EQ(activeModelChoice(*app_, key_).effort, "");
  // The chip opens the menu for no slash command.
  ASSERT_TRUE(Click(&St().modelBtn));
  EXPECT_EQ(app_->slash.modelScope, nullptr);

  // The server's default asked for under a scope that lapses before the
  // answer is taken: the scope's reason, not the answer's error, and the
  // choice stays.
  bool current = true;
  {
    std::shared_lock lock(core_->Mu);
    auto scope = core_->CaptureSlashScopeLocked(key_);
    ASSERT_TRUE(scope);
    scope->Current = [&current] { return current; };
    app_->slash.modelScope = std::make_shared<core::SlashScope>(*scope);
  }
  applyModelChoice(*app_, key_, "gpt-5", "low");
  applyModelChoice(*app_, key_, "", "");
  current = false;
  ASSERT_TRUE(FramesUntil([&] { return !Choice().pending; }));
  EXPECT_EQ(SendErr(), core::kScopeNotCurrent);
  EXPECT_EQ(Choice().model, "gpt-5");
}

// A dialogue that runs a model of 15 MB, named in the catalog too: the chip
// shows a cut label, while the choice in effect and its efforts are read
// for the whole id.
TEST_F(ChatModelMenu, AHugeDialogueModelShowsCutInTheChipAndKeepsItsWholeId) {
  const std::string huge(15 << 20, 'M');
  std::unique_lock lock(core_->Mu);
  core_->Models["s1"].push_back(Json{{"model", huge},
                                     {"defaultReasoningEffort", "high"},
                                     {"supportedReasoningEfforts", Json::array({"high"})}});
  core::History& h = core_->Histories[key_];
  h.Model = huge;
  const core::Thread& t = core_->Threads[key_];
  const ModelChip chip = modelChip(*app_, t, h);
  EXPECT_TRUE(chip.label.starts_with("MMMM")) << chip.label.substr(0, 16);
  EXPECT_TRUE(chip.label.ends_with("…"));
  EXPECT_LE(chip.label.size(), 4096u);
  EXPECT_EQ(modelChoiceView(*app_, key_, h).first, huge);
  EXPECT_EQ(effortOptions(*app_, t, h), std::vector<std::string>{"high"});
  EXPECT_FALSE(modelChoicePending(*app_, t, h));
}

}  // namespace
}  // namespace nolt::ui
