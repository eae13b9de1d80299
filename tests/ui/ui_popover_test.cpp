#include "ui/kit/kit_popover.h"

#include <gtest/gtest.h>

#include "ui/kit/kit_widgets.h"
#include "ui_frame_harness.h"

namespace nolt::ui {
namespace {

using test::FrameHarness;

// A chat-like frame: the opening button at the top left, a conversation
// below it, the sidebar on the right, and the open panel deferred over the
// conversation at (0, 40) with one button of its own.
struct PopoverFixture : ::testing::Test {
  FrameHarness h;
  popover pop;
  Clickable anchorBtn, conversation, sidebar, inner;
  int conversationClicks = 0, sidebarClicks = 0, innerClicks = 0;
  std::string selected = std::string("srv\0t1", 6);
  bool blocked = false;

  static Widget Box(float w, float hgt) {
    return [w, hgt](Ctx& c) { return Spacer(c, w, hgt); };
  }

  void Frame(std::vector<PointerEvent> ev = {}) {
    h.Frame([&](Ctx& full) {
      full.cs = Constraints::Loose(full.cs.max);
      Ctx ctx = blocked ? full.Blocked() : full;
      pop.handle(selected, ctx);
      pointerArea(ctx, &pop.anchor, [&](Ctx& c) { return clickable(c, anchorBtn, Box(32, 32)); });
      if (anchorBtn.Clicked(ctx)) pop.toggle(selected);
      ctx.ops->PushOffset({0, 40});
      clickable(ctx, conversation, Box(500, 500));
      ctx.ops->PopOffset();
      ctx.ops->PushOffset({600, 0});
      clickable(ctx, sidebar, Box(200, 600));
      ctx.ops->PopOffset();
      conversationClicks += conversation.Clicks(ctx);
      sidebarClicks += sidebar.Clicks(ctx);
      if (pop.open) {
        deferAt(ctx, {0, 40}, Constraints::Loose({400, 400}), [&](Ctx& c) {
          return popoverPanel(c, pop, [&](Ctx& c2) { return clickable(c2, inner, Box(100, 30)); });
        });
      }
      innerClicks += inner.Clicks(ctx);
      pop.track(ctx);
    }, std::move(ev));
  }
};

TEST_F(PopoverFixture, TheOpeningButtonTogglesOnce) {
  Frame();
  Frame(FrameHarness::Click({10, 10}));
  EXPECT_TRUE(pop.open);
  EXPECT_EQ(pop.key, selected);
  Frame();
  // The second press reaches the window-wide area and the button: the
  // button's toggle closes it, the outside rule does not act twice.
  Frame(FrameHarness::Click({10, 10}));
  EXPECT_FALSE(pop.open);
  Frame();
  EXPECT_FALSE(pop.open);
}

TEST_F(PopoverFixture, PressesInsideKeepItOpenAndStopAtThePanel) {
  Frame();
  Frame(FrameHarness::Click({10, 10}));
  Frame();  // the panel's areas are in place
  // A press on the panel's own button.
  Frame(FrameHarness::Click({12 + 5, 40 + 12 + 5}));
  EXPECT_TRUE(pop.open);
  EXPECT_EQ(innerClicks, 1);
  // On the inset margin and on the border: nothing reaches the conversation.
  Frame(FrameHarness::Click({3, 43}));
  Frame(FrameHarness::Click({0, 40}));
  EXPECT_TRUE(pop.open);
  EXPECT_EQ(conversationClicks, 0);
}

TEST_F(PopoverFixture, APressOutsideClosesItAndStillActs) {
  Frame();
  Frame(FrameHarness::Click({10, 10}));
  Frame();
  Frame(FrameHarness::Click({650, 100}));
  EXPECT_FALSE(pop.open);
  EXPECT_EQ(sidebarClicks, 1);
  // A secondary press outside counts as well.
  Frame(FrameHarness::Click({10, 10}));
  Frame();
  Frame({FrameHarness::Press({300, 400}, Button::kSecondary)});
  EXPECT_FALSE(pop.open);
}

TEST_F(PopoverFixture, AnotherDialogueOrABlockedFrame) {
  Frame();
  Frame(FrameHarness::Click({10, 10}));
  ASSERT_TRUE(pop.open);
  // A blocked context sees no presses: an outside press does not close it.
  blocked = true;
  Frame();
  Frame(FrameHarness::Click({650, 100}));
  EXPECT_TRUE(pop.open);
  // But a change of the selected dialogue does.
  selected = std::string("srv\0t2", 6);
  Frame();
  EXPECT_FALSE(pop.open);
}

TEST(Popovers, CloseWhenAnOverlayOrAnotherScreenTakesOver) {
  FrameHarness h;
  popover a, b, c;
  a.toggle("k");
  b.toggle("k");
  c.toggle("other");
  popover* all[] = {&a, &b, &c};
  h.Frame([&](Ctx& ctx) { handlePopovers(all, "k", true, ctx); });
  EXPECT_TRUE(a.open);
  EXPECT_TRUE(b.open);
  EXPECT_FALSE(c.open);
  h.Frame([&](Ctx& ctx) { handlePopovers(all, "k", false, ctx); });
  EXPECT_FALSE(a.open);
  EXPECT_FALSE(b.open);
}

TEST(PopoverPanel, SizeShadowAndBorder) {
  FrameHarness h;
  popover pop;
  Dims d;
  h.Frame([&](Ctx& ctx) {
    ctx.cs = Constraints::Loose({400, 400});
    d = popoverPanel(ctx, pop, [](Ctx& c) { return Spacer(c, 100, 50); });
  });
  EXPECT_EQ(d.size, (Size{124, 74}));
  std::vector<Rect> fills;
  for (const Op& op : h.ops.ops()) {
    if (op.kind == OpKind::kFillRect) fills.push_back(op.r);
  }
  ASSERT_GE(fills.size(), 4u);
  EXPECT_EQ(fills[0], (Rect{-10, -5, 134, 89}));  // spread 10: half above, one and a half below
  EXPECT_EQ(fills[1], (Rect{-5, -2, 129, 81}));   // spread 5: floor(5 / 2) = 2
  EXPECT_EQ(fills[2], (Rect{0, 0, 124, 74}));
  EXPECT_EQ(fills[3], (Rect{1, 1, 123, 73}));
}

}  // namespace
}  // namespace nolt::ui
