/*
 * Drives the editor menu and the message menu through complete frames, then checks the open menu,
 * the editor's text and the clipboard after right clicks and item choices. One fixture lays out an
 * editor and two messages at fixed places, so with no menu open the press position decides which
 * one opens. Both menus belong to the one menus object, which is how opening one closes the other.
 * Choosing an item closes the menu, so the tests open it again before the next choice.
 */
#include "ui/kit/kit_context_menu.h"

#include <gtest/gtest.h>

#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_editor.h"
#include "ui_editor_harness.h"
#include "ui_frame_harness.h"
#include "ui_menu_fixture.h"

namespace nolt::ui {
namespace {

using test::FrameHarness;

// The explicit length keeps the NUL inside the key; built from the bare literal, the string would
// end after the s.
const std::string kUser = std::string("s\0t", 3) + "|user|u1";
const std::string kAgent = std::string("s\0t", 3) + "|agent|a1";

// An editor at the top left (200 px wide), a user message at y 200 and an
// agent message at y 300, and the menus served last.
struct MenuFixture : test::MenuFixtureBase {
  Editor ed;
  LabelStyle style, hint;
  std::string userText = "привет, агент";

  MenuFixture() {
    ed.SetMeasure(200, 20, test::Fixed10);
    ed.SetText("one two");
    // Lays everything out before the first press. Called from a constructor, the virtual Frame
    // resolves to this type's override.
    Frame();
  }

  static Widget Box(float w, float hgt) {
    return [w, hgt](Ctx& c) { return Spacer(c, w, hgt); };
  }

  void Frame(std::vector<PointerEvent> ev = {}) override {
    h.Frame([&](Ctx& ctx) {
      menus.updateEditorPointer(ctx);
      Ctx e = ctx.With(Constraints::Loose({200, 100}));
      menus.editorWithMenu(e, ed, [&](Ctx& c) { return ed.Layout(c, style, hint, 0); });
      Ctx m = ctx.With(Constraints::Loose(ctx.cs.max));
      // Puts the 40 px high box at y 200 to 240, so a press at (10, 210) hits it. The pop below
      // keeps the next offset from adding up to 500.
      m.ops->PushOffset({0, 200});
      menus.messageWithMenu(m, kUser, userText, Box(300, 40));
      m.ops->PopOffset();
      m.ops->PushOffset({0, 300});
      menus.messageWithMenu(m, kAgent, agentText, Box(300, 40));
      m.ops->PopOffset();
      menus.editorContextMenu(ctx);
    }, std::move(ev));
  }
};

TEST_F(MenuFixture, EditorMenuOpensAtThePressAndCopiesNothingWithoutASelection) {
  RightClick({30, 5});
  ASSERT_EQ(menus.editorMenu, &ed);
  EXPECT_EQ(menus.editorMenuPos, (IntPoint{30, 5}));
  auto copy = AreaOf(&menus.editorCopy);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->x0, 30 + 5);  // the menu's corner, then the surface inset
  EXPECT_EQ(copy->y0, 5 + 5);
  ed.SetCaret(3, 3);
  Choose(menus.editorCopy);
  EXPECT_EQ(clip.writes, 0);
  EXPECT_EQ(menus.editorMenu, nullptr);
}

TEST_F(MenuFixture, EditorItemsAndReadOnly) {
  ed.SetCaret(0, 3);
  RightClick({30, 5});
  Choose(menus.editorCut);
  EXPECT_EQ(ed.Text(), " two");
  EXPECT_EQ(clip.clipboard.data, "one");

  ed.ReadOnly = true;
  // Selects "two" while the clipboard still holds "one", so a cut or paste that got through would
  // show in the text.
  ed.SetCaret(1, 4);
  RightClick({30, 5});
  Choose(menus.editorCut);  // only closes
  EXPECT_EQ(ed.Text(), " two");
  EXPECT_EQ(menus.editorMenu, nullptr);
  RightClick({30, 5});
  Choose(menus.editorPaste);
  EXPECT_EQ(ed.Text(), " two");
  RightClick({30, 5});
  Choose(menus.editorCopy);
  EXPECT_EQ(clip.clipboard.data, "two");
  RightClick({30, 5});
  Choose(menus.editorSelectAll);
  EXPECT_EQ(ed.Caret(), 0u);
  EXPECT_EQ(ed.SelectionEnd(), 4u);
  EXPECT_EQ(h.kit.focusNext, &ed);  // select all hands the editor the focus

  ed.ReadOnly = false;
  clip.Write(kTypeText, "X", Selection::kClipboard);
  ed.SetCaret(0, 0);
  RightClick({30, 5});
  Choose(menus.editorPaste);
  EXPECT_EQ(ed.Text(), "X two");
}

TEST_F(MenuFixture, OneMenuAtATime) {
  RightClick({30, 5});
  ASSERT_TRUE(menus.editorMenuOpen());
  RightClick({10, 210});
  EXPECT_FALSE(menus.editorMenuOpen());
  EXPECT_TRUE(menus.messageMenuOpen());
  EXPECT_EQ(menus.messageMenuKey, kUser);
  RightClick({30, 5});
  EXPECT_TRUE(menus.editorMenuOpen());
  EXPECT_FALSE(menus.messageMenuOpen());
  // A secondary press on empty space moves the open menu there.
  RightClick({400, 100});
  EXPECT_TRUE(menus.editorMenuOpen());
  EXPECT_EQ(AreaOf(&menus.editorCopy)->x0, 405);
  // A primary press inside but off the items keeps it; one outside closes it.
  Frame(FrameHarness::Click({401, 101}));
  // (401, 101) is 1 px from the menu's corner at (400, 100), within the 5 px inset before the
  // first item.
  EXPECT_TRUE(menus.editorMenuOpen());
  Frame(FrameHarness::Click({700, 500}));
  EXPECT_FALSE(menus.editorMenuOpen());
}

TEST_F(MenuFixture, BlankMessagesHaveNoMenu) {
  userText = " \n\t ";
  // Drops whatever the constructor's frame recorded for the non-blank text, so the count of 0
  // below speaks for the blank frames alone.
  menus.messageMenuTags.clear();
  Frame();
  RightClick({10, 210});
  EXPECT_FALSE(menus.messageMenuOpen());
  EXPECT_EQ(menus.messageMenuTags.count(kUser), 0u);
}

TEST_F(MenuFixture, PlacementStaysInsideTheWindow) {
  RightClick({30, 5});
  RightClick({790, 590});  // moves the open menu
  Ctx one;  // 1 px per dp
  EXPECT_EQ(menus.editorMenuOrigin(one, kMenuHeightDp), (IntPoint{610, 448}));
  EXPECT_EQ(AreaOf(&menus.editorCopy)->x0, 615);
  h.window = {150, 100};
  RightClick({30, 5});
  // The corner goes to (0, 0), so the item starts at 0 + 5 on both axes, not at 30 + 5 and 5 + 5.
  EXPECT_EQ(AreaOf(&menus.editorCopy)->x0, 5);  // narrower than the menu: from x 0
  EXPECT_EQ(AreaOf(&menus.editorCopy)->y0, 5);
}

TEST_F(MenuFixture, UserMessageItems) {
  RightClick({10, 210});
  EXPECT_EQ(menus.messageMenuHeight(), kShortMenuHeightDp);
  EXPECT_FALSE(AreaOf(&menus.messageMenuSelectText));  // three items
  Choose(menus.messageMenuCopy);
  EXPECT_EQ(clip.clipboard.data, userText);
  EXPECT_FALSE(menus.messageMenuOpen());
  RightClick({10, 210});
  Choose(menus.messageMenuCopyFull);
  EXPECT_EQ(clip.clipboard.data, userText);
}

}  // namespace
}  // namespace nolt::ui
