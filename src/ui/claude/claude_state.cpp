/*
 * Carries Claude dialogue state between the frame thread and background tasks. publishClaudeView
 * freezes what the user sees into a snapshot, and a guard from claudeGuard later compares that
 * snapshot with the values it was made for, without taking App::mu. Tasks hand interface work over
 * with queueClaudeUI, and drainClaudeUI runs it. Opening a dialogue raises the selection number,
 * so guards made earlier fail once the next snapshot is published.
 */
#include <atomic>
#include <mutex>

#include "core/core.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/claude/claude_chat.h"
#include "ui/ui_app.h"

namespace nolt::ui {

void publishClaudeView(App& app) {
  std::lock_guard lock(app.mu);
  auto v = std::make_shared<claudeView>();
  v->screen = std::string(app.screen);
  v->selected = app.selected;
  v->selection = app.claude.selection;
  if (auto it = app.claude.revisions.find(app.selected); it != app.claude.revisions.end()) v->revision = it->second;
  v->form = app.claude.form;
  std::atomic_store(&app.claude.view, std::shared_ptr<const claudeView>(std::move(v)));
}

std::function<bool()> claudeGuard(App& app, const std::string& key, uint64_t selection, uint64_t revision) {
  App* a = &app;
  return [a, key, selection, revision] {
    const auto v = std::atomic_load(&a->claude.view);
    // The selection number tells a reopened dialogue apart: going from A to B and back shows the
    // same key, but a number two higher, so a guard from the first visit fails.
    return v != nullptr && v->screen == kScreenChats && v->selected == key && v->selection == selection &&
           v->revision == revision && !v->form.open;
  };
}

void queueClaudeUI(App& app, std::function<void()> fn) {
  {
    std::lock_guard lock(app.mu);
    app.claude.results.push_back(std::move(fn));
  }
  app.Invalidate();
}

void drainClaudeUI(App& app) {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(app.mu);
    // Swapping under the lock and running outside it lets a callback take App::mu or queue more
    // work, which then waits for the next drain.
    run.swap(app.claude.results);
  }
  for (auto& fn : run) fn();
}

// Writes fields guarded by App::mu without locking, so the caller must already hold it.
void openClaudeLocked(App& app, const std::string& key) {
  // 1. The Codex dialogue left keeps its composer text as its draft.
  const std::string prev = app.selected;
  if (!prev.empty() && !core::IsClaudeKey(prev)) {
    core::Core* c = &app.core;
    const std::string text = app.composer.Text();
    queueDraftMutationLocked(app, [c, prev, text] { c->SetDraftText(prev, text); });
  }
  // 2.
  ++app.claude.selection;
  app.selected = key;
  app.screen = Screen(kScreenChats);
  // 3.
  app.newTaskOpen = false;
  app.claude.form.open = false;
  app.modelOpen = false;
  app.claude.compact.reset();
  app.modelHandoff.reset();
  app.workspace.form.reset();
  app.tasks.form.reset();
  app.sendErr.clear();
  app.claude.followEnd = true;
  app.claude.focusComposer = true;
  app.claude.transcript.scroll = 0;
  // 4.
  core::Core* c = &app.core;
  app.Go([c, key] { c->ViewClaude(key); });
}

// Only a palette with exactly this background gets the darker amber; changing that Bg by one unit
// brings back p.Amber.
Color claudeAmber(const Palette& p) { return p.Bg == rgb(0xF5F8FC) ? rgb(0x8A580F) : p.Amber; }

std::pair<Color, std::string> claudeThreadStatus(App& app, const std::string& key) {
  const Palette& p = app.th.p;
  const std::optional<core::ClaudeSession> s = app.core.ClaudeSessionLocked(key);
  if (!s) return {p.Muted, "Недоступно"};
  // The order decides: a session with pending requests asks for an answer even while its Status is
  // "running".
  if (!s->Pending.empty()) return {claudeAmber(p), "Нужен ответ"};
  if (s->Status == "error") return {p.Red, "Ошибка выполнения"};
  if (s->Status == "running") return {p.Link, "Выполняется"};
  if (s->Status == "unknown") return {claudeAmber(p), "Исход неизвестен"};
  if (s->Status == "cancelling") return {claudeAmber(p), "Отмена…"};
  if (s->Status == "disconnected") return {p.Muted, "Нет связи"};
  return {p.Muted, "Ответ завершён"};
}

void setClaudeEditorText(Editor& ed, std::string_view text) {
  ed.SetText(text);
  (void)ed.TakeEvents();
}

Editor& claudeEditor(App& app, const std::string& key) {
  auto& slot = app.claude.editors[key];
  if (!slot) {
    slot = std::make_unique<Editor>();
    slot->Submit = true;
    setClaudeEditorText(*slot, app.core.ClaudeDraftLocked(key));
  }
  return *slot;
}

}  // namespace nolt::ui
