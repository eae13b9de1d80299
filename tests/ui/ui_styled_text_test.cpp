// Layout and selection of styled text, with a shaper of fixed advances.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <cfloat>

#include "imgui.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_styled_text.h"
#include "ui/ui_assets.h"
#include "ui/ui_fonts.h"

namespace nolt::ui {
namespace {

// Every character px/2 wide (space included); ascent 3/4 px, descent 1/4 px.
class FixedShaper final : public Shaper {
 public:
  std::vector<Glyph> FirstLine(const ShapeParams& p, std::u32string_view text) override {
    ++calls;
    widths.push_back(p.max_width);
    return BreakFirstLine(text, p.max_width, [&](char32_t) {
      return GlyphMetrics{PxFixed(p.px) / 2, PxFixed(p.px) * 3 / 4, PxFixed(p.px) / 4};
    });
  }
  int calls = 0;
  std::vector<int> widths;
};

SelectableSpan span(std::string text, float size = 16, Face face = Face::kRegular, Color c = {1, 2, 3, 255}) {
  return SelectableSpan{face, size, c, std::move(text)};
}

StyledLayout layout(std::vector<SelectableSpan> spans, int max_w, StyledTextStyle style = {}) {
  FixedShaper shaper;
  return LayoutStyledSpans(Constraints::Loose({max_w, 1000}), Metric{}, shaper, spans, style);
}

// The text of each line, from the glyph index.
std::vector<std::u32string> lines(const StyledLayout& l) {
  std::vector<std::u32string> out(1);
  for (const Glyph& g : l.glyphs) {
    if (!g.paragraph_break) out.back().push_back(g.rune);
    if (g.line_break) out.emplace_back();
  }
  out.pop_back();
  return out;
}

int px(Fixed v) { return v / kFixedOne; }

TEST(UiStyledBreak, BreaksAfterWhiteSpaceOnly) {
  auto m = [](char32_t) { return GlyphMetrics{PxFixed(10), PxFixed(8), PxFixed(2)}; };
  struct Case {
    std::u32string text;
    int width;
    std::u32string first;  // characters of the first line
  };
  const Case cases[] = {
      {U"aa bb cc", 55, U"aa bb "},        // "cc" would end at 80
      {U"aa bb", 40, U"aa "},              // trailing space may hang
      {U"aaaaaa bb", 30, U"aaaaaa "},      // a long word overflows
      {U"aa\nbb", 100, U"aa\n"},           // a line feed ends the line
      {U"aa\r\nbb", 100, U"aa\r"},         // CR LF as one glyph
      {U"aaaa", 0, U"aaaa"},               // no width: one word
      {U"", 100, U""},
  };
  for (const Case& c : cases) {
    std::vector<Glyph> gs = BreakFirstLine(c.text, c.width, m);
    std::u32string got;
    size_t runes = 0;
    for (const Glyph& g : gs) {
      got.push_back(g.rune);
      runes += g.runes;
    }
    EXPECT_EQ(got, c.first) << c.width;
    if (!gs.empty()) {
      EXPECT_TRUE(gs.back().line_break);
      EXPECT_EQ(std::count_if(gs.begin(), gs.end(), [](const Glyph& g) { return g.line_break; }), 1);
    }
    if (c.text == U"aa\r\nbb") {
      EXPECT_EQ(runes, 4u);
      EXPECT_TRUE(gs.back().paragraph_break);
      EXPECT_EQ(gs.back().advance, 0);
    }
  }
}

TEST(UiStyledLayout, EmptyInputs) {
  StyledLayout none = layout({}, 300);
  EXPECT_EQ(none.view, (Size{0, 0}));
  EXPECT_TRUE(none.glyphs.empty());

  // An empty span adds nothing and does not break the line.
  StyledLayout l = layout({span("ab"), span(""), span("cd")}, 300);
  EXPECT_EQ(lines(l), std::vector<std::u32string>{U"abcd"});
  EXPECT_EQ(l.runs.size(), 2u);
  EXPECT_EQ(px(l.glyphs[2].x), 16);
}

TEST(UiStyledLayout, SpansShareOneBaseline) {
  // 16 px: ascent 12, descent 4; 32 px: ascent 24, descent 8.
  StyledLayout l = layout({span("ab", 16), span("cd", 32)}, 300);
  ASSERT_EQ(l.glyphs.size(), 4u);
  for (const Glyph& g : l.glyphs) {
    EXPECT_EQ(px(g.y), 24);  // line top 0 + the larger ascent
    EXPECT_EQ(px(g.ascent), 24);
    EXPECT_EQ(px(g.descent), 8);
  }
  EXPECT_EQ(px(l.glyphs[2].x), 16);
  EXPECT_EQ(l.width, 16 + 32);
  EXPECT_EQ(l.height, int(float(32) * 1.2f));
  EXPECT_EQ(l.first_ascent, 24);
}

TEST(UiStyledLayout, LineFeedEndsTheLine) {
  StyledLayout l = layout({span("ab\n"), span("cd")}, 300);
  EXPECT_EQ(lines(l), (std::vector<std::u32string>{U"ab", U"cd"}));
  const Glyph& c = l.glyphs[3];
  EXPECT_EQ(c.rune, U'c');
  EXPECT_EQ(c.x, 0);
  // ascent 12 + descent 4 = 16, times 1.2: the next top is 19 lower.
  EXPECT_EQ(px(c.y), 19 + 12);
  EXPECT_EQ(l.height, 38);
  EXPECT_EQ(l.glyph_rune[3], 3u);
}

TEST(UiStyledLayout, LineHeightSettings) {
  StyledTextStyle fixed;
  fixed.LineHeight = 10;
  fixed.LineHeightScale = 2;
  StyledLayout l = layout({span("a\nb")}, 300, fixed);
  EXPECT_EQ(px(l.glyphs[2].y), 20 + 12);
  EXPECT_EQ(l.height, 40);
}

TEST(UiStyledLayout, WrapsAcrossSpans) {
  // Width 100: 12 characters of 8 px fit.
  // The first words of the second span fit behind the first: they fill the
  // line, and the rest goes on the next.
  StyledLayout fill = layout({span("aaaa "), span("bb cccccc dd")}, 100);
  EXPECT_EQ(lines(fill), (std::vector<std::u32string>{U"aaaa bb ", U"cccccc dd"}));
  // A first word that does not fit in the rest of the line starts the next.
  StyledLayout next = layout({span("aaaaaaaa "), span("bbbbbb cc")}, 100);
  EXPECT_EQ(lines(next), (std::vector<std::u32string>{U"aaaaaaaa ", U"bbbbbb cc"}));
  EXPECT_EQ(next.glyphs[9].x, 0);
  // Runs: the second span has one run on the second line only.
  ASSERT_EQ(next.runs.size(), 2u);
  EXPECT_EQ(next.runs[1].span, 1u);
  EXPECT_EQ(next.runs[1].first, 9u);
}

TEST(UiStyledLayout, LongWordOverflowsAndIsClippedAtTheView) {
  StyledLayout l = layout({span("ab cdefghijklmnop q")}, 40);
  EXPECT_EQ(lines(l), (std::vector<std::u32string>{U"ab ", U"cdefghijklmnop ", U"q"}));
  EXPECT_EQ(l.width, 15 * 8);
  EXPECT_EQ(l.view.w, 40);  // the widest line runs past the view
}

TEST(UiStyledLayout, Alignment) {
  // A line of 100 px (12.5 characters: use 10 of 10 px) in 300 px.
  struct Case {
    TextAlign align;
    int x;
  };
  for (const Case c : {Case{TextAlign::kStart, 0}, Case{TextAlign::kEnd, 200}, Case{TextAlign::kMiddle, 100}}) {
    StyledTextStyle st;
    st.Alignment = c.align;
    StyledLayout l = layout({span("aaaaaaaaaa", 20)}, 300, st);
    EXPECT_EQ(px(l.glyphs[0].x), c.x);
  }
  // A line wider than the width is never shifted left.
  StyledTextStyle end;
  end.Alignment = TextAlign::kEnd;
  EXPECT_EQ(layout({span("aaaaaaaaaa", 20)}, 50, end).glyphs[0].x, 0);
}

TEST(UiStyledLayout, ReshapesOnlyWithTheRestOfTheLine) {
  FixedShaper shaper;
  std::vector<SelectableSpan> spans = {span("aaaa"), span("bbbb")};
  LayoutStyledSpans(Constraints::Loose({100, 100}), Metric{}, shaper, spans, {});
  EXPECT_EQ(shaper.widths, (std::vector<int>{100, 68}));  // 100 less the ceiling of 32
}

TEST(UiFontShaper, AdvancesOfTheBakedFont) {
  FontSet fonts(EmbeddedAssets(), EmbeddedBuiltinFonts());
  fonts.Reset({{Face::kRegular, 20}});
  const FontRef ref = fonts.Get(Face::kRegular, 20);
  ASSERT_NE(ref.font, nullptr);
  FontShaper shaper(fonts);
  std::vector<Glyph> line = shaper.FirstLine({Face::kRegular, 20, 10000, {}}, U"Wi Wi\nnext");
  ASSERT_EQ(line.size(), 6u);
  EXPECT_GT(line[0].advance, line[1].advance);
  EXPECT_EQ(line[3].advance, line[0].advance);
  EXPECT_EQ(line[0].ascent, Fixed(std::lround(ref.ascent * 64)));
  EXPECT_TRUE(line[5].paragraph_break);
  // The pen positions add up to ImGui's own measure of the text.
  const float imgui_w = ref.font->CalcTextSizeA(ref.size, FLT_MAX, 0, "Wi Wi").x;
  EXPECT_NEAR(float(line[4].x + line[4].advance) / 64, imgui_w, 0.1);
  // Room for "Wi " and a little more: the second word goes to the next line.
  std::vector<Glyph> wrapped = shaper.FirstLine({Face::kRegular, 20, CeilPx(line[3].x) + 1, {}}, U"Wi Wi");
  EXPECT_EQ(wrapped.size(), 3u);
}

// A new atlas (a size or letters that other text asked for) lays out again
// only the text that was measured with a stand-in: a text of baked sizes and
// letters keeps its layout.
TEST(UiStyledLayout, ANewAtlasLaysOutAgainOnlyTextMeasuredWithAStandIn) {
  FontSet fonts(EmbeddedAssets(), EmbeddedBuiltinFonts());
  fonts.Reset({{Face::kRegular, 14}});
  FontShaper shaper(fonts);
  Kit kit;
  kit.fonts = &fonts;
  Ops ops;
  FrameRequests requests;
  SelectableText baked, standin, letters;
  const std::vector<SelectableSpan> plain = {span("Обычный текст", 14)};
  const std::vector<SelectableSpan> bold = {span("Жирный", 22, Face::kBold)};
  const std::vector<SelectableSpan> polish = {span("Łódź", 14)};
  auto frame = [&] {
    ops.Reset();
    Ctx ctx;
    ctx.cs = Constraints::Loose({400, 400});
    ctx.ops = &ops;
    ctx.kit = &kit;
    ctx.requests = &requests;
    LayoutStyled(ctx, baked, shaper, plain, {}, Color{9, 9, 9, 255}, 1);
    LayoutStyled(ctx, standin, shaper, bold, {}, Color{9, 9, 9, 255}, 2);
    LayoutStyled(ctx, letters, shaper, polish, {}, Color{9, 9, 9, 255}, 3);
  };
  frame();
  const uint64_t a = baked.LayoutNumber(), b = standin.LayoutNumber(), c = letters.LayoutNumber();
  ASSERT_TRUE(fonts.Dirty());
  fonts.RebuildInBackground({});
  fonts.WaitBuild();
  ASSERT_TRUE(fonts.TakeBuilt());
  frame();
  EXPECT_EQ(baked.LayoutNumber(), a);
  EXPECT_NE(standin.LayoutNumber(), b);
  EXPECT_NE(letters.LayoutNumber(), c);
  // Now all three are baked: another atlas lays none of them out again.
  fonts.Get(Face::kMono, 19);
  fonts.RebuildInBackground({});
  fonts.WaitBuild();
  ASSERT_TRUE(fonts.TakeBuilt());
  const uint64_t b2 = standin.LayoutNumber(), c2 = letters.LayoutNumber();
  frame();
  EXPECT_EQ(baked.LayoutNumber(), a);
  EXPECT_EQ(standin.LayoutNumber(), b2);
  EXPECT_EQ(letters.LayoutNumber(), c2);
}

// Two layouts alike in every glyph, line and run.
void expectSameLayout(const StyledLayout& a, const StyledLayout& b, const std::string& what) {
  ASSERT_EQ(a.glyphs.size(), b.glyphs.size()) << what;
  for (size_t k = 0; k < a.glyphs.size(); ++k) {
    const Glyph &x = a.glyphs[k], &y = b.glyphs[k];
    ASSERT_TRUE(x.x == y.x && x.y == y.y && x.advance == y.advance && x.ascent == y.ascent && x.descent == y.descent &&
                x.rune == y.rune && x.runes == y.runes && x.line_break == y.line_break &&
                x.paragraph_break == y.paragraph_break)
        << what << ": glyph " << k;
  }
  EXPECT_EQ(a.glyph_rune, b.glyph_rune) << what;
  ASSERT_EQ(a.runs.size(), b.runs.size()) << what;
  for (size_t k = 0; k < a.runs.size(); ++k) {
    EXPECT_TRUE(a.runs[k].span == b.runs[k].span && a.runs[k].first == b.runs[k].first && a.runs[k].count == b.runs[k].count)
        << what << ": run " << k;
  }
  ASSERT_EQ(a.lines.size(), b.lines.size()) << what;
  for (size_t k = 0; k < a.lines.size(); ++k) {
    const StyledLine &x = a.lines[k], &y = b.lines[k];
    EXPECT_TRUE(x.first == y.first && x.end == y.end && x.run == y.run && x.top == y.top && x.bottom == y.bottom &&
                x.span == y.span && x.span_pos == y.span_pos && x.span_byte == y.span_byte && x.widest == y.widest)
        << what << ": line " << k;
  }
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_EQ(a.first_ascent, b.first_ascent) << what;
  EXPECT_EQ(a.view, b.view) << what;
}

// A text that grows a piece at a time, as an answer streams in, is laid out
// as the whole text would be, shaping only its last lines again.
TEST(UiStyledLayout, AGrowingTextLaysOutOnlyItsTail) {
  // Words of 1 to 12 letters and now and then a line feed, cut into pieces
  // that end anywhere, inside words too.
  std::string words;
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  while (words.size() < 2000) {
    words += std::string(1 + next(12), char('a' + next(26)));
    words += next(9) == 0 ? "\n" : next(7) == 0 ? "  " : " ";
  }
  std::vector<size_t> cuts;
  for (size_t at = 0; at < words.size(); at += 1 + next(40)) cuts.push_back(at);
  cuts.push_back(words.size());
  struct Case {
    const char* name;
    int width;
    TextAlign align;
    std::vector<SelectableSpan> lead;  // spans before the growing one
    bool moreSpans;                    // the growth also adds spans after it
  };
  const Case cases[] = {
      {"one span", 120, TextAlign::kStart, {}, false},
      {"after spans of other faces, centred", 97, TextAlign::kMiddle, {span("Hello "), span("bold ", 22, Face::kBold)}, false},
      {"spans added after, at the end", 64, TextAlign::kEnd, {span("x")}, true},
      {"narrower than a word", 20, TextAlign::kStart, {}, false},
  };
  for (const Case& c : cases) {
    FixedShaper shaper;
    SelectableText state;
    Ops ops;
    FrameRequests requests;
    StyledTextStyle style;
    style.Alignment = c.align;
    std::vector<SelectableSpan> spans;
    for (size_t k = 1; k < cuts.size(); ++k) {
      spans = c.lead;
      spans.push_back(span(words.substr(0, cuts[k])));
      if (c.moreSpans && k % 2 == 0) spans.push_back(span("tail " + std::to_string(k), 12, Face::kBold));
      ops.Reset();
      Ctx ctx;
      ctx.cs = Constraints::Loose({c.width, 1 << 20});
      ctx.ops = &ops;
      ctx.requests = &requests;
      shaper.calls = 0;
      LayoutStyled(ctx, state, shaper, spans, style, Color{9, 9, 9, 255}, k);
      const int calls = shaper.calls;
      FixedShaper fresh;
      const StyledLayout whole = LayoutStyledSpans(ctx.cs, Metric{}, fresh, spans, style);
      expectSameLayout(state.Layout(), whole, std::string(c.name) + ", " + std::to_string(cuts[k]) + " bytes");
      if (::testing::Test::HasFailure()) return;
      // (A step that drops the span after it is laid out whole.)
      if (whole.lines.size() > 20 && (!c.moreSpans || k % 2 == 0)) {
        EXPECT_LT(calls, fresh.calls / 2) << c.name << ": the tail only";
      }
    }
  }
  // Text that changed before its end is laid out whole.
  FixedShaper shaper;
  SelectableText state;
  Ops ops;
  FrameRequests requests;
  Ctx ctx;
  ctx.cs = Constraints::Loose({120, 1 << 20});
  ctx.ops = &ops;
  ctx.requests = &requests;
  const std::vector<SelectableSpan> before = {span(words)};
  LayoutStyled(ctx, state, shaper, before, {}, Color{9, 9, 9, 255}, 1);
  std::string edited = words;
  edited[10] = edited[10] == ' ' ? 'q' : ' ';
  const std::vector<SelectableSpan> after = {span(edited + " more")};
  LayoutStyled(ctx, state, shaper, after, {}, Color{9, 9, 9, 255}, 2);
  FixedShaper fresh;
  expectSameLayout(state.Layout(), LayoutStyledSpans(ctx.cs, Metric{}, fresh, after, {}), "edited");
}

class UiSelectableText : public ::testing::Test {
 protected:
  void SetUp() override {
    spans_ = {span("Hello "), span("bold", 16, Face::kBold), span(" world\n"), span("next line")};
    std::string joined;
    for (const auto& s : spans_) joined += s.Content;
    text_.SetText(joined);
    text_.SetLayout(layout(spans_, 400));
  }
  // A point on the left half of the glyph at text position pos: the caret
  // goes before it.
  Point at(size_t pos) const {
    const StyledLayout& l = text_.Layout();
    for (size_t k = 0; k < l.glyphs.size(); ++k) {
      if (l.glyph_rune[k] == pos) {
        const Glyph& g = l.glyphs[k];
        return {float(g.x + g.advance / 4) / 64, float(g.y) / 64 - 1};
      }
    }
    ADD_FAILURE() << "no glyph at " << pos;
    return {};
  }
  std::vector<SelectableSpan> spans_;
  SelectableText text_;
  TimePoint t0_{};
};

TEST_F(UiSelectableText, SelectionAcrossSpansCopiesPlainText) {
  // From the "l" of Hello (3) to the "r" of world (13), by press and drag.
  text_.Press(at(3), false, t0_);
  text_.Drag(at(13));
  text_.Release();
  EXPECT_EQ(text_.SelectedText(), "lo bold wo");
  // Across the line break into the last span.
  text_.SetCaret(6, 21);
  EXPECT_EQ(text_.SelectedText(), "bold world\nnext");
  std::vector<Rect> rects = text_.SelectionRects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].x0, 48);  // "Hello " is 6 glyphs of 8 px
  EXPECT_EQ(rects[1].x0, 0);
  EXPECT_GT(rects[1].y0, rects[0].y0);
  text_.SelectAll();
  EXPECT_EQ(text_.SelectedText(), "Hello bold world\nnext line");
}

TEST_F(UiSelectableText, DoubleClickSelectsAWordAndDragExtendsByWords) {
  text_.Press(at(7), false, t0_);
  text_.Release();
  text_.Press(at(7), false, t0_ + std::chrono::milliseconds(100));
  EXPECT_EQ(text_.SelectedText(), "bold");
  text_.Drag(at(13));
  EXPECT_EQ(text_.SelectedText(), "bold world");
  text_.Release();
  // Too late for a double click: a plain press.
  text_.Press(at(1), false, t0_ + std::chrono::seconds(5));
  EXPECT_EQ(text_.SelectedText(), "");
  text_.Press(at(1), false, t0_ + std::chrono::seconds(6));
  EXPECT_EQ(text_.SelectedText(), "");
}

TEST_F(UiSelectableText, ShiftPressExtendsAndHitTestClamps) {
  text_.Press(at(0), false, t0_);
  text_.Release();
  text_.Press(at(4), true, t0_ + std::chrono::seconds(1));
  EXPECT_EQ(text_.SelectedText(), "Hell");
  // Left of the text, past the end of a line, below the last line.
  EXPECT_EQ(text_.HitTest({-10, at(2).y}), 0u);
  EXPECT_EQ(text_.HitTest({390, at(2).y}), 16u);  // before the line feed
  EXPECT_EQ(text_.HitTest({390, 500}), 26u);
  EXPECT_EQ(text_.SpanAt(at(7)), 1u);
  EXPECT_EQ(text_.SpanAt({390, at(2).y}), std::nullopt);
}

TEST_F(UiSelectableText, SameTextKeepsTheSelection) {
  text_.SetCaret(2, 8);
  text_.SetText(text_.Text());
  EXPECT_EQ(text_.SelectedText(), "llo bo");
  text_.SetText("other");
  EXPECT_EQ(text_.SelectedText(), "");
}

TEST(UiSelectableTextClusters, CaretStaysOnGraphemeBoundaries) {
  SelectableText t;
  t.SetText("e\xCC\x81x");  // e + combining acute, then x
  t.SetCaret(1, 0);
  EXPECT_EQ(t.Caret(), 0u);
  t.SetCaret(2, 0);
  EXPECT_EQ(t.SelectedText(), "e\xCC\x81");
}

// The widget: copy through the kit's clipboard, selection painting.
class UiStyledWidget : public ::testing::Test {
 protected:
  Dims frame(const StyledTextStyle& style) {
    ops_.Reset();
    Ctx ctx;
    ctx.cs = Constraints::Loose({400, 400});
    ctx.ops = &ops_;
    ctx.input = &input_;
    ctx.requests = &requests_;
    return LayoutStyled(ctx, state_, shaper_, spans_, style, Color{9, 9, 9, 255});
  }
  int fills() const {
    return int(std::count_if(ops_.ops().begin(), ops_.ops().end(),
                             [](const Op& op) { return op.kind == OpKind::kFillRect; }));
  }
  std::vector<SelectableSpan> spans_ = {span("one "), span("two", 16, Face::kBold, {200, 0, 0, 255})};
  FixedShaper shaper_;
  SelectableText state_;
  Ops ops_;
  Input input_;
  FrameRequests requests_;
};

TEST_F(UiStyledWidget, PaintsRunsAndTheSelectionOnlyWhenAsked) {
  Dims d = frame({});
  EXPECT_EQ(d.size, (Size{56, 19}));
  EXPECT_EQ(d.baseline, 12);
  EXPECT_EQ(state_.Text(), "one two");
  // One text run per visible glyph, in its span's colour.
  std::vector<PlacedText> runs;
  ops_.Replay(nullptr, Rect{0, 0, 400, 400}, &runs);
  std::vector<uint32_t> colors;
  for (const PlacedText& t : runs) colors.push_back(t.color);
  ASSERT_EQ(colors.size(), 6u);
  EXPECT_EQ(colors[0], (Color{1, 2, 3, 255}).U32());
  EXPECT_EQ(colors[5], (Color{200, 0, 0, 255}).U32());

  state_.SetCaret(0, 5);
  state_.focused = false;
  frame({});
  EXPECT_EQ(fills(), 0);
  StyledTextStyle always;
  always.PaintSelectionWhenUnfocused = true;
  frame(always);
  EXPECT_EQ(fills(), 1);
  state_.focused = true;
  frame({});
  EXPECT_EQ(fills(), 1);
  EXPECT_EQ(state_.SelectedText(), "one t");  // kept across frames of the same text
}

TEST_F(UiStyledWidget, PressDragAndCopyWithCtrlC) {
  frame({});
  input_.SetAreas(ops_.Replay(nullptr, Rect{0, 0, 400, 400}));
  // The text lies at the window's origin here; press on "n", release on "w".
  PointerEvent press{PointerEvent::kPress, Button::kPrimary, {9, 5}};
  PointerEvent release{PointerEvent::kRelease, Button::kPrimary, {45, 5}};
  input_.BeginFrame({press, release}, {});
  frame({});
  EXPECT_EQ(state_.SelectedText(), "ne tw");
  EXPECT_TRUE(state_.focused);

  MemoryClipboard clip;
  SetClipboard(&clip);
  input_.SetAreas(ops_.Replay(nullptr, Rect{0, 0, 400, 400}));
  input_.BeginFrame({}, {KeyEvent{Key::kC, true, kModCtrl}});
  frame({});
  EXPECT_EQ(clip.clipboard.type, "application/text");
  EXPECT_EQ(clip.clipboard.data, "ne tw");
  EXPECT_TRUE(input_.keys().empty());  // taken

  input_.SetAreas(ops_.Replay(nullptr, Rect{0, 0, 400, 400}));
  input_.BeginFrame({}, {KeyEvent{Key::kA, true, kModCtrl}});
  frame({});
  EXPECT_EQ(state_.SelectedText(), "one two");
  EXPECT_EQ(clip.writes, 1);

  // A press elsewhere ends the focus: the keys are left to others.
  input_.SetAreas(ops_.Replay(nullptr, Rect{0, 0, 400, 400}));
  input_.BeginFrame({PointerEvent{PointerEvent::kPress, Button::kPrimary, {300, 300}}}, {});
  frame({});
  EXPECT_FALSE(state_.focused);
  input_.SetAreas(ops_.Replay(nullptr, Rect{0, 0, 400, 400}));
  input_.BeginFrame({}, {KeyEvent{Key::kC, true, kModCtrl}});
  frame({});
  EXPECT_EQ(clip.writes, 1);
  EXPECT_EQ(input_.keys().size(), 1u);
  SetClipboard(nullptr);
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

// A text far taller than its view paints, at replay, the lines the clip
// shows and no other, wherever it is scrolled; the selection is painted
// on those lines only, and the whole text stays selectable.
TEST(UiStyledTallText, PaintsOnlyTheLinesInViewAtAnyScroll) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "l" + std::to_string(i) + "\n";
  const std::vector<SelectableSpan> spans = {span(text, 16)};
  FixedShaper shaper;
  SelectableText state;
  Ops ops;
  Input input;
  FrameRequests requests;
  const Rect view{0, 0, 300, 100};
  int shaped = -1;
  for (const float scroll : {0.f, 37.f, 20000.f, 56950.f}) {
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(testing::Message() << "scroll " << scroll << (selected ? ", all selected" : ""));
      if (selected) state.SelectAll();
      ops.Reset();
      Ctx ctx;
      ctx.cs = Constraints::Loose({300, 1 << 24});
      ctx.ops = &ops;
      ctx.input = &input;
      ctx.requests = &requests;
      ctx.viewTop = scroll;
      ctx.viewBottom = scroll + view.y1;
      StyledTextStyle style;
      style.PaintSelectionWhenUnfocused = true;
      const Recording r = RecordAt(
          ctx, [&](Ctx& c) { return LayoutStyled(c, state, shaper, spans, style, Color{9, 9, 9, 255}, 7); }, 0);
      ops.PushClip(view);
      Place(ctx, r, {0, -scroll});
      ops.PopClip();
      std::vector<PlacedText> runs;
      ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}, &runs);

      // The lines drawn, top to bottom, against those the layout puts in view.
      std::map<float, std::string> drawn;
      for (const PlacedText& t : runs) drawn[t.at.y] += t.text;
      std::vector<std::string> got, want;
      for (const auto& [y, s] : drawn) got.push_back(s);
      const StyledLayout& l = state.Layout();
      ASSERT_EQ(l.lines.size(), 3000u);
      for (size_t i = 0; i < l.lines.size(); ++i) {
        if (float(l.lines[i].bottom) - scroll > 0 && float(l.lines[i].top) - scroll < view.y1) {
          want.push_back("l" + std::to_string(i));
        }
      }
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(got, want);
      // The lines stand where the layout has them.
      if (!drawn.empty()) {
        const size_t first = std::stoul(want.front().substr(1));
        EXPECT_NEAR(drawn.begin()->first, float(px(l.glyphs[l.lines[first].first].y)) - scroll, 1.f);
      }
      // The selection is painted on the lines that can be in view alone.
      size_t fills = 0;
      for (const Op& op : ops.ops()) fills += op.kind == OpKind::kFillRect ? 1 : 0;
      EXPECT_EQ(fills, selected ? want.size() : 0u);
      EXPECT_EQ(state.SelectedText().size(), selected ? text.size() : 0u);
      if (shaped < 0) shaped = shaper.calls;
    }
    state.SetCaret(0, 0);
  }
  // Laid out once: the later frames shaped nothing again.
  EXPECT_EQ(shaper.calls, shaped);
}

TEST(UiStyledWideText, PaintsOnlyTheGlyphsAcrossTheViewOfALongLine) {
  // One word of 20,000 glyphs of 8 px: a line of 160,000 px, scrolled sideways under a 300 px view.
  std::string word;
  for (int i = 0; i < 20000; ++i) word += char('a' + i % 26);
  const std::vector<SelectableSpan> spans = {span(word, 16)};
  FixedShaper shaper;
  SelectableText state;
  Input input;
  FrameRequests requests;
  const Rect view{0, 0, 300, 100};
  for (const float scroll : {0.f, 37.f, 80000.f, 159800.f, 170000.f}) {
    SCOPED_TRACE(testing::Message() << "scroll " << scroll);
    Ops ops;
    Ctx ctx;
    ctx.cs = Constraints::Loose({1 << 20, 1000});
    ctx.ops = &ops;
    ctx.input = &input;
    ctx.requests = &requests;
    const Recording r = RecordAt(ctx, [&](Ctx& c) { return LayoutStyled(c, state, shaper, spans, {}, Color{9, 9, 9, 255}, 7); }, 0);
    ASSERT_EQ(state.Layout().lines.size(), 1u);
    ops.PushClip(view);
    Place(ctx, r, {-scroll, 0});
    ops.PopClip();
    std::vector<PlacedText> runs;
    ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}, &runs);
    // Every glyph that reaches into the view is painted, in order, and hardly any other.
    std::string got, want;
    for (const PlacedText& t : runs) got += t.text;
    for (int i = 0; i < 20000; ++i) {
      if (float(i * 8 + 8) - scroll > view.x0 && float(i * 8) - scroll < view.x1) want += word[size_t(i)];
    }
    EXPECT_NE(got.find(want), std::string::npos) << got;
    EXPECT_LE(got.size(), want.size() + 2);
  }
}

}  // namespace
}  // namespace nolt::ui
