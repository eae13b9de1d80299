/*
 * Handles one frame of an open dialogue in two passes: the clicks and keys are acted on first,
 * then the column is laid out from the state they left. chatPane wraps chatPaneContent in the
 * own-message layer, and chatPaneContent hands over to the subagent view before it touches this
 * dialogue's input. The frame does not wait for server work: handlers start tasks that hold the
 * core pointer and a copy of the dialogue key, and failures of archive, unarchive and interrupt
 * come back through goReporting. App and its ChatState carry what the two passes share.
 */
#include "ui/tasks/tasks_ui.h"
#include "ui/chat/chat_pane.h"


#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ui/chat/chat_attach.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_own_message.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/handoff/handoff_records.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_list_edit.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/subagents/subagents_ui.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

// The room the workspace tools popup leaves free (dp).
constexpr float kMenuBoundsW = 36;
constexpr float kMenuBoundsH = 160;
// The message list keeps this much height (dp) before the composer grows
// into the rest.
constexpr float kMinListHeight = 120;

// A task of the pane whose error goes to the error line.
void goReporting(App& app, std::function<Status()> op) {
  // The operation runs as a task, possibly after this frame's locals are gone, so op must own what
  // it uses. The callers below capture the key by value and a pointer to the core, not the thread
  // or history references.
  chatState(app).tasks.Go([&app, op = std::move(op)] {
    if (auto r = op(); !r) setSendErr(app, r.error().Message());
  });
}

// Builds the line under the title: server status, folder, then the optional thread status. The two
// statuses are measured first and the folder gets the width that remains.
Dims subtitle(App& app, Ctx& ctx, const core::Thread& t, const core::Server* server, bool online) {
  ChatState& st = chatState(app);
  const Palette& p = ctx.kit->p;
  std::string cwd = std::string(t.Data.Text("cwd"));
  if (cwd.empty()) cwd = "/";
  const std::string where = app.core.ProjectTitle(t.ServerID, cwd) + " · " + cwd;
  const Widget host = [&](Ctx& c) {
    return status(c, online ? p.Green : p.Red, server != nullptr ? std::string_view(server->Name) : "сервер");
  };
  std::optional<std::pair<Color, std::string>> state;
  if (st.hooks.threadStatus) state = st.hooks.threadStatus(t);
  // Dereferences state without a check, so it may be measured or laid out only where state is
  // known to be set.
  const Widget state_w = [&](Ctx& c) { return status(c, state->first, state->second); };
  // The folder gives way first, so the statuses keep their words.
  Ctx probe = ctx;
  // With the minimum cleared, Record reports the natural width of a status rather than one
  // stretched to the caller's minimum.
  probe.cs.min = {};
  // The extra 10 dp is the gap that row puts between parts. At one pixel per dp, with 500 px
  // available, a host of 80 and a status of 100, fixed is 90 + 110 = 200 and the folder may take
  // 300.
  int fixed = Record(probe, host).dims.size.w + ctx.Dp(10);
  if (state) fixed += Record(probe, state_w).dims.size.w + ctx.Dp(10);
  const int where_w = ctx.cs.max.w - fixed;
  std::vector<Widget> parts{host};
  // Too narrow for a word of it: the folder is left out.
  if (where_w >= ctx.Dp(40)) {
    parts.push_back([&](Ctx& c) {
      c.cs.max.w = std::min(c.cs.max.w, where_w);
      LabelStyle l = label(c, where, p.Muted, 12);
      l.maxLines = 1;
      return l.Layout(c);
    });
  }
  if (state) parts.push_back(state_w);
  return row(ctx, 10, parts);
}

}  // namespace

Dims chatPane(App& app, Ctx& ctx, const core::Thread& t) {
  return ownMessagePane(app, ctx, t, [&](Ctx& c) { return chatPaneContent(app, c, t); });
}

Dims chatPaneContent(App& app, Ctx& ctx, const core::Thread& t) {
  ChatState& st = chatState(app);
  // 1.
  app.macros.chatHeight = ctx.cs.max.h;
  // Clamped at zero, so a pane smaller than the reserved room gives an empty bound and not a
  // negative one.
  app.workspace.menuBounds = Point{float(std::max(0, ctx.cs.max.w - ctx.Dp(kMenuBoundsW))),
                                   float(std::max(0, ctx.cs.max.h - ctx.Dp(kMenuBoundsH)))};
  // 2.
  const std::string key = t.Key();
  // Stands in for a history that has no entry yet, so the widgets taking a reference need no null
  // check. Those taking the pointer can still tell a missing history from an empty one.
  const core::History empty;
  auto hit = app.core.Histories.find(key);
  const core::History* history = hit != app.core.Histories.end() ? &hit->second : nullptr;
  const core::History& h = history != nullptr ? *history : empty;
  // 3.
  if (subagentViewing(app, t)) return subagentPane(app, ctx, t);
  // 4.
  prepareSubagents(app, ctx, std::string(t.ServerID.view()), key, history);
  // 5.
  const core::Server* server = nullptr;
  for (const core::Server& s : app.core.state.Servers) {
    if (s.ID == t.ServerID) server = &s;
  }
  bool online = false;
  if (auto it = app.core.hosts.find(t.ServerID); it != app.core.hosts.end() && it->second) {
    online = it->second->Status == core::HostOnline;
  }
  // 6.
  handleChatClicks(app, ctx, t, history);
  // 7.
  const bool archived = app.core.Archived.contains(key);
  // Read after handleChatClicks, so a slash menu opened or closed by this frame's keys is already
  // reflected in the layout. The key comparison ignores a menu that belongs to another dialogue.
  const bool slash = app.slash.open && app.slash.key == key;
  const bool slash_room = slash && ctx.cs.max.h < ctx.Dp(kShortChatPane);
  Ctx pane = ctx;
  pane.cs.min = pane.cs.max;
  Flex{Axis::kVertical}.Layout(
      pane, {Rigid([&](Ctx& c) {
               std::vector<Widget> actions;
               if (!archived && st.hooks.pinChip) actions.push_back([&](Ctx& x) { return st.hooks.pinChip(x, key); });
               actions.push_back([&](Ctx& x) { return ownMessageHeader(app, x, t, h); });
               const Dims d = header(app, c, t.Title(), [&](Ctx& x) { return subtitle(app, x, t, server, online); },
                                     actions);
               app.ownMessage.headerHeight = d.size.h;
               return d;
             }),
             Rigid([&](Ctx& c) { return st.hooks.guiSessionStatus ? st.hooks.guiSessionStatus(c, key) : Dims{}; }),
             Rigid([&](Ctx& c) { return slash_room ? Dims{} : taskPanels(app, c, t, h); }),
             Flexed(1,
                    [&](Ctx& c) {
                      c.cs.min = c.cs.max;
                      return messages(app, c, t, history);
                    }),
             Rigid([&](Ctx& c) {
               c.cs.min.w = c.cs.max.w;
               return slash_room ? Dims{} : subagentStrip(app, c);
             }),
             Rigid([&](Ctx& c) {
               // An open slash or model menu takes the list's share: its rows are what the user reads now.
               const bool menu = slash || app.modelOpen;
               // At one pixel per dp, 600 px offered here leave the composer at most 480, or the
               // full 600 while a menu is open. The clamp keeps the height from going negative in
               // a very short pane.
               c.cs.max.h = std::max(0, c.cs.max.h - (menu ? 0 : c.Dp(kMinListHeight)));
               return composerPane(app, c, t, h);
             })});
  return Dims{ctx.cs.max};
}

// Steps run in a fixed order. The header buttons work for archived dialogues too, then the early
// return keeps composer input away from them, and the editor is switched to this dialogue before
// its keys are read.
void handleChatClicks(App& app, Ctx& ctx, const core::Thread& t, const core::History* h) {
  ChatState& st = chatState(app);
  // 1.
  const std::string key = t.Key();
  const bool archived = app.core.Archived.contains(key);
  core::Core* c = &app.core;
  // 2.
  Clickable& pin = st.hooks.pinButton ? st.hooks.pinButton() : st.pinBtn;
  // Clicked is tested first, so a click on an archived dialogue is still taken and does not linger
  // for a later frame.
  if (pin.Clicked(ctx) && !archived) {
    st.tasks.Go([c, key] { c->TogglePin(key); });
  }
  // 3.
  if (st.archiveBtn.Clicked(ctx)) {
    cancelOwnMessageSearch(app);
    closeOwnMessageMenu(app, true);
    if (archived) {
      // The restore hook, when wired, replaces the plain Unarchive call; the two never both run.
      if (st.hooks.restoreArchived) {
        st.hooks.restoreArchived(key);
      } else {
        goReporting(app, [c, key] { return c->Unarchive(key); });
      }
    } else {
      goReporting(app, [c, key] { return c->Archive(key); });
    }
  }
  // 4.
  if (st.refreshBtn.Clicked(ctx)) {
    cancelOwnMessageSearch(app);
    closeOwnMessageMenu(app, true);
    auto host = app.core.hosts.find(t.ServerID);
    if (host == app.core.hosts.end() || !host->second || host->second->Status != core::HostOnline) {
      setSendErr(app, kReloadOffline);
    } else if (h != nullptr && h->Loading) {
      setSendErr(app, kReloadBusy);
    } else {
      const std::string server(t.ServerID.view());
      st.tasks.Go([c, key] { c->LoadHistory(key, true); });
      st.tasks.Go([c, server] { c->Refresh(server); });
    }
  }
  // 5.
  if (archived) return;
  // 6. The composer shows this dialogue's editor, loaded from its draft.
  {
    // composerKey is compared and switched under app.mu, which selectComposerLocked expects to be
    // held already. The block ends before syncDraftEditor, which is called without the lock.
    std::lock_guard lock(app.mu);
    if (st.composerKey != key) selectComposerLocked(app, key);
  }
  syncDraftEditor(app, key);
  // 7, 8, 9, 10.
  const core::History empty;
  handleModelClicks(app, t, h != nullptr ? *h : empty, ctx);
  if (st.hooks.handleSlashKeys) st.hooks.handleSlashKeys(key, ctx);
  // Runs before the step that may submit, so the new line is already in the editor and in the
  // saved draft by then.
  handleEditorNewline(app.composer, ctx);
  saveEditorDraft(app, key, app.composer);
  // 11.
  if (updateMessageEditor(app, app.composer, key)) submit(app, key);
  // 12.
  const bool in_handoff = runtimeHandoffPending(app, key);
  if (!in_handoff) {
    handlePastedClicks(app, key, ctx);
    handleAttachClicks(app, key, ctx);
  }
  // 13.
  if (st.approvalsBtn.Clicked(ctx)) openApprovalsSettings(app, key);
  // 14.
  if (st.sendBtn.Clicked(ctx)) submit(app, key);
  // 15. A click during a handoff is taken and does nothing.
  if (st.stopBtn.Clicked(ctx) && !in_handoff) {
    goReporting(app, [c, key] { return c->Interrupt(key); });
  }
}

void handleEditorNewline(Editor& editor, Ctx& ctx) {
  if (ctx.input == nullptr || ctx.disabled || !editor.Focused()) return;
  // Presses are counted, not merely detected: two of Return and one of keypad Enter in a single
  // frame add three line breaks.
  const int n = ctx.input->TakeKeyPresses(Key::kReturn, kModCtrl) + ctx.input->TakeKeyPresses(Key::kKeypadEnter, kModCtrl);
  for (int i = 0; i < n; ++i) editorListNewline(editor);
  if (n > 0) ctx.Redraw();
}

void handlePastedClicks(App& app, const std::string& key, Ctx& ctx) {
  ChatState& st = chatState(app);
  // The buttons belong to positions, not to images. Removing image 0 of three moves the others to
  // positions 0 and 1, and a click on a position that no longer holds an image is ignored.
  for (size_t i = 0; i < kMaxPasted; ++i) {
    if (!st.pastedRemove[i].Clicked(ctx)) continue;
    auto it = st.pasted.find(key);
    if (it == st.pasted.end() || i >= it->second.size()) continue;
    it->second.erase(it->second.begin() + std::ptrdiff_t(i));
  }
}

}  // namespace nolt::ui
