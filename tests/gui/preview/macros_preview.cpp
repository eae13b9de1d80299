// A preview of a dialogue's composer with the slash menu, the macro popover
// or the macro editor open over a fake model, for screenshots under Xvfb.
// Usage: macros_preview [--view slash|popover|editor] [--theme dark|light] [--seconds N]
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "preview_run.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/content/content_markdown.h"
#include "ui/macros/macros_ui.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

int main(int argc, char** argv) {
  const char* usage = "Usage: macros_preview [--view slash|popover|editor] [--theme dark|light] [--seconds N]\n";
  if (preview::HelpAsked(argc, argv, usage)) return 0;
  std::string theme = "dark", view = "slash";
  int seconds = 0;
  // Flags and values are read in pairs, so a last flag without a value is dropped. An unknown
  // --view opens nothing over the composer.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--view")) view = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
  }
  core::State state;
  state.Settings.Theme = theme;
  state.Settings.WindowWidth = 1200;
  state.Settings.WindowHeight = 860;
  core::Server server;
  server.ID = "srv-home";
  server.Name = "Домашний сервер";
  server.GeneralPath = "/home/dev";
  server.Projects = {"/srv/shop-backend"};
  state.Servers.push_back(server);
  // With project set, the macro is tied to the server and the shop-backend path. Otherwise both
  // fields stay at their defaults and it belongs to no project.
  auto macro = [&](const char* id, const char* title, const char* text, bool project) {
    core::TextMacro m;
    m.ID = id;
    m.Version = "00000001714557600000-preview";
    m.Title = title;
    m.Text = text;
    if (project) {
      m.ServerID = server.ID;
      m.ProjectPath = "/srv/shop-backend";
    }
    return m;
  };
  // The order matters: the editor view below picks its macro by position and expects m3 in third
  // place.
  state.TextMacros = {
      macro("m1", "Ревью изменений", "Проверь изменения в этой ветке, перечисли риски и предложи тесты.", false),
      macro("m2", "Коротко", "Ответь коротко, без вступлений.", false),
      macro("m3", "Запуск тестов бэкенда", "Запусти make test в /srv/shop-backend и пришли упавшие тесты.", true),
  };
  auto core = core::Core::NewDetached(std::move(state));
  core::Thread thread;
  thread.ServerID = server.ID;
  thread.Data = Json{{"id", "t1"},
                     {"name", "Перевод оплаты на новый API"},
                     {"cwd", "/srv/shop-backend"},
                     {"status", {{"type", "idle"}}}};
  const std::string key = thread.Key();
  {
    // Must be released before openThread, whose draft writes take this lock themselves.
    std::unique_lock lock(core->Mu);
    auto host = std::make_shared<core::Host>();
    host->Status = core::HostOnline;
    host->Generation = 1;
    core->hosts[server.ID] = host;
    core->Threads[key] = thread;
    core::History h;
    h.Loaded = true;
    h.Turns.push_back(Json{
        {"id", "turn-1"},
        {"status", "completed"},
        {"items",
         Json::array({Json{{"id", "u1"},
                           {"type", "userMessage"},
                           {"content", Json::array({Json{{"type", "text"}, {"text", "Сделай клиент нового API"}}})}},
                      Json{{"id", "a1"},
                           {"type", "agentMessage"},
                           {"text", "Готово: клиент в `payments/client.go`, тесты проходят."}}})}});
    core->Histories[key] = std::move(h);
  }
  auto app = App::New(*core, EmbeddedAssets());
  WireMarkdown(*app);
  WireChatList(*app);
  WireConversation(*app);
  WireMacros(*app);
  // Comes after the wiring and after the thread, its host and its history are stored, as it opens
  // the dialogue by key.
  app->openThread(key);
  {
    // The app's own lock, held just for the composer change and dropped before the macro calls
    // below.
    std::lock_guard lock(app->mu);
    // Typed text rather than a direct call: the leading slash is what brings up the menu, and "re"
    // is the query after it.
    if (view == "slash") app->composer.SetText("/re");
  }
  // Outside a frame the draft writes of the opening run on this task, which
  // takes the core's lock itself; nothing else runs yet.
  if (view == "popover" || view == "editor") openTextMacros(*app, thread);
  // The editor view has also passed the line above, so the macro list is opened first and the
  // editor after it.
  if (view == "editor") {
    // Index 2 needs the lookup for this server and project to return at least three macros, the
    // two general ones and the project's. The result is copied, so the longer title reaches the
    // editor while the stored macro keeps its old one.
    core::TextMacro m = core->TextMacros(server.ID, "/srv/shop-backend")[2];
    m.Title += " и линтера";
    editTextMacro(*app, m);
  }
  preview::RunWindow(*app, seconds);
  return 0;
}
