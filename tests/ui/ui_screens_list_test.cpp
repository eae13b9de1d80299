// The screens' scrolling list: the wheel moves it the way the wheel turns;
// Tab reaches the controls of items out of view and brings each into view.
#include <set>

#include <gtest/gtest.h>

#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/screens/ui_screens_state.h"
#include "ui/ui_app.h"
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

// The settings screen is longer than the window: Tab walks on into the
// cards below the fold, and each control it lands on is scrolled into view.
class ScreensListTab : public testing::AppFixture {};

TEST_F(ScreensListTab, TabReachesItemsOutOfViewAndScrollsThemIn) {
  Make();
  app_->screen = std::string(kScreenSettings);
  app_->hooks.mainWithDocument = [this](Ctx& c) { return settingsPane(*app_, c); };
  Frame();
  Frame();
  AppAccess& acc = app_->Access();
  std::set<const void*> first_view;
  for (const AccessNode& n : acc.tree().nodes) {
    if (n.focusable) first_view.insert(n.tag);
  }
  size_t below = 0;  // controls reached that the first frame did not place
  std::set<const void*> seen;
  for (int i = 0; i < 300; ++i) {
    Frame({}, {KeyEvent{Key::kTab, true, 0}});
    const void* focus = acc.focus();
    if (focus == nullptr || !seen.insert(focus).second) continue;
    Frame();
    const AccessNode* n = acc.tree().Find(focus);
    ASSERT_NE(n, nullptr);
    if (first_view.contains(focus)) continue;
    ++below;
    EXPECT_GE(n->rect.y0, 0) << n->sem.name;
    EXPECT_LE(n->rect.y1, 740) << n->sem.name;
  }
  EXPECT_GE(below, 3u);
}

}  // namespace
}  // namespace nolt::ui
