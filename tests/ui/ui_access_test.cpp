// The accessibility tree of the kit: nodes built from what the frame drew,
// merged semantics, names of unnamed buttons, the Tab order, and activation
// through the pointer's road.
#include <gtest/gtest.h>

#include "ui/chat/chat_header.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/kit/kit_widgets.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::KitHarness;

AccessTree treeOf(KitHarness& h, Size window, const void* focus = nullptr) {
  std::vector<PlacedNode> nodes;
  std::vector<PlacedRun> runs;
  h.ops.Replay(nullptr, Rect{0, 0, float(window.w), float(window.h)}, nullptr, &nodes, &runs);
  return BuildTree(nodes, runs, window, focus);
}

const AccessNode* named(const AccessTree& t, std::string_view name) {
  for (const AccessNode& n : t.nodes) {
    if (n.sem.name == name) return &n;
  }
  return nullptr;
}

TEST(UiAccessTree, NodesComeFromWhatTheFrameDrew) {
  KitHarness h;
  Ctx ctx = h.Make({400, 300});
  Clickable text_btn, icon_btn, hidden_btn, blocked_btn, glyph_btn;
  column(ctx, 0,
         {[&](Ctx& c) { return button(c, text_btn, "Сохранить", true, false); },
          [&](Ctx& c) {
            // Unnamed, with an icon glyph and a text: named by the text alone.
            return clickable(c, glyph_btn, [&](Ctx& x) {
              return row(x, 4, {[&](Ctx& i) {
                                  DrawIcon(i, iconGear, 16, i.kit->p.Fg);
                                  return Dims{{16, 16}};
                                },
                                [&](Ctx& i) { return label(i, " Параметры ", i.kit->p.Fg, 12).Layout(i); }});
            });
          },
          [&](Ctx& c) {
            // An icon button named by its owner, selected; the owner's word wins over the default.
            return semantic(c, &icon_btn, {.role = Role::kButton, .name = "Поиск",
                                           .description = "Открыть поиск", .states = kStateSelected},
                            [&](Ctx& x) { return iconBtn(x, icon_btn, iconMagnifier, x.kit->p.Fg); });
          },
          [&](Ctx& c) {
            // Scrolled out of the window: not on screen, not in the tree.
            c.ops->PushOffset({0, 1000});
            button(c, hidden_btn, "Далеко", false, false);
            c.ops->PopOffset();
            return Dims{};
          },
          [&](Ctx& c) {
            Ctx blocked = c.Blocked();
            return button(blocked, blocked_btn, "Под формой", false, false);
          },
          [&](Ctx& c) { return semantic(c, nullptr, {.role = Role::kHeading, .name = "Серверы"},
                                        [&](Ctx& x) { return label(x, "Серверы", x.kit->p.Fg, 14).Layout(x); }); }});
  const AccessTree t = treeOf(h, {400, 300}, &icon_btn);
  ASSERT_EQ(t.nodes.size(), 5u);
  const AccessNode* glyph = t.Find(&glyph_btn);
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(glyph->sem.name, "Параметры");

  const AccessNode* save = named(t, "Сохранить");  // named by the text drawn inside it
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->tag, &text_btn);
  EXPECT_EQ(save->sem.role, Role::kButton);
  EXPECT_TRUE(save->actionable && save->focusable);

  const AccessNode& icon = t.nodes[2];
  EXPECT_EQ(icon.tag, &icon_btn);
  EXPECT_EQ(icon.sem.name, "Поиск");
  EXPECT_EQ(icon.sem.description, "Открыть поиск");
  EXPECT_EQ(icon.sem.states, kStateSelected | kStateFocused);
  EXPECT_TRUE(icon.actionable);
  EXPECT_GT(icon.rect.y0, save->rect.y0);  // reading order

  EXPECT_EQ(t.Find(&hidden_btn), nullptr);
  const AccessNode* blocked = t.Find(&blocked_btn);
  ASSERT_NE(blocked, nullptr);
  EXPECT_TRUE(blocked->sem.states & kStateDisabled);
  EXPECT_FALSE(blocked->focusable);
  EXPECT_EQ(t.nodes[4].sem.role, Role::kHeading);
  EXPECT_FALSE(t.nodes[4].focusable);
}

// A button drawn on an opaque panel over other text (a menu over a list) is
// named by its own text only; a panel that lets the text show through does
// not hide it.
TEST(UiAccessTree, TextUnderAnOpaquePanelNamesNoButtonOverIt) {
  for (const uint8_t alpha : {uint8_t(255), uint8_t(120)}) {
    SCOPED_TRACE(int(alpha));
    KitHarness h;
    Ctx ctx = h.Make({400, 300});
    Clickable item;
    label(ctx, "Нужен ответ", ctx.kit->p.Fg, 13).Layout(ctx);
    ctx.ops->FillRect(Rect{0, 0, 400, 300}, ctx.kit->p.Panel.WithAlpha(alpha), 0);
    clickable(ctx, item, [&](Ctx& c) {
      c.cs.min = c.cs.max = {200, 40};
      Ctx in = c;
      in.cs = Constraints::Loose({200, 40});
      label(in, "Стенд", in.kit->p.Fg, 13).Layout(in);
      return Dims{{200, 40}};
    });
    const AccessTree t = treeOf(h, {400, 300});
    const AccessNode* n = t.Find(&item);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sem.name, alpha == 255 ? "Стенд" : "Нужен ответ Стенд");
  }
}

// Text drawn outside every control: a screen's title is a heading, static
// text a label under the group it lies in, in reading order among the
// controls; glyphs drawn one by one join into words; text out of view and
// text inside a control are no labels.
TEST(UiAccessTree, TextOutsideControlsIsReadAsHeadingsAndLabels) {
  KitHarness h;
  Ctx ctx = h.Make({400, 400});
  int list;
  Clickable save;
  const Color fg = ctx.kit->p.Fg;
  column(ctx, 4,
         {[&](Ctx& c) { return header(c, "Серверы", nullptr, {}, false); },
          [&](Ctx& c) { return label(c, "Нет подключённых серверов", fg, 13).Layout(c); },
          [&](Ctx& c) {
            return group(c, &list, {.role = Role::kList, .name = "Чаты"},
                         [&](Ctx& g) { return label(g, "Здесь пока пусто", fg, 12).Layout(g); });
          },
          [&](Ctx& c) { return button(c, save, "Сохранить", true, false); },
          [&](Ctx& c) {
            // One word in two runs side by side, then a gap and a number.
            const Dims a = label(c, "Ре", fg, 13).Layout(c);
            c.ops->PushOffset({float(a.size.w), 0});
            const Dims b = label(c, "вью", fg, 13).Layout(c);
            c.ops->PushOffset({float(b.size.w + 6), 0});
            label(c, "3", fg, 13).Layout(c);
            c.ops->PopOffset();
            c.ops->PopOffset();
            return a;
          },
          [&](Ctx& c) {
            // Clipped away: not on screen.
            c.ops->PushClip(Rect{0, 0, 0, 0});
            label(c, "Скрыто", fg, 13).Layout(c);
            c.ops->PopClip();
            return Dims{};
          }});
  const AccessTree t = treeOf(h, {400, 400});
  struct Want {
    Role role;
    std::string name;
    int level;
    const void* parent;
  } wants[] = {
      {Role::kHeading, "Серверы", 1, nullptr},
      {Role::kLabel, "Нет подключённых серверов", 0, nullptr},
      {Role::kList, "Чаты", 0, nullptr},
      {Role::kLabel, "Здесь пока пусто", 0, &list},
      {Role::kButton, "Сохранить", 0, nullptr},
      {Role::kLabel, "Ревью 3", 0, nullptr},
  };
  ASSERT_EQ(t.nodes.size(), std::size(wants));
  for (size_t i = 0; i < t.nodes.size(); ++i) {
    SCOPED_TRACE(i);
    const AccessNode& n = t.nodes[i];
    EXPECT_EQ(n.sem.role, wants[i].role);
    EXPECT_EQ(n.sem.name, wants[i].name);
    EXPECT_EQ(n.sem.level, wants[i].level);
    EXPECT_EQ(n.parent >= 0 ? t.nodes[size_t(n.parent)].tag : nullptr, wants[i].parent);
    EXPECT_FALSE(n.focusable && n.sem.role == Role::kLabel);
  }
  // A label covers its text.
  EXPECT_GT(t.nodes[1].rect.x1 - t.nodes[1].rect.x0, 100);
  EXPECT_GT(t.nodes[1].rect.y1, t.nodes[1].rect.y0);
}

// A tooltip tells what its control is for, enabled or not: the name of a
// control without one, else its description (a disabled button's reason).
TEST(UiAccessTree, ATooltipNamesOrDescribesTheControlUnderIt) {
  struct Case {
    const char* what;
    bool enabled;
    std::string text, own_description, tip;
    std::string name, description;
  } cases[] = {
      {"an icon without a name", true, "", "", "Закрепить диалог", "Закрепить диалог", ""},
      {"a disabled button with its reason", false, "Отправить", "", "Нет связи с сервером", "Отправить",
       "Нет связи с сервером"},
      {"a tip saying the name again", true, "Настройки", "", "Настройки", "Настройки", ""},
      {"a control describing itself", true, "Поиск", "Открыть поиск", "Поиск чата", "Поиск", "Открыть поиск"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    KitHarness h;
    Ctx ctx = h.Make({400, 300});
    Clickable click;
    hoverTip tip;
    Ctx c = k.enabled ? ctx : ctx.Blocked();
    tip.Layout(c, desktopTip(k.tip), [&](Ctx& x) {
      if (k.text.empty()) return iconBtn(x, click, iconGear, x.kit->p.Fg);
      const Dims d = button(x, click, k.text, false, false);
      if (!k.own_description.empty()) describe(x, &click, d.size, {.role = Role::kButton, .description = k.own_description});
      return d;
    });
    const AccessTree t = treeOf(h, {400, 300});
    ASSERT_EQ(t.nodes.size(), 1u);
    const AccessNode& n = t.nodes[0];
    EXPECT_EQ(n.tag, &click);
    EXPECT_EQ(n.sem.name, k.name);
    EXPECT_EQ(n.sem.description, k.description);
    EXPECT_EQ((n.sem.states & kStateDisabled) != 0, !k.enabled);
    EXPECT_EQ(n.focusable, k.enabled);
  }
}

TEST(UiAccessTree, TabOrderSkipsWhatCannotTakeFocusAndWraps) {
  AccessTree t;
  int a, b, c, d;
  t.nodes = {{&a, {}, {}, true, true}, {&b, {}, {}, false, false}, {&c, {}, {}, true, true},
             {&d, {}, {}, true, false}};
  struct Case {
    const void* from;
    bool back;
    const void* want;
  } cases[] = {{nullptr, false, &a}, {&a, false, &c}, {&c, false, &a},
               {nullptr, true, &c},  {&a, true, &c},  {&c, true, &a}, {&b, false, &c}};
  for (const Case& k : cases) EXPECT_EQ(NextFocus(t, k.from, k.back), k.want);
  EXPECT_EQ(NextFocus(AccessTree{}, nullptr, false), nullptr);
}

TEST(UiAccessTree, ActivationIsAClickOfTheAreaOnlyWhileItIsPlaced) {
  KitHarness h;
  Clickable on, gone;
  auto layout = [&](bool with_gone) {
    Ctx ctx = h.Make({300, 200});
    column(ctx, 0, {[&](Ctx& c) { return button(c, on, "Да", false, false); },
                    [&](Ctx& c) { return with_gone ? button(c, gone, "Нет", false, false) : Dims{}; }});
  };
  layout(true);
  h.NextFrame();
  EXPECT_TRUE(h.input.Activate(&on));
  Ctx ctx = h.Make({300, 200});
  EXPECT_TRUE(on.Clicked(ctx));
  EXPECT_FALSE(on.Clicked(ctx));
  layout(false);
  h.NextFrame();
  EXPECT_FALSE(h.input.Activate(&gone));  // no longer on screen: nothing is reached
  Ctx c2 = h.Make({300, 200});
  EXPECT_FALSE(gone.Clicked(c2));
}

TEST(UiAccessTree, GroupsHoldWhatTheyLayOutAndClippedTextNamesNothing) {
  KitHarness h;
  Ctx ctx = h.Make({400, 300});
  int list, menu;
  Clickable first, second, pin, rename, footer;
  column(ctx, 0,
         {[&](Ctx& c) {
            // A list of two rows, the second selected; the rows take their names from their text.
            return group(c, &list, {.role = Role::kList, .name = "Чаты"}, [&](Ctx& g) {
              return column(g, 0, {[&](Ctx& x) { return button(x, first, "Первый", false, false); },
                                   [&](Ctx& x) {
                                     const Dims d = button(x, second, "Второй", false, false);
                                     describe(x, &second, d.size, {.role = Role::kListItem, .states = kStateSelected});
                                     return d;
                                   }});
            });
          },
          [&](Ctx& c) {
            // A menu: its buttons are its items.
            return group(c, &menu, {.role = Role::kMenu, .name = "Диалог"}, [&](Ctx& g) {
              return column(g, 0, {[&](Ctx& x) { return button(x, pin, "Закрепить", false, false); },
                                   [&](Ctx& x) { return button(x, rename, "Переименовать", false, false); }});
            });
          },
          [&](Ctx& c) {
            // A button over a scroll area whose text was scrolled out above it: the
            // text lies under the button but outside its clip.
            c.ops->PushClip(Rect{0, 100, 400, 300});
            Ctx t = c;
            t.ops->PushOffset({0, 10});
            label(t, "Ревью 3930.wav", t.kit->p.Fg, 13).Layout(t);
            t.ops->PopOffset();
            c.ops->PopClip();
            return clickable(c, footer, [&](Ctx& x) {
              return Exact(x, {200, 40}, [&](Ctx& y) { return label(y, "Серверы", y.kit->p.Fg, 13).Layout(y); });
            });
          }});
  const AccessTree t = treeOf(h, {400, 300});
  auto at = [&](const void* tag) { return t.Find(tag) ? int(t.Find(tag) - t.nodes.data()) : -2; };
  ASSERT_GE(at(&list), 0);
  ASSERT_GE(at(&menu), 0);
  struct Case {
    const void* tag;
    int parent;
    Role role;
    std::string name;
  } cases[] = {
      {&list, -1, Role::kList, "Чаты"},
      {&first, at(&list), Role::kButton, "Первый"},
      {&second, at(&list), Role::kListItem, "Второй"},
      {&menu, -1, Role::kMenu, "Диалог"},
      {&pin, at(&menu), Role::kMenuItem, "Закрепить"},
      {&rename, at(&menu), Role::kMenuItem, "Переименовать"},
      {&footer, -1, Role::kButton, "Серверы"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const AccessNode* n = t.Find(k.tag);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->parent, k.parent);
    EXPECT_EQ(n->sem.role, k.role);
    EXPECT_EQ(n->sem.name, k.name);
  }
  EXPECT_TRUE(t.Find(&second)->sem.states & kStateSelected);
  for (size_t i = 0; i < t.nodes.size(); ++i) EXPECT_LT(t.nodes[i].parent, int(i));
}

TEST(UiAccessTree, AGroupOutOfViewLeavesItsShownContentToTheGroupAround) {
  KitHarness h;
  Ctx ctx = h.Make({400, 300});
  int outer, hidden;
  Clickable inside;
  group(ctx, &outer, {.role = Role::kPanel, .name = "Карточка"}, [&](Ctx& c) {
    // The inner group's box lies outside the clip; a control it holds is drawn in view.
    c.ops->PushOffset({0, 500});
    const int32_t g = c.ops->BeginGroup(&hidden, {.role = Role::kList}, false);
    c.ops->PushOffset({0, -500});
    button(c, inside, "Да", false, false);
    c.ops->PopOffset();
    c.ops->EndGroup(g, Rect{0, 0, 100, 20});
    c.ops->PopOffset();
    return Dims{{400, 100}};
  });
  const AccessTree t = treeOf(h, {400, 300});
  EXPECT_EQ(t.Find(&hidden), nullptr);
  ASSERT_NE(t.Find(&inside), nullptr);
  EXPECT_EQ(t.Find(&inside)->parent, int(t.Find(&outer) - t.nodes.data()));
}

TEST(UiAccessTree, AnEditorTellsItsTextCaretAndSelectionAndMasksASecret) {
  struct Case {
    const char* what;
    bool single, read_only;
    char32_t mask;
    Role role;
    std::string text;
    uint16_t states;
  } cases[] = {
      {"multi-line", false, false, 0, Role::kTextField, "При вет", kStateMultiLine},
      {"single line, read-only", true, true, 0, Role::kTextField, "При вет", kStateReadOnly},
      {"secret", true, false, U'•', Role::kPassword, "•••••••", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Editor ed;
    ed.SingleLine = k.single;
    ed.ReadOnly = k.read_only;
    ed.Mask = k.mask;
    ed.SetText("При вет");
    ed.SetCaret(4, 1);
    const Semantics sem = editorSemantics(ed, "Сообщение");
    EXPECT_EQ(sem.role, k.role);
    EXPECT_EQ(sem.name, "Сообщение");
    EXPECT_EQ(sem.text, k.text);
    EXPECT_EQ(sem.states, k.states);
    EXPECT_TRUE(sem.editor);
    EXPECT_EQ(sem.caret, 4);
    EXPECT_EQ(sem.selFrom, 1);
    EXPECT_EQ(sem.selTo, 4);
  }
}

TEST(UiAccessTree, RowsPlacedOutOfViewAreMarkedOffscreen) {
  KitHarness h;
  Ctx ctx = h.Make({400, 300});
  Clickable shown, next;
  const Recording r = Record(ctx, [&](Ctx& c) { return button(c, next, "Следующий", false, false); });
  ctx.ops->PushClip(Rect{0, 0, 400, 100});
  button(ctx, shown, "Виден", false, false);
  ctx.ops->CallNodes(r.macro, {0, 200});
  ctx.ops->PopClip();
  const AccessTree t = treeOf(h, {400, 300});
  ASSERT_NE(t.Find(&shown), nullptr);
  ASSERT_NE(t.Find(&next), nullptr);
  EXPECT_FALSE(t.Find(&shown)->sem.states & kStateOffscreen);
  EXPECT_TRUE(t.Find(&next)->sem.states & kStateOffscreen);
  EXPECT_TRUE(t.Find(&next)->focusable);  // Tab still reaches it
}

}  // namespace
}  // namespace nolt::ui
