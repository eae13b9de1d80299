// The sidebar's list model over a detached core: filters, groups, stable
// ranks, the recent section, the entry list, dialogue status, time labels,
// search with Unicode case and the drag width.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

// Sets up core states by hand and compares what the sidebar's model functions make of them with
// expected lists of strings; no frame is run. SidebarModelTest calls groups, sidebarEntries and
// recentThreads directly, while SidebarListUpdateTest reads the cached model and holds it against
// one made again from the same state. Writers take the core's Mu unique and readers take it
// shared; changes meant for the cached model are announced through changed, changedDialogue or
// changedDialogues. A background task stores project keys that the saved order misses, so tests
// wait for it or hold it where its timing would show. Time labels and the drag width are plain
// functions checked by tables.
core::Server MakeServer(std::string id, std::string name, std::vector<std::string> projects = {},
                        std::string general = {}) {
  core::Server s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  s.Projects = std::move(projects);
  s.GeneralPath = std::move(general);
  return s;
}

class SidebarModelTest : public ::testing::Test {
 protected:
  // A test that needs a state of its own calls this again, in place of what SetUp opened.
  void Open(core::State state) {
    core_ = core::Core::NewDetached(std::move(state));
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireSidebar(*app_);
  }
  void SetUp() override {
    core::State st;
    // /srv/general is both a listed project and the general folder, and /srv/hidden is both listed
    // and hidden, so the rules for them are tried on folders the server itself names. s2 has
    // neither projects nor a general folder.
    st.Servers = {MakeServer("s1", "Альфа", {"/srv/app", "/srv/general", "/srv/hidden"}, "/srv/general"),
                  MakeServer("s2", "Бета")};
    st.Hidden = {core::ProjectKey("s1", "/srv/hidden")};
    Open(std::move(st));
  }
  void TearDown() override {
    if (app_) waitSidebarTasks(*app_);
    // Saves under way are waited for while the core still exists.
    if (core_) core_->waitSaves();
    app_.reset();
    core_.reset();
  }
  // Adds a dialogue under the write lock.
  void Add(const std::string& server, const std::string& id, Json data) {
    testing::StoreThread(*core_, server, id, std::move(data));
  }
  // Marks the server's list read under way or over, as a change.
  void Listing(const std::string& server, bool on) {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(server)->Listing = on;
    core_->changed(false);
  }
  std::vector<std::string> Kinds() {
    std::shared_lock lock(core_->Mu);
    // Entries refer to their groups by pointer, so the groups stay in a local for as long as the
    // entries are read.
    const sidebarGroups g = groups(*app_);
    std::vector<std::string> out;
    for (const sidebarListEntry& e : sidebarEntries(*app_, g)) {
      // An entry is written by the first thing it has: "thread=a" for a dialogue,
      // "project=/srv/app" for a group, "header=Проекты" for a title, and the bare kind otherwise.
      // The dialogue is asked first, so an entry with both a dialogue and a group shows the
      // dialogue.
      out.push_back(std::string(e.kind) + (e.thread ? "=" + e.thread->ID() : e.group ? "=" + e.group->path : e.title.empty() ? "" : "=" + std::string(e.title)));
    }
    return out;
  }
  // The result is empty both for a group without dialogues and for a folder with no group. Each
  // call stands for one frame: dialogues not seen by an earlier reading get their ranks in it, so
  // where a test calls this decides what counts as one arrival.
  std::vector<std::string> GroupIDs(const std::string& path) {
    std::shared_lock lock(core_->Mu);
    std::vector<std::string> out;
    for (const projectGroup& g : groups(*app_).groups) {
      if (g.path != path) continue;
      for (const core::Thread* t : g.threads) out.push_back(t->ID());
    }
    return out;
  }
  std::vector<std::string> Recent() {
    std::shared_lock lock(core_->Mu);
    std::vector<std::string> out;
    for (const core::Thread* t : recentThreads(*app_)) out.push_back(t->ID());
    return out;
  }
  SidebarState& side() { return sideOf(*app_); }
  // Polls up to 2000 times, a millisecond or more apart, and then returns without a failure; a
  // task that is still running shows in the checks that follow. The mutex is given back before
  // each sleep, so that the task can take it to mark its end.
  void WaitOrderTask() {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(side().projectOrder->mu);
        if (!side().projectOrder->running) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

TEST_F(SidebarModelTest, EmptyStateListsTheFixedEntries) {
  // With no server the project section holds "noservers" and the recent one "recentempty". There
  // is no pinned header, as nothing is pinned.
  Open(core::State{});
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"respond", "header=Проекты", "noservers", "header=Недавние",
                                               "recentempty", "newchatspace"}));
}

TEST_F(SidebarModelTest, GroupsSkipGeneralAndHiddenFoldersAndFollowFilters) {
  Add("s1", "a", {{"cwd", "/srv/app"}, {"updatedAt", 10}});
  Add("s1", "g", {{"cwd", "/srv/general"}, {"updatedAt", 9}});
  Add("s1", "h", {{"cwd", "/srv/hidden"}, {"updatedAt", 8}});
  Add("s2", "n", {{"updatedAt", 7}});  // no cwd: the folder "/"
  // The first reading finds project keys the order misses and starts the task that stores them;
  // the list is compared on a second reading, once the order is settled.
  auto kinds = Kinds();
  WaitOrderTask();
  kinds = Kinds();
  // /srv/hidden is missing from both sections together with its dialogue h. /srv/general is listed
  // here, as it holds g.
  EXPECT_EQ(kinds, (std::vector<std::string>{"respond", "header=Проекты", "project=/srv/app", "thread=a",
                                             "project=/srv/general", "thread=g", "project=/", "thread=n",
                                             "header=Недавние", "recentthread=a", "recentthread=g",
                                             "recentthread=n", "newchatspace"}));
  // The server filter narrows both sections; an empty project of another
  // server is not listed.
  app_->serverFilter = "s2";
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"respond", "header=Проекты", "project=/", "thread=n",
                                               "header=Недавние", "recentthread=n", "newchatspace"}));
  app_->serverFilter.clear();
  // A search of spaces only is no search: the empty project is listed again.
  {
    std::unique_lock lock(core_->Mu);
    core_->Threads.erase(core::ThreadKey("s1", "a"));
  }
  side().search.SetText("   ");
  EXPECT_EQ(GroupIDs("/srv/app"), std::vector<std::string>{});
  EXPECT_NE(std::find(Kinds().begin(), Kinds().end(), "empty=/srv/app"), Kinds().end());
  // With a status filter the empty project goes.
  side().statusFilter = "working";
  const auto filtered = Kinds();
  EXPECT_EQ(std::find(filtered.begin(), filtered.end(), "project=/srv/app"), filtered.end());
}

TEST_F(SidebarModelTest, SearchMatchesTitleProjectFolderAndServerInAnyCase) {
  Add("s1", "a", {{"cwd", "/srv/app"}, {"name", "Сборка Релиза"}, {"updatedAt", 3}});
  Add("s2", "b", {{"cwd", "/home/Ёжик"}, {"name", "Other"}, {"updatedAt", 2}});
  // Each query singles out one field: with its slashes "/SRV/" fits only a folder path, "бета"
  // only the name of s2, and "ЁЖИК" only the folder of b, whose title is "Other".
  struct Case {
    std::string query;
    std::vector<std::string> hits;
  } cases[] = {
      {"  СБОРКА релиза ", {"a"}},  // title, capitals and spaces around
      {"ЁЖИК", {"b"}},              // folder and project name, Cyrillic Ё
      {"бета", {"b"}},              // server name
      {"/SRV/", {"a"}},             // folder path
      {"нет такого", {}},
  };
  for (const Case& c : cases) {
    side().search.SetText(c.query);
    std::shared_lock lock(core_->Mu);
    std::vector<std::string> hits;
    for (const core::Thread* t : core_->SortedThreads("")) {
      if (matchesSidebarThread(*app_, *t)) hits.push_back(t->ID());
    }
    EXPECT_EQ(hits, c.hits) << c.query;
  }
  // The text is passed as it is, while the query goes through searchQuery first; capitals on one
  // side and outer spaces on the other must not matter.
  EXPECT_TRUE(searchMatches("ПРИВЕТ Мир", searchQuery(" привет мир ")));
  EXPECT_FALSE(searchMatches("привет", searchQuery("пока")));
}

TEST_F(SidebarModelTest, StableRanksKeepPlacesAndPutNewDialoguesFirst) {
  Add("s1", "old", {{"cwd", "/srv/app"}, {"updatedAt", 100}});
  Add("s1", "older", {{"cwd", "/srv/app"}, {"updatedAt", 50}});
  // This reading gives the two their ranks by time, 100 before 50. Later readings keep these
  // ranks, so it cannot be dropped.
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"old", "older"}));
  // A change of "updatedAt" keeps the place.
  Add("s1", "older", {{"cwd", "/srv/app"}, {"updatedAt", 500}});
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"old", "older"}));
  // New dialogues rank before every known one, the newest of a frame first,
  // whatever their "updatedAt".
  Add("s1", "n1", {{"cwd", "/srv/app"}, {"updatedAt", 1}});
  Add("s1", "n2", {{"cwd", "/srv/app"}, {"updatedAt", 2}});
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"n2", "n1", "old", "older"}));
  // n1 and n2 were first read together, so their times ordered them, 2 before 1. n3 comes a
  // reading later and goes before both, though its time is 0.
  Add("s1", "n3", {{"cwd", "/srv/app"}, {"updatedAt", 0}});
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"n3", "n2", "n1", "old", "older"}));
}

// The pages of a list read come in several frames: they rank as one
// arrival, the newest first, however the frames fell; a dialogue known
// before keeps its place, and one that comes once the read is whole ranks
// first, whatever its "updatedAt".
TEST_F(SidebarModelTest, AListReadsPagesRankAsOneArrival) {
  // Read before the list read begins, this one has a rank of its own when the pages come.
  Add("s1", "known", {{"cwd", "/srv/app"}, {"updatedAt", 10}});
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"known"}));
  // From here new dialogues of s1 count as one arrival, until the flag is cleared.
  Listing("s1", true);
  Add("s1", "p1a", {{"cwd", "/srv/app"}, {"updatedAt", 900}});
  Add("s1", "p1b", {{"cwd", "/srv/app"}, {"updatedAt", 800}});
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"p1a", "p1b", "known"}));
  // p2a comes one reading after p1a and p1b. As a separate arrival it would go first; as part of
  // the same one its 700 puts it below 800 and still above the dialogue known before.
  Add("s1", "p2a", {{"cwd", "/srv/app"}, {"updatedAt", 700}});
  Add("s2", "other", {{"updatedAt", 5}});  // another server's: ranked on arrival
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"p1a", "p1b", "p2a", "known"}));
  // The end of the read moves nothing; it only closes the arrival.
  Listing("s1", false);
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"p1a", "p1b", "p2a", "known"}));
  // The new time, 1000, is above the 900 of p1a, but the arrival is closed, so p2a stays third.
  // "late" is an arrival of its own and goes first with time 1.
  Add("s1", "p2a", {{"cwd", "/srv/app"}, {"updatedAt", 1000}});
  Add("s1", "late", {{"cwd", "/srv/app"}, {"updatedAt", 1}});
  EXPECT_EQ(GroupIDs("/srv/app"), (std::vector<std::string>{"late", "p1a", "p1b", "p2a", "known"}));
}

TEST_F(SidebarModelTest, RecentSectionFreezesRunningDialoguesAndHoldsTwenty) {
  Add("s1", "run", {{"cwd", "/srv/app"}, {"updatedAt", 10}, {"status", {{"type", "active"}}}});
  Add("s1", "idle", {{"cwd", "/srv/app"}, {"updatedAt", 20}});
  // The first reading stamps "run" with its time of 10, below the 20 of "idle".
  EXPECT_EQ(Recent(), (std::vector<std::string>{"idle", "run"}));
  // Running: its newer "updatedAt" does not move it.
  Add("s1", "run", {{"cwd", "/srv/app"}, {"updatedAt", 30}, {"status", {{"type", "active"}}}});
  // The stored time is 30 by now, yet the running dialogue is still placed by its stamp of 10.
  EXPECT_EQ(Recent(), (std::vector<std::string>{"idle", "run"}));
  // Its turn ends: it takes the place of its latest "updatedAt".
  Add("s1", "run", {{"cwd", "/srv/app"}, {"updatedAt", 30}, {"status", {{"type", "idle"}}}});
  EXPECT_EQ(Recent(), (std::vector<std::string>{"run", "idle"}));
  for (int i = 0; i < 30; ++i) Add("s2", "x" + std::to_string(i), {{"updatedAt", 100 + i}});
  // 32 dialogues are stored at this point, more than the section takes.
  EXPECT_EQ(Recent().size(), kRecentLimit);
}

TEST_F(SidebarModelTest, PinsMenusAndCollapsedSections) {
  Add("s1", "p", {{"cwd", "/srv/app"}, {"updatedAt", 5}});
  Add("s1", "q", {{"cwd", "/srv/app"}, {"updatedAt", 4}});
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Pinned = {core::ThreadKey("s1", "p")};
    // The order already has the key of the one project that is listed, so no task changes it
    // between the two readings.
    core_->state.Settings.ProjectOrder = {core::ProjectKey("s1", "/srv/app")};
  }
  app_->threadMenuKey = core::ThreadKey("s1", "q");
  side().threadMenuRecent = true;
  app_->renameKey = core::ThreadKey("s1", "q");  // the rename row wins over the menu
  side().renameRecent = true;
  app_->projMenuKey = core::ProjectKey("s1", "/srv/app");
  app_->projRenameKey = core::ProjectKey("s1", "/srv/app");  // wins over the menu
  // p stands under the pinned header and in the recent section, but not again in its project. The
  // dialogue's rename row appears only in the recent section, because renameRecent says that it
  // was opened there.
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"respond", "header=Закреплённые", "thread=p", "header=Проекты",
                                               "project=/srv/app", "projrename=/srv/app", "thread=q",
                                               "header=Недавние", "recentthread=p", "recentthread=q",
                                               "recentthreadrename=q", "newchatspace"}));
  // The first two keys fold whole sections and the third folds one project. Headers and the
  // project row stay, and so does the project's open rename row, while the dialogue's rename row
  // goes with its dialogue.
  app_->collapsed = {"home:pinned", "home:recent", core::ProjectKey("s1", "/srv/app")};
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"respond", "header=Закреплённые", "header=Проекты",
                                               "project=/srv/app", "projrename=/srv/app", "header=Недавние",
                                               "newchatspace"}));
}

TEST_F(SidebarModelTest, EmptyGroupNotesHaveTheirOwnAnchorKeys) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Servers[1].Projects = {"/a", "/b"};
  }
  std::shared_lock lock(core_->Mu);
  const sidebarGroups g = groups(*app_);
  std::vector<std::string> keys;
  for (const sidebarListEntry& e : sidebarEntries(*app_, g)) keys.push_back(entryKey(e));
  std::set<std::string> unique(keys.begin(), keys.end());
  // The keys serve as anchors, so two entries with the same key could not be told apart.
  EXPECT_EQ(unique.size(), keys.size());
  // The three are /srv/app of s1 and /a and /b of s2. The general and the hidden folder have no
  // dialogue either, but they get no empty group.
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("empty:"); }), 3);
}

TEST_F(SidebarModelTest, NewProjectsAreStoredByOneTaskAtATime) {
  Add("s1", "a", {{"cwd", "/srv/app"}, {"updatedAt", 1}});
  {
    // While the frame's read lock is held the task cannot store the keys, so
    // every frame finds them missing.
    std::shared_lock lock(core_->Mu);
    for (int i = 0; i < 5; ++i) groups(*app_);
  }
  // The read lock is gone by now, so the task can take the write lock and finish.
  WaitOrderTask();
  {
    std::lock_guard lock(side().projectOrder->mu);
    // Five readings found the key missing, but the task of the first was still under way, so the
    // other four started none.
    EXPECT_EQ(side().projectOrder->starts, 1u);
  }
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Settings.ProjectOrder,
            (std::vector<std::string>{core::ProjectKey("s1", "/srv/app")}));
}

TEST_F(SidebarModelTest, ThreadStatusFollowsItsRules) {
  const Palette& p = app_->th.p;
  const std::string key = core::ThreadKey("s1", "t");
  // The rows show which sign wins when two are present: a pending request over a running status,
  // running over a failed turn, an interrupted turn over unread. A status whose type is not a
  // string counts as idle.
  struct Case {
    std::string name;
    Json data;
    std::string lastTurn;  // empty: no loaded history
    bool unread;
    std::string request;  // method of a pending request of the dialogue
    Color color;
    std::string text;
  } cases[] = {
      {"idle", Json::object(), "", false, "", p.Muted, "Ответ завершён"},
      {"active wins over a failed turn", {{"status", {{"type", "active"}}}}, "failed", false, "", p.Link, "Выполняется"},
      {"failed", {{"status", {{"type", "idle"}}}}, "failed", false, "", p.Red, "Ошибка выполнения"},
      {"interrupted wins over unread", Json::object(), "interrupted", true, "", p.Amber, "Ответ прерван"},
      {"unread", Json::object(), "completed", true, "", p.Green, "Ответ готов · не прочитан"},
      {"status without type", {{"status", {{"type", 5}}}}, "", false, "", p.Muted, "Ответ завершён"},
      {"question", {{"status", {{"type", "active"}}}}, "", false, "item/tool/requestUserInput", p.Amber, "Нужен ответ · вопрос"},
      {"files", Json::object(), "", false, "item/fileChange/requestApproval", p.Amber, "Нужен ответ · изменения файлов"},
      {"command", Json::object(), "", false, "item/commandExecution/requestApproval", p.Amber, "Нужен ответ · команда"},
  };
  for (const Case& c : cases) {
    // The same dialogue is written in each pass, so its history, unread mark and request from the
    // previous case are cleared below.
    Add("s1", "t", c.data);
    {
      std::unique_lock lock(core_->Mu);
      core_->Histories.erase(key);
      // The history holds a single turn, which makes the status of the case that of the last turn.
      if (!c.lastTurn.empty()) core_->Histories[key].Turns = {Json{{"id", "u1"}, {"status", c.lastTurn}}};
      core_->Unread.clear();
      if (c.unread) core_->Unread[key] = true;
      core_->Requests.clear();
      if (!c.request.empty()) {
        core::Request r;
        r.ServerID = "s1";
        r.ID = RawJson::Of(Json(1));
        r.Method = c.request;
        // The request is tied to the dialogue by the server and this id.
        r.Params = {{"threadId", "t"}};
        core_->Requests[r.Key()] = r;
      }
    }
    std::shared_lock lock(core_->Mu);
    const auto [color, text] = threadStatus(*app_, core_->Threads.at(key));
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_TRUE(color == c.color) << c.name;
  }
  // A pending executor approval names its PC, hidden characters shown.
  {
    // The command request of the last case is still stored, so the check below also shows that an
    // approval goes before a request.
    std::unique_lock lock(core_->Mu);
    core::ExecutorApproval a;
    a.ServerID = "s1";
    a.Job.ThreadID = "t";
    a.Approval.ID = "ap1";
    a.Approval.State = "pending";
    a.Job.State = "awaiting_approval";
    // The expiry is in seconds of the epoch and lies ten minutes ahead, so the approval is still
    // open when it is read.
    a.Approval.ExpiresAt = std::chrono::duration_cast<std::chrono::seconds>(RealClock().Now().time_since_epoch()).count() + 600;
    a.Executor.Name = "Рабочий\u202EПК";
    core_->ExecutorApprovals[a.Key()] = a;
  }
  {
    std::shared_lock lock(core_->Mu);
    const auto [color, text] = threadStatus(*app_, core_->Threads.at(key));
    EXPECT_EQ(text, "Ждёт подтверждения команды на ПК «Рабочий\\u{202E}ПК»");
    EXPECT_TRUE(color == p.Amber);
  }
  // A desktop-control request comes before either.
  {
    // The approval above stays stored, so both are pending when the session is found to go first.
    std::unique_lock lock(core_->Mu);
    core_->hosts["s1"] = std::make_shared<core::Host>();
    auto g = std::make_shared<core::GUISession>();
    g->ServerID = "s1";
    g->Session = {.ID = "g1", .ThreadID = "t", .Revision = 1, .State = "pending",
                  .ExpiresAt = std::chrono::duration_cast<std::chrono::seconds>(
                                   RealClock().Now().time_since_epoch()).count() + 600};
    core_->GUISessions[g->Key()] = g;
  }
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(threadStatus(*app_, core_->Threads.at(key)).second, "Ждёт разрешения на управление ПК");
}

TEST(SidebarTimeLabel, FormatsInTheLocalZone) {
  // The zone is set for the whole process and tzset makes the C library read it. The labels below
  // are right in this zone only, so the variable is taken away again at the end.
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  // 2026-12-19 12:00:00 +03:00, a Saturday.
  const int64_t now_s = 1797670800;
  const TimePoint now = std::chrono::system_clock::from_time_t(time_t(now_s));
  // Today gives the time, less than 7 days back the weekday and time, anything older day and
  // month. A time ahead is never old, so even year 33658 has a weekday. Values above
  // 1'000'000'000'000 are milliseconds: 1797667200999 reads as 1797667200 s, 11:00. The row of 365
  // days back shares day and month with now, so a test for today that left out the year would fail
  // there.
  struct Case {
    int64_t ts;
    std::string label;
  } cases[] = {
      {0, ""},
      {-5, ""},
      {now_s - 3600, "11:00"},
      {(now_s - 3600) * 1000 + 999, "11:00"},   // milliseconds
      {now_s - 604800, "12.12"},                // exactly 7 days: the date
      {now_s - 604799, "сб 12:00"},             // one second less: weekday and time
      {now_s - 86400, "пт 12:00"},
      {now_s + 86400, "вс 12:00"},              // tomorrow
      {now_s - 365 * 86400, "19.12"},           // same day last year
      {1'000'000'000'000, "пт 04:46"},          // seconds: year 33658, in the future
      {1'000'000'000'001, "09.09"},             // taken as milliseconds (2001)
  };
  for (const Case& c : cases) EXPECT_EQ(timeLabel(c.ts, now), c.label) << c.ts;
  unsetenv("TZ");
  tzset();
}

TEST(SidebarDragWidth, StaysWithinItsBounds) {
  // The width is start plus dx, at least 292 and at most 60 % of the body, and the cap holds only
  // where it is above 292. With 300 + 500 = 800 and a body of 1000 the result is 600; with 292 +
  // 400 and a body of 480 the share is 288, so there is no cap and the result is 692.
  struct Case {
    int start, dx, body, want;
  } cases[] = {
      {292, -100, 1000, 292},  // never below 292
      {300, 500, 1000, 600},   // 60 % of 1000 dp
      {900, 1, 1000, 600},     // a saved width above the cap comes down at the first move
      {292, 400, 480, 692},    // 60 % is below 292: no bound, past the window
      {292, 10, 200, 302},     // a body narrower than the minimum
      {292, 300, 487, 592},    // 60 % of 487 dp is 292: still no bound
      {292, 300, 489, 293},    // 60 % of 489 dp is 293: the cap
      {400, 20, 1000, 420},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sidebarDragWidth(c.start, c.dx, c.body), c.want) << c.start << " " << c.dx << " " << c.body;
  }
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

// The cached list model after changes the core notes as touching one
// dialogue is updated in place; it must read as the model made again.
class SidebarListUpdateTest : public SidebarModelTest {
 protected:
  // The model as the list reads it: the time order, the entries (with the
  // titles of their dialogues) and the counts of every group.
  std::vector<std::string> Snapshot() {
    // The lock covers the whole reading, since the model is a reference into the cache and its
    // entries point at dialogues of the core.
    std::shared_lock lock(core_->Mu);
    // This call brings the cache up to date, so taking a snapshot is also the step under test.
    // Where its result is dropped, it is called for this effect alone.
    const SidebarListCache& c = sidebarListModel(*app_);
    std::vector<std::string> out;
    for (const core::Thread* t : c.sorted) out.push_back("sorted=" + t->ID());
    for (const sidebarListEntry& e : c.entries) {
      out.push_back(std::string(e.kind) + (e.thread ? "=" + e.thread->ID() + ":" + e.thread->Title()
                              : e.group ? "=" + e.group->path
                                        : "=" + std::string(e.title)));
    }
    for (const projectGroup& g : c.groups.groups) {
      // The counts come from the cache and not from the statuses, so a count left behind by an
      // update shows even when the rows are right.
      const groupActivity n = cachedGroupCounts(*app_, g);
      out.push_back("counts=" + g.path + ":" + std::to_string(n.waiting) + "," + std::to_string(n.running) + "," +
                    std::to_string(n.unread));
    }
    return out;
  }
  // The same made again from scratch, keeping the sidebar's ranks and stamps.
  std::vector<std::string> Rebuilt() {
    // With the flag down the next reading makes the model from the core's state instead of
    // updating it.
    side().listCache->valid = false;
    return Snapshot();
  }
  // The counter rises when the cache is updated in place, so comparing it before and after a
  // change tells an update from a model made again.
  uint64_t Updates() { return side().listCache->updates; }
  // Holds or frees the task that stores the project keys the order misses:
  // while it is held the keys stay missing.
  void HoldOrderTask(bool hold) {
    // The flag alone makes the sidebar believe that the task is under way, so it starts none. It
    // must be lowered before WaitOrderTask, which would otherwise go through all its rounds.
    std::lock_guard lock(side().projectOrder->mu);
    side().projectOrder->running = hold;
  }
};

// While a list read is under way, the cached model reads as the model made
// again at every page, and the read's pages stand in time order once it is
// whole; a change after it is updated in place again.
TEST_F(SidebarListUpdateTest, APagedListReadShowsAsTheModelMadeAgain) {
  // Takes the id out of a row such as "thread=d4:Title": 7 characters of prefix, then up to the
  // first colon, "d4". Rows of the recent section begin with "recentthread=" and are passed over.
  auto threads = [](const std::vector<std::string>& snapshot) {
    std::vector<std::string> out;
    for (const std::string& e : snapshot) {
      if (e.starts_with("thread=")) out.push_back(e.substr(7, e.find(':') - 7));
    }
    return out;
  };
  auto noted = [&](std::vector<SharedText> keys) {
    std::unique_lock lock(core_->Mu);
    core_->changedDialogues(std::move(keys), false);
  };
  Add("s1", "known", {{"cwd", "/srv/app"}, {"updatedAt", 10}});
  // Gives "known" its rank before the first page comes.
  Snapshot();
  Listing("s1", true);
  for (int page = 0; page < 3; ++page) {
    std::vector<SharedText> keys;
    for (int i = 0; i < 3; ++i) {
      const std::string id = "d" + std::to_string(page * 3 + i);
      // The times fall by one through all pages, from 900 for d0 to 892 for d8, so the order of
      // time is that of the numbers.
      Add("s1", id, {{"cwd", "/srv/app"}, {"updatedAt", 900 - page * 3 - i}});
      keys.emplace_back(core::ThreadKey("s1", id));
    }
    noted(std::move(keys));
    ASSERT_EQ(Snapshot(), Rebuilt()) << page;
  }
  Listing("s1", false);
  const std::vector<std::string> whole = Snapshot();
  EXPECT_EQ(threads(whole),
            (std::vector<std::string>{"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "known"}));
  ASSERT_EQ(whole, Rebuilt());
  const uint64_t updates = Updates();
  // The time of 2000 is above that of every other dialogue, yet the read is over and the rank of
  // d4 is fixed, so its row keeps its place and takes the new title.
  Add("s1", "d4", {{"cwd", "/srv/app"}, {"name", "Переименован"}, {"updatedAt", 2000}});
  noted({SharedText(core::ThreadKey("s1", "d4"))});
  const std::vector<std::string> renamed = Snapshot();
  // One note after the read gives exactly one update in place.
  EXPECT_EQ(Updates(), updates + 1);
  EXPECT_EQ(renamed, Rebuilt());
}

TEST_F(SidebarListUpdateTest, AChangedDialogueShowsAsInTheModelMadeAgain) {
  // Pairs of dialogues share a time (ties), every seventh runs, one is pinned.
  for (int i = 0; i < 40; ++i) {
    // t2 and t3 both get 990, one in each project, so the ties lie between groups. The pinned
    // dialogue of s2 at 995 falls between the first pair and the second.
    Add("s1", "t" + std::to_string(i),
        {{"name", "Диалог " + std::to_string(i)},
         {"cwd", i % 2 ? "/srv/app" : "/srv/general"},
         {"updatedAt", 1000 - (i / 2) * 10},
         {"status", {{"type", i % 7 == 0 ? "active" : "idle"}}}});
  }
  Add("s2", "p", {{"updatedAt", 995}});
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Pinned = {core::ThreadKey("s2", "p")};
  }
  Snapshot();
  WaitOrderTask();  // the new project keys are stored: a change
  {
    // A project the order holds with no dialogue, between two that have some.
    std::unique_lock lock(core_->Mu);
    auto& order = core_->state.Settings.ProjectOrder;
    // The place after the first key needs an order that holds one already, which is what the wait
    // above is for.
    order.insert(order.begin() + 1, core::ProjectKey("s1", "/srv/extra"));
  }
  ASSERT_EQ(Snapshot(), Rebuilt());
  // Projects the order does not hold stay so: a server's project with no
  // dialogue among them.
  HoldOrderTask(true);
  {
    std::unique_lock lock(core_->Mu);
    // This project has neither a dialogue nor a key in the order, and with the task held it stays
    // without one for the cases below.
    core_->state.Servers[0].Projects.push_back("/srv/u3");
    core_->changed(false);
  }
  ASSERT_EQ(Snapshot(), Rebuilt());

  // These three only build changes; the case loop runs them later, under the write lock.
  auto status = [](const char* type) { return [type](core::Thread& t) { t.Data.Set("status", {{"type", type}}); }; };
  auto at = [](int64_t v) { return [v](core::Thread& t) { t.Data.Set("updatedAt", v); }; };
  auto cwd = [](const char* v) { return [v](core::Thread& t) { t.Data.Set("cwd", v); }; };
  // The dialogues of /srv/app (odd numbers) in one frame, each in a note of its own.
  auto all = [&](std::function<void(core::Thread&)> change) {
    // Gives twenty changes, for t1, t3 and on to t39. They follow the number and not the folder of
    // the moment, so the same set can be sent out of /srv/app and brought back.
    std::vector<std::pair<std::string, std::function<void(core::Thread&)>>> out;
    for (int i = 1; i < 40; i += 2) out.emplace_back("t" + std::to_string(i), change);
    return out;
  };
  // The cases run on one state and build on each other, so their order matters: t12 goes to
  // /srv/app in one and returns in the next.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::function<void(core::Thread&)>>> changes;
    bool inPlace = true;
    // Null leaves the filter as it is and an empty string clears it, so "working" stays on for the
    // case after the one that sets it.
    const char* statusFilter = nullptr;  // chosen before the change
  };
  // For the case under the "working" filter, the running ones of /srv/general are t14 and t28,
  // multiples of 7 that ran from the start, and t8 and t10, started by earlier cases. t0 was
  // stopped by the second case. Adding or moving a case changes such sets.
  const std::vector<Case> cases = {
      {"starts running", {{"t10", status("active")}}},
      {"stops running", {{"t0", status("idle")}}},
      {"moves to the top", {{"t25", at(2000)}}},
      {"moves onto a tie", {{"t3", at(900)}}},
      {"moves to the end", {{"t1", at(1)}}},
      {"moves while it runs", {{"t7", at(3000)}}},
      {"renamed", {{"t5", [](core::Thread& t) { t.Data.Set("name", "Переименован"); }}}},
      {"the pinned one changes", {{"p", at(5000)}}},
      {"two in one frame", {{"t8", status("active")}, {"t9", at(1500)}}},
      {"unread", {{"t11", [&](core::Thread& t) { core_->Unread[t.Key()] = true; }}}},
      {"moves to another project", {{"t12", cwd("/srv/app")}}},
      {"moves with its time", {{"t12", [](core::Thread& t) {
                                  t.Data.Set("cwd", "/srv/general");
                                  t.Data.Set("updatedAt", 4000);
                                }}}},
      {"moves into a project of its own", {{"t14", cwd("/srv/extra")}}},
      {"two move into it", {{"t16", cwd("/srv/extra")}, {"t13", cwd("/srv/extra")}}},
      {"the last ones of a project move out", {{"t14", cwd("/srv/general")}, {"t16", cwd("/srv/general")}, {"t13", cwd("/srv/app")}}},
      {"twenty change in one frame", all(status("active"))},
      {"the last ones of a server's project move out", all(cwd("/srv/general"))},
      {"they come back", all(cwd("/srv/app"))},
      {"the last running ones of a project stop under a status filter",
       {{"t8", status("idle")}, {"t10", status("idle")}, {"t14", status("idle")}, {"t28", status("idle")}},
       true,
       "working"},
      {"one of them runs again", {{"t10", status("active")}}},
      {"moves into a hidden project", {{"t18", cwd("/srv/hidden")}}, true, ""},
      {"two move into a hidden project, one of them running", {{"t24", cwd("/srv/hidden")}, {"t21", cwd("/srv/hidden")}}},
      {"one moves out of it", {{"t18", cwd("/srv/general")}}},
      {"moves into a project the order does not hold", {{"t20", cwd("/srv/unknown")}}},
      {"one newer moves into another the order does not hold", {{"t3", cwd("/srv/u2")}}},
      {"one newer still moves into the first one", {{"t1", cwd("/srv/unknown")}}},
      {"it moves out again", {{"t1", cwd("/srv/app")}}},
      {"one moves into the server's project with no dialogue", {{"t6", cwd("/srv/u3")}}},
      {"it moves out again, the project stays empty", {{"t6", cwd("/srv/general")}}},
      {"the only ones of two such projects move, one into the other", {{"t20", cwd("/srv/app")}, {"t3", cwd("/srv/unknown")}}},
      {"the last of a project the order does not hold moves out", {{"t3", cwd("/srv/app")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The filter is read in before the counter is, so that what it does to the model is not taken
    // for the work of the change.
    if (c.statusFilter != nullptr) {
      side().statusFilter = c.statusFilter;
      Snapshot();
    }
    const uint64_t updates = Updates();
    {
      std::unique_lock lock(core_->Mu);
      for (const auto& [id, change] : c.changes) {
        const std::string server = id == "p" ? "s2" : "s1";
        change(core_->Threads.at(core::ThreadKey(server, id)));
        // Each dialogue has a note of its own, yet the counter may rise by one only: notes between
        // two readings are taken together.
        core_->changedDialogue(core::ThreadKey(server, id), false);
      }
    }
    // Kept in a local, because Rebuilt replaces the cached model that this snapshot describes.
    const std::vector<std::string> updated = Snapshot();
    EXPECT_EQ(Updates(), updates + (c.inPlace ? 1 : 0));
    EXPECT_EQ(updated, Rebuilt());
  }
  // The missing keys stored, as the task stores them: the groups keep their
  // places.
  HoldOrderTask(false);
  {
    // The keys are copied under the read lock, and the lock is given back before ProjectOrder is
    // called to store them.
    std::vector<std::string> keys;
    {
      std::shared_lock lock(core_->Mu);
      for (const projectGroup& g : side().listCache->groups.groups) keys.push_back(g.Key());
    }
    const uint64_t updates = Updates();
    core_->ProjectOrder(keys);
    const std::vector<std::string> updated = Snapshot();
    EXPECT_EQ(Updates(), updates + 1);
    EXPECT_EQ(updated, Rebuilt());
    std::shared_lock lock(core_->Mu);
    // The project without a dialogue comes after the others, so its key is stored last.
    EXPECT_EQ(core_->state.Settings.ProjectOrder.back(), core::ProjectKey("s1", "/srv/u3"));
  }

  // A removed dialogue leaves the list (the model is made again).
  {
    std::unique_lock lock(core_->Mu);
    core_->Threads.erase(core::ThreadKey("s1", "t4"));
    core_->changedDialogue(core::ThreadKey("s1", "t4"), false);
  }
  const std::vector<std::string> after = Snapshot();
  EXPECT_EQ(after, Rebuilt());
  // The colon ends the id, so "=t4:" does not match a longer id such as t40. It finds the rows of
  // the project and recent sections; the order of time is covered by the comparison above.
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& s) { return s.find("=t4:") != std::string::npos; }), 0);
}

TEST_F(SidebarListUpdateTest, ADialogueThatComesOrGoesShowsAsInTheModelMadeAgain) {
  for (int i = 0; i < 20; ++i) {
    Add("s1", "t" + std::to_string(i),
        {{"name", "Диалог " + std::to_string(i)},
         {"cwd", i % 2 ? "/srv/app" : "/srv/general"},
         {"updatedAt", 1000 - (i / 2) * 10},
         {"status", {{"type", i % 5 == 0 ? "active" : "idle"}}}});
  }
  Add("s2", "p", {{"updatedAt", 995}});
  Add("s2", "q", {{"updatedAt", 990}});
  {
    std::unique_lock lock(core_->Mu);
    // n4 is pinned before it arrives.
    core_->state.Pinned = {core::ThreadKey("s2", "p"), core::ThreadKey("s2", "q"), core::ThreadKey("s1", "n4")};
    // The menu has a row of its own below the dialogue, which an update has to move or remove
    // along with it.
    app_->threadMenuKey = core::ThreadKey("s1", "t5");  // a menu row follows t5
  }
  Snapshot();
  WaitOrderTask();
  {
    // A project the order holds with no dialogue and not among the server's.
    std::unique_lock lock(core_->Mu);
    core_->state.Settings.ProjectOrder.push_back(core::ProjectKey("s1", "/srv/stored"));
  }
  ASSERT_EQ(Snapshot(), Rebuilt());

  // Writes straight into the map, because the cases run with the write lock held and Add takes
  // that lock itself. It gives the id and the name, so a case states only what matters to it.
  auto put = [&](const std::string& id, Json data) {
    data["id"] = id;
    data["name"] = "Новый " + id;
    core::Thread t;
    t.ServerID = "s1";
    t.Data = std::move(data);
    core_->Threads[core::ThreadKey("s1", id)] = std::move(t);
  };
  auto drop = [&](const std::string& server, const std::string& id) { core_->Threads.erase(core::ThreadKey(server, id)); };
  // The state is carried from case to case: n8 comes hidden, moves out, moves back and leaves in
  // four cases in a row.
  struct Case {
    const char* what;
    std::function<void()> change;
    // When this is empty the loop notes t1, which did not change, so the model gets a note that
    // does not name the change. It then has to be made again, and inPlace is false.
    std::vector<std::pair<std::string, std::string>> noted;  // (server, id)
    bool inPlace = true;
    bool holdOrder = false;  // the keys the order misses stay missing
  };
  const std::vector<Case> cases = {
      {"a new one, the newest", [&] { put("n1", {{"cwd", "/srv/app"}, {"updatedAt", 5000}}); }, {{"s1", "n1"}}},
      {"a new one on a tie", [&] { put("n2", {{"cwd", "/srv/general"}, {"updatedAt", 990}}); }, {{"s1", "n2"}}},
      {"a new one that runs, the oldest",
       [&] { put("n3", {{"cwd", "/srv/app"}, {"updatedAt", 10}, {"status", {{"type", "active"}}}}); },
       {{"s1", "n3"}}},
      {"a new pinned one", [&] { put("n4", {{"cwd", "/srv/app"}, {"updatedAt", 700}}); }, {{"s1", "n4"}}},
      {"two new ones in one frame",
       [&] {
         put("n5", {{"cwd", "/srv/app"}, {"updatedAt", 960}});
         put("n6", {{"cwd", "/srv/general"}, {"updatedAt", 3000}});
       },
       {{"s1", "n5"}, {"s1", "n6"}}},
      {"one leaves", [&] { drop("s1", "t6"); }, {{"s1", "t6"}}},
      {"the one with the menu leaves", [&] { drop("s1", "t5"); }, {{"s1", "t5"}}},
      {"a pinned one leaves", [&] { drop("s2", "p"); }, {{"s2", "p"}}},
      {"one that left comes back", [&] { put("t6", {{"cwd", "/srv/general"}, {"updatedAt", 970}}); }, {{"s1", "t6"}}},
      {"one leaves as another comes",
       [&] {
         drop("s1", "t8");
         put("n7", {{"cwd", "/srv/general"}, {"updatedAt", 1}});
       },
       {{"s1", "t8"}, {"s1", "n7"}}},
      {"two new ones in the same group",
       [&] {
         put("n12", {{"cwd", "/srv/app"}, {"updatedAt", 965}});
         put("n13", {{"cwd", "/srv/app"}, {"updatedAt", 2}});
       },
       {{"s1", "n12"}, {"s1", "n13"}}},
      {"two new pinned ones",
       [&] {
         // The pins are stored before their dialogues come, in the same change. When the two leave
         // later, their keys stay in the list of pins without a dialogue.
         core_->state.Pinned.push_back(core::ThreadKey("s1", "n14"));
         core_->state.Pinned.push_back(core::ThreadKey("s1", "n15"));
         put("n14", {{"cwd", "/srv/app"}, {"updatedAt", 800}});
         put("n15", {{"cwd", "/srv/general"}, {"updatedAt", 600}});
       },
       {{"s1", "n14"}, {"s1", "n15"}}},
      {"both leave",
       [&] {
         drop("s1", "n14");
         drop("s1", "n15");
       },
       {{"s1", "n14"}, {"s1", "n15"}}},
      {"a new one brings a project the order holds", [&] { put("n16", {{"cwd", "/srv/stored"}}); }, {{"s1", "n16"}}},
      {"the only one of that project leaves", [&] { drop("s1", "n16"); }, {{"s1", "n16"}}},
      {"a new one in a hidden project", [&] { put("n8", {{"cwd", "/srv/hidden"}}); }, {{"s1", "n8"}}},
      {"it moves out of it", [&] { core_->Threads.at(core::ThreadKey("s1", "n8")).Data.Set("cwd", "/srv/app"); }, {{"s1", "n8"}}},
      {"it moves back", [&] { core_->Threads.at(core::ThreadKey("s1", "n8")).Data.Set("cwd", "/srv/hidden"); }, {{"s1", "n8"}}},
      {"it leaves while hidden", [&] { drop("s1", "n8"); }, {{"s1", "n8"}}},
      {"a hidden one that came without a note", [&] { put("n21", {{"cwd", "/srv/hidden"}}); }, {}, false},
      {"a new one in a new project", [&] { put("n9", {{"cwd", "/srv/new"}}); }, {{"s1", "n9"}}},
      {"two new ones, each in a project the order does not hold",
       [&] {
         put("n17", {{"cwd", "/srv/new2"}, {"updatedAt", 5}});
         put("n18", {{"cwd", "/srv/new3"}, {"updatedAt", 6}});
       },
       {{"s1", "n17"}, {"s1", "n18"}},
       true,
       true},
      {"a new one first in one of them",
       [&] { put("n19", {{"cwd", "/srv/new2"}, {"updatedAt", 7}}); },
       {{"s1", "n19"}},
       true,
       true},
      {"a new one that came without a note", [&] { put("n10", {{"cwd", "/srv/app"}}); }, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoldOrderTask(c.holdOrder);
    const uint64_t updates = Updates();
    {
      std::unique_lock lock(core_->Mu);
      c.change();
      for (const auto& [server, id] : c.noted) core_->changedDialogue(core::ThreadKey(server, id), false);
      // A note of the wrong dialogue. The model has to find by itself that a dialogue came which
      // nobody named, for updating t1 alone would leave the newcomer out.
      if (c.noted.empty()) core_->changedDialogue(core::ThreadKey("s1", "t1"), false);
    }
    const std::vector<std::string> updated = Snapshot();
    EXPECT_EQ(Updates(), updates + (c.inPlace ? 1 : 0));
    EXPECT_EQ(updated, Rebuilt());
    // Lowered before the wait, which watches the same flag.
    if (c.holdOrder) HoldOrderTask(false);
    WaitOrderTask();
    // Takes in the keys the task may have stored, so that the next case counts its own update and
    // nothing else.
    Snapshot();
  }

  // A new one in a folded group, and the last of the pinned going: no rows
  // for the first, the section goes (made again) for the second.
  {
    std::unique_lock lock(core_->Mu);
    app_->collapsed.insert(core::ProjectKey("s1", "/srv/app"));
  }
  // The fold is read in before the counter, so only the arrival of n11 is counted.
  Snapshot();
  uint64_t updates = Updates();
  {
    std::unique_lock lock(core_->Mu);
    put("n11", {{"cwd", "/srv/app"}, {"updatedAt", 4000}});
    core_->changedDialogue(core::ThreadKey("s1", "n11"), false);
  }
  std::vector<std::string> updated = Snapshot();
  EXPECT_EQ(Updates(), updates + 1);
  EXPECT_EQ(updated, Rebuilt());
  // q and n4 are the last pins that still have a dialogue: p, n14 and n15 left in earlier cases,
  // though their keys are still stored. The header must follow the dialogues and not the stored
  // keys.
  for (const char* id : {"q", "n4"}) {
    std::unique_lock lock(core_->Mu);
    drop(id == std::string("q") ? "s2" : "s1", id);
    core_->changedDialogue(core::ThreadKey(id == std::string("q") ? "s2" : "s1", id), false);
  }
  updated = Snapshot();
  EXPECT_EQ(updated, Rebuilt());
  EXPECT_EQ(std::count(updated.begin(), updated.end(), "header=" + std::string(kTitlePinned)), 0);
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

// Pins that turn (as the pin exchange and the pin button note them) and
// changes that touch no dialogue (a list page with no news) update the
// model in place, as making it again would.
TEST_F(SidebarListUpdateTest, APinThatTurnsOrANoteOfNothingShowsAsInTheModelMadeAgain) {
  {
    // A Claude session of /srv/app beside the dialogues.
    core::State st;
    st.Servers = {MakeServer("s1", "Альфа", {"/srv/app", "/srv/general", "/srv/hidden"}, "/srv/general"),
                  MakeServer("s2", "Бета")};
    st.Hidden = {core::ProjectKey("s1", "/srv/hidden")};
    st.ClaudeSessions[core::ClaudeKey("s1", "c1")] =
        Json{{"serverId", "s1"}, {"id", "c1"}, {"cwd", "/srv/app"}, {"title", "Сессия"}};
    // The session comes with the state, so the core and the app that SetUp made are replaced by
    // ones opened over it.
    Open(std::move(st));
  }
  for (int i = 0; i < 20; ++i) {
    Add("s1", "t" + std::to_string(i),
        {{"name", "Диалог " + std::to_string(i)},
         {"cwd", i % 2 ? "/srv/app" : "/srv/general"},
         {"updatedAt", 1000 - (i / 2) * 10},
         {"status", {{"type", i % 5 == 0 ? "active" : "idle"}}}});
  }
  Add("s2", "p", {{"updatedAt", 995}});
  Add("s2", "q", {{"updatedAt", 990}});
  // Turns the short names of the table into keys: c1 is the Claude session, p and q belong to s2,
  // and the rest to s1. "absent" gets a key as well, though no dialogue has it.
  auto key = [](const std::string& id) {
    if (id == "c1") return core::ClaudeKey("s1", id);
    return core::ThreadKey(id == "p" || id == "q" ? "s2" : "s1", id);
  };
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Pinned = {key("p"), key("q")};
    app_->threadMenuKey = key("t5");  // a menu row follows t5
  }
  Snapshot();
  WaitOrderTask();
  ASSERT_EQ(Snapshot(), Rebuilt());

  // The pins carry over from case to case. A case names what is pinned, what is unpinned and,
  // separately, what the note tells of, so the note can say less or more than what really turned.
  struct Case {
    const char* what;
    std::vector<std::string> pin, unpin, noted;
    bool inPlace = true;
    bool collapsePinned = false;  // before the change
    const char* search = nullptr;  // typed before the change
    bool names = false;            // a name exchange names /srv/app
  };
  // When "the last pins go", p and q are pinned from the start, t8, t10 and t9 by the cases
  // before, and t3 and t5 have been unpinned again. p and q have no folder, so their project "/"
  // first appears when they leave the pinned section. The case that pins t9 but notes t1 has to be
  // made again.
  const std::vector<Case> cases = {
      {"pinned", {"t3"}, {}, {"t3"}},
      {"the one with the menu pinned", {"t5"}, {}, {"t5"}},
      {"unpinned", {}, {"t3"}, {"t3"}},
      {"one pinned and one unpinned in one note", {"t8"}, {"t5"}, {"t5", "t8"}},
      {"a note of nothing", {}, {}, {}},
      {"a pin of a running one in a group that keeps others", {"t10"}, {}, {"t10"}},
      {"a note of a pin that did not turn", {}, {}, {"t8"}},
      {"a pin with no note", {"t9"}, {}, {"t1"}, false},
      {"the last pins go, into a project the order does not hold", {}, {"p", "q", "t8", "t9", "t10"}, {"p", "q", "t8", "t9", "t10"}},
      {"the first pin", {"t1"}, {}, {"t1"}},
      {"the only pin goes", {}, {"t1"}, {"t1"}},
      {"the first pin into a collapsed section", {"t2"}, {}, {"t2"}, true, true},
      {"the only pin of a collapsed section goes", {}, {"t2"}, {"t2"}},
      {"a pin of a dialogue not listed yet", {"absent"}, {}, {"absent"}},
      {"a Claude dialogue pinned", {"c1"}, {}, {"c1"}},
      {"a Claude dialogue unpinned", {}, {"c1"}, {"c1"}},
      {"a name exchange", {}, {}, {}, true, false, nullptr, true},
      {"a name exchange while a search reads the names", {}, {}, {}, false, false, "прилож", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fold is read in before the counter is, and it stays for the cases that follow.
    if (c.collapsePinned) {
      {
        std::unique_lock lock(core_->Mu);
        app_->collapsed.insert(std::string(kSectionPinned));
      }
      Snapshot();
    }
    if (c.search != nullptr) {
      side().search.SetText(c.search);
      Snapshot();
    }
    const uint64_t updates = Updates();
    {
      std::unique_lock lock(core_->Mu);
      if (c.names) {
        core_->state.Names[core::ProjectKey("s1", "/srv/app")] = "Приложение";
        // The name and its revision are changed together. Without a search the update in place is
        // enough; with one, names decide which rows match, so the model is made again. The last
        // case writes the name that is already stored, so there the revision alone tells of the
        // exchange.
        ++core_->ProjectNamesRev;
      }
      auto& pinned = core_->state.Pinned;
      for (const std::string& id : c.pin) pinned.push_back(key(id));
      for (const std::string& id : c.unpin) std::erase(pinned, key(id));
      std::vector<SharedText> noted;
      for (const std::string& id : c.noted) noted.push_back(key(id));
      // All keys go in one note, which may be empty; an empty note still counts as one update.
      core_->changedDialogues(std::move(noted), false);
    }
    const std::vector<std::string> updated = Snapshot();
    EXPECT_EQ(Updates(), updates + (c.inPlace ? 1 : 0));
    EXPECT_EQ(updated, Rebuilt());
    WaitOrderTask();
    Snapshot();
  }
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

// A model made again after a change of no dialogue, or updated after a
// change of some, reads as one made fresh (no earlier making to draw on),
// and its counts as the statuses of its dialogues give them.
TEST_F(SidebarListUpdateTest, ManyDialoguesKeepRanksAndStampsAcrossMakingsAsTheyGoAndComeBack) {
  auto id = [](int i) { return "d" + std::to_string(i); };
  // Replaces the whole dialogue and takes no lock, so each caller holds the write lock around its
  // loop and the model sees hundreds of changes at once.
  auto put = [&](int i, int64_t at, bool running) {
    core::Thread t;
    t.ServerID = "s1";
    t.Data = Json{{"id", id(i)}, {"cwd", "/srv/app"}, {"updatedAt", at}, {"status", {{"type", running ? "active" : "idle"}}}};
    core_->Threads[core::ThreadKey("s1", id(i))] = std::move(t);
  };
  // The end is left out in both directions: ids(299, 281, -1) gives d299 down to d282.
  auto ids = [&](int from, int to, int step) {
    std::vector<std::string> out;
    for (int i = from; step > 0 ? i < to : i > to; i += step) out.push_back(id(i));
    return out;
  };
  constexpr int kListed = 300;
  {
    std::unique_lock lock(core_->Mu);
    // The times run from 10000 for d0 to 9701 for d299. The first reading ranks the dialogues in
    // this order, and the checks below rely on it.
    for (int i = 0; i < kListed; ++i) put(i, 10'000 - i, i == 6 || i == 7);  // d0 the newest; d6 and d7 run
  }
  Snapshot();
  // Every time turns around: the ranks hold; the two running keep their stamps.
  {
    std::unique_lock lock(core_->Mu);
    for (int i = 0; i < kListed; ++i) put(i, 1'000 + i, i == 6 || i == 7);
  }
  // These writes are not announced to the core, so the model is told to be made again by hand.
  Rebuilt();
  EXPECT_EQ(GroupIDs("/srv/app"), ids(0, kListed, 1));
  // d6 and d7 run, so they keep the stamps 9994 and 9993, while the others now have times of 1299
  // and less. The 18 newest of those, d299 to d282, fill the section up to twenty.
  std::vector<std::string> recent = {id(6), id(7)};
  for (const std::string& d : ids(kListed - 1, kListed - 19, -1)) recent.push_back(d);
  EXPECT_EQ(Recent(), recent);
  // Every third goes; new ones come, seen before the next making; those that
  // went come back, d6 running again at a newer time.
  {
    std::unique_lock lock(core_->Mu);
    // Takes d0, d3 and on to d297: d6 is among them and d7 is not. The making that follows does
    // not see them, so their ranks have to outlast their absence.
    for (int i = 0; i < kListed; i += 3) core_->Threads.erase(core::ThreadKey("s1", id(i)));
  }
  Rebuilt();
  {
    std::unique_lock lock(core_->Mu);
    for (int i = 1'000; i < 1'050; ++i) put(i, 20'000 + i, false);
  }
  std::vector<std::string> order = ids(1'049, 999, -1);
  for (int i = 0; i < kListed; ++i) {
    if (i % 3 != 0) order.push_back(id(i));
  }
  // This reading ranks the fifty new ones before the cached model is made again, so that making
  // has to take over ranks it did not give.
  EXPECT_EQ(GroupIDs("/srv/app"), order);
  {
    std::unique_lock lock(core_->Mu);
    // The times of 30000 and more are the newest of all; if those that return counted as new, they
    // would go to the top of the group.
    for (int i = 0; i < kListed; i += 3) put(i, i == 6 ? 40'000 : 30'000 + i, i == 6);
  }
  Rebuilt();
  // The new ones first, newest first; the others, those back among them, in
  // their first order.
  order = ids(1'049, 999, -1);
  for (const std::string& d : ids(0, kListed, 1)) order.push_back(d);
  EXPECT_EQ(GroupIDs("/srv/app"), order);
  // Those back were stamped afresh, d6 too though it ran when it went.
  recent = {id(6)};
  // d297 at 30297 follows d6 at 40000, then each third one down to d243. With its old stamp of
  // 9994 d6 would be below all of these and out of the section.
  for (int i = kListed - 3; recent.size() < kRecentLimit; i -= 3) recent.push_back(id(i));
  EXPECT_EQ(Recent(), recent);
  EXPECT_EQ(Snapshot(), Rebuilt());
}

TEST_F(SidebarListUpdateTest, AModelMadeAgainReadsAsAFreshOne) {
  for (int i = 0; i < 30; ++i) {
    // Every fifth dialogue, from t4 on, belongs to s2, which gives the last case dialogues to take
    // away with their server. The key function below repeats the same rule, and the two must stay
    // alike.
    Add(i % 5 == 4 ? "s2" : "s1", "t" + std::to_string(i),
        {{"name", "Диалог " + std::to_string(i)},
         {"cwd", i % 2 ? "/srv/app" : "/srv/general"},
         {"updatedAt", 1000 - (i / 2) * 10},
         {"status", {{"type", i % 7 == 0 ? "active" : "idle"}}}});
  }
  auto key = [](int i) { return core::ThreadKey(i % 5 == 4 ? "s2" : "s1", "t" + std::to_string(i)); };
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Pinned = {key(3)};
    // The mark is there for the case "read", which takes it away.
    core_->Unread[key(5)] = true;
  }
  Snapshot();
  WaitOrderTask();
  // The model read fresh: no cached model, no earlier making's marks.
  auto fresh = [&] {
    // Ranks and stamps are left alone, so the two models may differ only by what was carried over
    // from an earlier making.
    side().listCache.reset();
    side().madeMarks.clear();
    return Snapshot();
  };
  // The counts of the model against those the statuses give.
  auto countsHold = [&] {
    std::shared_lock lock(core_->Mu);
    for (const projectGroup& g : side().listCache->groups.groups) {
      // The first count is the one kept with the model; the second is worked out from the statuses
      // as they are now.
      const groupActivity cached = cachedGroupCounts(*app_, g), counted = groupCounts(*app_, g);
      EXPECT_EQ(cached.waiting, counted.waiting) << g.path;
      EXPECT_EQ(cached.running, counted.running) << g.path;
      EXPECT_EQ(cached.unread, counted.unread) << g.path;
    }
  };
  using Change = std::function<void(core::Core&)>;
  // The inner function copies what it needs, since it runs in the case loop, after this call has
  // returned.
  auto data = [&](int i, const char* name, Json v) {
    return [=](core::Core& c) { c.Threads.at(key(i)).Data.Set(name, v); };
  };
  // The cases share one state: t9 is archived, brought back and archived again, and t21 goes to
  // /srv/other and returns.
  struct Case {
    const char* what;
    Change change;
    std::vector<int> noted;  // empty: a change of no dialogue
  };
  const Case cases[] = {
      {"a new dialogue", [&](core::Core& c) {
         core::Thread t;
         t.ServerID = "s1";
         t.Data = Json{{"id", "n1"}, {"cwd", "/srv/app"}, {"updatedAt", 990}};
         c.Threads[t.Key()] = std::move(t);
       }, {}},
      {"renamed", data(6, "name", "Переименован"), {}},
      {"renamed, noted", data(8, "name", "Снова"), {8}},
      {"archived", [&](core::Core& c) {
         auto node = c.Threads.extract(key(9));
         c.Archived.emplace(key(9), std::move(node.mapped()));
       }, {}},
      {"deleted, and a new one at its address", [&](core::Core& c) {
         // A node taken out of a map and put back is the same object in memory, so n2 stands where
         // t10 was. Marks of an earlier making that were matched by address alone would give n2
         // the status and the title of t10.
         auto node = c.Threads.extract(key(10));
         node.mapped().Data.Set("id", "n2");
         node.key() = node.mapped().Key();
         c.Threads.insert(std::move(node));
       }, {}},
      {"read", [&](core::Core& c) { c.recordReadLocked(key(5)); }, {}},
      {"marked unread", [&](core::Core& c) { c.Unread[key(11)] = true; }, {}},
      {"its last turn failed", [&](core::Core& c) { c.Histories[key(12)].Turns = {Json{{"id", "u"}, {"status", "failed"}}}; }, {}},
      {"a question waits", [&](core::Core& c) {
         core::Request r;
         r.ServerID = "s1";
         r.ID = RawJson::Of(Json(7));
         r.Method = std::string(core::kMethodToolUserInput);
         r.Params = {{"threadId", "t13"}};
         c.Requests[r.Key()] = r;
       }, {}},
      {"starts running", data(15, "status", {{"type", "active"}}), {}},
      {"stops running, noted", data(14, "status", {{"type", "idle"}}), {14}},
      {"moves to the top", data(17, "updatedAt", 5000), {}},
      {"its time moved by an event", data(19, "updatedAt", 995), {19}},
      {"moves to another project", data(21, "cwd", "/srv/other"), {}},
      {"moves back, noted", data(21, "cwd", "/srv/app"), {21}},
      {"its project renamed", [&](core::Core& c) {
         c.state.Names[core::ProjectKey("s1", "/srv/app")] = "Приложение";
         ++c.ProjectNamesRev;
       }, {}},
      {"unarchived", [&](core::Core& c) {
         auto node = c.Archived.extract(key(9));
         c.Threads.emplace(key(9), std::move(node.mapped()));
       }, {}},
      {"archived again, noted", [&](core::Core& c) {
         auto node = c.Threads.extract(key(9));
         c.Archived.emplace(key(9), std::move(node.mapped()));
       }, {9}},
      {"the server removed", [&](core::Core& c) {
         // The server and its dialogues are kept apart, so both are taken away in the same change.
         std::erase_if(c.state.Servers, [](const core::Server& s) { return s.ID == "s2"; });
         for (auto it = c.Threads.begin(); it != c.Threads.end();) {
           if (it->second.ServerID == "s2") {
             // Erasing gives back the next position, so the loop steps on by itself only when it
             // keeps an element.
             it = c.Threads.erase(it);
           } else {
             ++it;
           }
         }
       }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::unique_lock lock(core_->Mu);
      c.change(*core_);
      // A change of no dialogue goes through the general note and the others through the note of
      // their keys, so both ways of refreshing the model are held against a fresh one.
      if (c.noted.empty()) {
        core_->changed(false);
      } else {
        std::vector<SharedText> keys;
        for (int i : c.noted) keys.push_back(key(i));
        core_->changedDialogues(std::move(keys), false);
      }
    }
    const std::vector<std::string> made = Snapshot();
    // The counts are checked before the fresh model, because making that one drops the cache they
    // belong to.
    countsHold();
    EXPECT_EQ(made, fresh());
    // A case can bring a new project, as /srv/other does; its key is stored before the next case
    // changes the state.
    WaitOrderTask();
  }
}

}  // namespace
}  // namespace nolt::ui
