#include "ui/kit/kit_selection_clipboard.h"

#include <gtest/gtest.h>

#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_editor.h"
#include "ui_editor_harness.h"

namespace nolt::ui {
namespace {

using test::EditorHarness;

// An editor drawn through the wrapper every editor uses (its menu, then its
// copy-on-select record); the primary selection exists, as on a Linux desktop.
struct SelectFixture : ::testing::Test {
  EditorHarness h;
  ContextMenus menus;
  selectionClipboardState& st = menus.editorMenuTags[&h.ed];

  SelectFixture() {
    h.clip.set_has_primary(true);
    h.wrap = [this](Ctx& ctx, const Widget& draw) { return menus.editorWithMenu(ctx, h.ed, draw); };
    h.ed.SetText("abcdef ghij");
    h.Frame();
  }
  PointerEvent Middle(Point p, uint8_t held = 1u << uint8_t(Button::kMiddle)) {
    PointerEvent e = h.Press(p, Button::kMiddle);
    e.buttons = held;
    return e;
  }
};

TEST_F(SelectFixture, ADragIsCopiedOnceWhenReleased) {
  h.Frame({h.Press({0, 5})});
  h.Frame({h.Move({30, 5})});
  EXPECT_EQ(h.ed.SelectedText(), "abc");
  EXPECT_EQ(h.clip.writes, 0);  // still dragging
  h.Frame({h.Release({30, 5})});
  EXPECT_EQ(h.clip.writes, 2);  // clipboard and primary selection
  EXPECT_EQ(h.clip.clipboard.data, "abc");
  EXPECT_EQ(h.clip.primary.data, "abc");
  EXPECT_EQ(h.clip.clipboard.type, kTypeText);
  h.Frame();
  EXPECT_EQ(h.clip.writes, 2);
}

TEST_F(SelectFixture, KeyboardSelectionsCopyEachChangeAndCollapsingCopiesNothing) {
  h.ed.RequestFocus();
  h.Frame();
  h.ed.SetCaret(0, 0);
  h.Frame({}, {KeyEvent{Key::kRight, true, kModShift}});
  EXPECT_EQ(h.clip.clipboard.data, "a");
  h.Frame({}, {KeyEvent{Key::kRight, true, kModShift}});
  EXPECT_EQ(h.clip.clipboard.data, "ab");
  const int writes = h.clip.writes;
  // Typing collapses the selection: nothing copied, the last copy forgotten.
  h.Frame({}, {}, {TextEvent{"X", false, 0}});
  EXPECT_EQ(h.clip.writes, writes);
  EXPECT_TRUE(st.lastSelection.empty());
  // The same text selected again is copied again.
  h.ed.SetCaret(0, 1);
  h.Frame();
  EXPECT_EQ(h.clip.writes, writes + 2);
  EXPECT_EQ(h.clip.clipboard.data, "X");
  // ... also after a click forgot it.
  h.Frame({h.Press({90, 5}), h.Release({90, 5})});
  h.ed.SetCaret(0, 1);
  h.Frame();
  EXPECT_EQ(h.clip.writes, writes + 4);
}

TEST_F(SelectFixture, PasswordSelectionsNeverReachTheClipboard) {
  h.ed.Mask = U'•';
  h.ed.SetCaret(0, 4);
  h.Frame();
  EXPECT_EQ(h.clip.writes, 0);
  EXPECT_TRUE(st.lastSelection.empty());
}

TEST_F(SelectFixture, MiddleClickPastesThePrimarySelectionWhereItWasPressed) {
  h.clip.primary = ClipboardData{std::string(kTypeText), "Ж", true};
  h.Frame({Middle({21, 5})});
  EXPECT_EQ(h.ed.Caret(), 2u);  // at once
  EXPECT_TRUE(st.pastePending);
  EXPECT_TRUE(h.requests.now);
  h.Frame();
  EXPECT_EQ(h.ed.Text(), "abЖcdef ghij");
  EXPECT_EQ(h.ed.Caret(), 3u);
  EXPECT_FALSE(st.pastePending);
  EXPECT_TRUE(h.ed.Focused());
}

TEST_F(SelectFixture, MiddleClicksThatDoNothing) {
  h.clip.primary = ClipboardData{std::string(kTypeText), "Ж", true};
  // With another button held, by touch, in read-only and password editors.
  h.Frame({Middle({21, 5}, (1u << uint8_t(Button::kMiddle)) | (1u << uint8_t(Button::kPrimary)))});
  PointerEvent touch = Middle({21, 5});
  touch.touch = true;
  h.Frame({touch});
  EXPECT_FALSE(st.pastePending);
  h.ed.ReadOnly = true;
  h.Frame({Middle({21, 5})});
  EXPECT_FALSE(st.pastePending);
  h.ed.ReadOnly = false;
  h.ed.Mask = U'•';
  h.Frame({Middle({21, 5})});
  h.Frame();
  EXPECT_FALSE(st.pastePending);
  EXPECT_EQ(h.ed.Text(), "abcdef ghij");
}

TEST_F(SelectFixture, AnImageOrFilesMoveTheCaretAndPasteNothing) {
  h.clip.set_has_primary(false);  // no primary selection: the clipboard serves
  h.clip.clipboard = ClipboardData{std::string(kTypePng), "\x89PNG", true};
  h.Frame({Middle({41, 5})});
  h.Frame();
  EXPECT_EQ(h.ed.Caret(), 4u);
  EXPECT_EQ(h.ed.Text(), "abcdef ghij");
  EXPECT_FALSE(st.pastePending);
  for (const EditorEvent& e : h.ed.TakeEvents()) {
    EXPECT_NE(e.kind, EditorEventKind::kPasteImage);  // the middle click is no image paste
  }
}

TEST_F(SelectFixture, ChangesBeforeTheDataArrivesCancelThePaste) {
  h.clip.primary = ClipboardData{std::string(kTypeText), "Ж", true};
  h.ed.RequestFocus();
  h.Frame();
  h.Frame({Middle({21, 5})});
  h.Frame({}, {}, {TextEvent{"q", false, 0}});  // typed in the frame the data arrives
  EXPECT_EQ(h.ed.Text(), "abqcdef ghij");
  h.Frame({Middle({21, 5})});
  h.Frame({}, {KeyEvent{Key::kRight, true, 0}});  // the caret moved
  EXPECT_EQ(h.ed.Text(), "abqcdef ghij");
}

TEST_F(SelectFixture, ASecondMiddleClickStartsOver) {
  h.clip.primary = ClipboardData{std::string(kTypeText), "Ж", true};
  h.Frame({Middle({21, 5})});
  h.Frame({Middle({51, 5})});  // the first read's data is dropped
  EXPECT_EQ(h.ed.Text(), "abcdef ghij");
  EXPECT_EQ(h.ed.Caret(), 5u);
  h.Frame();
  EXPECT_EQ(h.ed.Text(), "abcdeЖf ghij");
}

TEST(EditorCaretAt, RoundsHalvesAwayFromZero) {
  EditorHarness h;
  h.ed.SetText("abcdef");
  h.Frame();
  EXPECT_EQ(editorCaretAt(h.ed, 15.5f, 3.f), 2u);  // 16 px
  EXPECT_EQ(editorCaretAt(h.ed, 14.4f, 3.f), 1u);  // 14 px
  EXPECT_EQ(editorCaretAt(h.ed, 35.5f, 3.f), 4u);
  EXPECT_EQ(h.ed.SelectionEnd(), 4u);
}

}  // namespace
}  // namespace nolt::ui
