#include "ui/kit/kit_list_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/kit/kit_editor_model.h"
#include "ui/kit/kit_span_tabs.h"
#include "ui/kit/kit_text_layout.h"
#include "ui/ui_tabs.h"
#include "ui_editor_harness.h"

namespace nolt::ui {
namespace {

// Cases are written as in the examples of the list rules: · space, ⇥ tab,
// ↵ line feed, ‸ the caret, ¦ the other end of a selection.
struct Marked {
  std::u32string text;
  size_t caret = 0;
  size_t end = 0;
};

Marked Parse(std::string_view s) {
  Marked m;
  bool has_end = false;
  for (char32_t r : ToRunes(s)) {
    switch (r) {
      case U'·': m.text += U' '; break;
      case U'⇥': m.text += U'\t'; break;
      case U'↵': m.text += U'\n'; break;
      case U'‸': m.caret = m.text.size(); break;
      case U'¦': m.end = m.text.size(); has_end = true; break;
      default: m.text += r;
    }
  }
  if (!has_end) m.end = m.caret;
  return m;
}

std::string Show(std::u32string_view text, size_t caret, size_t end) {
  std::string out;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == caret) out += "‸";
    if (i == end && end != caret) out += "¦";
    if (i == text.size()) break;
    switch (text[i]) {
      case U' ': out += "·"; break;
      case U'\t': out += "⇥"; break;
      case U'\n': out += "↵"; break;
      default: out += FromRunes(std::u32string_view(&text[i], 1));
    }
  }
  return out;
}

struct Case {
  const char* before;
  const char* after;  // nullptr: not handled (a plain line feed)
};

TEST(ListNewline, ContinuesEndsAndRenumbersLists) {
  const Case cases[] = {
      {"-·apples‸", "-·apples↵-·‸"},
      {"-·ab‸cd", "-·ab↵-·‸cd"},
      {"··-·a‸", "··-·a↵··-·‸"},
      {"9)··x‸", "9)··x↵10)··‸"},
      {"-·[x]·done‸", "-·[x]·done↵-·[·]·‸"},
      {"*·[X]⇥⇥done‸", "*·[X]⇥⇥done↵*·[·]·‸"},
      {">·quoted‸", ">·quoted↵>·‸"},
      {">>·deep‸", ">>·deep↵>>·‸"},
      {"-·a↵-·‸", "-·a↵‸"},
      {"1.·a↵2.·‸↵3.·b", "1.·a↵‸↵3.·b"},
      {"1.·a‸↵2.·b↵3.·z", "1.·a↵2.·‸↵3.·b↵4.·z"},
      {"1.·a‸↵····-·sub↵↵2.·b", "1.·a↵2.·‸↵····-·sub↵↵3.·b"},
      {"1.·a‸↵2)·b", "1.·a↵2.·‸↵2)·b"},
      {"1.·a‸↵1.·b↵1.·c↵1.·d", "1.·a↵2.·‸↵3.·b↵4.·c↵5.·d"},
      {"1.·a‸↵-·b↵2.·c", "1.·a↵2.·‸↵-·b↵2.·c"},
      // The selection's content goes; an item emptied by it ends the list.
      {"-·‸abc¦", "‸"},
      {"-·‸ab¦cd", "-·↵-·‸cd"},
      {"x↵-·‸item¦··↵y", "x↵‸↵y"},
      // No complete marker before the caret: a plain line feed.
      {"-‸·a", nullptr},
      {"‸", nullptr},
      {"plain‸", nullptr},
      {"··‸-·a", nullptr},
      {"-x‸", nullptr},
      {"1.x‸", nullptr},
      {"**bold**‸", nullptr},
      {"1234567890.·ten‸", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Marked in = Parse(c.before);
    ListEdit r = listNewline(in.text, in.caret, in.end);
    if (c.after == nullptr) {
      EXPECT_FALSE(r.handled);
      continue;
    }
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(Show(r.text, r.caret, r.caret), c.after);
  }
}

TEST(ListNewline, EditorTakesAPlainLineFeedWhenNotAList) {
  EditorModel ed;
  ed.SetText("-x");
  ed.SetCaret(2, 2);
  editorListNewline(ed);
  EXPECT_EQ(ed.Text(), "-x\n");
  ed.SetText("ab");
  ed.SetCaret(0, 2);
  editorListNewline(ed);  // replaces the selection
  EXPECT_EQ(ed.Text(), "\n");
}

TEST(ListMarkerParse, Fields) {
  auto m = parseListMarker("  - [x] done");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->indent, "  ");
  EXPECT_EQ(m->bullet, "-");
  EXPECT_EQ(m->gap, " ");
  EXPECT_TRUE(m->task);
  EXPECT_EQ(m->prefix, "  - [x] ");
  EXPECT_EQ(m->next(), "  - [ ] ");
  m = parseListMarker("12) item");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->number, 12);
  EXPECT_EQ(m->delimiter, ")");
  EXPECT_EQ(m->next(), "13) ");
  m = parseListMarker("> > q");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->quote, "> > ");
  EXPECT_FALSE(m->numbered());
  EXPECT_EQ(m->next(), "> > ");
  // A task box right at the end of the examined text still counts.
  m = parseListMarker("- [ ]");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->task);
  EXPECT_FALSE(parseListMarker("-item"));
}

TEST(ListLine, QuotesAndPlainLinesAreNoListLines) {
  std::u32string t = ToRunes("- a\n> q\nplain\n3. n");
  EXPECT_TRUE(listLineAt(t, 0));
  EXPECT_TRUE(listLineAt(t, 3));
  EXPECT_FALSE(listLineAt(t, 5));
  EXPECT_FALSE(listLineAt(t, 9));
  EXPECT_TRUE(listLineAt(t, 100));  // clamped to the last line
}

struct IndentCase {
  const char* before;
  bool outdent;
  const char* after;  // nullptr: unchanged
};

TEST(ListIndent, TabAndShiftTab) {
  const IndentCase cases[] = {
      {"-·a‸", false, "····-·a‸"},
      {"····-·a‸", true, "-·a‸"},
      {"··-·a‸", true, "-·a‸"},
      {"⇥-·a‸", true, "-·a‸"},
      {"······-·a‸", true, "··-·a‸"},
      {"-·a‸", true, nullptr},
      {"‸-·a", false, "····‸-·a"},
      // A caret inside removed indentation goes to the line start.
      {"··‸··-·a", true, "‸-·a"},
      // Only the list lines of the selection move; a selection that starts at
      // a line start keeps that start, so the indentation joins it.
      {"‸-·a↵plain↵-·b¦", false, "‸····-·a↵plain↵····-·b¦"},
      {"-·‸a↵plain↵-·b¦", false, "····-·‸a↵plain↵····-·b¦"},
      {"-·b¦↵-·c‸", false, "····-·b¦↵····-·c‸"},
      {"····-·x‸↵····-·y¦", true, "-·x‸↵-·y¦"},
      {">·quote‸", false, nullptr},
      {"plain‸", false, nullptr},
      {"9.·n‸", false, "····9.·n‸"},
  };
  for (const IndentCase& c : cases) {
    SCOPED_TRACE(c.before);
    Marked in = Parse(c.before);
    ListEdit r = listIndent(in.text, in.caret, in.end, c.outdent);
    if (c.after == nullptr) {
      EXPECT_FALSE(r.handled);
      continue;
    }
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(Show(r.text, r.caret, r.end), c.after);
  }
}

TEST(ListKeys, TabAndEnterOfAFocusedEditor) {
  test::EditorHarness h;
  h.wrap = [&h](Ctx& ctx, const Widget& draw) {
    handleMarkdownEditorKeys(h.ed, ctx);
    handleListTab(h.ed, ctx);
    return draw(ctx);
  };
  h.ed.SetText("- a");
  const KeyEvent tab{Key::kTab, true, 0}, shift_tab{Key::kTab, true, kModShift};
  h.Frame({}, {tab});
  EXPECT_EQ(h.ed.Text(), "- a");  // not focused: left alone
  EXPECT_EQ(h.input.keys().size(), 1u);
  h.ed.RequestFocus();
  h.Frame();
  h.Frame({}, {tab, KeyEvent{Key::kTab, false, 0}});
  EXPECT_EQ(h.ed.Text(), "    - a");
  EXPECT_EQ(h.ed.Caret(), 7u);
  EXPECT_EQ(h.input.keys().size(), 1u);  // the release stays
  h.Frame({}, {shift_tab});
  EXPECT_EQ(h.ed.Text(), "- a");
  h.ed.Undo();  // each indent is one step
  EXPECT_EQ(h.ed.Text(), "    - a");
  h.ed.Redo();
  h.Frame({}, {KeyEvent{Key::kReturn, true, 0}});
  EXPECT_EQ(h.ed.Text(), "- a\n- ");
  h.Frame({}, {KeyEvent{Key::kReturn, true, kModShift}});
  EXPECT_EQ(h.ed.Text(), "- a\n");  // the empty item ends the list
  // Ctrl+Tab and a plain line are not taken.
  h.ed.SetText("plain");
  h.Frame({}, {tab, KeyEvent{Key::kTab, true, kModCtrl}});
  EXPECT_EQ(h.ed.Text(), "plain");
  EXPECT_EQ(h.input.keys().size(), 2u);
}

TEST(TabExpansion, ToTheNextMultipleOfFourColumns) {
  EXPECT_EQ(expandTabs("a\tb"), "a   b");
  EXPECT_EQ(expandTabs("abcd\te"), "abcd    e");
  EXPECT_EQ(expandTabs("\tx"), "    x");
  EXPECT_EQ(expandTabs("ж\tb\n\tc"), "ж   b\n    c");  // columns count characters
  EXPECT_EQ(expandTabs("a\t\xff\t"), "a   \xEF\xBF\xBD   ");
  std::string raw = "no tabs \xff here";
  EXPECT_EQ(expandTabs(raw), raw);  // untouched byte for byte

  std::vector<std::string> spans = {"ab", "\tz", "жж\n", "\t", "x"};
  expandSpanTabs(spans, [](std::string& s) -> std::string& { return s; });
  EXPECT_EQ(spans, (std::vector<std::string>{"ab", "  z", "жж\n", "    ", "x"}));
}

}  // namespace
}  // namespace nolt::ui
