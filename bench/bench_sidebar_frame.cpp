// Frame cost of the sidebar: headless frames of the interface with the
// sidebar wired, over a model of 200 and of 5,000 dialogues in 3 projects.
// The list lays out only its visible rows, so the layout part of a frame
// stays flat; what grows is the list model's pass over the dialogues.
// Prints the mean cost per frame, and of the list model alone.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"

using namespace nolt;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 200;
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

void Run(int n) {
  auto core = Model(n);
  auto app = ui::App::New(*core, ui::EmbeddedAssets(), ui::AppOptions{.pixelsPerDp = 1});
  ui::WireSidebar(*app);
  const ui::Size window{1120, 740};
  for (int i = 0; i < 5; ++i) app->RunFrame(window, 1, {}, {});  // fonts baked, ranks made
  const auto t0 = Steady::now();
  for (int i = 0; i < kFrames; ++i) app->RunFrame(window, 1, {}, {});
  const double frame_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count() / kFrames;
  size_t entries = 0;
  const auto t1 = Steady::now();
  ui::SidebarState& side = ui::sideOf(*app);
  for (int i = 0; i < kFrames; ++i) {
    // What the list body computes before it lays out the visible rows.
    std::shared_lock lock(core->Mu);
    const auto kinds = ui::pendingRequestKinds(*app);
    const auto sorted = core->SortedThreads("");
    side.requestKinds = &kinds;
    side.sortedThreads = &sorted;
    const ui::sidebarGroups g = ui::groups(*app);
    entries = ui::sidebarEntries(*app, g).size();
    side.requestKinds = nullptr;
    side.sortedThreads = nullptr;
  }
  const double model_ms = std::chrono::duration<double, std::milli>(Steady::now() - t1).count() / kFrames;
  std::printf("%5d dialogues: %7.3f ms per frame, list model %7.3f ms, layout and paint %7.3f ms (%zu entries)\n", n,
              frame_ms, model_ms, frame_ms - model_ms, entries);
}

}  // namespace

int main() {
  Run(200);
  Run(5000);
  return 0;
}
