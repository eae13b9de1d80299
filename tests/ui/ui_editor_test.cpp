#include "ui/kit/kit_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/unicode.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_list_edit.h"
#include "ui_editor_harness.h"

namespace nolt::ui {
namespace {

using test::EditorHarness;

KeyEvent K(Key k, uint8_t mods = 0) { return KeyEvent{k, true, mods}; }

TEST(EditorKeys, CaretStepsByCharacterAndWordInCyrillic) {
  EditorHarness h;
  h.ed.SetText("Привет мир");
  h.ed.SetCaret(0, 0);
  EXPECT_TRUE(h.ed.HandleKey(K(Key::kRight)));
  EXPECT_EQ(h.ed.Caret(), 1u);
  h.ed.HandleKey(K(Key::kRight, kModCtrl));
  EXPECT_EQ(h.ed.Caret(), 6u);
  h.ed.HandleKey(K(Key::kRight, kModCtrl | kModShift));
  EXPECT_EQ(h.ed.Caret(), 10u);
  EXPECT_EQ(h.ed.SelectionEnd(), 6u);
  EXPECT_EQ(h.ed.SelectedText(), " мир");
  // Left without Shift collapses a selection to its start.
  h.ed.HandleKey(K(Key::kLeft));
  EXPECT_EQ(h.ed.Caret(), 6u);
  EXPECT_EQ(h.ed.SelectionLen(), 0u);
  h.ed.HandleKey(K(Key::kHome, kModCtrl | kModShift));
  EXPECT_EQ(h.ed.SelectedText(), "Привет");
}

TEST(EditorKeys, BackspaceTakesAWholeClusterAndCtrlAWord) {
  EditorHarness h;
  h.ed.SetText("ёж е\u0301");
  h.ed.HandleKey(K(Key::kBackspace));
  EXPECT_EQ(h.ed.Text(), "ёж ");
  h.ed.HandleKey(K(Key::kBackspace, kModCtrl));
  EXPECT_EQ(h.ed.Text(), "");
}

TEST(EditorKeys, VerticalMovesKeepTheColumnOverWrappedLines) {
  EditorHarness h;  // 10 columns of 10 px
  h.ed.SetText("abcdefghij klm\nxy");
  // Lines: "abcdefghij " | "klm" | "xy".
  h.ed.SetCaret(8, 8);
  h.ed.HandleKey(K(Key::kDown));
  EXPECT_EQ(h.ed.Caret(), 14u);  // end of "klm", the nearest to column 8
  h.ed.HandleKey(K(Key::kDown));
  EXPECT_EQ(h.ed.Caret(), 17u);  // end of "xy"
  h.ed.HandleKey(K(Key::kUp));
  h.ed.HandleKey(K(Key::kUp));
  EXPECT_EQ(h.ed.Caret(), 8u);  // back in column 8
  h.ed.HandleKey(K(Key::kUp));
  EXPECT_EQ(h.ed.Caret(), 0u);  // above the first line: the start
  // Home and End act on the visual line.
  h.ed.SetCaret(12, 12);
  h.ed.HandleKey(K(Key::kHome));
  EXPECT_EQ(h.ed.Caret(), 11u);
  h.ed.HandleKey(K(Key::kEnd));
  EXPECT_EQ(h.ed.Caret(), 14u);
}

TEST(EditorHistory, UndoOfAReplaceIsOneStep) {
  EditorHarness h;
  h.ed.SetText("- яблоко");
  h.ed.SetCaret(8, 8);
  editorListNewline(h.ed);
  EXPECT_EQ(h.ed.Text(), "- яблоко\n- ");
  EXPECT_EQ(h.ed.Caret(), 11u);
  ASSERT_TRUE(h.ed.Undo());
  EXPECT_EQ(h.ed.Text(), "- яблоко");
  EXPECT_EQ(h.ed.Caret(), 8u);
  ASSERT_TRUE(h.ed.Redo());
  EXPECT_EQ(h.ed.Text(), "- яблоко\n- ");
  EXPECT_EQ(h.ed.Caret(), 11u);

  // replaceEditorText sends only the differing middle and restores the
  // selection it replaced.
  h.ed.SetText("один два три");
  h.ed.SetCaret(5, 8);
  replaceEditorText(h.ed, ToRunes("один 2 три"), 6, 6);
  EXPECT_EQ(h.ed.Text(), "один 2 три");
  h.ed.Undo();
  EXPECT_EQ(h.ed.Text(), "один два три");
  EXPECT_EQ(h.ed.Caret(), 5u);
  EXPECT_EQ(h.ed.SelectionEnd(), 8u);
}

TEST(EditorHistory, TypingMergesWithinAWord) {
  EditorHarness h;
  for (const char* s : {"п", "р", "и", " ", "в", "е"}) h.ed.HandleText(s);
  EXPECT_EQ(h.ed.Text(), "при ве");
  h.ed.Undo();
  EXPECT_EQ(h.ed.Text(), "при");
  h.ed.Undo();
  EXPECT_EQ(h.ed.Text(), "");
  EXPECT_FALSE(h.ed.CanUndo());
  // Moving the caret ends the step.
  h.ed.HandleText("a");
  h.ed.HandleKey(K(Key::kLeft));
  h.ed.HandleKey(K(Key::kRight));
  h.ed.HandleText("b");
  h.ed.HandleKey(K(Key::kZ, kModCtrl));
  EXPECT_EQ(h.ed.Text(), "a");
  h.ed.HandleKey(K(Key::kZ, kModCtrl | kModShift));
  EXPECT_EQ(h.ed.Text(), "ab");
}

TEST(EditorModes, SubmitSingleLineAndReadOnly) {
  EditorHarness h;
  h.ed.Submit = true;
  h.ed.HandleText("привет");
  EXPECT_TRUE(h.ed.HandleKey(K(Key::kReturn)));
  EXPECT_TRUE(h.ed.Submitted());
  EXPECT_EQ(h.ed.Text(), "привет");
  EXPECT_TRUE(h.ed.HandleKey(K(Key::kReturn, kModShift)));
  EXPECT_EQ(h.ed.Text(), "привет\n");
  EXPECT_FALSE(h.ed.HandleKey(K(Key::kReturn, kModCtrl)));  // left to the views

  EditorHarness one;
  one.ed.SingleLine = true;
  one.ed.Insert("a\nb");
  EXPECT_EQ(one.ed.Text(), "a b");
  EXPECT_FALSE(one.ed.HandleKey(K(Key::kReturn)));

  EditorHarness ro;
  ro.ed.SetText("только чтение");
  ro.ed.ReadOnly = true;
  ro.ed.HandleText("x");
  ro.ed.HandleKey(K(Key::kBackspace));
  ro.ed.SetCaret(0, 6);
  ro.ed.HandleKey(K(Key::kX, kModCtrl));
  EXPECT_EQ(ro.ed.Text(), "только чтение");
  EXPECT_EQ(ro.clip.clipboard.data, "только");  // cut on read-only copies only
}

TEST(EditorModes, MaskedEditorNeverGivesItsText) {
  EditorHarness h;
  h.ed.Mask = U'•';
  h.ed.SetText("секрет");
  h.ed.SetCaret(0, 6);
  EXPECT_FALSE(h.ed.Copy());
  h.ed.HandleKey(K(Key::kX, kModCtrl));
  EXPECT_EQ(h.clip.writes, 0);
  EXPECT_EQ(h.ed.Text(), "секрет");
  // The layout shows only the mask, one per character.
  EXPECT_EQ(h.ed.layout().lines()[0].width, 60.f);
}

TEST(EditorPaste, TypedDataFromTheClipboard) {
  EditorHarness h;
  h.ed.SetText("ab");
  h.ed.SetCaret(1, 1);
  h.clip.Write(kTypeText, "Ж\r\nЗ", Selection::kClipboard);
  h.ed.HandleKey(K(Key::kV, kModCtrl));
  EXPECT_EQ(h.ed.Text(), "ab");  // the data comes with a later frame
  h.Frame();
  EXPECT_EQ(h.ed.Text(), "aЖ\r\nЗb");
  EXPECT_EQ(h.ed.Caret(), 5u);

  struct Case {
    std::string type, data;
    EditorEventKind kind;
  };
  for (const Case& c : {Case{"text/uri-list", "file:///tmp/a.txt", EditorEventKind::kPasteFiles},
                        Case{"x-special/gnome-copied-files", "copy\nfile:///b", EditorEventKind::kPasteFiles},
                        Case{"image/png", "\x89PNG....", EditorEventKind::kPasteImage}}) {
    h.ed.TakeEvents();
    h.ed.DeliverPaste(ClipboardData{c.type, c.data, true});
    auto events = h.ed.TakeEvents();
    ASSERT_EQ(events.size(), 1u) << c.type;
    EXPECT_EQ(events[0].kind, c.kind);
    EXPECT_EQ(events[0].data, c.data);
  }
  EXPECT_EQ(h.ed.Text(), "aЖ\r\nЗb");
  // Over 64 MiB, unreadable, or into a read-only editor: dropped.
  h.ed.DeliverPaste(ClipboardData{std::string(kTypeText), std::string(kMaxPasteBytes + 1, 'x'), true});
  h.ed.DeliverPaste(ClipboardData{std::string(kTypeText), "x", false});
  h.ed.ReadOnly = true;
  h.ed.DeliverPaste(ClipboardData{std::string(kTypeText), "x", true});
  EXPECT_EQ(h.ed.Text(), "aЖ\r\nЗb");
}

TEST(EditorIme, CompositionShowsAtTheCaretUntilCommitted) {
  EditorHarness h;
  h.ed.SetText("ab");
  h.ed.SetCaret(1, 1);
  h.ed.SetPreedit("にほ", 2);
  EXPECT_EQ(h.ed.Text(), "ab");
  EXPECT_EQ(h.ed.layout().lines()[0].end, 4u);  // shown: a にほ b
  h.ed.HandleText("日本");
  EXPECT_EQ(h.ed.Text(), "a日本b");
  EXPECT_TRUE(h.ed.preedit().empty());
  EXPECT_EQ(h.ed.layout().lines()[0].end, 4u);
}

TEST(EditorPointer, ClickDragSelectsAndFocusFollowsPresses) {
  EditorHarness h;
  h.ed.SetText("Привет мир, как дела");  // "Привет " | "мир, как " | "дела"
  h.Frame();
  EXPECT_FALSE(h.ed.Focused());
  // Press after "Пр", drag to after "ми" on the second line, release.
  h.Frame({h.Press({20, 5})});
  EXPECT_TRUE(h.ed.Focused());
  EXPECT_EQ(h.ed.Caret(), 2u);
  EXPECT_TRUE(h.ed.Dragging());
  h.Frame({h.Move({20, 25})});
  EXPECT_EQ(h.ed.Caret(), 9u);
  EXPECT_EQ(h.ed.SelectedText(), "ивет ми");
  h.Frame({h.Release({20, 25})});
  EXPECT_FALSE(h.ed.Dragging());
  EXPECT_EQ(h.ed.SelectedText(), "ивет ми");
  // Keys reach the focused editor through the frame.
  h.Frame({}, {K(Key::kRight, kModShift)});
  EXPECT_EQ(h.ed.SelectedText(), "ивет мир");
  h.Frame({}, {}, {TextEvent{"ё", false, 0}});
  EXPECT_EQ(h.ed.Text(), "Прё, как дела");
  // A double click selects a word.
  h.Frame({h.Press({35, 25}), h.Release({35, 25})});
  h.Frame({h.Press({35, 25}), h.Release({35, 25})});
  EXPECT_EQ(h.ed.SelectedText(), "дела");
  // A press outside ends the focus.
  h.Frame({h.Press({500, 500}), h.Release({500, 500})});
  EXPECT_FALSE(h.ed.Focused());
  h.Frame({}, {}, {TextEvent{"x", false, 0}});
  EXPECT_EQ(h.ed.Text(), "Прё, как дела");
}

TEST(EditorPointer, MoveCaretToCollapsesTheSelection) {
  EditorHarness h;
  h.ed.SetText("hello world");
  h.Frame();
  h.ed.SetCaret(0, 5);
  h.ed.MoveCaretTo({31, 25});
  EXPECT_EQ(h.ed.Caret(), 9u);
  EXPECT_EQ(h.ed.SelectionEnd(), 9u);
}

TEST(EditorScroll, FollowsTheCaretAndTheWheel) {
  EditorHarness h;
  h.height = 40;  // two lines of 20 px
  h.ed.SetText("1\n2\n3\n4\n5");
  Dims d = h.Frame();
  EXPECT_EQ(d.size.h, 40);
  EXPECT_EQ(h.ed.scroll().y, 60.f);  // the caret at the end is in view
  PointerEvent wheel;
  wheel.kind = PointerEvent::kScroll;
  wheel.pos = {5, 5};
  wheel.scroll_y = 1;  // away from the user: towards the top
  h.Frame({wheel});
  EXPECT_EQ(h.ed.scroll().y, 0.f);
  wheel.scroll_y = -1;
  h.Frame({wheel});
  EXPECT_EQ(h.ed.scroll().y, 60.f);
  // A click on the visible first row lands on the text under it.
  h.Frame({h.Press({5, 5}), h.Release({5, 5})});
  EXPECT_EQ(h.ed.Caret(), 6u);  // "4" is the top visible line
}

}  // namespace
}  // namespace nolt::ui
