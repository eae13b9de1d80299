// Pipe tables: the share of the spare width, plain cell texts, filling the
// width or scrolling, keys of the cells and ids of the images inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <set>

#include "content/content_test_app.h"
#include "ui/content/content_images.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_styled_text.h"
#include "ui/ui_frame_harness.h"

namespace nolt::ui {
namespace {

TEST(MarkdownTable, ColumnWidths) {
  struct Case {
    std::vector<int> minimum;
    std::vector<float> weights;
    int avail;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{50, 50, 50}, {4, 60, 4}, 250, {55, 138, 57}},  // shared by weight, remainder to the last
      {{50, 50, 50}, {4, 4, 4}, 151, {50, 50, 51}},
      {{50, 50, 50}, {4, 60, 4}, 150, {50, 50, 50}},  // no spare
      {{50, 50, 50}, {4, 60, 4}, 90, {50, 50, 50}},   // too narrow: the minimums (the table scrolls)
      {{30}, {12}, 200, {200}},
      {{}, {}, 300, {}},
  };
  for (const Case& c : cases) {
    const std::vector<int> got = tableColumnWidths(c.minimum, c.weights, c.avail);
    EXPECT_EQ(got, c.want) << c.avail;
    int sum = 0;
    for (int w : got) sum += w;
    if (!got.empty() && c.avail >= 150) {
      EXPECT_EQ(sum, c.avail);
    }
  }
}

TEST(MarkdownTable, PlainCellText) {
  const std::pair<std::string, std::string> cases[] = {
      {"**жирный** и __тоже__", "жирный и тоже"},
      {"раз<br>два<br/>три", "раз два три"},
      {"раз<br />два", "раз<br />два"},  // stays as written in a plain cell
      {"`код` и `ещё`", "код и ещё"},
      {"*одна* _звезда_", "*одна* _звезда_"},
      {"``", "``"},
      {"`a", "`a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(plainCellText(in), want) << in;
  const std::pair<std::string, bool> code[] = {
      {"`x`", true}, {" `x` `y` ", true}, {"`x` y", false}, {"x", false}, {"", false}, {"``", false}};
  for (const auto& [in, want] : code) EXPECT_EQ(codeOnlyCell(in), want) << in;
  EXPECT_EQ(tableCellKey("K#table2", -1, 1), "K#table2#-1,1");
  EXPECT_EQ(tableCellOccurrence("s/block:2", -1, 1), "s/block:2/cell:-1:1");
  EXPECT_EQ(tableCellOccurrence("", 0, 0), "");
}

// Every character half an em wide; counts the lines it shapes.
class HalfEmShaper final : public Shaper {
 public:
  size_t lines = 0;
  std::vector<Glyph> FirstLine(const ShapeParams& p, std::u32string_view text) override {
    ++lines;
    const Fixed em = PxFixed(p.px);
    return BreakFirstLine(text, p.max_width, [em](char32_t) { return GlyphMetrics{em / 2, em * 4 / 5, em / 5}; });
  }
};

struct MarkdownTableFrames : ::testing::Test {
  test::ContentApp app;
  mdCache& md = app.md();
  HalfEmShaper shaper;
  test::FrameHarness h;

  MarkdownTableFrames() {
    md.shaper = &shaper;
    imageCache(app.app()).read = [](const std::string&, const std::string&, const std::string&) -> Result<std::string> {
      return Fail("нет");
    };
  }
  Dims frame(const std::string& key, const std::string& text, int width) {
    Dims d;
    h.Frame([&](Ctx& ctx) {
      Ctx c = ctx.With(Constraints::Loose({width, 4000}));
      d = md.Layout(c, key, text, rgb(0x202020));
    });
    return d;
  }
};

TEST_F(MarkdownTableFrames, FillsTheWidthOrScrollsAtItsMinimum) {
  const std::string text = "| Имя | Описание |\n|---|--:|\n| a | длинноеслово и ещё слова |";
  // Wide enough: the table takes the whole width, no scroll state is made.
  Dims d = frame("K", text, 600);
  EXPECT_EQ(d.size.w, 600);
  EXPECT_EQ(md.tableLists.count("K#table0"), 0u);
  // Narrower than the longest word plus the header: it scrolls in the width it has.
  d = frame("K", text, 60);
  EXPECT_EQ(d.size.w, 60);
  EXPECT_EQ(md.tableLists.count("K#table0"), 1u);
  EXPECT_NE(app.menus().messageSelections.count("K#table0#0,1"), 0u);
  EXPECT_EQ(app.menus().messageSelections.at("K#table0#0,1")->Text(), "длинноеслово и ещё слова");
  EXPECT_EQ(app.menus().messageSelections.at("K#table0#-1,0")->Text(), "Имя");
}

TEST_F(MarkdownTableFrames, TheScrollIndicatorIsDraggedAndLightensWhileHeld) {
  const std::string text = "| Имя | Описание |\n|---|--:|\n| a | длинноеслово и ещё слова |";
  const Dims d = frame("K", text, 60);
  mdTableList& list = *md.tableLists.at("K#table0");
  ASSERT_GT(list.barRatio, 0.f);
  const float y = float(d.size.h) - 5;  // inside the 6 dp indicator, 2 dp above the bottom
  auto indicatorAlpha = [&] {
    for (const Op& op : h.ops.ops()) {
      if (op.kind == OpKind::kFillRect && op.r.y1 == float(d.size.h) - 2) return int(op.color >> 24);
    }
    return -1;
  };
  EXPECT_EQ(indicatorAlpha(), 150);
  h.Frame([&](Ctx& ctx) { Ctx c = ctx.With(Constraints::Loose({60, 4000})); md.Layout(c, "K", text, rgb(0x202020)); },
          {test::FrameHarness::Press(Point{4, y})});
  EXPECT_TRUE(list.dragging);
  EXPECT_EQ(indicatorAlpha(), 200);
  h.Frame([&](Ctx& ctx) { Ctx c = ctx.With(Constraints::Loose({60, 4000})); md.Layout(c, "K", text, rgb(0x202020)); },
          {test::FrameHarness::Release(Point{14, y})});
  EXPECT_FALSE(list.dragging);
  EXPECT_NEAR(list.offset, 10 * list.barRatio, 0.5f);
}

TEST_F(MarkdownTableFrames, ImagesInCellsCarryTheirOccurrenceIds) {
  md.imageScope = "s";
  frame("K", "![i](q.png)\n\nтекст\n\n| x | ![a](p.png)<br>подпись |\n|--|--|\n| 1 | 2 |", 600);
  ImageCache& c = imageCache(app.app());
  std::shared_ptr<chatImage> e;
  {
    std::lock_guard lock(c.mu);
    for (const auto& [key, entry] : c.images) {
      if (key.ends_with(std::string(1, '\0') + "p.png")) e = entry;
    }
  }
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->occurrences.size(), 1u);
  EXPECT_EQ(e->occurrences.begin()->first, "s/block:2/cell:-1:1/0");
  // The text after the image is a block of its own inside the cell.
  EXPECT_NE(md.entry("K#table2#-1,1#1"), nullptr);
  md.imageScope.clear();
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

// A long table in view from a list: once its rows are laid out at the widths,
// a frame lays out and draws only the rows in view, at the places the whole
// table gives them, and keeps the whole table's height; scrolled, the
// other rows show.
TEST_F(MarkdownTableFrames, ALongTableDrawsOnlyTheRowsInView) {
  std::string text = "| Модуль | Итог |\n|---|---|\n";
  for (int r = 0; r < 2000; ++r) text += "| m" + std::to_string(r) + " | ok |\n";
  const float view = 300;
  const auto frame = [&](float scroll) {
    Dims d;
    h.Frame([&](Ctx& ctx) {
      Ctx c = ctx.With(Constraints::Loose({400, 1 << 24}));
      c.viewTop = scroll;
      c.viewBottom = scroll + view;
      d = md.Layout(c, "T", text, rgb(0x202020));
    });
    size_t cells = 0;
    for (const Op& op : h.ops.ops()) cells += op.kind == OpKind::kVisible ? 1 : 0;
    return std::pair{d, cells};
  };
  // The first frames measure the rows a batch at a time: each lays out at
  // most a batch and the rows in view, and asks for the next frame.
  for (size_t frames = 0;; ++frames) {
    const auto [d, cells] = frame(0);
    if (md.tableRows.at("T#table0").tops.size() == 2002u) break;
    EXPECT_LE(cells, 2 * kTableCellsPerFrame + 2 * 30);
    EXPECT_TRUE(h.requests.now);
    ASSERT_LT(frames, 2000u) << "the rows are never all measured";
  }
  Dims whole;
  for (const float scroll : {0.f, 0.f, 9000.f, 24000.f}) {
    SCOPED_TRACE(scroll);
    const auto [d, cells] = frame(scroll);
    if (whole.size.h == 0) whole = d;
    EXPECT_EQ(d.size, whole.size);
    std::vector<PlacedText> runs;
    h.ops.Replay(nullptr, Rect{0, scroll, 400, scroll + view}, &runs);
    // The cells drawn, row by row, against the rows the heights put in view.
    std::map<float, std::string> drawn;
    for (const PlacedText& t : runs) drawn[t.at.y] += t.text;
    std::set<std::string> got;
    for (const auto& [y, s] : drawn) got.insert(s);
    const std::vector<int>& tops = md.tableRows.at("T#table0").tops;
    ASSERT_EQ(tops.size(), 2002u);
    EXPECT_EQ(tops.back(), whole.size.h);
    std::set<std::string> want;
    for (size_t r = 0; r + 1 < tops.size(); ++r) {
      if (float(tops[r + 1]) > scroll && float(tops[r]) < scroll + view) {
        want.insert(r == 0 ? "МодульИтог" : "m" + std::to_string(r - 1) + "ok");
      }
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    // Once measured, only the rows in view are laid out.
    EXPECT_EQ(cells, 2 * want.size());
  }
}


// However its rows were laid out over frames (a view without bounds, a view
// in the middle or at the end, the text growing by rows and by parts of a
// row), a table ends with the layout of one laid out whole: each row one
// under the other, every cell in its place, each frame's work bounded.
TEST_F(MarkdownTableFrames, ALayoutMadeAcrossFramesEqualsOneMadeAtOnce) {
  const auto table = [](int cols, int rows, const std::function<std::string(int, int)>& cell) {
    std::string t = "|";
    for (int c = 0; c < cols; ++c) t += " Столбец " + std::to_string(c) + " |";
    t += "\n|";
    for (int c = 0; c < cols; ++c) t += "---|";
    for (int r = 0; r < rows; ++r) {
      t += "\n|";
      for (int c = 0; c < cols; ++c) t += " " + cell(r, c) + " |";
    }
    return t;
  };
  const std::string words = "слово ещё одно слово и длинноеслово для переноса строк в ячейке";
  struct Shape {
    const char* name;
    std::string text;
  };
  const Shape shapes[] = {
      {"many rows", table(2, 1500, [](int r, int c) { return c == 0 ? "m" + std::to_string(r) : std::string("ok"); })},
      {"many columns", table(64, 100, [](int r, int c) { return (r + c) % 9 == 0 ? "xyz" + std::to_string(r) : "x"; })},
      {"wide cells", table(3, 250, [&](int r, int c) { return words.substr(0, size_t((r * 7 + c * 13) % 60) + 4); })},
  };
  constexpr int kWidth = 400;
  constexpr float kView = 300;
  // One frame of md over text with rows [top, top + kView) in view (none: the whole table).
  const auto frame = [&](mdCache& cache, test::FrameHarness& fh, const std::string& text, std::optional<float> top) {
    Dims d;
    fh.Frame([&](Ctx& ctx) {
      Ctx c = ctx.With(Constraints::Loose({kWidth, 1 << 24}));
      if (top) {
        c.viewTop = *top;
        c.viewBottom = *top + kView;
      }
      d = cache.Layout(c, "T", text, rgb(0x202020));
    });
    size_t cells = 0;
    for (const Op& op : fh.ops.ops()) cells += op.kind == OpKind::kVisible ? 1 : 0;
    return std::pair{d, cells};
  };
  // Frames until the table asks for no other; then its whole drawing.
  struct Laid {
    Dims d;
    std::vector<int> tops;
    std::vector<std::tuple<float, float, std::string>> runs;
  };
  const auto settle = [&](mdCache& cache, test::FrameHarness& fh, const std::string& text,
                          const std::function<std::optional<float>(const Dims&)>& view) {
    Dims last;
    for (size_t frames = 0;; ++frames) {
      const std::optional<float> top = view(last);
      const auto [d, cells] = frame(cache, fh, text, top);
      last = d;
      // Rows not measured, and a view's worth of measured ones (a view
      // without bounds draws all the measured ones).
      if (top) {
        EXPECT_LE(cells, 2 * kTableCellsPerFrame + 64 * 20) << frames;
      }
      if (!fh.requests.now) break;
      if (frames > 500) {
        ADD_FAILURE() << "never settles";
        break;
      }
    }
    Laid out;
    out.d = frame(cache, fh, text, std::nullopt).first;
    out.tops = cache.tableRows.at("T#table0").tops;
    std::vector<PlacedText> runs;
    fh.ops.Replay(nullptr, Rect{0, 0, float(kWidth), float(1 << 24)}, &runs);
    for (const PlacedText& t : runs) out.runs.emplace_back(t.at.y, t.at.x, t.text);
    std::sort(out.runs.begin(), out.runs.end());
    return out;
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Laid out whole, frame after frame with no bounds to the view.
    test::ContentApp wholeApp;
    mdCache& whole = wholeApp.md();
    whole.shaper = &shaper;
    test::FrameHarness wh;
    const Laid want = settle(whole, wh, shape.text, [](const Dims&) { return std::nullopt; });
    const size_t rows = size_t(std::count(shape.text.begin(), shape.text.end(), '\n'));
    ASSERT_EQ(want.tops.size(), rows + 1);
    EXPECT_EQ(want.tops.back(), want.d.size.h);
    // Each row's cells stand between its top and the next row's.
    size_t run = 0;
    for (size_t r = 0; r + 1 < want.tops.size(); ++r) {
      ASSERT_LT(want.tops[r], want.tops[r + 1]);
      size_t in = 0;
      for (; run < want.runs.size() && std::get<0>(want.runs[run]) < float(want.tops[r + 1]); ++run, ++in) {
        EXPECT_GE(std::get<0>(want.runs[run]), float(want.tops[r])) << r;
      }
      EXPECT_GT(in, 0u) << "row " << r << " drew nothing";
    }
    EXPECT_EQ(run, want.runs.size());

    const std::pair<const char*, std::function<std::optional<float>(const Dims&)>> views[] = {
        {"the middle in view", [](const Dims& d) { return std::optional<float>(float(d.size.h) / 2); }},
        {"the end in view", [](const Dims& d) { return std::optional<float>(std::max(0.f, float(d.size.h) - kView)); }},
    };
    for (const auto& [name, view] : views) {
      SCOPED_TRACE(name);
      test::ContentApp other;
      mdCache& md2 = other.md();
      md2.shaper = &shaper;
      test::FrameHarness fh;
      const Laid got = settle(md2, fh, shape.text, view);
      EXPECT_EQ(got.d.size, want.d.size);
      EXPECT_EQ(got.tops, want.tops);
      EXPECT_EQ(got.runs, want.runs);
    }
    // The text grows by a part of a row each frame, its end in view.
    {
      SCOPED_TRACE("growing");
      test::ContentApp other;
      mdCache& md2 = other.md();
      md2.shaper = &shaper;
      test::FrameHarness fh;
      Dims last;
      const size_t step = std::max<size_t>(shape.text.size() / 20, 7);
      for (size_t end = shape.text.find('\n', shape.text.find('\n') + 1) + 1; end < shape.text.size(); end += step) {
        last = frame(md2, fh, shape.text.substr(0, end), std::max(0.f, float(last.size.h) - kView)).first;
      }
      const Laid got = settle(md2, fh, shape.text, [](const Dims& d) {
        return std::optional<float>(std::max(0.f, float(d.size.h) - kView));
      });
      EXPECT_EQ(got.d.size, want.d.size);
      EXPECT_EQ(got.tops, want.tops);
      EXPECT_EQ(got.runs, want.runs);
    }
  }
}

// A long table that grows at its end (a streamed message split again at
// every delta) measures and lays out only what changed: the new rows and
// the last one, not the rows above them.
TEST_F(MarkdownTableFrames, ATableGrowingAtItsEndMeasuresOnlyWhatChanged) {
  std::string text = "| Модуль | Итог |\n|---|---|";
  for (int r = 0; r < 1000; ++r) text += "\n| модуль" + std::to_string(r) + " | прошёл за " + std::to_string(r) + " мс |";
  const float view = 300;
  Dims last;
  // Frames until the table asks for no other, its end in view; the lines shaped.
  const auto settle = [&](const std::string& src) {
    const size_t before = shaper.lines;
    for (size_t frames = 0;; ++frames) {
      h.Frame([&](Ctx& ctx) {
        Ctx c = ctx.With(Constraints::Loose({400, 1 << 24}));
        c.viewTop = std::max(0.f, float(last.size.h) - view);
        c.viewBottom = c.viewTop + view;
        last = md.Layout(c, "T", src, rgb(0x202020));
      });
      if (!h.requests.now) break;
      if (frames > 500) {
        ADD_FAILURE() << "never settles";
        break;
      }
    }
    return shaper.lines - before;
  };
  const size_t whole = settle(text);
  ASSERT_GT(whole, 2000u);
  const size_t steady = settle(text);
  // Rows no wider than those above (a wider one moves the columns, and every
  // row is laid out again at the new widths).
  const std::pair<const char*, std::string> growths[] = {
      {"a new row", "\n| модуль7 | прошёл за 1 мс |"},
      {"a part of a row", "\n| модуль8 | про"},
      {"the rest of that row", "шёл за 2 мс |"},
      {"text after the table", "\n\nИтого: все модули прошли."},
  };
  for (const auto& [name, more] : growths) {
    SCOPED_TRACE(name);
    text += more;
    const size_t lines = settle(text);
    EXPECT_LT(lines, steady + whole / 20);
  }
  // The grown table equals one laid out whole.
  const std::vector<int> tops = md.tableRows.at("T#table0").tops;
  test::ContentApp fresh;
  mdCache& other = fresh.md();
  other.shaper = &shaper;
  for (size_t frames = 0; frames < 500; ++frames) {
    h.Frame([&](Ctx& ctx) {
      Ctx c = ctx.With(Constraints::Loose({400, 1 << 24}));
      other.Layout(c, "T", text, rgb(0x202020));
    });
    if (!h.requests.now) break;
  }
  EXPECT_EQ(other.tableRows.at("T#table0").tops, tops);
  EXPECT_EQ(other.tableMeasures.at("T#table0").minimum, md.tableMeasures.at("T#table0").minimum);
  EXPECT_EQ(other.tableMeasures.at("T#table0").weights, md.tableMeasures.at("T#table0").weights);
}

}  // namespace
}  // namespace nolt::ui
