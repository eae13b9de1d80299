// The sidebar against the loopback test peer: a core paired with the peer's
// agent, which lists 200 dialogues in 3 projects, drawn in a real window for
// screenshots under Xvfb.
// Usage: sidebar_preview [--theme dark|light] [--seconds N] [--dialogues N] [--collapse 0|1] [--menu 0|1] [--search TEXT] [--hidden 0|1]
// [--scale N] [--chat 0|1 (the main area as the program wires it)]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "preview_peer.h"
#include "preview_run.h"
#include "core/core.h"
#include "peer/peer_testpeer.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_router.h"
#include "ui/content/content_markdown.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"

using namespace nolt;
using namespace std::chrono_literals;

namespace {

// Runs the sidebar on dialogues that travel through a real pairing: Dialogues builds a list, the
// test peer's agent serves it, and the paired core fetches it into its Threads. main waits for
// them to arrive, adds pins, unread marks and a selected dialogue, and gives the core to an App
// that draws until it quits. The ids t0, t1 and so on join the generated list to these marks, so a
// change in how Dialogues numbers its entries moves every mark.
constexpr const char* kProjects[] = {"/srv/nolt-app", "/srv/site", "/home/dev/infra"};
constexpr const char* kTitles[] = {"Сборка релиза",          "Починить вход по ссылке", "Обновить зависимости",
                                   "Тесты туннеля",          "Миграция базы",           "Разбор логов",
                                   "Новая страница тарифов", "Ревью pull request",      "Ускорить CI"};

// Every field follows from the index, so a screenshot can be predicted: dialogue 12 gets title 12
// % 9 = 3 with " #12" added, project 12 % 3 = 0, and a last update 12 * 5400 s = 18 hours ago. The
// active ones, 1 and 4, both fall in the second project.
Json Dialogues(int n) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Json data = Json::array();
  for (int i = 0; i < n; ++i) {
    Json t = {{"id", "t" + std::to_string(i)},
              {"name", std::string(kTitles[i % 9]) + (i >= 9 ? " #" + std::to_string(i) : "")},
              {"cwd", kProjects[i % 3]},
              {"updatedAt", now - int64_t(i) * 5400},
              {"status", {{"type", i == 1 || i == 4 ? "active" : "idle"}}}};
    data.push_back(std::move(t));
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: sidebar_preview [--theme dark|light] [--seconds N] [--dialogues N] [--collapse 0|1] [--menu 0|1] [--search TEXT] [--hidden 0|1]\n")) return 0;
  std::string theme = "dark";
  int seconds = 0, dialogues = 200;
  bool collapse = false, menu = false, hidden = false, chat = false;
  double scale = 0;
  std::string search;
  // Flags are read in pairs with their values: a last flag without a value is ignored, and an
  // unknown one is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dialogues")) dialogues = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--collapse")) collapse = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--menu")) menu = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--hidden")) hidden = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--search")) search = argv[i + 1];
    if (!std::strcmp(argv[i], "--scale")) scale = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--chat")) chat = std::atoi(argv[i + 1]) != 0;
  }
  testpeer::TestPeer peer;
  if (!ui::preview::StartPeer(peer)) return 1;
  const auto server = peer.AddServer();
  // Built once and copied into the handler, so repeated refreshes get the same times; the null
  // cursor says that no further page follows.
  const Json list = {{"data", Dialogues(dialogues)}, {"nextCursor", nullptr}};
  // The archive pass asks for archived dialogues: there are none.
  peer.agent().Handle("thread/list", [list](const rpc::Message& m) {
    auto params = ParseJson(m.Params.bytes());
    if (params && BoolAt(*params, "archived")) {
      return testpeer::AgentReply::Result({{"data", Json::array()}, {"nextCursor", nullptr}});
    }
    return testpeer::AgentReply::Result(list);
  });

  // mkdtemp writes the name it picks into this array, so it can't be a pointer to a literal.
  char tmpl[] = "/tmp/nolt-sidebar-preview-XXXXXX";
  const std::string dir = std::string(mkdtemp(tmpl)) + "/data";
  std::string id;
  std::unique_ptr<core::Core> core = ui::preview::OpenPaired(dir, peer, server, [&](core::Settings& s) {
    s.Theme = theme;
    s.Scale = scale;
  }, id);
  if (!core) return 1;
  // Tries up to 600 times with 100 ms between, then goes on with whatever has arrived. The lock
  // covers only the count, so the core can write Threads during the refresh and the pause.
  for (int i = 0; i < 600; ++i) {
    {
      std::shared_lock lock(core->Mu);
      if (core->Threads.size() >= size_t(dialogues)) break;
    }
    core->Refresh(id);
    std::this_thread::sleep_for(100ms);
  }
  // The data directory is new and holds no pins, so toggling sets them.
  core->TogglePin(core::ThreadKey(id, "t7"));
  core->TogglePin(core::ThreadKey(id, "t12"));
  {
    std::unique_lock lock(core->Mu);
    // Dialogues 2 and 5 both fall in the third project, apart from the active pair in the second.
    core->Unread[core::ThreadKey(id, "t2")] = true;
    core->Unread[core::ThreadKey(id, "t5")] = true;
  }
  auto app = ui::App::New(*core, ui::EmbeddedAssets());
  ui::WireSidebar(*app);
  if (chat) {
    ui::WireScreenCore(*app);
    ui::WireMarkdown(*app);
    ui::WireChatList(*app);
    ui::WireConversation(*app);
  }
  app->selected = core::ThreadKey(id, "t0");
  // The first project folded, so the next groups with their indicators show.
  if (collapse) app->collapsed.insert(core::ProjectKey(id, kProjects[0]));
  app->filterOpen = menu;
  app->sidebarCollapsed = hidden;
  if (!search.empty()) {
    ui::SidebarState& side = ui::sideOf(*app);
    side.searchOpen = true;
    side.search.SetText(search);
  }
  ui::preview::RunWindow(*app, seconds);
  // The core stops first, while its peer is still up; the directory goes last, along with the
  // mkdtemp parent above "data".
  core->Shutdown();
  peer.Stop();
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
  return 0;
}
