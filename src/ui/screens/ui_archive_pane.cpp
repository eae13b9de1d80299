// The archive screen: per server its name, a note while it is offline, and
// its archived dialogues as rows that open the dialogue or restore it.
#include "ui/screens/ui_archive_pane.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/task.h"
#include "core/core.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/chat/chat_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/screens/ui_settings_pane.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

constexpr float kListInset = 20;
constexpr float kItemGap = 12;

// A server with no host entry counts as offline, the same as one whose status is anything but
// online.
bool online(const core::Core& c, std::string_view server_id) {
  auto it = c.hosts.find(server_id);
  return it != c.hosts.end() && it->second->Status == core::HostOnline;
}

// An empty working directory is taken as "/". The row's project title and the hidden-project test
// both go through here, so a dialogue is shown and filtered under the same folder.
std::string folderOf(const core::Thread& t) {
  const std::string cwd = std::string(t.Data.Text("cwd"));
  return cwd.empty() ? "/" : cwd;
}

Dims archiveRow(App& a, Ctx& ctx, ArchiveState& s, const core::Thread& t, bool busy) {
  const std::string key = t.Key();
  auto& slot = s.archiveRows[key];
  // The slot is made on the row's first layout and kept by dialogue key, so the click state stays
  // with its dialogue when the order of the rows changes.
  if (!slot) slot = std::make_shared<archiveRowButtons>();
  archiveRowButtons& b = *slot;
  if (b.open.Clicked(ctx)) a.openThread(key);
  if (b.restore.Clicked(ctx) && !busy) restoreArchived(a, key);
  const bool live = online(a.core, t.ServerID);
  const std::string subtitle =
      a.core.ProjectTitle(t.ServerID, folderOf(t)) + " · " + timeLabel(t.Data.UpdatedAt(), ctx.now);
  const std::string title = t.Title();
  return card(ctx, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        in, {Flexed(1, [&](Ctx& x) { return settingsAction(a, b.open, iconArchiveBox, title, subtitle, x); }),
             Rigid([](Ctx& x) { return Spacer(x, 12, 0); }),
             Rigid([&](Ctx& x) {
               const Widget w = [&](Ctx& y) { return button(y, b.restore, "Вернуть", false, false); };
               return busy || !live ? disabledWidget(x, w) : w(x);
             })});
  });
}

}  // namespace

ArchiveState& archiveState(App& a) {
  if (!a.archive) a.archive = std::make_shared<ArchiveState>();
  return *a.archive;
}

// Returns pointers into the core's archive, not copies, so the result is good only while the
// caller goes on holding the lock. The dialogues are collected as (time, pointer) pairs, sorted,
// and then stripped of their times.
std::vector<const core::Thread*> archivedOf(const core::Core& c, const std::string& server_id) {
  std::vector<std::pair<int64_t, const core::Thread*>> found;
  for (const auto& [key, t] : c.Archived) {
    if (t.ServerID != server_id) continue;
    const std::string project = core::ProjectKey(server_id, folderOf(t));
    if (std::find(c.state.Hidden.begin(), c.state.Hidden.end(), project) != c.state.Hidden.end()) continue;
    found.emplace_back(t.Data.UpdatedAt(), &t);
  }
  // Stable, so dialogues with equal times keep the order they have in the archive: times 300, 500,
  // 300 give the 500 first, then the two 300s as they were found.
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<const core::Thread*> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

void refreshArchives(App& a) {
  a.Go([&a] {
    std::vector<std::string> ids;
    {
      // Just the ids are copied under the lock, which is released before the refresh calls below,
      // so it isn't held while they run.
      std::shared_lock lock(a.core.Mu);
      for (const core::Server& s : a.core.state.Servers) ids.push_back(s.ID);
    }
    for (const std::string& id : ids) {
      a.core.RefreshArchive(id);
      a.core.Refresh(id);
    }
  });
}

void restoreArchived(App& a, const std::string& key) {
  // The task gets its own shared_ptr to the state, so the state outlives the task even if the App
  // lets go of it. It is made here when the dialogue view restores before the archive screen was
  // ever opened.
  std::shared_ptr<ArchiveState> s = a.archive;
  if (!s) {
    archiveState(a);
    s = a.archive;
  }
  {
    std::lock_guard lock(a.mu);
    // Testing and setting the flag under one lock lets a single restore through at a time: a
    // second click finds it set and returns without touching the error text.
    if (s->archiveBusy) return;
    s->archiveBusy = true;
    s->archiveErr.clear();
  }
  a.Go([&a, s, key] {
    const Status st = a.core.Unarchive(key);
    {
      std::lock_guard lock(a.mu);
      // The flag is cleared on success and on failure alike; otherwise one failed restore would
      // block the next ones. The redraw is asked for after the lock is released.
      s->archiveBusy = false;
      if (!st) s->archiveErr = st.error().Message();
    }
    a.Invalidate();
  });
}

std::string archiveError(App& a) {
  std::lock_guard lock(a.mu);
  // Before the state exists this returns an empty text and doesn't create it.
  return a.archive ? a.archive->archiveErr : std::string();
}

void WireArchive(App& a) {
  ChatHooks& hooks = chatState(a).hooks;
  // A hook that is already set is left alone, so calling this again changes nothing.
  if (!hooks.restoreArchived) hooks.restoreArchived = [&a](const std::string& key) { restoreArchived(a, key); };
}

Dims archivePane(App& a, Ctx& ctx) {
  ArchiveState& s = archiveState(a);
  if (s.archiveBack.Clicked(ctx)) {
    a.screen = Screen(kScreenSettings);
    a.mainList.scroll = 0;
    a.Invalidate();
  }
  if (s.archiveRefresh.Clicked(ctx)) refreshArchives(a);
  std::string err;
  bool busy;
  {
    // Error and flag are copied out so that the lock is gone before the rows are laid out: a click
    // on a row's restore button runs restoreArchived, which takes the same mutex.
    std::lock_guard lock(a.mu);
    err = s.archiveErr;
    busy = s.archiveBusy;
  }
  const core::Core& c = a.core;
  const Palette& p = ctx.kit->p;
  std::vector<Widget> items;
  if (!err.empty()) items.push_back([&](Ctx& x) { return label(x, err, p.Red, 13).Layout(x); });
  // Lists live as long as the items.
  std::vector<std::vector<const core::Thread*>> lists;
  lists.reserve(c.state.Servers.size());
  for (const core::Server& server : c.state.Servers) {
    items.push_back([&](Ctx& x) { return medium(x, server.Name, p.Fg, 15).Layout(x); });
    if (!online(c, server.ID)) items.push_back([](Ctx& x) { return muted(x, "Нет связи с сервером").Layout(x); });
    lists.push_back(archivedOf(c, server.ID));
    if (lists.back().empty()) items.push_back([](Ctx& x) { return muted(x, "Архив пуст").Layout(x); });
    for (const core::Thread* t : lists.back()) {
      items.push_back([&a, &s, t, busy](Ctx& x) { return archiveRow(a, x, s, *t, busy); });
    }
  }
  // Reached with no server configured and no error to show, since each server adds at least its
  // heading.
  if (items.empty()) {
    items.push_back([](Ctx& x) { return muted(x, "Подключите сервер, чтобы открыть архив.").Layout(x); });
  }

  Ctx full = ctx;
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full, {Rigid([&](Ctx& x) {
               const Widget sub = [](Ctx& y) { return muted(y, "Архивные диалоги со всех серверов").Layout(y); };
               const Widget actions[] = {
                   [&](Ctx& y) { return button(y, s.archiveBack, "Назад", false, false); },
                   [&](Ctx& y) { return button(y, s.archiveRefresh, "Обновить архив", false, false); }};
               return screenHeader(x, "Архив", sub, actions, a.sidebarCollapsed);
             }),
             Flexed(1, [&](Ctx& x) {
               x.cs.min = x.cs.max;
               return Inset(x, Edges::All(kListInset), [&](Ctx& in) {
                 in.cs.min = in.cs.max;
                 return listView(in, s.archiveList, items.size(), [&](Ctx& y, size_t i) {
                   return Inset(y, Edges{0, kItemGap, 0, 0}, [&](Ctx& z) {
                     z.cs.min.w = z.cs.max.w;
                     return items[i](z);
                   });
                 });
               });
             })});
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
