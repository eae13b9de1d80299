// The screens' scrolling list: the wheel moves it the way the wheel turns.
#include <gtest/gtest.h>

#include "ui/screens/ui_screens_kit.h"
#include "ui/screens/ui_screens_state.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::KitHarness;

TEST(ScreensList, WheelTowardsTheUserScrollsDownAndAwayScrollsUp) {
  KitHarness h;
  ListState list;
  auto frame = [&] {
    Ctx c = h.Make({400, 300});
    c.cs.min = c.cs.max;
    listView(c, list, 20, [](Ctx& x, size_t) { return Spacer(x, 400, 100); });
  };
  auto wheel = [&](float y) {
    PointerEvent e;
    e.kind = PointerEvent::kScroll;
    e.pos = {200, 150};
    e.scroll_y = y;
    h.NextFrame({e});
    frame();
  };
  frame();
  wheel(-1);  // towards the user
  EXPECT_GT(list.scroll, 0);
  const float down = list.scroll;
  wheel(1);  // away from the user
  EXPECT_LT(list.scroll, down);
  wheel(5);
  EXPECT_EQ(list.scroll, 0);  // held at the top
}

}  // namespace
}  // namespace nolt::ui
