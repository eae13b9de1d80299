/*
 * Records drawing, hit areas and semantic nodes as a flat list of ops, then replays it to paint
 * and to collect what ended up where. Variable-sized data lies in side arrays that ops refer to by
 * index. A recording between BeginMacro and EndMacro is skipped where it stands and runs only
 * through Call, CallNodes or Defer, the last after all other ops. Replay keeps stacks of offsets,
 * clips and open groups, so pushes and pops must balance within each recording. Recording the
 * content of a visible op is put off until replay, when its clip is known.
 */
#include "ui/kit/kit_ops.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <vector>

#include "imgui.h"

namespace nolt::ui {

namespace {

ImVec2 V(Point p) { return ImVec2(p.x, p.y); }

}  // namespace

// Ends the life of macro and group indices handed out so far, and of the semantics that placed
// nodes from an earlier replay point to, including those held by shown_.
void Ops::Reset() {
  ops_.clear();
  text_.clear();
  points_.clear();
  paints_.clear();
  sems_.clear();
  visibles_.clear();
  shown_.clear();
}

// The recording methods fill in the returned op before pushing another; groups and macros, which
// are completed later, keep an index instead.
Op& Ops::Push(OpKind kind) {
  Op& op = ops_.emplace_back();
  op.kind = kind;
  return op;
}

void Ops::FillRect(Rect r, Color c, float radius) {
  Op& op = Push(OpKind::kFillRect);
  op.r = r;
  op.color = c.U32();
  op.f0 = radius;
}

void Ops::StrokeRect(Rect r, Color c, float width) {
  Op& op = Push(OpKind::kStrokeRect);
  op.r = r;
  op.color = c.U32();
  op.f0 = width;
}

// r holds the two end points here, not a rectangle, so x0 may be greater than x1.
void Ops::Line(Point a, Point b, Color c, float width) {
  Op& op = Push(OpKind::kLine);
  op.r = {a.x, a.y, b.x, b.y};
  op.color = c.U32();
  op.f0 = width;
}

void Ops::Ellipse(Rect r, Color c) {
  Op& op = Push(OpKind::kEllipse);
  op.r = r;
  op.color = c.U32();
}

void Ops::Ring(Point centre, float radius, float width, Color c) {
  Op& op = Push(OpKind::kRing);
  op.r = {centre.x, centre.y, 0, 0};
  op.f0 = width;
  op.f1 = radius;
  op.color = c.U32();
}

// The radius goes into r.x1 because f1 and f2 hold the angles; Ring keeps its radius in f1.
void Ops::Arc(Point centre, float radius, float from, float to, float width, Color c) {
  Op& op = Push(OpKind::kArc);
  op.r = {centre.x, centre.y, radius, 0};
  op.f0 = width;
  op.f1 = from;
  op.f2 = to;
  op.color = c.U32();
}

// The start index is taken before the points are appended. The outline must be convex, as it is
// filled with PathFillConvex.
void Ops::Polygon(std::span<const Point> points, Color c) {
  Op& op = Push(OpKind::kPolygon);
  op.i0 = int32_t(points_.size());
  op.i1 = int32_t(points.size());
  op.color = c.U32();
  points_.insert(points_.end(), points.begin(), points.end());
}

void Ops::Polyline(std::span<const Point> points, float width, Color c) {
  Op& op = Push(OpKind::kPolyline);
  op.i0 = int32_t(points_.size());
  op.i1 = int32_t(points.size());
  op.f0 = width;
  op.color = c.U32();
  points_.insert(points_.end(), points.begin(), points.end());
}

// The characters are copied into text_, so the caller's string may go away; the font is kept as a
// pointer and must live until the replay.
void Ops::Text(ImFont* font, float size, Point at, Color c, std::string_view text, float wrap) {
  Op& op = Push(OpKind::kText);
  op.ptr = font;
  op.f0 = size;
  op.f1 = wrap;
  op.r = {at.x, at.y, at.x, at.y};
  op.color = c.U32();
  op.i0 = int32_t(text_.size());
  op.i1 = int32_t(text.size());
  text_.append(text);
}

// Only the slot's address is recorded and its id is read at replay, so the slot must outlive the
// recording. The two texture corners take consecutive places in points_.
void Ops::Image(const TextureSlot* slot, Rect r, Point uv0, Point uv1) {
  Op& op = Push(OpKind::kImage);
  op.ptr = slot;
  op.r = r;
  op.i0 = int32_t(points_.size());
  points_.push_back(uv0);
  points_.push_back(uv1);
}

void Ops::Paint(PaintFn fn) {
  Op& op = Push(OpKind::kPaint);
  op.i0 = int32_t(paints_.size());
  paints_.push_back(std::move(fn));
}

void Ops::Visible(VisibleFn fn) {
  Op& op = Push(OpKind::kVisible);
  op.i0 = int32_t(visibles_.size());
  visibles_.push_back(std::move(fn));
}

void Ops::AddArea(Rect r, const void* tag, uint8_t flags, Cursor cursor) {
  Op& op = Push(OpKind::kArea);
  op.r = r;
  op.ptr = tag;
  op.i0 = flags;
  op.i1 = int32_t(cursor);
}

// Bits of i1: 1 implicit, 2 disabled, 4 opens a group (set by BeginGroup), 8 a tip (set by
// AddTip). A disabled group thus has 6.
void Ops::AddNode(Rect r, const void* tag, Semantics sem, bool implicit, bool disabled) {
  Op& op = Push(OpKind::kNode);
  op.r = r;
  op.ptr = tag;
  op.i0 = int32_t(sems_.size());
  op.i1 = (implicit ? 1 : 0) | (disabled ? 2 : 0);
  sems_.push_back(std::move(sem));
}

void Ops::AddTip(Rect r, std::string text) {
  AddNode(r, nullptr, {.description = std::move(text)});
  ops_.back().i1 |= 8;
}

// The rectangle is not known yet, so the node is recorded with an empty one and EndGroup fills it
// in through the returned index. Without that call the group would count as clipped away.
int32_t Ops::BeginGroup(const void* tag, Semantics sem, bool disabled) {
  const auto at = int32_t(ops_.size());
  AddNode({}, tag, std::move(sem), false, disabled);
  ops_[at].i1 |= 4;
  return at;
}

void Ops::EndGroup(int32_t at, Rect r) {
  assert(at >= 0 && size_t(at) < ops_.size() && ops_[at].kind == OpKind::kNode);
  ops_[at].r = r;
  Push(OpKind::kNodeEnd);
}

void Ops::PushOffset(Point d) {
  Op& op = Push(OpKind::kPushOffset);
  op.r = {d.x, d.y, 0, 0};
}

void Ops::PopOffset() { Push(OpKind::kPopOffset); }

void Ops::PushClip(Rect r) {
  Op& op = Push(OpKind::kPushClip);
  op.r = r;
}

void Ops::PopClip() { Push(OpKind::kPopClip); }

// The -1 marks the recording as open until EndMacro stores the index just past its last op. A
// macro at 5 with three ops holds 6 to 8 and gets 9.
int32_t Ops::BeginMacro() {
  const auto at = int32_t(ops_.size());
  Push(OpKind::kMacro).i0 = -1;
  return at;
}

void Ops::EndMacro(int32_t macro) {
  assert(macro >= 0 && size_t(macro) < ops_.size() && ops_[macro].kind == OpKind::kMacro);
  ops_[macro].i0 = int32_t(ops_.size());
}

void Ops::Call(int32_t macro, Point offset) {
  if (macro < 0) return;
  Op& op = Push(OpKind::kCall);
  op.i0 = macro;
  op.f0 = offset.x;
  op.f1 = offset.y;
}

// Like Call, but i1 = 1 makes the replay report only the nodes: nothing is painted, and no areas
// or texts are collected.
void Ops::CallNodes(int32_t macro, Point offset) {
  if (macro < 0) return;
  Op& op = Push(OpKind::kCall);
  op.i0 = macro;
  op.i1 = 1;
  op.f0 = offset.x;
  op.f1 = offset.y;
}

// Looks through the recording and whatever it calls or defers. Content of visible ops is not
// found, since it does not exist before the replay.
bool Ops::Holds(int32_t macro, const void* tag) const {
  if (macro < 0 || tag == nullptr) return false;
  const int32_t end = ops_[macro].i0;
  for (int32_t i = macro + 1; i < end; ++i) {
    const Op& op = ops_[i];
    if (op.kind == OpKind::kMacro) {
      // A nested recording counts only where it is called; the loop's increment then lands on the
      // first op after it.
      i = op.i0 - 1;
    } else if (op.kind == OpKind::kNode && op.ptr == tag) {
      return true;
    } else if ((op.kind == OpKind::kCall || op.kind == OpKind::kDefer) && Holds(op.i0, tag)) {
      return true;
    }
  }
  return false;
}

// Places the recording on top of everything: Replay runs it after the main pass, at the offset in
// force here but without the clips around this op.
void Ops::Defer(int32_t macro) {
  if (macro < 0) return;
  Push(OpKind::kDefer).i0 = macro;
}

// [SECTION] Replay

struct Ops::Replayer {
  // Replay and the kVisible case initialise these members by position, so their order matters.
  const Ops& ops;
  ImDrawList* dl;
  Rect window;
  std::vector<Area> areas;
  struct Deferred {
    int32_t macro;
    Point offset;
  };
  std::vector<Deferred> deferred;
  std::vector<Point> offsets{{0, 0}};
  // Must start with one rectangle, since Clip reads the last element unchecked; the same holds for
  // offsets.
  std::vector<Rect> clips;
  std::vector<PlacedText>* texts = nullptr;  // collected when set
  std::vector<PlacedNode>* nodes = nullptr;  // collected when set
  std::vector<PlacedRun>* runs = nullptr;    // collected when set
  bool nodes_only = false;                   // inside a CallNodes: nothing drawn, no areas
  std::vector<int> groups{-1};               // the open groups' places in nodes (-1: the window)

  Point Off() const { return offsets.back(); }
  Rect Clip() const { return clips.back(); }

  // Runs ops [from, to); nested recordings are skipped and run by their calls.
  void Run(int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
      const Op& op = ops.ops_[i];
      switch (op.kind) {
        case OpKind::kMacro:
          assert(op.i0 > i && "recording left open");
          i = op.i0 - 1;
          break;
        case OpKind::kCall: {
          const Op& m = ops.ops_[op.i0];
          offsets.push_back(Off() + Point{op.f0, op.f1});
          const size_t depth = offsets.size(), clip_depth = clips.size();
          const bool outer = nodes_only;
          // Once on, the mode stays on through nested calls, even ordinary ones, and is restored
          // after the call.
          nodes_only = outer || op.i1 == 1;
          Run(op.i0 + 1, m.i0);
          nodes_only = outer;
          assert(offsets.size() == depth && clips.size() == clip_depth && "unbalanced push in a recording");
          (void)depth;
          (void)clip_depth;
          offsets.pop_back();
          break;
        }
        case OpKind::kDefer:
          // The offset is stored as a total, already including those of the enclosing calls.
          if (!nodes_only) deferred.push_back({op.i0, Off()});
          break;
        case OpKind::kPushOffset:
          offsets.push_back(Off() + Point{op.r.x0, op.r.y0});
          break;
        case OpKind::kPopOffset:
          offsets.pop_back();
          break;
        case OpKind::kPushClip: {
          if (nodes_only) {
            // Repeats the current clip so that the matching pop stays balanced. Nodes in this mode
            // are therefore measured against the clip around the CallNodes, not against clips
            // inside the recording.
            clips.push_back(Clip());
            break;
          }
          const Rect c = op.r.Offset(Off()).Intersect(Clip());
          clips.push_back(c);
          // The rectangle is already intersected with the outer clip. The max keeps it from being
          // inverted: edges 150 and 100 are passed as 150 and 150.
          if (dl) dl->PushClipRect(ImVec2(c.x0, c.y0), ImVec2(std::max(c.x0, c.x1), std::max(c.y0, c.y1)));
          break;
        }
        case OpKind::kPopClip:
          clips.pop_back();
          if (dl && !nodes_only) dl->PopClipRect();
          break;
        case OpKind::kArea: {
          if (nodes_only) break;
          const Rect r = op.r.Offset(Off()).Intersect(Clip());
          // Areas are kept in drawing order, so those of deferred recordings come last.
          if (!r.Empty()) areas.push_back({r, op.ptr, uint8_t(op.i0), Cursor(op.i1)});
          break;
        }
        case OpKind::kNode: {
          if (nodes == nullptr) break;
          const bool opens = (op.i1 & 4) != 0;
          Rect r = op.r.Offset(Off()).Intersect(Clip());
          bool offscreen = false;
          // The clip itself must not be inverted, because std::clamp needs its lower bound not to
          // exceed the upper one.
          if (r.Empty() && nodes_only && Clip().x0 <= Clip().x1 && Clip().y0 <= Clip().y1) {
            // Out of view: a line on the clip's edge nearest to it.
            const Rect c = Clip(), o = op.r.Offset(Off());
            // With a clip from 0 to 100, a node from 150 to 180 becomes a line at 100.
            r = Rect{std::clamp(o.x0, c.x0, c.x1), std::clamp(o.y0, c.y0, c.y1), std::clamp(o.x1, c.x0, c.x1),
                     std::clamp(o.y1, c.y0, c.y1)};
            offscreen = true;
          } else if (r.Empty()) {
            // Scrolled or clipped away: not on screen; its content, if any
            // shows, belongs to the group around it.
            if (opens) groups.push_back(groups.back());
            break;
          }
          const Semantics& sem = ops.sems_[op.i0];
          // Leaving early here cannot upset the groups, as a tip never opens one.
          if ((op.i1 & 8) != 0 && offscreen) break;  // a tip of a control out of view
          // The node points into sems_, so the result is usable only while this Ops keeps its
          // content. groups.back() is the index of the enclosing group's node.
          nodes->push_back({r, op.ptr, &sem, (op.i1 & 1) != 0, (op.i1 & 2) != 0, offscreen || nodes_only, groups.back(),
                            (op.i1 & 8) != 0});
          if (opens) groups.push_back(int(nodes->size()) - 1);
          break;
        }
        case OpKind::kNodeEnd:
          // Pops what the opening node pushed, including the repeated entry of a group that was
          // clipped away. The size check keeps the -1 for the window.
          if (nodes != nullptr && groups.size() > 1) groups.pop_back();
          break;
        case OpKind::kVisible: {
          if (nodes_only) break;
          const Rect c = Clip();
          // With nothing to show the callback is not run at all, which spares recording content
          // that is scrolled out of view.
          if (c.x0 >= c.x1 || c.y0 >= c.y1) break;
          auto shown = std::make_unique<Ops>();
          // The callback gets the clip in its own coordinates: at offset -300, a clip from 0 to
          // 100 arrives as 300 to 400.
          ops.visibles_[op.i0](*shown, c.Offset(Point{} - Off()));
          // Starts from copies of the offsets, clips and groups, so the content is placed as if
          // recorded inline and its pushes do not affect the outer stacks.
          Replayer inner{*shown, dl, window, {}, {}, offsets, clips, texts, nodes, runs, false, groups};
          inner.Run(0, int32_t(shown->ops_.size()));
          assert(inner.deferred.empty() && "a visible recording defers nothing");
          areas.insert(areas.end(), inner.areas.begin(), inner.areas.end());
          // Keeps the recording alive, because the nodes just collected point to its semantics.
          ops.shown_.push_back(std::move(shown));
          break;
        }
        default:
          if (nodes_only) break;
          // Without a draw list nothing is painted, but texts, runs, nodes and areas are still
          // collected.
          if (dl) Draw(op);
          // An opaque fill covers the text drawn before it under its
          // rectangle: that text names no button drawn over it.
          if (runs != nullptr && op.kind == OpKind::kFillRect && (op.color >> 24) == 255 && !runs->empty()) {
            // A run is dropped when its starting point is covered; later text under the same
            // rectangle stays, as it is drawn on top.
            const Rect r = op.r.Offset(Off()).Intersect(Clip());
            if (!r.Empty()) std::erase_if(*runs, [&r](const PlacedRun& run) { return r.Contains(run.at); });
          }
          if (op.kind == OpKind::kText) {
            const Point at = Point{op.r.x0, op.r.y0} + Off();
            // Unlike runs, texts take in every drawn string, clipped or not.
            if (texts != nullptr) texts->push_back({at, std::string(ops.TextAt(op)), op.color});
            // Text clipped or scrolled away names nothing it happens to lie under.
            if (runs != nullptr && Clip().Contains(at)) {
              // The node count at this moment records which nodes were placed before the text.
              runs->push_back({at, ops.TextAt(op), op.f0, op.ptr, groups.back(),
                               nodes != nullptr ? int(nodes->size()) : 0});
            }
          }
      }
    }
  }

  void Draw(const Op& op) {
    const Point o = Off();
    switch (op.kind) {
      case OpKind::kFillRect: {
        const Rect r = op.r.Offset(o);
        dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), op.color, op.f0);
        break;
      }
      case OpKind::kStrokeRect: {
        // The stroke lies inside the rectangle's edge lines, centred on them.
        const Rect r = op.r.Offset(o);
        dl->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), op.color, 0, 0, op.f0);
        break;
      }
      case OpKind::kLine:
        dl->AddLine(ImVec2(op.r.x0 + o.x, op.r.y0 + o.y), ImVec2(op.r.x1 + o.x, op.r.y1 + o.y), op.color, op.f0);
        break;
      case OpKind::kEllipse: {
        const Rect r = op.r.Offset(o);
        const float rx = (r.x1 - r.x0) / 2, ry = (r.y1 - r.y0) / 2;
        const ImVec2 c((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        // More segments for larger shapes, within limits: radii of 20 and 10 give 30. The last
        // point is not a repeat of the first, since the fill closes the outline.
        const int segments = std::clamp(int(std::max(rx, ry) * 1.5f), 12, 128);
        for (int k = 0; k < segments; ++k) {
          const float a = float(2 * std::numbers::pi) * k / segments;
          dl->PathLineTo(ImVec2(c.x + rx * std::cos(a), c.y + ry * std::sin(a)));
        }
        dl->PathFillConvex(op.color);
        break;
      }
      case OpKind::kRing: {
        const int segments = std::clamp(int(op.f1 * 1.5f), 16, 160);
        dl->AddCircle(ImVec2(op.r.x0 + o.x, op.r.y0 + o.y), op.f1, op.color, segments, op.f0);
        break;
      }
      case OpKind::kArc: {
        const int segments = std::clamp(int(op.r.x1 * 1.2f), 12, 96);
        dl->PathArcTo(ImVec2(op.r.x0 + o.x, op.r.y0 + o.y), op.r.x1, op.f1, op.f2, segments);
        // Flags of 0 leave the path open, here and for polylines; a closed polyline has to repeat
        // its first point. Stroking also empties the path for the next shape.
        dl->PathStroke(op.color, 0, op.f0);
        break;
      }
      case OpKind::kPolygon:
      case OpKind::kPolyline: {
        for (int32_t k = 0; k < op.i1; ++k) {
          const Point p = ops.points_[op.i0 + k] + o;
          dl->PathLineTo(ImVec2(p.x, p.y));
        }
        if (op.kind == OpKind::kPolygon) {
          dl->PathFillConvex(op.color);
        } else {
          dl->PathStroke(op.color, 0, op.f0);
        }
        break;
      }
      case OpKind::kText: {
        const std::string_view s = ops.TextAt(op);
        dl->AddText(static_cast<ImFont*>(const_cast<void*>(op.ptr)), op.f0, ImVec2(op.r.x0 + o.x, op.r.y0 + o.y),
                    op.color, s.data(), s.data() + s.size(), op.f1);
        break;
      }
      case OpKind::kImage: {
        const auto* slot = static_cast<const TextureSlot*>(op.ptr);
        // A slot without a texture at replay time draws nothing.
        if (slot == nullptr || slot->id == nullptr) break;
        const Rect r = op.r.Offset(o);
        const Point uv0 = ops.points_[op.i0], uv1 = ops.points_[op.i0 + 1];
        dl->AddImage(slot->id, ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), V(uv0), V(uv1));
        break;
      }
      case OpKind::kPaint:
        // The callback paints straight into the draw list, so it has to add the offset to its
        // coordinates itself.
        ops.paints_[op.i0](PaintState{dl, o, Clip()});
        break;
      default:
        break;
    }
  }
};

// Everything starts at offset zero, clipped to the window. Each output list may be null, in which
// case it is not collected.
std::vector<Area> Ops::Replay(ImDrawList* dl, Rect window_clip, std::vector<PlacedText>* texts,
                              std::vector<PlacedNode>* nodes, std::vector<PlacedRun>* runs) const {
  Replayer r{*this, dl, window_clip, {}, {}, {{0, 0}}, {window_clip}, texts, nodes, runs};
  r.Run(0, int32_t(ops_.size()));
  // Deferred recordings may defer again; they run in the order deferred.
  for (size_t k = 0; k < r.deferred.size(); ++k) {
    // Copied, and looped by index, because Run may append to deferred and move its elements.
    const auto d = r.deferred[k];
    r.offsets.push_back(d.offset);
    r.Run(d.macro + 1, ops_[d.macro].i0);
    r.offsets.pop_back();
  }
  return std::move(r.areas);
}

}  // namespace nolt::ui
