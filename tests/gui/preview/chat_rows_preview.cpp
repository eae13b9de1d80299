// A preview of a conversation over a fake model: a user bubble, an unfolded
// work group with an open command card and an open tool-call card, an agent
// answer in Markdown, a divider and a second exchange, for screenshots
// under Xvfb.
// Usage: chat_rows_preview [--theme dark|light] [--top yes] [--seconds N]
// --top starts scrolled to the top, with the jump-to-latest button.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "preview_run.h"
#include "core/core.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

namespace {

// Covers a heading, bold text, a numbered list, inline code, a fenced Go block with a tab indent
// and a link. The raw string ends at the first closing parenthesis followed by a double quote, so
// the text itself must not contain that pair.
const char* kAnswer = R"(## Релиз 1.4 готов

Сборка прошла, **все 214 тестов** зелёные. Что сделано:

1. Обновлён `relay/dial.go`: повтор соединения с задержкой.
2. Исправлена гонка в очереди событий.

```go
func backoff(n int) time.Duration {
	return min(time.Second<<n, time.Minute)
}
```

Подробности — в [журнале изменений](https://example.org/changelog).)";

// Times are counted back from the current clock, so the dialogue looks recent on every run: the
// first turn starts 600 s ago and ends 540 s ago, lasting one minute. The second is completed but
// carries no completedAt.
Json turns() {
  const int64_t now = int64_t(std::time(nullptr));
  Json t1 = {{"id", "turn-1"}, {"status", "completed"}, {"startedAt", now - 600}, {"completedAt", now - 540}};
  // Order matters: the command and the tool call stand between the user's message and the answer
  // and form the work group. main refers to turn-1, c1 and m1 by these IDs, so renaming one here
  // means renaming it there.
  t1["items"] = Json::array({
      {{"type", "userMessage"},
       {"id", "u1"},
       {"content", Json::array({{{"type", "text"}, {"text", "Собери релиз 1.4 и прогони все тесты, пожалуйста."}}})}},
      {{"type", "commandExecution"},
       {"id", "c1"},
       {"status", "completed"},
       {"exitCode", 0},
       {"command", "/bin/bash -lc 'go test ./... -count=1'"},
       {"aggregatedOutput", "ok  \tnolt/relay\t1.204s\nok  \tnolt/tunnel\t0.871s\nok  \tnolt/agent\t2.310s\n"}},
      {{"type", "mcpToolCall"},
       {"id", "m1"},
       {"server", "github"},
       {"tool", "create_release"},
       {"status", "completed"},
       {"durationMs", 2500},
       {"arguments", {{"tag", "v1.4.0"}, {"draft", false}}},
       {"result", {{"content", Json::array({{{"type", "text"}, {"text", "Черновик релиза v1.4.0 создан"}}})}}}},
      {{"type", "agentMessage"}, {"id", "a1"}, {"text", kAnswer}},
      {{"type", "contextCompaction"}, {"id", "cc1"}},
  });
  Json t2 = {{"id", "turn-2"}, {"status", "completed"}, {"startedAt", now - 120}};
  t2["items"] = Json::array({
      {{"type", "userMessage"},
       {"id", "u2"},
       {"content", Json::array({{{"type", "text"}, {"text", "Спасибо! Опубликуй черновик."}}})}},
      {{"type", "webSearch"}, {"id", "w1"}, {"query", "github release publish api"}},
      {{"type", "agentMessage"}, {"id", "a2"}, {"text", "Опубликовал: релиз **v1.4.0** доступен всем."}},
  });
  return Json::array({t1, t2});
}

}  // namespace

int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: chat_rows_preview [--theme dark|light] [--top yes] [--seconds N]\n")) return 0;
  std::string theme = "dark";
  int seconds = 0;
  bool top = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--top")) top = !std::strcmp(argv[i + 1], "yes");
  }
  core::State state;
  state.Settings.Theme = theme;
  // The smaller window leaves less of the same conversation in view, so more of it lies below the
  // starting position.
  state.Settings.WindowWidth = top ? 1120 : 1500;
  state.Settings.WindowHeight = top ? 700 : 980;
  auto core = core::Core::NewDetached(std::move(state));
  core::Thread thread;
  // No server entry is added to the state for this ID; the thread and its history are the whole
  // model.
  thread.ServerID = "srv-home";
  thread.Data = Json{{"id", "t1"}, {"name", "Сборка релиза"}};
  const std::string key = thread.Key();
  {
    std::unique_lock lock(core->Mu);
    core->Threads[key] = thread;
    core::History h;
    h.Loaded = true;
    // The array returned by turns() lives until the loop ends, so the reference stays valid while
    // each turn is copied.
    for (const Json& t : turns()) h.Turns.push_back(t);
    core->Histories[key] = std::move(h);
  }
  auto app = App::New(*core, EmbeddedAssets());
  WireMarkdown(*app);
  WireChatList(*app);
  app->selected = key;
  ChatView& v = chatView(*app);
  // The fold key joins the dialogue key, the turn ID and the ID of the group's first item with
  // bars. The cards below are keyed by item ID alone.
  v.workFold[key + "|turn-1|c1"] = false;  // the first group unfolded
  v.toolOpen["c1"] = true;
  v.toolOpen["m1"] = true;
  if (top) {
    // Following the end is switched off in both list states before the window runs, so the view
    // starts at the top rather than at the latest message.
    v.list.followEnd = false;
    app->chatList.followEnd = false;
  }
  // WireConversation is not called here, so this hook fills the main area by calling messages
  // directly. It captures main's locals by reference, and they outlive app, which is declared
  // after them. Both at() calls rely on the entries stored under key above.
  app->hooks.mainWithDocument = [&](Ctx& c) {
    const core::Thread& t = core->Threads.at(key);
    return messages(*app, c, t, &core->Histories.at(key));
  };
  preview::RunWindow(*app, seconds);
  return 0;
}
