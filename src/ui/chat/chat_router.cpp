/*
 * Picks the one pane that fills the main area and connects the conversation code to the rest of
 * the app. Each frame mainPane runs route, which returns at the first condition that holds and
 * ends at currentChatPane, where the selection decides between a dialogue and the empty pane.
 * Panes report the whole area whatever size their content took. WireConversation must run before
 * the hooks it fills are used; those hooks keep a reference to the app, so the app has to outlive
 * them.
 */
#include "ui/tasks/tasks_ui.h"
#include "ui/chat/chat_router.h"


#include <mutex>
#include <string>

#include "ui/chat/chat_attach.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_pane.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/chat_view.h"
#include "ui/handoff/handoff_records.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_requests_card.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_servers_pane.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/tasks/tasks_form.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"
#include "ui/ui_brand.h"
#include "ui/claude/claude_chat.h"

namespace nolt::ui {

namespace {

constexpr float kEmptyWidth = 420;
constexpr float kEmptyLogo = 64;
constexpr float kEmptyGap = 28;

Dims full(Ctx& ctx) { return Dims{ctx.cs.max}; }

// Drops the size f returns and reports the full area, so a pane that draws smaller does not shrink
// the main area.
Dims pane(const std::function<Dims(Ctx&)>& f, Ctx& ctx) {
  if (f) f(ctx);
  return full(ctx);
}

Dims route(App& app, Ctx& ctx) {
  ChatState& st = chatState(app);
  // 2. The new-task pane wins over the workspace panel.
  if (app.workspace.form && !app.newTaskOpen) return pane([&app](Ctx& c) { return workspacePane(app, c); }, ctx);
  // 3.
  if (app.tasks.form) return pane([&app](Ctx& c) { return taskFormPane(app, c); }, ctx);
  // 4. A reminder a toast asked to open; taken once.
  std::string target;
  {
    // The request is shared under app.mu. Exchanging it for an empty string means it acts in a
    // single frame, so the user can leave the reminders screen afterwards.
    std::lock_guard lock(app.mu);
    target = std::exchange(app.reminders.openTarget, std::string());
  }
  if (!target.empty()) {
    // Without this reset the new-task check in the next step would win and hide the reminder in
    // this frame.
    app.newTaskOpen = false;
    app.screen = Screen(kScreenReminders);
    app.reminders.history = true;
    app.reminders.target = target;
    app.reminders.form.reset();
    st.tasks.Go([&app] { refreshReminders(app); });
  }
  // 5.
  if (app.newTaskOpen) {
    newTaskPane(app, ctx);
    return full(ctx);
  }
  // 6.
  const std::string_view s = app.screen;
  // The screen name is read after the reminder step, which may just have changed it. A name
  // matching none of these falls through to the selected dialogue.
  if (s == kScreenLimits) return limitsPane(app, ctx);
  if (s == kScreenArchive) return archivePane(app, ctx);
  if (s == kScreenRespond) return respondPane(app, ctx);
  if (s == kScreenServers) return serversPane(app, ctx);
  if (s == kScreenSettings) return settingsPane(app, ctx);
  if (s == kScreenReminders) return remindersPane(app, ctx);
  if (s == kScreenExecutors) return executorsPane(app, ctx);
  // 7.
  return currentChatPane(app, ctx);
}

}  // namespace

Dims mainPane(App& app, Ctx& ctx) {
  // 1. The view snapshot for background tasks, before and after the pane.
  publishClaudeView(app);
  // The copy gets a minimum equal to its maximum, so panes are asked to fill the area while the
  // caller's constraints stay as they were.
  Ctx c = ctx;
  c.cs.min = c.cs.max;
  route(app, c);
  publishClaudeView(app);
  return full(ctx);
}

Dims currentChatPane(App& app, Ctx& ctx) {
  // Claude dialogues are recognised by their key alone, before the thread lookup. Other keys need
  // a thread; a null result, as with no selection, leads to the empty pane.
  if (core::IsClaudeKey(app.selected)) {
    claudePane(app, ctx);
    return full(ctx);
  }
  if (const core::Thread* t = app.selectedThread()) {
    chatPane(app, ctx, *t);
    return full(ctx);
  }
  return emptyPane(app, ctx);
}

Dims emptyPane(App& app, Ctx& ctx) {
  // The open dialogue went from the server's list: the view says so.
  const bool gone = !app.selected.empty() && app.core.Gone.Key == app.selected;
  std::string title;
  // With a stored title of Test the line reads "Этого диалога больше нет на сервере: «Test»";
  // without a title only the first part is shown.
  if (gone) title = std::string(kGoneTitle) + (app.core.Gone.Title.empty() ? "" : ": «" + app.core.Gone.Title + "»");
  const std::string_view hint = gone                           ? kGoneHint
                                : app.core.state.Servers.empty() ? kHintNoServer
                                                                 : kHintPickChat;
  // The minimum width is raised to the maximum because middle alignment centres text within the
  // label's own width.
  auto centred = [](Ctx& x, const std::string_view text, Color color, float sp) {
    LabelStyle l = label(x, std::string(text), color, sp);
    l.alignment = TextAlign::kMiddle;
    x.cs.min.w = x.cs.max.w;
    return l.Layout(x);
  };
  Stack(ctx, Direction::kCenter,
        {Expanded([](Ctx& c) { return Dims{c.cs.min}; }),
         Stacked([&](Ctx& c) {
           // Fixes the column at 420 dp, or at the available width when that is less, so long
           // hints wrap instead of running across a wide window.
           const int width = std::min(c.Dp(kEmptyWidth), c.cs.max.w);
           Ctx col = c.With(Constraints{{width, 0}, {width, c.cs.max.h}});
           std::vector<FlexChild> rows = {Rigid([&](Ctx& x) {
                                            return brandLogo(x, kEmptyLogo, app.logoLight.get(), app.logoDark.get());
                                          }),
                                          Rigid([](Ctx& x) { return Spacer(x, 0, kEmptyGap); })};
           if (gone) {
             rows.push_back(Rigid([&](Ctx& x) { return centred(x, title, x.kit->p.Fg, 16); }));
             rows.push_back(Rigid([](Ctx& x) { return Spacer(x, 0, 8); }));
           }
           rows.push_back(Rigid([&](Ctx& x) { return centred(x, hint, x.kit->p.Muted, 14); }));
           return Flex{Axis::kVertical, Align::kMiddle}.Layout(col, rows);
         })});
  return full(ctx);
}

void WireConversation(App& app) {
  (void)chatState(app);
  app.hooks.mainWithDocument = [&app](Ctx& c) { return mainPane(app, c); };
  app.hooks.drainDraftMutations = drainHook(app);
  initFileDrop(app);
  app.hooks.selectComposerLocked = [&app](const std::string& key) { selectComposerLocked(app, key); };
  // The sidebar's pieces in the dialogue header.
  ChatHooks& h = chatState(app).hooks;
  h.pinChip = [&app](Ctx& c, const std::string& key) { return pinChip(app, c, key); };
  // handleChatClicks reads its pin clicks from this button in place of its own pinBtn, so it must
  // be the one that the chip from pinChip reports to.
  h.pinButton = [&app]() -> Clickable& { return sideOf(app).pinBtn; };
  // The subtitle in the dialogue header calls this and shows the returned colour and words after
  // the folder.
  h.threadStatus = [&app](const core::Thread& t) { return threadStatus(app, t); };
  // Earlier runtimes of a switched dialogue come before its own rows.
  chatView(app).sources.priorRuntimeRows = [&app](const std::string& key) { return priorRuntimeRows(app, key); };
}

}  // namespace nolt::ui
