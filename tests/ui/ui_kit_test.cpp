/*
 * Checks the basic kit: rules and strokes, widgets, text layout, fonts and the brand marks.
 * Widgets are called with a Ctx from KitHarness and judged by the size they return and the ops
 * they record. Font tests work on a FontSet directly: Get asks for a face at a size and Require
 * for characters, and what was missing can be found only after a rebuild, when the font must be
 * fetched again. SharedFonts hands several tests the same set, so tests that check what is missing
 * or dirty build their own.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "imgui.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_brand.h"
#include "ui/ui_icons.h"
#include "ui/ui_tabs.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::KitHarness;

// A rule is one device pixel, not one dp: at scale 2.5 it is still 1 thick. It fills the other
// axis, whose room is given to Make in pixels and so does not grow with the scale.
TEST(UiPaint, RulesStayOnePixelAtEveryScale) {
  for (float scale : {1.f, 2.f, 2.5f}) {
    KitHarness h;
    Ctx ctx = h.Make({300, 200}, scale);
    EXPECT_EQ(hline(ctx, kDarkPalette.Line).size, (Size{300, 1}));
    EXPECT_EQ(vline(ctx, kDarkPalette.Line).size, (Size{1, 200}));
  }
}

// The width is 1.5 times the scale, rounded to whole pixels: 1.5 gives 2, 3 stays 3, 0.7 * 1.5 =
// 1.05 gives 1, and 2.5 * 1.5 = 3.75 gives 4.
TEST(UiPaint, StrokesAreOneAndAHalfDpRounded) {
  struct Case {
    float scale;
    float width;
  } cases[] = {{1, 2}, {2, 3}, {0.7f, 1}, {2.5f, 4}};
  for (const auto& c : cases) {
    KitHarness h;
    Ctx ctx = h.Make({100, 100}, c.scale);
    strokeLine(ctx, kDarkPalette.Fg, {0, 0}, {10, 10});
    strokeRect(ctx, kDarkPalette.Fg, Rect{0, 0, 10, 10});
    EXPECT_EQ(h.OpsOf(OpKind::kLine).at(0).f0, c.width) << c.scale;
    EXPECT_EQ(h.OpsOf(OpKind::kStrokeRect).at(0).f0, c.width) << c.scale;
  }
}

TEST(UiPaint, DotIsInscribedInItsRoundedSquare) {
  KitHarness h;
  Ctx ctx = h.Make({100, 100}, 1.25f);
  EXPECT_EQ(dot(ctx, kDarkPalette.Green, 6).size, (Size{8, 8}));  // 7.5 rounds away from zero
  // The ellipse fills the rounded box the dot reports, not 7.5, so drawing and layout agree.
  EXPECT_EQ(h.OpsOf(OpKind::kEllipse).at(0).r, (Rect{0, 0, 8, 8}));
}

TEST(UiWidgets, PillAndCardOutlinesAreOnePixelRings) {
  KitHarness h;
  Ctx ctx = h.Make({400, 25});
  // With the room also 25 high, the minimum fixes the pill's height at 25.
  ctx.cs.min.h = 25;
  Clickable click;
  outlinedPill(ctx, click, false, Edges{}, [](Ctx&) { return Dims{{60, 25}}; });
  const auto fills = h.OpsOf(OpKind::kFillRect);
  ASSERT_GE(fills.size(), 2u);
  EXPECT_EQ(fills[0].color, kDarkPalette.Line.U32());
  EXPECT_EQ(fills[0].f0, 12);  // 25 / 2 rounded down
  // The content is 60 wide and the insets are empty, so the outline is 60 by 25 and the inside one
  // pixel less on each side.
  EXPECT_EQ(fills[1].r, (Rect{1, 1, 59, 24}));
  EXPECT_EQ(fills[1].f0, 11);
  EXPECT_EQ(fills[1].color, kDarkPalette.Panel.U32());

  KitHarness k;
  Ctx c2 = k.Make({500, 500});
  // Catches the constraints that card hands to its content, which can be seen only from inside the
  // body.
  Size content_min{};
  const Dims d = card(c2, [&](Ctx& c) {
    content_min = c.cs.min;
    return Dims{{10, 10}};
  });
  // The body's 10 and 28 of vertical insets. The width is the whole room, not the body's 10.
  EXPECT_EQ(d.size, (Size{500, 38}));
  // The content is told to be at least as wide as the card's inside, 32 less than the card.
  EXPECT_EQ(content_min.w, 500 - 32);
  const auto card_fills = k.OpsOf(OpKind::kFillRect);
  // The card's own radius. The pill above gets its 12 from half its height, which here would be
  // 19.
  EXPECT_EQ(card_fills[0].f0, 12);
  EXPECT_EQ(card_fills[1].color, kDarkPalette.Card.U32());
}

TEST(UiWidgets, SelectedAndHoveredPillFills) {
  KitHarness h;
  Ctx ctx = h.Make({400, 100});
  Clickable click;
  // No pointer event is sent, so Card2 comes from the selected flag alone.
  pill(ctx, click, "Все", true);
  EXPECT_EQ(h.OpsOf(OpKind::kFillRect).at(1).color, kDarkPalette.Card2.U32());
}

TEST(UiWidgets, IconButtonIsA32DpSquareWithThe18DpIconInside) {
  KitHarness h;
  Ctx ctx = h.Make({400, 400}, 2);
  Clickable click;
  EXPECT_EQ(iconBtn(ctx, click, iconCross, kDarkPalette.Fg).size, (Size{64, 64}));
  EXPECT_TRUE(h.OpsOf(OpKind::kFillRect).empty());  // no background unless hovered
  const auto text = h.OpsOf(OpKind::kText);
  ASSERT_EQ(text.size(), 1u);
  // An icon is drawn as text: a single character of the private use area, here as its three UTF-8
  // bytes.
  EXPECT_EQ(h.ops.TextAt(text[0]), "\xEE\x97\x8D");  // U+E5CD "close"
}

// A button made taller or wider than its label keeps the label in its middle.
TEST(UiWidgets, AButtonCentresItsLabelInTheRoomItIsGiven) {
  // Lays the button out with the given minimum size and returns its size and the point where its
  // label is drawn, read by replaying the ops.
  const auto placed = [](Size min) {
    KitHarness h;
    Ctx ctx = h.Make({400, 400});
    ctx.cs.min = min;
    Clickable click;
    const Size size = button(ctx, click, "Отклонить", false, false).size;
    std::vector<PlacedText> texts;
    (void)h.ops.Replay(nullptr, Rect::Of({0, 0}, {400, 400}), &texts);
    EXPECT_EQ(texts.size(), 1u);
    // EXPECT_EQ above lets the code run on after a failure, so an empty list must not be indexed.
    return std::pair{size, texts.empty() ? Point{} : texts[0].at};
  };
  // Without a minimum the button has its natural size, the reference for the cases below.
  const auto [natural, at] = placed({0, 0});
  EXPECT_NEAR(at.y, 8, 1);
  for (const Size room : {Size{0, 44}, Size{200, 0}, Size{200, 60}}) {
    const auto [size, at_room] = placed(room);
    // Half of the added height goes above the label. Where a case leaves an axis at its natural
    // size the expected shift is 0. The tolerance of 1 allows for rounding half a pixel.
    EXPECT_NEAR(at_room.y - at.y, float(size.h - natural.h) / 2, 1) << room.w << "x" << room.h;
    EXPECT_NEAR(at_room.x - at.x, float(size.w - natural.w) / 2, 1) << room.w << "x" << room.h;
  }
}

TEST(UiWidgets, IconWidgetIs24DpWithoutAMinimumWidth) {
  KitHarness h;
  Ctx ctx = h.Make({400, 400}, 1.5f);
  EXPECT_EQ(icon(ctx, iconInfo, kDarkPalette.Fg).size, (Size{36, 36}));
  // A minimum width replaces the 24 dp instead of only raising it: 16 is less than the 36 above.
  // It is taken as pixels, so the scale of 1.5 does not apply to it.
  ctx.cs.min.w = 16;
  EXPECT_EQ(icon(ctx, iconInfo, kDarkPalette.Fg).size, (Size{16, 16}));
  // Must be an ASSERT, as the next line dereferences the result.
  ASSERT_NE(IconByName("shield_off"), nullptr);
  EXPECT_EQ(*IconByName("shield_off"), iconShieldOff);
  // An unknown name gives null, so a caller with a name from outside has to check.
  EXPECT_EQ(IconByName("nonexistent"), nullptr);
}

TEST(UiWidgets, FieldAddsItsInsetToTheEditingArea) {
  KitHarness h;
  Ctx ctx = h.Make({400, 1000});
  Editor e;
  const Dims natural = field(ctx, e, "Подсказка", false, 0);
  // The height of one line of the field's 13 sp text, rounded up to whole pixels.
  const int line = int(std::ceil(h.kit.fonts->Get(Face::kRegular, 13).size));
  // The insets add 16 to the height of the single line; the width is all the room there is.
  EXPECT_EQ(natural.size, (Size{400, line + 16}));
  const Dims tall = field(ctx, e, "", false, 120);
  // The last argument is the height of the editing area without the insets: 120 + 16.
  EXPECT_EQ(tall.size.h, 136);
  // The hint shows in Muted while the editor is empty.
  bool hint = false;
  // The ops of both fields are searched, but the second has an empty hint, so only the first can
  // match.
  for (const Op& op : h.OpsOf(OpKind::kText)) hint |= h.ops.TextAt(op) == "Подсказка" && op.color == kDarkPalette.Muted.U32();
  EXPECT_TRUE(hint);
}

TEST(UiWidgets, FocusRequestIsClearedEvenUnderAModalLayer) {
  KitHarness h;
  Editor e;
  h.kit.focusNext = &e;
  Ctx ctx = h.Make({400, 400}).Blocked();
  field(ctx, e, "", false, 0);
  // The request is used up although the blocked field cannot act on it. Left in place, it would
  // still be waiting when the layer above is gone, and the focus would jump then.
  EXPECT_EQ(h.kit.focusNext, nullptr);
  // Lifts the block again, so that what follows depends only on which editor was asked for.
  ctx.disabled = false;
  Editor other;
  h.kit.focusNext = &e;
  field(ctx, other, "", false, 0);
  EXPECT_EQ(h.kit.focusNext, &e);  // another editor does not take it
}

TEST(UiWidgets, StatusIsADotAGapAndTheText) {
  KitHarness h;
  Ctx ctx = h.Make({400, 400});
  const Dims d = status(ctx, kDarkPalette.Green, "В сети");
  const auto text = h.OpsOf(OpKind::kText);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].color, kDarkPalette.Green.U32());
  // The dot and the gap take 11, so anything above that is the text.
  EXPECT_GT(d.size.w, 6 + 5);
}

// [SECTION] Text

TEST(UiText, LabelsExpandTabsToFourColumns) {
  // A tab runs to the next column that is a multiple of four, and on such a column it gives four
  // spaces: "abcd" ends at 4, so the tab goes to 8. A line break starts again at column 0. Columns
  // count characters, not bytes: "я" has two bytes but is followed by three spaces. An invalid
  // byte turns into the replacement character and takes one column, which leaves two spaces after
  // "a".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a\tb", "a   b"}, {"\tx", "    x"}, {"abcd\te", "abcd    e"}, {"ab\n\tc", "ab\n    c"},
               {"я\tб", "я   б"}, {"no tabs", "no tabs"}, {"a\xFF\tb", "a\xEF\xBF\xBD  b"}};
  for (const auto& c : cases) EXPECT_EQ(expandTabs(c.in), c.out) << c.in;
  KitHarness h;
  Ctx ctx = h.Make({400, 400});
  // Tabs are expanded when the label is made, before any layout.
  EXPECT_EQ(label(ctx, "x\ty", kDarkPalette.Fg, 14).text, "x   y");
}

TEST(UiText, FamilyFixesFaceSizeAndColour) {
  KitHarness h;
  Ctx ctx = h.Make({400, 400});
  const LabelStyle t = text(ctx, "a"), m = muted(ctx, "a"), mo = mono(ctx, "a", kDarkPalette.Red),
                   me = medium(ctx, "a", kDarkPalette.Link, 13);
  // text and muted fix the size and the colour, mono fixes the size only, and medium is given
  // both.
  EXPECT_EQ((std::tuple{t.face, t.size, t.color}), (std::tuple{Face::kRegular, 14.f, kDarkPalette.Fg}));
  EXPECT_EQ((std::tuple{m.face, m.size, m.color}), (std::tuple{Face::kRegular, 12.f, kDarkPalette.Muted}));
  EXPECT_EQ((std::tuple{mo.face, mo.size, mo.color}), (std::tuple{Face::kMono, 12.f, kDarkPalette.Red}));
  EXPECT_EQ((std::tuple{me.face, me.size, me.color}), (std::tuple{Face::kMedium, 13.f, kDarkPalette.Link}));
}

TEST(UiText, LinesWrapAtWordsAndOneLineLabelsEndInAnEllipsis) {
  KitHarness h;
  Ctx ctx = h.Make({120, 400});
  LabelStyle l = text(ctx, "Съешь же ещё этих мягких французских булок");
  const Dims wrapped = l.Layout(ctx);
  const auto lines = h.OpsOf(OpKind::kText);
  EXPECT_GT(lines.size(), 2u);
  EXPECT_LE(wrapped.size.w, 120);
  // The space at which a line is broken is dropped, not carried to the start of the next line.
  for (const Op& op : lines) EXPECT_EQ(h.ops.TextAt(op).front() == ' ', false);
  h.ops.Reset();
  l.maxLines = 1;
  const Dims one = l.Layout(ctx);
  const auto cut = h.OpsOf(OpKind::kText);
  ASSERT_EQ(cut.size(), 1u);
  // The ellipsis counts toward the width: the cut line with it still has to fit into 120.
  EXPECT_TRUE(h.ops.TextAt(cut[0]).ends_with("…"));
  EXPECT_LE(one.size.w, 120);
  EXPECT_LT(one.size.h, wrapped.size.h);
}

// A label never draws past the width it is given: with none, or less than
// "…" when it must be cut, it draws nothing; a line that does not wrap keeps
// the characters that fit.
TEST(UiText, ALabelDrawsNothingPastItsWidth) {
  KitHarness h;
  const std::string s = "Модель и уровень рассуждений";
  Ctx wide = h.Make({1000, 400});
  // Measured in a room wide enough for either, so the cases below follow the font instead of fixed
  // pixel values.
  const int dots = text(wide, "…").LineWidth(wide), word = text(wide, "Модель").LineWidth(wide);
  // Keeps dots - 1 above zero; otherwise those cases would only repeat the ones without any width.
  ASSERT_GT(dots, 1);
  struct Case {
    int width;
    bool wrap;
    int maxLines;
    bool draws;  // something is drawn
  } cases[] = {
      {0, true, 0, false},          {0, false, 0, false},         {0, true, 1, false},
      {dots - 1, true, 1, false},   {dots - 1, false, 1, false},  {word, false, 0, true},
      {word + dots, false, 1, true}, {word + dots, true, 0, true}, {word + dots, true, 2, true},
  };
  for (const Case& c : cases) {
    // All cases draw into one harness, so the lines of the case before must go first.
    h.ops.Reset();
    Ctx ctx = h.Make({c.width, 400});
    LabelStyle l = text(ctx, s);
    l.wrap = c.wrap;
    l.maxLines = c.maxLines;
    const Dims d = l.Layout(ctx);
    // The returned size alone proves little, as it could be held to the room while a line runs
    // past it. That is why each drawn line is measured again below.
    EXPECT_LE(d.size.w, std::max(0, c.width)) << c.width;
    const auto drawn = h.OpsOf(OpKind::kText);
    EXPECT_EQ(!drawn.empty(), c.draws) << c.width << " " << c.wrap << " " << c.maxLines;
    for (const Op& op : drawn) {
      const std::string line(h.ops.TextAt(op));
      EXPECT_LE(text(wide, line).LineWidth(wide), c.width) << line << " at " << c.width;
    }
  }
}

// [SECTION] Fonts

TEST(UiFonts, EmbeddedFacesCarryCyrillicAndEveryIcon) {
  FontSet& fonts = testing::SharedFonts();
  for (int w = 0; w < 4; ++w) EXPECT_TRUE(fonts.HasInter(w)) << w;
  for (Face f : {Face::kRegular, Face::kMedium, Face::kSemiBold, Face::kBold, Face::kMono, Face::kIcons}) {
    fonts.Get(f, 14);
  }
  // Get above asked for the sizes and this bakes them. The fonts are fetched again afterwards,
  // since a rebuild may replace those handed out before.
  fonts.Rebuild();
  for (Face f : {Face::kRegular, Face::kMedium, Face::kSemiBold, Face::kBold, Face::kMono}) {
    const FontRef r = fonts.Get(f, 14);
    ASSERT_NE(r.font, nullptr);
    for (ImWchar c : {ImWchar(u'Ж'), ImWchar(u'ё'), ImWchar(u'№'), ImWchar(u'…'), ImWchar(u'₽')}) {
      EXPECT_NE(r.font->FindGlyphNoFallback(c), nullptr) << int(f) << " U+" << std::hex << c;
    }
  }
  const FontRef icons = fonts.Get(Face::kIcons, 24);
  for (const Icon& i : AllIcons()) {
    // An icon with code point 0 has no character to look up in the icon face.
    if (i.codepoint != 0) {
      EXPECT_NE(icons.font->FindGlyphNoFallback(i.codepoint), nullptr) << i.name;
    }
  }
}

TEST(UiFonts, OneEmIsTheRequestedSizeAndMissingGlyphsAreAddedByTheRebuild) {
  FontSet fonts(EmbeddedAssets(), EmbeddedBuiltinFonts());
  // The size in a FontRef is the height of the line, not the em that was asked for: 14 gives about
  // 16.9.
  const FontRef r = fonts.Get(Face::kRegular, 14);
  // Inter's line is about 1.21 em.
  EXPECT_NEAR(r.size, 14 * 1.21, 0.5);
  // Require bakes nothing itself. It notes the characters that are missing and marks the set
  // dirty; the glyph is there only after Rebuild.
  fonts.Require(Face::kRegular, "стрелка ⇄");
  EXPECT_TRUE(fonts.Dirty());
  fonts.Rebuild();
  EXPECT_FALSE(fonts.Dirty());
  EXPECT_NE(fonts.Get(Face::kRegular, 14).font->FindGlyphNoFallback(0x21C4), nullptr);  // from the fallback face
  fonts.Require(Face::kRegular, "⇄");
  // Were a known character to mark the set dirty again, drawing it each frame would ask for a
  // rebuild each frame.
  EXPECT_FALSE(fonts.Dirty());  // asked once only
}

// Every size reads the embedded face in place: no copy of a face per size
// stays in memory, nor an index stretched to U+FFFD, and rebuilding or dropping the atlas frees none of them
// (AddressSanitizer sees a bad free). Letters beyond the faces' first build
// (Polish here) are baked once text asks for them.
TEST(UiFonts, SizesShareTheEmbeddedFacesAndOtherLettersComeOnDemand) {
  const Assets assets = EmbeddedAssets();
  const BuiltinFonts builtin = EmbeddedBuiltinFonts();
  // Held by pointer so that the set can be destroyed as a step of the test.
  auto fonts = std::make_unique<FontSet>(assets, builtin);
  for (int px : {12, 13, 14, 17, 24}) fonts->Get(Face::kRegular, px);
  fonts->Get(Face::kMono, 12);
  fonts->Get(Face::kIcons, 18);
  fonts->Rebuild();
  // Tells whether an address lies inside one of the embedded blocks, from its first byte up to but
  // not including its end.
  auto embedded = [&](const void* p) {
    for (std::string_view v : {assets.InterRegular, builtin.sans, builtin.mono, builtin.icons}) {
      if (p >= static_cast<const void*>(v.data()) && p < static_cast<const void*>(v.data() + v.size())) return true;
    }
    return false;
  };
  // Seven sizes were asked for, five regular, one mono and one icon, and each needs at least one
  // config.
  ASSERT_GE(fonts->atlas()->ConfigData.Size, 7);
  for (const ImFontConfig& cfg : fonts->atlas()->ConfigData) EXPECT_TRUE(embedded(cfg.FontData));
  // The replacement character is still what a missing glyph draws, without
  // stretching the font's index to it.
  const FontRef regular = fonts->Get(Face::kRegular, 14);
  ASSERT_NE(regular.font->FallbackGlyph, nullptr);
  EXPECT_EQ(regular.font->FallbackGlyph->Codepoint, 0xFFFDu);
  EXPECT_EQ(regular.font->FindGlyph(0xFFFD), regular.font->FallbackGlyph);
  // The lookup has an entry for each code point up to the highest one indexed, so this size means
  // U+3000 at most. Indexing U+FFFD would take 0xFFFE entries.
  EXPECT_LE(regular.font->IndexLookup.Size, 0x3001);
  // Has to be missing at this point, or the check after the rebuild would not show that Require
  // brought it in.
  EXPECT_EQ(fonts->Get(Face::kRegular, 14).font->FindGlyphNoFallback(u'Ł'), nullptr);
  fonts->Require(Face::kRegular, "Łódź");
  ASSERT_TRUE(fonts->Dirty());
  fonts->Rebuild();
  EXPECT_NE(fonts->Get(Face::kRegular, 14).font->FindGlyphNoFallback(u'Ł'), nullptr);
  EXPECT_NE(fonts->Get(Face::kRegular, 14).font->FindGlyphNoFallback(u'ź'), nullptr);
  fonts.reset();
}

// A rebuild on a thread of its own leaves the fonts in use alone until its
// atlas is taken: the sizes it bakes are not asked for again meanwhile, and
// the atlas let go of frees none of the faces (AddressSanitizer).
TEST(UiFonts, ABackgroundRebuildChangesNothingUntilItsAtlasIsTaken) {
  FontSet fonts(EmbeddedAssets(), EmbeddedBuiltinFonts());
  ImFontAtlas* const before = fonts.atlas();
  const uint64_t generation = fonts.Generation();
  // Size 22 is not baked yet, so this returns a font of another size, scaled, and notes 22 for the
  // next build.
  const FontRef scaled = fonts.Get(Face::kBold, 22);
  fonts.Require(Face::kRegular, "Łódź");
  ASSERT_TRUE(fonts.Dirty());
  // Atomic because the callback may run on the thread that builds.
  std::atomic<int> done{0};
  fonts.RebuildInBackground([&] { ++done; });
  // Starting the build takes over the open requests, so the set is clean although nothing new can
  // be drawn yet.
  EXPECT_FALSE(fonts.Dirty());
  EXPECT_EQ(fonts.Get(Face::kBold, 22).font, scaled.font);  // the nearest size, scaled, as before
  EXPECT_FALSE(fonts.Dirty());                               // asked for once only
  fonts.RebuildInBackground([&] { ++done; });                // nothing new: no second build
  fonts.WaitBuild();
  EXPECT_EQ(done.load(), 1);
  // The build is finished here, yet the atlas and the generation stay as they were: only TakeBuilt
  // puts the new one in use, at a moment the caller picks.
  EXPECT_EQ(fonts.atlas(), before);
  EXPECT_EQ(fonts.Generation(), generation);
  ASSERT_TRUE(fonts.TakeBuilt());
  // A finished build can be taken once.
  EXPECT_FALSE(fonts.TakeBuilt());
  // The generation changes with the atlas, so code that keeps a FontRef can tell that it is out of
  // date.
  EXPECT_NE(fonts.Generation(), generation);
  const FontRef bold = fonts.Get(Face::kBold, 22);
  ASSERT_NE(bold.font, nullptr);
  // Fonts belong to their atlas. One fetched before the exchange, such as scaled, belongs to the
  // atlas that was let go and must not be used any more.
  EXPECT_EQ(bold.font->ContainerAtlas, fonts.atlas());
  EXPECT_NEAR(bold.size, 22 * 1.21, 0.5);
  EXPECT_NE(fonts.Get(Face::kRegular, 14).font->FindGlyphNoFallback(u'Ł'), nullptr);
  EXPECT_FALSE(fonts.Dirty());
  // One that runs when the atlas is rebuilt in place is overtaken by it.
  fonts.Get(Face::kMono, 19);
  fonts.RebuildInBackground({});
  fonts.Rebuild();
  // The rebuild in place is the newer one. Taking the background result after it would bring back
  // an older atlas.
  EXPECT_FALSE(fonts.TakeBuilt());
  EXPECT_NE(fonts.Get(Face::kMono, 19).font->ContainerAtlas, nullptr);
  // Equal sizes mean that 19 was baked as such and is not scaled from a neighbour.
  EXPECT_EQ(fonts.Get(Face::kMono, 19).size, fonts.Get(Face::kMono, 19).font->FontSize);
}

TEST(UiFonts, InvalidInterBlocksFallBackToTheBuiltInFace) {
  Assets broken;
  broken.InterRegular = "not a font";
  FontSet fonts(broken, EmbeddedBuiltinFonts());
  // Only one weight is given data, and that is no font; none of the four may count as present.
  for (int w = 0; w < 4; ++w) EXPECT_FALSE(fonts.HasInter(w));
  const FontRef r = fonts.Get(Face::kRegular, 14);
  ASSERT_NE(r.font, nullptr);
  // Found without a call to Rebuild: a new FontSet already has a first atlas, with Cyrillic in it.
  EXPECT_NE(r.font->FindGlyphNoFallback(u'Ж'), nullptr);
}

// [SECTION] Logos and the brand mark

TEST(UiBrand, BrandMarkKeepsItsCanvasProportions) {
  KitHarness h;
  Ctx ctx = h.Make({1000, 1000});
  EXPECT_EQ(brandMark(ctx, 34).size, (Size{34, 16}));
  h.kit.lightSetting = true;
  h.ops.Reset();
  brandMark(ctx, 186);
  // The centre dot of the light theme is brand deep blue; the ring brand blue.
  const auto discs = h.OpsOf(OpKind::kEllipse);
  // The centre dot is the last disc drawn, hence back().
  EXPECT_EQ(discs.back().color, kBrandDeepBlue.U32());
  // The disc is 26 wide and centred on the canvas: (80 + 106) / 2 = 93, half of 186.
  EXPECT_EQ(discs.back().r, (Rect{80, 31, 106, 57}));
  EXPECT_EQ(h.OpsOf(OpKind::kRing).at(0).color, kBrandBlue.U32());
}

TEST(UiBrand, LogoFollowsTheThemeSettingAndItsHeight) {
  const auto light = decodeLogo(EmbeddedAssets().LogoLight);
  const auto dark = decodeLogo(EmbeddedAssets().LogoDark);
  ASSERT_TRUE(light && dark);
  EXPECT_EQ(light->size, (Size{1024, 241}));
  EXPECT_EQ(decodeLogo(""), nullptr);
  // Data that cannot be decoded gives null, not an error, and brandLogo accepts a null logo.
  EXPECT_EQ(decodeLogo("not a png"), nullptr);
  KitHarness h;
  Ctx ctx = h.Make({1000, 1000});
  // The width follows from the height and the picture's proportions: 40 * 1024 / 241 = 169.96,
  // rounded to 170.
  EXPECT_EQ(brandLogo(ctx, 40, light.get(), dark.get()).size, (Size{170, 40}));
  // The harness starts with the dark theme. The op points into the decoded logo, which must
  // therefore live until the ops have been replayed.
  EXPECT_EQ(h.OpsOf(OpKind::kImage).at(0).ptr, &dark->op);
  EXPECT_EQ(brandLogo(ctx, 40, light.get(), nullptr).size, (Size{}));  // dark theme, dark logo missing
  EXPECT_EQ(brandLogo(ctx, 0, light.get(), dark.get()).size, (Size{}));
  h.kit.lightSetting = true;
  // Only the logo of the theme in use is needed, so a missing dark one does no harm here.
  EXPECT_EQ(brandLogo(ctx, 40, light.get(), nullptr).size, (Size{170, 40}));
  Ctx narrow = h.Make({100, 1000});
  // The height stays 40: the logo is cut at the room's edge, not scaled down to it.
  EXPECT_EQ(brandLogo(narrow, 40, light.get(), nullptr).size, (Size{100, 40}));  // clipped
}

TEST(UiWidgets, AStatusKeepsToOneLineInANarrowRoom) {
  KitHarness h;
  // In a room of 12 the dot and the gap take 11, which leaves one pixel for the text.
  for (int w : {400, 60, 12}) {
    Ctx c = h.Make({w, 400});
    const Dims d = status(c, h.kit.p.Green, "Работает · ожидает ответа");
    EXPECT_LT(d.size.h, 20) << w;  // one 12 sp line, never a letter a line
    EXPECT_LE(d.size.w, w);
  }
}

TEST(UiText, LinesBreakBetweenWordsAndInsideOneOnlyWhenItIsWiderThanTheLine) {
  FontSet& fonts = testing::SharedFonts();
  const std::string texts = "Масштаб интерфейса ab relay.nolt.example Скопировать";
  fonts.Get(Face::kRegular, 14);
  fonts.Require(Face::kRegular, texts);
  fonts.Rebuild();
  // Fetched after the rebuild, so that the measured font has all the characters required above.
  const FontRef f = fonts.Get(Face::kRegular, 14);
  ASSERT_NE(f.font, nullptr);
  // The width of a text on one line: the limit is out of reach and a wrap width of 0 turns
  // wrapping off.
  const auto W = [&](std::string_view s) { return f.font->CalcTextSizeA(f.size, 1e9f, 0, s.data(), s.data() + s.size()).x; };
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    float width;
    Lines want;
  } cases[] = {
      {"Масштаб интерфейса", W("Масштаб интерфейса"), {"Масштаб интерфейса"}},
      {"Масштаб интерфейса", W("интерфейса") + 1, {"Масштаб", "интерфейса"}},
      // Punctuation inside a word is no break: the word moves down whole.
      {"ab relay.nolt.example", W("relay.nolt.example") + 1, {"ab", "relay.nolt.example"}},
      // A word wider than the line is cut between characters.
      {"Скопировать", W("Скопиро") + 1, {"Скопиро", "вать"}},
  };
  // The space at a break belongs to neither line. The first case is exactly as wide as its text,
  // so a line that just reaches the limit still fits; the others get one pixel to spare.
  for (const Case& c : cases) EXPECT_EQ(BreakLines(f, c.text, c.width, true), c.want) << c.text << " at " << c.width;
}

// An unbroken word of any length (a model name, a base64 blob) wraps into
// full lines that give it back whole; a limit stops the breaking early.
TEST(UiText, AnUnbrokenWordOfAnyLengthWrapsIntoFullLines) {
  FontSet& fonts = testing::SharedFonts();
  fonts.Get(Face::kRegular, 14);
  fonts.Require(Face::kRegular, "ёЖ");
  fonts.Rebuild();
  const FontRef f = fonts.Get(Face::kRegular, 14);
  ASSERT_NE(f.font, nullptr);
  const auto W = [&](std::string_view s) { return f.font->CalcTextSizeA(f.size, 1e9f, 0, s.data(), s.data() + s.size()).x; };
  std::string word;
  for (int i = 0; i < 100000; ++i) word += i % 3 ? "ё" : "Ж";
  // Room for nine letters and a pixel more, so the word takes over ten thousand lines.
  const float width = W("ЖёёЖёёЖёё") + 1;
  // Once alone and once between short words, where the breaks at spaces and those inside the word
  // meet.
  for (const std::string& text : {word, "ab " + word + " cd"}) {
    const auto lines = BreakLines(f, text, width, true);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(W(lines[i]), width) << i;
      // The first line may be the short "ab" and the last one holds what is left over, so neither
      // has to be full.
      if (i > 0 && i + 1 < lines.size()) {
        EXPECT_GT(W(lines[i]) + W("Ж"), width) << i;  // full
      }
      joined += lines[i];
    }
    std::string want = text;
    // Breaks drop spaces, so both sides are compared without them; every other byte must come back
    // in order.
    std::erase(want, ' ');
    std::erase(joined, ' ');
    // EXPECT_TRUE with the sizes, since EXPECT_EQ would print two strings of 200,000 bytes on a
    // failure.
    EXPECT_TRUE(joined == want) << joined.size() << " of " << want.size() << " bytes";
  }
  EXPECT_EQ(BreakLines(f, word, width, true, 3).size(), 3u);
}

// A label of a huge text lays out a bounded part of it, cut with "…".
TEST(UiText, AHugeTextIsLaidOutInABoundedPart) {
  KitHarness h;
  Ctx ctx = h.Make({400, 100000});
  const std::string huge(4 << 20, 'x');
  LabelStyle l = mono(ctx, huge, kDarkPalette.Fg);
  // The 3 is for the ellipsis, which has three bytes in UTF-8.
  EXPECT_LE(l.text.size(), kLabelTextBytes + 3);
  EXPECT_TRUE(l.text.ends_with("…"));
  l.maxLines = 2;
  (void)l.Layout(ctx);
  // The line limit holds on top of the byte limit.
  EXPECT_EQ(h.OpsOf(OpKind::kText).size(), 2u);
  h.ops.Reset();
  l.text = huge;  // set past label(): bounded in the layout
  l.maxLines = 0;
  const Dims d = l.Layout(ctx);
  size_t shown = 0;
  // With no line limit, only the byte limit stops the layout, so the bytes of all lines are added
  // up.
  for (const Op& op : h.OpsOf(OpKind::kText)) shown += h.ops.TextAt(op).size();
  EXPECT_LE(shown, kLabelTextBytes + 3);
  EXPECT_LE(d.size.w, 400);
}

}  // namespace
}  // namespace nolt::ui
