// A preview of the Markdown renderer for screenshots under Xvfb: an agent
// answer with headings, emphasis, links, lists, a code block, a quote, a
// table and an image link, in Cyrillic and Latin text.
// Usage: content_markdown_preview [--theme dark|light] [--seconds N] [--select 0|1]
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "preview_run.h"
#include "core/core.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

namespace {

constexpr std::string_view kAnswer =
    "## Итоги проверки\n"
    "Сборка прошла **успешно**, но есть *два* замечания. Подробности в "
    "[журнале сборки](https://example.com/build/42) и в файле `src/main.cpp`.\n"
    "\n"
    "- Первое: обновить зависимости\n"
    "- Второе: добавить тесты для `parseLink`\n"
    "  - вложенный пункт списка\n"
    "\n"
    "1. Запустить `make check`\n"
    "2. Открыть отчёт\n"
    "\n"
    "```cpp\n"
    "int main() {\n"
    "\treturn run(\"привет\");\n"
    "}\n"
    "```\n"
    "\n"
    "| Модуль | Тесты | Статус |\n"
    "|:-------|------:|:------:|\n"
    "| ядро | 128 | готово |\n"
    "| интерфейс | 42 | в работе |\n"
    "\n"
    "> Замечание: таблица выше показана строками текста.\n"
    "\n"
    "![схема](docs/diagram.png)\n"
    "\n"
    "Готово — see the [README](https://example.com/readme).";

}  // namespace

namespace nolt::ui {
void previewSelect(ContextMenus& menus, const std::string& key, size_t from, size_t to);
}

int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: content_markdown_preview [--theme dark|light] [--seconds N] [--select 0|1]\n")) return 0;
  std::string theme = "dark";
  int seconds = 0;
  bool select = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--select")) select = std::atoi(argv[i + 1]) != 0;
  }
  core::State state;
  state.Settings.Theme = theme;
  auto core = core::Core::NewDetached(std::move(state));
  auto app = App::New(*core, EmbeddedAssets());
  WireMarkdown(*app);
  app->screen = "chats";
  app->selected = "preview";
  const std::string key = "preview|agent|a1";
  int frames = 0;
  app->hooks.mainWithDocument = [&](Ctx& c) {
    // Once the first block has its text: "успешно, но есть два" selected.
    if (select && ++frames == 2) previewSelect(app->menus, key + "#0", 30, 50);
    const Palette& p = c.kit->p;
    return Inset(c, Edges::All(24), [&](Ctx& z) {
      z.cs.max.w = std::min(z.cs.max.w, z.Dp(760));
      return column(z, 10, {
          [&](Ctx& y) { return muted(y, "Ответ агента").Layout(y); },
          [&](Ctx& y) { return app->md->Layout(y, key, std::string(kAnswer), p.Fg); },
      });
    });
  };
  preview::RunWindow(*app, seconds);
  return 0;
}
