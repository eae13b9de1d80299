// The Markdown cache laid out in frames: keys of the pieces, what is rebuilt
// when, the bounded maps, links and their clicks, the copy text and the
// theme switch.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "content/content_test_app.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_styled_text.h"
#include "ui/ui_frame_harness.h"

namespace nolt::ui {
namespace {

using test::FrameHarness;

// Every character half an em wide; lines of ascent 0.8 and descent 0.2 em.
class HalfEmShaper final : public Shaper {
 public:
  std::vector<Glyph> FirstLine(const ShapeParams& p, std::u32string_view text) override {
    const Fixed em = PxFixed(p.px);
    return BreakFirstLine(text, p.max_width, [em](char32_t) {
      return GlyphMetrics{em / 2, em * 4 / 5, em / 5};
    });
  }
};

const std::string kKey = std::string("s\0t", 3) + "|agent|a1";

struct MarkdownCacheFixture : ::testing::Test {
  test::ContentApp app;
  mdCache& md = app.md();
  HalfEmShaper shaper;
  FrameHarness h;
  std::vector<std::string> followed;
  Color fg = rgb(0x202020);

  MarkdownCacheFixture() {
    md.shaper = &shaper;
    md.follow = [this](const std::string& href) { followed.push_back(href); };
  }

  Dims Frame(const std::string& key, const std::string& text, std::vector<PointerEvent> ev = {}, int width = 600) {
    Dims d;
    h.Frame(
        [&](Ctx& ctx) {
          Ctx c = ctx.With(Constraints::Loose({width, 4000}));
          d = md.Layout(c, key, text, fg);
        },
        std::move(ev));
    return d;
  }
  const mdStyles* styles(const std::string& key) const {
    const mdEntry* e = md.entry(key);
    return e ? e->styles.get() : nullptr;
  }
  SelectableText* selectable(const std::string& key) {
    auto it = app.menus().messageSelections.find(key);
    return it != app.menus().messageSelections.end() ? it->second.get() : nullptr;
  }
  std::optional<Area> areaOf(const void* tag) const {
    for (const Area& a : h.input.areas()) {
      if (a.tag == tag) return a;
    }
    return std::nullopt;
  }
};

TEST_F(MarkdownCacheFixture, PiecesKeepTheirKeysAsTheAnswerGrows) {
  // Blank and empty texts lay out as an empty column.
  EXPECT_EQ(Frame(kKey, " \n ").size, (Size{0, 0}));
  EXPECT_TRUE(md.entries.empty());

  // One paragraph: drawn under the caller's key itself.
  Frame(kKey, "Первый абзац");
  ASSERT_NE(md.entry(kKey), nullptr);
  SelectableText* whole = selectable(kKey);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->Text(), "Первый абзац");

  // A table turns it into blocks under "#0" and "#table1", the first with a
  // fresh selection state of its own; the table's cells extend its key with
  // row and column, the header being row -1.
  const std::string grown = "Первый абзац\n\n| a | b |\n|---|---|\n| 1 | 2 |";
  const Dims d = Frame(kKey, grown);
  ASSERT_NE(md.entry(kKey + "#0"), nullptr);
  EXPECT_NE(selectable(kKey + "#0"), whole);
  EXPECT_EQ(selectable(kKey + "#0")->Text(), "Первый абзац");
  const std::pair<std::string, std::string> cells[] = {
      {"#table1#-1,0", "a"}, {"#table1#-1,1", "b"}, {"#table1#0,0", "1"}, {"#table1#0,1", "2"}};
  for (const auto& [suffix, text] : cells) {
    ASSERT_NE(selectable(kKey + suffix), nullptr) << suffix;
    EXPECT_EQ(selectable(kKey + suffix)->Text(), text) << suffix;
  }
  SelectableText* cell = selectable(kKey + "#table1#0,1");
  EXPECT_GT(d.size.h, 12 + 2 * 14);

  // Unchanged frames rebuild nothing; a growing answer rebuilds only the
  // blocks whose text changed.
  const mdStyles* first = styles(kKey + "#0");
  Frame(kKey, grown);
  EXPECT_EQ(styles(kKey + "#0"), first);
  Frame(kKey, grown + "\n\nТре");
  EXPECT_EQ(styles(kKey + "#0"), first);
  EXPECT_EQ(selectable(kKey + "#table1#0,1"), cell);
  const mdStyles* third = styles(kKey + "#2");
  ASSERT_NE(third, nullptr);
  Frame(kKey, grown + "\n\nТретий");
  EXPECT_EQ(styles(kKey + "#0"), first);
  EXPECT_NE(styles(kKey + "#2"), third);
  EXPECT_EQ(selectable(kKey + "#2")->Text(), "Третий");
}

TEST_F(MarkdownCacheFixture, PlainParagraphHasNoLinksStyledOneHasClickableLinks) {
  Frame(kKey, "просто текст без ссылок");
  ASSERT_NE(md.entry(kKey), nullptr);
  EXPECT_TRUE(md.entry(kKey)->links.empty());
  for (const Area& a : h.input.areas()) EXPECT_NE(a.cursor, Cursor::kHand);

  const std::string key = kKey + "x";
  Frame(key, "см. [док](https://e.com/d) и [ещё](https://e.com/d)");
  const mdEntry* e = md.entry(key);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->links.size(), 2u);
  EXPECT_EQ(e->links[0].start, 4u);
  EXPECT_EQ(e->links[0].end, 7u);
  EXPECT_EQ(e->links[1].start, 10u);
  EXPECT_EQ(e->links[0].href, "https://e.com/d");
  const std::optional<Area> a = areaOf(&e->links[0].click);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->cursor, Cursor::kHand);
  EXPECT_TRUE(a->flags & kAreaPassThrough);
  // At 14 sp each character is 7 px: "см. " is 28 px wide.
  EXPECT_FLOAT_EQ(a->rect.x0, 28);
  EXPECT_FLOAT_EQ(a->rect.x1, 49);
}

TEST_F(MarkdownCacheFixture, HeadingsParagraphsAndLinksAreNodesOverTheirLines) {
  const std::string key = kKey + "a11y";
  Frame(key, "## План\n\nСначала [док](https://e.com/d), потом\nкод.\n\nИтог");
  std::vector<PlacedNode> placed;
  std::vector<PlacedRun> runs;
  h.ops.Replay(nullptr, Rect{0, 0, 600, 4000}, nullptr, &placed, &runs);
  const AccessTree t = BuildTree(placed, runs, {600, 4000}, nullptr);
  struct Want {
    Role role;
    std::string name, text;
    int level;
    int parent;
  } wants[] = {
      {Role::kHeading, "План", "План", 2, -1},
      {Role::kParagraph, "", "Сначала док, потом код.", 0, -1},
      {Role::kLink, "док", "", 0, 1},  // inside the paragraph holding it
      {Role::kParagraph, "", "Итог", 0, -1},
  };
  ASSERT_EQ(t.nodes.size(), std::size(wants));
  float below = -1;
  for (size_t i = 0; i < t.nodes.size(); ++i) {
    SCOPED_TRACE(i);
    const AccessNode& n = t.nodes[i];
    EXPECT_EQ(n.sem.role, wants[i].role);
    EXPECT_EQ(n.sem.name, wants[i].name);
    EXPECT_EQ(n.sem.text, wants[i].text);
    EXPECT_EQ(n.sem.level, wants[i].level);
    EXPECT_EQ(n.parent, wants[i].parent);
    EXPECT_FALSE(n.rect.Empty());
    if (n.sem.role == Role::kLink) continue;
    EXPECT_GE(n.rect.y0, below);  // in reading order, each over its own lines
    below = n.rect.y1 - 1;
  }
  const AccessNode& link = t.nodes[2];
  EXPECT_EQ(link.sem.uri, "https://e.com/d");
  EXPECT_TRUE(link.actionable);  // "do action" follows it
  // Its place in the paragraph's text: "Сначала " is 8 code points.
  EXPECT_EQ(link.sem.linkFrom, 8);
  EXPECT_EQ(link.sem.linkTo, 11);
  EXPECT_LT(link.rect.y1, t.nodes[3].rect.y0);  // over the first paragraph's line
}

TEST_F(MarkdownCacheFixture, ParagraphNodesFollowTheLayoutAcrossFrames) {
  const std::string key = kKey + "wrap";
  const std::string text = "Первый абзац из нескольких слов подряд\n\nВторой";
  // The boxes of the paragraphs as the frame's tree has them.
  const auto boxes = [&](int width) {
    Frame(key, text, {}, width);
    std::vector<PlacedNode> placed;
    std::vector<PlacedRun> runs;
    h.ops.Replay(nullptr, Rect{0, 0, 600, 4000}, nullptr, &placed, &runs);
    std::vector<Rect> out;
    for (const AccessNode& n : BuildTree(placed, runs, {600, 4000}, nullptr).nodes) {
      if (n.sem.role == Role::kParagraph) out.push_back(n.rect);
    }
    return out;
  };
  const std::vector<Rect> wide = boxes(600);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(boxes(600), wide);  // a steady frame keeps them
  // Narrower, the first paragraph wraps: its box grows down and the second moves below it.
  const std::vector<Rect> narrow = boxes(100);
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_GT(narrow[0].y1, wide[0].y1);
  EXPECT_LE(narrow[0].x1, 100);
  EXPECT_GT(narrow[1].y0, wide[1].y0);
  EXPECT_EQ(boxes(600), wide);
}

TEST_F(MarkdownCacheFixture, LinkOpensOnAClickButNotWhenTheClickSelects) {
  const std::string text = "Открыть [длинную ссылку](https://e.com/x) сейчас";
  Frame(kKey, text);
  const mdEntry* e = md.entry(kKey);
  ASSERT_NE(e, nullptr);
  const std::optional<Area> a = areaOf(&e->links[0].click);
  ASSERT_TRUE(a);
  const float y = (a->rect.y0 + a->rect.y1) / 2;

  Frame(kKey, text, FrameHarness::Click({a->rect.x0 + 10, y}));
  EXPECT_EQ(followed, std::vector<std::string>{"https://e.com/x"});
  Frame(kKey, text);
  EXPECT_EQ(followed.size(), 1u);

  // Press on the link, drag along it, release on it: a selection, no open.
  Frame(kKey, text, {FrameHarness::Press({a->rect.x0 + 2, y}), FrameHarness::Move({a->rect.x1 - 2, y}),
                     FrameHarness::Release({a->rect.x1 - 2, y})});
  Frame(kKey, text);
  SelectableText* sel = selectable(kKey);
  ASSERT_NE(sel, nullptr);
  EXPECT_FALSE(sel->SelectedText().empty());
  EXPECT_EQ(followed.size(), 1u);
}

TEST_F(MarkdownCacheFixture, OnlyTheLastFocusedBlockKeepsItsSelection) {
  const std::string text = "первый **блок**\n\n|a|b|\n|--|--|\n\nвторой **блок**";
  Frame(kKey, text);
  SelectableText* one = selectable(kKey + "#0");
  SelectableText* two = selectable(kKey + "#2");
  ASSERT_TRUE(one && two);
  one->SelectAll();
  one->focused = true;
  Frame(kKey, text);
  EXPECT_EQ(app.menus().messageSelectionKey, kKey + "#0");
  two->SelectAll();
  one->focused = false;
  two->focused = true;
  Frame(kKey, text);
  EXPECT_EQ(app.menus().messageSelectionKey, kKey + "#2");
  EXPECT_TRUE(one->SelectedText().empty());
  EXPECT_EQ(two->SelectedText(), "второй блок");
}

TEST_F(MarkdownCacheFixture, RenderedEntriesAreBounded) {
  for (size_t i = 0; i < kMarkdownEntryCap; ++i) Frame("k" + std::to_string(i), "t" + std::to_string(i));
  EXPECT_EQ(md.entries.size(), kMarkdownEntryCap);
  for (size_t i = 0; i < 5; ++i) {
    const std::string key = "extra" + std::to_string(i);
    Frame(key, "e");
    EXPECT_EQ(md.entries.size(), kMarkdownEntryCap);
    EXPECT_NE(md.entry(key), nullptr);
  }
  // Rebuilding a present key deletes nothing else.
  Frame("extra0", "changed");
  EXPECT_EQ(md.entries.size(), kMarkdownEntryCap);
}

TEST_F(MarkdownCacheFixture, CopyTextOfTextTableAndImage) {
  const std::string src =
      "Вот **итог**:\n\n| Имя | Значение |\n|:--|--:|\n| `a` | [ссылка](https://e.com) |\n\n![схема](d.png)\n\nКонец";
  EXPECT_EQ(md.selectionText(src), "Вот итог:\n\nИмя\tЗначение\na\tссылка\n\nКонец");
  // The message menu reads the same text through its hook.
  ASSERT_TRUE(app.menus().selectionText);
  EXPECT_EQ(app.menus().selectionText(src), md.selectionText(src));
  EXPECT_EQ(md.selectionText(""), "");
  EXPECT_EQ(md.selectionText("![a](p.png)"), "");

  for (size_t i = 0; i < kMarkdownSelectionCap + 3; ++i) md.selectionText("s" + std::to_string(i));
  EXPECT_EQ(md.selection.size(), kMarkdownSelectionCap);
  EXPECT_EQ(md.selection.count("s" + std::to_string(kMarkdownSelectionCap + 2)), 1u);
}

// A text that grows by chunks of any size, laid out frame after frame,
// renders and lays out exactly as the same text laid out afresh at every
// step: spans, paragraphs, links, graphemes and lines.
TEST_F(MarkdownCacheFixture, GrowingTextMatchesAFreshLayoutAtEveryStep) {
  std::string paragraphs;
  for (int i = 0; i < 12; ++i) {
    paragraphs += "Абзац " + std::to_string(i) + ": слова **жирные** и `код`, [ссылка](https://e.com/" +
                  std::to_string(i) + ") и ещё немного текста.\n\n";
  }
  // One block of many lines: a fenced code block (its lines stand until it
  // closes, "]:" in them defines no link reference; lines that may close it
  // or not), a long paragraph and a list.
  std::string code = "Код:\n\n  ```py\n";
  for (int i = 0; i < 40; ++i) {
    code += "def f" + std::to_string(i) + "(x) -> list[int]:  \n\treturn x[" + std::to_string(i) + "]  # `x` *y*\n";
    if (i % 9 == 4) code += "\n   \n";
    if (i == 30) code += "  ``\r\n~~~\r  ```x\n    ```\n";
  }
  code += "  ```\n" + std::string(20, ' ') + "\n\n  \n\n\n   \n\n\nпосле кода\n\n~~~~\nстрока\n~~~\n~~~~\nабзац сразу\n\n```\nа\n\nб\n\tконец\n";
  std::string paragraph, list;
  for (int i = 0; i < 30; ++i) {
    paragraph += "слово *наклон " + std::to_string(i) + "\nдальше* и **жирное `код` ещё** [ссылка](https://e.com) ";
    list += "- пункт " + std::to_string(i) + (i % 5 == 2 ? "\n\n  продолжение\n" : "\n");
  }
  paragraph += "\n===\n";
  const std::pair<const char*, std::string> texts[] = {
      {"paragraphs", paragraphs},
      {"fences", "Вступление\n\n```cpp\nint a = 1;\n\n\tint b;\n```\n\nПосле кода\n\n~~~\nне закрыт\n\nещё\n~~~~\n\n"
                 "    отступ\n\n    ещё отступ\n\nконец\ttab\n\n```\n"},
      {"lists", "1. один\n2. два\n\n3. три\n\n- a\n- b\n\n  продолжение\n\nтекст\n\n1\n\n2. x\n\n- [ ] y\n* z\n\n"
                "10) десять\n11) одиннадцать\n\nконец"},
      {"table", "Таблица:\n\n| a | b |\n|---|:-:|\n| 1 | **2** |\n| три | 4 |\n\nпосле таблицы\n\nи ещё абзац\n\n| x |\n|---|\n"},
      {"headings and quotes", "Заголовок\n===\n\nабзац\n---\n\n# Один\n\n## Два ##\n\n#\n\n> цитата\nленивая\n\n"
                              "> > вложенная\n\n<div>\n\nx\n</div>\n\n<!-- комм\n\nент -->\n\n***\n\n\xEF\xBB\xBF# не заголовок\n\nтекст"},
      {"marks and emoji", "Ёлка и\u0306 e\u0301\u0301 — 👨‍👩‍👧‍👦 🇷🇺🇺🇦🇷 👍🏽 ok\n\nй\u0308 👩🏽‍💻 "
                          "ж\u200dж\r\n\r\nстрока\rещё 🏳️‍🌈\n\n"},
      {"link references", "см. [док] и [другое]\n\nабзац\n\n[док]: https://e.com/d\n\nещё [док]"},
      {"one code block", code},
      {"one paragraph", paragraph},
      {"one list", list},
  };
  const std::string grown = kKey + "grown", whole = kKey + "whole";
  // The text blocks of the key's split, each with the key of its entry.
  const auto textBlocks = [&](const std::string& key) {
    std::vector<std::string> keys;
    const std::vector<mdBlock>& blocks = md.blocks.at(key).blocks;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].isText()) keys.push_back(blocks.size() == 1 ? key : markdownBlockKey(key, i));
    }
    return keys;
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    std::mt19937 random(7);
    size_t stable = 0, last = 0;
    for (size_t size = 0; size < text.size();) {
      size = std::min(text.size(), size + 1 + random() % 7);
      const std::string part = text.substr(0, size);
      Frame(grown, part, {}, 180);
      md.entries.erase(whole);
      md.blocks.erase(whole);
      for (size_t i = 0; i < 40; ++i) {
        md.entries.erase(markdownBlockKey(whole, i));
        app.menus().messageSelections.erase(markdownBlockKey(whole, i));
      }
      app.menus().messageSelections.erase(whole);
      Frame(whole, part, {}, 180);
      const std::vector<std::string> got = textBlocks(grown), want = textBlocks(whole);
      ASSERT_EQ(got.size(), want.size()) << size;
      last = 0;
      for (size_t b = 0; b < got.size(); ++b) {
        SCOPED_TRACE(::testing::Message() << "at " << size << " block " << b);
        const mdEntry* g = md.entry(got[b]);
        const mdEntry* w = md.entry(want[b]);
        ASSERT_TRUE(g != nullptr && w != nullptr);
        stable = std::max(stable, g->stableBytes);
        last += g->stableBytes;
        ASSERT_EQ(g->spans, w->spans);
        ASSERT_EQ(g->nodes.size(), w->nodes.size());
        for (size_t k = 0; k < g->nodes.size(); ++k) {
          EXPECT_EQ(std::tie(g->nodes[k].start, g->nodes[k].end, g->nodes[k].level, g->nodes[k].text, g->nodes[k].reads),
                    std::tie(w->nodes[k].start, w->nodes[k].end, w->nodes[k].level, w->nodes[k].text, w->nodes[k].reads));
        }
        EXPECT_EQ(g->nodeRects, w->nodeRects);
        ASSERT_EQ(g->links.size(), w->links.size());
        for (size_t k = 0; k < g->links.size(); ++k) {
          EXPECT_EQ(std::tie(g->links[k].start, g->links[k].end, g->links[k].href, g->links[k].text),
                    std::tie(w->links[k].start, w->links[k].end, w->links[k].href, w->links[k].text));
        }
        SelectableText* gs = selectable(got[b]);
        SelectableText* ws = selectable(want[b]);
        ASSERT_TRUE(gs != nullptr && ws != nullptr);
        ASSERT_EQ(gs->Text(), ws->Text());
        ASSERT_EQ(gs->Runes(), ws->Runes());
        for (size_t pos = 0; pos <= ws->Runes().size(); ++pos) {
          gs->SetCaret(pos, pos);
          ws->SetCaret(pos, pos);
          ASSERT_EQ(gs->Caret(), ws->Caret()) << pos;
        }
        const StyledLayout& gl = gs->Layout();
        const StyledLayout& wl = ws->Layout();
        ASSERT_EQ(gl.glyphs.size(), wl.glyphs.size());
        for (size_t k = 0; k < gl.glyphs.size(); ++k) {
          const Glyph &x = gl.glyphs[k], &y = wl.glyphs[k];
          ASSERT_EQ(std::tie(x.x, x.y, x.advance, x.ascent, x.descent, x.rune, x.runes, x.line_break, x.paragraph_break),
                    std::tie(y.x, y.y, y.advance, y.ascent, y.descent, y.rune, y.runes, y.line_break, y.paragraph_break))
              << k;
        }
        EXPECT_EQ(gl.glyph_rune, wl.glyph_rune);
        ASSERT_EQ(gl.lines.size(), wl.lines.size());
        for (size_t k = 0; k < gl.lines.size(); ++k) {
          const StyledLine &x = gl.lines[k], &y = wl.lines[k];
          EXPECT_EQ(std::tie(x.first, x.end, x.run, x.top, x.bottom, x.span, x.span_pos, x.span_byte, x.widest),
                    std::tie(y.first, y.end, y.run, y.top, y.bottom, y.span, y.span_pos, y.span_byte, y.widest))
              << k;
        }
        EXPECT_EQ(std::tie(gl.width, gl.height, gl.first_ascent), std::tie(wl.width, wl.height, wl.first_ascent));
      }
    }
    // The growing text kept its standing blocks rather than rendering them
    // again; once it defines a link reference, it is rendered whole.
    if (std::string_view(name) != "one paragraph" && std::string_view(name) != "one list") EXPECT_GT(stable, 0u);
    if (std::string_view(name) == "link references") EXPECT_EQ(last, 0u);
    // Of one code block, the lines it had before the last stood.
    if (std::string_view(name) == "one code block") EXPECT_GT(stable, code.size() - 40);
  }
}

TEST_F(MarkdownCacheFixture, ThemeSwitchRendersEveryBlockAnew) {
  app.switchPalette(kDarkPalette);
  const std::string text = "[ссылка](https://e.com)\n\n|a|b|\n|--|--|";
  Frame(kKey, text);
  ASSERT_NE(md.entry(kKey + "#0"), nullptr);
  EXPECT_EQ(md.entry(kKey + "#0")->spans[0].color, kDarkPalette.Link);
  md.selectionText(text);

  app.switchPalette(kLightPalette);
  Frame(kKey, text);
  ASSERT_NE(md.entry(kKey + "#0"), nullptr);
  EXPECT_EQ(md.entry(kKey + "#0")->spans[0].color, kLightPalette.Link);
  EXPECT_EQ(md.selection.size(), 0u);
  EXPECT_EQ(md.blocks.size(), 1u);
}

}  // namespace
}  // namespace nolt::ui
