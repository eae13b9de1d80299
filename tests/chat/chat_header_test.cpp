// The icon buttons of headers: sizes, the hover fill and the keyboard
// focus border of the dialogue header button, which the conversation
// header's pin is.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "chat/chat_fixture.h"
#include "ui/chat/chat_header.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::KitHarness;

PointerEvent MoveTo(Point at) {
  PointerEvent e;
  e.kind = PointerEvent::kMove;
  e.pos = at;
  return e;
}

TEST(ChatHeaderButtons, SizesHoverFillAndFocusBorder) {
  KitHarness h;
  hoverTip tip;
  Clickable click;
  auto layout = [&](bool dialogue) {
    Ctx c = h.Make({400, 400});
    return dialogue ? dialogueHeaderIconBtn(c, tip, click, iconStar, h.kit.p.Amber, "Открепить диалог")
                    : headerIconBtn(c, tip, click, iconRefresh, h.kit.p.Muted, "Обновить сессию");
  };
  EXPECT_EQ(layout(false).size, (Size{32, 32}));
  h.NextFrame();
  EXPECT_EQ(layout(true).size, (Size{44, 44}));
  EXPECT_TRUE(h.OpsOf(OpKind::kPaint).empty());  // no focus, no hover: the icon only
  for (const Op& op : h.OpsOf(OpKind::kFillRect)) EXPECT_NE(op.color, h.kit.p.Card2.U32());

  // Focused and hovered at once: the Card2 fill and the Accent border.
  h.kit.focusTag = &click;
  h.NextFrame({MoveTo({20, 20})});
  layout(true);
  bool filled = false;
  for (const Op& op : h.OpsOf(OpKind::kFillRect)) filled |= op.color == h.kit.p.Card2.U32();
  EXPECT_TRUE(filled);
  EXPECT_EQ(h.OpsOf(OpKind::kPaint).size(), 1u);
}

class ChatAtTwiceTheScale : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    std::unique_lock lock(core_->Mu);
    core_->state.Settings.Scale = 2;
  }
};

// A long folder gives way in the header's subtitle: the dialogue's status
// keeps its words instead of a bare "…".
TEST_F(ChatAtTwiceTheScale, TheHeaderStatusKeepsItsWords) {
  AddServer("s1", true);
  const std::string key = AddThread("s1", "a", "Перенос оплаты", Json{{"type", "active"}});
  {
    std::unique_lock lock(core_->Mu);
    core_->Threads[key].Data.Set("cwd", "/srv/shop-backend/services/payments/gateway");
  }
  app_->openThread(key);
  Frame();
  Frame();
  const std::vector<std::string> texts = testing::Texts(*app_);
  EXPECT_GE(std::ranges::count(texts, "Выполняется"), 1);
  EXPECT_EQ(std::ranges::count(texts, "…"), 0);
}

// The composer's status hint keeps to two lines in the narrow column, so
// the editor keeps its height and its hint does not run into the row below.
TEST_F(ChatAtTwiceTheScale, TheComposerHintKeepsToTwoLines) {
  AddServer("s1", true);
  app_->openThread(AddThread("s1", "a", "Диалог"));
  for (int i = 0; i < 2; ++i) app_->RunFrame(Size{760, 740}, 1, {}, {});  // a main area 380 dp wide
  const std::string hint = "Скрепка или перетащите файлы сюда · удерживайте микрофон для голосового";
  int lines = 0;
  for (const std::string& t : testing::Texts(*app_)) {
    std::string_view part = t;
    if (part.ends_with("…")) part.remove_suffix(std::string_view("…").size());
    lines += !part.empty() && hint.find(part) != std::string::npos && part.size() > 4;
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 2);
}

class ChatHeaderPin : public testing::ChatFixture {};

TEST_F(ChatHeaderPin, ThePinIsTheDialogueHeaderButtonWithItsFocusBorder) {
  AddServer("s1", true);
  app_->openThread(AddThread("s1", "a", "Диалог"));
  Frame();
  Clickable& pin = sideOf(*app_).pinBtn;
  std::optional<Rect> at;
  for (const Area& a : app_->FrameInput().areas()) {
    if (a.tag == &pin) at = a.rect;
  }
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x1 - at->x0, 44);
  EXPECT_EQ(at->y1 - at->y0, 44);
  auto borders = [&] {
    size_t n = 0;
    for (const Op& op : app_->FrameOps().ops()) n += op.kind == OpKind::kPaint;
    return n;
  };
  const size_t before = borders();
  app_->th.focusTag = &pin;
  Frame();
  EXPECT_GT(borders(), before);
}

}  // namespace
}  // namespace nolt::ui
