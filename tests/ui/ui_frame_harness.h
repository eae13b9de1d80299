// A headless frame loop for kit widgets: a fake clock for the frame time,
// pointer and key events in, ops replayed into the pointer areas that the
// next frame's input is tested against. No window and no fonts.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "base/clock.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_ops.h"
#include "ui/kit/kit_style.h"

namespace nolt::ui::test {

struct FrameHarness {
  FakeClock clock;
  Input input;
  Ops ops;
  Kit kit;
  FrameRequests requests;
  Size window{800, 600};

  static PointerEvent Event(PointerEvent::Kind kind, Point p, Button b = Button::kPrimary,
                            uint8_t buttons = 0xFF) {
    PointerEvent e;
    e.kind = kind;
    e.button = b;
    e.pos = p;
    e.buttons = buttons == 0xFF ? uint8_t(1u << uint8_t(b)) : buttons;
    return e;
  }
  static PointerEvent Press(Point p, Button b = Button::kPrimary) { return Event(PointerEvent::kPress, p, b); }
  static PointerEvent Release(Point p, Button b = Button::kPrimary) { return Event(PointerEvent::kRelease, p, b); }
  static PointerEvent Move(Point p) { return Event(PointerEvent::kMove, p); }
  // A click: press and release at the same spot.
  static std::vector<PointerEvent> Click(Point p, Button b = Button::kPrimary) { return {Press(p, b), Release(p, b)}; }

  // One frame at the clock's time: the events, then body with the window's
  // constraints; its areas serve the next frame.
  void Frame(const std::function<void(Ctx&)>& body, std::vector<PointerEvent> pointer = {},
             std::vector<KeyEvent> keys = {}) {
    input.BeginFrame(std::move(pointer), std::move(keys));
    ops.Reset();
    requests = {};
    Ctx ctx;
    ctx.cs = Constraints::Exact(window);
    ctx.now = clock.Now();
    ctx.input = &input;
    ctx.ops = &ops;
    ctx.kit = &kit;
    ctx.requests = &requests;
    kit.window = window;
    body(ctx);
    input.SetAreas(ops.Replay(nullptr, Rect::Of({0, 0}, window)));
  }
};

}  // namespace nolt::ui::test
