/*
 * Lays out small test widgets through a harness context and checks the pointer areas that the
 * replay of the recorded ops yields, matching each area to its widget by tag address. The layout
 * tests compare sizes, received constraints and window rectangles. The input tests run frame by
 * frame: events given to a frame are hit-tested against areas placed by the frame before, so a
 * test must place its widget once before a press can land on it.
 */
#include <gtest/gtest.h>

#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_widgets.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::KitHarness;
using testing::Press;
using testing::Release;

// A widget of a fixed natural size that records the constraints it got and
// places a pointer area over itself, so the replay shows where it went.
struct Box {
  Size size;
  // Holds the constraints of the latest call only; laying the box out again overwrites them.
  Constraints got{};
  Dims operator()(Ctx& c) {
    got = c.cs;
    const Size s = c.cs.Constrain(size);
    // The box's own address is the tag that PlacedRect() looks for, so a Box must stay at one
    // address from layout until lookup.
    c.ops->AddArea(Rect::Of({0, 0}, s), this, 0);
    return Dims{s};
  }
};

// Captures by reference: a copied Box would tag its area with another address and keep the
// received constraints to itself. The box has to outlive the widget.
Widget Ref(Box& b) {
  return [&b](Ctx& c) { return b(c); };
}

// Where each box ended up on the window.
Rect PlacedRect(const std::vector<Area>& areas, const Box& b) {
  // The first match wins, so a box that was placed twice reports only its first area.
  for (const Area& a : areas) {
    if (a.tag == &b) return a.rect;
  }
  // A box without an area gives a rectangle that no test expects, so the comparison fails with a
  // readable value.
  return Rect{-1, -1, -1, -1};
}

std::vector<Area> Replay(const KitHarness& h) { return h.ops.Replay(nullptr, Rect{0, 0, 1e5f, 1e5f}); }

TEST(UiLayout, FlexedChildrenShareTheRoomLeftByRigidOnesByWeight) {
  KitHarness h;
  Ctx ctx = h.Make({300, 100});
  ctx.cs.min.w = 300;
  // The flexed boxes have a natural width of 0, so whatever width they end up with comes from
  // their weights.
  Box rigid{{50, 20}}, one{{0, 10}}, two{{0, 30}};
  const Dims d = Flex{Axis::kHorizontal}.Layout(ctx, {Rigid(Ref(rigid)), Flexed(1, Ref(one)), Flexed(2, Ref(two))});
  const auto areas = Replay(h);
  // 250 px left: the first ends at 83 (of 83.33), the second fills the rest.
  EXPECT_EQ(PlacedRect(areas, rigid), (Rect{0, 0, 50, 20}));
  EXPECT_EQ(PlacedRect(areas, one), (Rect{50, 0, 133, 10}));
  EXPECT_EQ(PlacedRect(areas, two), (Rect{133, 0, 300, 30}));
  // Along the row a flexed child gets equal minimum and maximum, which forces its share on it;
  // across the row it stays free between 0 and 100.
  EXPECT_EQ(one.got, (Constraints{{83, 0}, {83, 100}}));
  // Two thirds of 250 would be 166.67; the last child takes 250 - 83 = 167 instead, so rounding
  // leaves no gap at the end of the row.
  EXPECT_EQ(two.got.min.w, 167);
  EXPECT_EQ(d.size, (Size{300, 30}));
}

TEST(UiLayout, RigidChildrenGetTheRoomTheEarlierOnesLeft) {
  KitHarness h;
  Ctx ctx = h.Make({100, 100});
  Box a{{70, 10}}, b{{70, 10}}, c{{70, 10}};
  // Each box takes 10 px of height, so the maximum offered to the next one falls from 100 to 90 to
  // 80.
  const Dims d = Flex{Axis::kVertical}.Layout(ctx, {Rigid(Ref(a)), Rigid(Ref(b)), Rigid(Ref(c))});
  EXPECT_EQ(a.got.max.h, 100);
  EXPECT_EQ(b.got.max.h, 90);
  EXPECT_EQ(c.got.max.h, 80);
  EXPECT_EQ(d.size, (Size{70, 30}));
}

TEST(UiLayout, CrossAxisAlignmentAndSpacing) {
  struct Case {
    Align align;
    Spacing spacing;
    // Expected place of the 20 x 10 box. The row is 40 px high, so 30 px are spare across it: 15
    // above for kMiddle, 30 for kEnd. Along it 200 - 40 = 160 px are spare: all in front for
    // kStart, 80 in front for kSides.
    Rect small;
  } cases[] = {{Align::kStart, Spacing::kEnd, {0, 0, 20, 10}},
               {Align::kMiddle, Spacing::kEnd, {0, 15, 20, 25}},
               {Align::kEnd, Spacing::kEnd, {0, 30, 20, 40}},
               {Align::kStart, Spacing::kStart, {160, 0, 180, 10}},
               {Align::kStart, Spacing::kSides, {80, 0, 100, 10}}};
  for (const auto& c : cases) {
    KitHarness h;
    Ctx ctx = h.Make({200, 100});
    // The spacing needs spare width to hand out; without this minimum the row could shrink to the
    // 40 px of its children.
    ctx.cs.min.w = 200;
    Box small{{20, 10}}, tall{{20, 40}};
    Flex{Axis::kHorizontal, c.align, c.spacing}.Layout(ctx, {Rigid(Ref(small)), Rigid(Ref(tall))});
    EXPECT_EQ(PlacedRect(Replay(h), small), c.small) << int(c.align) << "/" << int(c.spacing);
    EXPECT_EQ(small.got.min.h, 0);
  }
}

TEST(UiLayout, ColumnAndRowPutExactlyTheGapsBetweenWidgets) {
  // One widget checks that no gap is added at the ends; three give 3 * 20 + 2 * 10 = 80 px, with
  // tops at 0, 30 and 60.
  for (int n : {1, 3}) {
    KitHarness h;
    Ctx ctx = h.Make({500, 500}, 2);  // gaps in dp: 5 dp = 10 px
    // Sized once and not grown afterwards, because the widgets hold references to its elements.
    std::vector<Box> boxes(size_t(n), Box{{30, 20}});
    std::vector<Widget> ws;
    for (Box& b : boxes) ws.push_back(Ref(b));
    const Dims col = column(ctx, 5, ws);
    EXPECT_EQ(col.size, (Size{30, 20 * n + 10 * (n - 1)}));
    const auto areas = Replay(h);
    for (int i = 0; i < n; ++i) EXPECT_EQ(PlacedRect(areas, boxes[size_t(i)]).y0, float(i * 30));
    h.ops.Reset();
    const Dims r = row(ctx, 5, ws);
    EXPECT_EQ(r.size, (Size{30 * n + 10 * (n - 1), 20}));
  }
}

TEST(UiLayout, RowCentresItsWidgetsVertically) {
  KitHarness h;
  Ctx ctx = h.Make({500, 500});
  Box small{{10, 10}}, tall{{10, 30}};
  // The row is as high as its tallest child, so the small box starts at (30 - 10) / 2 = 10.
  row(ctx, 0, {Ref(small), Ref(tall)});
  EXPECT_EQ(PlacedRect(Replay(h), small), (Rect{0, 10, 10, 20}));
}

TEST(UiLayout, InsetsShrinkTheRoomAndShiftTheChild) {
  KitHarness h;
  Ctx ctx = h.Make({100, 80}, 2);
  ctx.cs.min = {50, 50};
  Box b{{10, 10}};
  const Dims d = Inset(ctx, Edges{1, 2, 3, 4}, Ref(b));  // px: 2, 4, 6, 8
  // The sides take 6 + 8 = 14 px of width and 2 + 4 = 6 px of height from both minimum and
  // maximum: 50 x 50 becomes 36 x 44, and 100 x 80 becomes 86 x 74. The 10 x 10 box grows to that
  // minimum, and adding the edges back gives 50 x 50.
  EXPECT_EQ(b.got, (Constraints{{36, 44}, {86, 74}}));
  EXPECT_EQ(PlacedRect(Replay(h), b), (Rect{6, 2, 42, 46}));
  EXPECT_EQ(d.size, (Size{50, 50}));
}

TEST(UiLayout, StackSizesByStackedChildrenAndExpandsTheOthers) {
  KitHarness h;
  Ctx ctx = h.Make({300, 300});
  Box base{{100, 60}}, cover{{0, 0}}, badge{{20, 20}};
  // Only the stacked children set the size, 100 x 60. The expanded one gets it as its minimum,
  // which is why a box of natural size 0 covers the whole stack. The badge goes to the lower right
  // corner, at 100 - 20 = 80 and 60 - 20 = 40.
  const Dims d = Stack(ctx, Direction::kSE, {Stacked(Ref(base)), Expanded(Ref(cover)), Stacked(Ref(badge))});
  EXPECT_EQ(d.size, (Size{100, 60}));
  EXPECT_EQ(cover.got.min, (Size{100, 60}));
  const auto areas = Replay(h);
  EXPECT_EQ(PlacedRect(areas, cover), (Rect{0, 0, 100, 60}));
  EXPECT_EQ(PlacedRect(areas, badge), (Rect{80, 40, 100, 60}));
}

TEST(UiLayout, RecordingsReplayWhereTheyArePlacedAndDeferredOnTop) {
  KitHarness h;
  Ctx ctx = h.Make({500, 500});
  Box inner{{10, 10}}, deferred{{5, 5}}, later{{10, 10}};
  // The deferred call sits inside the recording, so each placement of the recording brings its own
  // deferred area.
  const Recording r = Record(ctx, [&](Ctx& c) {
    deferAt(c, {1, 2}, Constraints::Exact({5, 5}), Ref(deferred));
    return inner(c);
  });
  h.ops.PushOffset({100, 0});
  Place(ctx, r, {0, 50});
  Place(ctx, r, {20, 50});  // placed twice
  h.ops.PopOffset();
  later(ctx);
  const auto areas = Replay(h);
  ASSERT_EQ(areas.size(), 5u);
  EXPECT_EQ(areas[0].rect, (Rect{100, 50, 110, 60}));
  EXPECT_EQ(areas[1].rect, (Rect{120, 50, 130, 60}));
  EXPECT_EQ(areas[2].tag, &later);
  // Deferred content comes after everything, with the offset of its call.
  EXPECT_EQ(areas[3].rect, (Rect{101, 52, 106, 57}));
  // The offsets add up: 100 pushed, 20 from the second placement and 1 from the deferred call give
  // x = 121; 50 + 2 give y = 52.
  EXPECT_EQ(areas[4].rect, (Rect{121, 52, 126, 57}));
}

TEST(UiLayout, ClipsLimitAreas) {
  KitHarness h;
  Ctx ctx = h.Make({500, 500});
  Box b{{100, 100}};
  h.ops.PushClip(Rect{0, 0, 40, 30});
  b(ctx);
  h.ops.PopClip();
  EXPECT_EQ(PlacedRect(Replay(h), b), (Rect{0, 0, 40, 30}));
}

// [SECTION] Input against the previous frame

struct ClickHarness : KitHarness {
  // Lives across frames, so a press in one frame can meet its release in a later one. Its address
  // is also the tag of the area.
  Clickable click;
  Size at{10, 10};
  // One frame with the clickable at (10, 10), 50 x 20 px.
  int Frame(std::vector<PointerEvent> events, bool blocked = false, const void* dismiss = nullptr) {
    // The events go in before this frame places anything, so they meet the areas of the previous
    // frame.
    NextFrame(std::move(events));
    Ctx ctx = Make({500, 500});
    if (blocked) ctx = ctx.Blocked();
    const int clicks = click.Clicks(ctx);
    ops.PushOffset({10, 10});
    clickable(ctx, click, [](Ctx&) { return Dims{{50, 20}}; });
    ops.PopOffset();
    // Placed after the clickable, so it lies above it.
    if (dismiss != nullptr) passThroughArea(ctx, dismiss, {500, 500});
    return clicks;
  }
};

TEST(UiInput, ClicksAreHitTestedAgainstThePreviousFrame) {
  ClickHarness h;
  // The clickable covers x 10 to 60 and y 10 to 30: (20, 15) is inside, (200, 15) outside.
  EXPECT_EQ(h.Frame({Press({20, 15}), Release({20, 15})}), 0);  // nothing placed yet
  EXPECT_EQ(h.Frame({Press({20, 15}), Release({20, 15})}), 1);
  EXPECT_EQ(h.Frame({Press({20, 15}), Release({200, 15})}), 0);  // released outside
  EXPECT_EQ(h.Frame({Press({200, 15}), Release({20, 15})}), 0);  // pressed outside
  EXPECT_EQ(h.Frame({Press({20, 15}, Button::kSecondary), Release({20, 15}, Button::kSecondary)}), 0);
  // A press in one frame and the release in the next is one click.
  EXPECT_EQ(h.Frame({Press({20, 15})}), 0);
  EXPECT_EQ(h.Frame({Release({25, 15})}), 1);
}

// A press the window loses (its focus, or the pointer once no button is
// held) ends as a cancelled release outside its area: no click.
TEST(UiInput, ALostPressEndsAsACancelledRelease) {
  auto event = [](PointerEvent::Kind kind, uint8_t buttons) {
    PointerEvent e;
    e.kind = kind;
    e.buttons = buttons;
    return e;
  };
  const struct {
    const char* what;
    PointerEvent e;
    bool cancels;
  } cases[] = {
      {"the focus lost", event(PointerEvent::kCancel, 1), true},
      {"left with no button held", event(PointerEvent::kLeave, 0), true},
      {"left with the button held", event(PointerEvent::kLeave, 1), false},
  };
  for (const auto& c : cases) {
    ClickHarness h;
    h.Frame({});
    EXPECT_EQ(h.Frame({Press({20, 15})}), 0) << c.what;
    // Calls NextFrame() directly, because Frame() would ask the clickable for its clicks before
    // Take() could see the events.
    h.NextFrame({c.e});
    const std::vector<PointerEvent> got = h.input.Take(&h.click);
    if (!c.cancels) {
      EXPECT_TRUE(got.empty()) << c.what;
      EXPECT_EQ(h.Frame({Release({20, 15})}), 1) << c.what << ": the release still clicks";
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].kind, PointerEvent::kRelease) << c.what;
    EXPECT_TRUE(got[0].cancelled) << c.what;
    EXPECT_FALSE(got[0].inside) << c.what;
    EXPECT_EQ(h.Frame({Release({20, 15})}), 0) << c.what << ": a later release belongs to no press";
  }
}

TEST(UiInput, HoverFollowsThePointerAndNotUnderModal) {
  ClickHarness h;
  h.Frame({});
  PointerEvent move;
  move.pos = {30, 20};
  h.Frame({move});
  Ctx ctx = h.Make({500, 500});
  EXPECT_TRUE(h.click.Hovered(ctx));
  EXPECT_FALSE(h.click.Hovered(ctx.Blocked()));
  EXPECT_EQ(h.input.CursorShape(), Cursor::kHand);
  PointerEvent leave;
  leave.kind = PointerEvent::kLeave;
  h.Frame({leave});
  EXPECT_FALSE(h.click.Hovered(ctx));
}

TEST(UiInput, BlockedAreasSwallowPressesAndPassThroughAreasShareThem) {
  ClickHarness h;
  int dismiss = 0;
  h.Frame({}, true);
  EXPECT_EQ(h.Frame({Press({20, 15}), Release({20, 15})}, true), 0);
  // A window-wide pass-through area above the clickable: both get the press.
  h.Frame({}, false, &dismiss);
  EXPECT_EQ(h.Frame({Press({20, 15}), Release({20, 15})}, false, &dismiss), 1);
  h.NextFrame({Press({20, 15}), Release({20, 15})});
  const auto presses = h.input.Take(&dismiss);
  // Two events, the press and release of this frame: the pair sent in the frame before was not
  // taken for this tag and has not piled up.
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].kind, PointerEvent::kPress);
}

TEST(UiInput, SecondaryClickTakesEveryPressOfTheTag) {
  KitHarness h;
  int tag = 0;
  Ctx ctx = h.Make({500, 500});
  pointerArea(ctx, &tag, [](Ctx&) { return Dims{{100, 100}}; });
  h.NextFrame({Press({5, 5}), Press({5, 5}, Button::kSecondary)});
  ctx = h.Make({500, 500});
  // The first call also uses up the primary press, so the second finds nothing left.
  EXPECT_TRUE(secondaryClicked(&tag, ctx));
  EXPECT_FALSE(secondaryClicked(&tag, ctx));
}

TEST(UiInput, KeyPressesAreTakenByKeyAndModifiers) {
  Input in;
  in.BeginFrame({}, {{Key::kReturn, true, kModCtrl}, {Key::kReturn, true, kModCtrl | kModShift},
                     {Key::kKeypadEnter, true, kModCtrl}, {Key::kReturn, false, kModCtrl}});
  // One of the four entries counts: the modifiers must match exactly, so Ctrl+Shift does not pass
  // for Ctrl, the keypad key is a key of its own, and a key release is no press.
  EXPECT_EQ(in.TakeKeyPresses(Key::kReturn, kModCtrl), 1);
  EXPECT_EQ(in.TakeKeyPresses(Key::kReturn, kModCtrl), 0);
  EXPECT_EQ(in.keys().size(), 2u);
}

}  // namespace
}  // namespace nolt::ui
