// The dialogue and project menus shown as list entries under their rows,
// and the project rename row (also shown in a server card's project list).
// Frame task, Core::Mu held for reading; every core change runs on a task.
#include <algorithm>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/projects/projects.h"
#include "ui/chat/chat_send.h"
#include "ui/kit/kit_keys.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

// The first n code points of valid UTF-8.
std::string firstRunes(const std::string& s, size_t n) {
  // Counts only bytes that begin a code point and stops before the one that would be too many, so
  // no character is split. For "дом" and n = 2 it stops at byte 4 of 6.
  size_t i = 0;
  for (size_t runes = 0; i < s.size(); ++i) {
    if ((uint8_t(s[i]) & 0xC0) != 0x80) {
      if (runes == n) break;
      ++runes;
    }
  }
  return s.substr(0, i);
}

bool pinnedKey(const App& a, const std::string& key) {
  const auto& list = a.core.state.Pinned;
  return std::find(list.begin(), list.end(), key) != list.end();
}

// The result points into the core's state, so it may be used only while Core::Mu is held, not in a
// task.
const core::Server* serverOf(const App& a, std::string_view id) {
  for (const core::Server& s : a.core.state.Servers) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

// The frame of both menus: a Card surface under the row, a menu named name
// whose buttons are its items.
Dims menuSurface(App& a, Ctx& ctx, std::string name, std::span<const Widget> items) {
  return Inset(ctx, Edges{2, 4, 10, 6}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    return group(in, nullptr, {.role = Role::kMenu, .name = std::move(name), .states = kStateExpanded}, [&](Ctx& g) {
      return surface(g, a.th.p.Card, 10, Edges::All(4), [&](Ctx& c) {
        c.cs.min.w = c.cs.max.w;
        return column(c, 1, items);
      });
    });
  });
}

}  // namespace

// Handles the clicks first and then draws the menu, even if a click has just closed it: the entry
// list for this frame is already made, and the requested redraw is what removes the row. The tasks
// capture a copy of the key, because t may be gone when they run.
Dims threadMenu(App& a, Ctx& ctx, const core::Thread& t) {
  SidebarState& side = sideOf(a);
  const std::string key = t.Key();
  if (side.threadPin.Clicked(ctx)) {
    core::Core* c = &a.core;
    sidebarGo(a, [c, key] { c->TogglePin(key); });
    a.threadMenuKey.clear();
    ctx.Redraw();
  }
  if (side.threadRename.Clicked(ctx)) {
    a.threadMenuKey.clear();
    startRename(a, key);
    // The rename row takes over the menu's recent flag, so it follows the copy of the dialogue
    // whose menu was open.
    side.renameRecent = side.threadMenuRecent;
    ctx.Redraw();
  }
  if (side.threadArchive.Clicked(ctx)) {
    a.threadMenuKey.clear();
    App* app = &a;
    // The menu closes without waiting for the result; a failure shows up later through setSendErr.
    sidebarGo(a, [app, key] {
      const Status st = app->core.Archive(key);
      if (!st) setSendErr(*app, st.error().Message());
    });
    ctx.Redraw();
  }
  if (side.threadMenuClose.Clicked(ctx)) {
    a.threadMenuKey.clear();
    ctx.Redraw();
  }
  // Read from the core's state, so the label changes only when the pin task has done its work, not
  // at the click itself.
  const bool pinned = pinnedKey(a, key);
  const Widget items[] = {
      [&](Ctx& x) {
        return nav(a, x, side.threadPin, pinned ? iconStarOutline : iconStar,
                   pinned ? "Открепить" : "Закрепить вверху", "", false);
      },
      [&](Ctx& x) { return nav(a, x, side.threadRename, iconPencil, "Переименовать", "", false); },
      [&](Ctx& x) { return nav(a, x, side.threadArchive, iconTrash, "В архив", "", false); },
      [&](Ctx& x) { return nav(a, x, side.threadMenuClose, iconCross, "Закрыть", "", false); },
  };
  return menuSurface(a, ctx, t.Title(), items);
}

// Works like threadMenu, but with items that depend on the project. The one at the server's
// GeneralPath cannot be renamed or reset and shows no path. A project whose server is not found
// counts as an ordinary one.
Dims projectMenu(App& a, Ctx& ctx, const projectGroup& g) {
  SidebarState& side = sideOf(a);
  const core::Server* s = serverOf(a, g.serverID);
  const bool general = s != nullptr && !s->GeneralPath.empty() && s->GeneralPath == g.path;
  // The title differs from the name derived from the path, so there is something to reset.
  const bool custom = a.core.ProjectTitle(g.serverID, g.path) != core::ProjectName(g.path);
  if (!general && side.projRename.Clicked(ctx)) {
    startProjectRename(a, g.serverID, g.path);
    ctx.Redraw();
  }
  if (!general && side.projReset.Clicked(ctx)) {
    core::Core* c = &a.core;
    // An empty name removes the custom title. The fields of g are copied, since the task may run
    // after this frame's groups are gone.
    sidebarGo(a, [c, id = g.serverID, path = g.path] { c->RenameProject(id, path, ""); });
    a.projMenuKey.clear();
    ctx.Redraw();
  }
  if (side.projNewTask.Clicked(ctx)) {
    // The new-task pane opens on this project: another server's model choice
    // does not carry over, and the default model is loaded again.
    NewTaskState& nt = newTaskState(a);
    a.newTaskOpen = true;
    a.newTaskErr.clear();
    // Compared before newTaskSrv is overwritten below; the other way round, the old server's model
    // choice would stay.
    if (a.newTaskSrv != g.serverID) {
      nt.model.clear();
      nt.effort.clear();
      nt.runtime = std::string(kCodexRuntime);
      nt.modelOverridden = false;
    }
    nt.defaultLoadServer.clear();
    a.newTaskSrv = g.serverID;
    // The general project is passed on as an empty path.
    nt.path.SetText(general ? std::string() : g.path);
    a.projMenuKey.clear();
    ctx.Redraw();
  }
  if (side.projMenuClose.Clicked(ctx)) {
    a.projMenuKey.clear();
    ctx.Redraw();
  }
  const Palette& p = a.th.p;
  std::vector<Widget> items;
  if (!general) {
    items.push_back([&](Ctx& x) {
      return Inset(x, Edges{4, 2, 10, 0}, [&](Ctx& in) {
        LabelStyle l = label(in, g.path, p.Muted, 12);
        l.face = Face::kMono;
        l.maxLines = 2;
        return l.Layout(in);
      });
    });
    items.push_back([&](Ctx& x) { return nav(a, x, side.projRename, iconPencil, "Переименовать", "", false); });
  }
  if (!general && custom) {
    items.push_back([&](Ctx& x) { return nav(a, x, side.projReset, iconCross, "Вернуть имя каталога", "", false); });
  }
  items.push_back([&](Ctx& x) { return nav(a, x, side.projNewTask, iconPencil, "Новая задача здесь", "", false); });
  items.push_back([&](Ctx& x) { return nav(a, x, side.projMenuClose, iconCross, "Закрыть", "", false); });
  return menuSurface(a, ctx, a.core.ProjectTitle(g.serverID, g.path), items);
}

// Opens the rename row and closes the menu. The shared editor is filled with the current title,
// which may be custom, with the caret at its end, and gets the focus next.
void startProjectRename(App& a, const std::string& serverID, const std::string& path) {
  SidebarState& side = sideOf(a);
  a.projRenameKey = core::ProjectKey(serverID, path);
  a.projMenuKey.clear();
  side.projRenameEd.SingleLine = true;
  side.projRenameEd.Submit = true;
  side.projRenameEd.SetText(a.core.ProjectTitle(serverID, path));
  side.projRenameEd.SetCaret(side.projRenameEd.Len(), 0);
  a.th.focusNext = &side.projRenameEd;
  a.focusNext = &side.projRenameEd;
}

void saveProjectRename(App& a, const std::string& serverID, const std::string& path) {
  SidebarState& side = sideOf(a);
  std::string name(TrimSpace(side.projRenameEd.Text()));
  // A name equal to the default is saved as empty, so the project goes on without a custom title.
  // This comes before the cut; otherwise a default name longer than the limit would no longer
  // match and would be stored shortened.
  if (name == core::ProjectName(path)) name.clear();
  name = firstRunes(name, core::kMaxProjectNameRunes);
  core::Core* c = &a.core;
  sidebarGo(a, [c, serverID, path, name] { c->RenameProject(serverID, path, name); });
  // The row closes at once; the new title appears when the task has passed it to the core.
  a.projRenameKey.clear();
}

// All rename rows use one editor and one pair of buttons, so a save counts only if projRenameKey
// still names this project. After a save the key is empty, which also stops a second save.
Dims projectRename(App& a, Ctx& ctx, const std::string& serverID, const std::string& path) {
  SidebarState& side = sideOf(a);
  const std::string key = core::ProjectKey(serverID, path);
  bool save = saveShortcut(&side.projRenameEd, ctx);
  // Goes through all waiting events even after a submit, so none is left over for a later frame.
  for (const EditorEvent& e : side.projRenameEd.TakeEvents()) save = save || e.kind == EditorEventKind::kSubmit;
  if (side.projRenameOK.Clicked(ctx)) save = true;
  if (save && a.projRenameKey == key) {
    saveProjectRename(a, serverID, path);
    ctx.Redraw();
  }
  // Handled after saving: if both happen in one frame, the save has already been started and this
  // only closes the row.
  if (side.projRenameX.Clicked(ctx)) {
    a.projRenameKey.clear();
    ctx.Redraw();
  }
  const Palette& p = a.th.p;
  return Inset(ctx, Edges{2, 4, 10, 6}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        in, {Flexed(1,
                    [&](Ctx& x) {
                      x.cs.min.w = x.cs.max.w;
                      return field(x, side.projRenameEd, "Название проекта", false, 0);
                    }),
             Rigid([](Ctx& x) { return Spacer(x, 4, 0); }),
             Rigid([&](Ctx& x) { return iconBtn(x, side.projRenameOK, iconCheckMark, p.Green, "Сохранить название"); }),
             Rigid([&](Ctx& x) { return iconBtn(x, side.projRenameX, iconCross, p.Muted, "Отменить переименование"); })});
  });
}

}  // namespace nolt::ui
