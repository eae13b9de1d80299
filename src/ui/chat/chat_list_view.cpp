#include "ui/chat/chat_list_view.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_style.h"

namespace nolt::ui {

namespace {

// Pixels one wheel notch scrolls (dp).
constexpr float kWheelStep = 48;
// The scroll bar: track inset, indicator width, corners, least length (dp).
constexpr float kBarInset = 2, kBarWidth = 6, kBarRadius = 3, kBarMinLength = 24;
// Height assumed for a row never laid out, before any row was (dp).
constexpr float kGuessHeight = 48;

struct shownRow {
  size_t index;
  Recording rec;
};

class layouter {
 public:
  layouter(Ctx& ctx, endListState& st, std::span<const std::string> ids,
           const std::function<Dims(Ctx&, size_t)>& row)
      : ctx_(ctx), st_(st), ids_(ids), row_(row), box_(ctx.cs.max) {
    c_ = ctx.With(Constraints{{box_.w, 0}, {box_.w, 1 << 24}});
    c_.viewTop = -Ctx::kUnboundedView;
    c_.viewBottom = Ctx::kUnboundedView;
  }

  // Row i measured (every row in view for it).
  Recording record(size_t i) {
    Recording r = Record(c_, [&](Ctx& x) { return row_(x, i); });
    note(i, r.dims.size.h);
    return r;
  }

  // Row i with the rows [top, bottom) of its own in view; moved, when
  // given, takes the pixels its content above them moved down.
  Recording recordIn(size_t i, float top, float bottom, float* moved = nullptr) {
    Recording r = Record(c_, [&](Ctx& x) {
      x.viewTop = top;
      x.viewBottom = bottom;
      x.movedAbove = moved;
      return row_(x, i);
    });
    note(i, r.dims.size.h);
    return r;
  }

  // Row i with its top at y: only the box's rows are in view for it.
  Recording recordAt(size_t i, float y, float* moved = nullptr) { return recordIn(i, -y, float(box_.h) - y, moved); }

  // Row i with its bottom at y. Its view is reckoned from its last height
  // and reaches down to its end, so a row that grew shows whole; one that
  // shrank is laid out again.
  Recording recordAbove(size_t i, float y) {
    auto it = st_.heights.find(ids_[i]);
    if (it == st_.heights.end()) return record(i);
    const int h = it->second;
    Recording r = recordIn(i, float(h) - y, Ctx::kUnboundedView);
    if (r.dims.size.h < h) r = recordAt(i, y - float(r.dims.size.h));
    return r;
  }

  // Notes row i's height; the sums take it when it is new.
  void note(size_t i, int h) {
    auto [it, fresh] = st_.heights.try_emplace(ids_[i], h);
    if (fresh || it->second != h) {
      it->second = h;
      st_.noted.push_back(i);
    }
    ++st_.laidOut;
  }

  int height(size_t i) {
    if (auto it = st_.heights.find(ids_[i]); it != st_.heights.end()) return it->second;
    return record(i).dims.size.h;
  }

  // The rows that fill the box up from the end; the first of them may stick
  // out above. Sets the position they stand for.
  std::vector<shownRow> fromEnd(float& top) {
    std::vector<shownRow> shown;
    float y = float(box_.h);
    size_t i = ids_.size();
    while (i > 0 && y > 0) {
      --i;
      Recording r = recordAbove(i, y);
      y -= float(r.dims.size.h);
      shown.push_back({i, std::move(r)});
    }
    std::reverse(shown.begin(), shown.end());
    // Fewer rows than the box holds stand at its top.
    top = std::min(0.f, y);
    st_.first = shown.empty() ? 0 : shown.front().index;
    st_.offset = -top;
    return shown;
  }

  // The rows from the position down; false when the end comes into view
  // with room left below it.
  bool fromTop(std::vector<shownRow>& shown) {
    shown.clear();
    float y = -st_.offset;
    size_t i = st_.first;
    for (; i < ids_.size() && y < float(box_.h); ++i) {
      // What the first row shows stays where it stood when its content
      // above moved.
      float moved = 0;
      Recording r = recordAt(i, y, i == st_.first ? &moved : nullptr);
      if (moved != 0) {
        st_.offset += moved;
        y -= moved;
      }
      y += float(r.dims.size.h);
      shown.push_back({i, std::move(r)});
    }
    return !(i == ids_.size() && y <= float(box_.h));
  }

  // Moves the position by delta pixels (negative: toward the top) and keeps
  // the offset within the first row.
  void scroll(float delta) {
    st_.offset += delta;
    while (st_.offset < 0 && st_.first > 0) {
      --st_.first;
      st_.offset += float(height(st_.first));
    }
    if (st_.offset < 0) st_.offset = 0;
    while (st_.first + 1 < ids_.size()) {
      const float h = float(height(st_.first));
      if (st_.offset < h) break;
      st_.offset -= h;
      ++st_.first;
    }
  }

  // Finds the first row again by its identity after rows came or went.
  void relocate() {
    if (ids_.empty()) {
      st_.first = 0;
      st_.offset = 0;
      return;
    }
    if (!st_.firstID.empty() && (st_.first >= ids_.size() || ids_[st_.first] != st_.firstID)) {
      auto it = std::find(ids_.begin(), ids_.end(), st_.firstID);
      if (it != ids_.end()) st_.first = size_t(it - ids_.begin());
    }
    st_.first = std::min(st_.first, ids_.size() - 1);
  }

  // Brings the sums up to the rows: the first idsKept are those summed
  // before, and of them only the ones noted anew change.
  void sums(uint64_t idsVersion, size_t idsKept) {
    const size_t n = ids_.size();
    size_t keep = idsVersion != 0 && st_.sumsIDs != 0 ? idsKept : 0;
    keep = std::min({keep, st_.sumsRow.size(), n});
    st_.sumsRow.resize(keep);
    st_.sumsHeight.resize(keep + 1);
    st_.sumsCount.resize(keep + 1);
    st_.summed = 0;
    for (size_t i : st_.noted) {
      if (i < keep) setRow(i, knownHeight(i));
    }
    st_.noted.clear();
    for (size_t i = keep; i < n; ++i) appendRow(knownHeight(i));
    st_.sumsIDs = idsVersion;
  }

  int knownHeight(size_t i) const {
    auto it = st_.heights.find(ids_[i]);
    return it != st_.heights.end() ? it->second : -1;
  }

  static size_t lowBit(size_t j) { return j & (~j + 1); }

  // The known heights of rows [0, k) and how many they are.
  std::pair<int64_t, int64_t> prefix(size_t k) const {
    int64_t h = 0, c = 0;
    for (size_t j = k; j > 0; j -= lowBit(j)) {
      h += st_.sumsHeight[j];
      c += st_.sumsCount[j];
    }
    return {h, c};
  }

  void setRow(size_t i, int h) {
    const int old = st_.sumsRow[i];
    if (old == h) return;
    st_.sumsRow[i] = h;
    const int64_t dh = int64_t(std::max(h, 0)) - std::max(old, 0);
    const int32_t dc = int32_t(h >= 0) - int32_t(old >= 0);
    for (size_t j = i + 1; j < st_.sumsHeight.size(); j += lowBit(j)) {
      st_.sumsHeight[j] += dh;
      st_.sumsCount[j] += dc;
    }
    ++st_.summed;
  }

  // A node covers the rows (j - lowBit(j), j]: the new row and the nodes below it.
  void appendRow(int h) {
    st_.sumsRow.push_back(h);
    const size_t j = st_.sumsRow.size();
    const auto [h1, c1] = prefix(j - 1);
    const auto [h0, c0] = prefix(j - lowBit(j));
    st_.sumsHeight.push_back(std::max(h, 0) + h1 - h0);
    st_.sumsCount.push_back(int32_t(h >= 0) + int32_t(c1 - c0));
    ++st_.summed;
  }

  void scrollBar(float pos, uint64_t idsVersion, size_t idsKept) {
    sums(idsVersion, idsKept);
    const auto [all_known, n_known] = prefix(ids_.size());
    const size_t first = std::min(st_.first, ids_.size());
    const auto [before_known, n_before] = prefix(first);
    const float known = float(all_known);
    const float guess = n_known > 0 ? known / float(n_known) : ctx_.metric.DpF(kGuessHeight);
    const float total = known + float(int64_t(ids_.size()) - n_known) * guess;
    const float before = float(before_known) + float(int64_t(first) - n_before) * guess;
    st_.barRatio = 0;
    if (total <= float(box_.h) + 1) return;
    const float at = st_.followEnd ? total - float(box_.h) : before + pos;
    const float inset = ctx_.metric.DpF(kBarInset);
    const float track = float(box_.h) - 2 * inset;
    const float len = std::min(track, std::max(ctx_.metric.DpF(kBarMinLength), track * float(box_.h) / total));
    const float top = inset + (track - len) * std::clamp(at / (total - float(box_.h)), 0.f, 1.f);
    if (track > len) st_.barRatio = (total - float(box_.h)) / (track - len);
    const float w = ctx_.metric.DpF(kBarWidth);
    const bool hovered = st_.dragging || (ctx_.input != nullptr && ctx_.input->Hovered(&st_.barTag));
    const Rect bar{float(box_.w) - w - inset, top, float(box_.w) - inset, top + len};
    ctx_.ops->FillRect(bar, ctx_.kit->p.Fg.WithAlpha(hovered ? 200 : 150), ctx_.metric.DpF(kBarRadius));
    ctx_.ops->AddArea(bar, &st_.barTag, uint8_t(ctx_.disabled ? kAreaDisabled : 0));
  }

 private:
  Ctx& ctx_;
  endListState& st_;
  std::span<const std::string> ids_;
  const std::function<Dims(Ctx&, size_t)>& row_;
  Size box_;
  Ctx c_;
};

}  // namespace

Dims endList(Ctx& ctx, endListState& st, std::span<const std::string> ids,
             const std::function<Dims(Ctx&, size_t)>& row, uint64_t idsVersion, size_t idsKept) {
  const Size box = ctx.cs.max;
  st.laidOut = 0;
  if (box.w != st.width) {
    st.forget();
    st.width = box.w;
  }
  float delta = 0;
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const PointerEvent& e : ctx.input->Take(&st.tag)) {
      // A notch away from the user moves toward the top.
      if (e.kind == PointerEvent::kScroll) delta -= e.scroll_y * ctx.metric.DpF(kWheelStep);
    }
    // Moves reach no area: a held indicator follows the pointer's position.
    bool released = false;
    for (const PointerEvent& e : ctx.input->TakeButton(&st.barTag, Button::kPrimary)) {
      if (e.kind == PointerEvent::kPress) {
        st.dragging = true;
        st.dragY = e.pos.y;
      } else if (e.kind == PointerEvent::kRelease && st.dragging) {
        delta += (e.pos.y - st.dragY) * st.barRatio;
        released = true;
      }
    }
    if (st.dragging && !released) {
      const float y = ctx.input->pointer().y;
      delta += (y - st.dragY) * st.barRatio;
      st.dragY = y;
      if (!ctx.input->Pressed(&st.barTag)) st.dragging = false;
    }
    if (released) st.dragging = false;
  }
  layouter l(ctx, st, ids, row);
  std::vector<shownRow> shown;
  float top = 0;
  if (ids.empty()) {
    st.toEnd();
  } else if (st.followEnd && delta >= 0) {
    shown = l.fromEnd(top);
  } else {
    if (st.followEnd) {
      // Leaving the end: start from where the end stood.
      l.fromEnd(top);
      st.followEnd = false;
    } else {
      l.relocate();
    }
    l.scroll(delta);
    if (l.fromTop(shown)) {
      top = -st.offset;
      st.firstID = ids[st.first];
    } else {
      st.followEnd = true;
      shown = l.fromEnd(top);
    }
  }
  if (st.followEnd) st.firstID.clear();
  ctx.ops->PushClip(Rect::Of({0, 0}, box));
  float y = top;
  for (const shownRow& s : shown) {
    Place(ctx, s.rec, {0, y});
    y += float(s.rec.dims.size.h);
  }
  l.scrollBar(st.offset, idsVersion, idsKept);
  ctx.ops->PopClip();
  // The wheel area lets presses through to the rows.
  ctx.ops->AddArea(Rect::Of({0, 0}, box), &st.tag, uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return Dims{box};
}

}  // namespace nolt::ui
