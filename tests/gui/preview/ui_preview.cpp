// A preview of the interface shell over a fake model: the window with a
// stand-in sidebar and a showcase of the drawing kit, for screenshots under
// Xvfb. Usage: ui_preview [--theme dark|light] [--scale N] [--seconds N]
// [--size WxH (saved window size, dp)] [--empty 1 (the shell alone)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "preview_run.h"
#include "core/core.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_brand.h"
#include "ui/ui_icons.h"

using namespace nolt;
using namespace nolt::ui;

namespace {

// Fills the app's sidebar and main area with sample widgets drawn by the kit, through two hooks
// that main installs. Showcase keeps the widgets' state between frames, while Sidebar and Main
// rebuild their layout from it on each call. Nothing is fetched, as the core is detached and its
// state holds only settings. With --empty the hooks stay unset and the app draws its own shell. A
// timed run also prints how many frames were drawn.
struct Showcase {
  Clickable nav[6];
  Clickable save, remove, cancel;
  Clickable pills[3];
  // Main uses an icon's place in AllIcons as the index here, so this array must be at least as
  // long as that list.
  Clickable icons[64];
  Editor field;
  Editor code;
};

// Paints the background over the whole area first, then the entries on top of it, and last the
// rule at the edge.
Dims Sidebar(Ctx& ctx, Showcase& s, App& app) {
  const Palette& p = ctx.kit->p;
  fill(ctx, p.Panel);
  Inset(ctx, Edges{12, 12, 10, 10}, [&](Ctx& c) {
    // Raising the minimum to the maximum stretches the entries across the full width.
    c.cs.min.w = c.cs.max.w;
    return column(c, 2,
                  {[&](Ctx& x) { return nav(app, x, s.nav[0], iconChatBubble, "Все чаты", "", false); },
                   [&](Ctx& x) { return nav(app, x, s.nav[1], iconShieldCheck, "Нужен ответ", "3", false); },
                   [&](Ctx& x) { return nav(app, x, s.nav[2], iconServerStack, "Серверы", "", false); },
                   [&](Ctx& x) { return nav(app, x, s.nav[3], iconBarChart, "Лимиты", "", false); },
                   [&](Ctx& x) { return nav(app, x, s.nav[4], iconCalendarCheck, "Напоминания", "1", false); },
                   [&](Ctx& x) { return nav(app, x, s.nav[5], iconGear, "Настройки", "", true); }});
  });
  // The rule along the sidebar's right edge.
  ctx.ops->PushOffset(Point{float(ctx.cs.max.w - 1), 0});
  // The offset is the width less 1, so in an area 260 wide the rule stands at x = 259, inside the
  // sidebar. The pop after it is needed, or what is drawn next would be shifted too.
  vline(ctx, p.Line);
  ctx.ops->PopOffset();
  // Claims the whole area, whatever height the entries took.
  return Dims{ctx.cs.max};
}

// Stacks three blocks: a title line, a card with the text and control samples, and a card with
// every icon and the brand mark.
Dims Main(Ctx& ctx, Showcase& s, App& app) {
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges{18, 18, 24, 24}, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    std::vector<Widget> items;
    items.push_back([&](Ctx& x) {
      // The title is the one flexible child and takes the spare width, which pushes the spinner
      // and the logo to the right edge.
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Flexed(1, [&](Ctx& y) { return label(y, "Настройки", p.Fg, 17).Layout(y); }),
              Rigid([&](Ctx& y) { return app.spinner(y, 18); }),
              Rigid([](Ctx& y) { return Spacer(y, 12, 0); }),
              Rigid([&](Ctx& y) { return brandLogo(y, 40, app.logoLight.get(), app.logoDark.get()); })});
    });
    items.push_back([&](Ctx& x) {
      return card(x, [&](Ctx& y) {
        return column(
            y, 8,
            {[&](Ctx& z) { return text(z, "Съешь же ещё этих мягких французских булок, да выпей чаю.").Layout(z); },
             [&](Ctx& z) { return muted(z, "Вторичный текст: подсказки, время, состояние — «ёлка» № 5 ₽ → ✓").Layout(z); },
             [&](Ctx& z) { return mono(z, "$ git status --short   # Моноширинный ЖЁЛУДЬ 0O1lI", p.Fg).Layout(z); },
             [&](Ctx& z) {
               return row(z, 8,
                          {[&](Ctx& w) { return button(w, s.save, "Сохранить", true, false); },
                           [&](Ctx& w) { return button(w, s.remove, "Удалить", false, true); },
                           [&](Ctx& w) { return button(w, s.cancel, "Отмена", false, false); }});
             },
             [&](Ctx& z) {
               return row(z, 6,
                          {[&](Ctx& w) { return pill(w, s.pills[0], "Все серверы", true); },
                           [&](Ctx& w) { return pill(w, s.pills[1], "В сети", false); },
                           [&](Ctx& w) { return pill(w, s.pills[2], "Отключено", false); }});
             },
             [&](Ctx& z) {
               // One line for each connection state, with the colour and the words given together.
               return row(z, 16,
                          {[&](Ctx& w) { return status(w, p.Green, "В сети"); },
                           [&](Ctx& w) { return status(w, p.Link, "Подключение…"); },
                           [&](Ctx& w) { return status(w, p.Amber, "Переподключение"); },
                           [&](Ctx& w) { return status(w, p.Muted, "Отключено"); }});
             },
             [&](Ctx& z) { return label(z, "нет соединения с сервером", p.Red, 12).Layout(z); },
             [&](Ctx& z) { return field(z, s.field, "Напишите сообщение…", false, 0); },
             [&](Ctx& z) { return field(z, s.code, "", true, 0); }});
      });
    });
    items.push_back([&](Ctx& x) {
      return card(x, [&](Ctx& y) {
        std::vector<Widget> rows;
        const auto all = AllIcons();
        // Cuts the list into rows of 16; the last may be shorter, so 40 icons would give rows of
        // 16, 16 and 8.
        for (size_t start = 0; start < all.size(); start += 16) {
          // start is copied because the rows are laid out after the loop, when its variable is
          // gone; all is still alive at that point.
          rows.push_back([&, start](Ctx& z) {
            std::vector<Widget> cells;
            for (size_t i = start; i < std::min(all.size(), start + 16); ++i) {
              cells.push_back([&, i](Ctx& w) {
                // Colours repeat every three icons, and 16 isn't a multiple of 3, so they shift
                // from row to row: icon 0 takes Fg, while icon 16 below it takes Muted.
                const Color tint = i % 3 == 0 ? p.Fg : i % 3 == 1 ? p.Muted : p.Accent;
                return iconBtn(w, s.icons[i], all[i], tint);
              });
            }
            return row(z, 2, cells);
          });
        }
        // The same mark small and large, to compare how its details hold up at both sizes.
        rows.push_back([&](Ctx& z) {
          return row(z, 24, {[&](Ctx& w) { return brandMark(w, 34); }, [&](Ctx& w) { return brandMark(w, 120); },
                             [&](Ctx& w) { return muted(w, "Знак 34 dp и 120 dp").Layout(w); }});
        });
        return column(y, 6, rows);
      });
    });
    return column(c, 14, items);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: ui_preview [--theme dark|light] [--scale N] [--seconds N] [--size WxH (saved window size, dp)] [--empty 1 (the shell alone)]\n")) return 0;
  std::string theme = "dark";
  double scale = 0;
  int seconds = 0;
  int width = 0, height = 0;
  bool empty = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--scale")) scale = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    // "1200x800" gives 1200 and 800. With "1200" alone the height stays 0, the same value as when
    // the flag isn't given.
    if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    if (!std::strcmp(argv[i], "--empty")) empty = std::atoi(argv[i + 1]) != 0;
  }
  core::State state;
  state.Settings.Theme = theme;
  state.Settings.Scale = scale;
  state.Settings.WindowWidth = width;
  state.Settings.WindowHeight = height;
  auto core = core::Core::NewDetached(std::move(state));
  auto app = App::New(*core, EmbeddedAssets());
  Showcase s;
  s.code.SetText("ssh nolt@example — проверка: ёЁ ъЪ");
  // s is captured by reference in both hooks and is a local of main, so it outlives the loop that
  // calls them.
  if (!empty) {
    app->hooks.sidebar = [&](Ctx& c) { return Sidebar(c, s, *app); };
    app->hooks.mainWithDocument = [&](Ctx& c) { return Main(c, s, *app); };
    // Agrees with the sidebar, where the settings entry is the one drawn as selected.
    app->screen = "settings";
  }
  // The count is printed only when --seconds is above 0. The callback runs on the timer thread
  // just before Quit, while the window is still open; the cast matches the %llu format.
  preview::RunWindow(*app, seconds, [&] { std::printf("frames: %llu\n", (unsigned long long)app->FramesDrawn()); });
  return 0;
}
