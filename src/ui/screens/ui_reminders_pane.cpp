// The reminders screen's list view: the header with "+ Добавить", the two
// tabs, the per-server lines, the reminders by date with their cards, and the
// cancel of an upcoming reminder.
#include <mutex>

#include "base/task.h"
#include "core/core.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_reminders_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

// Draws the reminders list on every frame and starts cancels. remindersPane first copies the flags
// shared with background tasks out under the app's mutex, then handles clicks, then builds a
// vector of item widgets and lays it out; while a form is open, the form takes the whole pane
// instead. A cancel runs as a task that reports back through busy and err under the same mutex and
// asks for a new frame. The per-card records in st.rows outlive the frame, so they carry the click
// state and the cancel's identifier from one frame to the next.
constexpr std::string_view kAddButton = "+ Добавить";
constexpr std::string_view kSubtitle = "Все серверы · по времени события";
constexpr std::string_view kEmptyUpcoming = "Предстоящих напоминаний пока нет";
constexpr std::string_view kEmptyFired = "Сработавших напоминаний пока нет";
constexpr std::string_view kKeptNote = "Список сохраняется после перезапуска";
constexpr float kListInset = 20;
constexpr float kItemGap = 12;

}  // namespace

// Sends the cancel from a background task. The busy flag covers the whole screen, not one card, so
// a cancel started while another call runs returns without sending anything.
void cancelReminder(App& a, ReminderRow& row, const core::Reminder& r) {
  if (row.operation.empty()) row.operation = core::NewReminderID();
  {
    std::lock_guard lock(a.mu);
    if (a.reminders.busy) return;
    a.reminders.busy = true;
    a.reminders.err.clear();
  }
  const Json params{{"id", r.ID}, {"revision", r.Revision}, {"operationId", row.operation}};
  // The server id and parameters are copied into the task, because r refers to a vector local to
  // the frame that is gone by the time the call ends.
  a.Go([&a, server = r.ServerID, params] {
    const Status st = a.core.reminderCall(server, core::kMethodRemindersCancel, params);
    {
      std::lock_guard lock(a.mu);
      a.reminders.busy = false;
      // Only a failure writes err; after a success it keeps the empty text set before the task
      // started.
      if (!st) a.reminders.err = st.error().Message();
    }
    a.Invalidate();
  });
}

Dims reminderCard(App& a, Ctx& ctx, bool busy, const core::Reminder& r) {
  RemindersState& st = a.reminders;
  const std::string key = r.Key();
  auto& slot = st.rows[key];
  // The record is held by pointer, so its address stays the same while other cards add theirs to
  // st.rows.
  if (!slot) slot = std::make_shared<ReminderRow>();
  ReminderRow& rr = *slot;
  const bool pending = r.Status == core::kReminderPending;
  // One key is stored for the whole list: opening a card's menu closes any other, and a second
  // click on the same card clears it.
  if (rr.more.Clicked(ctx)) st.menu = st.menu == key ? std::string() : key;
  // remindersPane has already passed its test for an open form when cards are laid out, so a form
  // opened here is drawn from the next frame on.
  if (rr.edit.Clicked(ctx) && !busy) newReminder(a, ctx, &r);
  if (rr.cancel.Clicked(ctx) && !busy) {
    cancelReminder(a, rr, r);
    st.menu.clear();
  }
  const std::string subtitle = reminderSubtitle(a.core, r);
  const std::string when =
      core::ReminderTime(r.DueAt, r.OffsetMinutes) + " · " + core::ReminderZone(r.OffsetMinutes);
  // The status is tested again because a reminder can stop being pending while its menu is open.
  const bool actions = st.menu == key && pending;
  const Palette& p = ctx.kit->p;
  // One reminder for assistive technology: its text, then when and where.
  const std::string said = core::ReminderDate(r.DueAt, r.OffsetMinutes) + " " + when +
                           (subtitle.empty() ? "" : " · " + subtitle);
  // The address of the operation string serves as a stable identity for the group; its content
  // plays no part here.
  return group(ctx, &rr.operation, {.role = Role::kListItem, .name = r.Text, .description = said}, [&](Ctx& g) {
    return card(g, [&](Ctx& in) {
      std::vector<Widget> parts;
      parts.push_back([&](Ctx& c) {
        Ctx wide = c;
        wide.cs.min.w = wide.cs.max.w;
        return Flex{Axis::kHorizontal, Align::kStart}.Layout(
            wide, {Flexed(1,
                          [&](Ctx& x) {
                            return column(x, 8,
                                          {[&](Ctx& y) { return label(y, when, p.Accent, 12).Layout(y); },
                                           [&](Ctx& y) { return medium(y, r.Text, p.Fg, 15).Layout(y); },
                                           [&](Ctx& y) { return label(y, subtitle, p.Muted, 12).Layout(y); }});
                          }),
                   Rigid([&](Ctx& x) { return pending ? iconBtn(x, rr.more, iconDotsVertical, p.Muted, "Действия напоминания") : Dims{}; })});
      });
      if (actions) {
        parts.push_back([&](Ctx& c) {
          Ctx use = busy ? c.Blocked() : c;
          return row(use, 10, {[&](Ctx& x) { return button(x, rr.edit, "Изменить", false, false); },
                               [&](Ctx& x) { return button(x, rr.cancel, "Отменить", false, true); }});
        });
      }
      return column(in, 10, parts);
    });
  });
}

Dims remindersPane(App& a, Ctx& ctx) {
  RemindersState& st = a.reminders;
  bool busy, saved;
  std::string err;
  {
    std::lock_guard lock(a.mu);
    busy = st.busy;
    err = st.err;
    // Reading and clearing saved under one lock makes it a one-time signal: a finished save closes
    // the form once and can't close a form opened later.
    saved = std::exchange(st.saved, false);
  }
  if (saved) {
    st.form.reset();
    st.list.scroll = 0;
  }
  if (st.form) return reminderFormPane(a, ctx, busy, err);
  const bool anyServer = !a.core.state.Servers.empty();
  // With no server configured a click does nothing, since a reminder needs a server to pass the
  // form's check.
  if (st.add.Clicked(ctx) && !busy && anyServer) {
    newReminder(a, ctx, nullptr);
    // The form is drawn in this same frame. Busy is known to be false here, and the list's last
    // error is not carried over into the form.
    return reminderFormPane(a, ctx, false, "");
  }
  if (st.tabs[0].Clicked(ctx)) {
    st.history = false;
    st.list.scroll = 0;
  }
  if (st.tabs[1].Clicked(ctx)) {
    st.history = true;
    st.list.scroll = 0;
  }

  const std::vector<core::Reminder> all = a.core.Reminders();
  size_t upcoming = 0;
  // Counted over all reminders rather than the shown ones, so the number on the first tab stays
  // right while the second is open.
  for (const core::Reminder& r : all) upcoming += r.Status == core::kReminderPending ? 1 : 0;
  const std::vector<core::Reminder> shown = reminderTab(all, st.history);
  const std::vector<std::string> lines = reminderServerLines(a.core);
  const Palette& p = ctx.kit->p;

  // The items of the list; the index of the target's card, if shown.
  std::vector<Widget> items;
  std::optional<size_t> targetItem;
  items.push_back([&](Ctx& c) {
    const std::string first = "Предстоящие · " + std::to_string(upcoming);
    const auto tab = [&](Ctx& x, int i, const std::string& name) {
      const bool on = st.history == (i == 1);
      return semantic(x, &st.tabs[i], {.role = Role::kTab, .name = name, .states = uint16_t(on ? kStateSelected : 0)},
                      [&](Ctx& y) { return pill(y, st.tabs[i], name, on); });
    };
    return row(c, 8, {[&](Ctx& x) { return tab(x, 0, first); }, [&](Ctx& x) { return tab(x, 1, "Сработавшие"); }});
  });
  if (!err.empty()) items.push_back([&](Ctx& c) { return label(c, err, p.Red, 13).Layout(c); });
  for (const std::string& line : lines) {
    // The widgets capture by reference, so lines, shown, dates and err must stay unchanged until
    // the layout below has run.
    items.push_back([&](Ctx& c) { return label(c, line, p.Muted, 12).Layout(c); });
  }
  std::string lastDate;
  // Dates live as long as items: one per shown reminder.
  std::vector<std::string> dates(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const core::Reminder& r = shown[i];
    dates[i] = core::ReminderDate(r.DueAt, r.OffsetMinutes);
    // A date heading is added only where the date differs from the previous card's, so the
    // grouping relies on the order of shown. Two reminders on one day and a third on the next give
    // heading, card, card, heading, card.
    if (i == 0 || dates[i] != lastDate) {
      items.push_back([&, i](Ctx& c) { return label(c, dates[i], p.Muted, 12).Layout(c); });
    }
    lastDate = dates[i];
    // Taken after the heading and before the card is pushed, so the index is the card's own. With
    // no error or server lines the tabs are item 0, the first heading 1 and the first card 2.
    if (r.Key() == st.target) targetItem = items.size();
    items.push_back([&, i](Ctx& c) { return reminderCard(a, c, busy, shown[i]); });
  }
  if (shown.empty()) {
    items.push_back([&](Ctx& c) {
      return label(c, st.history ? kEmptyFired : kEmptyUpcoming, p.Muted, 12).Layout(c);
    });
  }
  items.push_back([&](Ctx& c) { return label(c, kKeptNote, p.Muted, 12).Layout(c); });

  // A new target is scrolled to the top once: its offset is known after this
  // frame's layout, so the next frame shows it.
  const bool seek = targetItem && st.focusedTarget != st.target;
  // An offset of -1 means that the target's item was not laid out in this frame.
  int offset = 0, targetOffset = -1;

  Ctx full = ctx;
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full,
      {Rigid([&](Ctx& c) {
         const Widget sub = [&](Ctx& x) { return muted(x, kSubtitle).Layout(x); };
         const Widget action = [&](Ctx& x) {
           const Widget b = [&](Ctx& y) { return button(y, st.add, kAddButton, true, false); };
           return busy || !anyServer ? disabledWidget(x, b) : b(x);
         };
         return screenHeader(c, kRemindersTitle, sub, std::span<const Widget>(&action, 1), a.sidebarCollapsed);
       }),
       Flexed(1, [&](Ctx& c) {
         c.cs.min = c.cs.max;
         return Inset(c, Edges::All(kListInset), [&](Ctx& in) {
           in.cs.min = in.cs.max;
           return group(in, &st.list, {.role = Role::kList, .name = std::string(kRemindersTitle)}, [&](Ctx& g) {
             return listView(g, st.list, items.size(), [&](Ctx& x, size_t i) {
               if (seek && i == *targetItem) targetOffset = offset;
               const Dims d = Inset(x, Edges{0, kItemGap, 0, 0}, [&](Ctx& y) {
                 y.cs.min.w = y.cs.max.w;
                 return items[i](y);
               });
               // Heights include the gap below each item: items of 52 and 42 ahead of the target
               // put it at 94.
               offset += d.size.h;
               return d;
             });
           });
         });
       })});
  if (seek && targetOffset >= 0) {
    // Recording the target here ends the seeking, so the user can scroll away afterwards without
    // being pulled back.
    st.list.scroll = float(targetOffset);
    st.focusedTarget = st.target;
    ctx.Redraw();
  }
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
