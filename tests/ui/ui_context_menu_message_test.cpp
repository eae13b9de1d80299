// The message menu of agent messages: block selections, rendered text and
// the plain-text mode. Apart from the editor tests: the selectable text's
// header cannot share a unit with the label family's.
#include <gtest/gtest.h>

#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_styled_text.h"
#include "ui_frame_harness.h"

namespace nolt::ui {
namespace {

using test::FrameHarness;

const std::string kAgent = std::string("s\0t", 3) + "|agent|a1";

struct AgentMenuFixture : ::testing::Test {
  FrameHarness h;
  MemoryClipboard clip;
  ContextMenus menus;
  std::string agentText = "**жирный** ответ";

  AgentMenuFixture() {
    SetClipboard(&clip);
    menus.selectionText = [](std::string_view t) {
      return t == "**жирный** ответ" ? std::string("жирный ответ") : std::string(t);
    };
    Frame();
  }
  ~AgentMenuFixture() override { SetClipboard(nullptr); }

  void Frame(std::vector<PointerEvent> ev = {}) {
    h.Frame([&](Ctx& ctx) {
      menus.updateEditorPointer(ctx);
      Ctx m = ctx.With(Constraints::Loose(ctx.cs.max));
      m.ops->PushOffset({0, 300});
      menus.messageWithMenu(m, kAgent, agentText, [](Ctx& c) { return Spacer(c, 300, 40); });
      m.ops->PopOffset();
      menus.editorContextMenu(ctx);
    }, std::move(ev));
  }
  void RightClick(Point p) { Frame({FrameHarness::Press(p, Button::kSecondary), FrameHarness::Release(p, Button::kSecondary)}); }
  std::optional<Rect> AreaOf(const void* tag) {
    for (const Area& a : h.input.areas()) {
      if (a.tag == tag) return a.rect;
    }
    return std::nullopt;
  }
  void Choose(const Clickable& item) {
    auto r = AreaOf(&item);
    ASSERT_TRUE(r) << "item not shown";
    Point c{(r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2};
    Frame(FrameHarness::Click(c));
    Frame();
  }
};

TEST_F(AgentMenuFixture, AgentMessageSelectionRenderedTextAndPlainMode) {
  // Text selected in one block of the message: "Копировать" copies it.
  auto& block = menus.messageSelections[kAgent + "#1"];
  block = std::make_unique<SelectableText>();
  block->SetText("жирный ответ");
  block->SetCaret(0, 6);
  menus.messageSelectionKey = kAgent + "#1";
  RightClick({10, 310});
  EXPECT_EQ(menus.messageMenuHeight(), kMenuHeightDp);
  Choose(menus.messageMenuCopy);
  EXPECT_EQ(clip.clipboard.data, "жирный");
  // Without a selection: the rendered text; the whole message: the raw one.
  block->SetCaret(0, 0);
  RightClick({10, 310});
  Choose(menus.messageMenuCopy);
  EXPECT_EQ(clip.clipboard.data, "жирный ответ");
  RightClick({10, 310});
  Choose(menus.messageMenuCopyFull);
  EXPECT_EQ(clip.clipboard.data, agentText);
  // Select all shows the plain text, selected as a whole.
  RightClick({10, 310});
  Choose(menus.messageMenuSelectAll);
  EXPECT_TRUE(menus.messageSelectMode[kAgent]);
  ASSERT_TRUE(menus.messageSelections[kAgent]);
  EXPECT_EQ(menus.messageSelections[kAgent]->SelectedText(), "жирный ответ");
  // Back to formatting clears that selection.
  RightClick({10, 310});
  Choose(menus.messageMenuSelectText);
  EXPECT_FALSE(menus.messageSelectMode[kAgent]);
  EXPECT_EQ(menus.messageSelections[kAgent]->SelectedText(), "");
  RightClick({10, 310});
  Choose(menus.messageMenuSelectText);
  EXPECT_TRUE(menus.messageSelectMode[kAgent]);
}

}  // namespace
}  // namespace nolt::ui
