// The tools panel over a detached core: the action gate, the compact count,
// the frame at its width breakpoint, result handling, the queue editor's
// form methods, the local time of the schedule and the name checks.
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "support/eventually.h"
#include "ui/chat/chat_approvals.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_links.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {
namespace {

using testing::ChatFixture;
using testing::KitHarness;

// Gives the tests one server, s1, with one selected dialogue, t1. Later fixtures derive from it
// and add state setters and clicks; all of them lay the panel out through PaneAt and look at the
// texts and areas it placed.
class WorkspacePanel : public ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    AddServer("s1", true);
    key_ = AddThread("s1", "t1", "Корзина");
    app_->selected = key_;
  }
  // The shared lock covers only the opening. The reference points into the form owned by the app,
  // so it dies when that form is reset or replaced by another opening.
  WorkspaceForm& Open(const std::string& kind) {
    std::shared_lock lock(core_->Mu);
    openWorkspace(*app_, kind, key_);
    return *app_->workspace.form;
  }
  // Lays the panel out alone at a width in dp and returns the placed texts.
  std::vector<PlacedText> PaneAt(int width) {
    // A new harness for each call, so no input is carried over from an earlier layout and drawing
    // alone clicks nothing.
    KitHarness h(app_->th.p);
    Ctx ctx = h.Make(Size{width, 700});
    ctx.cs = Constraints::Exact(Size{width, 700});
    ctx.now = clock_.Now();
    {
      // The core's state is read only while the panel is laid out, so the lock ends before the
      // recorded operations are replayed.
      std::shared_lock lock(core_->Mu);
      workspacePane(*app_, ctx);
    }
    std::vector<PlacedText> texts;
    // Replay fills the texts and returns the input areas. The areas are kept so that a later click
    // or a search for a button refers to this same layout. The huge clip rectangle keeps the
    // replay itself from cutting anything off.
    areas_ = h.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}, &texts);
    return texts;
  }
  // Holds the result of the last PaneAt; the next call overwrites it.
  const std::vector<Area>& Areas() { return areas_; }
  std::vector<Area> areas_;
  std::string key_;
};

// The keys are classified by their text alone, so the tasks and worktrees named in them need not
// exist. The hard cases are the shared beginnings: "cancel:t1" is a mutation, while
// "cancelConfirm:confirmCommit" and "cancelQueueEdit" merely close something in the form, even
// though the first of them contains the key of a mutation.
TEST(WorkspaceGate, KeyFamilies) {
  struct Case {
    const char* key;
    bool mutation, server;
  };
  for (const Case& c : std::initializer_list<Case>{{"commit", true, false},
                                                   {"confirmCommit", true, false},
                                                   {"cancel:t1", true, false},
                                                   {"up:t1", true, false},
                                                   {"merge:w1", true, false},
                                                   {"confirmTask:t1", true, false},
                                                   {"cancelConfirm:confirmCommit", false, false},
                                                   {"cancelConfirm:confirmTask:t1", false, false},
                                                   {"cancelQueueEdit", false, false},
                                                   {"retry", false, false},
                                                   {"compact", false, true},
                                                   {"oauth:x", false, true},
                                                   {"install:p", false, true},
                                                   {"tier:fast", false, false},
                                                   {"nav:git", false, false}}) {
    EXPECT_EQ(workspaceMutationButton(c.key), c.mutation) << c.key;
    EXPECT_EQ(workspaceServerAction(c.key), c.server) << c.key;
  }
}

TEST_F(WorkspacePanel, GateTable) {
  WorkspaceForm& f = Open("git");
  bool online = true;
  // The hook reads the local flag by reference, so a row switches the connection by assigning to
  // it.
  app_->workspace.online = [&](const std::string&) { return online; };
  struct Case {
    const char* key;
    bool offline, readOnly, scopeReason, pending;
    bool allowed;
  };
  const Case cases[] = {
      // Offline: mutations and server actions refused; the rest live.
      {"commit", true, false, false, false, false},
      {"oauth:github", true, false, false, false, false},
      {"reload", true, false, false, false, true},
      {"nav:queue", true, false, false, false, true},
      {"tier:fast", true, false, false, false, true},
      // Read-only: mutations and server actions refused, tiers and tabs allowed.
      {"install:plugin", false, true, false, false, false},
      {"reloadMcp", false, true, false, false, false},
      {"tab:apps", false, true, false, false, true},
      {"tier:fast", false, true, false, false, true},
      // A slash-scope reason refuses the tier keys as well.
      {"tier:fast", false, false, true, false, false},
      {"commit", false, false, true, false, false},
      {"cancelConfirm:confirmCommit", false, false, true, false, true},
      // An open outcome refuses agent mutations only.
      {"confirmCommit", false, false, false, true, false},
      {"cancel:t1", false, false, false, true, false},
      {"up:t1", false, false, false, true, false},
      {"confirmCompact", false, false, false, true, true},
      {"install:plugin", false, false, false, true, true},
      {"cancelConfirm:confirmTask:t1", false, false, false, true, true},
      // No workspace state yet: every mutation key once online.
      {"push", false, false, false, false, true},
      {"createWorktree", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    // Each row sets all four conditions anew, including the ones that are off, so no row depends
    // on the one before it.
    online = !c.offline;
    f.slashReadOnly = c.readOnly;
    if (c.scopeReason) {
      f.slashScope = std::make_shared<core::SlashScope>();
      // A scope whose key is not that of the open dialogue yields the reason to refuse; without a
      // scope there is none.
      f.slashScope->Key = "another dialogue";
    } else {
      f.slashScope.reset();
    }
    {
      // The exclusive lock has its own block because the shared lock below is taken by the same
      // thread; holding both on one shared_mutex is undefined and would usually hang.
      std::unique_lock lock(core_->Mu);
      if (c.pending) {
        core_->Workspace[key_].AgentMutationPending = true;
      } else {
        // Erased rather than set to false, so the rows without an open outcome also cover a
        // dialogue that has no workspace state at all.
        core_->Workspace.erase(key_);
      }
    }
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(workspaceActionAllowed(*app_, f, c.key), c.allowed)
        << c.key << " offline=" << c.offline << " readOnly=" << c.readOnly << " scope=" << c.scopeReason
        << " pending=" << c.pending;
  }
}

// A path of more than two names is cut to its last two and loses its trailing slash:
// "/srv/shop/wt/fix/" becomes "…/wt/fix". With two names or fewer the text comes back untouched,
// trailing slashes included, as "a/b//" shows.
TEST(WorkspacePaths, ShortForms) {
  const std::pair<const char*, const char*> cases[] = {{"/srv/shop/wt/fix/", "…/wt/fix"},
                                                       {"/srv/shop/wt", "…/shop/wt"},
                                                       {"wt/", "wt/"},
                                                       {"a/b//", "a/b//"},
                                                       {"", ""}};
  for (auto [in, want] : cases) EXPECT_EQ(workspaceShortPath(in), want) << in;
  // An identifier is cut to seven characters; a shorter one stays whole.
  EXPECT_EQ(workspaceShortSHA("abc12"), "abc12");
  EXPECT_EQ(workspaceShortSHA("0123456789abcdef"), "0123456");
}

TEST(WorkspaceNames, OptionLikeAndBlankNamesAreRefused) {
  const std::pair<const char*, bool> cases[] = {{"fix/login", true}, {"origin", true},   {"-f", false},
                                                {"--force", false},  {"a b", false},     {"a\tb", false},
                                                {"feature-1", true}, {"0123abc", true}};
  // An empty result means that the name is accepted. The second argument is the subject of the
  // message, as the check below shows. A hyphen is refused at the start, where a command would
  // read an option, but not inside a name such as "feature-1".
  for (auto [name, ok] : cases) EXPECT_EQ(workspaceRefError(name, "Ветка").empty(), ok) << name;
  EXPECT_EQ(workspaceRefError("-x", "Название ветки"), "Название ветки не может начинаться с «-»");
}

// A zone with daylight saving: Berlin moves 02:00 to 03:00 on 29.03.2026
// and 03:00 back to 02:00 on 25.10.2026.
class BerlinTime : public ::testing::Test {
 protected:
  // The zone belongs to the whole process. The old value is copied before setenv, which may
  // invalidate the pointer from getenv, and tzset makes the C library take up the new zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  // A variable that was not set is removed again instead of being set to an empty text, which
  // would mean something else to the time functions.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Empty when TZ was not set at all, as opposed to set to an empty string.
  std::optional<std::string> saved_;
};

// The hour may have one digit, but the day and the minute need two. Dates that do not exist are
// refused instead of rolling over, so 31.02.2027 does not turn into a day in March, whereas
// 29.02.2028 passes because 2028 is a leap year.
TEST_F(BerlinTime, ScheduleTimes) {
  struct Case {
    const char* date;
    const char* clock;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"05.03.2027", "09:30", 1804235400},  // 08:30 UTC
      {"05.03.2027", "9:30", 1804235400},
      {"29.03.2026", "02:30", 1774744200},  // skipped: the earlier reading, 00:30 UTC
      {"25.10.2026", "02:30", 1792888200},  // repeated: the first one, 00:30 UTC
      {"31.02.2027", "09:30", std::nullopt},
      {"5.03.2027", "09:30", std::nullopt},
      {"05.03.2027", "09:5", std::nullopt},
      {"05.13.2027", "09:30", std::nullopt},
      {"05.03.2027", "24:00", std::nullopt},
      {"29.02.2028", "10:00", 1835427600},
  };
  for (const Case& c : cases) EXPECT_EQ(workspaceLocalTime(c.date, c.clock), c.want) << c.date << " " << c.clock;
  // The way back pads the hour, so the instant that was entered as "9:30" reads "09:30"
  // afterwards.
  EXPECT_EQ(workspaceLocalText(1804235400), std::make_pair(std::string("05.03.2027"), std::string("09:30")));
}

TEST_F(WorkspacePanel, OpeningFillsTheScheduleAnHourAhead) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Zone and clock are set before Open, because the fields are filled while the panel opens. Half
  // an hour before the new year, one hour ahead changes the day, the month and the year at once:
  // 31.12.2026 23:30 becomes 01.01.2027 00:30.
  clock_.Set(TimePoint(std::chrono::seconds(1798759800)));  // 31.12.2026 23:30 UTC
  WorkspaceForm& f = Open("git");
  EXPECT_EQ(f.date.Text(), "01.01.2027");
  EXPECT_EQ(f.clock.Text(), "00:30");
  EXPECT_EQ(f.remote.Text(), "origin");
  unsetenv("TZ");
  tzset();
}

TEST_F(WorkspacePanel, NavigationAtTheBreakpoint) {
  Open("git");
  // Wide: the items stand in a column; narrow: in one row of tabs.
  auto rowsOf = [](const std::vector<PlacedText>& texts) {
    std::map<std::string, float> y;
    for (const PlacedText& t : texts) {
      if (t.text == "Интеграции" || t.text == "Очередь и расписание") y.emplace(t.text, t.at.y);
    }
    return y;
  };
  // 720 is the smallest width with the column and 719 the largest with the tabs. The two labels
  // are more than 20 apart vertically in the column and less than 4 in the row of tabs, so the
  // distance alone tells the layouts apart.
  auto wide = rowsOf(PaneAt(720));
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_GT(wide["Интеграции"] - wide["Очередь и расписание"], 20);
  auto narrow = rowsOf(PaneAt(719));
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_LT(std::abs(narrow["Интеграции"] - narrow["Очередь и расписание"]), 4);
  // The strip starts at the item before the open section: a backward button
  // once that is not the first.
  auto hasPrev = [&] {
    // A button is known by its address: the form hands out the same object for the same key, and
    // the layout uses that address as the tag of the area.
    for (const Area& a : Areas()) {
      if (a.tag == &app_->workspace.form->button("tabs:prev")) return true;
    }
    return false;
  };
  EXPECT_FALSE(hasPrev());
  {
    std::shared_lock lock(core_->Mu);
    // Moves the open section away from the first one, so that the narrow strip has to leave out
    // "Изменения и Git" and offer the way back.
    switchWorkspace(*app_, *app_->workspace.form, "worktrees");
  }
  for (const PlacedText& t : PaneAt(719)) EXPECT_NE(t.text, "Изменения и Git");
  EXPECT_TRUE(hasPrev());
  // Read-only: no navigation at all.
  app_->workspace.form->slashReadOnly = true;
  for (const PlacedText& t : PaneAt(719)) EXPECT_NE(t.text, "Очередь и расписание");
}

TEST_F(WorkspacePanel, ToolsPopupTogglesAndClosesAwayFromItsDialogue) {
  KitHarness h(app_->th.p);
  WorkspaceState& ws = app_->workspace;
  std::vector<Area> areas;
  auto frame = [&](const core::Thread& t, std::vector<PointerEvent> p) {
    // The input needs the areas of the frame before, since a press is matched against what was on
    // the screen when it happened. This harness lives through all frames, so the operations are
    // cleared by hand before new ones are recorded.
    h.input.SetAreas(areas);
    h.ops.Reset();
    h.input.BeginFrame(std::move(p), {});
    Ctx c = h.Make(Size{600, 400});
    std::shared_lock lock(core_->Mu);
    // The order is part of what is tested: a press outside is handled before the button is laid
    // out, and the tracking comes after it, over what this frame has drawn.
    handleWorkspaceMenuDismiss(*app_, c);
    workspaceToolsButton(*app_, t, c);
    trackWorkspaceMenuDismiss(*app_, c);
    areas = h.ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f});
  };
  // Press and release go into one frame at the middle of the pill. False means that the last frame
  // had no pill to click.
  auto clickPill = [&](const core::Thread& t) {
    for (const Area& a : areas) {
      if (a.tag != &ws.menu) continue;
      const Point at{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
      frame(t, {testing::Press(at), testing::Release(at)});
      return true;
    }
    return false;
  };
  // Copies, so that frame can take the core's lock itself and the threads stay usable after the
  // map has changed.
  const core::Thread a = core_->Threads[key_];
  const core::Thread b = core_->Threads[AddThread("s1", "t2", "Другой")];
  frame(a, {});
  ASSERT_TRUE(clickPill(a));
  EXPECT_TRUE(ws.menuOpen);
  EXPECT_EQ(ws.menuKey, key_);
  frame(a, {});
  EXPECT_TRUE(ws.menuOpen) << "a press on the pill is inside";
  ASSERT_TRUE(clickPill(a));
  EXPECT_FALSE(ws.menuOpen) << "the second click closes and does not reopen";
  ASSERT_TRUE(clickPill(a));
  ASSERT_TRUE(ws.menuOpen);
  frame(b, {});  // another dialogue's pill
  EXPECT_FALSE(ws.menuOpen);
  ASSERT_TRUE(clickPill(a));
  // The pill of the first dialogue is still drawn here, so it is the changed selection alone that
  // closes the popup.
  app_->selected = b.Key();  // the selection moved away
  frame(a, {});
  EXPECT_FALSE(ws.menuOpen);
  app_->selected = key_;
  ASSERT_TRUE(clickPill(a));
  // The point is near the far corner of the 600 by 400 frame, away from the pill and the popup.
  // The popup has to be closed by the frame after the press.
  frame(a, {testing::Press(Point{590, 390}), testing::Release(Point{590, 390})});  // outside
  frame(a, {});
  EXPECT_FALSE(ws.menuOpen);
}

TEST_F(WorkspacePanel, StaleResultIsNotApplied) {
  WorkspaceForm& f = Open("git");
  // Opening the panel started a load of its own. Its answer is taken from the channel and thrown
  // away, so the result sent below is the one that gets applied.
  ASSERT_TRUE(nolt::testing::Eventually([&] { return f.result->TryRecv().has_value(); }, std::chrono::seconds(30)));
  f.busy = false;
  f.data = Json{{"snapshotId", "old"}};
  WorkspaceResult r;
  r.data = Json{{"snapshotId", "new"}};
  // The generation ties a result to the connection it was read over; one that differs from the
  // current generation must not reach the form.
  r.generation = 99;  // not the host's
  f.busy = true;
  ASSERT_TRUE(f.result->TrySend(r));
  std::shared_lock lock(core_->Mu);
  // The call returns true although the data is refused: the result was taken, the form is no
  // longer busy, and it asks for a refresh. The old snapshot stays in place.
  EXPECT_TRUE(applyWorkspaceResult(*app_, f));
  EXPECT_FALSE(f.busy);
  EXPECT_EQ(f.error, "Подключение изменилось. Обновите состояние");
  EXPECT_TRUE(f.needsRefresh);
  EXPECT_EQ(workspaceText(*f.data, "snapshotId"), "old");
}

TEST_F(WorkspacePanel, CurrentResultsFillModelsAndWaitingCount) {
  WorkspaceForm& f = Open("queue");
  // As in the test before, the answer to the panel's own load is removed first so that it cannot
  // be applied instead of the one built here.
  ASSERT_TRUE(nolt::testing::Eventually([&] { return f.result->TryRecv().has_value(); }, std::chrono::seconds(30)));
  f.busy = false;
  WorkspaceResult r;
  r.queueSnapshot = true;
  r.taskRevision = 7;
  // The detached core has had no connection, so generation 0 counts as current and the result is
  // accepted.
  r.generation = 0;
  // Two tasks wait, one queued and one scheduled. The running one is not counted, and the bare
  // number is skipped because it is not an object.
  r.data = Json{{"revision", 1},
                {"tasks", Json::array({Json{{"id", "a"}, {"status", "queued"}}, Json{{"id", "b"}, {"status", "scheduled"}},
                                       Json{{"id", "c"}, {"status", "running"}}, Json(3)})}};
  r.models = std::vector<Json>{Json{{"model", "m1"}}, Json{{"model", "m2"}, {"isDefault", true}, {"defaultReasoningEffort", "high"}}};
  // With no model chosen the form takes the default of the catalog, m2, together with its default
  // effort. The first entry, m1, is passed over.
  f.model.clear();
  ASSERT_TRUE(f.result->TrySend(r));
  std::shared_lock lock(core_->Mu);
  applyWorkspaceResult(*app_, f);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.taskRevision, 7);
  EXPECT_EQ(app_->workspace.queueWaiting[key_], 2);
  // The badge of the section is drawn from the count stored for the dialogue, here 2.
  EXPECT_EQ(workspaceSectionBadge(*app_, key_, "queue"), "2");
  EXPECT_EQ(f.model, "m2");
  EXPECT_EQ(f.effort, "high");
}

TEST_F(WorkspacePanel, QueueEditKeepsTheFirstDraft) {
  WorkspaceForm& f = Open("queue");
  // This is the draft that has to come back at the end, after two edits in a row.
  f.text.SetText("мой черновик");
  f.model = "m1";
  const Json a{{"id", "a"}, {"revision", 3}, {"status", "queued"}, {"sourceThreadId", "t1"}, {"text", "А"}};
  const Json b{{"id", "b"}, {"revision", 5}, {"status", "scheduled"}, {"sourceThreadId", "t1"}, {"text", "Б"},
               {"dueAt", 1804235400}};
  // A task can be edited only while it still waits and only from the dialogue it came from: the
  // first one here is already running, the second belongs to another thread.
  EXPECT_FALSE(f.beginQueueEdit(Json{{"id", "c"}, {"status", "running"}, {"sourceThreadId", "t1"}}));
  EXPECT_FALSE(f.beginQueueEdit(Json{{"id", "d"}, {"status", "queued"}, {"sourceThreadId", "other"}}));
  ASSERT_TRUE(f.beginQueueEdit(a));
  EXPECT_EQ(f.text.Text(), "А");
  EXPECT_EQ(f.when, "");
  // Starts a second edit without ending the first. The draft was put aside when the first edit
  // began and must not be replaced now by the text "А" of that task.
  ASSERT_TRUE(f.beginQueueEdit(b));
  EXPECT_EQ(f.when, "schedule");
  EXPECT_EQ(f.editingTaskRevision, 5);
  // The snapshot decides whether the edit is still current.
  f.data = Json{{"tasks", Json::array({b})}};
  // Current means that the snapshot still holds the task with the revision the edit began from,
  // here 5. Revision 6 means that somebody changed it meanwhile, and a missing task means that it
  // is gone; either ends the validity of the edit.
  EXPECT_TRUE(f.queueEditCurrent());
  Json moved = b;
  moved["revision"] = 6;
  f.data = Json{{"tasks", Json::array({moved})}};
  EXPECT_FALSE(f.queueEditCurrent());
  f.data = Json{{"tasks", Json::array()}};
  EXPECT_FALSE(f.queueEditCurrent());
  // Brings back the text, model and time choice from before the first edit and forgets the task,
  // so a later submit does not change an existing one.
  f.cancelQueueEdit();
  EXPECT_EQ(f.text.Text(), "мой черновик");
  EXPECT_EQ(f.model, "m1");
  EXPECT_EQ(f.when, "");
  EXPECT_TRUE(f.editingTaskID.empty());
}

TEST_F(WorkspacePanel, GitListsAndCommitSelection) {
  const Json status{{"root", "/srv"},
                    {"snapshotId", "s"},
                    {"entries", Json::array({Json{{"path", "src/cart.cpp"}, {"index", "M"}, {"worktree", "M"}},
                                             Json{{"path", "README.md"}, {"index", " "}, {"worktree", "M"}},
                                             Json{{"path", "new.txt"}, {"index", "?"}, {"worktree", "?"}},
                                             Json{{"path", "added.h"}, {"index", "A"}, {"worktree", " "}}, Json("x")})}};
  // A file changed in both the index and the worktree stands in both lists, so four files make
  // five rows. An untracked file, "?" twice, counts as unstaged only, a blank means no change on
  // that side, and the entry that is a plain string is skipped.
  const GitLists l = workspaceGitLists(status);
  ASSERT_EQ(l.unstaged.size(), 3u);
  ASSERT_EQ(l.staged.size(), 2u);
  WorkspaceForm& f = Open("git");
  // A path that is present but false, like added.h, is not ticked, although the file is staged.
  f.selectedFiles = {{"src/cart.cpp", true}, {"README.md", true}, {"new.txt", true}, {"added.h", false}};
  // Only the ticked files that are staged may enter a commit.
  EXPECT_EQ(workspaceSelectedPaths(f, l.staged), std::vector<std::string>{"src/cart.cpp"});
  // The result comes in byte order, not in the order of the status: "README.md" precedes the
  // lower-case names.
  EXPECT_EQ(workspaceSelectedPaths(f, l.unstaged), (std::vector<std::string>{"README.md", "new.txt", "src/cart.cpp"}));
}

// The colour goes by the exact fraction, the text by the rounded percent. So 0.6999 reads "70 %"
// but keeps the calm colour, while 0.7 already gets the amber one. At the upper bound 0.9 is still
// amber and 0.9001 is red, though both read "90 %". Halves round up: 0.125 gives 13.
TEST(WorkspaceContextLevel, ColourAndPercent) {
  Palette p;
  p.Accent = Color{1, 0, 0, 255};
  p.Amber = Color{2, 0, 0, 255};
  p.Red = Color{3, 0, 0, 255};
  struct Case {
    double fraction;
    Color Palette::*colour;
    const char* percent;
  };
  for (const Case& c : std::initializer_list<Case>{{0.0, &Palette::Accent, "0 %"},
                                                   {0.004, &Palette::Accent, "0 %"},
                                                   {0.125, &Palette::Accent, "13 %"},
                                                   {0.6999, &Palette::Accent, "70 %"},
                                                   {0.7, &Palette::Amber, "70 %"},
                                                   {0.9, &Palette::Amber, "90 %"},
                                                   {0.9001, &Palette::Red, "90 %"},
                                                   {0.91, &Palette::Red, "91 %"},
                                                   {1.0, &Palette::Red, "100 %"}}) {
    // The three colours differ in their red part, so comparing that part is enough to tell which
    // one was picked.
    EXPECT_EQ(workspaceLevelColor(p, c.fraction).r, (p.*c.colour).r) << c.fraction;
    EXPECT_EQ(workspacePercent(c.fraction), c.percent) << c.fraction;
  }
}

// Keeps the context section open and adds setters for the state behind its cards. The setters
// write straight into the core or the app, and the next Drawn shows what the panel makes of it.
class WorkspaceContext : public WorkspacePanel {
 protected:
  void SetUp() override {
    WorkspacePanel::SetUp();
    app_->workspace.online = [this](const std::string&) { return online_; };
    // A plain pointer to the form owned by the app, valid until another opening replaces that
    // form.
    form_ = &Open("context");
    // The catalog load of the detached core settles before the fields are set.
    ASSERT_TRUE(nolt::testing::Eventually(
        [&] {
          // Drawing is part of the wait: a finished load is taken in by a layout, so busy would
          // not fall without new frames.
          PaneAt(800);
          return !form_->busy;
        },
        std::chrono::seconds(30)));
    // Clears what the load left behind, so that the message of a core without a server does not
    // show up among the texts.
    form_->error.clear();
  }
  void Usage(std::map<std::string, int64_t> last, std::optional<int64_t> window, bool stale = false,
             std::map<std::string, int64_t> total = {}) {
    // Exclusive, since the map may gain an entry here. The usage is replaced as a whole, so
    // nothing of an earlier case stays behind.
    std::unique_lock lock(core_->Mu);
    core::WorkspaceUsage u;
    u.Last = std::move(last);
    u.Total = std::move(total);
    u.Window = window;
    u.ObservedAt = clock_.Now();
    core_->Workspace[key_].Usage = u;
    core_->Workspace[key_].UsageStale = stale;
  }
  // The texts of a frame at 800 dp, joined by line feeds.
  std::string Drawn() {
    // Begins with a line feed so that the first text, like the others, stands between two of them,
    // which Count relies on.
    std::string out = "\n";
    for (const PlacedText& t : PaneAt(800)) out += t.text + "\n";
    return out;
  }
  // Counts whole lines, not parts of them. The search goes on one character after the start of a
  // hit, so the line feed that ends one match can begin the next: two equal lines in a row count
  // as 2.
  int Count(const std::string& drawn, const std::string& line) {
    int n = 0;
    for (size_t at = 0; (at = drawn.find("\n" + line + "\n", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Looks at the last layout, so a frame must be drawn first. A button that is drawn but disabled
  // is found too; whether it works has to be tested by its effect.
  bool ButtonDrawn(const std::string& key) {
    for (const Area& a : Areas()) {
      if (a.tag == &form_->button(key)) return true;
    }
    return false;
  }
  // The modes are guarded by the lock of the app, not by that of the core, so this must be called
  // without holding app_->mu.
  void Approvals(int state, bool pending, bool retrying, bool full = true) {
    std::lock_guard lock(app_->mu);
    app_->approvals[key_] = state;
    ApprovalsModes& m = St().approvalsModes;
    m.snapshots.erase(key_);
    // Only the three modes a server can report get a snapshot. For the unknown, too old and
    // uncertain states there is none, as when nothing has been loaded.
    if (state == kApprovalsAsk || state == kApprovalsAuto || state == kApprovalsFull) {
      core::DialogueAccessSnapshot snap;
      snap.Mode = state == kApprovalsAuto ? "auto" : state == kApprovalsFull ? "full" : "ask";
      snap.FullAccessSupported = full;
      m.snapshots[key_] = snap;
    }
    m.pending[key_] = pending;
    m.revision[key_] += 1;  // a read still running drops its answer
    if (retrying) {
      // An hour ahead on the fake clock, so the retry does not fall due while the frame is being
      // checked.
      m.retry[key_] = clock_.Now() + std::chrono::hours(1);
    } else {
      m.retry.erase(key_);
    }
  }
  bool online_ = true;
  WorkspaceForm* form_ = nullptr;
};

TEST_F(WorkspaceContext, FillCardFollowsTheUsage) {
  std::string d = Drawn();
  EXPECT_NE(d.find("Измерения для этого диалога ещё нет."), std::string::npos);
  // Every percentage on the panel ends a line with " %", so this one search covers both the card
  // and the navigation badge.
  EXPECT_EQ(d.find(" %\n"), std::string::npos);
  struct Case {
    int64_t input;
    std::optional<int64_t> window;
    bool cached, stale;
    const char* percent;  // none without a window
    const char* line;     // the level line's start
  };
  // The rows stand on both sides of the colour limits. 150000 tokens in a window of 100000 is held
  // at 100 %, and without a window no percentage can be worked out, so the card names the tokens
  // and says that the size is unknown.
  for (const Case& c : std::initializer_list<Case>{
           {50000, 100000, true, false, "50 %", "Оценка по размеру последнего запроса."},
           {70000, 100000, false, false, "70 %", "Окно заполняется."},
           {90000, 100000, false, false, "90 %", "Окно заполняется."},
           {91000, 100000, true, true, "91 %", "Окно почти заполнено"},
           {150000, 100000, false, false, "100 %", "Окно почти заполнено"},
           {4000, std::nullopt, false, false, nullptr, nullptr}}) {
    std::map<std::string, int64_t> last{{"inputTokens", c.input}};
    // The lines for cache and reply depend on these keys being present; without them the two lines
    // are left out instead of showing zero.
    if (c.cached) last["cachedInputTokens"] = 1000, last["outputTokens"] = 200;
    Usage(last, c.window, c.stale, {{"totalTokens", 2500000}});
    d = Drawn();
    const std::string at = " input=" + std::to_string(c.input);
    EXPECT_EQ(d.find("Измерения для этого диалога"), std::string::npos) << at;
    if (c.percent) {
      EXPECT_EQ(Count(d, c.percent), 2) << "the figures and the navigation badge" << at << "\n" << d;
      EXPECT_NE(d.find(c.line), std::string::npos) << at;
    } else {
      EXPECT_NE(d.find("токенов · размер окна неизвестен"), std::string::npos) << at;
      EXPECT_EQ(d.find(" %\n"), std::string::npos) << at;
      EXPECT_EQ(d.find("Окно "), std::string::npos) << at;
    }
    EXPECT_EQ(Count(d, "из них кэш"), c.cached ? 1 : 0) << at;
    EXPECT_EQ(Count(d, "Ответ модели"), c.cached ? 1 : 0) << at;
    EXPECT_EQ(Count(d, "устарело"), c.stale ? 1 : 0) << at;
    EXPECT_EQ(d.find("Сохранённое измерение.") != std::string::npos, c.stale) << at;
    // The total is rounded to millions with a decimal comma: 2500000 reads "2,5 млн". It stands
    // apart from the window and is shown even when the window is unknown.
    EXPECT_NE(d.find("Всего за диалог израсходовано 2,5 млн"), std::string::npos) << at << "\n" << d;
  }
}

TEST_F(WorkspaceContext, CompactionFollowsThePhaseAndTheRunningReply) {
  struct Case {
    const char* phase;
    const char* error;
    bool running, enabled;
    const char* hint;  // none: no hint line
  };
  // Phases with an outcome still open block the button, a finished or failed one frees it. A
  // running reply blocks it again even after "completed" and replaces the hint. An error without a
  // text draws no hint line.
  for (const Case& c : std::initializer_list<Case>{
           {"idle", "", false, true, nullptr},
           {"requesting", "", false, false, "Сжатие запрошено."},
           {"accepted", "", false, false, "Сжатие запрошено."},
           {"uncertain", "", false, false, "Результат прошлого сжатия неизвестен."},
           {"completed", "", false, true, "Codex подтвердил сжатие контекста"},
           {"completed", "", true, false, "Станет доступно после завершения текущего ответа"},
           {"error", "сервер занят", false, true, "сервер занят"},
           {"error", "", false, true, nullptr}}) {
    {
      std::unique_lock lock(core_->Mu);
      core_->Workspace[key_].CompactPhase = c.phase;
      core_->Workspace[key_].CompactError = c.error;
      core_->Threads[key_].Data.Set("status", Json{{"type", c.running ? "active" : "idle"}});
    }
    // The click of the row before may have opened the confirmation, which would make this row look
    // enabled.
    form_->confirm.clear();
    const std::string d = Drawn();
    const std::string at = std::string(" phase=") + c.phase + " running=" + (c.running ? "1" : "0");
    for (const char* h : {"Сжатие запрошено.", "Результат прошлого сжатия неизвестен.", "Codex подтвердил",
                          "Станет доступно после", "сервер занят"}) {
      // Each row goes through all the hints, so it also proves that no other hint is drawn beside
      // the expected one. The table holds longer texts than this list, hence the comparison by
      // beginning.
      EXPECT_EQ(d.find(h) != std::string::npos, c.hint != nullptr && std::string_view(c.hint).starts_with(h))
          << h << at;
    }
    // The button's click opens the confirmation only while it is enabled.
    {
      // A second harness receives the areas of the frame just drawn and the click. The size must
      // be the one Drawn used, or the middle of the button would lie elsewhere. The click takes
      // effect while workspacePane lays the panel out.
      KitHarness h(app_->th.p);
      h.input.SetAreas(Areas());
      Point mid{};
      for (const Area& a : Areas()) {
        if (a.tag == &form_->button("compact")) mid = Point{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
      }
      h.input.BeginFrame({testing::Press(mid), testing::Release(mid)}, {});
      Ctx ctx = h.Make(Size{800, 700});
      ctx.cs = Constraints::Exact(Size{800, 700});
      std::shared_lock lock(core_->Mu);
      workspacePane(*app_, ctx);
    }
    EXPECT_EQ(form_->confirm == "compact", c.enabled) << at;
  }
  // Offline, the gate keeps the button dead; the limits link stays.
  online_ = false;
  {
    // Back to a phase and a thread status that allow compaction, so the lost connection is the one
    // reason left for the refusal below.
    std::unique_lock lock(core_->Mu);
    core_->Workspace[key_].CompactPhase = "idle";
    core_->Threads[key_].Data.Set("status", Json{{"type", "idle"}});
  }
  form_->confirm.clear();
  std::shared_lock lock(core_->Mu);
  EXPECT_FALSE(workspaceActionAllowed(*app_, *form_, "compact"));
  EXPECT_TRUE(workspaceActionAllowed(*app_, *form_, "openLimits"));
}

TEST_F(WorkspaceContext, FastScopeShowsOnlyTheTierCard) {
  // The fast scope narrows the section to a single card; setting it back on the same form must
  // bring the others back.
  form_->slashFast = true;
  std::string d = Drawn();
  EXPECT_EQ(Count(d, "Режим следующего ответа"), 1);
  for (const char* other : {"Заполнение окна контекста", "Сжатие контекста", "Подтверждения действий",
                            "Модель и режим следующего ответа", "Лимиты и расход прокси"}) {
    EXPECT_EQ(d.find(other), std::string::npos) << other;
  }
  form_->slashFast = false;
  d = Drawn();
  for (const char* card : {"Заполнение окна контекста", "Сжатие контекста", "Подтверждения действий"}) {
    EXPECT_EQ(Count(d, card), 1) << card;
  }
  EXPECT_EQ(form_->approvalsCard, 2);
  // The panel is 700 high and does not show all the cards at once, so the last two are looked for
  // after scrolling. A value far beyond the content ends up at the bottom of the list.
  form_->list.scroll = 1e5;  // the last cards, at the list's end
  d = Drawn();
  for (const char* card : {"Модель и режим следующего ответа", "Лимиты и расход прокси"}) {
    EXPECT_EQ(Count(d, card), 1) << card;
  }
}

TEST_F(WorkspaceContext, TierRowsFollowTheCatalogAndTheChosenModel) {
  const Json fast{{"model", "gpt-a"},
                  {"displayName", ""},
                  {"serviceTiers", Json::array({Json{{"id", "fast"}, {"name", "Быстрый"}}, Json{{"id", "flex"}}})}};
  form_->model = "gpt-a";
  form_->effort = "medium";
  // An empty catalog cannot name the chosen model, so the card says that it is missing there.
  form_->models = {};
  std::string d = Drawn();
  EXPECT_NE(d.find("Текущей модели нет в каталоге сервера"), std::string::npos);
  // Two entries describe gpt-a. The tiers come from the first, whose display name is empty, and
  // the name from the second, so an empty name must not stop the search.
  form_->models = {fast, Json{{"model", "gpt-a"}, {"displayName", "GPT A"}}, Json{{"model", "gpt-b"}}};
  d = Drawn();
  EXPECT_EQ(Count(d, "GPT A"), 1) << "the first entry with a display name names the model";
  EXPECT_EQ(Count(d, "рассуждения: средний"), 1);
  EXPECT_EQ(Count(d, "Быстрый"), 1);
  EXPECT_EQ(Count(d, "flex"), 1) << "a tier without a name shows its identifier";
  // A chosen tier the model no longer offers asks for a new choice; one
  // chosen for another model does not count.
  for (const auto& [tier, model, warned] : {std::tuple{"gone", "gpt-a", true}, std::tuple{"gone", "gpt-b", false},
                                            std::tuple{"fast", "gpt-a", false}}) {
    {
      // The tier and the model it was chosen for are set together, since a stored tier is judged
      // only against its own model: "gone" warns for gpt-a, the model of the form, and is ignored
      // when it was chosen for gpt-b.
      std::unique_lock lock(core_->Mu);
      core_->Workspace[key_].SelectedTier = tier;
      core_->Workspace[key_].TierModel = model;
    }
    d = Drawn();
    EXPECT_EQ(d.find("Сохранённый режим больше не доступен.") != std::string::npos, warned) << tier << " " << model;
  }
  // gpt-b is in the catalog but lists no tiers, which is a different message from a model that is
  // not found.
  form_->model = "gpt-b";
  d = Drawn();
  EXPECT_NE(d.find("У этой модели нет дополнительных режимов"), std::string::npos);
}

TEST_F(WorkspaceContext, ApprovalsBadgeNoticeAndReload) {
  struct Case {
    int state;
    bool pending, retrying, online;
    const char* badge;
    int badgeLines;      // lines with the badge's text (the radio labels share two)
    const char* notice;  // a part of it; none: no notice
    bool reload;
  };
  // A pending change takes over the badge whatever the mode is. Offline, a loaded or unknown mode
  // gets the notice that it cannot be changed, which also hides the promised retry and its button.
  // An uncertain outcome keeps its own notice even offline, because that question stays open.
  for (const Case& c : std::initializer_list<Case>{
           {kApprovalsAsk, true, false, true, "Применяем…", 1, nullptr, false},
           {kApprovalsAsk, false, false, true, "Спрашивать", 2, nullptr, false},
           {kApprovalsFull, false, false, true, "Полный доступ", 2, nullptr, false},
           {kApprovalsAuto, false, false, false, "Разрешено в этом диалоге", 1, "режим сейчас не изменить", false},
           {kApprovalsUnknown, false, true, true, "Неизвестно", 1, "Повторим попытку автоматически.", true},
           {kApprovalsUnknown, false, true, false, "Неизвестно", 1, "режим сейчас не изменить", false},
           {kApprovalsTooOld, false, false, true, "Неизвестно", 1, "обновите агент Nolt.", false},
           {kApprovalsUncertain, false, false, false, "Неизвестно", 1, "Неизвестно, применилось ли", false}}) {
    online_ = c.online;
    Approvals(c.state, c.pending, c.retrying);
    const std::string d = Drawn();
    const std::string at = " state=" + std::to_string(c.state) + " pending=" + std::to_string(c.pending);
    EXPECT_EQ(Count(d, c.badge), c.badgeLines) << at << "\n" << d;
    for (const char* n : {"режим сейчас не изменить", "Повторим попытку автоматически.", "обновите агент Nolt.",
                          "Неизвестно, применилось ли"}) {
      // Goes through all four notices, so a row also fails when a second one appears beside its
      // own.
      EXPECT_EQ(d.find(n) != std::string::npos, c.notice != nullptr && std::string_view(c.notice) == n) << n << at;
    }
    EXPECT_EQ(ButtonDrawn("reloadPermissions"), c.reload) << at;
  }
  // An open confirmation ends when the mode stops being loaded or a change is pending.
  online_ = true;
  // The last argument says that the server does not support full access, so the open confirmation
  // has to be accompanied by that explanation.
  Approvals(kApprovalsAsk, false, false, false);
  form_->confirm = "approvals";
  std::string d = Drawn();
  EXPECT_NE(d.find("Разрешать действия без вопроса?"), std::string::npos);
  EXPECT_NE(d.find("Полный доступ недоступен"), std::string::npos);
  // Only the state changes here; it is the layout in the next line that notices it and drops the
  // confirmation.
  Approvals(kApprovalsAsk, true, false);
  d = Drawn();
  EXPECT_EQ(form_->confirm, "");
  EXPECT_EQ(d.find("Разрешать действия без вопроса?"), std::string::npos);
}

TEST_F(WorkspaceContext, OpeningFromTheApprovalsControlScrollsToTheCard) {
  Approvals(kApprovalsAsk, false, false);
  {
    std::shared_lock lock(core_->Mu);
    // May replace the form opened in SetUp, so the checks below go through the app and not through
    // form_.
    openApprovalsSettings(*app_, key_);
  }
  ASSERT_TRUE(app_->workspace.form);
  EXPECT_EQ(app_->workspace.form->scrollTo, "approvals");
  // One layout is enough to carry out the wish to scroll and to clear it. If it stayed set, later
  // frames would pull the list back to the card.
  PaneAt(800);
  EXPECT_EQ(app_->workspace.form->scrollTo, "");
  EXPECT_GT(app_->workspace.form->list.scroll, 0);
}

TEST_F(WorkspacePanel, SlashActionsOpenTheContextSection) {
  struct Case {
    const char* action;
    bool opens, fast;
    const char* confirm;
  };
  // "compact" opens with its confirmation already asked, "fast" narrows the section to the tier
  // card, and "mcp" leads to the integrations without the right to change anything. "model" is not
  // handled by this panel, so no form may appear.
  for (const Case& c : std::initializer_list<Case>{{"status", true, false, ""},
                                                   {"compact", true, false, "compact"},
                                                   {"fast", true, true, ""},
                                                   {"mcp", true, false, ""},
                                                   {"model", false, false, ""}}) {
    // Removed before each case, so that a form found afterwards was opened by this very action.
    app_->workspace.form.reset();
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(openWorkspaceSlash(*app_, c.action, key_, nullptr), c.opens) << c.action;
    ASSERT_EQ(app_->workspace.form != nullptr, c.opens) << c.action;
    if (!c.opens) continue;
    const bool mcp = std::string_view(c.action) == "mcp";
    EXPECT_EQ(app_->workspace.form->kind, mcp ? "integrations" : "context") << c.action;
    EXPECT_EQ(app_->workspace.form->slashReadOnly, mcp) << c.action;
    EXPECT_EQ(app_->workspace.form->slashFast, c.fast) << c.action;
    EXPECT_EQ(app_->workspace.form->confirm, c.confirm) << c.action;
  }
  // Each opening may have started a load. The forms are dropped, but the tasks have to end before
  // the fixture takes the core apart.
  app_->WaitTasks();
}


// The integrations, agents and queue sections over the detached core: the
// section is opened and the workspace state set by hand.
class WorkspaceSection : public WorkspaceContext {
 protected:
  void Switch(const std::string& kind) {
    {
      // The lock must be gone before the wait below, because PaneAt takes it again for each frame.
      std::shared_lock lock(core_->Mu);
      switchWorkspace(*app_, *form_, kind);
    }
    ASSERT_TRUE(nolt::testing::Eventually(
        [&] {
          PaneAt(800);
          return !form_->busy;
        },
        std::chrono::seconds(30)));
    // A refresh still being asked for would block the plugin actions, so it is cleared along with
    // the message of the failed load.
    form_->error.clear();
    form_->needsRefresh = false;
  }
  // Changes the dialogue's workspace state; the catalogs start empty.
  core::CodexWorkspaceState& State() {
    // Takes no lock itself, because its callers change the state under their own exclusive lock,
    // and taking it twice would hang.
    core::CodexWorkspaceState& w = core_->Workspace[key_];
    // Only the first call empties the catalogs; later ones must keep what the test has put in. The
    // generation is set to that of the server, so the state counts as belonging to the current
    // connection.
    if (!fresh_) {
      fresh_ = true;
      w.Mcp = {}, w.Apps = {}, w.Plugins = {};
      w.MarketplaceErrors.clear();
      w.Generation = workspaceGeneration(*app_, "s1");
    }
    return w;
  }
  // Clicks the button of an action key in a frame; false when not drawn.
  bool Press(const std::string& key) {
    // Draws first, so the click goes to where the button stands now and not to where an older
    // frame had it.
    PaneAt(800);
    // A negative coordinate marks a button that was not found; no drawn button has its middle
    // there.
    Point mid{-1, -1};
    for (const Area& a : Areas()) {
      if (a.tag == &form_->button(key)) mid = Point{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
    }
    if (mid.x < 0) return false;
    KitHarness h(app_->th.p);
    h.input.SetAreas(Areas());
    h.input.BeginFrame({testing::Press(mid), testing::Release(mid)}, {});
    Ctx ctx = h.Make(Size{800, 700});
    ctx.cs = Constraints::Exact(Size{800, 700});
    ctx.now = clock_.Now();
    std::shared_lock lock(core_->Mu);
    workspacePane(*app_, ctx);
    // True says that the button was there, not that it did anything. A disabled button is clicked
    // as well, so the caller checks the form afterwards.
    return true;
  }
  // The plain case that may be installed: available by both fields, not installed, without a
  // website or a reason to refuse. Tests change the one field they are about.
  core::WorkspacePlugin Acme() {
    core::WorkspacePlugin pl;
    pl.ID = "acme@demo", pl.Name = "acme", pl.Title = "Acme", pl.Marketplace = "demo";
    pl.Availability = "AVAILABLE", pl.InstallPolicy = "AVAILABLE";
    return pl;
  }
  // The card expanded with current details holding one hook.
  void Expanded(const core::WorkspacePlugin& pl) {
    {
      std::unique_lock lock(core_->Mu);
      State().Plugins.Items = {pl};
    }
    form_->tab = "plugins";
    form_->selected = pl.ID;
    // The details are valid only for the catalog they were read from, so they get its present
    // generation and revision. Calling Expanded again therefore makes them current after a test
    // has spoiled either.
    form_->pluginGeneration = State().Generation;
    form_->pluginRevision = State().Plugins.Revision;
    // One of the two skills is a bare number, so that counting by objects gives 1, not 2.
    form_->details = Json{{"pluginDetail",
                           {{"plugin",
                             {{"summary", {{"id", pl.ID}}},
                              {"skills", Json::array({Json{{"name", "notes"}}, 3})},
                              {"mcpServers", Json::array({"a", "b"})},
                              {"hooks", Json::array({Json{{"eventName", "PostToolUse"}, {"key", "lint"}}})}}}}}};
  }
  bool fresh_ = false;
};

TEST_F(WorkspaceSection, IntegrationTabsAndMcpCards) {
  Switch("integrations");
  {
    std::unique_lock lock(core_->Mu);
    // Removes the state altogether, which must read as a catalog not received yet rather than as
    // an empty one.
    core_->Workspace.erase(key_);
  }
  std::string d = Drawn();
  EXPECT_EQ(Count(d, "MCP"), 1) << d;
  EXPECT_NE(d.find("Каталог ещё не получен"), std::string::npos);
  {
    std::unique_lock lock(core_->Mu);
    core::WorkspaceMcp tracker{"tracker", "notLoggedIn", "connected"};
    core::WorkspaceMcp files{"files", "unsupported", "failed"};
    // Discovery failed although a tool is known from before; the card must then show the failure
    // and not the old tool.
    files.Tools = {"read"}, files.DiscoveryFailed = true;
    State().Mcp.Items = {tracker, files};
  }
  d = Drawn();
  // The tab carries its count only when there is something to count: two MCP servers, but no
  // number beside the applications.
  EXPECT_EQ(Count(d, "MCP · 2"), 1) << d;
  EXPECT_EQ(Count(d, "Приложения"), 1) << "no count of zero\n" << d;
  EXPECT_EQ(Count(d, "Подключён"), 1) << "a login asked for keeps the runtime badge";
  EXPECT_EQ(Count(d, "Ошибка подключения"), 1);
  EXPECT_EQ(Count(d, "Каталог инструментов недоступен"), 1);
  EXPECT_EQ(Count(d, "read"), 0) << "a failed discovery hides the tools";
  EXPECT_EQ(Count(d, "Вход не требуется или не поддерживается"), 1);
  EXPECT_NE(d.find("Запросы инструментов на заполнение форм"), std::string::npos);
  EXPECT_TRUE(ButtonDrawn("oauth:tracker"));
  EXPECT_TRUE(ButtonDrawn("reloadMcp"));
  // A stale catalog kills the login; an open outcome the reconnect.
  {
    std::unique_lock lock(core_->Mu);
    // Two separate reasons in one step: the stale catalog has to stop the login, the open outcome
    // the reconnect. Both buttons are still drawn, so the presses below succeed and the form shows
    // that nothing came of them.
    State().Mcp.Stale = true;
    State().AgentMutationPending = true;
  }
  d = Drawn();
  EXPECT_NE(d.find("Снимок каталога устарел"), std::string::npos);
  ASSERT_TRUE(Press("oauth:tracker"));
  EXPECT_FALSE(form_->busy) << "no login started";
  ASSERT_TRUE(Press("reloadMcp"));
  EXPECT_EQ(form_->confirm, "");
  {
    std::unique_lock lock(core_->Mu);
    State().AgentMutationPending = false;
    // The first application is switched off and has no link, so it offers no installation. The
    // second has a link for connecting and gets the button.
    core::WorkspaceApp mail{"mail", "Почта"};
    mail.Enabled = false, mail.Callable = false;
    core::WorkspaceApp cal{"cal", "Календарь", "Встречи", "https://cal.example/connect", true};
    State().Apps.Items = {mail, cal};
  }
  // Choosing a tab drops the confirmation.
  ASSERT_TRUE(Press("reloadMcp"));
  // The reconnect works again once no outcome is open, and it leaves a confirmation for the change
  // of tab to drop.
  ASSERT_EQ(form_->confirm, "reloadMcp");
  ASSERT_TRUE(Press("tab:apps"));
  EXPECT_EQ(form_->tab, "apps");
  EXPECT_EQ(form_->confirm, "");
  d = Drawn();
  EXPECT_EQ(Count(d, "отключено · инструменты не активны"), 1) << d;
  EXPECT_EQ(Count(d, "Доступно аккаунту"), 1);
  EXPECT_TRUE(ButtonDrawn("appInstall:cal"));
  EXPECT_FALSE(ButtonDrawn("appInstall:mail"));
  // Read-only: the plain MCP list, no tabs.
  form_->slashReadOnly = true;
  d = Drawn();
  EXPECT_NE(d.find("MCP · только просмотр"), std::string::npos);
  EXPECT_EQ(d.find("Приложения"), std::string::npos);
}

TEST_F(WorkspaceSection, PluginActionsWaitForCurrentDetails) {
  Switch("integrations");
  core::WorkspacePlugin pl = Acme();
  // With current details the install button asks for confirmation. This is the baseline for the
  // cases below, which spoil one condition each.
  Expanded(pl);
  std::string d = Drawn();
  EXPECT_EQ(Count(d, "Ссылка не указана"), 1) << d;
  EXPECT_FALSE(ButtonDrawn("pluginWebsite:acme@demo"));
  EXPECT_EQ(Count(d, "Навыки: 1 · приложения: 0 · MCP: 2 · hooks: 1"), 1) << "a skill that is no object is not counted";
  EXPECT_EQ(Count(d, "Hook: PostToolUse · lint"), 1);
  ASSERT_TRUE(Press("install:acme@demo"));
  EXPECT_EQ(form_->confirm, "install:acme@demo");
  EXPECT_FALSE(ButtonDrawn("uninstall:acme@demo"));
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  // The six ways in which the details shown may no longer describe what would be installed. Any
  // one of them must be enough to keep the button dead.
  const Case cases[] = {
      {"stale", [&] { State().Plugins.Stale = true; }},
      {"refresh asked", [&] { form_->needsRefresh = true; }},
      {"generation", [&] { form_->pluginGeneration += 1; }},
      {"revision", [&] { State().Plugins.Revision += 1; }},
      {"uncertain", [&] { State().UncertainIntegrations["plugin:acme@demo"] = true; }},
      {"other plugin", [&] { (*form_->details)["pluginDetail"]["plugin"]["summary"]["id"] = "other"; }},
  };
  for (const Case& c : cases) {
    // Restores the details and their generation and revision. The flags it does not touch are
    // reset by hand below, so a case is left with its own fault alone.
    Expanded(pl);
    form_->needsRefresh = false;
    form_->confirm.clear();
    {
      std::unique_lock lock(core_->Mu);
      State().Plugins.Stale = false;
      State().UncertainIntegrations.clear();
      // Runs under the exclusive lock, as most cases write to the core's state through State.
      c.spoil();
    }
    // The button must still be drawn; the refusal shows in the confirmation that does not open.
    ASSERT_TRUE(Press("install:acme@demo")) << c.what;
    EXPECT_EQ(form_->confirm, "") << c.what;
  }
  // Installed: removal only; a reason to refuse: the reason and no install.
  pl.Installed = true;
  // An installed plugin offers its removal in place of the installation, so the two buttons are
  // not shown together.
  Expanded(pl);
  Drawn();
  EXPECT_TRUE(ButtonDrawn("uninstall:acme@demo"));
  EXPECT_FALSE(ButtonDrawn("install:acme@demo"));
  pl = Acme();
  pl.DisabledReason = "нужна подписка";
  pl.WebsiteURL = "https://acme.example/";
  Expanded(pl);
  d = Drawn();
  EXPECT_EQ(Count(d, "Недоступен: нужна подписка"), 1) << d;
  EXPECT_FALSE(ButtonDrawn("install:acme@demo"));
  EXPECT_TRUE(ButtonDrawn("pluginWebsite:acme@demo"));
  // Collapsed and stale: it cannot be expanded.
  form_->selected.clear();
  {
    std::unique_lock lock(core_->Mu);
    State().Plugins.Stale = true;
  }
  // A stale catalog blocks expanding, which would read new details, but not collapsing, which
  // needs nothing from the server.
  ASSERT_TRUE(Press("pluginDetails:acme@demo"));
  EXPECT_EQ(form_->selected, "");
  // Expanded, it can still be collapsed.
  form_->selected = pl.ID;
  ASSERT_TRUE(Press("pluginDetails:acme@demo"));
  EXPECT_EQ(form_->selected, "");
}

TEST_F(WorkspaceSection, PluginBadgeStandsBesideTheTitleWhileItFits) {
  Switch("integrations");
  for (bool longTitle : {false, true}) {
    core::WorkspacePlugin pl = Acme();
    if (longTitle) {
      // Four characters and twelve times nine more make a title of 112, too long to leave room for
      // the badge on the same row.
      pl.Title = "Acme";
      for (int i = 0; i < 12; ++i) pl.Title += " Releases";
    }
    Expanded(pl);
    // Below zero means not found, so a missing text fails the ASSERTs instead of being compared as
    // a position.
    float title = -1, badge = -1;
    for (const PlacedText& t : PaneAt(800)) {
      if (t.text.starts_with("Acme")) title = t.at.y;
      if (t.text == "Не установлен") badge = t.at.y;
    }
    ASSERT_GE(title, 0);
    ASSERT_GE(badge, 0);
    if (longTitle) {
      // The limits leave room for the different heights of the two texts: up to 6 apart still
      // counts as one row, more than 12 as the next one.
      EXPECT_GT(badge - title, 12) << "under the title";
    } else {
      EXPECT_LT(std::abs(badge - title), 6) << "on the title's row";
    }
  }
}

TEST_F(WorkspaceSection, WebsiteOpensOnceAtATimeAndItsFailureIsShown) {
  Switch("integrations");
  core::WorkspacePlugin pl = Acme();
  pl.WebsiteURL = "https://acme.example/docs/";
  Expanded(pl);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> opened;
  // The launcher is process-wide, so it is kept here and put back at the end.
  LinkLauncher saved = linkLauncher();
  // Notes the address and then holds the opening until the test releases it. It has to run on a
  // task: on the thread of the frames the press itself would not return.
  linkLauncher() = [&](const std::string& a) -> Status {
    std::unique_lock lock(mu);
    opened.push_back(a);
    cv.wait(lock, [&] { return release; });
    return Fail("нет браузера");
  };
  ASSERT_TRUE(Press("pluginWebsite:acme@demo"));
  // Waits until the launcher has really been entered, so the second press is sure to fall into a
  // running opening.
  ASSERT_TRUE(nolt::testing::Eventually([&] {
    std::lock_guard lock(mu);
    return opened.size() == 1;
  }, std::chrono::seconds(30)));
  ASSERT_TRUE(Press("pluginWebsite:acme@demo")) << "pressed while the first opening runs";
  {
    // The flag changes under the mutex, so the waiting launcher cannot miss it between its check
    // and its sleep.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(nolt::testing::Eventually([&] {
    // The end of the opening is taken in by a layout, which clears pluginOpen and sets the error,
    // so frames have to be drawn while waiting.
    PaneAt(800);
    return form_->pluginOpen == nullptr;
  }, std::chrono::seconds(30)));
  // The launcher refers to local variables of this test, so its task must be over before it is
  // replaced and they go out of scope.
  app_->WaitTasks();
  linkLauncher() = saved;
  // One address after two presses: the second press was ignored, not put off until later.
  EXPECT_EQ(opened, std::vector<std::string>{"https://acme.example/docs/"});
  // The form shows its own sentence; the reason given by the launcher does not reach the user.
  EXPECT_EQ(form_->error, "Не удалось открыть сайт плагина в браузере");
}

TEST_F(WorkspaceSection, InstallConfirmationShowsTheInstallationTerms) {
  Switch("integrations");
  for (bool terms : {false, true}) {
    core::WorkspacePlugin pl = Acme();
    // The one difference between the two rounds. With it set, the confirmation has to repeat what
    // the plugin brings and say that confirming accepts the terms.
    pl.NeedsInterstitial = terms;
    Expanded(pl);
    ASSERT_TRUE(Press("install:acme@demo")) << terms;
    ASSERT_EQ(form_->confirm, "install:acme@demo");
    const std::string d = Drawn();
    EXPECT_EQ(Count(d, "Установить плагин «Acme»?"), 1) << d;
    // The details stand in the card, and once more in the confirmation that accepts the terms.
    EXPECT_EQ(Count(d, "Hook: PostToolUse · lint"), terms ? 2 : 1) << terms << d;
    EXPECT_EQ(d.find("Подтверждая установку, вы принимаете эти условия.") != std::string::npos, terms) << terms;
    // Closed again so that the next round starts from the card and not from an open confirmation.
    form_->confirm.clear();
  }
}

TEST_F(WorkspaceSection, DetailsReadIsTakenOnlyWhileItStillHolds) {
  Switch("integrations");
  struct Case {
    const char* what;
    bool otherId, otherRevision, failed;
    bool details;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"current", false, false, false, true, ""},
           {"failed", false, false, true, false, "Не удалось прочитать сведения. Сверните и откройте карточку ещё раз."},
           {"catalog reloaded meanwhile", false, true, false, false,
            "Каталог или подключение изменились. Обновите сведения."},
           {"collapsed meanwhile", true, false, false, false, ""}}) {
    core::WorkspacePlugin pl = Acme();
    Expanded(pl);
    // Expanded has filled in details; they are removed so that their presence afterwards can come
    // only from the read.
    form_->details.reset();
    form_->pluginError.clear();
    // Stands for a read that has already finished on a task. It carries the plugin, generation and
    // revision it was started for, and syncPluginDetails compares them with the present state.
    auto slot = std::make_shared<PluginDetailRead>();
    slot->id = c.otherId ? "other" : pl.ID;
    slot->generation = State().Generation;
    // One revision behind the catalog, as when the catalog was reloaded while the read was under
    // way. The data must then be dropped with a request to refresh.
    slot->revision = State().Plugins.Revision + (c.otherRevision ? -1 : 0);
    slot->done = true;
    if (c.failed) slot->err = "нет";
    slot->data = Json{{"summary", {{"id", pl.ID}}}};
    form_->pluginRead = slot;
    std::shared_lock lock(core_->Mu);
    syncPluginDetails(*app_, *form_, app_->core.WorkspaceState(key_));
    // The slot is released in every case, also when its data is refused, so a new read can start.
    // A read for another card is dropped without a message, because the user has already left that
    // card.
    EXPECT_EQ(form_->pluginRead, nullptr) << c.what;
    EXPECT_EQ(form_->details.has_value(), c.details) << c.what;
    EXPECT_EQ(form_->pluginError, c.error) << c.what;
  }
}

TEST(WorkspaceAgents, TitleAndAvatarLetter) {
  struct Case {
    const char *nickname, *path, *id, *title, *letter;
  };
  // The title is the first text that is not empty: nickname, path, then identifier. The letter is
  // the first real letter of the title in upper case, so the slash of "/reviewer" is skipped and a
  // Cyrillic letter is taken whole. "///" has no letter and gets the bullet.
  for (const Case& c : std::initializer_list<Case>{{"Ревьюер", "/r", "id1", "Ревьюер", "Р"},
                                                   {"", "/reviewer", "id1", "/reviewer", "R"},
                                                   {"", "", "thread-9", "thread-9", "T"},
                                                   {"", "///", "id1", "///", "•"}}) {
    core::WorkspaceAgent a;
    a.Nickname = c.nickname, a.Path = c.path, a.ID = c.id;
    EXPECT_EQ(workspaceAgentTitle(a), c.title) << c.title;
    EXPECT_EQ(workspaceAgentLetter(a), c.letter) << c.title;
  }
}

TEST_F(WorkspaceSection, AgentsListAndChildPage) {
  Switch("agents");
  std::string d = Drawn();
  EXPECT_NE(d.find("В загруженных шагах пока нет дочерних агентов"), std::string::npos) << d;
  {
    std::unique_lock lock(core_->Mu);
    core::WorkspaceAgent low, up;
    low.ID = "b-low", low.Nickname = "нижний", low.Status = "completed", low.Model = "gpt-x", low.Effort = "medium";
    // An empty status must read as missing data rather than as an empty badge.
    up.ID = "B-up", up.Nickname = "верхний", up.Status = "";
    State().Agents = {{"b-low", low}, {"B-up", up}};
  }
  form_->models = {Json{{"model", "gpt-x"}, {"displayName", "GPT X"}}};
  d = Drawn();
  // The agents are ordered by identifier, where "B-up" comes before "b-low" because upper-case
  // letters have the smaller byte values.
  EXPECT_LT(d.find("\nверхний\n"), d.find("\nнижний\n")) << "byte order: upper case first\n" << d;
  EXPECT_EQ(Count(d, "Нет данных"), 1);
  EXPECT_EQ(Count(d, "Завершён"), 1);
  EXPECT_EQ(Count(d, "GPT X · средний"), 1);
  // The child page: only text parts of the user's messages, the agent's replies.
  auto page = std::make_shared<core::WorkspaceChildHistory>();
  page->Thread = Json{{"agentNickname", "нижний"}};
  // The image and the reasoning step are there to be left out: only the text part of the user's
  // message and the reply of the agent may be drawn.
  page->Turns = {Json{{"items", Json::array({Json{{"type", "userMessage"},
                                                  {"content", Json::array({Json{{"type", "image"}, {"url", "x.png"}},
                                                                           Json{{"type", "text"}, {"text", "Проверь тесты"}}})}},
                                             Json{{"type", "reasoning"}, {"text", "скрыто"}},
                                             Json{{"type", "agentMessage"}, {"text", "Тесты проходят"}}})}}};
  form_->selected = "b-low";
  // The page is shared with the form, so the changes made to it below show in the next frame
  // without being set again.
  form_->child = page;
  d = Drawn();
  for (const char* line : {"‹ К списку подзадач", "нижний", "Дочерний диалог · только просмотр", "Проверь тесты",
                           "Тесты проходят"}) {
    EXPECT_EQ(Count(d, line), 1) << line << d;
  }
  EXPECT_EQ(d.find("скрыто"), std::string::npos);
  EXPECT_FALSE(ButtonDrawn("olderChild"));
  page->Turns.clear();
  // A cursor means that older steps can be fetched, so the button appears even though the page has
  // no messages.
  page->Cursor = "older";
  d = Drawn();
  EXPECT_EQ(Count(d, "Сообщений пока нет"), 1);
  EXPECT_TRUE(ButtonDrawn("olderChild"));
  // Going back has to clear both the page and the selection; otherwise the next frame would open
  // the child again.
  ASSERT_TRUE(Press("backChild"));
  EXPECT_EQ(form_->child, nullptr);
  EXPECT_EQ(form_->selected, "");
}

TEST_F(WorkspaceSection, QueueEditorChoosesTheModelAndEffort) {
  Switch("queue");
  // The efforts of model "a" hold one known level, a bare number that is skipped, and "ultra2",
  // which has no label of its own and is shown as "Другой уровень". Model "b" has a default effort
  // but no display name.
  form_->models = {Json{{"model", "a"},
                        {"displayName", "Модель A"},
                        {"defaultReasoningEffort", "low"},
                        {"supportedReasoningEfforts", Json::array({Json{{"reasoningEffort", "medium"}}, 1,
                                                                   Json{{"reasoningEffort", "ultra2"}}})}},
                   Json{{"model", "b"}, {"defaultReasoningEffort", "high"}}};
  form_->model = "a";
  form_->effort = "medium";
  std::string d = Drawn();
  EXPECT_EQ(Count(d, "Модель A"), 1) << d;
  EXPECT_EQ(Count(d, "Средний"), 1);
  ASSERT_TRUE(Press("modelSelect"));
  EXPECT_EQ(form_->open, "model");
  // The other select closes this picker and opens its own.
  ASSERT_TRUE(Press("effortSelect"));
  EXPECT_EQ(form_->open, "effort");
  d = Drawn();
  EXPECT_EQ(Count(d, "Другой уровень"), 1) << d;
  // The list of models must be gone, not merely covered, once the efforts are open.
  EXPECT_FALSE(ButtonDrawn("model:b"));
  ASSERT_TRUE(Press("modelSelect"));
  // Needs the model list open again, since its rows exist only while it is shown.
  ASSERT_TRUE(Press("model:b"));
  EXPECT_EQ(form_->model, "b");
  // The effort "medium" was chosen for the other model and need not exist for this one, so the
  // default of "b" takes its place.
  EXPECT_EQ(form_->effort, "high") << "the model's default replaces the chosen effort";
  EXPECT_EQ(form_->open, "");
  d = Drawn();
  EXPECT_EQ(Count(d, "b"), 1) << "no display name: the identifier\n" << d;
  EXPECT_EQ(Count(d, "Высокий"), 1);
}

}  // namespace
}  // namespace nolt::ui
