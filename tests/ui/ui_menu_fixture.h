// The context menu tests' common part: a clipboard of their own, the menus
// with a rendered-text function for "**жирный** ответ", and pointer helpers
// over the frames that the test draws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_context_menu.h"
#include "ui_frame_harness.h"

namespace nolt::ui::test {

struct MenuFixtureBase : ::testing::Test {
  FrameHarness h;
  MemoryClipboard clip;
  ContextMenus menus;
  std::string agentText = "**жирный** ответ";

  MenuFixtureBase() {
    SetClipboard(&clip);
    menus.selectionText = [](std::string_view t) {
      return t == "**жирный** ответ" ? std::string("жирный ответ") : std::string(t);
    };
  }
  ~MenuFixtureBase() override { SetClipboard(nullptr); }

  // One frame of the test's layout with these pointer events.
  virtual void Frame(std::vector<PointerEvent> ev = {}) = 0;

  void RightClick(Point p) { Frame({FrameHarness::Press(p, Button::kSecondary), FrameHarness::Release(p, Button::kSecondary)}); }
  // Where an item was placed in the last frame.
  std::optional<Rect> AreaOf(const void* tag) {
    for (const Area& a : h.input.areas()) {
      if (a.tag == tag) return a.rect;
    }
    return std::nullopt;
  }
  void Choose(const Clickable& item) {
    auto r = AreaOf(&item);
    ASSERT_TRUE(r) << "item not shown";
    Point c{(r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2};
    Frame(FrameHarness::Click(c));
    Frame();
  }
};

}  // namespace nolt::ui::test
