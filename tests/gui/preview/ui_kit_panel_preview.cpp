// A preview of the panel kit: buttons in every tone (one focused, one
// disabled), radio dots, rows and lines, badges, hints, an empty notice,
// toned cards, a segmented switch, statistics and gauges.
// Usage: ui_kit_panel_preview [--theme dark|light] [--seconds N]
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "preview_run.h"
#include "core/core.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

// Lays the panel kit's widgets out in one column over a detached core with an empty model, so only
// the theme comes from the settings. Widget state lives in main, and the hook builds the widgets
// anew on each call, reading and changing that state by reference. Two button rows are collected
// first, then placed at the top of the column with the rows, hints and cards below them. The
// segmented switch really works: its callback stores the chosen id for the next frame.
int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: ui_kit_panel_preview [--theme dark|light] [--seconds N]\n")) return 0;
  std::string theme = "dark";
  int seconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
  }
  core::State state;
  state.Settings.Theme = theme;
  auto core = core::Core::NewDetached(std::move(state));
  auto app = App::New(*core, EmbeddedAssets());
  // Declared outside the hook because presses and hover span several frames; inside it they would
  // start afresh on each one.
  Clickable tones[6], tasks[4], icon, pill, pillOpen;
  hoverTip tip;
  // A std::map keeps its elements in place when others are added, so a Clickable stays at one
  // address from frame to frame.
  std::map<std::string, Clickable> segs;
  std::string selected = "unstaged";
  app->hooks.mainWithDocument = [&](Ctx& ctx) {
    const Palette& p = ctx.kit->p;
    // Set again in each frame, so the first button keeps its focused look in the screenshot.
    ctx.kit->focusTag = &tones[0];
    // The returned widget holds its own copy of the string, because it is laid out after this call
    // has ended.
    auto text = [](std::string s) { return [s](Ctx& c) { return label(c, s, c.kit->p.Fg, 13).Layout(c); }; };
    // The order matters: i picks the caption here and is also passed as the tone, so "Удалить" is
    // tone 2.
    const char* names[] = {"Обычная", "Главная", "Удалить", "Ссылка", "Янтарная", "Внимание"};
    std::vector<Widget> buttons;
    for (int i = 0; i < 6; ++i) {
      // i is captured by copy, since the buttons are laid out once the loop is over; the rest is
      // captured by reference and lives until the hook returns.
      buttons.push_back([&, i](Ctx& c) { return wsButtonBox(c, tones[i], names[i], i, true); });
    }
    buttons.push_back([&](Ctx& c) {
      // Reuses the state of the first button, but goes through the blocked context and passes
      // false where the six above pass true.
      Ctx off = c.Blocked();
      return wsButtonBox(off, tones[0], "Недоступна", wsPlain, false);
    });
    std::vector<Widget> taskRow{
        [&](Ctx& c) { return taskButton(c, tasks[0], &iconCheckMark, "Ревью", 1, true); },
        [&](Ctx& c) { return taskButton(c, tasks[1], nullptr, "Снять цель…", 2, true); },
        [&](Ctx& c) { return taskButton(c, tasks[2], nullptr, "Снять цель", 100, true); },
        [&](Ctx& c) { return taskButton(c, tasks[3], nullptr, "Отмена", 2, false); },
        [&](Ctx& c) { return taskIconButton(c, tip, icon, iconRefresh, "Обновить", true); },
        [&](Ctx& c) { return menuPillButton(c, pill, iconWrench, "Инструменты", "Инструменты", &p.Green, false); },
        [&](Ctx& c) { return menuPillButton(c, pillOpen, iconPage, "Макросы", "Макросы", nullptr, true); },
    };
    const Widget body = [&](Ctx& c) {
      c.cs.max.w = std::min(c.cs.max.w, c.Dp(820));
      // A click on "В индексе" calls back with "staged", which replaces "unstaged" in selected and
      // is passed to wsSegments on the next frame. The two bars show a gauge at 0.82 and one at
      // 0.004, where next to nothing is filled.
      return column(
          c, 12,
          {[&](Ctx& x) { return row(x, 8, buttons); }, [&](Ctx& x) { return row(x, 8, taskRow); },
           wsRow({[](Ctx& x) { return radioDot(x, true, true); }, text("Выбрано"),
                  [](Ctx& x) { return radioDot(x, false, true); }, text("Нет"),
                  [](Ctx& x) { return radioDot(x, false, false); }, Widget{},
                  wsBadge("в сети", p.Green), wsBadge("3 изменения", p.Amber)},
                 8),
           wsLine(wsBadge("main", p.Link), text("Строка с ведущим и хвостовыми виджетами"),
                  {wsBadge("ahead 2", p.Muted), wsBadge("behind 1", p.Red)}),
           wsHint(&iconWarning, "Подсказка с иконкой, длинный текст переносится на следующую строку, если не помещается "
                                "в ширину панели.", p.Amber),
           wsEmpty("Здесь пока ничего нет"),
           wsCardTone(p.Line, "Обычная карточка", wsBadge("новое", p.Green),
                      {wsSegments(segs, false, "mode:", {{"unstaged", "Неиндексированные"}, {"staged", "В индексе"}},
                                  selected, [&](const std::string& id) { selected = id; }),
                       wsStats({{"Файлы", "12"}, {"Строки", "+340 −28"}, {"Коммиты", "3"}}),
                       wsLabelled("Контекст", wsBar(0.82, p.Amber)), wsBar(0.004, p.Green)}),
           wsCardTone(p.Amber, "Подтвердите действие", {}, {text("Ветка будет удалена на сервере.")}),
           wsCardTone(fade(p.Red, 140), "", {}, {wsHint(&iconAlertCircle, "git: fatal: not a git repository", p.Red)})});
    };
    // Lays body out at once, so the vectors it refers to are still alive.
    return Inset(ctx, Edges::All(24), body);
  };
  preview::RunWindow(*app, seconds);
  return 0;
}
