// A preview of the management screens over a fake model: the request queue
// with approval and question cards, or the servers screen with the pairing
// card, for screenshots under Xvfb.
// Usage: ui_screens_preview [--screen respond|servers] [--theme dark|light]
// [--pair none|open|running|failed] [--seconds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "preview_run.h"
#include "core/core.h"
#include "ui/screens/ui_requests_card.h"
#include "ui/screens/ui_servers_pane.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;
using namespace std::chrono_literals;

namespace {

// 32 zero bytes, unpadded base64url: a valid seed and key for the preview.
constexpr const char* kZeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Both servers share one pairing time and the same project list; ID, name and relay are what tell
// them apart. The parsed time is dereferenced at once, so the literal must stay a timestamp that
// WallTime::Parse accepts.
core::Server MakeServer(std::string id, std::string name, std::string relay) {
  core::Server s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  s.Relay = std::move(relay);
  s.PublicKey = kZeroKey;
  s.Seed = kZeroKey;
  s.PairedAt = *core::WallTime::Parse("2026-11-03T14:25:00+03:00");
  s.Projects = {"/srv/app", "/srv/site"};
  return s;
}

// Builds a request as if it had arrived age_s seconds ago: an age of 120 puts At two minutes
// before the present. The numeric id is stored as raw JSON, and the callback key is made last,
// when the other fields are already in place.
core::Request MakeRequest(std::string server, int id, std::string_view method, Json params, int age_s) {
  core::Request r;
  r.ServerID = std::move(server);
  r.Generation = 1;
  r.ID = RawJson::Of(Json(id));
  r.Method = std::string(method);
  r.Params = std::move(params);
  r.At = std::chrono::system_clock::now() - std::chrono::seconds(age_s);
  r.MakeCallbackKey();
  return r;
}

}  // namespace

// Builds the fake state, moves it into a detached core, adds hosts and requests under the core's
// lock, then puts an app over it. The pairing card is filled separately under the app's own lock,
// and both locks are released before RunWindow starts.
int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: ui_screens_preview [--screen respond|servers] [--theme dark|light] [--pair none|open|running|failed] [--seconds N]\n")) return 0;
  std::string screen = "respond", theme = "dark", pair = "running";
  int seconds = 0;
  // Steps over name and value pairs, so a value is never taken for a flag; a trailing flag with no
  // value leaves its default in place.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--screen")) screen = argv[i + 1];
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--pair")) pair = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
  }
  core::State state;
  state.Settings.Theme = theme;
  state.Servers = {MakeServer("srv-home", "Домашний сервер", "https://relay.nolt.example"),
                   MakeServer("srv-work", "Рабочий", "relay.corp.example:8443")};
  auto core = core::Core::NewDetached(std::move(state));
  {
    std::unique_lock lock(core->Mu);
    // The two hosts show opposite cases: one online with a latency and a recent sync, the other
    // retrying with an attempt count, an error and a next try 40 seconds after start-up.
    auto home = std::make_shared<core::Host>();
    home->Status = core::HostOnline;
    home->Step = "codex";
    home->Latency = 38ms;
    home->SyncedAt = std::chrono::system_clock::now() - 12s;
    core->hosts["srv-home"] = home;
    auto work = std::make_shared<core::Host>();
    work->Status = core::HostReconnecting;
    work->Attempt = 3;
    work->NextRetry = std::chrono::system_clock::now() + 40s;
    work->Error = "relay: соединение закрыто";
    core->hosts["srv-work"] = work;
    core::Thread t;
    t.ServerID = "srv-home";
    // The three requests below name this thread by its id "t1", so a change here has to be made in
    // their params too.
    t.Data = Json{{"id", "t1"}, {"name", "Сборка релиза"}};
    core->Threads[t.Key()] = t;
    const core::Request approval = MakeRequest(
        "srv-home", 11, core::kMethodCommandApproval,
        Json{{"threadId", "t1"}, {"cwd", "/srv/app"}, {"reason", "Запустить тесты с доступом к сети?"},
             {"command", "/bin/bash -lc 'go test ./... -run TestRelay -count=1'"}},
        120);
    // Two changed paths in one request, so that the card has a list to show rather than a single
    // file.
    const core::Request files = MakeRequest(
        "srv-home", 12, core::kMethodFileChangeApproval,
        Json{{"threadId", "t1"}, {"cwd", "/srv/app"},
             {"changes", Json::array({Json{{"path", "internal/relay/dial.go"}}, Json{{"path", "README.md"}}})}},
        60);
    // The first option has a description and the second only a label, so both forms of an option
    // are on screen.
    const core::Request question = MakeRequest(
        "srv-home", 13, core::kMethodToolUserInput,
        Json{{"threadId", "t1"},
             {"questions", Json::array({Json{{"id", "branch"},
                                             {"question", "В какую ветку отправить изменения?"},
                                             {"options", Json::array({Json{{"label", "main"}, {"description", "сразу в основную"}},
                                                                      Json{{"label", "release/1.4"}}})}}})}},
        30);
    // Walks pointers so the requests are not copied into the list; the map then takes its own copy
    // of each. Requests with equal keys would overwrite one another, hence the distinct ids 11, 12
    // and 13.
    for (const core::Request* r : {&approval, &files, &question}) core->Requests[r->Key()] = *r;
  }
  auto app = App::New(*core, EmbeddedAssets());
  app->screen = screen;
  app->hooks.mainWithDocument = [&](Ctx& c) {
    // Anything but the respond screen falls through to the servers pane, so an unknown --screen
    // value shows the servers.
    return app->screen == kScreenRespond ? respondPane(*app, c) : serversPane(*app, c);
  };
  // The card is filled whichever screen is chosen. "open" has no branch of its own below: it
  // leaves the card with its fields filled and neither a running step nor an error, and so does an
  // unknown value.
  if (pair != "none") {
    std::lock_guard lock(app->mu);
    app->pairOpen = true;
    app->pairName.SetText("Лаборатория");
    // The adjacent literals join into one link without spaces or breaks; each piece but the last
    // must therefore end in its own "&".
    app->pairLink.SetText(
        "https://relay.nolt.example/pair#v=1&transport=tls13&serverId=0b7c3c8e-1f2a-4b5c-8d9e-0a1b2c3d4e5f&"
        "publicKey=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&"
        "pairSecret=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    if (pair == "running") {
      app->pairBusy = true;
      app->pairStep = "secure";
    } else if (pair == "failed") {
      // A failure keeps the step at which it happened next to the error text, and pairBusy is not
      // set, unlike in the running case.
      app->pairStep = "confirm";
      app->pairErr = "подтверждение: секрет приглашения не принят";
    }
  }
  preview::RunWindow(*app, seconds);
  return 0;
}
