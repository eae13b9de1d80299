// Frame cost of the sidebar: headless frames of the interface with the
// sidebar wired, over a model of 200, 5,000 and 20,000 dialogues in 3
// projects. The shapes: frames where nothing changed (a wake with no news),
// frames after one change, a status notification for one dialogue
// through the live model's dispatch, frames after a turn of one dialogue
// starts or ends (moving it to the top), after a new dialogue starts or is
// deleted, after a pin turns, after the only pin turns (the pinned section
// comes or goes), after a page of the dialogue list with no news, after a
// project-name exchange, after a change that makes the list model again,
// after a dialogue moves into a hidden project, into projects the stored
// order does not hold (each new, stored by the order task), and in and out
// of such a project ahead of its first dialogue. Prints the mean and 99th
// percentile of one frame for each.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"
#include "remote/rpc/rpc_message.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"

namespace nolt::core {

// Reaches the dispatch as the connection task does.
class LiveTestPeer {
 public:
  static bool Event(Core& core, const std::string& id, int64_t generation, const std::shared_ptr<rpc::Client>& c,
                    const rpc::Message& m) {
    return core.handleEvent(id, generation, c, m);
  }
  // A pin turned and noted as the pin button notes it, without the exchange.
  static void TurnPin(Core& core, const std::string& key) {
    std::unique_lock lock(core.Mu);
    if (std::erase(core.state.Pinned, key) == 0) core.state.Pinned.push_back(key);
    core.changedDialogue(key, false);
  }
  // A page of the dialogue list with no news, noted as the refresh notes it.
  static void QuietListPage(Core& core) {
    std::unique_lock lock(core.Mu);
    core.changedDialogues({}, false);
  }
  // A name exchange as the project-name sync notes it: a change of no dialogue.
  static void NamesExchanged(Core& core, int i) {
    std::unique_lock lock(core.Mu);
    core.state.Names[ProjectKey("s1", "/srv/site")] = "Проект " + std::to_string(i);
    ++core.ProjectNamesRev;
    core.changedDialogues({}, false);
  }
  // Dialogues that turn active or idle together, noted in one change.
  static void ManyChanged(Core& core, const std::vector<std::string>& keys, bool active) {
    std::unique_lock lock(core.Mu);
    for (const std::string& key : keys) core.Threads.at(key).Data.Set("status", {{"type", active ? "active" : "idle"}});
    core.changedDialogues({keys.begin(), keys.end()}, false);
  }
  // A dialogue whose folder changed, as a list page notes it.
  static void Moved(Core& core, const std::string& key, const char* cwd) {
    std::unique_lock lock(core.Mu);
    core.Threads.at(key).Data.Set("cwd", cwd);
    core.changedDialogue(key, false);
  }
  // A change noted without its dialogues: the list model is made again.
  static void OtherChange(Core& core) {
    std::unique_lock lock(core.Mu);
    core.changed(false);
  }
  // A project hidden from the desktop.
  static void Hide(Core& core, const std::string& key) {
    std::unique_lock lock(core.Mu);
    core.state.Hidden.push_back(key);
    core.changed(false);
  }
};

}  // namespace nolt::core

using namespace nolt;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kWarmFrames = 5;
constexpr int kFrames = 200;
constexpr const char* kProjects[] = {"/srv/nolt-app", "/srv/site", "/home/dev/infra"};
constexpr const char* kExtraProject = "/srv/extra";
constexpr const char* kHiddenProject = "/srv/hidden";

// A transport that never delivers anything; the client only has to exist.
class IdleTransport : public rpc::Transport {
 public:
  Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return Ok();
  }
  Result<std::string> Read() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
    return Fail(Error::Transport("closed"));
  }
  Status Write(std::string_view) override { return Ok(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

std::unique_ptr<core::Core> Model(int n, const std::shared_ptr<rpc::Client>& client) {
  core::State st;
  core::Server s;
  s.ID = "s1";
  s.Name = "Стенд";
  s.Projects = {kProjects[0], kProjects[1], kProjects[2]};
  st.Servers = {s};
  auto c = core::Core::NewDetached(std::move(st));
  std::unique_lock lock(c->Mu);
  core::Host& host = *c->hosts.at("s1");
  host.Status = core::HostOnline;
  host.Generation = 1;
  host.client = client;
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
  // A project known to the order with no dialogue yet and not among the server's.
  c->state.Settings.ProjectOrder.push_back(core::ProjectKey("s1", kExtraProject));
  return c;
}

struct Figures {
  double mean = 0, p99 = 0;
};

Figures Of(std::vector<double> ms) {
  Figures f;
  for (double v : ms) f.mean += v;
  f.mean /= double(ms.size());
  std::sort(ms.begin(), ms.end());
  f.p99 = ms[ms.size() * 99 / 100];
  return f;
}

void Run(int n) {
  auto client = rpc::Client::New(std::make_shared<IdleTransport>());
  auto core = Model(n, client);
  auto app = ui::App::New(*core, ui::EmbeddedAssets(), ui::AppOptions{.pixelsPerDp = 1});
  ui::WireSidebar(*app);
  const ui::Size window{1120, 740};
  for (int i = 0; i < kWarmFrames; ++i) app->RunFrame(window, 1, {}, {});  // fonts baked, ranks made

  std::vector<double> idle(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const auto t0 = Steady::now();
    app->RunFrame(window, 1, {}, {});
    idle[i] = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  }

  // One dialogue in the middle of the list turns active and idle in turn.
  std::vector<rpc::Message> events(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    events[i].Method = "thread/status/changed";
    events[i].Params = RawJson::Of(
        Json{{"threadId", "t" + std::to_string(n / 2 + 1)}, {"status", {{"type", i % 2 ? "idle" : "active"}}}});
  }
  std::vector<double> changed(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    core::LiveTestPeer::Event(*core, "s1", 1, client, events[i]);
    const auto t0 = Steady::now();
    app->RunFrame(window, 1, {}, {});
    changed[i] = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  }
  // A turn of another dialogue starts and ends in turn: it moves to the top
  // of the time order and the recent section.
  const std::string turned = "t" + std::to_string(n / 3 + 2);
  std::vector<double> turns(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    rpc::Message m;
    m.Method = i % 2 ? "turn/completed" : "turn/started";
    m.Params = RawJson::Of(Json{{"threadId", turned}, {"turn", {{"id", "u" + std::to_string(i / 2)},
                                                                {"status", i % 2 ? "completed" : "inProgress"}}}});
    core::LiveTestPeer::Event(*core, "s1", 1, client, m);
    const auto t0 = Steady::now();
    app->RunFrame(window, 1, {}, {});
    turns[i] = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  }
  // A new dialogue of a known project starts, and is deleted, in turn.
  std::vector<double> comes(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    rpc::Message m;
    const std::string id = "new" + std::to_string(i / 2);
    if (i % 2 == 0) {
      m.Method = "thread/started";
      m.Params = RawJson::Of(Json{{"thread", {{"id", id},
                                              {"name", "Новый диалог"},
                                              {"cwd", kProjects[i % 3]},
                                              {"updatedAt", 1797670800 + i},
                                              {"status", {{"type", "idle"}}}}}});
    } else {
      m.Method = "thread/deleted";
      m.Params = RawJson::Of(Json{{"threadId", id}});
    }
    core::LiveTestPeer::Event(*core, "s1", 1, client, m);
    const auto t0 = Steady::now();
    app->RunFrame(window, 1, {}, {});
    comes[i] = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  }
  // A pin turns on and off in turn, beside one that stays; a list page with
  // no news; a change noted without its dialogues.
  auto frames = [&](auto&& change) {
    std::vector<double> ms(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      change(i);
      const auto t0 = Steady::now();
      app->RunFrame(window, 1, {}, {});
      ms[i] = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    }
    return ms;
  };
  core::LiveTestPeer::TurnPin(*core, core::ThreadKey("s1", "t5"));
  app->RunFrame(window, 1, {}, {});
  const std::string pin = core::ThreadKey("s1", "t" + std::to_string(n / 4 + 3));
  const std::vector<double> pins = frames([&](int) { core::LiveTestPeer::TurnPin(*core, pin); });
  const std::vector<double> pages = frames([&](int) { core::LiveTestPeer::QuietListPage(*core); });
  const std::vector<double> other = frames([&](int) { core::LiveTestPeer::OtherChange(*core); });
  // The only pin turns on and off: the pinned section comes and goes.
  core::LiveTestPeer::TurnPin(*core, core::ThreadKey("s1", "t5"));
  app->RunFrame(window, 1, {}, {});
  const std::vector<double> section = frames([&](int) { core::LiveTestPeer::TurnPin(*core, pin); });
  const std::vector<double> names = frames([&](int i) { core::LiveTestPeer::NamesExchanged(*core, i); });
  // 64 dialogues across the list turn active and idle together.
  std::vector<std::string> many;
  for (int i = 0; i < 64; ++i) many.push_back(core::ThreadKey("s1", "t" + std::to_string(7 + i * (n - 8) / 64)));
  const std::vector<double> batch = frames([&](int i) { core::LiveTestPeer::ManyChanged(*core, many, i % 2 == 0); });
  // A dialogue moves between two projects and back.
  const std::string mover = core::ThreadKey("s1", "t" + std::to_string(n / 5 * 3 + 1));
  const std::vector<double> moves =
      frames([&](int i) { core::LiveTestPeer::Moved(*core, mover, kProjects[i % 2 ? 1 : 0]); });
  // A pin of a dialogue the list does not hold yet turns on and off.
  const std::vector<double> absent =
      frames([&](int) { core::LiveTestPeer::TurnPin(*core, core::ThreadKey("s1", "not-listed")); });
  // A dialogue moves into a project with no other and back: its group comes and goes.
  const std::vector<double> group =
      frames([&](int i) { core::LiveTestPeer::Moved(*core, mover, i % 2 ? kProjects[1] : kExtraProject); });
  // A dialogue moves into a hidden project and back.
  core::LiveTestPeer::Hide(*core, core::ProjectKey("s1", kHiddenProject));
  app->RunFrame(window, 1, {}, {});
  const std::vector<double> hidden =
      frames([&](int i) { core::LiveTestPeer::Moved(*core, mover, i % 2 ? kProjects[1] : kHiddenProject); });
  // A dialogue moves into a project the order does not hold, a new one each
  // time, and back: the order task stores each.
  const std::vector<double> unsaved = frames([&](int i) {
    const std::string fresh = "/srv/fresh-" + std::to_string(i / 2);
    core::LiveTestPeer::Moved(*core, mover, i % 2 ? kProjects[1] : fresh.c_str());
  });
  // With the order task held, two projects the order does not hold; one
  // near the top of the list moves in and out of the second, which moves
  // ahead of the first and back.
  {
    std::lock_guard lock(ui::sideOf(*app).projectOrder->mu);
    ui::sideOf(*app).projectOrder->running = true;
  }
  core::LiveTestPeer::Moved(*core, core::ThreadKey("s1", "t" + std::to_string(n / 2)), "/srv/held-a");
  app->RunFrame(window, 1, {}, {});
  core::LiveTestPeer::Moved(*core, core::ThreadKey("s1", "t" + std::to_string(n / 2 + 3)), "/srv/held-b");
  app->RunFrame(window, 1, {}, {});
  const std::string ahead = core::ThreadKey("s1", "t4");
  const std::vector<double> first = frames(
      [&](int i) { core::LiveTestPeer::Moved(*core, ahead, i % 2 ? kProjects[1] : "/srv/held-b"); });
  {
    std::lock_guard lock(ui::sideOf(*app).projectOrder->mu);
    ui::sideOf(*app).projectOrder->running = false;
  }
  const Figures a = Of(idle), b = Of(changed), c = Of(turns), d = Of(comes), e = Of(pins), f = Of(pages), g = Of(other);
  const Figures h = Of(section), k = Of(names);
  std::printf(
      "%6d dialogues: nothing changed mean %7.3f ms p99 %7.3f ms | one change mean %7.3f ms p99 %7.3f ms | a turn "
      "mean %7.3f ms p99 %7.3f ms | one comes or goes mean %7.3f ms p99 %7.3f ms\n",
      n, a.mean, a.p99, b.mean, b.p99, c.mean, c.p99, d.mean, d.p99);
  std::printf(
      "%6d dialogues: a pin turns mean %7.3f ms p99 %7.3f ms | a list page with no news mean %7.3f ms p99 %7.3f ms | "
      "made again mean %7.3f ms p99 %7.3f ms\n",
      n, e.mean, e.p99, f.mean, f.p99, g.mean, g.p99);
  std::printf(
      "%6d dialogues: the pinned section comes or goes mean %7.3f ms p99 %7.3f ms | a project-name exchange mean "
      "%7.3f ms p99 %7.3f ms\n",
      n, h.mean, h.p99, k.mean, k.p99);
  const Figures m = Of(batch), o = Of(moves), q = Of(absent), r = Of(group);
  std::printf(
      "%6d dialogues: 64 noted at once mean %7.3f ms p99 %7.3f ms | a move between projects mean %7.3f ms p99 %7.3f "
      "ms | a pin of one not listed mean %7.3f ms p99 %7.3f ms | a group comes or goes mean %7.3f ms p99 %7.3f ms\n",
      n, m.mean, m.p99, o.mean, o.p99, q.mean, q.p99, r.mean, r.p99);
  const Figures u = Of(hidden), v = Of(unsaved), w = Of(first);
  std::printf(
      "%6d dialogues: into a hidden project and back mean %7.3f ms p99 %7.3f ms | into a project the order does not "
      "hold mean %7.3f ms p99 %7.3f ms | the first of such a project changes mean %7.3f ms p99 %7.3f ms\n",
      n, u.mean, u.p99, v.mean, v.p99, w.mean, w.p99);
  app.reset();
  core->Shutdown();
  client->Close();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int n : {200, 5'000, 20'000}) Run(n);
  return 0;
}
