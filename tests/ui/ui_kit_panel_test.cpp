/*
 * Draws panel widgets into a recording harness and compares the sizes they return and the ops they
 * record with exact pixel values. Each test takes a Ctx from KitHarness::Make with the room as its
 * size, calls the widget, then reads the ops back by kind. Ops pile up in a harness until they are
 * reset, so a count or an index covers everything drawn so far, and a second harness starts from
 * none. Positions and click targets are read from the pointer areas that replaying the ops
 * returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_widgets.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::KitHarness;

TEST(UiPanelKit, FadeScalesAlphaRoundingDown) {
  const Color c = rgb(0x102030);
  EXPECT_EQ(fade(c, 140).a, 140);
  EXPECT_EQ(fade(c, 255), c);
  EXPECT_EQ(fade(c, 0).a, 0);
  // The colour's own alpha is scaled, not replaced; replacing it would give 120.
  EXPECT_EQ(fade(c.WithAlpha(100), 120).a, 47);  // 100 * 120 / 255 = 47.05
  EXPECT_EQ(fade(c, 140).r, c.r);
}

TEST(UiPanelKit, ToneFacesWithHoverAndDisabled) {
  const Palette& p = kDarkPalette;
  // Unknown tones draw as plain.
  for (int tone : {7, -1}) EXPECT_EQ(wsStyleFace(p, tone), wsStyleFace(p, wsPlain)) << tone;
  // Tones 2 and 100 have faces of their own further down, and 3 and 4 lie between them, so a
  // fallback that only tests for a tone above the largest would miss them.
  for (int tone : {3, 4, -1}) EXPECT_EQ(taskButtonFace(p, tone), taskButtonFace(p, 0)) << tone;
  // Hovered accent: one eighth toward AccentInk.
  const ButtonFace accent = faceState(p, wsStyleFace(p, wsAccent), true, true);
  // Written as numbers, so a change to the palette or to the blend shows up here.
  EXPECT_EQ(accent.fill, (Color{18, 165, 227, 255}));
  // Hovered buttons without a fill show Card2.
  for (int tone : {wsPlain, wsDanger, wsLink}) {
    // The last two arguments of faceState are hovered and enabled.
    const ButtonFace f = faceState(p, wsStyleFace(p, tone), true, true);
    EXPECT_EQ(f.fill, p.Card2) << tone;
  }
  EXPECT_EQ(wsStyleFace(p, wsLink).border.a, 0);
  // Disabled plain: border 120, text 110; hover changes nothing.
  const ButtonFace off = faceState(p, wsStyleFace(p, wsPlain), true, false);
  EXPECT_EQ(off.border, p.Line.WithAlpha(120));
  EXPECT_EQ(off.text, p.Fg.WithAlpha(110));
  EXPECT_EQ(off.fill.a, 0);
  // Disabled tone-2 task button: border 150/255 of Red, dimmed again.
  const ButtonFace danger = faceState(p, taskButtonFace(p, 2), false, false);
  // The disabled state scales the alpha the face already has: 150 * 120 / 255 = 70.6, cut to 70.
  EXPECT_EQ(danger.border.a, 150 * 120 / 255);
  EXPECT_EQ(danger.text, p.Red.WithAlpha(110));
  // Hovered tone 100: Red toward AccentInk.
  EXPECT_EQ(faceState(p, taskButtonFace(p, 100), true, true).fill, BlendHover(p.Red, p.AccentInk));
}

// The outline is no stroke: the whole box is filled with the border colour, then the box less one
// pixel on each side with the inner colour. So fills[0] is the border and fills[1] the inside, in
// that order.
TEST(UiPanelKit, PlainButtonShowsCardInsideItsBorder) {
  KitHarness h;
  Ctx ctx = h.Make({400, 100});
  Clickable click;
  const Dims d = wsButtonBox(ctx, click, "Обновить", wsPlain, true);
  const auto fills = h.OpsOf(OpKind::kFillRect);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].color, kDarkPalette.Line.U32());
  EXPECT_EQ(fills[0].f0, 9);
  // The plain face has no fill of its own; without Card painted here the whole button would show
  // in the border colour.
  EXPECT_EQ(fills[1].color, kDarkPalette.Card.U32());
  EXPECT_EQ(fills[1].r, (Rect{1, 1, float(d.size.w - 1), float(d.size.h - 1)}));
  // One less than the outer radius of 9, which keeps the border even round the corners.
  EXPECT_EQ(fills[1].f0, 8);
}

// Each pair shares one label, so the width of the text, which depends on the font, drops out of
// the difference.
TEST(UiPanelKit, WarningButtonIsWiderByIconAndGap) {
  KitHarness h;
  Ctx ctx = h.Make({600, 100});
  Clickable a, b;
  const Dims amber = wsButtonBox(ctx, a, "Лимит", wsAmber, true);
  const Dims warn = wsButtonBox(ctx, b, "Лимит", wsAmberWarning, true);
  EXPECT_EQ(warn.size.w - amber.size.w, 16 + 6);
  KitHarness k;
  Ctx c2 = k.Make({600, 100});
  Clickable x, y;
  const Dims with_icon = taskButton(c2, x, &iconRefresh, "Ревью", 0, true);
  const Dims without = taskButton(c2, y, nullptr, "Ревью", 0, true);
  EXPECT_EQ(with_icon.size.w - without.size.w, 15 + 6 - 3);  // icon, gap, 10 dp left inset instead of 13
}

TEST(UiPanelKit, FocusRingFollowsFocusAndInput) {
  KitHarness h;
  Ctx ctx = h.Make({400, 100});
  // A box without width or height gets no ring.
  wsFocusRing(ctx, Size{0, 10});
  wsFocusRing(ctx, Size{10, 0});
  EXPECT_TRUE(h.OpsOf(OpKind::kPaint).empty());
  Clickable click;
  // Focus is matched by the address of the Clickable.
  h.kit.focusTag = &click;
  const Widget box = [](Ctx&) { return Dims{{40, 20}}; };
  wsClickable(ctx, click, box);
  EXPECT_EQ(h.OpsOf(OpKind::kPaint).size(), 1u);
  // The tag still matches, but a blocked context draws no ring: the count, which runs over all ops
  // so far, stays at 1.
  Ctx blocked = ctx.Blocked();
  wsClickable(blocked, click, box);
  EXPECT_EQ(h.OpsOf(OpKind::kPaint).size(), 1u);
  // A disabled task button takes no focus ring either.
  taskButton(ctx, click, nullptr, "Отмена", 2, false);
  EXPECT_EQ(h.OpsOf(OpKind::kPaint).size(), 1u);
}

TEST(UiPanelKit, RadioDotRingAndInnerDot) {
  KitHarness h;
  Ctx ctx = h.Make({100, 100});
  EXPECT_EQ(radioDot(ctx, false, false).size, (Size{16, 16}));
  auto rings = h.OpsOf(OpKind::kRing);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0].color, kDarkPalette.Muted.WithAlpha(110).U32());
  EXPECT_TRUE(h.OpsOf(OpKind::kEllipse).empty());
  radioDot(ctx, true, true);
  const auto dots = h.OpsOf(OpKind::kEllipse);
  ASSERT_EQ(dots.size(), 1u);
  // The 8 pixel dot sits in the middle of the 16 pixel ring: (16 - 8) / 2 = 4, so it spans 4 to
  // 12.
  EXPECT_EQ(dots[0].r, (Rect{4, 4, 12, 12}));
  EXPECT_EQ(dots[0].color, kDarkPalette.Accent.U32());
}

TEST(UiPanelKit, RowFillerPushesLaterChildrenRight) {
  // Positions read from the pointer areas of the children.
  KitHarness h;
  Ctx ctx = h.Make({300, 100});
  Clickable a, b;
  const Widget A = [&](Ctx& c) { return clickable(c, a, [](Ctx&) { return Dims{{40, 10}}; }); };
  const Widget B = [&](Ctx& c) { return clickable(c, b, [](Ctx&) { return Dims{{50, 10}}; }); };
  // The empty Widget is the filler. It takes the room left over, so the row is 300 wide and B
  // starts at 300 - 50 = 250.
  EXPECT_EQ(wsRow({A, Widget{}, B}, 8)(ctx).size.w, 300);
  auto areas = h.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].rect.x0, 0);
  EXPECT_EQ(areas[1].rect.x0, 250);
  // Otherwise the areas of the first row would be replayed together with those of the next.
  h.ops.Reset();
  wsRow({A, B}, 8)(ctx);
  areas = h.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
  // No filler: A's 40 and the gap of 8.
  EXPECT_EQ(areas[1].rect.x0, 48);
  // wsLine without a leading widget starts at the left edge.
  h.ops.Reset();
  wsLine({}, A, {B})(ctx);
  areas = h.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
  EXPECT_EQ(areas[0].rect.x0, 0);
  EXPECT_EQ(areas[1].rect.x0, 250);
  h.ops.Reset();
  wsLine(A, B, {})(ctx);
  areas = h.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
  // After a leading widget wsLine leaves 10 of its own: 40 + 10 = 50.
  EXPECT_EQ(areas[1].rect.x0, 50);
}

// Fractions below 0 and NaN count as empty and 1.5 as full. A hundredth of 200 would be 2 pixels,
// but the fill is never narrower than the bar is high, 8. The marks stand at 70 and 90 percent of
// the width, 140 and 180.
TEST(UiPanelKit, BarFillAndMarks) {
  struct Case {
    double fraction;
    int fills;  // track + fill + two marks
    float fill_w;
  } cases[] = {
      {0, 3, 0},
      {-1, 3, 0},
      {std::numeric_limits<double>::quiet_NaN(), 3, 0},
      {1.5, 4, 200},
      {0.01, 4, 8},
      {0.5, 4, 100},
  };
  for (const Case& c : cases) {
    KitHarness h;
    Ctx ctx = h.Make({200, 100});
    EXPECT_EQ(wsBar(c.fraction, kDarkPalette.Green)(ctx).size, (Size{200, 8}));
    const auto fills = h.OpsOf(OpKind::kFillRect);
    ASSERT_EQ(int(fills.size()), c.fills) << c.fraction;
    // An empty bar records no fill op, and fills[1] is then the first mark.
    if (c.fills == 4) {
      EXPECT_EQ(fills[1].r.x1, c.fill_w) << c.fraction;
    }
    // Counted from the end, because the optional fill shifts the marks. A mark is 2 wide and
    // stands out 3 above and below the bar: -3 and 8 + 3.
    EXPECT_EQ(fills[c.fills - 2].r, (Rect{140, -3, 142, 11}));
    EXPECT_EQ(fills[c.fills - 1].r.x0, 180);
  }
}

TEST(UiPanelKit, StatsShareTheWidth) {
  KitHarness h;
  Ctx ctx = h.Make({320, 200});
  wsStats({{"a", "1"}, {"b", "2"}, {"c", "3"}})(ctx);
  const auto fills = h.OpsOf(OpKind::kFillRect);
  ASSERT_EQ(fills.size(), 3u);
  // Two gaps of 10 leave 300 for three cells.
  for (const Op& f : fills) EXPECT_EQ(f.r.x1 - f.r.x0, 100);
  KitHarness k;
  Ctx c2 = k.Make({320, 200});
  EXPECT_EQ(wsStats({})(c2).size, (Size{0, 0}));
  EXPECT_TRUE(k.ops.ops().empty());
}

// A trailing widget brings the header even when the title is empty: it adds 40 + 9, from 47 to 96.
// The card takes the whole width though its body asks for 10.
TEST(UiPanelKit, CardHeaderOnlyWithTitleOrTrailing) {
  const Widget body = [](Ctx&) { return Dims{{10, 20}}; };
  const Widget trailing = [](Ctx&) { return Dims{{30, 40}}; };
  KitHarness h;
  Ctx ctx = h.Make({300, 400});
  // No header: 13 + 20 + 14.
  EXPECT_EQ(wsCardTone(kDarkPalette.Line, "", {}, {body})(ctx).size, (Size{300, 47}));
  // Header of the trailing widget's height, 9 dp, body.
  EXPECT_EQ(wsCardTone(kDarkPalette.Line, "", trailing, {body})(ctx).size, (Size{300, 13 + 40 + 9 + 20 + 14}));
}

TEST(UiPanelKit, SegmentsSelectExactlyAndDropBusyClicks) {
  KitHarness h;
  std::map<std::string, Clickable> buttons;
  std::vector<std::string> picked;
  const std::vector<SegmentOption> opts{{"a", "Первый"}, {"b", "Второй"}};
  auto frame = [&](bool busy, std::vector<PointerEvent> ev) {
    h.NextFrame(std::move(ev));
    Ctx ctx = h.Make({400, 100});
    wsSegments(buttons, busy, "tab:", opts, "A", [&](const std::string& id) { picked.push_back(id); })(ctx);
  };
  frame(false, {});
  // "A" differs in case from "a": no segment is selected, so no Card2 fill.
  for (const Op& f : h.OpsOf(OpKind::kFillRect)) EXPECT_NE(f.color, kDarkPalette.Card2.U32());
  const auto areas = h.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
  ASSERT_EQ(areas.size(), 2u);
  // The key is the prefix and the option's id. std::map keeps its entries in place, so the address
  // can serve as the tag from frame to frame.
  EXPECT_EQ(areas[1].tag, &buttons["tab:b"]);
  const Point at{areas[1].rect.x0 + 2, areas[1].rect.y0 + 2};
  frame(true, {testing::Press(at), testing::Release(at)});
  // An idle frame without events: a click made while busy must be dropped, not kept for later.
  frame(false, {});
  EXPECT_TRUE(picked.empty());
  frame(false, {testing::Press(at), testing::Release(at)});
  EXPECT_EQ(picked, (std::vector<std::string>{"b"}));
}

TEST(UiPanelKit, MenuPillOpenAndDot) {
  KitHarness h;
  Ctx ctx = h.Make({400, 100});
  Clickable click;
  const Dims plain = menuPillButton(ctx, click, iconWrench, "Инструменты", "Инструменты", nullptr, true);
  const auto fills = h.OpsOf(OpKind::kFillRect);
  ASSERT_GE(fills.size(), 2u);
  EXPECT_EQ(fills[1].color, kDarkPalette.Card2.U32());
  h.ops.Reset();
  const Color green = kDarkPalette.Green;
  const Dims dotted = menuPillButton(ctx, click, iconWrench, "Инструменты", "Инструменты", &green, false);
  EXPECT_EQ(h.OpsOf(OpKind::kFillRect)[1].color, kDarkPalette.Card.U32());
  // The two calls also differ in the open flag, so this shows that being open adds no width; only
  // the dot and its gap do.
  EXPECT_EQ(dotted.size.w - plain.size.w, 6 + 7);
}

}  // namespace
}  // namespace nolt::ui
