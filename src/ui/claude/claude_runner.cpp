/*
 * Carries a dialogue's action from capture to its result. Sending, stopping and answering start
 * with claudeCapture and end in runClaudeAction, which marks the dialogue busy, executes in the
 * background and queues the completion for the UI. The shared state in app.claude is guarded by
 * app.mu. A dispatched action that ends in an error stays stored and blocks other actions, until
 * retryClaudeAction runs that same action again to a clear result.
 */
#include <mutex>

#include "base/context.h"
#include "core/core.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/claude/claude_chat.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPendingHandoff = "Команды недоступны во время смены модели";
constexpr std::string_view kNoModel = "Нет связи с моделью";
constexpr std::string_view kCheckFirst = "Сначала проверьте исход предыдущей операции";
constexpr std::string_view kCheckHandoff = "Сначала проверьте исход смены исполнителя";
constexpr std::string_view kUnknown =
    "Исход неизвестен. Обновите историю; автоматическая повторная отправка отключена.";
constexpr std::string_view kRestoreDraft =
    "Верните исходный черновик перед проверкой исхода. Новый текст не будет отправлен повторно.";
constexpr auto kActionTimeout = 30s;
// The controller's code for a receipt whose outcome is still open.
constexpr std::string_view kOutcomeOpenCode = "claude_outcome_open";

// Null covers both an unknown server and an empty entry, so callers need one check.
std::shared_ptr<core::ClaudeSessionsController> controllerLocked(App& app, const std::string& server) {
  auto it = app.core.Claude.find(server);
  return it == app.core.Claude.end() || !it->second ? nullptr : it->second->Controller;
}

}  // namespace

// No error becomes empty text, which clears the message.
void claudeSetError(App& app, const std::string& key, const std::optional<Error>& err) {
  claudeSetError(app, key, err ? std::string_view(err->text()) : std::string_view());
}

void claudeSetError(App& app, const std::string& key, std::string_view text) {
  {
    // The lock is released before Invalidate is called.
    std::lock_guard lock(app.mu);
    app.claude.errors[key] = std::string(text);
  }
  app.Invalidate();
}

// An action that is stored but not yet dispatched does not count as open.
bool claudeOutcomeOpen(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  auto it = app.claude.actions.find(key);
  return it != app.claude.actions.end() && it->second && it->second->Dispatched();
}

// The view is published before selection and revision are read, and the guard is built from these
// two numbers. A pending handoff is refused before anything is published.
Result<ClaudeCaptured> claudeCapture(App& app, const std::string& key) {
  // 1.
  if (runtimeHandoffPending(app, key)) return Fail(Error::New(std::string(kPendingHandoff)));
  // 2.
  publishClaudeView(app);
  // 3.
  const auto [server, session_id] = core::SplitClaudeKey(key);
  auto controller = controllerLocked(app, server);
  if (!controller) return Fail(Error::New(std::string(kNoModel)));
  // 4.
  uint64_t selection = 0, revision = 0;
  {
    // Both numbers are read under one lock so that they belong to the same moment. A dialogue
    // without a revision counts as 0.
    std::lock_guard lock(app.mu);
    selection = app.claude.selection;
    if (auto it = app.claude.revisions.find(key); it != app.claude.revisions.end()) revision = it->second;
  }
  // 5., 6.
  auto scope = controller->Capture(session_id, claudeGuard(app, key, selection, revision));
  if (!scope) return Fail(scope.error());
  return ClaudeCaptured{std::move(controller), std::move(*scope)};
}

// Busy state is checked first, then an open outcome. The stored action itself passes the second
// check even when dispatched, which is what lets a retry through. The draft is the text sent, or
// empty if the action has none.
void runClaudeAction(App& app, const std::string& key, std::shared_ptr<core::ClaudeSessionsController> controller,
                     std::shared_ptr<core::ClaudeAction> action, const std::string& draft) {
  {
    std::unique_lock lock(app.mu);
    // 1. One action at a time.
    if (app.claude.busy[key]) return;
    // 2. An open outcome blocks the dialogue until it is checked.
    if (auto it = app.claude.actions.find(key);
        it != app.claude.actions.end() && it->second && it->second != action && it->second->Dispatched()) {
      // claudeSetError locks app.mu itself, so the lock must be given up first.
      lock.unlock();
      controller->Release(action);
      claudeSetError(app, key, kCheckFirst);
      return;
    }
    // 3.
    app.claude.busy[key] = true;
    // The action and its draft are kept so that a later retry can find the action and compare the
    // editor with what was sent.
    app.claude.actions[key] = action;
    app.claude.actionDraft[key] = draft;
  }
  // 4.
  App* a = &app;
  // The task outlives this call, so it holds copies of the key and draft and shares ownership of
  // the controller and action.
  app.Go([a, key, controller, action, draft] {
    // The 30 seconds cover Execute and the Read after it together, so cancel must wait until both
    // are done.
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kActionTimeout);
    std::optional<Error> err;
    auto done = controller->Execute(ctx, action);
    // A failed call, a status of "unknown" and a status of "dispatching" all end as errors; the
    // last two share one text with the open outcome code.
    if (!done) {
      err = done.error();
      if (err->text() == kOutcomeOpenCode) err = Error::New(std::string(kUnknown));
    } else if (*done && ((*done)->Status == "unknown" || (*done)->Status == "dispatching")) {
      err = Error::New(std::string(kUnknown));
    }
    (void)controller->Read(ctx, core::SplitClaudeKey(key).second);
    cancel();
    // 5. The completion.
    queueClaudeUI(*a, [a, key, action, draft, err] {
      std::lock_guard lock(a->mu);
      ClaudeState& st = a->claude;
      // Busy is cleared before the branches, so each way out of the completion frees the dialogue.
      st.busy[key] = false;
      st.errors[key].clear();
      // Entries are compared by identity, so this completion cannot remove a different action
      // stored since. contains comes first to avoid adding an empty entry.
      const bool current = st.actions.contains(key) && st.actions[key] == action;
      if (err) {
        st.errors[key] = err->text();
        // An action that was never dispatched is forgotten and can be prepared anew. A dispatched
        // one stays, because its outcome is open.
        if (current && !action->Dispatched()) st.actions.erase(key);
        return;
      }
      if (current) st.actions.erase(key);
      if (draft.empty()) return;
      auto ed = st.editors.find(key);
      // Text changed during the run is kept: if "hello" was sent and the editor now holds "hello
      // 2", nothing is cleared.
      if (ed == st.editors.end() || !ed->second || ed->second->Text() != draft) return;
      setClaudeEditorText(*ed->second, "");
      ++st.revisions[key];
      core::Core* c = &a->core;
      // The stored draft is cleared too, or it would still hold the text already sent.
      queueDraftMutationLocked(*a, [c, key] { c->SetClaudeDraft(key, ""); });
    });
  });
}

void sendClaude(App& app, const std::string& key, bool literal, const std::string& command, bool compact_confirmed) {
  // 1., 2.
  if (runtimeHandoffPending(app, key)) return claudeSetError(app, key, kCheckHandoff);
  if (claudeOutcomeOpen(app, key)) return claudeSetError(app, key, kCheckFirst);
  // 3.
  auto cap = claudeCapture(app, key);
  if (!cap) return claudeSetError(app, key, cap.error().text());
  // 4., 5.
  const std::string text = claudeEditor(app, key).Text();
  // The text prepared here is also passed on as the draft, so success clears exactly what was
  // sent.
  auto action = cap->controller->PrepareTurn(cap->scope, std::nullopt, text, command, literal, compact_confirmed);
  if (!action) return claudeSetError(app, key, action.error().text());
  // 6.
  runClaudeAction(app, key, cap->controller, *action, text);
}

// An ordinary action as well: it is refused while another one is busy or has an open outcome.
void stopClaude(App& app, const std::string& key, const core::ClaudeSession& session) {
  auto cap = claudeCapture(app, key);
  if (!cap) return claudeSetError(app, key, cap.error().text());
  auto action = cap->controller->PrepareCancel(cap->scope, session.ActiveRunID);
  if (!action) return claudeSetError(app, key, action.error().text());
  runClaudeAction(app, key, cap->controller, *action, "");
}

// Runs the stored action again instead of preparing a new one, after binding it to the current
// selection and revision.
void retryClaudeAction(App& app, const std::string& key) {
  // 1.
  publishClaudeView(app);
  // 2., 3., 4.
  std::shared_ptr<core::ClaudeAction> action;
  std::string draft;
  uint64_t selection = 0, revision = 0;
  {
    std::lock_guard lock(app.mu);
    ClaudeState& st = app.claude;
    auto it = st.actions.find(key);
    if (it == st.actions.end() || !it->second || st.busy[key]) return;
    action = it->second;
    draft = st.actionDraft[key];
    selection = st.selection;
    revision = st.revisions[key];
    auto ed = st.editors.find(key);
    // An action without a draft always passes. Otherwise the editor must hold exactly the text
    // that was sent; a missing editor counts as changed.
    const bool unchanged = draft.empty() || (ed != st.editors.end() && ed->second && ed->second->Text() == draft);
    if (!unchanged) {
      // Written directly because app.mu is held here and claudeSetError would lock it again.
      st.errors[key] = std::string(kRestoreDraft);
      return;
    }
  }
  // 5.
  auto controller = controllerLocked(app, core::SplitClaudeKey(key).first);
  if (!controller) return;
  // 6.
  if (auto st = controller->RebindRetry(action, claudeGuard(app, key, selection, revision)); !st) {
    // If rebinding fails, the action stays stored, so the outcome remains open and can be checked
    // again.
    return claudeSetError(app, key, st.error().text());
  }
  // 7.
  runClaudeAction(app, key, controller, action, draft);
}

}  // namespace nolt::ui
