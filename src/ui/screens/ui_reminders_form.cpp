// The reminders screen's form view: the text, date and time fields, the
// server and dialogue choosers, and the save with its content signature.
#include <algorithm>
#include <mutex>

#include "base/task.h"
#include "core/core.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/screens/ui_reminders_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

constexpr std::string_view kChooserTail = "\u3000\u2304";  // ideographic space, "⌄"
constexpr std::string_view kNoThread = "Без диалога";
constexpr float kListInset = 22;
constexpr float kItemGap = 18;

// Whole seconds since the clock's epoch; the fraction is dropped.
int64_t unixAt(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A caption above a Card box holding the editor.
Dims formField(Ctx& ctx, std::string_view caption, Editor& ed) {
  const Palette& p = ctx.kit->p;
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  return column(wide, 8,
                {[&](Ctx& c) { return label(c, caption, p.Muted, 12).Layout(c); },
                 [&](Ctx& c) {
                   c.cs.min.w = c.cs.max.w;
                   const Dims d = surface(c, p.Card, 12, Edges::All(14), [&](Ctx& in) {
                     in.cs.min.w = in.cs.max.w;
                     LabelStyle style = label(in, "", p.Fg, 14);
                     LabelStyle hint = style;
                     hint.color = p.Muted;
                     const Widget lay = [&](Ctx& x) { return ed.Layout(x, style, hint, 0); };
                     // The kit's hook, when set, wraps the editor and calls lay itself; without it
                     // the editor is laid out directly.
                     if (in.kit->editorWithMenu) return in.kit->editorWithMenu(in, ed, lay);
                     return lay(in);
                   });
                   // Completes the request made through focusNext, which newReminder points at the
                   // text field.
                   focusIfRequested(c, ed);
                   describe(c, &ed, d.size, editorSemantics(ed, std::string(caption)));
                   return d;
                 }});
}

// Null for an empty or unknown ID, so callers must test it. The pointer leads into the server list
// and must not be kept beyond the frame.
const core::Server* serverOf(const core::Core& c, const std::string& id) {
  for (const core::Server& s : c.state.Servers) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

}  // namespace

// Opens the form, for a new reminder when r is null, else for a copy of *r that keeps its ID and
// Revision. The caller's reminder is not changed while the user edits. Any form that was open is
// replaced, the list scrolls back to the top and the old error goes.
void newReminder(App& a, Ctx& ctx, const core::Reminder* r) {
  auto f = std::make_shared<ReminderForm>();
  f->text.SingleLine = f->date.SingleLine = f->clock.SingleLine = true;
  if (r != nullptr) {
    f->value = *r;
  } else {
    const int64_t now = unixAt(ctx.now);
    f->value.ID = core::NewReminderID();
    f->value.OffsetMinutes = localOffsetMinutes(now);
    // Due one hour ahead by default: opened at 14:05, the form proposes 15:05.
    f->value.DueAt = now + 3600;
    const std::vector<core::Server>& servers = a.core.state.Servers;
    // The first server is the fallback; the sidebar's filter wins when it names a stored server.
    // With no servers at all the ID stays empty.
    if (!servers.empty()) f->value.ServerID = servers.front().ID;
    if (serverOf(a.core, a.serverFilter) != nullptr) f->value.ServerID = a.serverFilter;
  }
  // Each opening of the form gets its own operation ID, for an edit as well; saveReminderForm
  // decides when it is replaced.
  f->value.OperationID = core::NewReminderID();
  f->text.SetText(f->value.Text);
  // Date and time are written with the reminder's own offset, not the current local one, so an
  // edited reminder shows the time in the zone the form names.
  f->date.SetText(core::ReminderDate(f->value.DueAt, f->value.OffsetMinutes));
  f->clock.SetText(core::ReminderTime(f->value.DueAt, f->value.OffsetMinutes));
  if (ctx.kit != nullptr) ctx.kit->focusNext = &f->text;
  RemindersState& st = a.reminders;
  st.form = std::move(f);
  st.menu.clear();
  st.list.scroll = 0;
  // Only err needs the lock, since the save task writes it; form, menu and list are used without
  // it.
  std::lock_guard lock(a.mu);
  st.err.clear();
}

// Checks the fields, settles the operation ID and hands a finished copy to a task. The form stays
// open here: success only raises saved, and failure leaves the message in err with the fields as
// typed, ready for another try.
void saveReminderForm(App& a, Ctx& ctx) {
  RemindersState& st = a.reminders;
  if (!st.form) return;
  ReminderForm& f = *st.form;
  std::optional<core::Reminder> checked =
      checkReminderForm(f.value, f.text.Text(), f.date.Text(), f.clock.Text(), unixAt(ctx.now));
  if (!checked) {
    std::lock_guard lock(a.mu);
    st.err = std::string(kReminderFormInvalid);
    return;
  }
  // Unchanged content is retried under the same operation; any change is a new one.
  const std::string signature = reminderSignature(*checked);
  // Trace: the first save has no payload yet and keeps operation A. If it fails and nothing was
  // edited, the signature matches and the retry is again A. If the text was edited, the signature
  // differs and the save goes out under a new ID.
  if (!f.payload.empty() && f.payload != signature) f.value.OperationID = core::NewReminderID();
  f.payload = signature;
  // checked was made before the ID could change, so it takes the ID over again here.
  checked->OperationID = f.value.OperationID;
  {
    std::lock_guard lock(a.mu);
    // Test and set happen under one lock, so a second save can't start while one is running.
    if (st.busy) return;
    st.busy = true;
    st.err.clear();
  }
  // The task owns its reminder and never touches the form, which the user may close or replace in
  // the meantime.
  a.Go([&a, r = std::move(*checked)] {
    const Status saved = a.core.SaveReminder(r);
    {
      std::lock_guard lock(a.mu);
      a.reminders.busy = false;
      if (saved) {
        a.reminders.saved = true;
      } else {
        a.reminders.err = saved.error().Message();
      }
    }
    a.Invalidate();
  });
}

// Handles the clicks first and then builds the rows from the updated form. The rows refer to
// locals of this function and are run by listView before it returns.
Dims reminderFormPane(App& a, Ctx& ctx, bool busy, const std::string& err) {
  RemindersState& st = a.reminders;
  // Holds the form for the whole call, so f stays valid even when st.form is reset.
  const std::shared_ptr<ReminderForm> keep = st.form;
  ReminderForm& f = *keep;
  // During a save the whole form is laid out with a blocked context, so neither the fields nor the
  // buttons take input.
  Ctx use = busy ? ctx.Blocked() : ctx;
  if (st.back.Clicked(use) && !busy) {
    st.form.reset();
    return remindersPane(a, ctx);
  }
  if (st.save.Clicked(use) && !busy) saveReminderForm(a, use);
  // A reminder with a non-zero Revision keeps its server: the click is ignored here and the
  // chooser is drawn disabled below. Its dialogue can still be changed.
  if (f.server.Clicked(use) && f.value.Revision == 0) f.serverOpen = !f.serverOpen;
  if (f.thread.Clicked(use)) f.threadOpen = !f.threadOpen;

  const core::Core& c = a.core;
  const Palette& p = ctx.kit->p;
  const core::Server* server = serverOf(c, f.value.ServerID);
  const std::string serverLabel = std::string(server ? std::string_view(server->Name) : "Выберите сервер");
  std::string threadLabel(kNoThread);
  if (!f.value.ThreadID.empty()) {
    // A dialogue that is not among the loaded threads gets a generic label; its ID stays in the
    // form and is saved unchanged.
    auto it = c.Threads.find(f.value.ThreadKey());
    threadLabel = it != c.Threads.end() ? it->second.Title() : "Сохранённый диалог";
  }
  // The live dialogues of the form's server by title (hidden projects too).
  std::vector<std::pair<std::string, std::string>> threads;  // title, thread id
  for (const auto& [key, t] : c.Threads) {
    if (t.ServerID == f.value.ServerID && t.Runtime.empty() && !t.ID().empty()) threads.emplace_back(t.Title(), t.ID());
  }
  // Compares titles only; dialogues with equal titles keep the order they have in c.Threads.
  std::stable_sort(threads.begin(), threads.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

  // A chooser reads its caption and value and whether its choices show; a
  // choice is a radio button, checked when it is the value.
  const auto chooser = [](Ctx& x, Clickable& click, std::string_view caption, const std::string& value, bool open) {
    // The spoken name joins caption and value, since the button itself shows just the value.
    const Semantics sem{.role = Role::kButton, .name = std::string(caption) + ": " + value,
                        .states = uint16_t(open ? kStateExpanded : kStateCollapsed)};
    return semantic(x, &click, sem,
                    [&](Ctx& y) { return button(y, click, value + std::string(kChooserTail), false, false); });
  };
  const auto choice = [](Ctx& y, Clickable& click, std::string_view name, bool on) {
    const Semantics sem{.role = Role::kRadio, .name = std::string(name), .states = uint16_t(on ? kStateChecked : 0)};
    return semantic(y, &click, sem, [&](Ctx& z) { return pill(z, click, name, on); });
  };
  std::vector<Widget> items;
  items.push_back([&](Ctx& x) { return formField(x, "О чём напомнить", f.text); });
  items.push_back([&](Ctx& x) {
    x.cs.min.w = x.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kStart}.Layout(
        x, {Flexed(60, [&](Ctx& y) { return formField(y, "Дата · ДД.ММ.ГГГГ", f.date); }),
            Rigid([](Ctx& y) { return Spacer(y, 12, 0); }),
            Flexed(40, [&](Ctx& y) { return formField(y, "Время · ЧЧ:ММ", f.clock); })});
  });
  items.push_back([&](Ctx& x) {
    return label(x, "Часовой пояс: " + core::ReminderZone(f.value.OffsetMinutes), p.Muted, 12).Layout(x);
  });
  items.push_back([&](Ctx& x) { return label(x, "Сервер", p.Muted, 12).Layout(x); });
  items.push_back([&](Ctx& x) {
    const Widget b = [&](Ctx& y) { return chooser(y, f.server, "Сервер", serverLabel, f.serverOpen); };
    return f.value.Revision != 0 ? disabledWidget(x, b) : b(x);
  });
  if (f.serverOpen) {
    items.push_back([&](Ctx& x) {
      std::vector<Widget> pills;
      for (const core::Server& s : c.state.Servers) {
        pills.push_back([&](Ctx& y) {
          // Servers and dialogues share one map of click states, and the prefixes keep equal IDs
          // apart. The reference must stay valid while the pill is drawn.
          Clickable& click = f.choices["server:" + s.ID];
          if (click.Clicked(y)) {
            f.value.ServerID = s.ID;
            // The chosen dialogue belongs to the previous server, so it is dropped with it.
            f.value.ThreadID.clear();
            // Takes effect in the next frame: the rows of this one are already built, and
            // serverLabel was read before the click.
            f.serverOpen = false;
          }
          return choice(y, click, s.Name, s.ID == f.value.ServerID);
        });
      }
      return wrapRow(x, 8, pills);
    });
  }
  items.push_back([&](Ctx& x) { return label(x, "Диалог · необязательно", p.Muted, 12).Layout(x); });
  items.push_back(
      [&](Ctx& x) { return chooser(x, f.thread, "Диалог", threadLabel, f.threadOpen); });
  if (f.threadOpen) {
    items.push_back([&](Ctx& x) {
      std::vector<Widget> pills;
      pills.push_back([&](Ctx& y) {
        // The bare prefix is the "no dialogue" choice. It can't collide with a real one, because
        // threads with an empty ID were left out of the list above.
        Clickable& click = f.choices["thread:"];
        if (click.Clicked(y)) {
          f.value.ThreadID.clear();
          f.threadOpen = false;
        }
        return choice(y, click, kNoThread, f.value.ThreadID.empty());
      });
      for (const auto& t : threads) {
        pills.push_back([&](Ctx& y) {
          Clickable& click = f.choices["thread:" + t.second];
          if (click.Clicked(y)) {
            f.value.ThreadID = t.second;
            f.threadOpen = false;
          }
          return choice(y, click, t.first, t.second == f.value.ThreadID);
        });
      }
      return wrapRow(x, 8, pills);
    });
  }
  items.push_back([&](Ctx& x) {
    LabelStyle l = label(x, "В назначенное время появится уведомление. Напоминание останется в истории списка.",
                         p.Muted, 12);
    return l.Layout(x);
  });
  // The error row sits right above the save button and takes no room while err is empty.
  if (!err.empty()) items.push_back([&](Ctx& x) { return label(x, err, p.Red, 13).Layout(x); });
  items.push_back([&](Ctx& x) {
    return button(x, st.save, busy ? "Сохраняем…" : "Сохранить напоминание", true, false);
  });

  Ctx full = use;
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full,
      {Rigid([&](Ctx& x) {
         const Widget back = [&](Ctx& y) { return iconBtn(y, st.back, iconArrowLeft, p.Fg, "Назад"); };
         return screenHeader(x, f.value.Revision == 0 ? "Новое напоминание" : "Изменить напоминание", Widget{},
                             std::span<const Widget>(&back, 1), a.sidebarCollapsed);
       }),
       Flexed(1, [&](Ctx& x) {
         x.cs.min = x.cs.max;
         return Inset(x, Edges::All(kListInset), [&](Ctx& in) {
           in.cs.min = in.cs.max;
           // The number of rows changes with the open choosers and the error, so a row is found by
           // its place in items, not by a fixed index.
           return listView(in, st.list, items.size(), [&](Ctx& y, size_t i) {
             return Inset(y, Edges{0, kItemGap, 0, 0}, [&](Ctx& z) { return items[i](z); });
           });
         });
       })});
  // Reports the full area offered, whatever the content measured.
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
