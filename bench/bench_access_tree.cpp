// Per-frame cost of the accessibility tree: a window laid out headless (the
// sidebar of 200 dialogues; of 20,000; a dialogue of 60 turns open beside the
// sidebar of 20,000), then its op list replayed for the pointer areas alone
// (the tree off) and for the areas with the nodes and text runs, the tree
// built from them and compared with the last one (the tree on: what every
// frame adds). Prints the mean and p99 cost of each and the node count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/core.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_a11y.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"

using namespace nolt;
using Steady = std::chrono::steady_clock;

namespace {

int rounds = 2000;
constexpr const char* kProjects[] = {"/srv/nolt-app", "/srv/site", "/home/dev/infra"};

std::unique_ptr<core::Core> Model(int n) {
  core::State st;
  core::Server s;
  s.ID = "s1";
  s.Name = "Стенд";
  s.Projects = {kProjects[0], kProjects[1], kProjects[2]};
  st.Servers = {s};
  auto c = core::Core::NewDetached(std::move(st));
  std::unique_lock lock(c->Mu);
  for (int i = 0; i < n; ++i) {
    core::Thread t;
    t.ServerID = "s1";
    t.Data = {{"id", "t" + std::to_string(i)},
              {"name", "Диалог номер " + std::to_string(i)},
              {"cwd", kProjects[i % 3]},
              {"updatedAt", 1797670800 - int64_t(i) * 60},
              {"status", {{"type", i % 50 == 0 ? "active" : "idle"}}}};
    c->Threads[t.Key()] = std::move(t);
  }
  for (const char* p : kProjects) c->state.Settings.ProjectOrder.push_back(core::ProjectKey("s1", p));
  return c;
}

// A turn of the open dialogue: a question and a Markdown answer of about
// 1 KB (a heading, paragraphs, a list, a link).
Json Turn(int t) {
  const std::string id = "turn-" + std::to_string(t);
  std::string answer = "## Шаг " + std::to_string(t) + "\n\n";
  for (int p = 0; p < 3; ++p) {
    answer += "Проверил модуль **relay**: гонка возникала, когда `dial` возвращался после закрытия канала; повтор "
              "ждёт [back-off](https://example.org/backoff).\n\n";
  }
  answer += "- обновлён `relay/dial.go`\n- добавлен тест на обрыв\n";
  return Json{{"id", id},
              {"status", "completed"},
              {"startedAt", 1766000000 + t * 60},
              {"items", Json::array({Json{{"type", "userMessage"},
                                          {"id", id + "-u"},
                                          {"content", Json::array({{{"type", "text"}, {"text", "Сделай шаг " + std::to_string(t)}}})}},
                                     Json{{"type", "agentMessage"}, {"id", id + "-a"}, {"text", answer}}})}};
}

struct Figures {
  double mean = 0, p99 = 0;  // ms
};

// Runs f kRounds times, timing each run.
template <class F>
Figures Time(F f) {
  std::vector<double> ms;
  ms.reserve(size_t(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Steady::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  Figures out;
  for (double v : ms) out.mean += v;
  out.mean /= ms.size();
  std::sort(ms.begin(), ms.end());
  out.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return out;
}

// Lays the scene out and prints the figures of the tree on and off.
int Measure(const char* scene, int dialogues, int turns) {
  auto core = Model(dialogues);
  std::string key;
  if (turns > 0) {
    std::unique_lock lock(core->Mu);
    const core::Thread& t = core->Threads.begin()->second;
    key = t.Key();
    core::History h;
    h.Loaded = true;
    for (int i = 0; i < turns; ++i) h.Turns.push_back(Turn(i));
    core->Histories[key] = std::move(h);
  }
  auto app = ui::App::New(*core, ui::EmbeddedAssets(), ui::AppOptions{.pixelsPerDp = 1});
  ui::WireSidebar(*app);
  if (turns > 0) {
    ui::WireMarkdown(*app);
    ui::WireChatList(*app);
    app->selected = key;
    app->hooks.mainWithDocument = [&](ui::Ctx& c) {
      return ui::messages(*app, c, core->Threads.at(key), &core->Histories.at(key));
    };
  }
  const ui::Size window{1120, 740};
  for (int i = 0; i < 5; ++i) app->RunFrame(window, 1, {}, {});  // fonts baked, ranks made
  const auto f0 = Steady::now();
  for (int i = 0; i < 200; ++i) app->RunFrame(window, 1, {}, {});
  const double frame_ms = std::chrono::duration<double, std::milli>(Steady::now() - f0).count() / 200;

  const ui::Ops& ops = app->FrameOps();
  const ui::Rect clip{0, 0, float(window.w), float(window.h)};
  size_t areas = 0;
  const Figures areas_ms = Time([&] { areas += ops.Replay(nullptr, clip).size(); });

  std::vector<ui::PlacedNode> nodes;
  std::vector<ui::PlacedRun> runs;
  ui::AccessTree last;
  size_t count = 0, changed = 0;
  const Figures tree_ms = Time([&] {
    nodes.clear();
    runs.clear();
    areas += ops.Replay(nullptr, clip, nullptr, &nodes, &runs).size();
    ui::AccessTree tree = ui::BuildTree(nodes, runs, window, nullptr);
    count = tree.nodes.size();
    if (!(tree == last)) {
      ++changed;
      last = std::move(tree);
    }
  });
  std::printf("%s: frame %.3f ms; tree off (replay for areas) mean %.3f ms p99 %.3f ms; tree on (with nodes, tree "
              "and comparison) mean %.3f ms p99 %.3f ms: the tree adds %.3f ms per frame (%zu nodes, %zu text runs, "
              "%zu changes)\n",
              scene, frame_ms, areas_ms.mean, areas_ms.p99, tree_ms.mean, tree_ms.p99, tree_ms.mean - areas_ms.mean,
              count, runs.size(), changed);
  std::fflush(stdout);
  return areas == 0;
}

}  // namespace

int main() {
  int bad = Measure("sidebar, 200 dialogues", 200, 0);
  rounds = 500;
  bad |= Measure("sidebar, 20,000 dialogues", 20000, 0);
  bad |= Measure("a dialogue of 60 turns beside the sidebar of 20,000", 20000, 60);
  return bad;
}
