// The executors screen against the loopback test peer: a core paired with
// the peer's agent, which serves two PCs, a pairing request, a scenario and a
// desktop control session, drawn in a real window for screenshots under
// Xvfb. With --invite 1 the screen asks for an invitation once its data is
// fresh. Each second it prints the main area's width and the centre of the
// pairing request's approve button ("approve X Y"), for a click from outside.
// --select ID opens that executor once the data is fresh, --open JOB opens a
// job's details, --scroll PX holds the body list there while no confirmation
// is open, --offer 1 asks for an
// enrolment offer of the selected executor, --code TEXT types into the
// enrolment code field, and --print PREFIX prints the centres of the
// controls whose keys start with it ("at KEY X Y").
// Usage: executors_preview [--theme dark|light] [--seconds N] [--width PX] [--invite 0|1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "app/app_wire.h"
#include "core/core.h"
#include "peer/peer_demo_executors.h"
#include "peer/peer_testpeer.h"
#include "preview_peer.h"
#include "preview_run.h"
#include "ui/chat/chat_router.h"
#include "ui/screens/ui_executors_state.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv,
                                   "Usage: executors_preview [--theme dark|light] [--seconds N] [--width PX] "
                                   "[--invite 0|1]\n")) {
    return 0;
  }
  std::string theme = "dark";
  int seconds = 0, width = 1280;
  bool invite = false;
  bool offer = false;
  std::string select, open, print, code;
  float scroll = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--invite")) invite = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--offer")) offer = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--select")) select = argv[i + 1];
    if (!std::strcmp(argv[i], "--open")) open = argv[i + 1];
    if (!std::strcmp(argv[i], "--print")) print = argv[i + 1];
    if (!std::strcmp(argv[i], "--code")) code = argv[i + 1];
    if (!std::strcmp(argv[i], "--scroll")) scroll = float(std::atof(argv[i + 1]));
  }
  testpeer::TestPeer peer;
  if (!ui::preview::StartPeer(peer)) return 1;
  const auto server = peer.AddServer();
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const Json list = {{"data", Json::array({{{"id", "t0"}, {"name", "Настроить сборку"}, {"cwd", "/srv/app"},
                                            {"updatedAt", now}}})},
                     {"nextCursor", nullptr}};
  peer.agent().Handle("thread/list", [list](const rpc::Message& m) {
    auto params = ParseJson(m.Params.bytes());
    if (params && BoolAt(*params, "archived")) {
      return testpeer::AgentReply::Result({{"data", Json::array()}, {"nextCursor", nullptr}});
    }
    return testpeer::AgentReply::Result(list);
  });
  testpeer::InstallExecutorsDemo(peer.agent(), "t0");

  char tmpl[] = "/tmp/nolt-executors-preview-XXXXXX";
  const std::string dir = std::string(mkdtemp(tmpl)) + "/data";
  std::string id;
  std::unique_ptr<core::Core> core = ui::preview::OpenPaired(dir, peer, server, [&](core::Settings& s) {
    s.Theme = theme;
    s.WindowWidth = width;
    s.WindowHeight = 900;
    s.SidebarWidth = 300;
  }, id);
  if (!core) return 1;
  core->LoadGUISessions(id);
  auto app = ui::App::New(*core, ui::EmbeddedAssets());
  app::WireInterface(*app);
  app->screen = std::string(ui::kScreenExecutors);
  app->selected = core::ThreadKey(id, "t0");
  ui::App* a = app.get();
  bool asked = false, selectedOnce = false, offered = false, typed = false;
  TimePoint printed{};
  app->hooks.mainWithDocument = [&, a](ui::Ctx& c) {
    ui::executorsView& v = ui::executorsOf(*a);
    if (invite && !asked && v.s.Fresh(v.link) && !v.s.busy) {
      asked = true;
      v.s.Request(v.link, "invite");
    }
    if (!select.empty() && !selectedOnce && v.s.Fresh(v.link)) {
      selectedOnce = true;
      v.s.selected = select;
    }
    if (!open.empty()) v.s.jobOpen[open] = true;
    // Held while no confirmation is open; an open one is shown from the top.
    if (scroll >= 0) v.list.scroll = v.s.confirmation ? 0 : scroll;
    if (offer && !offered && v.enroll.loaded && v.enroll.executor == v.s.selected && !v.enroll.busy) {
      offered = true;
      v.enroll.Request(v.link, "offer", Json{{"executorId", v.s.selected}});
    }
    if (!code.empty() && !typed && v.enroll.view.State == "code") {
      typed = true;
      v.enrollCode.SetText(code);
    }
    const TimePoint t = a->clock().Now();
    if (t - printed > 1s) {
      printed = t;
      std::printf("main %.0f\n", double(c.cs.max.w));
      const void* tag = &v.action("pair:approve:pr-1").button;
      for (const ui::Area& ar : a->FrameInput().areas()) {
        if (ar.tag == tag) {
          std::printf("approve %.0f %.0f\n", (ar.rect.x0 + ar.rect.x1) / 2, (ar.rect.y0 + ar.rect.y1) / 2);
        }
        if (print.empty()) continue;
        for (const auto& [key, act] : v.actions) {
          if (key.starts_with(print) && ar.tag == &act->button) {
            std::printf("at %s %.0f %.0f\n", key.c_str(), (ar.rect.x0 + ar.rect.x1) / 2,
                        (ar.rect.y0 + ar.rect.y1) / 2);
          }
        }
      }
      std::fflush(stdout);
    }
    return ui::mainPane(*a, c);
  };
  ui::preview::RunWindow(*app, seconds);
  core->Shutdown();
  peer.Stop();
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
  return 0;
}
