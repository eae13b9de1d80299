// The task-queue section and its task editor: the agent's queue of tasks,
// moving, cancelling and retrying them, and writing or changing one.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "core/core.h"
#include "platform/local_time.h"
#include "ui/chat/chat_model_labels.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {
namespace {

// Builds the rows of the task-queue section from the form's last loaded data: a card listing the
// tasks with their buttons, then a card that writes a new task or changes a waiting one. Buttons
// rarely act at once: they put a word in the form's confirm field, and the next build draws the
// matching confirmation, whose button sends the mutation. That one field serves both cards, so
// opening a confirmation in one replaces that of the other. Edits carry the revision read when the
// edit began, and the editor stops offering to save once the loaded list no longer matches it. Due
// times are typed and shown as local text but travel as Unix seconds, with 0 meaning no set time.
constexpr std::string_view kBadDate = "Введите дату ДД.ММ.ГГГГ и будущее время ЧЧ:ММ";

// Text of only blanks must leave before substr, because both searches then return npos. For "  ab
// " the bounds are 2 and 3, so two characters are kept.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

int64_t number(const Json& o, std::string_view name) {
  return NumAt(o, name);
}

// The one test for a task that has not started; reordering, editing and the check of an open edit
// all depend on it, so a new waiting status belongs here.
bool waiting(const std::string& status) { return status == "queued" || status == "scheduled"; }

// The form's key joins a server and a thread, in that order; tasks name only the thread, so this
// half is what their sourceThreadId is compared with.
std::string threadOf(const WorkspaceForm& f) { return std::string(core::SplitKey(f.key).second); }

// The colour is returned as a palette member, not a value, so it is looked up in the palette in
// force when the badge is drawn. An unlisted status is shown as its raw text instead of being
// hidden.
std::pair<std::string, Color Palette::*> taskStatus(const std::string& st) {
  if (st == "queued") return {"В очереди", &Palette::Accent};
  if (st == "scheduled") return {"По расписанию", &Palette::Amber};
  if (st == "creating" || st == "dispatching") return {"Запускается", &Palette::Accent};
  if (st == "running") return {"В работе", &Palette::Accent};
  if (st == "needs_confirmation") return {"Нужно решение", &Palette::Amber};
  if (st == "blocked") return {"Заблокирована", &Palette::Red};
  if (st == "failed") return {"Ошибка", &Palette::Red};
  if (st == "completed") return {"Готово", &Palette::Green};
  if (st == "cancelled") return {"Отменена", &Palette::Muted};
  return {st, &Palette::Accent};
}

// An empty code gives an empty line, which the task row leaves out. An unlisted code is appended
// to a general text, so it still reaches the user.
std::string errorLine(const std::string& code) {
  if (code.empty()) return {};
  if (code == "turn_failed") return "Задача завершилась ошибкой";
  if (code == "codex_rejected") return "Codex отклонил запуск";
  if (code == "creator_revoked") return "Устройство создателя отключено";
  if (code == "missed_schedule") return "Время пропущено. Нужен ручной запуск";
  if (code == "unknown_outcome") return "Результат запуска неизвестен";
  if (code == "turn_interrupted") return "Задача прервана";
  if (code == "source_directory_changed") return "Каталог исходного диалога изменился";
  return "Требуется решение: " + code;
}

// Used where a label continues a line after " · ". Text starting with any other byte, such as a
// raw ASCII effort name, comes back unchanged.
std::string lowered(std::string s) {
  // The labels are Cyrillic: lower the first letter's two bytes by hand.
  if (s.size() >= 2 && (unsigned char)s[0] == 0xD0) {
    const unsigned char c = (unsigned char)s[1];
    // А to П keep the lead byte: "В" is D0 92 and becomes D0 B2.
    if (c >= 0x90 && c <= 0x9F) {
      s[1] = char(c + 0x20);
    } else if (c >= 0xA0 && c <= 0xAF) {
      // Р to Я cross into the next lead byte in lower case: "С" is D0 A1 and becomes D1 81, so
      // both bytes change.
      s[0] = char(0xD1);
      s[1] = char(c - 0x20);
    }
  }
  return s;
}

// A catalog entry without a display name is passed over, so the identifier is shown rather than a
// blank.
std::string modelName(const WorkspaceForm& f, const std::string& model) {
  for (const Json& m : f.models) {
    if (workspaceText(m, "model") == model && !workspaceText(m, "displayName").empty()) {
      return workspaceText(m, "displayName");
    }
  }
  return model;
}

// Empty text is refused too, so the conversions in workspaceLocalTime never get an empty string, a
// sign or a space.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// [SECTION] Local time

std::optional<int64_t> workspaceLocalTime(std::string_view date, std::string_view clock) {
  // ДД.ММ.ГГГГ and Ч:ММ or ЧЧ:ММ.
  if (date.size() != 10 || date[2] != '.' || date[5] != '.') return std::nullopt;
  // The length and both dots were checked first, so these fixed cuts stay inside the text.
  const std::string_view dd = date.substr(0, 2), mm = date.substr(3, 2), yyyy = date.substr(6, 4);
  const size_t colon = clock.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hh = clock.substr(0, colon), mi = clock.substr(colon + 1);
  // Hours may have one or two digits but minutes need two: "9:05" passes and "9:5" does not. The
  // length limits also keep std::stoi from overflowing, as no part is longer than four digits.
  if (!digits(dd) || !digits(mm) || !digits(yyyy) || !digits(hh) || hh.size() > 2 || mi.size() != 2 || !digits(mi)) {
    return std::nullopt;
  }
  auto n = [](std::string_view s) { return std::stoi(std::string(s)); };
  const int day = n(dd), month = n(mm), year = n(yyyy), hour = n(hh), minute = n(mi);
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The leap test adds one day to February only: 29.02.2024 passes, while 29.02.2100 fails because
  // 2100 divides by 100 but not by 400.
  if (day > kDays[month - 1] + (month == 2 && leap)) return std::nullopt;
  // std::tm counts years from 1900 and months from 0; the read-back check below compares fields in
  // this same form.
  std::tm want{};
  want.tm_year = year - 1900;
  want.tm_mon = month - 1;
  want.tm_mday = day;
  want.tm_hour = hour;
  want.tm_min = minute;
  // The wall time read as UTC, then each offset in force around it: a time
  // that exists once has one reading; one that the clocks repeat has two and
  // the earlier is taken; one that they skip has none, and the earlier of
  // the two readings with the offsets on either side is taken.
  const int64_t asUTC = int64_t(platform::TimeFromUtc(want));
  std::vector<int64_t> readings, valid;
  // UTC offsets are shorter than a day, so probes a day to either side meet the offset before and
  // after a clock change near the wanted time. On an ordinary day all three give the same reading,
  // and the duplicates are dropped.
  for (int64_t probe : {asUTC - 86400, asUTC, asUTC + 86400}) {
    const time_t t = time_t(probe);
    const int64_t reading = asUTC - platform::LocalOffsetSeconds(t);
    if (std::find(readings.begin(), readings.end(), reading) != readings.end()) continue;
    readings.push_back(reading);
    const time_t rt = time_t(reading);
    const std::tm back = platform::LocalTime(rt);
    // A reading counts only if converting it back gives the same wall time. Where clocks go from
    // +1 to +2 at 01:00 UTC, 02:30 is skipped: the readings 01:30 and 00:30 UTC come back as 03:30
    // and 01:30, so neither is valid.
    if (back.tm_year == want.tm_year && back.tm_mon == want.tm_mon && back.tm_mday == want.tm_mday &&
        back.tm_hour == want.tm_hour && back.tm_min == want.tm_min) {
      valid.push_back(reading);
    }
  }
  // readings holds at least the first probe's result, so min_element has an element to return. In
  // the skipped 02:30 case the result is 00:30 UTC; where clocks fall back from +2 to +1 at 01:00
  // UTC, 02:30 has the valid readings 00:30 and 01:30 UTC, and 00:30 is taken.
  const std::vector<int64_t>& from = valid.empty() ? readings : valid;
  return *std::min_element(from.begin(), from.end());
}

// Writes the padded form that workspaceLocalTime accepts, so a task's due time can be put in the
// editor fields and parsed again. Seconds are dropped: a due time of 12:30:45 is read back as
// 12:30:00.
std::pair<std::string, std::string> workspaceLocalText(int64_t unix) {
  const time_t t = time_t(unix);
  const std::tm local = platform::LocalTime(t);
  // The sizes hold the longest text that any int values could produce, 36 and 24 bytes with the
  // terminator, not just ordinary dates.
  char d[40], c[24];
  std::snprintf(d, sizeof d, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
  std::snprintf(c, sizeof c, "%02d:%02d", local.tm_hour, local.tm_min);
  return {d, c};
}

// [SECTION] The editor's form methods

bool WorkspaceForm::beginQueueEdit(const Json& task) {
  const std::string id = workspaceText(task, "id");
  if (!waiting(workspaceText(task, "status")) || workspaceText(task, "sourceThreadId") != threadOf(*this) || id.empty()) {
    return false;
  }
  // The unsent new task is saved only when no edit is open. Going from task A straight to task B
  // therefore keeps the user's own draft, instead of replacing it with A's text.
  if (editingTaskID.empty()) {
    queueDraft = std::make_shared<WorkspaceQueueDraft>(
        WorkspaceQueueDraft{text.Text(), date.Text(), clock.Text(), model, effort, when});
  }
  editingTaskID = id;
  // Kept as the version this edit is based on: queueEditCurrent compares it with the loaded list,
  // and saving sends it back.
  editingTaskRevision = number(task, "revision");
  text.SetText(workspaceText(task, "text"));
  model = workspaceText(task, "model");
  effort = workspaceText(task, "effort");
  // A task without a due time selects the start after the current reply. The date and clock fields
  // then keep their old text, which is not read in that mode.
  when.clear();
  if (const int64_t due = number(task, "dueAt"); due > 0) {
    auto [d, c] = workspaceLocalText(due);
    date.SetText(d);
    clock.SetText(c);
    when = "schedule";
  }
  // An open confirmation belonged to the previous contents of the editor, so it must not stay
  // beside the task just loaded.
  confirm.clear();
  error.clear();
  return true;
}

// Puts back the draft that beginQueueEdit set aside, then leaves edit mode. Without a draft, just
// the text and the start choice are cleared, and the chosen model and effort stay for the next
// task.
void WorkspaceForm::cancelQueueEdit() {
  if (queueDraft) {
    text.SetText(queueDraft->text);
    date.SetText(queueDraft->date);
    clock.SetText(queueDraft->clock);
    model = queueDraft->model;
    effort = queueDraft->effort;
    when = queueDraft->when;
  } else {
    text.SetText("");
    when.clear();
  }
  // Clearing the identifier is what ends the edit, and dropping the draft lets the next edit save
  // a new one.
  editingTaskID.clear();
  editingTaskRevision = 0;
  queueDraft.reset();
  confirm.clear();
}

// With no edit open the answer is true, so new tasks pass the same gate. During an edit it is
// false if the task left the list, started, or has another revision, for example 5 loaded against
// 4 when the edit began; unloaded data also gives false.
bool WorkspaceForm::queueEditCurrent() const {
  if (editingTaskID.empty()) return true;
  for (const Json* t : workspaceObjects(data ? Member(*data, "tasks") : nullptr)) {
    if (workspaceText(*t, "id") != editingTaskID) continue;
    return waiting(workspaceText(*t, "status")) && workspaceText(*t, "sourceThreadId") == threadOf(*this) &&
           number(*t, "revision") == editingTaskRevision;
  }
  return false;
}

// [SECTION] The section

std::vector<Widget> workspaceQueueWidgets(App& app, WorkspaceForm& f) {
  std::vector<Widget> out;
  out.push_back(wsText("Задачи выполняет агент на сервере, даже когда приложение закрыто. Каждый запуск — отдельный "
                     "диалог и может потребовать подтверждения.",
                     &Palette::Muted, 12));
  const std::vector<const Json*> tasks = workspaceObjects(f.data ? Member(*f.data, "tasks") : nullptr);
  // This is the revision of the whole list and goes with a reorder; the other task actions send
  // the revision of their own task.
  const int64_t queueRevision = f.data ? number(*f.data, "revision") : 0;
  // Reordering works on waiting tasks alone, in list order, so running or finished ones between
  // them do not count as neighbours.
  std::vector<std::string> waitingIDs;
  for (const Json* t : tasks) {
    if (waiting(workspaceText(*t, "status"))) waitingIDs.push_back(workspaceText(*t, "id"));
  }
  const std::string thread = threadOf(f);
  const std::string server(core::SplitKey(f.key).first);

  // The tasks card.
  {
    std::vector<Widget> rows;
    // The empty notice waits for data, so a list that has not loaded yet is not announced as
    // empty.
    if (f.data && tasks.empty()) rows.push_back(wsEmpty("В очереди пока нет задач"));
    for (const Json* t : tasks) {
      const std::string id = workspaceText(*t, "id"), status = workspaceText(*t, "status"),
                        body = workspaceText(*t, "text"), model = workspaceText(*t, "model"),
                        effort = workspaceText(*t, "effort"), code = workspaceText(*t, "errorCode"),
                        runThread = workspaceText(*t, "threadId");
      const int64_t revision = number(*t, "revision"), due = number(*t, "dueAt");
      auto [statusLabel, statusRole] = taskStatus(status);
      std::string start = "после текущего ответа";
      if (due > 0) {
        auto [d, c] = workspaceLocalText(due);
        start = d + " в " + c;
      }
      if (!model.empty()) start += " · " + modelName(f, model);
      if (!effort.empty()) {
        // An effort without a label falls back to its raw name, so the line does not end in a bare
        // separator.
        const std::string e = effortLabel(effort);
        start += " · " + lowered(e.empty() ? effort : e);
      }
      const std::string errLine = errorLine(code);
      // Cancelling before the start makes sense only if the task surely has not run. With
      // unknown_outcome the earlier start may have happened, so that case gets no menu and offers
      // a retry instead.
      const bool menuAllowed = status == "queued" || status == "scheduled" || status == "blocked" ||
                               (status == "needs_confirmation" && code != "unknown_outcome");
      std::vector<Widget> buttons;
      const auto pos = std::find(waitingIDs.begin(), waitingIDs.end(), id);
      // The first waiting task has nothing above it to change places with, so it gets no button;
      // this also keeps i - 1 below from wrapping.
      if (pos != waitingIDs.end() && pos != waitingIDs.begin()) {
        std::vector<std::string> order = waitingIDs;
        const size_t i = size_t(pos - waitingIDs.begin());
        // The full order of waiting tasks is sent, not just the pair: with a, b, c waiting, the
        // button on c sends a, c, b.
        std::swap(order[i], order[i - 1]);
        // wsIcon takes its enabled flag by reference, so it needs a named variable. While the form
        // needs a refresh the loaded order may be old, and the move is held back.
        bool on = !f.needsRefresh;
        buttons.push_back(wsIcon(app, f, "up:" + id, on,
                                 [&app, &f, order, queueRevision] {
                                   workspaceMutation(app, f, "nolt/tasks/reorder",
                                                     Json{{"ids", Json(order)}, {"revision", queueRevision}});
                                 },
                                 iconChevronUp, "Выше в очереди"));
      }
      if (waiting(status) && workspaceText(*t, "sourceThreadId") == thread) {
        // The copy lets the click handler outlive the list: t points into the form's data, which a
        // reload can replace before the click.
        const Json task = *t;
        buttons.push_back(workspaceAction(app, f, "editTask:" + id, !f.needsRefresh,
                                          [&f, task] { f.beginQueueEdit(task); }, "Изменить", wsPlain));
      }
      if (status == "needs_confirmation" || status == "failed" || status == "blocked") {
        buttons.push_back(workspaceAction(app, f, "retry:" + id, !f.needsRefresh,
                                          [&f, id] {
                                            // The selected identifier and the confirm word
                                            // together choose the row under which the confirmation
                                            // opens.
                                            f.selected = id;
                                            f.confirm = "retry";
                                            // The acknowledgement is cleared on each opening, so a
                                            // tick given for one task does not carry over to
                                            // another.
                                            f.ackUnknown = false;
                                          },
                                          "Запустить…", wsPlain));
      }
      if (!runThread.empty()) {
        // A task names the dialogue of its run by thread alone; the panel's server is added to
        // form a full key.
        const std::string key = core::ThreadKey(server, runThread);
        buttons.push_back(workspaceAction(app, f, "openTask:" + id, true,
                                          [&app, &f, key] { openWorkspaceThread(app, f, key); }, "Открыть диалог",
                                          wsLink));
      }
      if (menuAllowed) {
        bool on = true;
        buttons.push_back(wsIcon(app, f, "more:" + id, on,
                                 [&f, id] {
                                   // A second press on the same task closes the menu, while a
                                   // press on another task moves it there.
                                   if (f.selected == id && f.confirm == "more") {
                                     f.confirm.clear();
                                   } else {
                                     f.selected = id;
                                     f.confirm = "more";
                                   }
                                 },
                                 iconDotsVertical, "Ещё действия"));
      }
      const Widget badge = [statusLabel, statusRole](Ctx& c) { return wsBadge(statusLabel, c.kit->p.*statusRole)(c); };
      const std::string a11y = statusLabel + " · " + body;
      // The texts are captured by value because the widget is laid out after this loop's locals
      // are gone. The inner lambdas may take references, since they run within this one call.
      const Widget bodyW = [body, start, errLine, a11y](Ctx& c) {
        const Palette& p = c.kit->p;
        std::vector<Widget> lines{[&](Ctx& x) { return label(x, body, p.Fg, 13).Layout(x); },
                                  [&](Ctx& x) { return label(x, start, p.Muted, 11.5).Layout(x); }};
        if (!errLine.empty()) lines.push_back([&](Ctx& x) { return label(x, errLine, p.Amber, 11.5).Layout(x); });
        return semantic(c, &body, Semantics{Role::kLabel, a11y}, [&](Ctx& x) { return column(x, 2, lines); });
      };
      rows.push_back(wsLine(badge, bodyW, buttons));
      if (f.selected == id && f.confirm == "more") {
        // Selecting cancel here changes only the confirm word; selected still names this task from
        // the menu press, so the confirmation opens under the same row.
        rows.push_back(wsRow({Widget{}, workspaceAction(app, f, "cancel:" + id, menuAllowed && !f.needsRefresh,
                                                        [&f] { f.confirm = "cancel"; }, "Отменить до запуска…",
                                                        wsDanger)},
                             8));
      }
      if (f.selected == id && (f.confirm == "retry" || f.confirm == "cancel")) {
        const bool retry = f.confirm == "retry";
        if (retry) {
          rows.push_back(wsCheck(app, f, "ackUnknown", true, [&f] { f.ackUnknown = !f.ackUnknown; }, f.ackUnknown,
                                 "Я проверил предыдущий запуск и разрешаю повтор",
                                 wsText("Я проверил предыдущий запуск и разрешаю повтор", &Palette::Fg, 12.5)));
        }
        // A retry stays disabled until the box above is ticked, as a second run could repeat work
        // already done. A cancel needs no acknowledgement.
        rows.push_back(wsConfirm(
            app, f, "confirmTask:" + id, retry ? "Запустить задачу снова?" : "Отменить задачу до запуска?",
            retry ? "При неизвестном результате прошлый запуск мог состояться. Перед повтором проверьте диалог и "
                    "результат на сервере."
                  : "Задача «" + body + "» не будет запущена.",
            retry ? f.ackUnknown : true, retry ? "Подтвердить новый запуск" : "Отменить задачу",
            [&app, &f, id, revision, retry] {
              workspaceMutation(app, f, retry ? "nolt/tasks/retry" : "nolt/tasks/cancel",
                                Json{{"id", id}, {"revision", revision}, {"acknowledgedUnknownOutcome", retry}});
            }));
      }
    }
    char title[64];
    std::snprintf(title, sizeof title, "Задачи · %zu", tasks.size());
    out.push_back([rows, t = std::string(title)](Ctx& c) { return wsCardTone(c.kit->p.Line, t, {}, rows)(c); });
  }

  // The editor card.
  {
    const bool editing = !f.editingTaskID.empty();
    const bool current = f.queueEditCurrent();
    // This trimmed text is both what enables the send button and what is sent, so a text of only
    // blanks cannot be queued.
    const std::string body = trimmed(f.text.Text());
    const bool schedule = f.when == "schedule";
    const bool scopeOK = workspaceScopeReason(app, f).empty();
    std::vector<Widget> rows;
    if (editing && !current) {
      rows.push_back(wsHint(&iconWarning,
                            "Задача изменилась на сервере. Ваш текст сохранён; откройте актуальную запись перед "
                            "сохранением.",
                            app.th.p.Amber));
    }
    rows.push_back(workspaceEditor(app, f, f.text, "Что сделать агенту…", 72));
    for (Widget& w : workspaceModelWidgets(app, f, false)) rows.push_back(std::move(w));
    rows.push_back(wsText("Когда запустить", &Palette::Muted, 12));
    // Both start choices follow the slash scope: a reason not to act disables them. Each radio
    // gets its own flag because wsRadio takes it by reference.
    bool nextOn = scopeOK;
    rows.push_back(wsRadio(app, f, "when:next", nextOn, !schedule,
                           [&f] {
                             // Changing the start choice closes an open confirmation, whose word
                             // fixes whether a due time is sent; otherwise it could ask about the
                             // choice just left.
                             f.confirm.clear();
                             f.when.clear();
                           },
                           "После текущего ответа", ""));
    bool schedOn = scopeOK;
    Widget schedRadio = wsRadio(app, f, "when:schedule", schedOn, schedule,
                                [&f] {
                                  f.when = "schedule";
                                  f.confirm.clear();
                                },
                                "В указанное время", "");
    Widget dateField = workspaceEditor(app, f, f.date, "ДД.ММ.ГГГГ", 0);
    Widget clockField = workspaceEditor(app, f, f.clock, "ЧЧ:ММ", 0);
    rows.push_back([schedRadio, dateField, clockField](Ctx& c) {
      // The row takes the full width, and each cell below sets its minimum equal to its capped
      // maximum, so the fields keep their widths whatever text they hold.
      c.cs.min.w = c.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          c, {Rigid([&](Ctx& x) {
                x.cs.max.w = std::min(x.cs.max.w, x.Dp(190));
                x.cs.min.w = x.cs.max.w;
                return schedRadio(x);
              }),
              Rigid([&](Ctx& x) {
                x.cs.max.w = std::min(x.cs.max.w, x.Dp(130));
                x.cs.min.w = x.cs.max.w;
                return dateField(x);
              }),
              Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
              Rigid([&](Ctx& x) {
                x.cs.max.w = std::min(x.cs.max.w, x.Dp(80));
                x.cs.min.w = x.cs.max.w;
                return clockField(x);
              })});
    });
    rows.push_back(wsText("Время, которое при переводе часов пропускается или повторяется, читается как более раннее из "
                        "двух возможных.",
                        &Palette::Muted, 11.5));
    // One word serves as the button's key and as the confirm state that opens the matching block
    // below.
    const std::string sendKey = schedule ? "schedule" : "enqueue";
    const std::string sendLabel = editing ? "Сохранить изменения…" : schedule ? "Запланировать…" : "Добавить в очередь…";
    // A stale edit blocks sending here and again at the confirmation, because the list can reload
    // between the two clicks.
    rows.push_back(wsLine({}, wsText("Агент запустит задачу один раз; пропущенное время потребует решения.", &Palette::Muted, 12),
                          {workspaceAction(app, f, sendKey, !body.empty() && !f.model.empty() && current,
                                           [&f, sendKey] { f.confirm = sendKey; }, sendLabel, wsAccent)}));
    if (f.confirm == "enqueue" || f.confirm == "schedule") {
      const bool scheduled = f.confirm == "schedule";
      std::string afterTurn;
      int64_t dueAt = 0;
      bool timeOK = true;
      if (scheduled) {
        const auto at = workspaceLocalTime(trimmed(f.date.Text()), trimmed(f.clock.Text()));
        const int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(app.clock().Now().time_since_epoch()).count();
        // The time is compared with the clock on every build, so a confirmation left open until
        // its minute arrives turns disabled and shows the date hint. A time equal to now is
        // refused too.
        timeOK = at && *at > now;
        if (at) dueAt = *at;
        if (!timeOK) rows.push_back(wsHint(&iconWarning, std::string(kBadDate), app.th.p.Red));
      } else if (auto h = app.core.Histories.find(f.key); h != app.core.Histories.end() && h->second.Loaded) {
        for (const Json& turn : h->second.Turns) {
          // The loop does not stop at the first match, so the last turn in progress wins. If none
          // is running, or the history is not loaded, afterTurnId is sent empty.
          if (workspaceText(turn, "status") == "inProgress") afterTurn = workspaceText(turn, "id");
        }
      }
      const std::string name = modelName(f, f.model);
      const std::string ask = editing ? "Сохранить изменения задачи с моделью " + name +
                                            "? Порядок и версия проверяются сервером."
                                      : "Разрешить агенту один самостоятельный запуск этой задачи с моделью " + name +
                                            "? Пропущенное время потребует нового решения.";
      // An edit keeps the task's identifier and the revision it began from, while a new task gets
      // a fresh identifier and revision 0.
      const std::string id = editing ? f.editingTaskID : core::newID(app.clock());
      const int64_t revision = editing ? f.editingTaskRevision : 0;
      // The button's closure fixes the identifier, text and time of this build, so what is sent
      // matches the values checked here.
      rows.push_back(wsConfirm(app, f, "confirmQueue", "Разрешить запуск?", ask, timeOK && current,
                               editing ? "Сохранить изменения задачи" : "Разрешить запуск",
                               [&app, &f, id, revision, body, thread, afterTurn, dueAt] {
                                 workspaceMutation(app, f, "nolt/tasks/put",
                                                   Json{{"id", id},
                                                        {"revision", revision},
                                                        {"text", body},
                                                        {"sourceThreadId", thread},
                                                        {"afterTurnId", afterTurn},
                                                        {"dueAt", dueAt},
                                                        {"model", f.model},
                                                        {"effort", f.effort}});
                               }));
    }
    Widget cancelEdit = editing ? workspaceAction(app, f, "cancelQueueEdit", true, [&f] { f.cancelQueueEdit(); },
                                                  "Отменить изменение", wsLink)
                                : Widget{};
    // The rows are copied into the closure because this block's vector is destroyed before the
    // card is laid out.
    out.push_back([rows, cancelEdit, editing](Ctx& c) {
      return wsCardTone(c.kit->p.Line, editing ? "Изменение ожидающей задачи" : "Новая задача", cancelEdit, rows)(c);
    });
  }
  return out;
}

}  // namespace nolt::ui
