/*
 * Routes each frame's pointer events to queues keyed by area tag, which widgets drain during
 * layout. BeginFrame hit-tests against the areas SetAreas stored at the end of the frame before,
 * so a press lands on what was on screen. A press also records a grab, which later steers the
 * release to the same tags wherever the pointer has gone. Clickable drains its own queue once per
 * frame and counts the releases that ended inside.
 */
#include "ui/kit/kit_input.h"

#include <algorithm>

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

std::vector<const Area*> Input::HitChain(Point p) const {
  std::vector<const Area*> chain;
  // Areas are stored bottom first, so the walk runs backwards to meet the topmost one first. The
  // returned pointers refer into areas_ and go stale once SetAreas replaces it.
  for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
    if (!it->rect.Contains(p)) continue;
    chain.push_back(&*it);
    if ((it->flags & kAreaPassThrough) == 0) break;
  }
  return chain;
}

void Input::BeginFrame(std::vector<PointerEvent> pointer, std::vector<KeyEvent> keys) {
  ++frame_;
  queues_.clear();
  pressed_this_frame_ = false;
  keys_ = std::move(keys);
  for (PointerEvent& e : pointer) {
    if (e.kind == PointerEvent::kLeave || e.kind == PointerEvent::kCancel) {
      if (e.kind == PointerEvent::kLeave) pointer_inside_ = false;
      // Leaving with a button held keeps the grabs, so a drag can go outside and still get its
      // release. These events do not update pointer_, so the cancelled releases carry the last
      // known position.
      if (e.kind == PointerEvent::kCancel || e.buttons == 0) CancelGrabs();
      continue;
    }
    pointer_ = e.pos;
    pointer_inside_ = true;
    switch (e.kind) {
      case PointerEvent::kPress: {
        pressed_this_frame_ = true;
        auto& grab = grabs_[uint8_t(e.button)];
        grab.clear();
        for (const Area* a : HitChain(e.pos)) {
          // A disabled area swallows the press: it gets nothing, and neither does what lies
          // beneath, though areas above it that pass events through were already served.
          if (a->flags & kAreaDisabled) break;
          queues_[a->tag].push_back(e);
          grab.emplace_back(a->tag, a->rect);
        }
        break;
      }
      case PointerEvent::kRelease: {
        auto& grab = grabs_[uint8_t(e.button)];
        for (const auto& [tag, rect] : grab) {
          PointerEvent r = e;
          // Grabbing areas get the release even when it happens elsewhere; inside tells them
          // whether it counts as a click.
          r.inside = rect.Contains(e.pos);
          queues_[tag].push_back(r);
        }
        grab.clear();
        break;
      }
      case PointerEvent::kScroll:
        for (const Area* a : HitChain(e.pos)) {
          if (a->flags & kAreaDisabled) break;
          queues_[a->tag].push_back(e);
        }
        break;
      default:
        break;
    }
  }
  UpdateHover();
}

void Input::CancelGrabs() {
  for (auto& [button, grab] : grabs_) {
    for (const auto& [tag, rect] : grab) {
      PointerEvent r{PointerEvent::kRelease, Button(button), pointer_};
      r.inside = false;
      r.cancelled = true;
      queues_[tag].push_back(r);
    }
    grab.clear();
  }
}

void Input::SetAreas(std::vector<Area> areas) {
  areas_ = std::move(areas);
  // The areas that hold a grab moved with the layout; keep the grabs' rects current.
  for (auto& [button, grab] : grabs_) {
    for (auto& [tag, rect] : grab) {
      for (const Area& a : areas_) {
        // A tag that was not placed again keeps its last rect, and among several areas with the
        // tag the last, topmost one wins.
        if (a.tag == tag) rect = a.rect;
      }
    }
  }
  UpdateHover();
}

void Input::UpdateHover() {
  hovered_.clear();
  if (!pointer_inside_) return;
  for (const Area* a : HitChain(pointer_)) {
    if (a->flags & kAreaDisabled) break;
    hovered_.push_back(a->tag);
  }
}

bool Input::Activate(const void* tag) {
  const Area* area = nullptr;
  for (const Area& a : areas_) {
    if (a.tag == tag) area = &a;
  }
  if (area == nullptr || (area->flags & kAreaDisabled)) return false;
  const Point centre{(area->rect.x0 + area->rect.x1) / 2, (area->rect.y0 + area->rect.y1) / 2};
  PointerEvent press{PointerEvent::kPress, Button::kPrimary, centre};
  press.buttons = 1u << uint8_t(Button::kPrimary);
  PointerEvent release{PointerEvent::kRelease, Button::kPrimary, centre};
  // Queued directly, without a grab, so Pressed does not turn true for such a click.
  queues_[tag].push_back(press);
  queues_[tag].push_back(release);
  return true;
}

std::vector<PointerEvent> Input::Take(const void* tag) {
  auto it = queues_.find(tag);
  if (it == queues_.end()) return {};
  std::vector<PointerEvent> out = std::move(it->second);
  queues_.erase(it);
  return out;
}

std::vector<PointerEvent> Input::TakeButton(const void* tag, Button button) {
  auto it = queues_.find(tag);
  if (it == queues_.end()) return {};
  std::vector<PointerEvent> out;
  auto& q = it->second;
  // Other events move to the front in their old order and stay queued; the tail holds this
  // button's presses and releases, cancelled ones included.
  auto keep = std::stable_partition(q.begin(), q.end(), [&](const PointerEvent& e) {
    return (e.kind != PointerEvent::kPress && e.kind != PointerEvent::kRelease) || e.button != button;
  });
  out.assign(keep, q.end());
  q.erase(keep, q.end());
  return out;
}

int Input::TakeKeyPresses(Key key, uint8_t mods) {
  int n = 0;
  std::erase_if(keys_, [&](const KeyEvent& e) {
    if (e.key != key || e.mods != mods) return false;
    // Releases that match are removed as well, but not counted.
    if (e.press) ++n;
    return true;
  });
  return n;
}

bool Input::Hovered(const void* tag) const {
  return std::find(hovered_.begin(), hovered_.end(), tag) != hovered_.end();
}

bool Input::Pressed(const void* tag) const {
  auto it = grabs_.find(uint8_t(Button::kPrimary));
  if (it == grabs_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const auto& g) { return g.first == tag; });
}

Cursor Input::CursorShape() const {
  if (!pointer_inside_) return Cursor::kDefault;
  for (const Area* a : HitChain(pointer_)) {
    if (a->flags & kAreaDisabled) return Cursor::kDefault;
    if (a->cursor != Cursor::kDefault) return a->cursor;
  }
  return Cursor::kDefault;
}

void Clickable::Update(Ctx& ctx) {
  // Taking events empties the queue, so a second pass in one frame would reset the count to 0 and
  // lose clicks; the frame number prevents that.
  if (ctx.input == nullptr || frame_ == ctx.input->frame()) return;
  frame_ = ctx.input->frame();
  clicks_ = 0;
  if (ctx.disabled) return;
  for (const PointerEvent& e : ctx.input->TakeButton(this, Button::kPrimary)) {
    if (e.kind == PointerEvent::kRelease && e.inside) ++clicks_;
  }
}

int Clickable::Clicks(Ctx& ctx) {
  Update(ctx);
  return clicks_;
}

bool Clickable::Clicked(Ctx& ctx) {
  Update(ctx);
  if (clicks_ == 0) return false;
  --clicks_;
  // What the click changes shows in the next frame at the latest.
  ctx.Redraw();
  return true;
}

bool Clickable::Hovered(const Ctx& ctx) const { return ctx.input && !ctx.disabled && ctx.input->Hovered(this); }

bool Clickable::Pressed(const Ctx& ctx) const { return ctx.input && !ctx.disabled && ctx.input->Pressed(this); }

}  // namespace nolt::ui
