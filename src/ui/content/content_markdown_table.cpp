// Pipe tables: columns measured from their content and given the spare
// width by how much text they hold, cells as selectable text (links through
// the renderer, images through the chat images), rules between the rows, and
// a horizontal scroll when the columns do not fit.
#include <algorithm>
#include <unordered_map>

#include "base/text/strings.h"

#include "ui/content/content_images.h"
#include "ui/content/content_markdown.h"
#include "ui/content/content_markdown_draw.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

constexpr float kMeasureMaxDp = 240;  // a header is measured wrapped here
constexpr float kMeasurePadDp = 10;
constexpr float kImageCellDp = 120;
constexpr size_t kImageCellRunes = 24;
constexpr float kWheelStepDp = 48;
constexpr float kFingerDp = 38;
constexpr float kReachMaxDp = 1000;  // rows are measured at most this far above and below a view

size_t runes(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Code spans replaced by their content (or, with drop, by nothing).
std::string codeSpans(std::string_view s, bool drop, bool* found = nullptr) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '`') {
      const size_t close = s.find('`', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        if (!drop) out.append(s.substr(i + 1, close - i - 1));
        if (found != nullptr) *found = true;
        i = close + 1;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

bool holdsImages(std::string_view cell) { return !messageImages(cell).empty(); }
bool hasLink(std::string_view cell) { return cell.find("](") != std::string_view::npos; }

struct cellStyle {
  Face face = Face::kRegular;
  float sp = 13;
};

cellStyle styleOf(std::string_view cell, bool header) {
  if (hasLink(cell)) return {Face::kRegular, 14};
  if (header) return {Face::kMedium, 13};
  if (codeOnlyCell(cell)) return {Face::kMono, 12};
  return {Face::kRegular, 13};
}

}  // namespace

std::string plainCellText(std::string_view cell) {
  std::string s(cell);
  replaceAll(s, "**", "");
  replaceAll(s, "__", "");
  replaceAll(s, "<br/>", " ");
  replaceAll(s, "<br>", " ");
  return codeSpans(s, false);
}

bool codeOnlyCell(std::string_view cell) {
  bool found = false;
  const std::string rest = codeSpans(cell, true, &found);
  return found && TrimSpace(rest).empty();
}

std::vector<int> tableColumnWidths(const std::vector<int>& minimum, const std::vector<float>& weights, int avail) {
  std::vector<int> w = minimum;
  if (w.empty()) return w;
  int sum = 0;
  float total = 0;
  for (size_t k = 0; k < w.size(); ++k) {
    sum += w[k];
    total += weights[k];
  }
  const int spare = std::max(avail, sum) - sum;
  if (spare <= 0 || total <= 0) return w;
  int given = 0;
  for (size_t k = 0; k + 1 < w.size(); ++k) {
    const int share = int(float(spare) * weights[k] / total);
    w[k] += share;
    given += share;
  }
  w.back() += spare - given;
  return w;
}

namespace {
size_t lowBit(size_t j) { return j & (~j + 1); }
}  // namespace

int mdTableRows::top(size_t r) const {
  int64_t y = 0;
  for (size_t j = std::min(r, heights.size()); j > 0; j -= lowBit(j)) y += sums[j];
  return int(y);
}

size_t mdTableRows::rowAt(float y) const {
  const size_t n = heights.size();
  if (n == 0) return 0;
  size_t step = 1;
  while (step * 2 <= n) step *= 2;
  size_t at = 0;
  int64_t acc = 0;
  for (; step > 0; step /= 2) {
    if (at + step <= n && float(acc + sums[at + step]) <= y) {
      at += step;
      acc += sums[at];
    }
  }
  return std::min(at, n - 1);
}

void mdTableRows::set(size_t r, int h) {
  const int was = heights[r];
  if (was == h) return;
  const int64_t delta = int64_t(h) - (was < 0 ? estimate : was);
  if (was < 0) ++measured;
  heights[r] = h;
  for (size_t j = r + 1; j < sums.size(); j += lowBit(j)) sums[j] += delta;
}

void mdTableRows::reshape(size_t count, size_t keep) {
  heights.resize(count, -1);
  measured = 0;
  sums.assign(count + 1, 0);
  for (size_t r = 0; r < count; ++r) {
    if (r >= keep) heights[r] = -1;
    measured += heights[r] >= 0;
    const size_t j = r + 1;
    sums[j] += heights[r] < 0 ? estimate : heights[r];
    if (const size_t up = j + lowBit(j); up <= count) sums[up] += sums[j];
  }
}

namespace {

// Folds the header (head) or rows [from, to) of t into the columns' minimum
// widths and longest texts: each header whole, each body cell word by word.
// With keep, the widths of the words are kept in m for the next fold.
void measureCells(mdCache& md, Ctx& ctx, mdTableMeasure& m, const mdTable& t, bool head, size_t from, size_t to,
                  bool keep, std::vector<int>& minimum, std::vector<size_t>& count) {
  Shaper* shaper = md.shaper;
  const size_t n = t.head.size();
  const int measureMax = ctx.Dp(kMeasureMaxDp), pad = ctx.Dp(kMeasurePadDp);
  auto measureText = [&](const std::string& cell) { return hasLink(cell) ? md.selectionText(cell) : plainCellText(cell); };
  // Words repeat down a column: each is measured once per face and size.
  auto measure = [&](const std::string& cell, const std::string& text, bool header) {
    const cellStyle st = styleOf(cell, header);
    std::string key;
    key.reserve(text.size() + 2);
    key.push_back(char(st.face));
    key.push_back(char(int(st.sp)));
    key += text;
    const auto it = m.words.find(key);
    if (it != m.words.end()) return it->second;
    const int w = measureMarkdownLabel(ctx, shaper, st.face, st.sp, text, measureMax) + pad;
    if (keep) m.words.emplace(std::move(key), w);
    return w;
  };
  for (size_t k = 0; k < n; ++k) {
    if (head) {
      const std::string& h = t.head[k];
      if (holdsImages(h)) {
        count[k] = kImageCellRunes;
        minimum[k] = ctx.Dp(kImageCellDp);
      } else {
        const std::string text = measureText(h);
        count[k] = runes(text);
        minimum[k] = measure(h, text, true);
      }
      continue;
    }
    for (size_t r = from; r < to; ++r) {
      const std::string& cell = t.rows[r][k];
      if (holdsImages(cell)) {
        count[k] = std::max(count[k], kImageCellRunes);
        minimum[k] = std::max(minimum[k], ctx.Dp(kImageCellDp));
        continue;
      }
      const std::string text = measureText(cell);
      count[k] = std::max(count[k], runes(text));
      size_t i = 0;
      while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        size_t j = i;
        while (j < text.size() && !(text[j] == ' ' || text[j] == '\t' || text[j] == '\n')) ++j;
        if (j > i) minimum[k] = std::max(minimum[k], measure(cell, text.substr(i, j - i), false));
        i = j;
      }
    }
  }
}

// The rows two tables share from the top.
size_t sameRows(const mdTable& was, const mdTable& now) {
  const size_t n = std::min(was.rows.size(), now.rows.size());
  size_t r = 0;
  while (r < n && was.rows[r] == now.rows[r]) ++r;
  return r;
}

// The minimum width and the weight of every column from the header and the
// sampled rows. The base (the header and the sampled rows but the last) is
// kept while its rows stay, so a table growing at its end measures only its
// new rows and its last one again. Only the base's words are kept: the last
// row of a streamed table is a new text at every delta.
void measureTable(mdCache& md, Ctx& ctx, mdTableMeasure& m, const mdTable& t, size_t same) {
  const size_t n = t.head.size();
  const size_t sampled = std::min(t.rows.size(), std::max<size_t>(1, kTableMeasuredCells / std::max<size_t>(n, 1)));
  const size_t base = sampled > 0 ? sampled - 1 : 0;
  if (m.baseMinimum.size() != n || same < m.baseRows || base < m.baseRows) {
    m.baseRows = 0;
    m.baseMinimum.assign(n, 0);
    m.baseRunes.assign(n, 0);
    m.words.clear();
    measureCells(md, ctx, m, t, true, 0, 0, true, m.baseMinimum, m.baseRunes);
  }
  measureCells(md, ctx, m, t, false, m.baseRows, base, true, m.baseMinimum, m.baseRunes);
  m.baseRows = base;
  m.minimum = m.baseMinimum;
  std::vector<size_t> count = m.baseRunes;
  measureCells(md, ctx, m, t, false, base, sampled, false, m.minimum, count);
  m.weights.assign(n, 0);
  for (size_t k = 0; k < n; ++k) m.weights[k] = float(std::clamp<size_t>(count[k], 4, 60));
}

}  // namespace

std::string tableCellKey(const std::string& table, int row, int col) {
  return table + "#" + std::to_string(row) + "," + std::to_string(col);
}

std::string tableCellOccurrence(const std::string& block, int row, int col) {
  if (block.empty()) return {};
  return block + "/cell:" + std::to_string(row) + ":" + std::to_string(col);
}

Dims mdCache::tableCell(Ctx& ctx, const std::string& key, const std::string& text, Color c,
                        const std::string& occurrence) {
  const std::vector<mdBlock> blocks = tableCellBlocks(text);
  std::vector<Widget> parts;
  parts.reserve(blocks.size());
  for (size_t j = 0; j < blocks.size(); ++j) {
    const mdBlock& b = blocks[j];
    if (b.isImage()) {
      const std::string id = occurrence.empty() ? std::string() : occurrence + "/" + std::to_string(j);
      parts.push_back([this, &b, id](Ctx& x) {
        std::string server = serverID, folder = cwd;
        if (server.empty()) std::tie(server, folder) = threadCwd(a);
        return chatImageView(a, x, server, folder, b.image, id);
      });
    } else if (b.isText()) {
      parts.push_back([this, &b, &key, j, c](Ctx& x) { return layoutText(x, markdownBlockKey(key, j), b.text, c); });
    }
  }
  return column(ctx, 6, parts);
}

Dims mdCache::layoutTable(Ctx& ctx, const std::string& key, const std::shared_ptr<const mdTable>& table, Color c,
                          const std::string& occurrence) {
  const mdTable& t = *table;
  const size_t n = t.head.size();
  if (n == 0) return Dims{};
  const Palette& p = ctx.kit != nullptr ? ctx.kit->p : kDarkPalette;
  mdTableMeasure& measured = tableMeasures[key];
  if (measured.table != table || measured.pxPerDp != ctx.metric.DpF(1)) {
    size_t same = 0;
    if (measured.table == nullptr || measured.pxPerDp != ctx.metric.DpF(1) || measured.table->head != t.head) {
      measured = mdTableMeasure{};
      measured.pxPerDp = ctx.metric.DpF(1);
    } else {
      same = sameRows(*measured.table, t);
      // The rows laid out keep their heights while the rows above them stay
      // (and the widths, checked below).
      if (auto it = tableRows.find(key); it != tableRows.end() && it->second.table.lock() == measured.table) {
        mdTableRows& laid = it->second;
        laid.table = table;
        laid.reshape(t.rows.size() + 1, same + 1);
      }
    }
    measured.table = table;
    measureTable(*this, ctx, measured, t, same);
  }
  const std::vector<int>& minimum = measured.minimum;
  const std::vector<float>& weights = measured.weights;
  int sum = 0;
  for (int w : minimum) sum += w;
  const int avail = ctx.cs.max.w;
  const std::vector<int> widths = tableColumnWidths(minimum, weights, avail);
  const int tableW = std::max(avail, sum);

  auto cell = [&](Ctx& x, const std::string& text, int r, size_t k) {
    const std::string cellKey = tableCellKey(key, r, int(k));
    return Inset(x, Edges{7, 7, 0, 10}, [&](Ctx& y) {
      if (holdsImages(text)) return tableCell(y, cellKey, text, c, tableCellOccurrence(occurrence, r, int(k)));
      if (!hasLink(text)) {
        const cellStyle st = styleOf(text, r < 0);
        const mdDrawEnv env{a.menus, shaper, {}};
        return drawMarkdownCell(y, env, cellKey, st.face, st.sp, p.Fg, plainCellText(text), t.align[k]);
      }
      return layoutText(y, cellKey, text, c);
    });
  };
  auto row = [&](Ctx& x, const std::vector<std::string>& cells, int r) {
    std::vector<Recording> recs;
    recs.reserve(n);
    int height = 0;
    for (size_t k = 0; k < n; ++k) {
      Ctx cx = x.With(Constraints{{widths[k], 0}, {widths[k], x.cs.max.h}});
      recs.push_back(Record(cx, [&](Ctx& y) { return cell(y, cells[k], r, k); }));
      height = std::max(height, recs.back().dims.size.h);
    }
    int at = 0;
    for (size_t k = 0; k < n; ++k) {
      Place(x, recs[k], Point{float(at), 0});
      at += widths[k];
    }
    return Dims{Size{tableW, height}};
  };
  // The header and the rows, each over a rule: only the rows in view are
  // laid out and drawn.
  auto stack = [&](Ctx& x) {
    Ctx at = x.With(Constraints{{tableW, 0}, {tableW, 1 << 24}});
    const size_t count = t.rows.size() + 1;
    auto cells = [&](size_t r) -> const std::vector<std::string>& { return r == 0 ? t.head : t.rows[r - 1]; };
    auto rule = [&](size_t r, int y) {
      at.ops->FillRect(Rect{0, float(y), float(tableW), float(y + 1)}, r == 0 ? p.Line : p.Line.WithAlpha(128));
    };
    const uint64_t fonts = at.kit != nullptr && at.kit->fonts != nullptr ? at.kit->fonts->Generation() : 0;
    mdTableRows& laid = tableRows[key];
    if (laid.table.lock() != table || laid.widths != widths || !(laid.metric == at.metric) || laid.fonts != fonts) {
      laid = mdTableRows{table, widths, at.metric, fonts};
    }
    if (laid.heights.size() != count) laid.reshape(count, count);
    const auto measure = [&](size_t r) {
      return Record(at, [&](Ctx& z) { return row(z, cells(r), int(r) - 1); }).dims.size.h + 1;
    };
    // Of the rows not measured yet, a frame lays out what its cells allow.
    size_t cellsLeft = kTableCellsPerFrame;
    const auto spend = [&] {
      if (cellsLeft < n) return false;
      cellsLeft -= n;
      return true;
    };
    // The first layout at these widths: the header and the first rows, whose
    // mean height stands for the rows not measured.
    if (laid.estimate == 0) {
      const size_t sample = std::min(count, 1 + std::max<size_t>(1, kTableEstimateCells / n));
      std::vector<int> got(sample);
      int64_t sum = 0;
      for (size_t r = 0; r < sample; ++r) {
        got[r] = measure(r);
        if (r > 0 || sample == 1) sum += got[r];
        cellsLeft -= std::min(cellsLeft, n);
      }
      laid.estimate = std::max(1, int(sum / int64_t(sample == 1 ? 1 : sample - 1)));
      laid.reshape(count, 0);
      for (size_t r = 0; r < sample; ++r) laid.set(r, got[r]);
    }
    // The rows within a view's height (bounded) above the view and below it are
    // measured before they come into view; those above first, with half the
    // cells at most, so that the view's rows stand at their places from the
    // start. What they move is kept out of sight where the list allows it.
    const bool bounded = at.viewTop > -Ctx::kUnboundedView || at.viewBottom < Ctx::kUnboundedView;
    const float reach = bounded ? std::min(at.viewBottom - at.viewTop, at.metric.DpF(kReachMaxDp)) : 0;
    bool cut = false;  // a row in or near the view was left for the next frame
    if (bounded) {
      const size_t below = laid.rowAt(at.viewTop);
      const int was = laid.top(below);
      for (size_t k = laid.rowAt(at.viewTop - reach); k < below && !cut; ++k) {
        if (laid.heights[k] >= 0) continue;
        cut = cellsLeft < kTableCellsPerFrame / 2 || !spend();
        if (!cut) laid.set(k, measure(k));
      }
      if (const int moved = laid.top(below) - was; moved != 0 && at.movedAbove != nullptr) {
        *at.movedAbove += float(moved);
        at.viewTop += float(moved);
        at.viewBottom += float(moved);
      }
    }
    // Rows [first, r) reach into the view, laid out one under the other
    // from first's top; a row whose height is new moves only those below.
    const size_t first = laid.rowAt(at.viewTop);
    int y = laid.top(first);
    size_t r = first;
    for (; r < count && float(y) < at.viewBottom; ++r) {
      if (laid.heights[r] < 0 && !spend()) {
        cut = true;
        break;
      }
      const Recording rec = RecordAt(at, [&](Ctx& z) { return row(z, cells(r), int(r) - 1); }, float(y));
      Place(at, rec, Point{0, float(y)});
      rule(r, y + rec.dims.size.h);
      laid.set(r, rec.dims.size.h + 1);
      y += rec.dims.size.h + 1;
    }
    for (; bounded && r < count && float(laid.top(r)) < at.viewBottom + reach && !cut; ++r) {
      if (laid.heights[r] >= 0) continue;
      cut = !spend();
      if (!cut) laid.set(r, measure(r));
    }
    if (cut) at.Redraw();
    return Dims{at.cs.Constrain(Size{tableW, laid.top(count)})};
  };
  if (avail >= sum) return stack(ctx);

  // Too wide: a horizontal list of the one stack.
  std::unique_ptr<mdTableList>& slot = tableLists[key];
  if (!slot) slot = std::make_unique<mdTableList>();
  mdTableList& list = *slot;
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const PointerEvent& e : ctx.input->Take(&list)) {
      if (e.kind == PointerEvent::kScroll) list.offset -= e.scroll_x * ctx.metric.DpF(kWheelStepDp);
    }
    // A held indicator follows the pointer (moves reach no area).
    bool released = false;
    for (const PointerEvent& e : ctx.input->TakeButton(&list.barTag, Button::kPrimary)) {
      if (e.kind == PointerEvent::kPress) {
        list.dragging = true;
        list.dragX = e.pos.x;
      } else if (e.kind == PointerEvent::kRelease && list.dragging) {
        list.offset += (e.pos.x - list.dragX) * list.barRatio;
        released = true;
      }
    }
    if (list.dragging && !released) {
      const float x = ctx.input->pointer().x;
      list.offset += (x - list.dragX) * list.barRatio;
      list.dragX = x;
      if (!ctx.input->Pressed(&list.barTag)) list.dragging = false;
    }
    if (released) list.dragging = false;
  }
  const Recording rec = RecordAt(ctx, stack, 0);
  const Size box{avail, rec.dims.size.h};
  const float maxOffset = float(std::max(0, tableW - avail));
  list.offset = std::clamp(list.offset, 0.f, maxOffset);
  ctx.ops->PushClip(Rect::Of({0, 0}, box));
  Place(ctx, rec, Point{-list.offset, 0});
  // The scroll indicator, 2 dp inside its track at the bottom.
  const float inset = ctx.metric.DpF(2), thick = ctx.metric.DpF(6);
  const float track = float(avail) - 2 * inset;
  const float len = std::min(track, std::max(ctx.metric.DpF(kFingerDp), track * float(avail) / float(tableW)));
  const float x0 = inset + (track - len) * (maxOffset > 0 ? list.offset / maxOffset : 0);
  const float y1 = float(box.h) - inset;
  list.barRatio = track > len ? maxOffset / (track - len) : 0;
  const bool hovered = list.dragging || (ctx.input != nullptr && ctx.input->Hovered(&list.barTag));
  const Rect bar{x0, y1 - thick, x0 + len, y1};
  ctx.ops->FillRect(bar, p.Fg.WithAlpha(hovered ? 200 : 150), ctx.metric.DpF(3));
  ctx.ops->AddArea(bar, &list.barTag, uint8_t(ctx.disabled ? kAreaDisabled : 0));
  ctx.ops->PopClip();
  ctx.ops->AddArea(Rect::Of({0, 0}, box), &list, uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return Dims{box};
}

}  // namespace nolt::ui
