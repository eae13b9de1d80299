// A preview of the reminders and archive screens over a fake model, for
// screenshots under Xvfb.
// Usage: ui_reminders_preview [--screen reminders|form|archive]
// [--theme dark|light] [--tab upcoming|fired] [--seconds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "preview_run.h"
#include "core/core.h"
#include "ui/screens/ui_archive_pane.h"
#include "ui/screens/ui_reminders_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

using namespace nolt;
using namespace nolt::ui;
using namespace std::chrono_literals;

namespace {

// Opens a window on the reminders or archive screen, filled from a made-up model held in memory.
// The command line picks the screen, theme and tab. main then builds a state with two servers and
// their reminders, moves it into a detached core, and adds hosts, a current thread and archived
// threads under the core's lock. The app is built over that core, a hook chooses the pane to draw,
// and RunWindow comes last because the model has to be in place before the window runs.
core::Server MakeServer(std::string id, std::string name) {
  core::Server s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  s.Projects = {"/srv/app", "/srv/site"};
  return s;
}

// The offset of 180 minutes is UTC+3, the same zone main uses for its midnight, so hours added to
// that midnight read as local clock times.
core::Reminder MakeReminder(std::string id, std::string text, int64_t due, std::string status,
                            std::string thread = "") {
  return core::Reminder{.ID = std::move(id), .Text = std::move(text), .ThreadID = std::move(thread), .DueAt = due,
                        .OffsetMinutes = 180, .Status = std::move(status), .Revision = 2, .OperationID = "op",
                        .FiredAt = status == "fired" ? due : 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (nolt::ui::preview::HelpAsked(argc, argv, "Usage: ui_reminders_preview [--screen reminders|form|archive] [--theme dark|light] [--tab upcoming|fired] [--seconds N]\n")) return 0;
  std::string screen = "reminders", theme = "dark", tab = "upcoming";
  int seconds = 0;
  // Arguments are read as name and value pairs. An unknown name is skipped together with its
  // value, and a last name without a value is ignored: with "--theme light --tab", argc is 4, so
  // the loop stops at i = 3 and the tab stays "upcoming".
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--screen")) screen = argv[i + 1];
    if (!std::strcmp(argv[i], "--theme")) theme = argv[i + 1];
    if (!std::strcmp(argv[i], "--tab")) tab = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // Takes the start of the current UTC day and steps back three hours. For now = 1000000 the
  // remainder is 49600, giving 950400 and then 939600, which is 21:00 UTC and so 00:00 in UTC+3.
  const int64_t today = now - now % 86400 - 3 * 3600;  // midnight in UTC+3
  core::State state;
  state.Settings.Theme = theme;
  state.Servers = {MakeServer("srv-home", "Домашний сервер"), MakeServer("srv-work", "Рабочий")};
  // The map key must equal the server's ID above. Thread "t1" links two of these reminders to the
  // thread added further down, and r2 falls due tomorrow at 15:30 in UTC+3.
  state.Reminders["srv-home"] = core::ReminderSnapshotJson(core::ReminderSnapshot{
      7,
      {MakeReminder("r1", "Проверить ночную сборку релиза", today + 86400 + 9 * 3600, "pending", "t1"),
       MakeReminder("r2", "Созвон с командой по миграции базы", today + 86400 + 15 * 3600 + 30 * 60, "pending"),
       MakeReminder("r3", "Обновить сертификаты relay", today + 3 * 86400 + 11 * 3600, "pending"),
       MakeReminder("r4", "Ответить на ревью", today + 10 * 3600, "fired", "t1"),
       MakeReminder("r5", "Забрать логи с сервера", today + 8 * 3600, "cancelled")}});
  state.Reminders["srv-work"] = core::ReminderSnapshotJson(core::ReminderSnapshot{
      3, {MakeReminder("w1", "Закрыть спринт", today + 86400 + 18 * 3600, "pending")}});
  // The variable has the namespace's name, but core::X below still finds the namespace, since
  // lookup before :: ignores variables. The state is moved from here, so it must be complete by
  // now.
  auto core = core::Core::NewDetached(std::move(state));
  {
    std::unique_lock lock(core->Mu);
    auto home = std::make_shared<core::Host>();
    home->Status = core::HostOnline;
    home->Step = "codex";
    core->hosts["srv-home"] = home;
    auto work = std::make_shared<core::Host>();
    work->Status = core::HostReconnecting;
    core->hosts["srv-work"] = work;
    core::Thread t;
    t.ServerID = "srv-home";
    t.Data = Json{{"id", "t1"}, {"name", "Сборка релиза"}, {"cwd", "/srv/app"}, {"updatedAt", now - 600}};
    core->Threads[t.Key()] = t;
    // Writes to the shared Archived map, so it may be called only while the lock above is held.
    auto archive = [&](std::string server, std::string id, std::string name, std::string cwd, int64_t at) {
      core::Thread a;
      a.ServerID = std::move(server);
      a.Data = Json{{"id", std::move(id)}, {"name", std::move(name)}, {"cwd", std::move(cwd)}, {"updatedAt", at}};
      core->Archived[a.Key()] = a;
    };
    archive("srv-home", "a1", "Разбор падений в CI", "/srv/app", now - 1800);
    archive("srv-home", "a2", "Переезд на новый relay", "/srv/site", now - 3 * 86400);
    archive("srv-home", "a3", "Черновик README", "/srv/app", now - 20 * 86400);
    archive("srv-work", "b1", "Отчёт за квартал", "/srv/app", now - 5 * 86400);
  }
  auto app = App::New(*core, EmbeddedAssets());
  WireSidebar(*app);
  // Any value but "archive", including "form", lands on the reminders screen; the form is opened
  // over it below.
  app->screen = screen == "archive" ? std::string(kScreenArchive) : std::string(kScreenReminders);
  app->reminders.history = tab == "fired";
  // The pane is chosen again on each call from app->screen, so a change of screen while the window
  // runs takes effect.
  app->hooks.mainWithDocument = [&](Ctx& c) {
    return app->screen == kScreenArchive ? archivePane(*app, c) : remindersPane(*app, c);
  };
  if (screen == "form") {
    // The form of the first upcoming reminder, its dialogue options open.
    std::shared_lock lock(core->Mu);
    const std::vector<core::Reminder> all = core->Reminders();
    auto f = std::make_shared<ReminderForm>();
    // front() needs a non-empty list, which the reminders seeded above provide. The vector is
    // const, so this is a copy and edits to the form leave the core's reminder alone.
    f->value = all.front();
    f->text.SingleLine = f->date.SingleLine = f->clock.SingleLine = true;
    f->text.SetText(f->value.Text);
    // Date and clock come from the same instant and offset, so the two fields agree; r1, for
    // example, gives tomorrow's date and 09:00.
    f->date.SetText(core::ReminderDate(f->value.DueAt, f->value.OffsetMinutes));
    f->clock.SetText(core::ReminderTime(f->value.DueAt, f->value.OffsetMinutes));
    f->value.Revision = 0;
    f->serverOpen = true;
    app->reminders.form = f;
  }
  preview::RunWindow(*app, seconds);
  return 0;
}
