// The message menu of agent messages: block selections, rendered text and
// the plain-text mode.
#include <gtest/gtest.h>

#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_styled_text.h"
#include "ui_frame_harness.h"
#include "ui_menu_fixture.h"

namespace nolt::ui {
namespace {

using test::FrameHarness;

const std::string kAgent = std::string("s\0t", 3) + "|agent|a1";

// An agent message at y 300, and the menus served last.
struct AgentMenuFixture : test::MenuFixtureBase {
  AgentMenuFixture() { Frame(); }

  void Frame(std::vector<PointerEvent> ev = {}) override {
    h.Frame([&](Ctx& ctx) {
      menus.updateEditorPointer(ctx);
      Ctx m = ctx.With(Constraints::Loose(ctx.cs.max));
      m.ops->PushOffset({0, 300});
      menus.messageWithMenu(m, kAgent, agentText, [](Ctx& c) { return Spacer(c, 300, 40); });
      m.ops->PopOffset();
      menus.editorContextMenu(ctx);
    }, std::move(ev));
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
