// Selections are painted by a widget with the focus, or by one that asks to
// show its selection without it.
#include <gtest/gtest.h>

#include "ui/ui_editor_harness.h"

namespace nolt::ui {
namespace {

int selectionFills(const Ops& ops, Color tint) {
  int n = 0;
  for (const Op& op : ops.ops()) n += op.kind == OpKind::kFillRect && op.color == tint.U32() ? 1 : 0;
  return n;
}

TEST(UiUnfocusedSelection, EditorPaintsItsSelectionWithFocusOrFlag) {
  test::EditorHarness h;
  h.style.selection = Color{1, 2, 3, 4};
  h.ed.SetText("выделено");
  h.ed.SetCaret(0, 4);
  h.Frame();
  EXPECT_FALSE(h.ed.Focused());
  EXPECT_EQ(selectionFills(h.ops, h.style.selection), 0);
  h.ed.RequestFocus();
  h.Frame();
  EXPECT_TRUE(h.ed.Focused());
  EXPECT_EQ(selectionFills(h.ops, h.style.selection), 1);
  h.ed.Blur();
  h.ed.PaintSelectionWhenUnfocused = true;
  h.Frame();
  EXPECT_EQ(selectionFills(h.ops, h.style.selection), 1);
  EXPECT_EQ(h.ed.SelectedText(), "выде");  // kept all along
}

}  // namespace
}  // namespace nolt::ui
