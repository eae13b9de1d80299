// Dialogue lists, the status filter, the request queue, pins, project names,
// dialogue names and the tray's view of the core.
#include "core/live/live_threads.h"

#include <gtest/gtest.h>

#include "core/core_conn_fixture.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::ConnTest;
using testing::Eventually;
using testing::TestServer;

// The folder is written only when given, so a dialogue built without `cwd` has no such field at
// all, which the project grouping tests depend on. The status goes in as an object, {"type":
// "idle"}, not as a bare string.
Thread Dialogue(const std::string& server, const std::string& id, int64_t updated, const std::string& cwd = "",
                const std::string& status = "idle") {
  Thread t;
  t.ServerID = server;
  t.Data = Json{{"id", id}, {"updatedAt", updated}, {"status", Json{{"type", status}}}};
  if (!cwd.empty()) t.Data.Set("cwd", cwd);
  return t;
}

// `raw_id` is JSON text, so "9" makes the number 9 and a string id would need its own quotes. An
// empty `item` leaves `itemId` out of the params. MakeCallbackKey runs last, once the fields it
// may draw on are filled.
Request Approval(const std::string& server, const std::string& raw_id, TimePoint at, const std::string& thread,
                 const std::string& item) {
  Request r;
  r.ServerID = server;
  r.Generation = 1;
  r.ID = RawJson::FromValid(raw_id);
  r.Method = std::string(kMethodCommandApproval);
  r.Params = Json{{"threadId", thread}};
  if (!item.empty()) r.Params["itemId"] = item;
  r.At = at;
  r.MakeCallbackKey();
  return r;
}

// Two servers in a core that is never connected; the tests write its maps directly. Only server
// "a" has a GeneralPath, which lets the same folder be titled differently on "a" and "b".
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State st;
    st.Servers = {TestServer("a", "Альфа"), TestServer("b", "Бета")};
    st.Servers[0].GeneralPath = "/home/u";
    core_ = Core::NewDetached(std::move(st), nullptr, &clock_);
  }
  // Both Add overloads write to the core's maps without locking, so the caller must already hold
  // `Mu`. An entry with the same key is overwritten.
  void Add(const Thread& t) { core_->Threads[t.Key()] = t; }
  void Add(const Request& r) { core_->Requests[r.Key()] = r; }
  // The server is part of the text because dialogues of several servers share one list.
  std::vector<std::string> Ids(const std::vector<const Thread*>& list) {
    std::vector<std::string> out;
    for (const Thread* t : list) out.push_back(std::string(t->ServerID.view()) + "/" + t->ID());
    return out;
  }
  std::vector<std::string> Ids(const std::vector<const Request*>& list) {
    std::vector<std::string> out;
    for (const Request* r : list) out.push_back(std::string(r->ID.bytes()));
    return out;
  }

  // Declared before `core_`, and so destroyed after it: the core is given this clock's address in
  // SetUp.
  FakeClock clock_;
  std::unique_ptr<Core> core_;
};

TEST_F(ListsTest, SortedThreadsNewestFirstWithoutHiddenProjects) {
  std::unique_lock lock(core_->Mu);
  Add(Dialogue("a", "old", 100, "/srv/app"));
  Add(Dialogue("a", "new", 300));
  Add(Dialogue("a", "hidden", 500, "/srv/secret"));
  Add(Dialogue("a", "root", 200));  // no folder: the project "/"
  Add(Dialogue("b", "other", 400, "/srv/app"));
  Thread broken = Dialogue("b", "nodate", 0);
  // A text where a number belongs must not drop the dialogue: once nothing is hidden, it is listed
  // after "other", which has 400.
  broken.Data.Set("updatedAt", "вчера");
  Add(broken);
  // Hiding goes by server and folder together. The key for "/" on "b" removes "nodate", while
  // "new" and "root" on "a", also without a folder, stay; likewise "/srv/app" is visible on both
  // servers.
  core_->state.Hidden = {ProjectKey("a", "/srv/secret"), ProjectKey("b", "/")};
  EXPECT_EQ(Ids(core_->SortedThreads("")), (std::vector<std::string>{"b/other", "a/new", "a/root", "a/old"}));
  EXPECT_EQ(Ids(core_->SortedThreads("a")), (std::vector<std::string>{"a/new", "a/root", "a/old"}));
  core_->state.Hidden.clear();
  EXPECT_EQ(Ids(core_->SortedThreads("b")), (std::vector<std::string>{"b/other", "b/nodate"}));
}

// Oldest first, equal times by server and raw id as text; of copies with one
// callback key the oldest only; requests of archived dialogues left out.
TEST_F(ListsTest, PendingRequestsOrderAndCopies) {
  std::unique_lock lock(core_->Mu);
  const TimePoint t0 = clock_.Now();
  // Requests 9 and 10 have the same server, method, params and time but no item id, and both must
  // stay in the list: only requests that name an item are folded as copies. As text "10" sorts
  // before "9", the reverse of their order as numbers.
  Add(Approval("a", "9", t0, "t1", ""));
  Add(Approval("a", "10", t0, "t1", ""));
  Add(Approval("a", "11", t0 + 1s, "t1", "item-1"));
  Add(Approval("a", "12", t0 + 2s, "t1", "item-1"));  // re-sent: same item, method, params
  Add(Approval("a", "13", t0 + 3s, "t1", "item-2"));
  Add(Approval("a", "14", t0 - 1s, "t-archived", ""));
  Add(Approval("b", "1", t0 - 2s, "t9", "item-1"));  // other server: other key
  core_->Archived[ThreadKey("a", "t-archived")] = Dialogue("a", "t-archived", 1);
  // By time: 1 at t0-2s, then 10 and 9 at t0, 11 at t0+1s, 13 at t0+3s. Request 14 at t0-1s is
  // gone with its archived dialogue, and 12 gives way to the older 11.
  EXPECT_EQ(Ids(core_->PendingRequests()), (std::vector<std::string>{"1", "10", "9", "11", "13"}));

  // The rebuilt request has time t0 instead of t0+2s and still finds the stored one, so Key() must
  // not depend on the time.
  const Request& copy = core_->Requests.at(Approval("a", "12", t0, "t1", "item-1").Key());
  // The result holds the other requests with the same callback key, not the one passed in: for 12
  // it is just 11.
  const auto same = core_->sameCallbackLocked(copy);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0]->ID.bytes(), "11");
  // Request 10 matches 9 in all but the id, yet is no copy of it, as neither names an item.
  EXPECT_TRUE(core_->sameCallbackLocked(core_->Requests.at(Approval("a", "9", t0, "t1", "").Key())).empty());
}

TEST_F(ListsTest, StatusFilter) {
  std::unique_lock lock(core_->Mu);
  // "working" takes in two kinds of dialogue: one whose status is active, and an idle one with an
  // unread mark.
  const Thread running = Dialogue("a", "run", 1, "", "active");
  const Thread unread = Dialogue("a", "unread", 1);
  const Thread asks = Dialogue("a", "asks", 1);
  const Thread archived_asks = Dialogue("a", "gone", 1);
  const Thread quiet = Dialogue("a", "quiet", 1);
  Thread claude = Dialogue("a", "session", 1);
  claude.Runtime = std::string(kClaudeRuntime);
  for (const Thread* t : {&running, &unread, &asks, &quiet}) Add(*t);
  core_->Unread[unread.Key()] = true;
  Add(Approval("a", "1", clock_.Now(), "asks", ""));
  // This request is queued like the one for "asks", but its dialogue is archived, so "pending"
  // must still be false for it.
  Add(Approval("a", "2", clock_.Now(), "gone", ""));
  core_->Archived[archived_asks.Key()] = archived_asks;

  // `none` is the answer for "other", a filter name with no meaning of its own. It lets ordinary
  // dialogues through, but not `claude`, which passes only the empty filter checked after the
  // loop.
  struct Case {
    const Thread* t;
    bool pending, working, none;
  } cases[] = {
      {&running, false, true, true}, {&unread, false, true, true},       {&asks, true, false, true},
      {&quiet, false, false, true},  {&archived_asks, false, false, true}, {&claude, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t->ID());
    EXPECT_EQ(core_->MatchesFilter(*c.t, "pending"), c.pending);
    EXPECT_EQ(core_->MatchesFilter(*c.t, "working"), c.working);
    EXPECT_EQ(core_->MatchesFilter(*c.t, "other"), c.none);
  }
  EXPECT_TRUE(core_->MatchesFilter(claude, ""));  // a Claude dialogue without a session
}

TEST_F(ListsTest, ProjectTitlesPinsAndProjectNames) {
  {
    std::unique_lock lock(core_->Mu);
    // A stored name on the server's GeneralPath is ignored: that folder keeps the fixed title for
    // dialogues without a project.
    core_->state.Names[ProjectKey("a", "/home/u")] = "Домашняя";
    core_->state.Names[ProjectKey("a", "/srv/app")] = "Приложение";
    EXPECT_EQ(core_->ProjectTitle("a", "/home/u"), "Без проекта");
    EXPECT_EQ(core_->ProjectTitle("a", "/srv/app"), "Приложение");
    // Without a stored name the title is the last part of the path, and a trailing slash does not
    // make it empty.
    EXPECT_EQ(core_->ProjectTitle("a", "/srv/tool/"), "tool");
    // Server "b" has no GeneralPath, and names are kept per server, so the same path is an
    // ordinary folder here.
    EXPECT_EQ(core_->ProjectTitle("b", "/home/u"), "u");
  }
  const std::string key = ThreadKey("a", "t1");
  // `Mu` is free from here on: the block above ends its lock before TogglePin and RenameProject
  // are called. Pins keep the order in which they were set, so "t0" stays ahead of "t1".
  core_->TogglePin(ThreadKey("a", "t0"));
  core_->TogglePin(key);
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->state.Pinned, (std::vector<std::string>{ThreadKey("a", "t0"), key}));
    EXPECT_TRUE(core_->state.PendingPins.at(key));
  }
  core_->TogglePin(key);
  // A name equal to the folder's own clears the stored "Приложение" instead of saving "app".
  core_->RenameProject("a", "/srv/app", "app");     // its own folder name
  core_->RenameProject("a", "/srv/web", "   ");     // blank
  core_->RenameProject("a", "/srv/api", " Сервис ");
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Pinned, std::vector<std::string>{ThreadKey("a", "t0")});
  // Unpinning leaves an entry with false instead of erasing it, so the pending map tells a removed
  // pin from one never touched.
  EXPECT_FALSE(core_->state.PendingPins.at(key));
  EXPECT_FALSE(core_->state.Names.contains(ProjectKey("a", "/srv/app")));
  EXPECT_EQ(core_->state.Names.at(ProjectKey("a", "/srv/api")), "Сервис");
  // An empty pending text means the custom name is cleared. It is recorded even for "/srv/web",
  // which had no stored name.
  EXPECT_EQ(core_->state.PendingProjectNames.at(ProjectKey("a", "/srv/app")), "");
  EXPECT_EQ(core_->state.PendingProjectNames.at(ProjectKey("a", "/srv/web")), "");
  EXPECT_EQ(core_->state.PendingProjectNames.at(ProjectKey("a", "/srv/api")), "Сервис");
}

TEST(Titles, FirstLineAndVoiceTitles) {
  EXPECT_EQ(initialThreadTitle("  Fix   the\tissue \nsecond line"), "Fix the issue");
  EXPECT_EQ(initialThreadTitle(" \t "), "");

  // A voice attachment is a label line, then a path line; the transcript, if there is one, follows
  // on a third line after its prefix.
  const std::string voice = "📎 voice-1.wav · 40 КБ\n/d/attachments/a/b/c/content/voice-1.wav";
  const std::string file = "📎 отчёт.pdf · 12 КБ\n/d/attachments/a/b/c/content/отчёт.pdf";
  auto text = [](const std::string& t) { return Json{{"type", "text"}, {"text", t}}; };
  // A typed text beats the transcript, but only when a transcript exists: "Напомни" with an
  // untranscribed recording gives no title. A recording without a transcript is passed over for
  // the next one, and a transcript line under a PDF does not count.
  struct Case {
    std::vector<Json> items;
    std::string title;
  } cases[] = {
      {{text(voice + "\nРасшифровка: купить  хлеб\nи молоко")}, "купить хлеб"},
      {{text("  Напомни\nпотом"), text(voice + "\nРасшифровка: купить хлеб")}, "Напомни"},
      {{text("Напомни"), text(voice)}, ""},                                    // no transcript
      {{text(file + "\nРасшифровка: не голос")}, ""},                          // not audio
      {{text(voice), text(voice + "\nРасшифровка: второй")}, "второй"},
      {{Json{{"type", "image"}, {"url", "x"}}, text(voice + "\nРасшифровка: да")}, "да"},
  };
  for (const Case& c : cases) EXPECT_EQ(initialVoiceThreadTitle(c.items), c.title) << WriteJson(Json(c.items));
}

// Names of dialogues on the server: blank refused, offline refused, the name
// kept locally once the server took it; a named dialogue is not renamed.
TEST_F(ConnTest, RenameThreadOnTheServer) {
  Make({TestServer("a", "Альфа")});
  relay_->SetReply("thread/name/set", R"("result":{})");
  const std::string key = ThreadKey("a", "t1");
  {
    std::unique_lock lock(core_->Mu);
    core_->Threads[key] = Dialogue("a", "t1", 1);
    core_->Threads[ThreadKey("a", "t2")] = Dialogue("a", "t2", 1);
    core_->Threads[ThreadKey("a", "t2")].Data.Set("name", "Уже есть");
  }
  // There is no connection yet either, so this message shows that the name is checked before the
  // link.
  EXPECT_EQ(core_->renameThreadScoped(key, "  ", {}).error().Message(), "введите название");
  EXPECT_EQ(core_->renameThreadScoped(key, "Имя", {}).error().Message(), "нет соединения с сервером");

  Show();
  ASSERT_TRUE(WaitOnline("a"));
  ASSERT_TRUE(core_->renameThreadScoped(key, "  Новое имя ", {}));
  EXPECT_EQ(Link("a")->Params("thread/name/set"),
            (std::vector<Json>{Json{{"threadId", "t1"}, {"name", "Новое имя"}}}));
  // "t2" has a name, so the call succeeds without asking the server: the count stays at the one
  // request sent for "t1".
  ASSERT_TRUE(core_->EnsureInitialThreadTitle(ThreadKey("a", "t2"), "Первое сообщение"));
  EXPECT_EQ(Link("a")->Count("thread/name/set"), 1);

  {
    std::unique_lock lock(core_->Mu);
    EXPECT_EQ(core_->Threads.at(key).Data["name"], "Новое имя");
    // With its name gone, "t1" counts as unnamed again; otherwise the next call would send
    // nothing.
    core_->Threads.at(key).Data.Edit([](Json& d) { d.erase("name"); });
  }
  ASSERT_TRUE(core_->EnsureInitialThreadTitle(key, "Собери  проект\nи тесты"));
  EXPECT_EQ(Link("a")->Params("thread/name/set").back()["name"], "Собери проект");

  relay_->SetReply("thread/name/set", R"("error":{"code":-32000,"message":"занято"})");
  auto failed = core_->renameThreadScoped(key, "Другое", {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(IsRPCError(failed.error()));
  std::shared_lock lock(core_->Mu);
  // The refused "Другое" must not reach the local copy, which keeps the last name the server
  // accepted.
  EXPECT_EQ(core_->Threads.at(key).Data["name"], "Собери проект");
}

TEST_F(ListsTest, InitialPreviewOnlyForAnUnnamedEmptyDialogue) {
  {
    std::unique_lock lock(core_->Mu);
    Add(Dialogue("a", "fresh", 1));
    Thread named = Dialogue("a", "named", 1);
    named.Data.Set("name", "Имя");
    Add(named);
    Thread spaces = Dialogue("a", "spaces", 1);
    // A name of spaces counts as no name, so this dialogue gets a preview while "named" does not.
    spaces.Data.Set("name", "  ");
    spaces.Data.Set("preview", 5);  // not a text: blank
    Add(spaces);
  }
  // "unknown" has no entry in Threads, and setting its preview must not create one.
  for (const char* id : {"fresh", "named", "spaces", "unknown"}) {
    core_->SetInitialThreadPreview(ThreadKey("a", id), "  Привет  ");
  }
  core_->SetInitialThreadPreview(ThreadKey("a", "fresh"), "Второй");  // already has one
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->Threads.at(ThreadKey("a", "fresh")).Data["preview"], "Привет");
  EXPECT_FALSE(core_->Threads.at(ThreadKey("a", "named")).Data.contains("preview"));
  EXPECT_EQ(core_->Threads.at(ThreadKey("a", "spaces")).Data["preview"], "Привет");
  EXPECT_FALSE(core_->Threads.contains(ThreadKey("a", "unknown")));
}

// The tray's model from the core: connection states, the sorted list,
// pending count, pins, unread marks and project labels.
TEST_F(ListsTest, TrayModelFromTheCore) {
  std::unique_lock lock(core_->Mu);
  // The server is added to the state only, after the core was built, so `hosts` has nothing for
  // it. The tray must still list it, as disconnected, and count it in the total of 3.
  core_->state.Servers.push_back(TestServer("c", "Гамма"));  // no runtime entry
  core_->hosts.at("a")->Status = HostOnline;
  core_->hosts.at("b")->Status = HostReconnecting;
  core_->hosts.at("b")->Attempt = 4;
  Thread run = Dialogue("a", "run", 300, "/srv/app", "active");
  run.Data.Set("name", "Сборка");
  // Same title as `run` on purpose: equal titles are told apart by project, server and a number,
  // while the unique "Закреп" stays bare. The project name set below is for "a" only, so this row
  // shows the folder name "app".
  Thread twin = Dialogue("b", "twin", 200, "/srv/app");
  twin.Data.Set("name", "Сборка");
  Thread pinned = Dialogue("a", "pin", 100);
  pinned.Data.Set("name", "Закреп");
  Add(run);
  Add(twin);
  Add(pinned);
  core_->state.Pinned = {pinned.Key()};
  core_->Unread[twin.Key()] = true;
  core_->state.Names[ProjectKey("a", "/srv/app")] = "Приложение";
  Add(Approval("a", "1", clock_.Now(), "run", ""));
  core_->state.Settings.Autostart = false;

  const TrayModel m = TrayModelLocked(*core_);
  ASSERT_EQ(m.Servers.size(), 3u);
  EXPECT_EQ(TrayServerLine(m.Servers[0]), "Альфа · в сети");
  EXPECT_EQ(TrayServerLine(m.Servers[1]), "Бета · переподключение · попытка 4");
  EXPECT_EQ(TrayServerLine(m.Servers[2]), "Гамма · отключён");
  EXPECT_EQ(m.Pending, 1);
  EXPECT_FALSE(m.Autostart);

  TrayActivityMap activity;
  const tray::Snapshot snap = TraySnapshot(m, activity);
  // Only "a" counts as online; "b", which is reconnecting, does not.
  EXPECT_EQ(snap.Online, 1);
  EXPECT_EQ(snap.Total, 3);
  std::vector<std::string> sections;
  // Just the first row of each section is compared, and a section without rows would make this
  // read out of range.
  for (const auto& s : snap.Sections) sections.push_back(s.Title + ": " + s.Rows[0].Title);
  EXPECT_EQ(sections, (std::vector<std::string>{
                          "В работе: Сборка — Приложение · Альфа (1)",
                          "Непрочитанные: Сборка — app · Бета (2)",
                          "Закреплённые: Закреп",
                          "Недавние: Сборка — Приложение · Альфа (1)",
                      }));
}

}  // namespace
}  // namespace nolt::core
