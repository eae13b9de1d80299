// A preview of the editing kit for screenshots under Xvfb: a field with
// wrapped Cyrillic text and a selection, a read-only field with combining
// marks, the editor's context menu and an open popover panel.
// Usage: ui_editor_preview [--theme dark|light] [--seconds N] [--menu 0|1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "preview_run.h"
#include "core/core.h"
#include "ui/kit/kit_popover.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

namespace {

// Puts two editors and a popover button in one narrow column and opens the popover, and by default
// the context menu, before the first frame, so a screenshot needs no input. main fills a Preview
// and hands it to the frame hook; Main lays the column out again on each call and reads clicks as
// it goes. The popover is toggled under app.selected both in main and in Main, so the selection
// has to be set before the first toggle.
constexpr std::string_view kText =
    "Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация "
    "южных губерний даст мощный толчок подъёму сельского хозяйства.\n"
    "- пункт списка\n"
    "- Достопримечательностьдостопримечательностьдостопримечательность без пробелов";

// Holds what must outlast a frame, such as text, selection and clicks, since Main itself keeps
// nothing between calls.
struct Preview {
  Editor text;
  Editor marks;
  Clickable popoverButton;
};

Dims Main(Ctx& ctx, Preview& s, App& app) {
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges::All(24), [&](Ctx& c) {
    // The cap at 440 dp makes the sample text wrap even in a wide window.
    c.cs.max.w = std::min(c.cs.max.w, c.Dp(440));
    return column(c, 12, {
      [&](Ctx& z) { return label(z, "Редактор с переносом строк", p.Fg, 17).Layout(z); },
      [&](Ctx& z) { return field(z, s.text, "Напишите сообщение…", false, 0); },
      [&](Ctx& z) { return muted(z, "Только чтение, комбинируемые знаки:").Layout(z); },
      [&](Ctx& z) { return field(z, s.marks, "", false, 0); },
      [&](Ctx& z) {
        // The popover's anchor is tracked around the button alone. The click is read before the
        // open test below, so a toggle takes effect in the same frame.
        const Dims d = pointerArea(z, &app.macros.pop.anchor,
                                   [&](Ctx& y) { return button(y, s.popoverButton, "Макросы", false, false); });
        if (s.popoverButton.Clicked(z)) app.macros.pop.toggle(app.selected);
        if (app.macros.pop.open) {
          // Drawn later than the column, 6 dp below the button's bottom edge. Only the button's
          // size is returned, so opening the panel doesn't move the layout.
          deferAt(z, Point{0, float(d.size.h + z.Dp(6))}, Constraints::Loose({z.Dp(260), z.Dp(200)}), [&](Ctx& y) {
            return popoverPanel(y, app.macros.pop, [&](Ctx& x) {
              return column(x, 6, {[&](Ctx& w) { return label(w, "Приветствие", p.Fg, 13).Layout(w); },
                                   [&](Ctx& w) { return muted(w, "Добрый день! Чем помочь?").Layout(w); }});
            });
          });
        }
        return d;
      },
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: ui_editor_preview [--theme dark|light] [--seconds N] [--menu 0|1]\n")) return 0;
  std::string theme = "dark";
  int seconds = 0;
  bool menu = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--menu")) menu = std::atoi(argv[i + 1]) != 0;
  }
  core::State state;
  state.Settings.Theme = theme;
  auto core = core::Core::NewDetached(std::move(state));
  auto app = App::New(*core, EmbeddedAssets());
  Preview s;
  s.text.SetText(kText);
  s.text.SetCaret(9, 29);  // "ещё этих мягких"
  // U+0301 follows its base letter, so two code points have to show as one accented letter; the
  // line break is likewise two characters, CR and LF.
  s.marks.SetText("Ёж и е\u0301ж: ударе\u0301ние, CR LF\r\nвторая строка");
  s.marks.ReadOnly = true;
  app->screen = "chats";
  app->selected = "preview";
  app->macros.pop.toggle(app->selected);
  app->th.focusNext = &s.text;
  app->focusNext = &s.text;
  if (menu) {
    // Points at the very editor that Main lays out, so s has to live as long as the window loop.
    app->menus.editorMenu = &s.text;
    app->menus.editorMenuPos = IntPoint{330, 150};
  }
  app->hooks.mainWithDocument = [&](Ctx& c) { return Main(c, s, *app); };
  preview::RunWindow(*app, seconds);
  return 0;
}
