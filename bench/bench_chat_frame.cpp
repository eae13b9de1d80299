// CPU time of a whole headless frame that shows a conversation: a dialogue of
// 60 turns holding 2,000 items with long Markdown answers (also opened on a
// window that has drawn without it), and one of 10 turns. Prints the first
// frame, then the median and the 95th percentile of
// steady frames (nothing changed, then one answer growing every frame), and
// the row model alone: made afresh, and the kept rows brought up to date. Then one answer that is large on its own: Markdown
// tables of 100, 1,000 and 10,000 rows and a message of 200k lines, with the
// longest and the sum of the 12 frames after its first, and the mean and the
// 99th percentile of its steady frames. Then answers streamed
// into the dialogue: one growing by 100 B deltas to 4 MiB, and eight growing
// by 1 MiB each, with the mean, the 99th percentile and the longest of the
// frames that draw them and the peak memory.
// Then a Markdown answer streamed the same way, past the bound of what is
// shown of an answer and on to megabytes, and answers that are one block:
// a fenced code block, and a paragraph.
// Usage: nolt_bench_chat_frame [frames] [chat|tables|lines|stream|markdown] (one group only)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/text/utf8.h"
#include "core/core.h"
#include "core/live/live_turns.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;

namespace {

double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// About 3 KB of Markdown: headings, lists, code, emphasis, links.
std::string longAnswer(int n) {
  std::string s = "## Итог шага " + std::to_string(n) + "\n\n";
  for (int p = 0; p < 4; ++p) {
    s += "Проверил модуль **relay** и очередь событий: гонка возникала, когда `dial` возвращался после "
         "закрытия канала. Теперь повтор ждёт [back-off](https://example.org/backoff) и не теряет кадры.\n\n";
    s += "- обновлён `relay/dial.go`\n- добавлен тест на обрыв туннеля\n- убрана лишняя блокировка\n\n";
  }
  s += "```go\nfunc backoff(n int) time.Duration {\n\treturn min(time.Second<<n, time.Minute)\n}\n```\n";
  return s;
}

Json makeTurn(int t, int items) {
  const std::string id = "turn-" + std::to_string(t);
  Json turn = {{"id", id}, {"status", "completed"}, {"startedAt", 1766000000 + t * 60}};
  Json list = Json::array();
  list.push_back({{"type", "userMessage"},
                  {"id", id + "-u"},
                  {"content", Json::array({{{"type", "text"}, {"text", "Сделай шаг " + std::to_string(t)}}})}});
  const int work = std::max(0, items - 3);
  for (int i = 0; i < work; ++i) {
    const std::string iid = id + "-w" + std::to_string(i);
    if (i % 10 == 0) {
      list.push_back({{"type", "reasoning"}, {"id", iid}, {"summary", Json::array({"**Разбираю** очередь событий"})}});
    } else if (i % 3 == 0) {
      list.push_back({{"type", "mcpToolCall"}, {"id", iid}, {"server", "fs"}, {"tool", "read"}, {"status", "completed"}});
    } else {
      list.push_back({{"type", "commandExecution"},
                      {"id", iid},
                      {"status", "completed"},
                      {"exitCode", 0},
                      {"command", "go test ./relay/..."},
                      {"aggregatedOutput", "ok  \tnolt/relay\t1.204s\n"}});
    }
  }
  list.push_back({{"type", "agentMessage"}, {"id", id + "-a"}, {"text", longAnswer(t)}});
  list.push_back({{"type", "contextCompaction"}, {"id", id + "-c"}});
  turn["items"] = std::move(list);
  return turn;
}

struct Figures {
  double first = 0, median = 0, p95 = 0, mean = 0, p99 = 0, growMedian = 0, rowsMedian = 0, keptMedian = 0;
  double settleLongest = 0, settleSum = 0;  // of the frames after the first, before the steady ones
  size_t rows = 0, laidOut = 0;
};

// Peak resident memory of this process (MiB).
double peakMiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf", &kb) == 1) break;
  }
  std::fclose(f);
  return kb / 1024;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The last turn of h took deltas: the revisions move as an event moves them.
void streamed(core::Core& core, core::History& h) {
  core::advanceRevision(h);
  h.turnRevisions[StrAt(h.Turns.back(), "id")] = h.Revision;
  core.Rev.fetch_add(1);
}

// A detached core holding one loaded dialogue with these turns; key names it.
std::unique_ptr<core::Core> dialogueCore(std::vector<Json> turns, std::string& key) {
  auto core = core::Core::NewDetached(core::State{});
  core::Thread thread;
  thread.ServerID = "srv";
  thread.Data = Json{{"id", "bench"}};
  key = thread.Key();
  std::unique_lock lock(core->Mu);
  core->Threads[key] = thread;
  core::History h;
  h.Loaded = true;
  h.Turns = std::move(turns);
  core->Histories[key] = std::move(h);
  return core;
}

// The interface at 1 px a dp with the dialogue key selected.
std::unique_ptr<App> chatApp(core::Core& core, const std::string& key) {
  AppOptions options;
  options.pixelsPerDp = 1;
  auto app = App::New(core, EmbeddedAssets(), options);
  WireMarkdown(*app);
  WireChatList(*app);
  app->selected = key;
  return app;
}

// The dialogue holds turns of totalItems items in all, or, when answer is
// given, one turn with that one answer. Opened: the window draws without the
// dialogue first (its fonts baked), and the first figure is the frame that
// opens the dialogue.
Figures run(int turns, int totalItems, int frames, bool unfold, const std::string* answer = nullptr,
            bool opened = false) {
  std::vector<Json> history;
  for (int t = 0; t < turns; ++t) history.push_back(makeTurn(t, totalItems / turns));
  if (answer != nullptr) {
    history.push_back(Json{{"id", "turn-x"}, {"status", "completed"},
                           {"items", Json::array({Json{{"type", "agentMessage"}, {"id", "turn-x-a"}, {"text", *answer}}})}});
  }
  std::string key;
  auto core = dialogueCore(std::move(history), key);
  auto app = chatApp(*core, key);
  bool shown = !opened;
  app->hooks.mainWithDocument = [&](Ctx& c) {
    if (!shown) return Dims{c.cs.max};
    return messages(*app, c, core->Threads.at(key), &core->Histories.at(key));
  };
  if (unfold) {
    std::shared_lock lock(core->Mu);
    for (const chatRow& r : chatRows(*app, core->Threads.at(key), &core->Histories.at(key))) {
      if (r.kind == "work") chatView(*app).workFold[r.group] = false;
    }
  }
  const Size px{1500, 980};
  Figures f;
  if (opened) {
    for (int i = 0; i < 4; ++i) app->RunFrame(px, 1, {}, {});
    shown = true;
  }
  double t0 = cpuMs();
  app->RunFrame(px, 1, {}, {});
  f.first = cpuMs() - t0;
  // Fonts baked after the first frame, a long table's rows measured over
  // the next ones: frames to settle.
  for (int i = 0; i < 12; ++i) {
    t0 = cpuMs();
    app->RunFrame(px, 1, {}, {});
    const double ms = cpuMs() - t0;
    f.settleLongest = std::max(f.settleLongest, ms);
    f.settleSum += ms;
  }
  std::vector<double> steady, grow, rows;
  for (int i = 0; i < frames; ++i) {
    t0 = cpuMs();
    app->RunFrame(px, 1, {}, {});
    steady.push_back(cpuMs() - t0);
  }
  // The last answer grows by a sentence every frame, as while streaming.
  for (int i = 0; i < frames; ++i) {
    {
      std::unique_lock lock(core->Mu);
      core::History& h = core->Histories.at(key);
      Json& last = h.Turns.back()["items"];
      for (Json& it : last) {
        if (StrAt(it, "type") == "agentMessage") it["text"] = StrAt(it, "text") + " Ещё одно предложение.";
      }
      streamed(*core, h);
    }
    t0 = cpuMs();
    app->RunFrame(px, 1, {}, {});
    grow.push_back(cpuMs() - t0);
  }
  std::vector<double> kept;
  {
    std::shared_lock lock(core->Mu);
    for (int i = 0; i < frames; ++i) {
      t0 = cpuMs();
      std::vector<chatRow> r = chatRows(*app, core->Threads.at(key), &core->Histories.at(key));
      rows.push_back(cpuMs() - t0);
      f.rows = r.size();
    }
    chatHistory h;
    for (int i = 0; i < frames; ++i) {
      t0 = cpuMs();
      chatView(*app).rows.update(chatRowInputOf(*app, core->Threads.at(key), &core->Histories.at(key), false, h));
      kept.push_back(cpuMs() - t0);
      chatView(*app).rows.release();
    }
  }
  f.median = percentile(steady, 0.5);
  f.p99 = percentile(steady, 0.99);
  for (double v : steady) f.mean += v / double(steady.size());
  f.p95 = percentile(steady, 0.95);
  f.growMedian = percentile(grow, 0.5);
  f.rowsMedian = percentile(rows, 0.5);
  f.keptMedian = percentile(kept, 0.5);
  f.laidOut = chatView(*app).list.laidOut;
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf("%-44s rows %5zu  laid out %3zu  first %8.2f ms  steady median %6.2f ms  p95 %6.2f ms  "
              "mean %6.3f ms  p99 %6.3f ms  growing answer %6.2f ms  row model %6.3f ms  kept rows %6.3f ms\n",
              name, f.rows, f.laidOut, f.first, f.median, f.p95, f.mean, f.p99, f.growMedian, f.rowsMedian,
              f.keptMedian);
}

std::string table(int rows) {
  std::string t = "| Модуль | Тесты | Время | Итог |\n|---|---:|---:|---|\n";
  for (int r = 0; r < rows; ++r) {
    t += "| модуль-" + std::to_string(r) + " | " + std::to_string(r * 7 % 500) + " | " + std::to_string(r % 60) +
         ",4 с | **готово** |\n";
  }
  return t;
}

// Answers streamed into one turn: every frame appends per_frame bytes of
// deltas of delta bytes to each of the answers until each holds total
// bytes: words, or Markdown answers (paragraphs, lists, code) cut at
// character starts, or the pieces of given Markdown in turn.
void stream(const char* name, int answers, size_t total, size_t per_frame, size_t delta, bool markdown = false,
            const std::string* given = nullptr) {
  Json items = Json::array();
  for (int i = 0; i < answers; ++i) {
    items.push_back(Json{{"type", "agentMessage"}, {"id", "a" + std::to_string(i)}, {"text", ""}});
  }
  std::vector<Json> history;
  history.push_back(Json{{"id", "turn-s"}, {"status", "inProgress"}, {"items", std::move(items)}});
  std::string key;
  auto core = dialogueCore(std::move(history), key);
  auto app = chatApp(*core, key);
  app->hooks.mainWithDocument = [&](Ctx& c) { return messages(*app, c, core->Threads.at(key), &core->Histories.at(key)); };
  const Size px{1500, 980};
  for (int i = 0; i < 3; ++i) app->RunFrame(px, 1, {}, {});
  const std::string piece = std::string(delta - 1, 'd') + " ";
  std::string source;
  if (given != nullptr) {
    source = *given;
  } else {
    for (int n = 0; source.size() < (size_t{1} << 16); ++n) source += longAnswer(n) + "\n";
  }
  markdown = markdown || given != nullptr;
  size_t at = 0;
  const auto next = [&]() -> std::string_view {
    if (!markdown) return piece;
    if (at >= source.size()) at = 0;
    const std::string_view p = CutBytes(std::string_view(source).substr(at), delta);
    at += p.size();
    return p;
  };
  std::vector<double> times;
  for (size_t held = 0; held < total; held += per_frame) {
    {
      std::unique_lock lock(core->Mu);
      for (Json& it : core->Histories.at(key).Turns.back()["items"]) {
        std::string& text = it["text"].get_ref<std::string&>();
        for (size_t b = 0; b < per_frame; b += delta) text += next();
      }
      streamed(*core, core->Histories.at(key));
    }
    const double t0 = cpuMs();
    app->RunFrame(px, 1, {}, {});
    times.push_back(cpuMs() - t0);
  }
  double mean = 0;
  for (double v : times) mean += v / double(times.size());
  std::printf("%-44s frames %5zu  mean %7.2f ms  p99 %7.2f ms  longest %7.2f ms  peak %6.1f MiB\n", name, times.size(),
              mean, percentile(times, 0.99), *std::max_element(times.begin(), times.end()), peakMiB());
}

void printSteady(const std::string& name, const Figures& f) {
  std::printf("%-44s first %9.2f ms  next 12: longest %7.2f ms, all %7.2f ms  steady mean %7.3f ms  p99 %7.3f ms\n",
              name.c_str(), f.first, f.settleLongest, f.settleSum, f.mean, f.p99);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  const std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "chat") {
    print("60 turns, 2000 items, groups folded", run(60, 2000, frames, false));
    print("the same, opened on a drawn window", run(60, 2000, frames, false, nullptr, true));
    print("60 turns, 2000 items, groups unfolded", run(60, 2000, frames, true));
    print("10 turns, 330 items, groups folded", run(10, 330, frames, false));
  }
  if (only.empty() || only == "tables") {
    for (int rows : {100, 1000, 10000}) {
      const std::string t = table(rows);
      printSteady("Markdown table of " + std::to_string(rows) + " rows", run(0, 0, frames, false, &t));
    }
  }
  if (only.empty() || only == "lines") {
    std::string lines;
    for (int i = 0; i < 200000; ++i) lines += "строка " + std::to_string(i) + " ответа\n";
    printSteady("one message of 200k lines", run(0, 0, frames, false, &lines));
  }
  if (only.empty() || only == "stream") {
    stream("one answer, 100 B deltas to 4 MiB, 10 KB a frame", 1, size_t{4} << 20, 10000, 100);
    stream("eight answers growing by 1 MiB a frame to 4 MiB", 8, size_t{4} << 20, size_t{1} << 20, 100);
  }
  if (only.empty() || only == "markdown") {
    stream("a Markdown answer, 1 KB deltas to 300 KiB", 1, 300 << 10, 1000, 1000, true);
    stream("a Markdown answer, 8 KB deltas to 3 MiB", 1, size_t{3} << 20, 8000, 8000, true);
    stream("a Markdown answer, 100 B deltas to 1 MiB, 2 KB a frame", 1, size_t{1} << 20, 2000, 100, true);
    std::string code = "Код:\n\n```cpp\n", paragraph = "Итог: ";
    for (int i = 0; code.size() < (size_t{1} << 20); ++i) {
      code += "  if (auto r = step(" + std::to_string(i) + "); !r) return r.error();  // шаг `" + std::to_string(i) + "`\n";
    }
    for (int i = 0; paragraph.size() < (size_t{1} << 20); ++i) {
      paragraph += "проверил модуль **relay** и `dial` шаг " + std::to_string(i) + ", повтор ждёт [back-off](https://e.org) ";
    }
    stream("one 1 MiB code block, 100 B deltas, 2 KB a frame", 1, size_t{1} << 20, 2000, 100, true, &code);
    stream("one 1 MiB paragraph, 100 B deltas, 2 KB a frame", 1, size_t{1} << 20, 2000, 100, true, &paragraph);
  }
  return 0;
}
