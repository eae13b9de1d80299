#include "ui/kit/kit_tooltip.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ui_frame_harness.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using test::FrameHarness;

struct TipFixture : ::testing::Test {
  FrameHarness h;
  hoverTip tip;
  TimePoint t0 = h.clock.Now();

  // One frame of an icon-sized content with its tip; the pointer moves to p.
  void Frame(std::optional<Point> p = std::nullopt) {
    std::vector<PointerEvent> ev;
    if (p) ev.push_back(FrameHarness::Move(*p));
    h.Frame([&](Ctx& ctx) {
      ctx.cs = Constraints::Loose(ctx.cs.max);
      tip.Layout(ctx, desktopTip("Копировать"), [](Ctx& c) { return Spacer(c, 32, 32); });
    }, std::move(ev));
  }
  TipState State() { return tip.area.State(h.clock.Now()); }
};

TEST_F(TipFixture, ShowsAfterTheDelayAndFadesOutThreeSecondsAfterItAppeared) {
  Frame();           // places the area
  Frame(Point{10, 10});  // hover begins
  EXPECT_EQ(State(), TipState::kInvisible);
  ASSERT_TRUE(h.requests.at);
  EXPECT_EQ(*h.requests.at, t0 + TipArea::kHoverDelay);  // one wake for the delay

  h.clock.Advance(TipArea::kHoverDelay);
  Frame();
  EXPECT_EQ(State(), TipState::kAppearing);
  const TimePoint shown = t0 + TipArea::kHoverDelay;
  EXPECT_EQ(tip.shownAt, shown);

  h.clock.Advance(TipArea::kFade);
  Frame();
  EXPECT_EQ(State(), TipState::kVisible);
  // Resting: no frame until the limit.
  EXPECT_FALSE(h.requests.now);
  ASSERT_TRUE(h.requests.at);
  EXPECT_EQ(*h.requests.at, shown + kTipLimit);

  h.clock.Set(shown + kTipLimit);
  Frame();
  EXPECT_EQ(State(), TipState::kDisappearing);
  h.clock.Advance(TipArea::kFade);
  Frame();
  EXPECT_EQ(State(), TipState::kInvisible);
  EXPECT_EQ(tip.shownAt, TimePoint{});

  // Still hovered at 10 s: it does not come back, and nothing wakes the window.
  h.clock.Set(t0 + 10s);
  Frame();
  EXPECT_EQ(State(), TipState::kInvisible);
  EXPECT_FALSE(h.requests.now);
  EXPECT_FALSE(h.requests.at);

  // Leaving and coming back starts a new hover.
  Frame(Point{500, 500});
  Frame(Point{10, 10});
  h.clock.Advance(TipArea::kHoverDelay);
  Frame();
  EXPECT_EQ(State(), TipState::kAppearing);
}

TEST_F(TipFixture, ALateFrameHidesTheTipAtOnce) {
  Frame();
  Frame(Point{10, 10});
  h.clock.Advance(TipArea::kHoverDelay);
  Frame();
  h.clock.Advance(TipArea::kFade);
  Frame();
  ASSERT_EQ(State(), TipState::kVisible);
  // The window was minimised: the next frame comes long after limit + fade.
  h.clock.Advance(kTipLimit + TipArea::kFade + 1s);
  Frame();
  EXPECT_EQ(State(), TipState::kInvisible);
  EXPECT_EQ(tip.shownAt, TimePoint{});
}

TEST_F(TipFixture, LeavingFadesTheTipOut) {
  Frame();
  Frame(Point{10, 10});
  h.clock.Advance(TipArea::kHoverDelay);
  Frame();
  h.clock.Advance(TipArea::kFade);
  Frame();
  ASSERT_EQ(State(), TipState::kVisible);
  Frame(Point{300, 300});
  EXPECT_EQ(State(), TipState::kDisappearing);
  EXPECT_TRUE(h.requests.now);  // the fade draws its frames
}

TEST(TipArea, TurnsAroundMidFade) {
  TipArea a;
  const TimePoint t = FakeClock::kDefaultStart;
  a.Appear(t);
  EXPECT_FLOAT_EQ(a.Alpha(t + TipArea::kFade / 5), 0.2f);
  a.Disappear(t + TipArea::kFade / 5);
  // Fading out from 0.2: gone after a fifth of the fade.
  EXPECT_NEAR(a.Alpha(t + TipArea::kFade / 5 + TipArea::kFade / 10), 0.1f, 1e-4);
  EXPECT_EQ(a.State(t + 2 * TipArea::kFade / 5), TipState::kInvisible);
}

TEST(HoverReveal, TrueForTheFirstThreeSecondsOfEachHover) {
  FrameHarness h;
  hoverReveal r;
  const TimePoint t0 = h.clock.Now();
  auto visible = [&](bool hovered) {
    bool v = false;
    h.Frame([&](Ctx& ctx) { v = r.Visible(hovered, ctx); });
    return v;
  };
  EXPECT_TRUE(visible(true));
  ASSERT_TRUE(h.requests.at);
  EXPECT_EQ(*h.requests.at, t0 + kTipLimit);
  h.clock.Advance(2900ms);
  EXPECT_TRUE(visible(true));
  h.clock.Advance(100ms);
  EXPECT_FALSE(visible(true));
  EXPECT_FALSE(h.requests.at);
  h.clock.Advance(2s);  // hovered for 5 s
  EXPECT_FALSE(visible(true));
  EXPECT_FALSE(visible(false));
  EXPECT_TRUE(visible(true));  // a new hover
}

}  // namespace
}  // namespace nolt::ui
