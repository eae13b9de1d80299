// The document side panel beside a dialogue of the demo agent, which runs in
// this process behind the loopback relay; the panel holds the demo's Markdown
// guide. With --state dirty the guide is being edited; with --state failed
// the agent refuses its save, and the program prints where the save button
// is ("save x y") for a click from outside (xdotool). With --state layout
// the panel shows the demo's orders layout, with --state pdf its report.
// For screenshots.
// Usage: content_documents_preview [--theme dark|light] [--state view|dirty|failed|layout|pdf] [--seconds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <thread>

#include "app/app_wire.h"
#include "core/core.h"
#include "peer/peer_demo.h"
#include "peer/peer_testpeer.h"
#include "preview_peer.h"
#include "preview_run.h"
#include "support/eventually.h"
#include "ui/content/content_document_panel.h"
#include "ui/content/content_preview.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (ui::preview::HelpAsked(argc, argv,
                         "Usage: content_documents_preview [--theme dark|light] [--state view|dirty|failed|layout|pdf] "
                         "[--seconds N]\n")) {
    return 0;
  }
  std::string theme = "dark", state = "view";
  int seconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--state")) state = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
  }
  testpeer::TestPeer peer;
  testpeer::DemoAgent demo(peer.agent());
  if (!ui::preview::StartPeer(peer)) return 1;
  const testpeer::PeerServer server = peer.AddServer();
  if (state == "failed") {
    peer.agent().HandleReply("nolt/files/write",
                             testpeer::AgentReply::Error(-32000, "file changed on the server since it was read"));
  }
  char dir[] = "/tmp/nolt-documents-preview-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string id;
  std::unique_ptr<core::Core> core = ui::preview::OpenPaired(dir, peer, server, [&](core::Settings& s) {
    s.Theme = theme;
    s.WindowWidth = 1500;
    s.WindowHeight = 900;
  }, id);
  if (!core) return 1;
  std::string key;
  const bool listed = nolt::testing::Eventually([&] {
    std::shared_lock lock(core->Mu);
    for (const auto& [k, t] : core->Threads) {
      if (t.ServerID == id && std::string(t.Data.Text("cwd")) == "/srv/shop-backend") key = k;
    }
    return !key.empty();
  });
  if (!listed) return 1;

  AppOptions options;
  options.link.View = [&core](const std::string& k) { core->View(k); };
  options.link.SetWindowVisible = [&core](bool visible) { core->SetWindowVisible(visible); };
  auto app = App::New(*core, EmbeddedAssets(), std::move(options));
  app::WireInterface(*app);
  app->openThread(key);
  std::function<Dims(Ctx&)> inner = app->hooks.mainWithDocument;
  bool asked = false, edited = false, printed = false;
  app->hooks.mainWithDocument = [&](Ctx& c) {
    if (!asked && app->selected == key) {
      asked = true;
      if (state == "layout") {
        openVisualization(*app, id, "/srv/shop-backend/docs/orders.html", "Заказы за неделю", "");
      } else if (state == "pdf") {
        openDocument(*app, id, "docs/report.pdf", "/srv/shop-backend");
      } else {
        openDocument(*app, id, "docs/README.md", "/srv/shop-backend");
      }
    }
    const Dims d = inner(c);
    std::shared_ptr<DocumentPanel> panel = app->document;
    if (panel && panel->ready && (state == "dirty" || state == "failed") && !edited) {
      edited = true;
      panel->editing = true;
      std::string text = panel->editor.Text();
      const size_t at = text.find("## Запуск");
      text.insert(at == std::string::npos ? text.size() : at,
                  "## Откат\n\nВерните прошлую сборку: `make rollback`.\n\n");
      panel->editor.SetText(text);
      c.Redraw();
    }
    if (panel && edited && state == "failed" && !printed) {
      for (const Area& a : app->FrameInput().areas()) {
        if (a.tag == &panel->save) {
          std::printf("save %d %d\n", int((a.rect.x0 + a.rect.x1) / 2), int((a.rect.y0 + a.rect.y1) / 2));
          std::fflush(stdout);
          printed = true;
        }
      }
      if (!printed) c.Redraw();
    }
    return d;
  };
  ui::preview::RunWindow(*app, seconds);
  nolt::preview::Shutdown();
  app->WaitTasks();
  core->Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
