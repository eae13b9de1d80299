#include "ui/kit/kit_tooltip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "ui_frame_harness.h"
#include "ui_test_util.h"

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
    Frame(std::move(ev));
  }
  void Frame(std::vector<PointerEvent> ev) {
    h.Frame([&](Ctx& ctx) {
      ctx.cs = Constraints::Loose(ctx.cs.max);
      tip.Layout(ctx, desktopTip("Копировать"), [](Ctx& c) { return Spacer(c, 32, 32); });
    }, std::move(ev));
  }
  // A hover that rests until the tip is fully shown.
  void ShowTip() {
    Frame();
    Frame(Point{10, 10});
    h.clock.Advance(TipArea::kHoverDelay);
    Frame();
    h.clock.Advance(TipArea::kFade);
    Frame();
    ASSERT_EQ(State(), TipState::kVisible);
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
  ASSERT_NO_FATAL_FAILURE(ShowTip());
  // The window was minimised: the next frame comes long after limit + fade.
  h.clock.Advance(kTipLimit + TipArea::kFade + 1s);
  Frame();
  EXPECT_EQ(State(), TipState::kInvisible);
  EXPECT_EQ(tip.shownAt, TimePoint{});
}

TEST_F(TipFixture, LeavingFadesTheTipOut) {
  ASSERT_NO_FATAL_FAILURE(ShowTip());
  Frame(Point{300, 300});
  EXPECT_EQ(State(), TipState::kDisappearing);
  EXPECT_TRUE(h.requests.now);  // the fade draws its frames
}

// A press on the content (a button that opens a menu) takes the tip away at
// once, and the same hover does not bring it back.
TEST_F(TipFixture, APressHidesTheTipForTheRestOfTheHover) {
  auto press = [&] { Frame({testing::Press(Point{10, 10}), testing::Release(Point{10, 10})}); };
  ASSERT_NO_FATAL_FAILURE(ShowTip());
  press();
  EXPECT_EQ(State(), TipState::kInvisible);
  h.clock.Advance(TipArea::kHoverDelay + TipArea::kFade);
  Frame();
  EXPECT_EQ(State(), TipState::kInvisible);

  // Pressed before the delay ended: it never shows in that hover either.
  Frame(Point{500, 500});
  Frame(Point{10, 10});
  press();
  h.clock.Advance(TipArea::kHoverDelay + TipArea::kFade);
  Frame();
  EXPECT_EQ(State(), TipState::kInvisible);
  EXPECT_FALSE(h.requests.at);  // nothing left to wake for

  // A new hover shows it again.
  Frame(Point{500, 500});
  Frame(Point{10, 10});
  h.clock.Advance(TipArea::kHoverDelay);
  Frame();
  EXPECT_EQ(State(), TipState::kAppearing);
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

// The filled rectangles of a frame's ops in window pixels, deferred ones
// included (they run last, at the offset in force where they were deferred).
std::vector<Rect> FilledRects(const Ops& ops) {
  std::vector<Rect> out;
  std::vector<std::pair<int32_t, Point>> deferred;
  std::vector<Point> offsets{{0, 0}};
  const auto& list = ops.ops();
  std::function<void(int32_t, int32_t)> run = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
      const Op& op = list[size_t(i)];
      const Point off = offsets.back();
      switch (op.kind) {
        case OpKind::kMacro: i = op.i0 - 1; break;
        case OpKind::kCall:
          offsets.push_back(off + Point{op.f0, op.f1});
          run(op.i0 + 1, list[size_t(op.i0)].i0);
          offsets.pop_back();
          break;
        case OpKind::kDefer: deferred.emplace_back(op.i0, off); break;
        case OpKind::kPushOffset: offsets.push_back(off + Point{op.r.x0, op.r.y0}); break;
        case OpKind::kPopOffset: offsets.pop_back(); break;
        case OpKind::kFillRect: out.push_back(op.r.Offset(off)); break;
        default: break;
      }
    }
  };
  run(0, int32_t(list.size()));
  for (size_t k = 0; k < deferred.size(); ++k) {
    offsets = {deferred[k].second};
    run(deferred[k].first + 1, list[size_t(deferred[k].first)].i0);
  }
  return out;
}

// A 32 px button at a spot of an 800 x 600 window with a shown tip.
struct TipPlaceFixture : ::testing::Test {
  FrameHarness h;
  hoverTip tip;

  TipPlaceFixture() { h.kit.fonts = &testing::SharedFonts(); }
  // Where the tip of the button at `at` shows; nullopt when it does not.
  std::optional<Rect> TipAt(Point at, bool above, std::string_view text = "Скопировать сообщение") {
    tip = hoverTip{};
    TipStyle style = desktopTip(text);
    style.above = above;
    auto frame = [&](std::vector<PointerEvent> ev) {
      h.Frame([&](Ctx& ctx) {
        ctx.cs = Constraints::Loose(ctx.cs.max);
        ctx.ops->PushOffset(at);
        tip.Layout(ctx, style, [](Ctx& c) { return Spacer(c, 32, 32); });
        ctx.ops->PopOffset();
      }, std::move(ev));
    };
    frame({});
    frame({FrameHarness::Move(at + Point{4, 10})});
    h.clock.Advance(TipArea::kHoverDelay);
    frame({});
    h.clock.Advance(TipArea::kFade);
    frame({});
    const std::vector<Rect> rects = FilledRects(h.ops);
    if (rects.empty()) return std::nullopt;
    return rects.front();  // the tip's body
  }
};

TEST_F(TipPlaceFixture, TipsStayInsideTheWindowAndGoAboveWhenAsked) {
  constexpr float kGap = 4;
  // In the open: below the button, at its left edge.
  auto r = TipAt({100, 100}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x0, 100);
  EXPECT_EQ(r->y0, 100 + 32 + kGap);
  // At the right edge: moved left, whole.
  r = TipAt({790, 100}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x1, 800);
  EXPECT_GT(r->x1 - r->x0, 60);  // the text is not cut
  // At the bottom: above the button.
  r = TipAt({100, 560}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->y1, 560 - kGap);
  // Asked to go above (its button opened something below it) ...
  r = TipAt({100, 100}, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->y1, 100 - kGap);
  // ... but below when there is no room above.
  r = TipAt({100, 2}, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->y0, 2 + 32 + kGap);
}

}  // namespace
}  // namespace nolt::ui
