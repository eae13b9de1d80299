// The operation list of one frame: widgets record drawing and pointer areas
// at their own origin; containers measure a child into a recording first and
// place it afterwards. Replaying the list paints onto an ImGui draw list and
// yields the pointer areas that the next frame's input is tested against.
//
// Index
// [SECTION] Operations
// [SECTION] Recording and placing
// [SECTION] Replay
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_geom.h"
#include "ui/ui_theme.h"

struct ImDrawList;
struct ImFont;

namespace nolt::ui {

// Pointer shapes an area asks for.
enum class Cursor : uint8_t { kDefault, kHand, kText, kResizeH };

// Flags of a pointer area.
enum AreaFlags : uint8_t {
  kAreaPassThrough = 1,  // events go on to the areas below as well
  kAreaDisabled = 2,     // laid out under a modal layer: takes events, delivers none
};

// One pointer area as placed on the window, in window pixels.
struct Area {
  Rect rect;
  const void* tag = nullptr;
  uint8_t flags = 0;
  Cursor cursor = Cursor::kDefault;
};

// What a paint callback is given at replay: the draw list, its own origin in
// window pixels and the clip in force.
struct PaintState {
  ImDrawList* dl = nullptr;
  Point origin;
  Rect clip;
};
using PaintFn = std::function<void(const PaintState&)>;

class Ops;
// Records, at replay, what shows of a widget: it gets the part of its box in
// view (the clip in force, in the widget's own coordinates) and records into
// out as a widget records at its origin (no Defer). A tall widget records
// only its lines in view so, whatever the recordings around it.
using VisibleFn = std::function<void(Ops& out, Rect visible)>;

// A texture slot filled by the renderer (empty without one; then nothing is drawn).
struct TextureSlot {
  void* id = nullptr;
};

// [SECTION] Operations

enum class OpKind : uint8_t {
  kMacro,  // start of a recording; i0 is one past its last op; skipped in sequence
  kCall,   // replays the recording at i0, shifted by (f0, f1); only its nodes when i1 is 1
  kDefer,  // replays the recording at i0 after everything else, at the offset in force
  kPushOffset,
  kPopOffset,
  kPushClip,
  kPopClip,
  kFillRect,    // r, color, radius f0
  kStrokeRect,  // r, color, width f0
  kLine,        // from (r.x0, r.y0) to (r.x1, r.y1), color, width f0
  kEllipse,     // filled, inscribed in r
  kRing,        // circle centre (r.x0, r.y0), radius f1, stroke width f0
  kArc,         // centre (r.x0, r.y0), radius r.x1, angles f1 to f2, width f0
  kPolygon,     // filled convex polygon, points i0 .. i0 + i1
  kPolyline,    // open stroked line, points i0 .. i0 + i1, width f0
  kText,        // font ptr, size f0, at (r.x0, r.y0), text i0 .. i0 + i1, wrap f1
  kImage,       // texture slot ptr, r, uv from points i0 and i0 + 1
  kArea,        // r, tag ptr, flags in i0, cursor in i1
  kPaint,       // paint callback i0
  kNode,        // r, tag ptr, semantics i0, flags in i1 (1 implicit, 2 disabled, 4 opens a group)
  kNodeEnd,     // closes the group of the last open kNode
  kVisible,     // visible callback i0
};

struct Op {
  OpKind kind{};
  uint32_t color = 0;
  int32_t i0 = 0, i1 = 0;
  float f0 = 0, f1 = 0, f2 = 0;
  Rect r;
  const void* ptr = nullptr;
};

// A text run as placed on the window (tests).
struct PlacedText {
  Point at;
  std::string text;
  uint32_t color = 0;
};

// A recording: the ops of one widget measured before it is placed.
struct Recording {
  int32_t macro = -1;
  Dims dims;
  bool valid() const { return macro >= 0; }
};

class Ops {
 public:
  // Empties the list for a new frame, keeping its storage.
  void Reset();

  // Painting, in the coordinates of the widget being laid out.
  void FillRect(Rect r, Color c, float radius = 0);
  void StrokeRect(Rect r, Color c, float width);
  void Line(Point a, Point b, Color c, float width);
  void Ellipse(Rect r, Color c);
  void Ring(Point centre, float radius, float width, Color c);
  void Arc(Point centre, float radius, float from, float to, float width, Color c);
  void Polygon(std::span<const Point> points, Color c);
  void Polyline(std::span<const Point> points, float width, Color c);
  void Text(ImFont* font, float size, Point at, Color c, std::string_view text, float wrap = 0);
  void Image(const TextureSlot* slot, Rect r, Point uv0 = {0, 0}, Point uv1 = {1, 1});
  void Paint(PaintFn fn);
  // Ops recorded at replay for the part in view (see VisibleFn).
  void Visible(VisibleFn fn);

  // Pointer areas, in the order painted: later areas lie above earlier ones.
  void AddArea(Rect r, const void* tag, uint8_t flags, Cursor cursor = Cursor::kDefault);
  // An accessibility node of the control tagged tag; implicit ones are the
  // defaults of click areas, overridden by the owner's semantics.
  void AddNode(Rect r, const void* tag, Semantics sem, bool implicit = false, bool disabled = false);
  // A tooltip's text for the control inside r; an empty text marks the
  // drawn tip itself, whose text is then read as no label.
  void AddTip(Rect r, std::string text);
  // A node whose group holds the nodes recorded until EndGroup, which gives
  // its rectangle once the content is measured.
  int32_t BeginGroup(const void* tag, Semantics sem, bool disabled);
  void EndGroup(int32_t at, Rect r);

  void PushOffset(Point d);
  void PopOffset();
  void PushClip(Rect r);
  void PopClip();

  // [SECTION] Recording and placing
  int32_t BeginMacro();
  void EndMacro(int32_t macro);
  // Replays a recording here, shifted by the offset.
  void Call(int32_t macro, Point offset);
  // Replays a recording after the whole frame, above everything, with the
  // offset in force here.
  void Defer(int32_t macro);
  // Replays only the accessibility nodes of a recording, shifted by the
  // offset; nodes outside the clip stay, pressed onto its nearest edge. A
  // list places its rows just out of view so, and Tab reaches them.
  void CallNodes(int32_t macro, Point offset);
  // Whether the recording (or one it places) holds a node of the tag.
  bool Holds(int32_t macro, const void* tag) const;

  size_t size() const { return ops_.size(); }
  const std::vector<Op>& ops() const { return ops_; }
  std::string_view TextAt(const Op& op) const { return std::string_view(text_).substr(op.i0, op.i1); }

  // [SECTION] Replay
  // Paints the list onto dl within the window clip and returns the pointer
  // areas, bottom first. dl may be null (areas only, for tests); texts, when
  // given, receives every text run at its window position (tests); nodes and
  // runs, when given, the accessibility nodes and the text runs that name
  // them (valid while the list is unchanged).
  std::vector<Area> Replay(ImDrawList* dl, Rect window_clip, std::vector<PlacedText>* texts = nullptr,
                           std::vector<PlacedNode>* nodes = nullptr, std::vector<PlacedRun>* runs = nullptr) const;

 private:
  struct Replayer;
  Op& Push(OpKind kind);

  std::vector<Op> ops_;
  std::string text_;
  std::vector<Point> points_;
  std::vector<PaintFn> paints_;
  std::vector<Semantics> sems_;
  std::vector<VisibleFn> visibles_;
  // What the visible callbacks recorded, kept until Reset: placed nodes and
  // runs point into it.
  mutable std::vector<std::unique_ptr<Ops>> shown_;
};

}  // namespace nolt::ui
