// A preview of a server card's projects over a fake model: the load gauges,
// the project list, and either the folder picker over the add-project form
// or the project removal dialog, for screenshots under Xvfb.
// Usage: sidebar_projects_preview [--show picker|remove] [--theme dark|light] [--seconds N]
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "preview_run.h"
#include "core/core.h"
#include "ui/screens/ui_servers_pane.h"
#include "ui/sidebar/sidebar_picker.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;
using namespace std::chrono_literals;

// Draws the servers pane from a state written by hand: a detached core gets one server with three
// projects, and its host is marked online with load figures, so no peer is started. The server's
// buttons are then put in the state a user would reach by clicking, with either the folder picker
// or the removal dialog open. All of this is done before the window loop starts, and the hook
// draws the pane from the same core and app on each call.
int main(int argc, char** argv) {
  if (preview::HelpAsked(argc, argv,
                         "Usage: sidebar_projects_preview [--show picker|remove] [--theme dark|light] [--seconds N]\n")) {
    return 0;
  }
  std::string show = "picker", theme = "dark";
  int seconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--show")) show = argv[i + 1];
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
  }
  core::State state;
  state.Settings.Theme = theme;
  core::Server s;
  s.ID = "srv-home";
  s.Name = "Домашний сервер";
  s.Relay = "https://relay.nolt.example";
  s.GeneralPath = "/home/dev";
  s.Projects = {"/srv/app", "/srv/site", "/home/dev/notes"};
  state.Servers = {s};
  // Only one of the three projects gets a name, so named and unnamed entries both show. The
  // removal dialog uses this same key.
  state.Names[core::ProjectKey("srv-home", "/srv/app")] = "Платёжный шлюз";
  auto core = core::Core::NewDetached(std::move(state));
  {
    std::unique_lock lock(core->Mu);
    auto home = std::make_shared<core::Host>();
    home->Status = core::HostOnline;
    home->Step = "codex";
    home->Latency = 38ms;
    // A day ahead, so the figures below don't fall due for renewal while the window is open.
    home->NextLoadAt = std::chrono::system_clock::now() + 24h;
    // Memory is in bytes: 9 GiB used of 16 GiB, about 56%.
    home->Load = std::make_shared<const Json>(Json{{"cpuPercent", 86.4},
                                                  {"cores", 8},
                                                  {"memoryTotal", 17179869184LL},
                                                  {"memoryUsed", 9663676416LL},
                                                  {"diskName", "nvme0n1"},
                                                  {"diskPercent", 31},
                                                  {"diskReadBytesPerSecond", 1500000},
                                                  {"diskWriteBytesPerSecond", 820000},
                                                  {"diskAwaitMs", 3.4},
                                                  {"diskQueueDepth", 0.6}});
    core->hosts["srv-home"] = home;
  }
  auto app = App::New(*core, EmbeddedAssets());
  WireSidebar(*app);
  app->screen = std::string(kScreenServers);
  app->hooks.mainWithDocument = [&](Ctx& c) { return serversPane(*app, c); };
  {
    std::shared_lock lock(core->Mu);
    auto& slot = app->srvBtns["srv-home"];
    slot = std::make_shared<serverButtons>();
    if (show == "picker") {
      slot->projectForm = std::make_shared<addProjectForm>();
      slot->projectForm->path.SingleLine = true;
      slot->projectForm->name.SingleLine = true;
      // Set before openProjectDirectory, which is given this form.
      slot->projectForm->path.SetText("/srv");
      openProjectDirectory(*app, "srv-home", slot->projectForm);
      // The cast shares ownership with app->projectPicker, so the changes below reach the picker
      // that is drawn.
      auto picker = std::static_pointer_cast<projectDirectoryPicker>(app->projectPicker);
      picker->result.reset();  // the fake server lists nothing; show a listing
      picker->loading = false;
      // Under /srv, "app" and "site" match projects the server already has, while the other three
      // are new.
      picker->folders = {"app", "backups", "billing-api", "site", "worker"};
    } else {
      // Any --show value other than "picker" ends up here.
      app->projRemoveKey = core::ProjectKey("srv-home", "/srv/app");
    }
  }
  preview::RunWindow(*app, seconds);
  return 0;
}
