// The reminders and archive screens laid out headless over a detached core:
// the form's check, what the list shows, the form's defaults and operation
// identifiers, the toast's target, and the archive's lists and restore.
#include <chrono>
#include <mutex>
#include <thread>

#include <optional>

#include <gtest/gtest.h>

#include "base/text/strings.h"
#include "core/core.h"
#include "ui/chat/chat_state.h"
#include "ui/screens/ui_archive_pane.h"
#include "ui/screens/ui_reminders_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::Press;
using testing::Release;

// The fixture's fake now: 2024-01-01 00:00:00 UTC.
constexpr int64_t kNow = 1'704'067'200;

// The check is a pure function of the reminder, the three fields and the given time, so a table
// covers it without an app or a clock.
TEST(ReminderFormCheck, AcceptsOnlyTextServerAndAFutureTime) {
  // Offset 0 makes the typed times UTC, whatever the zone of the machine.
  const core::Reminder value{.ServerID = "s", .ID = "r", .OffsetMinutes = 0};
  const std::string max(300, 'x');
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, so this is 600 bytes but 300 characters; it passes
  // because the limit counts characters.
  for (int i = 0; i < 300; ++i) cyrillic += "ж";
  struct Case {
    const char* name;
    std::string text, date, time;
    std::string server = "s";
    bool ok;
  };
  // The given time is midnight, so "00:01" is 60 seconds ahead and passes, while "00:00" equals it
  // and fails: the due time must be strictly later. Spaces around a field are dropped and "0:01"
  // is a valid time, but a tab or a line feed inside the text is refused.
  const Case cases[] = {
      {"a minute ahead", "Созвон", "01.01.2024", "00:01", "s", true},
      {"now", "Созвон", "01.01.2024", "00:00", "s", false},
      {"past", "Созвон", "31.12.2023", "23:59", "s", false},
      {"trimmed fields", "  Созвон  ", " 01.01.2024 ", " 0:01 ", "s", true},
      {"empty text", "", "02.01.2024", "10:00", "s", false},
      {"only spaces", "   ", "02.01.2024", "10:00", "s", false},
      {"300 characters", max, "02.01.2024", "10:00", "s", true},
      {"300 Cyrillic letters", cyrillic, "02.01.2024", "10:00", "s", true},
      {"301 characters", max + "y", "02.01.2024", "10:00", "s", false},
      {"a tab inside", "a\tb", "02.01.2024", "10:00", "s", false},
      {"a line feed inside", "a\nb", "02.01.2024", "10:00", "s", false},
      {"no such day", "Созвон", "31.02.2026", "10:00", "s", false},
      {"no server", "Созвон", "02.01.2024", "10:00", "", false},
  };
  for (const Case& c : cases) {
    core::Reminder v = value;
    v.ServerID = c.server;
    const auto got = checkReminderForm(v, c.text, c.date, c.time, kNow);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (got) {
      // An accepted reminder holds the trimmed text and not the typed one.
      EXPECT_EQ(got->Text, std::string(TrimSpace(c.text))) << c.name;
    }
  }
  const auto ahead = checkReminderForm(value, "Созвон", "01.01.2024", "03:00", kNow);
  core::Reminder in3 = value;
  // At 180 minutes 03:30 on the form is 00:30 UTC, so the due time lies 1800 seconds after kNow;
  // read as UTC it would be 12600.
  in3.OffsetMinutes = 180;
  const auto zoned = checkReminderForm(in3, "Созвон", "01.01.2024", "03:30", kNow);
  ASSERT_TRUE(ahead && zoned);
  EXPECT_EQ(ahead->DueAt, kNow + 3 * 3600);
  EXPECT_EQ(zoned->DueAt, kNow + 1800) << "read in the form's own offset";
  // The parts are server, text, dialogue, due time and offset. The empty dialogue leaves two
  // slashes together, and 1704078000 is kNow plus 10800. The identifier "r" is not part of it.
  EXPECT_EQ(reminderSignature(*ahead), "s/Созвон//1704078000/0");
}

// The state holds two servers, and their order matters: the form takes the first one, srv-a, when
// no filter is set.
core::State OneServer() {
  core::State s;
  core::Server a;
  a.ID = "srv-a";
  a.Name = "Альфа";
  core::Server b = a;
  b.ID = "srv-b";
  b.Name = "Бета";
  s.Servers = {a, b};
  return s;
}

// Due times are Unix seconds and the offset is 0, so shown times read as UTC. Tests that need a
// fired or cancelled reminder overwrite the status.
core::Reminder pending(std::string id, int64_t due, std::string text = "Позвонить") {
  return core::Reminder{.ID = std::move(id), .Text = std::move(text), .DueAt = due, .OffsetMinutes = 0,
                        .Status = "pending", .Revision = 1, .OperationID = "op"};
}

// No peer takes part: the tests write the core's state directly under its mutex and then draw a
// frame to see it. Open comes first, because it creates the app and the core that the other
// helpers use.
class RemindersScreenTest : public AppFixture {
 protected:
  void Open(core::State state, std::string_view screen = kScreenReminders) {
    Make(std::move(state));
    app_->screen = std::string(screen);
    // The hook looks at the screen name on each frame, so a test may change screens without
    // setting it again.
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      return app_->screen == kScreenArchive ? archivePane(*app_, c) : remindersPane(*app_, c);
    };
    // The first frame lays out the controls, so a click can follow Open at once.
    Frame();
  }
  void Store(const std::string& server, std::vector<core::Reminder> list) {
    std::unique_lock lock(core_->Mu);
    // Replaces the server's whole list with a snapshot at list revision 1, in the stored JSON
    // form.
    core_->state.Reminders[server] = core::ReminderSnapshotJson(core::ReminderSnapshot{1, std::move(list)});
  }
  void Online(const std::string& server) {
    std::unique_lock lock(core_->Mu);
    // The host counts as online but has no client behind it, so the screens show it as connected
    // while a request to it still fails.
    auto h = std::make_shared<core::Host>();
    h->Status = core::HostOnline;
    core_->hosts[server] = h;
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  std::vector<std::string> Texts() const { return testing::Texts(*app_); }
  bool ClickTag(const void* tag) {
    return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); });
  }
  // Frames until cond holds, then one more, so that the last frame shows
  // the state cond saw (its controls are the ones the next click finds).
  bool FramesUntil(const std::function<bool()>& cond) {
    if (!testing::FramesUntil(cond, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); })) return false;
    Frame();
    return true;
  }
  std::string Err() {
    // The save finishes in the background, so its error and busy flag are read under the app's
    // mutex.
    std::lock_guard lock(app_->mu);
    return app_->reminders.err;
  }
  bool Busy() {
    std::lock_guard lock(app_->mu);
    return app_->reminders.busy;
  }
  // Valid only while a form is open. A reference from it does not survive closing the form, so
  // tests call it anew each time.
  ReminderForm& Form() { return *app_->reminders.form; }
};

TEST_F(RemindersScreenTest, WithoutServersNothingCanBeAdded) {
  Open({});
  EXPECT_TRUE(Shows("Предстоящие · 0"));
  EXPECT_TRUE(Shows("Сработавшие"));
  EXPECT_TRUE(Shows("Предстоящих напоминаний пока нет"));
  EXPECT_TRUE(Shows("Список сохраняется после перезапуска"));
  EXPECT_FALSE(ClickTag(&app_->reminders.add)) << "the add button takes no clicks";
  EXPECT_FALSE(app_->reminders.form);
}

TEST_F(RemindersScreenTest, OfflineServersShowTheirStoredList) {
  Open(OneServer());
  Store("srv-a", {pending("r1", kNow + 7200, "Проверить сборку")});
  // srv-a is left without a host, which is what makes it offline, so the notice is expected for it
  // and not for srv-b.
  Online("srv-b");
  Frame();
  EXPECT_TRUE(Shows("Альфа: нет связи. Показан сохранённый список."));
  EXPECT_FALSE(Shows("Бета: нет связи. Показан сохранённый список."));
  EXPECT_TRUE(Shows("Проверить сборку"));
  EXPECT_TRUE(Shows("Предстоящие · 1"));
  // kNow is midnight UTC, so 7200 seconds later reads 02:00 at offset 0.
  EXPECT_TRUE(Shows("02:00 · UTC+0"));
  Online("srv-a");
  Frame();
  EXPECT_FALSE(Shows("Альфа: нет связи. Показан сохранённый список."));
  {
    std::unique_lock lock(core_->Mu);
    // A load error is shown even for an online server, and the stored list stays visible beneath
    // it.
    core_->reminderErrors["srv-a"] = std::string(core::kReminderLoadError);
  }
  Frame();
  EXPECT_TRUE(Shows("Альфа: " + std::string(core::kReminderLoadError)));
  EXPECT_TRUE(Shows("Проверить сборку"));
}

TEST_F(RemindersScreenTest, ANewReminderStartsAnHourAheadOnTheFilteredServer) {
  Open(OneServer());
  app_->serverFilter = "srv-b";
  ASSERT_TRUE(ClickTag(&app_->reminders.add));
  ASSERT_TRUE(app_->reminders.form);
  // A new reminder uses the machine's own zone, so the expected date and time are computed from
  // the same offset and not written out.
  const int64_t offset = localOffsetMinutes(kNow);
  EXPECT_EQ(Form().value.ServerID, "srv-b");
  EXPECT_EQ(Form().value.DueAt, kNow + 3600);
  EXPECT_EQ(Form().value.Revision, 0);
  EXPECT_EQ(Form().date.Text(), core::ReminderDate(kNow + 3600, offset));
  EXPECT_EQ(Form().clock.Text(), core::ReminderTime(kNow + 3600, offset));
  EXPECT_EQ(Form().value.ID.size(), 32u);
  EXPECT_TRUE(Shows("Новое напоминание"));
  EXPECT_TRUE(Shows("Часовой пояс: " + core::ReminderZone(offset)));
  // A chooser shows its value, an ideographic space and a down arrowhead as one text.
  EXPECT_TRUE(Shows("Бета\u3000\u2304"));
  EXPECT_TRUE(Shows("Без диалога\u3000\u2304"));

  // The focus is checked after one more frame, not in the one that opened the form.
  Frame();
  EXPECT_TRUE(Form().text.Focused()) << "the form opens in its first field";

  // Without a filter the first server is taken.
  app_->serverFilter.clear();
  // Going back drops the form, so the next add builds a new one and picks the server again.
  ASSERT_TRUE(ClickTag(&app_->reminders.back));
  ASSERT_TRUE(ClickTag(&app_->reminders.add));
  EXPECT_EQ(Form().value.ServerID, "srv-a");
}

TEST_F(RemindersScreenTest, ARetryOfUnchangedContentKeepsItsOperation) {
  Open(OneServer());
  ASSERT_TRUE(ClickTag(&app_->reminders.add));
  // An empty text is refused by the check, nothing starts.
  ASSERT_TRUE(ClickTag(&app_->reminders.save));
  // The check runs within the click, so the error is there at once and no wait is needed.
  EXPECT_EQ(Err(), kReminderFormInvalid);
  Frame();
  EXPECT_TRUE(Shows(kReminderFormInvalid));
  EXPECT_FALSE(Busy());

  Form().text.SetText("Созвон");
  ASSERT_TRUE(ClickTag(&app_->reminders.save));
  // This save passes the check and runs in the background. No server has a host here, so it ends
  // with the offline error.
  ASSERT_TRUE(FramesUntil([&] { return !Busy(); }));
  EXPECT_EQ(Err(), core::kReminderOffline);
  Frame();
  EXPECT_TRUE(Shows(core::kReminderOffline));
  ASSERT_TRUE(app_->reminders.form) << "a failed save keeps the form";
  // A copy, since the form's value may be rewritten by the saves that follow.
  const std::string first = Form().value.OperationID;
  ASSERT_TRUE(ClickTag(&app_->reminders.save));
  ASSERT_TRUE(FramesUntil([&] { return !Busy(); }));
  // With text, server, dialogue and time unchanged the operation stays the same, so a repeated
  // request can be recognised as the same one.
  EXPECT_EQ(Form().value.OperationID, first);

  // One changed field is enough: the due time moves from kNow + 3600 to kNow + 7200, so the save
  // counts as a new operation.
  Form().clock.SetText(core::ReminderTime(kNow + 7200, localOffsetMinutes(kNow)));
  ASSERT_TRUE(ClickTag(&app_->reminders.save));
  ASSERT_TRUE(FramesUntil([&] { return !Busy(); }));
  EXPECT_NE(Form().value.OperationID, first);
  EXPECT_EQ(Form().text.Text(), "Созвон") << "the input stays";
}

TEST_F(RemindersScreenTest, EditingKeepsTheServerZoneAndRevision) {
  core::State st = OneServer();
  Open(st);
  core::Reminder r = pending("r1", kNow + 7200, "Релиз");
  // 345 minutes is 5 hours 45 minutes, an offset that differs from UTC and from most machines'
  // zones, so a form that fell back to the local zone would show.
  r.OffsetMinutes = 345;
  r.Revision = 3;
  Store("srv-b", {r});
  Frame();
  // The row is created by the frame above, so looking it up any earlier would throw.
  ReminderRow& row = *app_->reminders.rows.at(reminderKey("srv-b", "r1"));
  ASSERT_TRUE(ClickTag(&row.more));
  EXPECT_EQ(app_->reminders.menu, reminderKey("srv-b", "r1"));
  ASSERT_TRUE(ClickTag(&row.edit));
  Frame();
  ASSERT_TRUE(app_->reminders.form);
  EXPECT_TRUE(Shows("Изменить напоминание"));
  EXPECT_TRUE(Shows("Часовой пояс: UTC+5:45"));
  // The form carries the stored revision on, where a new reminder would have 0.
  EXPECT_EQ(Form().value.Revision, 3);
  EXPECT_EQ(Form().text.Text(), "Релиз");
  // 02:00 UTC at this offset is 07:45.
  EXPECT_EQ(Form().clock.Text(), core::ReminderTime(kNow + 7200, 345));
  // The stored operation belongs to the earlier change, so an edit must not send it again.
  EXPECT_NE(Form().value.OperationID, "op");
  EXPECT_FALSE(ClickTag(&Form().server)) << "the server chooser is disabled";
  EXPECT_FALSE(Form().serverOpen);
}

TEST_F(RemindersScreenTest, ChoosingAnotherServerUnbindsTheDialogue) {
  Open(OneServer());
  {
    std::unique_lock lock(core_->Mu);
    core::Thread t;
    t.ServerID = "srv-a";
    t.Data = Json{{"id", "t1"}, {"name", "Сборка"}};
    // The map's key and the thread's own server and identifier must agree, as the chooser offers
    // the dialogues of the form's server.
    core_->Threads[core::ThreadKey("srv-a", "t1")] = t;
  }
  ASSERT_TRUE(ClickTag(&app_->reminders.add));
  ASSERT_TRUE(ClickTag(&Form().thread));
  ASSERT_TRUE(Shows("Сборка"));
  // Servers and dialogues share one map of choices, told apart by the prefixes "thread:" and
  // "server:".
  ASSERT_TRUE(ClickTag(&Form().choices.at("thread:t1")));
  EXPECT_EQ(Form().value.ThreadID, "t1");
  Frame();
  EXPECT_TRUE(Shows("Сборка\u3000\u2304"));
  ASSERT_TRUE(ClickTag(&Form().server));
  ASSERT_TRUE(ClickTag(&Form().choices.at("server:srv-b")));
  EXPECT_EQ(Form().value.ServerID, "srv-b");
  // A thread identifier means something only on its own server, so choosing another server has to
  // clear it.
  EXPECT_EQ(Form().value.ThreadID, "");
  Frame();
  EXPECT_TRUE(Shows("Без диалога\u3000\u2304"));
  // A bound dialogue that is no longer live.
  Form().value.ThreadID = "gone";
  // The identifier matches no thread in the core, so the form shows a general caption instead of a
  // name and keeps the binding.
  Frame();
  EXPECT_TRUE(Shows("Сохранённый диалог\u3000\u2304"));
}

// What assistive technology reads of the screen: the reminders as a list of
// items named by their text and described by when and where, the two tabs
// with the shown one selected; in the form, entries named by their captions,
// choosers saying their value and whether their choices show, the choices
// as radio buttons checked on the value.
TEST_F(RemindersScreenTest, TheListAndTheFormReadAsTheyShow) {
  Open(OneServer());
  Store("srv-a", {pending("r1", kNow + 7200, "Проверить сборку")});
  Frame();
  // The tree is taken again on each call, so every check describes the latest frame.
  const auto expect = [&](std::initializer_list<testing::WantNode> wants) { testing::ExpectNodes(app_->Access().tree(), wants); };
  RemindersState& st = app_->reminders;
  // A fatal check, because the first row is dereferenced next.
  ASSERT_EQ(st.rows.size(), 1u);
  // The address of the row's operation member identifies the list item; the text stored in it
  // plays no part.
  const void* item = &st.rows.begin()->second->operation;
  expect({
      {"the list", &st.list, Role::kList, "Напоминания", ""},
      {"the reminder", item, Role::kListItem, "Проверить сборку", "01.01.2024 02:00 · UTC+0 · Альфа", 0, &st.list},
      {"the tab shown", &st.tabs[0], Role::kTab, "Предстоящие · 1", "", kStateSelected},
      {"the other tab", &st.tabs[1], Role::kTab, "Сработавшие", "", 0},
  });
  // The reminder's actions lie inside it.
  expect({{"its actions", &st.rows.begin()->second->more, Role::kButton, "Действия напоминания", nullptr, 0, item}});

  ASSERT_TRUE(ClickTag(&st.add));
  Frame();
  expect({
      {"the text", &Form().text, Role::kTextField, "О чём напомнить", ""},
      {"the date", &Form().date, Role::kTextField, "Дата · ДД.ММ.ГГГГ", ""},
      {"the time", &Form().clock, Role::kTextField, "Время · ЧЧ:ММ", ""},
      {"the server, closed", &Form().server, Role::kButton, "Сервер: Альфа", "", kStateCollapsed},
      {"the dialogue", &Form().thread, Role::kButton, "Диалог: Без диалога", "", kStateCollapsed},
  });
  ASSERT_TRUE(ClickTag(&Form().server));
  Frame();
  // With no filter set the form took srv-a, so its radio button is the checked one. These choices
  // exist only while the chooser is expanded.
  expect({
      {"the server, open", &Form().server, Role::kButton, "Сервер: Альфа", "", kStateExpanded},
      {"the chosen server", &Form().choices.at("server:srv-a"), Role::kRadio, "Альфа", "", kStateChecked},
      {"another server", &Form().choices.at("server:srv-b"), Role::kRadio, "Бета", "", 0},
  });
}

TEST_F(RemindersScreenTest, AToastOpensTheFiredTabAtItsReminderOnce) {
  Open(OneServer());
  std::vector<core::Reminder> list;
  for (int i = 0; i < 30; ++i) {
    // Identifiers run from f100 to f129, one day further back each time: f125 is "Сработало 25",
    // due 25 days before kNow. Thirty separate days make the list longer than the window.
    core::Reminder r = pending("f" + std::to_string(100 + i), kNow - 86400 * i, "Сработало " + std::to_string(i));
    r.Status = "fired";
    r.FiredAt = r.DueAt;
    list.push_back(r);
  }
  Store("srv-a", list);

  // What the main area does with a toast's reminder.
  auto toast = [&](const std::string& id) {
    app_->screen = std::string(kScreenReminders);
    app_->reminders.history = true;
    app_->reminders.target = reminderKey("srv-a", id);
    // An open form would cover the list, so the toast closes it.
    app_->reminders.form.reset();
    return true;
  };
  ASSERT_TRUE(toast("f125"));
  Frame();
  Frame();
  const float scrolled = app_->reminders.list.scroll;
  EXPECT_GT(scrolled, 0);
  // The same reminder again does not scroll; another one does.
  app_->reminders.list.scroll = 0;
  ASSERT_TRUE(toast("f125"));
  Frame();
  Frame();
  EXPECT_EQ(app_->reminders.list.scroll, 0);
  ASSERT_TRUE(toast("f120"));
  Frame();
  Frame();
  EXPECT_GT(app_->reminders.list.scroll, 0);
  // f120 is five days newer than f125 and so stands higher in the list: the offset is above 0 but
  // smaller than before.
  EXPECT_LT(app_->reminders.list.scroll, scrolled);
}

TEST_F(RemindersScreenTest, FiredOnTheSameDayShareOneDateLineLatestFirst) {
  Open(OneServer());
  core::Reminder morning = pending("m", kNow + 9 * 3600, "Утро");
  morning.Status = "fired";
  core::Reminder evening = pending("e", kNow + 20 * 3600, "Вечер");
  evening.Status = "cancelled";
  // 30 hours after kNow is the next day. This one stays pending, so it is missing from the fired
  // tab and is the one counted as upcoming.
  core::Reminder other = pending("o", kNow + 30 * 3600, "Завтра");
  Store("srv-a", {morning, evening, other});
  app_->reminders.history = true;
  Frame();
  std::vector<std::string> shown;
  // Other texts on the screen are skipped, while those kept stay in drawing order.
  for (const std::string& t : Texts()) {
    if (t == "01.01.2024" || t == "Утро" || t == "Вечер" || t == "Завтра" || t == "Альфа · Отменено") {
      shown.push_back(t);
    }
  }
  // 20:00 comes before 09:00 under a single date line, and the cancelled reminder adds its state
  // after the server's name.
  EXPECT_EQ(shown, (std::vector<std::string>{"01.01.2024", "Вечер", "Альфа · Отменено", "Утро"}));
  EXPECT_TRUE(Shows("Предстоящие · 1"));
  // The sidebar's count is the same.
  WireReminders(*app_);
  // The hook is called with the core's mutex held for reading, as the count comes from the core's
  // state.
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(sideOf(*app_).hooks.pendingReminders(), 1u);
}

// [SECTION] Archive

class ArchiveScreenTest : public RemindersScreenTest {
 protected:
  void Archive(const std::string& server, Json data) {
    std::unique_lock lock(core_->Mu);
    core::Thread t;
    t.ServerID = server;
    t.Data = std::move(data);
    // The key is derived from the server and the "id" in the data, so both have to be set first;
    // tests find the row with the same ThreadKey.
    core_->Archived[t.Key()] = t;
  }
  std::string ArchiveErr() {
    std::lock_guard lock(app_->mu);
    return archiveState(*app_).archiveErr;
  }
};

TEST_F(ArchiveScreenTest, WithoutServersOnlyTheHintOrTheError) {
  Open({}, kScreenArchive);
  EXPECT_TRUE(Shows("Подключите сервер, чтобы открыть архив."));
  {
    std::lock_guard lock(app_->mu);
    // The error is written by hand, as a failed request would leave it, and takes the hint's
    // place.
    archiveState(*app_).archiveErr = "нет соединения с сервером";
  }
  Frame();
  EXPECT_TRUE(Shows("нет соединения с сервером"));
  EXPECT_FALSE(Shows("Подключите сервер, чтобы открыть архив."));
}

TEST_F(ArchiveScreenTest, ListsNewestFirstWithoutHiddenProjects) {
  Open(OneServer(), kScreenArchive);
  Online("srv-a");
  Archive("srv-a", Json{{"id", "old"}, {"name", "Старый"}, {"cwd", "/w/app"}, {"updatedAt", 100}});
  Archive("srv-a", Json{{"id", "new"}, {"name", "Новый"}, {"cwd", "/w/app"}, {"updatedAt", kNow - 60}});
  // With no updatedAt it sorts after the dated ones, and with no cwd it falls under the project
  // "/".
  Archive("srv-a", Json{{"id", "nodate"}, {"name", "Без даты"}});
  Archive("srv-b", Json{{"id", "hid"}, {"name", "Скрытый"}, {"cwd", "/secret"}, {"updatedAt", 5}});
  {
    std::unique_lock lock(core_->Mu);
    // Hiding goes by server and directory together, so it covers the one dialogue of srv-b and
    // nothing of srv-a.
    core_->state.Hidden.push_back(core::ProjectKey("srv-b", "/secret"));
  }
  Frame();
  std::vector<std::string> order;
  for (const std::string& t : Texts()) {
    if (t == "Альфа" || t == "Бета" || t == "Новый" || t == "Старый" || t == "Без даты" || t == "Архив пуст" ||
        t == "Нет связи с сервером" || t == "Скрытый") {
      order.push_back(t);
    }
  }
  // srv-a lists by falling updatedAt. srv-b is offline, and its only dialogue is hidden, so it
  // shows both the connection line and the empty line.
  EXPECT_EQ(order, (std::vector<std::string>{"Альфа", "Новый", "Старый", "Без даты", "Бета", "Нет связи с сервером",
                                             "Архив пуст"}));
  {
    // ProjectTitle is called on the core's state, so the mutex is held for reading meanwhile.
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(Shows(core_->ProjectTitle("srv-a", "/") + " · ")) << "no cwd: the project \"/\", no time";
  }
}

TEST_F(ArchiveScreenTest, OneRestoreAtATimeAndBackToSettings) {
  Open(OneServer(), kScreenArchive);
  Online("srv-a");
  Archive("srv-a", Json{{"id", "a1"}, {"name", "Первый"}, {"updatedAt", 2}});
  Archive("srv-a", Json{{"id", "a2"}, {"name", "Второй"}, {"updatedAt", 1}});
  Frame();
  // The first click starts a restore; the second, in the same state, is dropped.
  {
    std::lock_guard lock(app_->mu);
    // Setting the flag by hand stands for a restore in progress, so the test does not depend on
    // catching a real one midway.
    archiveState(*app_).archiveBusy = true;
  }
  restoreArchived(*app_, core::ThreadKey("srv-a", "a2"));
  // A restore that did run would fail on this host and leave an error, so an empty one shows the
  // call was dropped.
  EXPECT_EQ(ArchiveErr(), "") << "a restore while one runs does nothing";
  {
    std::lock_guard lock(app_->mu);
    archiveState(*app_).archiveBusy = false;
  }
  Frame();
  ArchiveState& s = archiveState(*app_);
  ASSERT_TRUE(ClickTag(&s.archiveRows.at(core::ThreadKey("srv-a", "a1"))->restore));
  ASSERT_TRUE(FramesUntil([&] {
    // The lock lasts for one evaluation, so the background restore and the next frame can both
    // take it.
    std::lock_guard lock(app_->mu);
    return !s.archiveBusy;
  }));
  EXPECT_EQ(ArchiveErr(), "нет соединения с сервером") << "the host has no message client";
  Frame();
  EXPECT_TRUE(Shows("нет соединения с сервером"));
  // The dialogue view's restore is the same one.
  WireArchive(*app_);
  {
    std::lock_guard lock(app_->mu);
    // The earlier restore left the very text awaited below; replacing it makes sure the wait ends
    // on the new call's own error.
    s.archiveErr = "старая";
  }
  chatState(*app_).hooks.restoreArchived(core::ThreadKey("srv-a", "a2"));
  ASSERT_TRUE(FramesUntil([&] { return ArchiveErr() == "нет соединения с сервером"; }));

  // Both screens scroll through mainList, so without a reset the settings would open partway down;
  // 40 makes that reset visible.
  app_->mainList.scroll = 40;
  ASSERT_TRUE(ClickTag(&s.archiveBack));
  EXPECT_EQ(app_->screen, kScreenSettings);
  EXPECT_EQ(app_->mainList.scroll, 0);
}

TEST_F(ArchiveScreenTest, HeaderButtonsStandApart) {
  Open(OneServer(), kScreenArchive);
  ArchiveState& s = archiveState(*app_);
  // Each stays empty if its button has no input area in the frame, which the assertion below
  // reports before the rectangles are read.
  std::optional<Rect> back, refresh;
  for (const Area& a : app_->FrameInput().areas()) {
    if (a.tag == &s.archiveBack) back = a.rect;
    if (a.tag == &s.archiveRefresh) refresh = a.rect;
  }
  ASSERT_TRUE(back && refresh);
  EXPECT_GE(refresh->x0 - back->x1, 8);  // 8 dp at 100 %
}

}  // namespace
}  // namespace nolt::ui
