// The inline rename row of a dialogue: opened from the dialogue menu, saved
// on the dialogue's server by a task of its own.
#include <mutex>

#include "base/task.h"
#include "base/text/strings.h"
#include "ui/kit/kit_keys.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::ui {

// Moves one dialogue at a time through renaming: startRename fills the shared editor and sets
// a.renameKey, threadRenameRow draws the row and reads its input, and saveRename sends the name
// from a separate task. The key and the error text are shared with that task, so both are touched
// under a.mu. Success clears the key; a failure leaves it set and stores the message for the row
// to show.
void startRename(App& a, const std::string& key) {
  SidebarState& side = sideOf(a);
  auto it = a.core.Threads.find(key);
  if (it == a.core.Threads.end()) return;
  {
    std::lock_guard lock(a.mu);
    a.renameKey = key;
    side.renameErr.clear();
  }
  side.threadNameEd.SingleLine = true;
  side.threadNameEd.Submit = true;
  side.threadNameEd.SetText(it->second.Title());
  side.threadNameEd.SetCaret(side.threadNameEd.Len(), 0);
  a.th.focusNext = &side.threadNameEd;
  a.focusNext = &side.threadNameEd;
}

void saveRename(App& a) {
  SidebarState& side = sideOf(a);
  const std::string name(TrimSpace(side.threadNameEd.Text()));
  std::string key;
  {
    std::lock_guard lock(a.mu);
    // Copied under the lock, so the task keeps the dialogue it was started for even if another
    // rename opens meanwhile.
    key = a.renameKey;
  }
  App* app = &a;
  // Shares ownership of the sidebar state, which the task writes to on failure.
  std::shared_ptr<SidebarState> keep = a.side;
  sidebarGo(a, [app, keep, key, name] {
    // Runs without a.mu held; the lock is taken only to store the outcome, so frames are not held
    // up by the server.
    const Status st = app->core.renameThreadScoped(key, name, {});
    {
      std::lock_guard lock(app->mu);
      if (!st) {
        keep->renameErr = st.error().Message();
      } else if (app->renameKey == key) {
        app->renameKey.clear();
      }
    }
    app->Invalidate();
  });
}

Dims threadRenameRow(App& a, Ctx& ctx, const core::Thread&) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  // Three ways lead to saveRename: Enter in the editor, the save shortcut and the button.
  const bool shortcut = saveShortcut(&side.threadNameEd, ctx);
  for (const EditorEvent& e : side.threadNameEd.TakeEvents()) {
    if (e.kind == EditorEventKind::kSubmit) saveRename(a);
  }
  if (side.renameOK.Clicked(ctx) || shortcut) saveRename(a);
  if (side.renameX.Clicked(ctx)) {
    std::lock_guard lock(a.mu);
    a.renameKey.clear();
    ctx.Redraw();
  }
  std::string err;
  {
    std::lock_guard lock(a.mu);
    // Copied out so that the lock is not held during layout.
    err = side.renameErr;
  }
  return Inset(ctx, Edges{2, 4, 10, 6}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    return surface(in, p.Card, 10, Edges::All(8), [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      std::vector<Widget> parts;
      parts.push_back([&](Ctx& x) {
        return label(x, "Название диалога — изменится в Codex и на всех устройствах", p.Muted, 12).Layout(x);
      });
      parts.push_back([&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return field(x, side.threadNameEd, "Название", false, 0);
      });
      parts.push_back([&](Ctx& x) {
        return row(x, 8, {[&](Ctx& b) { return button(b, side.renameOK, "Сохранить", true, false); },
                          [&](Ctx& b) { return button(b, side.renameX, "Отмена", false, false); }});
      });
      if (!err.empty()) parts.push_back([&](Ctx& x) { return label(x, err, p.Red, 12).Layout(x); });
      return column(c, 6, parts);
    });
  });
}

}  // namespace nolt::ui
