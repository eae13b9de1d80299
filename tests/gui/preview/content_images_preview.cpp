// A preview of message content over a fake model: a user bubble with an
// attached image, an answer with a table, an inline image, an image inside
// a table cell and one that cannot be read; with --part work, an unfolded
// work group on its timeline with an open file-change card, and a running
// group folded. For screenshots under Xvfb.
// Usage: content_images_preview [--theme dark|light] [--part images|work|viewer] [--zoom Z] [--seconds N]
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>
#include <string>

#include "preview_run.h"
#include "core/core.h"
#include "platform/clipboard.h"
#include "remote/cloud/cloud_encoding.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/content/content_viewer.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

namespace {

// A w x h picture: a sky gradient over hills, as a PNG data URL.
std::string picture(int w, int h, uint32_t sky, uint32_t hill) {
  clipboard::Image img;
  img.Width = w;
  img.Height = h;
  // Four bytes a pixel, red, green, blue, alpha, in rows from the top. The factors are widened to
  // size_t before multiplying, so the product is not computed in int.
  img.RGBA.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The boundary runs through about one full sine wave, since 6.3 is close to two pi, and
      // stays between 0.50 and 0.74 of the height. For h = 150 that is y from 75 to 111.
      const float ridge = float(h) * (0.62f + 0.12f * std::sin(float(x) / float(w) * 6.3f));
      const bool ground = float(y) > ridge;
      const uint32_t c = ground ? hill : sky;
      // The sky brightens downwards from 0.55 and the ground darkens downwards towards 0.6. The
      // factor never exceeds 1, so a shaded channel still fits in a byte.
      const float shade = ground ? 1.0f - 0.4f * float(y) / float(h) : 0.55f + 0.45f * float(y) / float(h);
      uint8_t* px = &img.RGBA[(size_t(y) * size_t(w) + size_t(x)) * 4];
      // The colour is 0xRRGGBB and the conversion truncates: sky 0x4F8FD8 in the top row has red
      // 79 * 0.55 = 43.45, stored as 43.
      px[0] = uint8_t(float((c >> 16) & 0xFF) * shade);
      px[1] = uint8_t(float((c >> 8) & 0xFF) * shade);
      px[2] = uint8_t(float(c & 0xFF) * shade);
      px[3] = 255;
    }
  }
  // If encoding fails, the URL keeps its prefix with an empty payload, so the preview still starts
  // and the message still holds an image entry.
  return "data:image/png;base64," + cloud::Base64Encode(clipboard::EncodePNG(img).value_or(""), cloud::Base64Form::kStd);
}

}  // namespace

int main(int argc, char** argv) {
  if (preview::HelpAsked(argc, argv, "Usage: content_images_preview [--theme dark|light] [--part images|work|viewer] [--zoom Z] [--seconds N]\n")) return 0;
  std::string theme = "dark", part = "images";
  int seconds = 0;
  // Zero means that no zoom was asked for and the viewer keeps its own.
  float zoom = 0;
  // Arguments are read strictly in pairs. A last flag without a value is ignored, an unknown flag
  // is skipped together with its value, and a stray single word shifts the pairing of what
  // follows.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--part")) part = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--zoom")) zoom = float(std::atof(argv[i + 1]));
  }
  // Both pictures travel inside the Markdown as data URLs, so the answer needs no image files or
  // network. The chart is also what the viewer part opens.
  const std::string chart = picture(480, 150, 0x4F8FD8, 0x3C9A5A);
  const std::string thumb = picture(96, 64, 0xE0A040, 0x805030);
  const std::string answer =
      "Сравнение сборок за неделю:\n\n"
      "| Сборка | Время | Итог | Заметки |\n"
      "|:--|--:|:--:|:--|\n"
      "| `linux-amd64` | 4 мин 12 с | ✔ | кэш прогрет, **все** тесты зелёные |\n"
      "| `linux-arm64` | 6 мин 40 с | ✔ | медленнее из-за эмуляции; см. [журнал](https://example.org/log) |\n"
      "| `windows` | 9 мин 05 с | ✘ | падает `TestDial` на тайм-ауте<br>повтор прошёл |\n"
      "| превью | — | ![превью](" + thumb + ") | снимок экрана |\n\n"
      "График времени сборки:\n\n![график](" + chart + ")\n\n"
      "Снимок с сервера недоступен: ![снимок](sandbox:/mnt/data/shot.png)";
  core::State state;
  state.Settings.Theme = theme;
  state.Settings.WindowWidth = 1280;
  state.Settings.WindowHeight = 980;
  // The state is moved into the core, so the theme and window size have to be set before this
  // call.
  auto core = core::Core::NewDetached(std::move(state));
  core::Thread thread;
  thread.ServerID = "srv-home";
  thread.Data = Json{{"id", "t1"}, {"name", "Отчёт о сборках"}, {"cwd", "/home/me/app"}};
  // Taken once the server and thread ids are set. The same string indexes Threads and Histories,
  // selects the dialogue and prefixes the fold keys further down.
  const std::string key = thread.Key();
  {
    // Turn times are offsets from the start of the run, so durations come out the same in each
    // screenshot: 60 s for turn-1 and 100 s for turn-2, while turn-3 began 83 s ago.
    const int64_t now = int64_t(std::time(nullptr));
    Json t1 = {{"id", "turn-1"}, {"status", "completed"}, {"startedAt", now - 600}, {"completedAt", now - 540}};
    t1["items"] = Json::array({
        {{"type", "userMessage"},
         {"id", "u1"},
         {"content", Json::array({{{"type", "text"},
                                   {"text", "Сравни сборки за неделю, вот мой снимок и журналы.\n"
                                            "\xF0\x9F\x93\x8E build-log.txt \xC2\xB7 48 КБ\n"
                                            "/home/me/.nolt/attachments/s1/t1/a1/content/build-log.txt"}},
                                  {{"type", "text"},
                                   {"text", "\xF0\x9F\x93\x8E Голосовое 0:42.m4a \xC2\xB7 310 КБ\n"
                                            "/home/me/.nolt/attachments/s1/t1/a2/content/Голосовое 0:42.m4a"}},
                                  {{"type", "image"}, {"url", picture(160, 80, 0x9070D0, 0x50A0A0)}}})}},
        {{"type", "agentMessage"}, {"id", "a1"}, {"text", answer}},
    });
    Json t2 = {{"id", "turn-2"}, {"status", "completed"}, {"startedAt", now - 400}, {"completedAt", now - 300}};
    // The ids r1, r2 and f1 are repeated in the fold keys below. Renaming an item here without
    // changing its key there leaves that entry pointing at nothing.
    t2["items"] = Json::array({
        {{"type", "userMessage"},
         {"id", "u2"},
         {"content", Json::array({{{"type", "text"}, {"text", "Почини падающий TestDial."}}})}},
        {{"type", "reasoning"},
         {"id", "r1"},
         {"summary", Json::array({"**Ищу причину тайм-аута**\nТест ждёт ответа реле дольше, чем позволяет "
                                  "контекст; проверю `dial.go`."})}},
        {{"type", "commandExecution"},
         {"id", "c1"},
         {"status", "completed"},
         {"exitCode", 1},
         {"command", "/bin/bash -lc 'go test ./relay -run TestDial'"},
         {"aggregatedOutput", "--- FAIL: TestDial (20.01s)\n    dial_test.go:41: context deadline exceeded\n"}},
        {{"type", "reasoning"},
         {"id", "r2"},
         {"summary", Json::array({"Увеличиваю запас времени в тесте\nДедлайн теста меньше тайм-аута "
                                  "рукопожатия: поправлю оба места."})}},
        {{"type", "fileChange"},
         {"id", "f1"},
         {"status", "completed"},
         {"changes", Json::array({{{"path", "relay/dial.go"},
                                   {"diff", "@@ -38,7 +38,7 @@ func Dial(ctx context.Context) error {\n-\ttimeout := 10 * "
                                            "time.Second\n+\ttimeout := 30 * time.Second\n \treturn dial(ctx, "
                                            "timeout)\n"}},
                                  {{"path", "relay/dial_test.go"},
                                   {"diff", "@@ -12 +12 @@\n-\tctx, cancel := context.WithTimeout(bg, 20*time.Second)\n"
                                            "+\tctx, cancel := context.WithTimeout(bg, 60*time.Second)\n"}}})}},
        {{"type", "agentMessage"}, {"id", "a2"}, {"text", "Готово: тест проходит, тайм-аут реле — 30 с."}},
    });
    // A running turn has no completedAt, and its command carries neither an exit code nor output
    // yet.
    Json t3 = {{"id", "turn-3"}, {"status", "inProgress"}, {"startedAt", now - 83}};
    t3["items"] = Json::array({
        {{"type", "userMessage"},
         {"id", "u3"},
         {"content", Json::array({{{"type", "text"}, {"text", "Прогони весь набор тестов ещё раз."}}})}},
        {{"type", "reasoning"},
         {"id", "r3"},
         {"summary", Json::array({"Запускаю полный набор тестов\nСначала пакеты реле и туннеля."})}},
        {{"type", "commandExecution"},
         {"id", "c3"},
         {"status", "inProgress"},
         {"command", "/bin/bash -lc 'go test ./... -count=1'"}},
    });
    // Held to the end of this block while the model is filled, and released before the app is
    // built. The viewer part locks the same mutex again on this thread, so the block must not be
    // widened over it.
    std::unique_lock lock(core->Mu);
    core->Threads[key] = thread;
    core::History h;
    h.Loaded = true;
    // Only "work" shows turn-2 and turn-3. The viewer part, like an unknown value, falls to the
    // other branch and has turn-1 behind it.
    if (part == "work") {
      h.Revision = 1;
      h.Turns.push_back(t2);
      h.Turns.push_back(t3);
    } else {
      h.Turns.push_back(t1);
    }
    core->Histories[key] = std::move(h);
  }
  // The app is given a reference to the core. The core is declared first and so is destroyed last.
  auto app = App::New(*core, EmbeddedAssets());
  WireMarkdown(*app);
  WireChatList(*app);
  app->selected = key;
  if (part == "work") {
    ChatView& v = chatView(*app);
    // The keys read thread key, turn id, item id, joined by bars. The group goes by r1, the first
    // item after the user's message. Nothing is set for turn-3, so its group keeps the default
    // fold.
    v.workFold[key + "|turn-2|r1"] = false;  // the finished group unfolded
    v.stageOpen[key + "|turn-2|r1"] = true;
    v.stageOpen[key + "|turn-2|r2"] = true;
    v.toolOpen[key + "|turn-2|f1"] = true;
    // One more part follows the item id here: 0, the position of relay/dial.go in the changes of
    // f1.
    v.fileDiffOpen[key + "|turn-2|f1|0"] = true;
  }
  if (part == "viewer") {
    std::shared_lock lock(core->Mu);
    openImageLink(*app, "srv-home", chart, "/home/me/app");
    // Has to follow the opening call, which is what may create the viewer. A zero, negative or
    // non-numeric --zoom changes nothing.
    if (zoom > 0 && app->viewer) app->viewer->zoom = zoom;  // times the fitted size
  }
  // Captures by reference, which holds because the window runs inside main while these locals
  // live. The lookups use at(), so a key that was not stored above throws instead of adding an
  // empty thread.
  app->hooks.mainWithDocument = [&](Ctx& c) {
    const core::Thread& t = core->Threads.at(key);
    return messages(*app, c, t, &core->Histories.at(key));
  };
  preview::RunWindow(*app, seconds);
  return 0;
}
