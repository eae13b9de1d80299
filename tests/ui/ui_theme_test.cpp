/*
 * Checks how the interface gets its colours and scale: the theme string picks one of two palettes,
 * the brand colours feed those palettes, and buttons, hover fills and selections take their
 * colours from the palette they are drawn with. The plain checks call the functions directly, the
 * button checks draw through KitHarness and read the colours back from the recorded ops, and the
 * last test switches the theme of an app built by the fixture.
 */
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_theme.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::KitHarness;

// Addresses are compared, so PaletteFor has to hand out the shared constants themselves, not
// copies. An empty name, an unknown one, or "light " with a trailing blank falls back to dark.
TEST(UiTheme, PaletteChoiceIsExactLowerCaseLight) {
  struct Case {
    const char* theme;
    bool light;
  } cases[] = {{"light", true}, {"Light", false}, {"LIGHT", false}, {"", false},
               {"dark", false}, {"light ", false}, {"sepia", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_EQ(&PaletteFor(c.theme), c.light ? &kLightPalette : &kDarkPalette);
    EXPECT_EQ(IsLight(PaletteFor(c.theme)), c.light);
  }
}

TEST(UiTheme, BrandColoursCarryIntoThePalettes) {
  EXPECT_EQ(kDarkPalette.Bg, kBrandInk);
  EXPECT_EQ(kDarkPalette.AccentInk, kBrandInk);
  EXPECT_EQ(kLightPalette.Fg, kBrandInk);
  EXPECT_EQ(kLightPalette.Accent, kBrandBlue);
  EXPECT_EQ(kLightPalette.Link, kBrandBlue);
  EXPECT_EQ(kDarkPalette.Accent, kBrandSky);
  EXPECT_EQ(kDarkPalette.Link, kBrandSky);
  EXPECT_EQ(kLightPalette.Muted, kBrandSlate);
  EXPECT_EQ(kDarkPalette.Muted, kBrandMist);
  EXPECT_EQ(kLightPalette.Red, rgb(0xC5392E));
  // Red lands in the lowest byte and the opaque alpha in the highest: 0B, 1B, 2E becomes FF 2E 1B
  // 0B.
  EXPECT_EQ(rgb(0x0B1B2E).U32(), 0xFF2E1B0Bu);  // ImGui's ABGR packing
}

// A setting outside 0.7 to 2.5 is replaced by 1, not clamped to the nearer end: 2.51 draws at 1,
// while 2.5 itself is kept.
TEST(UiTheme, ScaleOutsideItsRangeDrawsAtOne) {
  struct Case {
    double setting, applied;
  } cases[] = {{0.69, 1}, {2.51, 1}, {0, 1}, {-1.5, 1}, {0.7, 0.7}, {2.5, 2.5}, {1.25, 1.25}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(EffectiveScale(c.setting), c.applied) << c.setting;
}

TEST(UiTheme, HoveredButtonBlendsOneEighthTowardItsText) {
  EXPECT_EQ(BlendHover(kDarkPalette.Card2, kDarkPalette.Fg), rgb(0x324865));
  EXPECT_EQ(BlendHover(kLightPalette.Card2, kLightPalette.Fg), rgb(0xCAD3DD));
  // The fill keeps its own alpha: 7 stays 7 although the text is at 255.
  EXPECT_EQ(BlendHover(Color{255, 255, 255, 7}, Color{255, 255, 255, 255}), (Color{255, 255, 255, 7}));
}

// The fill and text colours of a button as drawn.
std::pair<uint32_t, uint32_t> ButtonColours(const Palette& p, bool primary, bool danger) {
  KitHarness h(p);
  Ctx ctx = h.Make({400, 100});
  Clickable click;
  button(ctx, click, "Сохранить", primary, danger);
  return {h.OpsOf(OpKind::kFillRect).at(0).color, h.OpsOf(OpKind::kText).at(0).color};
}

TEST(UiTheme, ButtonColoursFollowThePaletteAndPrimaryWins) {
  EXPECT_EQ(ButtonColours(kLightPalette, true, false),
            std::make_pair(rgb(0x0175C2).U32(), rgb(0xFFFFFF).U32()));
  EXPECT_EQ(ButtonColours(kDarkPalette, true, false),
            std::make_pair(rgb(0x13B9FD).U32(), rgb(0x0B1B2E).U32()));
  EXPECT_EQ(ButtonColours(kDarkPalette, true, true), ButtonColours(kDarkPalette, true, false));
  EXPECT_EQ(ButtonColours(kDarkPalette, false, true),
            std::make_pair(kDarkPalette.Card.U32(), kDarkPalette.Red.U32()));
  EXPECT_EQ(ButtonColours(kDarkPalette, false, false),
            std::make_pair(kDarkPalette.Card2.U32(), kDarkPalette.Fg.U32()));
}

TEST(UiTheme, SelectionIsAccentAtAlpha96InBothThemes) {
  for (const Palette* p : {&kDarkPalette, &kLightPalette}) {
    KitHarness h(*p);
    Ctx ctx = h.Make({400, 100});
    EXPECT_EQ(label(ctx, "x", p->Fg, 14).selection, p->Accent.WithAlpha(0x60));
    EXPECT_EQ(mono(ctx, "x", p->Fg).selection, p->Accent.WithAlpha(0x60));
  }
}

class UiThemeSwitch : public testing::AppFixture {};

TEST_F(UiThemeSwitch, NewPicksTheSettingsPaletteAndTheSwitchStoresAndApplies) {
  core::State s;
  s.Settings.Theme = "light";
  // The theme has to be in the state before Make, because the app picks its palette while it is
  // being built.
  Make(std::move(s));
  EXPECT_EQ(app_->p, kLightPalette);
  bool reset = false;
  app_->hooks.resetMarkdown = [&] { reset = true; };
  app_->switchThemeNow("dark");
  EXPECT_EQ(app_->p, kDarkPalette);
  EXPECT_TRUE(reset);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Settings().Theme, "dark");
}

}  // namespace
}  // namespace nolt::ui
