// The model menu and the dialogue actions menu in headless frames: each opens
// from its button, a press inside it keeps it open, a press outside closes
// it, and the model chip closes what it opened.
#include <optional>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_own_message.h"

namespace nolt::ui {
namespace {

class ChatMenus : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    AddServer("s1", true);
    key_ = AddThread("s1", "a", "Диалог");
    {
      std::unique_lock lock(core_->Mu);
      core_->Models["s1"] = {Json{{"model", "gpt-5"}, {"displayName", "GPT-5"}, {"isDefault", true}}};
    }
    app_->openThread(key_);
    Frame();
  }
  auto FrameFn() {
    return [this](std::vector<PointerEvent> p) { Frame(std::move(p)); };
  }
  bool Click(const void* tag) { return testing::ClickTag(*app_, tag, FrameFn()); }
  void PressAt(Point at) { Frame({testing::Press(at), testing::Release(at)}); }
  // The rectangle of a tag's area in the last frame.
  std::optional<Rect> AreaOf(const void* tag) {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == tag) return a.rect;
    }
    return std::nullopt;
  }
  std::string key_;
};

TEST_F(ChatMenus, ModelMenuClosesOnAPressOutsideAndOnTheChip) {
  ASSERT_TRUE(Click(&St().modelBtn));
  Frame();
  ASSERT_TRUE(app_->modelOpen);
  EXPECT_TRUE(Shows("Модель и уровень рассуждений"));
  const std::optional<Rect> menu = AreaOf(&modelMenuState(*app_).menuTag);
  ASSERT_TRUE(menu);
  PressAt(Point{menu->x0 + 4, menu->y0 + 4});  // inside, on no control
  Frame();
  EXPECT_TRUE(app_->modelOpen);
  PressAt(Point{menu->x0 + 4, menu->y0 - 40});  // above it, in the list
  Frame();
  EXPECT_FALSE(app_->modelOpen);
  ASSERT_TRUE(Click(&St().modelBtn));
  ASSERT_TRUE(app_->modelOpen);
  ASSERT_TRUE(Click(&St().modelBtn));
  EXPECT_FALSE(app_->modelOpen);  // the chip toggles; its own press does not count as outside
}

TEST_F(ChatMenus, ActionsMenuClosesOnAPressOutsideAndWithEscape) {
  ASSERT_TRUE(Click(&app_->ownMessage.moreBtn));
  Frame();
  ASSERT_TRUE(app_->ownMessage.open);
  EXPECT_TRUE(Shows(kJumpToOwn));
  EXPECT_TRUE(Shows(kReloadHistory));
  EXPECT_TRUE(Shows(kArchiveDialogue));
  const std::optional<Rect> menu = AreaOf(&app_->ownMessage.menuTag);
  ASSERT_TRUE(menu);
  PressAt(Point{menu->x0 + 2, menu->y0 + 2});
  Frame();
  EXPECT_TRUE(app_->ownMessage.open);
  PressAt(Point{menu->x0 - 200, menu->y1 + 100});
  Frame();
  EXPECT_FALSE(app_->ownMessage.open);

  ASSERT_TRUE(Click(&app_->ownMessage.moreBtn));
  ASSERT_TRUE(app_->ownMessage.open);
  Frame({}, {testing::EscapePress()});
  EXPECT_FALSE(app_->ownMessage.open);
  // The history holds no message of the user and nothing older: no search.
  ASSERT_TRUE(Click(&app_->ownMessage.moreBtn));
  ASSERT_TRUE(Click(&app_->ownMessage.jumpBtn));
  EXPECT_FALSE(app_->ownMessage.pending);
  std::lock_guard lock(app_->mu);
  EXPECT_EQ(app_->sendErr, kHistoryNotLoaded);
}

// The click that opened the menu took the button's tip away: resting on the
// button does not bring it back over the menu's items.
TEST_F(ChatMenus, TheActionsTipStaysAwayWhileItsMenuIsOpen) {
  const std::optional<Rect> button = AreaOf(&app_->ownMessage.moreBtn);
  ASSERT_TRUE(button);
  const Point on{button->x0 + 4, button->y0 + 4};
  PointerEvent hover;
  hover.pos = on;
  Frame({hover});
  clock_.Advance(TipArea::kHoverDelay + TipArea::kFade);
  Frame();
  Frame();
  ASSERT_TRUE(Shows(kDialogueActions)) << "the tip shows on a rest";
  PressAt(on);
  Frame();
  ASSERT_TRUE(app_->ownMessage.open);
  clock_.Advance(TipArea::kHoverDelay + TipArea::kFade);
  Frame();
  Frame();
  EXPECT_FALSE(Shows(kDialogueActions));
}

}  // namespace
}  // namespace nolt::ui
