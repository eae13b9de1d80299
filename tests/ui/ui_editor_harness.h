// A headless frame loop around one editor: pointer, key and text events in,
// ops replayed into pointer areas for the next frame; no window, no font.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "base/text/unicode.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_ops.h"

namespace nolt::ui::test {

// Every character 10 px wide; combining marks take no room.
inline float Fixed10(char32_t r) { return IsMarkRune(r) ? 0.f : 10.f; }

struct EditorHarness {
  MemoryClipboard clip;
  Editor ed;
  Input input;
  Ops ops;
  FrameRequests requests;
  TimePoint now = TimePoint{} + std::chrono::hours(1);
  LabelStyle style, hint;
  int width = 100;  // ten characters per line
  int height = 400;
  Rect window{0, 0, 800, 600};
  // Lays the editor out through a wrapper when set (draw lays out the editor).
  std::function<Dims(Ctx&, const Widget& draw)> wrap;

  EditorHarness() {
    SetClipboard(&clip);
    ed.SetMeasure(float(width), 20, Fixed10);
  }
  ~EditorHarness() { SetClipboard(nullptr); }

  PointerEvent Press(Point p, Button b = Button::kPrimary) {
    PointerEvent e;
    e.kind = PointerEvent::kPress;
    e.button = b;
    e.pos = p;
    e.buttons = uint8_t(1u << uint8_t(b));
    return e;
  }
  PointerEvent Release(Point p, Button b = Button::kPrimary) {
    PointerEvent e;
    e.kind = PointerEvent::kRelease;
    e.button = b;
    e.pos = p;
    return e;
  }
  PointerEvent Move(Point p) {
    PointerEvent e;
    e.kind = PointerEvent::kMove;
    e.pos = p;
    return e;
  }

  Ctx MakeCtx() {
    Ctx ctx;
    ctx.cs = Constraints{{0, 0}, {width, height}};
    ctx.now = now;
    ctx.input = &input;
    ctx.ops = &ops;
    ctx.requests = &requests;
    return ctx;
  }

  // One frame: the events, then the editor's layout; its areas serve the next frame.
  Dims Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {},
             std::vector<TextEvent> text = {}) {
    now += std::chrono::milliseconds(16);
    input.BeginFrame(std::move(pointer), std::move(keys));
    input.SetText(std::move(text));
    ops.Reset();
    requests = {};
    Ctx ctx = MakeCtx();
    const Widget draw = [this](Ctx& c) { return ed.Layout(c, style, hint, 0); };
    Dims d = wrap ? wrap(ctx, draw) : draw(ctx);
    input.SetAreas(ops.Replay(nullptr, window));
    return d;
  }
};

}  // namespace nolt::ui::test
