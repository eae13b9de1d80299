// Projects and dialogue renames against the loopback test peer: a server
// folder listed for the picker, a project added with its folder created and
// its name, an add that a hide overtakes, the rename row's save, pins kept
// in step with the agent across a restart and an unpin race, and the list
// after changes the agent brings, against a list made anew.
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/projects/projects.h"
#include "core/core_test_util.h"
#include "peer/peer_demo_sidebar.h"
#include "peer/peer_testpeer.h"
#include "support/peer_desktop.h"
#include "ui/screens/ui_servers_pane.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_picker.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"
#include "support/eventually.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using testpeer::AgentReply;

using nolt::testing::Eventually;

// Each test starts with a desktop core paired and connected to one in-process peer, whose agent
// serves an empty dialogue list and a pin store. A test shapes the agent by installing replies for
// the methods it needs. app_ stays null unless the test draws the interface.
class SidebarPeerTest : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    // The list is empty and the null cursor ends the paging, so the model holds no dialogues until
    // a test installs its own thread/list reply.
    peer_.agent().HandleResult("thread/list", {{"data", Json::array()}, {"nextCursor", nullptr}});
    // Served before the desktop connects: a pin exchange that came first
    // would find the method refused for the whole connection.
    store_ = testpeer::InstallSidebarDemo(peer_.agent());
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    id_ = core::testing::PairAndConnect(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
  }
  // The order matters: sidebar tasks use both the app and the core, so they finish first, and the
  // app refers to the core, so it goes before it. The null checks cover a SetUp that stopped at a
  // failed assertion.
  void TearDown() override {
    if (app_) waitSidebarTasks(*app_);
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  // Each call makes a fresh limit of 60 seconds, so a message that never comes fails the test
  // instead of hanging it.
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  // Params that do not parse become an empty object, so a bad request shows up as a failed
  // comparison.
  Json ParamsOf(const rpc::Message& m) { return ParseJson(m.Params.bytes()).value_or(Json::object()); }

  // Members are destroyed in reverse order: the app before the core it refers to, and the peer
  // last.
  testpeer::TestPeer peer_;
  // The agent's side of the pins, which tests compare with the desktop's own.
  std::shared_ptr<testpeer::SidebarStore> store_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  // The desktop's id for the peer; dialogue and project keys are built from it.
  std::string id_;
};

TEST_F(SidebarPeerTest, ListsTheFoldersOfAServerFolder) {
  // The reply is out of order and has a file in it, so the expected {"app", "web"} shows both the
  // sorting and the dropping of files.
  peer_.agent().HandleResult("fs/readDirectory",
                             {{"entries", Json::array({{{"fileName", "web"}, {"isDirectory", true}},
                                                       {{"fileName", "app"}, {"isDirectory", true}},
                                                       {{"fileName", "notes.md"}, {"isDirectory", false}}})}});
  // The path is cleaned before it is sent: the spaces, the doubled slash, the "." and the last
  // slash go, and the agent is asked for "/srv".
  auto names = core_->ReadProjectDirectories(id_, " /srv//./ ");
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"app", "web"}));
  auto sent = peer_.agent().WaitMessage(Patience(), "fs/readDirectory");
  ASSERT_TRUE(sent);
  EXPECT_EQ(StrAt(ParamsOf(*sent), "path"), "/srv");
  // From here the method fails, and the agent's own message must follow the desktop's prefix in
  // the error.
  peer_.agent().HandleReply("fs/readDirectory", AgentReply::Error(-32000, "permission denied"));
  EXPECT_EQ(core_->ReadProjectDirectories(id_, "/root").error().Message(),
            "Не удалось открыть каталог: permission denied");
}

TEST_F(SidebarPeerTest, AddsAProjectWithItsFolderAndName) {
  peer_.agent().HandleResult("fs/createDirectory", Json::object());
  peer_.agent().HandleResult("fs/readDirectory", {{"entries", Json::array()}});
  // The last argument asks for the folder to be created. The path and the name are trimmed, and
  // the result is the cleaned path, under which the project is stored.
  auto added = core_->AddProject(id_, "  /srv/new/  ", "  Новый проект ", true);
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(*added, "/srv/new");
  auto created = peer_.agent().WaitMessage(Patience(), "fs/createDirectory");
  ASSERT_TRUE(created);
  EXPECT_EQ(ParamsOf(*created), (Json{{"path", "/srv/new"}, {"recursive", true}}));
  // The core's state is read under Mu. The lock is taken only once AddProject has returned, and it
  // is released at the end of the body, before TearDown shuts the core down.
  std::shared_lock lock(core_->Mu);
  const std::string key = core::ProjectKey(id_, "/srv/new");
  EXPECT_EQ(core_->VisibleProjects(id_), std::vector<std::string>{"/srv/new"});
  // The name must be in both maps under the key of the cleaned path: in Names for use at once, and
  // among the pending ones.
  EXPECT_EQ(core_->state.Names.at(key), "Новый проект");
  EXPECT_EQ(core_->state.PendingProjectNames.at(key), "Новый проект");
}

// The add is held inside its folder listing while the same project is hidden. When the listing
// arrives, the add must fail and must not bring the project back.
TEST_F(SidebarPeerTest, AHideWhileTheAddWaitsWins) {
  std::promise<void> hidden;
  std::shared_future<void> hidden_f = hidden.get_future().share();
  peer_.agent().Handle("fs/readDirectory", [hidden_f](const rpc::Message&) {
    // The wait is bounded because a failed assertion would leave the test before set_value, and
    // the future of the add then blocks in its destructor until the add returns.
    hidden_f.wait_for(20s);
    return AgentReply::Result({{"entries", Json::array()}});
  });
  // AddProject blocks until the agent replies, so it runs on its own thread while this one does
  // the hiding.
  auto add = std::async(std::launch::async, [&] { return core_->AddProject(id_, "/srv/app", "", false); });
  ASSERT_TRUE(peer_.agent().WaitMessage(Patience(), "fs/readDirectory"));
  {
    // The project is put in by hand, since the add is still waiting, so that the hide has a listed
    // project to take out. The block ends the lock before ExcludeProject is called.
    std::unique_lock lock(core_->Mu);
    core_->state.Servers[0].Projects.push_back("/srv/app");
  }
  ASSERT_TRUE(core_->ExcludeProject(id_, "/srv/app"));
  // Released only after the hide has returned, which fixes the order of the two changes.
  hidden.set_value();
  auto r = add.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), core::kProjectChanged);
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->ProjectExcluded(id_, "/srv/app"));
  EXPECT_TRUE(core_->VisibleProjects(id_).empty());
}

TEST_F(SidebarPeerTest, TheRenameRowSavesOnTheServer) {
  // Listed live; the archive pass (archived: true) finds nothing.
  peer_.agent().Handle("thread/list", [this](const rpc::Message& m) {
    const bool archived = BoolAt(ParamsOf(m), "archived");
    Json data = archived ? Json::array() : Json::array({{{"id", "t1"}, {"name", "Старое имя"}, {"updatedAt", 5}}});
    return AgentReply::Result({{"data", data}, {"nextCursor", nullptr}});
  });
  // The refresh brings the dialogue in the background; the row below needs it in the model to take
  // its current title.
  core_->Refresh(id_);
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->Threads.contains(core::ThreadKey(id_, "t1"));
  }));
  app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
  WireSidebar(*app_);
  const std::string key = core::ThreadKey(id_, "t1");
  SidebarState& side = sideOf(*app_);
  {
    // startRename is called with Mu held, because it reads the dialogue from the core's model.
    std::shared_lock lock(core_->Mu);
    startRename(*app_, key);
  }
  EXPECT_EQ(app_->renameKey, key);
  EXPECT_EQ(side.threadNameEd.Text(), "Старое имя");
  // With everything selected, typing replaces the old name.
  EXPECT_EQ(side.threadNameEd.SelectionLen(), side.threadNameEd.Len());  // all selected
  // A blank name is refused and the row stays.
  side.threadNameEd.SetText("   ");
  // The save reports its outcome later, so the test polls for it under the app's own mutex.
  saveRename(*app_);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(app_->mu);
    return !side.renameErr.empty();
  }));
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(side.renameErr, "введите название");
    EXPECT_EQ(app_->renameKey, key);
  }
  peer_.agent().HandleResult("thread/name/set", Json::object());
  // The spaces around the name are trimmed before sending, as the request checked below shows.
  side.threadNameEd.SetText("  Новое имя ");
  saveRename(*app_);
  // The row closes when the save has succeeded; an emptied renameKey is the sign of it.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(app_->mu);
    return app_->renameKey.empty();
  }));
  auto sent = peer_.agent().WaitMessage(Patience(), "thread/name/set");
  ASSERT_TRUE(sent);
  EXPECT_EQ(ParamsOf(*sent), (Json{{"threadId", "t1"}, {"name", "Новое имя"}}));
  std::shared_lock lock(core_->Mu);
  // The list reply still carries the old name and the test sends no name notification, so the new
  // title comes from the save itself.
  EXPECT_EQ(core_->Threads.at(key).Title(), "Новое имя");
}

// Changes the agent brings to the dialogues (notifications of status, name,
// turns, a new and an archived dialogue, and a list page that moves one to
// another folder and dates another) leave the list, updated as it goes, as a
// list made anew from the core's model would be: rows, order, titles and
// statuses.
TEST_F(SidebarPeerTest, ChangesFromTheAgentLeaveTheListAsOneMadeAnew) {
  const char* folders[] = {"/srv/a", "/srv/b", "/srv/c"};
  std::mutex mu;
  Json page = Json::array();  // guarded by mu
  // The nine dialogues go round the three folders: t0, t3 and t6 in a, t1, t4 and t7 in b, t2, t5
  // and t8 in c. Their times run from 1000 to 1008, so t0 is the oldest and t8 the newest.
  for (int i = 0; i < 9; ++i) {
    page.push_back({{"id", "t" + std::to_string(i)},
                    {"name", "Диалог " + std::to_string(i)},
                    {"cwd", folders[i % 3]},
                    {"updatedAt", 1000 + i},
                    {"status", {{"type", "idle"}}}});
  }
  peer_.agent().Handle("thread/list", [&, this](const rpc::Message& m) {
    const bool archived = BoolAt(ParamsOf(m), "archived");
    // The handler runs while the test goes on, and a later case edits the page.
    std::lock_guard lock(mu);
    return AgentReply::Result({{"data", archived ? Json::array() : page}, {"nextCursor", nullptr}});
  });
  auto key = [&](const char* id) { return core::ThreadKey(id_, id); };
  // Polls a condition on the model, taking the read lock anew for each try so that the core can
  // apply changes in between.
  auto seen = [&](const std::function<bool(const core::Core&)>& holds) {
    return Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return holds(*core_);
    });
  };
  core_->Refresh(id_);
  ASSERT_TRUE(seen([&](const core::Core& c) { return c.Threads.contains(key("t8")); }));
  app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
  WireSidebar(*app_);
  auto frame = [&] { app_->RunFrame(Size{1400, 900}, 1, {}, {}); };
  frame();
  ASSERT_TRUE(testing::Shows(*app_, "Диалог 8"));
  // Each row as the list holds it: its identity, and a dialogue's title and status.
  auto rows = [&] {
    // The caller holds core_->Mu, since the entries point to dialogues of the core. Rows that are
    // not dialogues have a null thread and give only their key.
    std::vector<std::string> out;
    for (const sidebarListEntry& e : sideOf(*app_).listCache->entries) {
      std::string row = entryKey(e);
      if (e.thread != nullptr) row += " " + e.thread->Title() + " " + threadStatus(*app_, *e.thread).second;
      out.push_back(std::move(row));
    }
    return out;
  };
  // Null when the dialogue is not in the model; the pointer is good only while the caller holds
  // the lock.
  auto thread = [&](const core::Core& c, const char* id) -> const core::Thread* {
    auto it = c.Threads.find(key(id));
    return it != c.Threads.end() ? &it->second : nullptr;
  };
  // change makes the agent or its list differ, and done tells when the core's model has taken it
  // in.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<bool(const core::Core&)> done;
  };
  // The cases run in order on one model and build on each other: the turn that ends is the one
  // started just before.
  const std::vector<Case> cases = {
      {"a status notification",
       [&] { peer_.agent().NotifyAll("thread/status/changed", {{"threadId", "t2"}, {"status", {{"type", "active"}}}}); },
       [&](const core::Core& c) { return thread(c, "t2") != nullptr && thread(c, "t2")->Data.Active(); }},
      {"a name notification",
       [&] { peer_.agent().NotifyAll("thread/name/updated", {{"threadId", "t3"}, {"threadName", "Новое имя"}}); },
       [&](const core::Core& c) { return thread(c, "t3") != nullptr && thread(c, "t3")->Title() == "Новое имя"; }},
      {"a turn starts in the oldest",
       [&] {
         peer_.agent().NotifyAll("turn/started",
                                 {{"threadId", "t0"}, {"turn", {{"id", "u1"}, {"status", "inProgress"}}}});
       },
       [&](const core::Core& c) { return thread(c, "t0") != nullptr && thread(c, "t0")->Data.Active(); }},
      {"the turn ends",
       [&] {
         peer_.agent().NotifyAll("turn/completed",
                                 {{"threadId", "t0"}, {"turn", {{"id", "u1"}, {"status", "completed"}}}});
       },
       [&](const core::Core& c) { return thread(c, "t0") != nullptr && !thread(c, "t0")->Data.Active(); }},
      {"a new dialogue in a new folder",
       [&] {
         // The time 500 is below all those of the page, and the folder is one the list has not had
         // yet.
         peer_.agent().NotifyAll("thread/started", {{"thread", {{"id", "t9"},
                                                                {"name", "Новый"},
                                                                {"cwd", "/srv/new"},
                                                                {"updatedAt", 500},
                                                                {"status", {{"type", "idle"}}}}}});
       },
       [&](const core::Core& c) { return thread(c, "t9") != nullptr; }},
      {"a list page moves one and dates another",
       [&] {
         {
           // mu is released before the refresh, whose handler needs it to read the page.
           std::lock_guard lock(mu);
           // t4 leaves "/srv/b" (4 % 3 is 1) for "/srv/c", and t5 goes from 1005 to 3000, past the
           // page's newest, 1008.
           page[4]["cwd"] = "/srv/c";
           page[5]["updatedAt"] = 3000;
         }
         core_->Refresh(id_);
       },
       [&](const core::Core& c) {
         return thread(c, "t4") != nullptr && thread(c, "t4")->Data.Folder() == "/srv/c" &&
                thread(c, "t5") != nullptr && thread(c, "t5")->Data.UpdatedAt() == 3000;
       }},
      {"an archive notification", [&] { peer_.agent().NotifyAll("thread/archived", {{"threadId", "t6"}}); },
       [&](const core::Core& c) { return c.Archived.contains(key("t6")); }},
  };
  // What the list reads of each dialogue, against its object as received.
  auto agree = [](const core::Core& c) {
    for (const auto& [key, t] : c.Threads) {
      const std::string_view k = key;
      const Json data = t.Data.json();
      const std::string cwd = StrAt(data, "cwd");
      const Json* status = ObjAt(data, "status");
      EXPECT_EQ(t.Data.ID(), StrAt(data, "id")) << k;
      // A dialogue without a folder counts as being in "/".
      EXPECT_EQ(t.Data.Folder(), cwd.empty() ? "/" : cwd) << k;
      EXPECT_EQ(t.Data.UpdatedAt(), NumAt(data, "updatedAt")) << k;
      EXPECT_EQ(t.Data.Active(), status != nullptr && StrAt(*status, "type") == "active") << k;
    }
  };
  for (const Case& c : cases) {
    // Names the case in the messages of failed checks.
    SCOPED_TRACE(c.name);
    c.change();
    ASSERT_TRUE(seen(c.done));
    // The frame updates the kept list and must run before the lock. The read lock then holds the
    // model still, so both lists of rows come from the same state.
    frame();
    std::shared_lock lock(core_->Mu);
    agree(*core_);
    const std::vector<std::string> kept = rows();
    // Clearing the flag forces the list to be built from the model again. A difference from the
    // kept rows is then something the update in steps got wrong or left out.
    sideOf(*app_).listCache->valid = false;
    (void)sidebarListModel(*app_);
    EXPECT_EQ(kept, rows());
  }
}

// The pins of this server the desktop holds, by thread id.
std::set<std::string> DesktopPins(core::Core& c, const std::string& id) {
  // The lock is taken here, so a caller must not hold Mu: a shared_mutex may not be locked twice
  // by one thread.
  std::shared_lock lock(c.Mu);
  std::set<std::string> out;
  for (const std::string& key : c.state.Pinned) {
    auto [server, thread] = core::SplitKey(key);
    // Pins of other servers are left out, and the ids are without the server part, as in the
    // agent's store.
    if (server == id) out.insert(std::string(thread));
  }
  return out;
}

TEST_F(SidebarPeerTest, APinMadeOfflineReachesTheAgentAfterARestart) {
  const auto& store = store_;
  core_->Refresh(id_);
  // The exchange of this connection goes by first, so the pin made below cannot travel with it.
  ASSERT_TRUE(peer_.agent().WaitMessage(Patience(), "nolt/pins/sync"));
  core_->Disconnect(id_);
  const std::string key = core::ThreadKey(id_, "t1");
  core_->TogglePin(key);
  // The desktop shows the pin at once, without the agent.
  EXPECT_EQ(DesktopPins(*core_, id_), std::set<std::string>{"t1"});
  // The first core is shut down and destroyed before another is opened on the same data folder.
  core_->Shutdown();
  core_.reset();
  EXPECT_TRUE(store->Pins().empty());

  auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir_});
  ASSERT_TRUE(opened) << opened.error().Message();
  core_ = std::move(*opened);
  {
    std::shared_lock lock(core_->Mu);
    // The pending map holds the wanted state, true for pinned, and it must have survived the
    // restart.
    EXPECT_TRUE(core_->state.PendingPins.at(key));
  }
  core_->SetWindowVisible(true);
  core_->Start();
  core_->Connect(id_);
  // An emptied map means that the agent has answered the exchange; reconnecting gets up to 60
  // seconds.
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->state.PendingPins.empty();
  }, 60s));
  EXPECT_EQ(store->Pins(), std::set<std::string>{"t1"});
  EXPECT_EQ(DesktopPins(*core_, id_), std::set<std::string>{"t1"});
  bool sent = false;
  // Earlier exchanges are among the messages too, so all are searched for one whose changes are
  // exactly t1 set to true.
  for (const rpc::Message& m : peer_.agent().Received()) {
    if (m.Method == "nolt/pins/sync") sent = sent || ParamsOf(m)["changes"] == Json{{"t1", true}};
  }
  EXPECT_TRUE(sent);
}

// The reply to the pin is held until the unpin is recorded. That late reply must not undo the
// newer wish, and both sides must end without the pin.
TEST_F(SidebarPeerTest, AnUnpinDuringThePinsExchangeEndsEqual) {
  const auto& store = store_;
  std::promise<void> entered, released;
  std::shared_future<void> released_f = released.get_future().share();
  std::once_flag once;
  store->BeforePinReply([&, released_f](const Json& p) {
    const Json* changes = ObjAt(p, "changes");
    // Only exchanges that pin t1 are held; those without it, and the unpin with its false, pass
    // straight through.
    if (changes == nullptr || !BoolAt(*changes, "t1")) return;
    // A promise can be set only once, and a repeated exchange would throw here.
    std::call_once(once, [&] { entered.set_value(); });
    released_f.wait_for(20s);
  });
  const std::string key = core::ThreadKey(id_, "t1");
  auto pin = std::async(std::launch::async, [&] { core_->TogglePin(key); });
  // From here the agent has the pin request but the desktop has no reply.
  ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
  auto unpin = std::async(std::launch::async, [&] { core_->TogglePin(key); });
  // A false pending entry shows that the unpin was recorded while the first exchange was still
  // open.
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    auto it = core_->state.PendingPins.find(key);
    return it != core_->state.PendingPins.end() && !it->second;
  }));
  released.set_value();
  // Both calls must have returned before the sides are compared, as the unpin needs an exchange of
  // its own.
  pin.get();
  unpin.get();
  EXPECT_TRUE(store->Pins().empty());
  EXPECT_EQ(DesktopPins(*core_, id_), store->Pins());
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->state.PendingPins.empty());
}

TEST_F(SidebarPeerTest, TheFolderPickerFillsTheAddProjectForm) {
  // Only "/srv" has folders; every other path lists as empty, which gives the picker its empty
  // state.
  peer_.agent().Handle("fs/readDirectory", [this](const rpc::Message& m) {
    const std::string path = StrAt(ParamsOf(m), "path");
    Json entries = Json::array();
    if (path == "/srv") {
      entries = Json::array({{{"fileName", "web"}, {"isDirectory", true}}, {{"fileName", "app"}, {"isDirectory", true}}});
    }
    return AgentReply::Result({{"entries", entries}});
  });
  peer_.agent().HandleResult("fs/createDirectory", Json::object());
  app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
  WireSidebar(*app_);
  app_->hooks.mainWithDocument = [this](Ctx& c) { return serversPane(*app_, c); };
  app_->screen = std::string(kScreenServers);
  auto frame = [&](std::vector<PointerEvent> pointer = {}) { app_->RunFrame(Size{1400, 1000}, 1, std::move(pointer), {}); };
  // Draws a frame before each try, because a listing that arrives in the background is seen only
  // in the next frame.
  auto until = [&](auto cond) {
    return Eventually([&] {
      frame();
      return cond();
    });
  };
  // Finds the widget's area by its tag in the last drawn frame, so the widget must already have
  // been drawn; otherwise the result is false.
  auto click = [&](const void* tag) {
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag != tag) continue;
      const Point p{a.rect.x0 + 4, (a.rect.y0 + a.rect.y1) / 2};
      // Press and release go in one frame, and the second frame draws what the click changed.
      frame({testing::Press(p), testing::Release(p)});
      frame();
      return true;
    }
    return false;
  };
  auto shows = [&](std::string_view s) { return testing::Shows(*app_, s); };
  frame();
  serverButtons& b = *app_->srvBtns.at(id_);
  ASSERT_TRUE(click(&b.addProject));
  ASSERT_TRUE(b.projectForm);
  b.projectForm->path.SetText("  /srv ");
  ASSERT_TRUE(click(&b.projectForm->browse));
  ASSERT_TRUE(app_->projectPicker);
  // The reference is into the object app_->projectPicker owns, so it must not be used once the
  // picker has closed.
  auto& picker = static_cast<projectDirectoryPicker&>(*app_->projectPicker);
  // The picker opens at the form's path, trimmed.
  EXPECT_EQ(picker.directory, "/srv");
  ASSERT_TRUE(until([&] { return shows("web"); }));
  EXPECT_FALSE(shows("Загрузка папок…"));
  ASSERT_TRUE(click(&picker.rows["app"]));
  EXPECT_EQ(picker.directory, "/srv/app");
  ASSERT_TRUE(until([&] { return shows("В этом каталоге нет папок"); }));
  // Up lists the parent; a typed path waits for Enter and Choose does nothing.
  ASSERT_TRUE(click(&picker.up));
  ASSERT_TRUE(until([&] { return shows("web"); }));
  // The typed text now differs from the folder that is open, which is still "/srv".
  picker.path.SetText("/srv/ap");
  frame();
  EXPECT_TRUE(shows("Нажмите Enter, чтобы открыть каталог."));
  ASSERT_TRUE(click(&picker.choose));
  // The click hit the button, yet the picker stays open.
  ASSERT_TRUE(app_->projectPicker);
  // The text matches the open folder again, so the rows work without Enter.
  picker.path.SetText("/srv");
  frame();
  ASSERT_TRUE(click(&picker.rows["app"]));
  ASSERT_TRUE(until([&] { return shows("В этом каталоге нет папок"); }));
  ASSERT_TRUE(click(&picker.choose));
  // Choosing closes the picker and puts its folder in the form's path.
  EXPECT_FALSE(app_->projectPicker);
  EXPECT_EQ(b.projectForm->path.Text(), "/srv/app");
  // The form adds the chosen folder and closes.
  b.projectForm->name.SetText("Приложение");
  ASSERT_TRUE(click(&b.projectForm->save));
  // The add goes through the agent, so the form closes some frames later.
  ASSERT_TRUE(until([&] { return !b.projectForm; }));
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->VisibleProjects(id_), std::vector<std::string>{"/srv/app"});
  EXPECT_EQ(core_->ProjectTitle(id_, "/srv/app"), "Приложение");
}

}  // namespace
}  // namespace nolt::ui
