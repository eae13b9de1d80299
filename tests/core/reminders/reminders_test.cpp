// Reminders: zone labels and the form's date reading, the revision rule of
// received lists, notice marks and toasts, and the failures of one call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/core_live_fixture.h"
#include "core/reminders/reminders.h"

namespace nolt::core {

// Reaches the core's private reminder steps.
class RemindersTestPeer {
 public:
  // Takes Mu exclusively, as the Locked step expects its caller to hold it, and applies a list
  // with no call to the agent. The list is consumed.
  static std::optional<std::vector<Reminder>> Apply(Core& c, const std::string& id, int64_t revision,
                                                    std::vector<Reminder> list) {
    std::unique_lock lock(c.Mu);
    return c.applyRemindersLocked(id, revision, std::move(list));
  }
};

namespace {

using testing::AgentAnswer;
using testing::kServer;
using testing::Eventually;

// 2023-11-14T22:13:20Z, the fixture's fake now.
constexpr int64_t kNow = 1'700'000'000;

TEST(ReminderRecords, ZoneLabelsAndWallClock) {
  // Offsets are in minutes: 345 is 5 hours 45 and reads UTC+5:45, while 180 is a whole number of
  // hours and shows no minutes. Negative zones are written with the minus sign U+2212, not with a
  // hyphen.
  struct Case {
    int64_t offset;
    const char* label;
  };
  // A server's offset beyond a day counts as a whole day: nothing overflows.
  for (const Case& c : {Case{0, "UTC+0"}, Case{180, "UTC+3"}, Case{-330, "UTC\u22125:30"}, Case{345, "UTC+5:45"},
                        Case{-60, "UTC\u22121"}, Case{-699'999'999'999'999'900, "UTC\u221224"},
                        Case{INT64_MIN, "UTC\u221224"}, Case{INT64_MAX, "UTC+24"}}) {
    EXPECT_EQ(ReminderZone(c.offset), c.label) << c.offset;
  }
  // With the offset held at minus 24 hours, second 2 of the epoch becomes 00:00:02 of the day
  // before.
  EXPECT_EQ(ReminderTime(2, -699'999'999'999'999'900), "00:00");
  // The time is limited as well as the offset: the last day of the year 9999 moved by 24 hours
  // gives the first day of 10000, with no overflow on the way.
  EXPECT_EQ(ReminderDate(INT64_MAX, INT64_MAX), "01.01.10000");
  EXPECT_EQ(ReminderDate(INT64_MIN, 0), ReminderDate(-253'402'300'799, 0));
  // Midnight UTC on 1 January 2026 in UTC+3, and a day earlier in UTC−5:30.
  constexpr int64_t kNewYear = 1'767'225'600;
  // 180 minutes after midnight is 03:00 on the same day; 330 minutes before it is 18:30 on the day
  // before.
  EXPECT_EQ(ReminderDate(kNewYear, 180), "01.01.2026");
  EXPECT_EQ(ReminderTime(kNewYear, 180), "03:00");
  EXPECT_EQ(ReminderDate(kNewYear, -330), "31.12.2025");
  EXPECT_EQ(ReminderTime(kNewYear, -330), "18:30");
  Reminder r{.ServerID = "s", .ID = "r", .Text = "Созвон", .DueAt = kNewYear, .OffsetMinutes = 180};
  EXPECT_EQ(ReminderToastBody(r, "Стенд"), "Созвон\nСтенд · 01.01.2026 03:00 · UTC+3");
  const WallTime w = r.WallTime();
  EXPECT_EQ(w.unix_seconds, kNewYear);
  // The record keeps minutes and the wall time wants seconds, so 180 becomes 10800.
  EXPECT_EQ(w.offset_seconds, 180 * 60);
  // The key is the server, a NUL byte, the reminder, a colon and the operation, which is empty
  // here. The length 4 is passed because the string would otherwise end at the NUL.
  EXPECT_EQ(r.NoticeKey(), std::string("s\0r:", 4));
}

TEST(ReminderRecords, ReadsTheFormsDateAndTime) {
  constexpr int64_t kNewYear = 1'767'225'600;
  struct Case {
    const char* date;
    const char* time;
    int64_t offset;
    // No value means that the form's text was refused.
    std::optional<int64_t> want;
  };
  // The first row takes 180 minutes off 03:00 and the third adds 330 to 18:30, and both reach
  // midnight UTC on 1 January 2026. 29 February is taken in 2028, a leap year, and refused in
  // 2027.
  const Case cases[] = {
      {"01.01.2026", "03:00", 180, kNewYear},
      {"01.01.2026", "3:00", 180, kNewYear},  // one-digit hours
      {"31.12.2025", "18:30", -330, kNewYear},
      {"29.02.2028", "00:00", 0, 1'835'395'200},
      {"31.02.2026", "10:00", 0, std::nullopt},  // no such day
      {"29.02.2027", "10:00", 0, std::nullopt},
      {"1.01.2026", "10:00", 0, std::nullopt},  // day needs two digits
      {"01.1.2026", "10:00", 0, std::nullopt},
      {"01.01.26", "10:00", 0, std::nullopt},
      {"01-01-2026", "10:00", 0, std::nullopt},
      {"01.13.2026", "10:00", 0, std::nullopt},
      {"00.01.2026", "10:00", 0, std::nullopt},
      {"01.01.2026", "24:00", 0, std::nullopt},
      {"01.01.2026", "10:60", 0, std::nullopt},
      {"01.01.2026", "10:5", 0, std::nullopt},  // minutes need two digits
      {"01.01.2026", "100:05", 0, std::nullopt},
      {"01.01.2026", "10:05 ", 0, std::nullopt},  // nothing after the minutes
      {"01.01.2026", "", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseReminderTime(c.date, c.time, c.offset), c.want) << c.date << " " << c.time;
  }
}

TEST(ReminderRecords, ReplyListsAndTheirStoredForm) {
  // A reply counts as a list only with a numeric revision and a real array. Empty text, null, a
  // missing or null array and a revision in quotes are all refused.
  EXPECT_FALSE(DecodeReminderSnapshot(""));
  EXPECT_FALSE(DecodeReminderSnapshot("null"));
  EXPECT_FALSE(DecodeReminderSnapshot(R"({"revision":3})"));
  EXPECT_FALSE(DecodeReminderSnapshot(R"({"revision":3,"reminders":null})"));
  EXPECT_FALSE(DecodeReminderSnapshot(R"({"revision":"3","reminders":[]})"));
  // The key is written "Revision" here and is still found. An empty array is a valid list, unlike
  // a missing one.
  auto empty = DecodeReminderSnapshot(R"({"Revision":3,"reminders":[]})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Revision, 3);
  EXPECT_TRUE(empty->Reminders.empty());

  // The server's ID is not part of the stored form, so it is cleared below before the two
  // snapshots are compared. An empty thread and a zero firing time are left out of the text too.
  ReminderSnapshot s{7, {Reminder{.ServerID = "dropped", .ID = "a", .Text = "x", .DueAt = 5, .Status = "pending"}}};
  const Json stored = ReminderSnapshotJson(s);
  EXPECT_EQ(WriteJson(stored),
            R"({"revision":7,"reminders":[{"id":"a","text":"x","dueAt":5,"offsetMinutes":0,"status":"pending",)"
            R"("revision":0,"operationId":""}]})");
  s.Reminders[0].ServerID.clear();
  EXPECT_EQ(ReminderSnapshotOf(stored), s);

  const std::string id = NewReminderID();
  EXPECT_EQ(id.size(), 32u);
  // npos means that no character other than a lowercase hex digit was found.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id, NewReminderID());
}

// A notifier that also raises reminder toasts, clicked at once unless the
// clicks are held for later.
class RichNotifier : public testing::LiveNotifier, public reminderNotifier {
 public:
  // The toast is recorded first, and the click runs after mu_ is released, so an opener that asks
  // this notifier something does not block on its lock.
  void NotifyReminder(std::string_view title, std::string_view body, std::function<void()> on_click) override {
    {
      std::lock_guard lock(mu_);
      reminders.push_back({std::string(title), std::string(body)});
      if (hold_) {
        held_.push_back(std::move(on_click));
        return;
      }
    }
    on_click();
  }
  std::vector<std::pair<std::string, std::string>> Reminders() {
    std::lock_guard lock(mu_);
    return reminders;
  }
  // Holds the clicks of toasts raised from now on; those raised earlier have already run theirs.
  void HoldClicks() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // The held clicks are swapped out under the lock and run without it, so each runs once even if
  // this is called again.
  void ClickHeld() {
    std::vector<std::function<void()>> clicks;
    {
      std::lock_guard lock(mu_);
      clicks.swap(held_);
    }
    for (auto& click : clicks) click();
  }

 private:
  // Guards the three fields below, which the core may fill from another thread while a test reads
  // them.
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> reminders;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
};

// Builds a reminder due one hour before the fake now, at 21:13 UTC, which the offset of 180
// minutes shows as 00:13 on 15.11.2023. ServerID stays empty, as in a list from the agent.
Reminder fired(std::string id, std::string op, int64_t fired_at, std::string thread = "") {
  return Reminder{.ID = std::move(id), .Text = "Позвонить", .ThreadID = std::move(thread), .DueAt = kNow - 3600,
                  .OffsetMinutes = 180, .Status = "fired", .Revision = 2, .OperationID = std::move(op),
                  .FiredAt = fired_at};
}

// The reply uses the same writer as the stored form, so it names no server; the core has to know
// that from the call.
Json listOf(int64_t revision, const std::vector<Reminder>& list) {
  return ReminderSnapshotJson(ReminderSnapshot{revision, list});
}

// Adds to the live fixture a notifier that takes reminder toasts and an opener that notes which
// reminder a click opened. Stored, RecordedError and Opened return copies taken under the matching
// lock, so their results may be used without one.
class RemindersTest : public testing::LiveTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so that the core is made with this notifier; the opener can only
    // be given afterwards, once core_ exists.
    notifier_ = rich_;
    LiveTest::SetUp();
    core_->SetReminderOpener([this](const std::string& s, const std::string& r) {
      std::lock_guard lock(mu_);
      opened_.push_back(s + "/" + r);
    });
  }
  // Revision -1 stands for no entry at all, which differs from an empty list stored at some
  // revision.
  ReminderSnapshot Stored() {
    std::shared_lock lock(core_->Mu);
    auto it = core_->state.Reminders.find(kServer);
    return it == core_->state.Reminders.end() ? ReminderSnapshot{-1, {}} : ReminderSnapshotOf(it->second);
  }
  // A missing entry and an empty message both read as empty text.
  std::string RecordedError() {
    std::shared_lock lock(core_->Mu);
    auto it = core_->reminderErrors.find(kServer);
    return it == core_->reminderErrors.end() ? "" : it->second;
  }
  // Plants a message so that a test can see whether a call clears it, replaces it or leaves it
  // alone.
  void SetError(std::string text) {
    std::unique_lock lock(core_->Mu);
    core_->reminderErrors[kServer] = std::move(text);
  }
  // The outcome is in the state when this returns, so Stored may be read at once. Toasts come
  // later and have to be waited for.
  Status List() { return core_->reminderCall(kServer, kMethodRemindersList, Json::object()); }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

  std::shared_ptr<RichNotifier> rich_ = std::make_shared<RichNotifier>();
  // Guards opened_, since a click may reach the opener from another thread.
  std::mutex mu_;
  std::vector<std::string> opened_;
};

TEST_F(RemindersTest, RevisionRuleOfReceivedLists) {
  const Reminder a{.ID = "a", .Text = "A", .DueAt = kNow + 60, .Status = "pending", .Revision = 1};
  const Reminder b{.ID = "b", .Text = "B", .DueAt = kNow + 90, .Status = "pending", .Revision = 1};
  // The stored fields describe the state after the step, and the steps build on one another, so
  // their order matters.
  struct Step {
    int64_t revision;
    std::vector<Reminder> list;
    bool ok;
    int64_t stored_revision;
    std::vector<Reminder> stored;
  };
  const Step steps[] = {
      {5, {a}, true, 5, {a}},   // first list
      {5, {}, true, 5, {}},     // an equal revision replaces, even with nothing
      {4, {b}, false, 5, {}},   // an older list changes nothing and is not a success
      {6, {a, b}, true, 6, {a, b}},
  };
  for (const Step& s : steps) {
    agent_.Result(std::string(kMethodRemindersList), listOf(s.revision, s.list));
    SetError("старая ошибка");
    const Status st = List();
    EXPECT_EQ(bool(st), s.ok) << s.revision;
    if (!s.ok) {
      EXPECT_EQ(st.error().Message(), kReminderStaleList);
      EXPECT_EQ(RecordedError(), "старая ошибка") << "an older list leaves the recorded error";
    } else {
      EXPECT_EQ(RecordedError(), "") << "an applied list clears the error";
    }
    EXPECT_EQ(Stored(), (ReminderSnapshot{s.stored_revision, s.stored})) << s.revision;
  }
  // A put answered with an older list is reported, not taken as saved.
  agent_.Result(std::string(kMethodRemindersPut), listOf(3, {a}));
  // The server's ID chooses where the put goes. It does not travel in the request, as the expected
  // text below shows.
  Reminder put = a;
  put.ServerID = kServer;
  const Status st = core_->SaveReminder(put);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), kReminderStaleList);
  // The answer had revision 3, below the stored 6, so the list from the last step stays.
  EXPECT_EQ(Stored().Revision, 6);
  const std::vector<Json> calls = agent_.Calls(std::string(kMethodRemindersPut));
  ASSERT_EQ(calls.size(), 1u);
  // The put writes the thread even when it is empty, unlike the stored form of a reminder.
  EXPECT_EQ(WriteJson(calls[0]), R"({"id":"a","text":"A","threadId":"","dueAt":1700000060,"offsetMinutes":0,)"
                                 R"("revision":1,"operationId":""})");
}

TEST_F(RemindersTest, FailedCallsAndWhatTheyRecord) {
  // Stores revision 2 first, so that a bad reply claiming revision 9 would show if any part of it
  // were taken.
  agent_.Result(std::string(kMethodRemindersList), listOf(2, {}));
  ASSERT_TRUE(List());
  struct Case {
    const char* name;
    AgentAnswer answer;
    std::string text;
  };
  const Case cases[] = {
      {"no list", AgentAnswer::Ok(Json{{"revision", 9}}), std::string(kReminderBadList)},
      {"null list", AgentAnswer::Ok(Json{{"revision", 9}, {"reminders", nullptr}}), std::string(kReminderBadList)},
      {"null result", AgentAnswer::Ok(Json()), std::string(kReminderBadList)},
      {"error reply", AgentAnswer::Err(-32000, "нет хранилища"), "нет хранилища"},
  };
  for (const Case& c : cases) {
    // The answer is copied into the handler, which stays with the agent after the table of cases
    // is gone.
    agent_.Handle(std::string(kMethodRemindersCancel), [a = c.answer](const Json&) { return a; });
    SetError("");
    const Status st = core_->reminderCall(kServer, kMethodRemindersCancel, Json{{"id", "a"}});
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Message(), c.text) << c.name;
    // The caller gets the exact failure, the agent's own message included, while the text recorded
    // for the server is the general kReminderLoadError.
    EXPECT_EQ(RecordedError(), kReminderLoadError) << c.name;
    EXPECT_EQ(Stored().Revision, 2) << c.name;
  }

  // Unknown server and a server that is not online: returned, not recorded.
  SetError("");
  EXPECT_EQ(core_->reminderCall("nope", kMethodRemindersList, Json::object()).error().Message(), kReminderNoServer);
  {
    std::unique_lock lock(core_->Mu);
    core_->hosts.at(kServer)->Status = HostReconnecting;
  }
  Reminder r{.ServerID = kServer, .ID = "n", .Text = "x", .DueAt = kNow + 60};
  EXPECT_EQ(core_->SaveReminder(r).error().Message(), kReminderOffline);
  EXPECT_EQ(RecordedError(), "");
  // The save was refused before anything was sent to the agent.
  EXPECT_TRUE(agent_.Calls(std::string(kMethodRemindersPut)).empty());
}

TEST_F(RemindersTest, AListFromAReplacedConnectionIsDropped) {
  // The generation changes while the call is under way, so the reply reaches a core that already
  // counts another connection.
  agent_.Handle(std::string(kMethodRemindersList), [this](const Json&) {
    {
      std::unique_lock lock(core_->Mu);
      core_->hosts.at(kServer)->Generation = 2;
    }
    return AgentAnswer::Ok(listOf(1, {fired("f", "op", kNow)}));
  });
  const Status st = List();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), kReminderLinkChanged);
  // The reply held a reminder fired just now. Nothing is stored, no error is recorded and no
  // notice mark is left, so a later list can still announce it.
  EXPECT_EQ(Stored().Revision, -1);
  EXPECT_EQ(RecordedError(), "");
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->state.ReminderNotified.empty());
}

TEST_F(RemindersTest, FiredRemindersAreMarkedOnceAndAnnouncedWhenRecent) {
  AddThread("hidden", Json{{"cwd", "/secret"}});
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Hidden.push_back(ProjectKey(kServer, "/secret"));
  }
  // All but the last have fired, so five marks are expected but only two toasts: for an hour ago
  // and ten minutes ahead. Eight days ago is too old, and a firing time of 0 does not count as
  // recent.
  const std::vector<Reminder> list = {
      fired("recent", "op1", kNow - 3600),
      fired("future", "op1", kNow + 600),        // a firing time ahead counts as recent
      fired("old", "op1", kNow - 8 * 86400),     // marked, not announced
      fired("nofire", "op1", 0),                 // marked, not announced
      fired("hidden", "op1", kNow - 60, "hidden"),  // announced to nobody: hidden project
      Reminder{.ID = "pending", .Text = "Позже", .DueAt = kNow + 60, .Status = "pending"},
  };
  agent_.Result(std::string(kMethodRemindersList), listOf(1, list));
  ASSERT_TRUE(List());
  ASSERT_TRUE(Eventually([&] { return rich_->Reminders().size() == 2; }));
  // Both toasts have the same text and due time, so it does not matter which of them came first.
  EXPECT_EQ(rich_->Reminders()[0].first, kReminderToastTitle);
  EXPECT_EQ(rich_->Reminders()[0].second, "Позвонить\nСервер · 15.11.2023 00:13 · UTC+3");
  ASSERT_TRUE(Eventually([&] { return Opened().size() == 2; }));
  std::vector<std::string> opened = Opened();
  // Sorted because the clicks may arrive in either order.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"s1/future", "s1/recent"}));
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->state.ReminderNotified.size(), 5u);
    for (const char* id : {"recent", "future", "old", "nofire", "hidden"}) {
      // The NUL is appended as a char, which keeps it in the key; as a string literal it would add
      // nothing.
      EXPECT_TRUE(core_->state.ReminderNotified.contains(std::string(kServer) + '\0' + id + ":op1")) << id;
    }
    // The hidden project's reminder is not listed either.
    std::vector<std::string> visible;
    for (const Reminder& r : core_->Reminders()) visible.push_back(r.ID);
    // The fired reminders share one due time and so come in order of ID; the pending one is due
    // later and comes last.
    EXPECT_EQ(visible, (std::vector<std::string>{"future", "nofire", "old", "recent", "pending"}));
  }
  // The marks were on disk before the toasts.
  EXPECT_NE(testing::ReadFileText(core_->path()).find("op1"), std::string::npos);

  // The same list again announces nothing; the agent firing it again under
  // another operation does.
  ASSERT_TRUE(List());
  std::vector<Reminder> again = list;
  // The operation is part of the mark's key, so "recent" under op2 has no mark yet.
  again[0].OperationID = "op2";
  agent_.Result(std::string(kMethodRemindersList), listOf(2, again));
  ASSERT_TRUE(List());
  ASSERT_TRUE(Eventually([&] { return rich_->Reminders().size() == 3; }));
  // The wait above ends as soon as the third toast is there; settling first gives a surplus one
  // time to appear.
  Settle();
  EXPECT_EQ(rich_->Reminders().size(), 3u);
  // Where the notifier can raise reminder toasts, no plain toast is shown beside them.
  EXPECT_TRUE(notifier_->Toasts().empty());
}

// A toast raised before the interface gave the opener (the connection may
// list the reminders while the window is still being made) opens its
// reminder when clicked later.
TEST_F(RemindersTest, AToastRaisedBeforeTheOpenerOpensThroughIt) {
  // Takes away the opener that SetUp gave, so the toast is raised while there is none.
  core_->SetReminderOpener(nullptr);
  rich_->HoldClicks();
  agent_.Result(std::string(kMethodRemindersList), listOf(1, {fired("early", "op1", kNow - 60)}));
  ASSERT_TRUE(List());
  ASSERT_TRUE(Eventually([&] { return rich_->Reminders().size() == 1; }));
  core_->SetReminderOpener([this](const std::string& s, const std::string& r) {
    std::lock_guard lock(mu_);
    // The prefix tells this opener's notes from those of the one set in SetUp.
    opened_.push_back("later:" + s + "/" + r);
  });
  // The opener is looked up when the click comes, not when the toast is raised. The clicks run on
  // this thread, so the result can be read without waiting.
  rich_->ClickHeld();
  EXPECT_EQ(Opened(), (std::vector<std::string>{"later:s1/early"}));
}

TEST_F(RemindersTest, VisibleRemindersAreOrderedAcrossServers) {
  {
    std::unique_lock lock(core_->Mu);
    Server s2;
    // s0 is added after s1, so the order of the configured servers differs from the order of their
    // IDs.
    s2.ID = "s0";
    s2.Name = "Второй";
    core_->state.Servers.push_back(s2);
  }
  auto pending = [](std::string id, int64_t due) {
    return Reminder{.ID = std::move(id), .Text = "x", .DueAt = due, .Status = "pending"};
  };
  RemindersTestPeer::Apply(*core_, kServer, 1, {pending("b", 100), pending("a", 100), pending("c", 50)});
  RemindersTestPeer::Apply(*core_, "s0", 1, {pending("z", 100)});
  // Due at 10, it would come first in the list if reminders of unknown servers were shown.
  RemindersTestPeer::Apply(*core_, "gone", 1, {pending("y", 10)});  // not a configured server
  // Reminders is called here with Mu already held by the caller.
  std::shared_lock lock(core_->Mu);
  std::vector<std::string> order;
  for (const Reminder& r : core_->Reminders()) order.push_back(r.ServerID + "/" + r.ID);
  // The due time decides first, which puts s1/c at 50 in front. Among those due at 100 the
  // server's ID comes before the reminder's, so s0/z precedes s1/a.
  EXPECT_EQ(order, (std::vector<std::string>{"s1/c", "s0/z", "s1/a", "s1/b"}));
}

TEST_F(RemindersTest, WithoutReminderToastsAPlainToastIsShown) {
  // A core whose notifier has no reminder toast.
  auto plain = std::make_shared<testing::LiveNotifier>();
  // A folder of its own keeps this core's saved state apart from that of the fixture's core.
  auto opened = Core::Open(nullptr, plain, OpenOptions{&clock_, dir_ + "/plain"});
  ASSERT_TRUE(opened);
  std::unique_ptr<Core> c = std::move(*opened);
  AttachServer(*c);
  agent_.Result(std::string(kMethodRemindersList), listOf(1, {fired("r", "op", kNow - 10)}));
  ASSERT_TRUE(c->reminderCall(kServer, kMethodRemindersList, Json::object()));
  ASSERT_TRUE(Eventually([&] { return plain->Toasts().size() == 1; }));
  EXPECT_EQ(plain->Toasts()[0],
            (std::pair<std::string, std::string>{"Напоминание Nolt", "Позвонить\nСервер · 15.11.2023 00:13 · UTC+3"}));
  // The fixture knows nothing of this second core, so the test shuts it down itself.
  c->Shutdown();
}

TEST_F(RemindersTest, RemovingAServerForgetsItsReminders) {
  RemindersTestPeer::Apply(*core_, kServer, 1, {fired("r", "op", kNow - 10)});
  // Gives the server a recorded error besides its list, so that the removal has both to clear.
  SetError("x");
  core_->Remove(kServer);
  std::shared_lock lock(core_->Mu);
  EXPECT_TRUE(core_->state.Reminders.empty());
  // The notice marks carry the server's ID in their keys and must go with it.
  EXPECT_TRUE(core_->state.ReminderNotified.empty());
  EXPECT_TRUE(core_->reminderErrors.empty());
}

}  // namespace
}  // namespace nolt::core
