// Pipe tables: the share of the spare width, plain cell texts, filling the
// width or scrolling, keys of the cells and ids of the images inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// A long table in view from a list: a frame lays out and draws only the rows
// in view, at the places the whole table gives them, and keeps the whole
// table's height; scrolled, the other rows show.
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
  // The first frames lay out at most a batch and the rows in view, until
  // the rows near the view are measured.
  for (size_t frames = 0;; ++frames) {
    const auto [d, cells] = frame(0);
    EXPECT_LE(cells, 2 * kTableCellsPerFrame + 2 * 30);
    if (!h.requests.now) break;
    ASSERT_LT(frames, 2000u) << "never settles";
  }
  Dims whole;
  for (const float scroll : {0.f, 9000.f, 24000.f}) {
    SCOPED_TRACE(scroll);
    // A frame at a new place measures the rows near it; the next lays out
    // the rows in view alone.
    frame(scroll);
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
    const mdTableRows& laid = md.tableRows.at("T#table0");
    ASSERT_EQ(laid.heights.size(), 2001u);
    EXPECT_EQ(laid.top(2001), whole.size.h);
    std::set<std::string> want;
    for (size_t r = 0; r < 2001; ++r) {
      if (float(laid.top(r + 1)) > scroll && float(laid.top(r)) < scroll + view) {
        want.insert(r == 0 ? "МодульИтог" : "m" + std::to_string(r - 1) + "ok");
      }
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    // Only the rows in view are laid out.
    EXPECT_EQ(cells, 2 * want.size());
  }
}


// However its rows were laid out over frames (a view without bounds, a view
// in the middle or at the end, the text growing by rows and by parts of a
// row), a table then shown whole ends with the layout of one laid out whole:
// each row one under the other, every cell in its place, each frame's work
// bounded.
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
  // The tops of the rows and the bottom.
  const auto topsOf = [](const mdTableRows& laid) {
    std::vector<int> tops;
    for (size_t r = 0; r <= laid.heights.size(); ++r) tops.push_back(laid.top(r));
    return tops;
  };
  // Frames until the table asks for no other, then as many without bounds to
  // the view; then its whole drawing.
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
    for (size_t frames = 0; frame(cache, fh, text, std::nullopt).first, fh.requests.now; ++frames) {
      if (frames > 500) {
        ADD_FAILURE() << "never settles whole";
        break;
      }
    }
    Laid out;
    out.d = frame(cache, fh, text, std::nullopt).first;
    out.tops = topsOf(cache.tableRows.at("T#table0"));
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
  const mdTableRows& laid = md.tableRows.at("T#table0");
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
  const mdTableRows& once = other.tableRows.at("T#table0");
  ASSERT_EQ(once.heights.size(), laid.heights.size());
  for (size_t r = 0; r <= laid.heights.size(); ++r) EXPECT_EQ(once.top(r), laid.top(r)) << r;
  EXPECT_EQ(other.tableMeasures.at("T#table0").minimum, md.tableMeasures.at("T#table0").minimum);
  EXPECT_EQ(other.tableMeasures.at("T#table0").weights, md.tableMeasures.at("T#table0").weights);
}


// The rows drawn whose first cell reads "r" and a number: the y of their
// first line and their index in the table (the header is row 0), top down.
std::vector<std::pair<float, size_t>> rowsDrawn(const std::vector<PlacedText>& runs) {
  std::map<float, std::map<float, std::string>> lines;
  for (const PlacedText& t : runs) lines[t.at.y][t.at.x] += t.text;
  std::vector<std::pair<float, size_t>> rows;
  for (const auto& [y, line] : lines) {
    std::string s;
    for (const auto& [x, text] : line) s += text;
    if (s.size() > 1 && s[0] == 'r' && std::isdigit(static_cast<unsigned char>(s[1]))) {
      rows.emplace_back(y, std::stoul(s.substr(1)) + 1);
    }
  }
  return rows;
}

// The first layout of a long table, wherever its view stands, and its
// layout at another width measure the rows in and near the view and a few
// first ones, not the whole table, and settle within a few frames; the rows
// in view are drawn one under the other at their places; the copy text
// still holds every row.
TEST_F(MarkdownTableFrames, ALongTableMeasuresOnlyTheRowsNearItsView) {
  constexpr int kRows = 8000;
  std::string text = "| Ряд | Итог |\n|---|---|";
  std::string copy = "Ряд\tИтог";
  for (int r = 0; r < kRows; ++r) {
    text += "\n| r" + std::to_string(r) + " | **ok** да |";
    copy += "\nr" + std::to_string(r) + "\tok да";
  }
  constexpr float kView = 300;
  // Frames at the view (a share of the table's height) and width until the
  // table asks for no other; the rows measured after the first and the last.
  const auto settle = [&](mdCache& m, test::FrameHarness& fh, float share, bool open, int width) {
    Dims d;
    std::pair<size_t, size_t> measured;
    for (size_t frames = 0;; ++frames) {
      fh.Frame([&](Ctx& ctx) {
        Ctx c = ctx.With(Constraints::Loose({width, 1 << 24}));
        c.viewTop = std::max(0.f, float(d.size.h) * share - kView);
        c.viewBottom = open ? Ctx::kUnboundedView : c.viewTop + kView;
        d = m.Layout(c, "T", text, rgb(0x202020));
      });
      if (frames == 0) measured.first = m.tableRows.at("T#table0").measured;
      if (!fh.requests.now && frames > 0) break;
      if (frames > 3) {
        ADD_FAILURE() << "never settles";
        break;
      }
    }
    measured.second = m.tableRows.at("T#table0").measured;
    // The rows drawn in the view: one under the other from the row at its top.
    const mdTableRows& laid = m.tableRows.at("T#table0");
    const float top = std::max(0.f, float(d.size.h) * share - kView);
    std::vector<PlacedText> runs;
    fh.ops.Replay(nullptr, Rect{0, top, float(width), top + kView}, &runs);
    const std::vector<std::pair<float, size_t>> rows = rowsDrawn(runs);
    EXPECT_GE(rows.size(), 3u);
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].second, rows[0].second + k);
      EXPECT_EQ(rows[k].first - float(laid.top(rows[k].second)), rows[0].first - float(laid.top(rows[0].second)));
    }
    return measured;
  };
  // Rows of a view and of a view above and below it (rows of 20 px at
  // least), and the first ones.
  const size_t bound = 3 * size_t(kView) / 20 + 1 + kTableEstimateCells / 2;
  // The view: a share of the table's height at its bottom; open: reaching
  // down without bounds, as a list gives the row at its end.
  const std::pair<float, bool> views[] = {{0.f, false}, {0.5f, false}, {1.f, false}, {1.f, true}};
  for (const auto& [share, open] : views) {
    SCOPED_TRACE(::testing::Message() << share << (open ? " open" : ""));
    // Open below, the first frame (the view at the table's top) holds every
    // row: as many as a frame's cells; then the rows up to 1,000 dp above
    // the view are measured.
    const size_t most = open ? kTableCellsPerFrame / 2 + bound + 1000 / 20 : bound;
    test::ContentApp other;
    mdCache& m = other.md();
    m.shaper = &shaper;
    test::FrameHarness fh;
    const auto [first, settled] = settle(m, fh, share, open, 400);
    EXPECT_LE(first, most);
    EXPECT_LE(settled, 2 * most);
    const int wide = m.tableRows.at("T#table0").top(kRows + 1);
    // Narrower, the second column wraps: the rows are measured anew, as few.
    const auto [narrowFirst, narrowSettled] = settle(m, fh, share, open, 60);
    EXPECT_LE(narrowSettled, 2 * most);
    EXPECT_GT(m.tableRows.at("T#table0").top(kRows + 1), wide);
    settle(m, fh, share, open, 400);
    EXPECT_EQ(m.tableRows.at("T#table0").top(kRows + 1), wide);
    EXPECT_EQ(m.selectionText(text), copy);
  }
}

// Rows of mixed heights scrolled through half a view a frame, from the top
// down and from the end up, in a view that moves down by what the table says
// moved above it, as a list does: every row shows, in order, each at the
// place the rows above it give, and a row seen in two frames keeps its place
// on the screen.
TEST_F(MarkdownTableFrames, ScrollingThroughALongTableShowsEveryRowInPlace) {
  constexpr int kRows = 1200;
  const std::string words = "слово ещё одно слово и длинноеслово для переноса строк в ячейке";
  std::string text = "| Ряд | Текст |\n|---|---|";
  for (int r = 0; r < kRows; ++r) text += "\n| r" + std::to_string(r) + " | " + (r % 7 == 3 ? words : "ok") + " |";
  constexpr float kView = 300;
  for (const bool down : {true, false}) {
    SCOPED_TRACE(down ? "down" : "up");
    test::ContentApp other;
    mdCache& m = other.md();
    m.shaper = &shaper;
    test::FrameHarness fh;
    Dims d;
    float top = 0, moved = 0;
    const auto frame = [&] {
      moved = 0;
      fh.Frame([&](Ctx& ctx) {
        Ctx c = ctx.With(Constraints::Loose({400, 1 << 24}));
        c.viewTop = top;
        c.viewBottom = top + kView;
        c.movedAbove = &moved;
        d = m.Layout(c, "T", text, rgb(0x202020));
      });
      top += moved;
    };
    if (!down) {
      // At the end, as a list that follows it.
      for (size_t frames = 0;; ++frames) {
        ASSERT_LT(frames, 10u);
        const float end = std::max(0.f, float(d.size.h) - kView);
        if (frames > 0 && end == top && !fh.requests.now) break;
        top = end;
        frame();
      }
    }
    std::set<size_t> seen;
    std::map<size_t, float> last;  // the rows of the last frame: their places on the screen
    std::optional<float> inset;    // a row's first line below its top
    float step = 0;                // the view's last move
    for (size_t frames = 0;; ++frames) {
      ASSERT_LT(frames, 10000u);
      frame();
      const mdTableRows& laid = m.tableRows.at("T#table0");
      std::vector<PlacedText> runs;
      fh.ops.Replay(nullptr, Rect{0, top, 400, top + kView}, &runs);
      const std::vector<std::pair<float, size_t>> rows = rowsDrawn(runs);
      ASSERT_FALSE(rows.empty()) << top;
      std::map<size_t, float> now;
      for (size_t k = 0; k < rows.size(); ++k) {
        const auto [y, r] = rows[k];
        EXPECT_EQ(r, rows[0].second + k) << top;
        if (!inset) inset = y - float(laid.top(r));
        EXPECT_EQ(y - float(laid.top(r)), *inset) << r;
        now[r] = y - top;
        if (last.count(r) > 0) EXPECT_EQ(now[r], last[r] - step) << r;
        seen.insert(r);
      }
      last = now;
      if (down ? top + kView >= float(d.size.h) : top <= 0) break;
      step = down ? kView / 2 : -std::min(kView / 2, top);
      top += step;
    }
    EXPECT_EQ(seen.size(), size_t(kRows));
  }
}

}  // namespace
}  // namespace nolt::ui
