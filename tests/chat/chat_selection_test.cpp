// One selection across the messages of a conversation: the styled text's
// header cannot share a unit with the label family's, so this stands alone.
#include <gtest/gtest.h>

#include <memory>

#include "ui/chat/chat_selectable.h"
#include "ui/kit/kit_styled_text.h"

namespace nolt::ui {
namespace {

TEST(ChatSelection, OnlyTheMessageThatTookTheFocusLastKeepsItsSelection) {
  ContextMenus menus;
  auto& a = menus.messageSelections["k|agent|a"];
  auto& b = menus.messageSelections["k|user|b"];
  a = std::make_unique<SelectableText>();
  b = std::make_unique<SelectableText>();
  a->SetText("первый");
  b->SetText("второй");
  a->SetCaret(0, 6);
  a->focused = true;
  trackMessageSelection(menus, "k|agent|a", *a);
  EXPECT_EQ(menus.messageSelectionKey, "k|agent|a");
  EXPECT_EQ(a->SelectedText(), "первый");
  a->focused = false;
  b->SetCaret(0, 3);
  b->focused = true;
  trackMessageSelection(menus, "k|user|b", *b);
  EXPECT_EQ(menus.messageSelectionKey, "k|user|b");
  EXPECT_EQ(a->SelectedText(), "");
  EXPECT_EQ(b->SelectedText(), "вто");
}

}  // namespace
}  // namespace nolt::ui
