/*
 * Turns the new-task form into a live Claude session and sends the form's text as its first
 * message. Checks run on the frame thread, the create itself runs in a task started with App::Go,
 * and its outcome comes back through queueClaudeUI. A capture of the form, kept per server under
 * App::mu, links these stages and blocks a second create on that server until the first is
 * settled. A failed create that was already dispatched keeps its capture, so a retry runs the same
 * action again, provided the form still matches.
 */
#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/context.h"
#include "base/text/strings.h"
#include "core/core.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "ui/claude/claude_chat.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

using namespace std::chrono_literals;
// Covers one Execute call; preparing the action and rebinding a retry take no context and fall
// outside it.
constexpr auto kCreateTimeout = 45s;

// The published form still shows exactly what the capture sent.
bool createCurrent(App& app, const claudeCreateCapture& cap) {
  // Reads the published snapshot without App::mu, so background guards can call it. It sees form
  // edits only after publishClaudeView, which is why start and retry publish first.
  const auto v = std::atomic_load(&app.claude.view);
  return v != nullptr && v->screen == kScreenChats && v->form.open && v->form.runtime == core::kClaudeRuntime &&
         v->form.server == cap.server && v->form.model == cap.model && v->form.cwd == cap.cwd &&
         v->form.text == cap.text;
}

// The guard holds the capture weakly: the capture owns the action, so a strong pointer would close
// a cycle if the action keeps its guard. Once the capture is gone the guard answers false. App is
// held as a plain pointer and must outlive the guard.
std::function<bool()> createGuard(App& app, const std::shared_ptr<claudeCreateCapture>& cap) {
  App* a = &app;
  std::weak_ptr<claudeCreateCapture> weak = cap;
  return [a, weak] {
    auto c = weak.lock();
    return c != nullptr && createCurrent(*a, *c);
  };
}

// The capture stays while its action was sent: its outcome is open.
void finishError(App& app, const std::shared_ptr<claudeCreateCapture>& cap, const Error& err) {
  // A failed prepare leaves cap->action null, so the entry goes and the form can start again at
  // once. A timeout after dispatch keeps the entry, and startClaudeCreate then refuses until a
  // retry or settleCreate resolves it.
  std::lock_guard lock(app.mu);
  cap->busy = false;
  app.newTaskErr = err.text();
  auto it = app.claude.creates.find(cap->server);
  // The comparison with cap keeps a late failure from erasing a newer capture stored for the same
  // server.
  if (it != app.claude.creates.end() && it->second == cap && (!cap->action || !cap->action->Dispatched())) {
    app.claude.creates.erase(it);
  }
}

void succeed(App& app, const std::shared_ptr<claudeCreateCapture>& cap, const std::string& key) {
  // 1.
  auto& ed = app.claude.editors[key];
  // The editor is filled before the dialogue is opened, so the composer already holds the task
  // text if the first send is refused.
  ed = std::make_unique<Editor>();
  ed->Submit = true;
  setClaudeEditorText(*ed, cap->text);
  // 2., 3.
  bool matched = false;
  {
    // The live form is compared, not the snapshot, and the dialogue opens under the same lock, so
    // nothing can take App::mu between the check and the switch.
    std::lock_guard lock(app.mu);
    const ClaudeNewTaskForm& f = app.claude.form;
    matched = f.open && f.runtime == core::kClaudeRuntime && f.server == cap->server && f.model == cap->model &&
              f.cwd == cap->cwd && f.text == cap->text;
    if (matched) openClaudeLocked(app, key);
    // 4.
    cap->busy = false;
    // The outcome is known now, so the server is freed even when the form has changed and the
    // dialogue is not opened.
    if (auto it = app.claude.creates.find(cap->server); it != app.claude.creates.end() && it->second == cap) {
      app.claude.creates.erase(it);
    }
  }
  // Called after App::mu is released, as is publishClaudeView, which takes that mutex itself.
  if (matched && cap->opened) cap->opened(key);
  publishClaudeView(app);
  // With a changed form the session still exists and keeps the text as its draft, but nothing is
  // opened or sent.
  if (!matched) return;
  // 5. The task text becomes the first message.
  uint64_t selection = 0, revision = 0;
  {
    // Read after openClaudeLocked, so the guard describes the newly opened dialogue and not the
    // form that preceded it.
    std::lock_guard lock(app.mu);
    selection = app.claude.selection;
    revision = app.claude.revisions[key];
  }
  auto scope = cap->controller->Capture(core::SplitClaudeKey(key).second, claudeGuard(app, key, selection, revision));
  if (!scope) return claudeSetError(app, key, scope.error().text());
  auto action = cap->controller->PrepareTurn(*scope, std::nullopt, cap->text, "", cap->literal, false);
  if (!action) return claudeSetError(app, key, action.error().text());
  runClaudeAction(app, key, cap->controller, *action, cap->text);
}

// Background: sends the capture's action (again, with retry) and queues the outcome.
void executeCreate(App& app, const std::shared_ptr<claudeCreateCapture>& cap, bool retry) {
  std::shared_ptr<core::ClaudeAction> action;
  {
    std::lock_guard lock(app.mu);
    action = cap->action;
  }
  App* a = &app;
  auto fail = [a, cap](Error e) { queueClaudeUI(*a, [a, cap, e] { finishError(*a, cap, e); }); };
  // A retry keeps the action and gives it a new guard; preparing another action here would ask for
  // a second session.
  if (retry) {
    if (auto st = cap->controller->RebindRetry(action, createGuard(app, cap)); !st) return fail(st.error());
  }
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kCreateTimeout);
  auto done = cap->controller->Execute(ctx, action);
  cancel();
  if (!done) return fail(done.error());
  const std::optional<core::ClaudeSession> s = action->ResultSession();
  // A success without a session ID counts as a failure, since the dialogue key is built from that
  // ID.
  if (!s || s->ID.empty()) return fail(Error::New("Сессия не подтверждена"));
  const std::string key = core::ClaudeKey(cap->server, s->ID);
  // Saved before succeed is queued, so the text stays with the session even if the user has left
  // the form by then.
  app.core.SetClaudeDraft(key, cap->text);
  queueClaudeUI(app, [a, cap, key] { succeed(*a, cap, key); });
}

// An open create whose outcome the controller no longer holds open (the
// agent settled it, or the runtime was replaced) stops blocking its server.
// Caller holds Core::Mu.
void settleCreate(App& app, const std::string& server) {
  std::shared_ptr<claudeCreateCapture> cap;
  {
    std::lock_guard lock(app.mu);
    auto it = app.claude.creates.find(server);
    // A busy capture, or one without an action yet, still has a task working on it that will
    // report its own outcome.
    if (it == app.claude.creates.end() || it->second->busy || !it->second->action) return;
    cap = it->second;
  }
  auto rt = app.core.Claude.find(server);
  // If the runtime is gone, current is null and differs from the capture's controller, so the
  // entry counts as settled and is removed.
  const auto current = rt == app.core.Claude.end() || !rt->second ? nullptr : rt->second->Controller;
  const bool open = current == cap->controller && cap->controller->CreateUncertain(cap->cwd);
  if (open) return;
  std::lock_guard lock(app.mu);
  // App::mu was released while the controller was asked, so the entry is looked up again: a retry
  // may have made it busy, or another capture may have taken its place.
  if (auto it = app.claude.creates.find(server); it != app.claude.creates.end() && it->second == cap && !cap->busy) {
    app.claude.creates.erase(it);
  }
}

}  // namespace

// Not a pure query: it may drop a settled entry first. It takes App::mu, so the caller must not
// hold it.
bool claudeCreatePending(App& app, const std::string& server) {
  settleCreate(app, server);
  std::lock_guard lock(app.mu);
  return app.claude.creates.contains(server);
}

std::string startClaudeCreate(App& app, const ClaudeCreateRequest& req) {
  // 1.
  publishClaudeView(app);
  const std::string cwd(TrimSpace(req.cwd));
  // 2. 4. Only this server's open create blocks, until it settles.
  settleCreate(app, req.server);
  std::shared_ptr<claudeCreateCapture> cap;
  {
    std::lock_guard lock(app.mu);
    if (auto it = app.claude.creates.find(req.server); it != app.claude.creates.end()) {
      // An empty result also means "started", so a second click during a running create is
      // silently ignored.
      if (it->second->busy) return "";
      return "Исход создания сессии неизвестен. Верните исходные модель, проект и черновик и нажмите «Проверить "
             "создание сессии».";
    }
  }
  if (req.attachments) {
    return "Вложения и голос недоступны для этой модели. Уберите их или выберите другую модель; файлы сохранены.";
  }
  if (TrimSpace(req.text).empty()) return "Опишите задачу текстом";
  if (core::SlashInput(req.text).is_command && !req.literal) {
    return "Создайте сессию сообщением или выберите «Отправить как текст»";
  }
  auto rt = app.core.Claude.find(req.server);
  if (rt == app.core.Claude.end() || !rt->second || !rt->second->Controller || rt->second->Status != "connected") {
    return "Нет связи с моделью. Черновик сохранён.";
  }
  const auto& projects = rt->second->Projects;
  if (std::find(projects.begin(), projects.end(), cwd) == projects.end()) return "Выберите проект для этой модели";
  // 5.
  cap = std::make_shared<claudeCreateCapture>();
  cap->server = req.server;
  cap->model = req.model;
  cap->cwd = cwd;
  cap->text = req.text;
  cap->literal = req.literal;
  cap->controller = rt->second->Controller;
  cap->opened = req.opened;
  // Set before the capture enters the map, so settleCreate and retryClaudeCreate leave it alone
  // while the action is being prepared.
  cap->busy = true;
  {
    std::lock_guard lock(app.mu);
    app.claude.creates[req.server] = cap;
    app.newTaskErr.clear();
  }
  App* a = &app;
  app.Go([a, cap] {
    auto action = cap->controller->PrepareCreateWithModel(cap->cwd, cap->model, createGuard(*a, cap));
    if (!action) {
      const Error e = action.error();
      return queueClaudeUI(*a, [a, cap, e] { finishError(*a, cap, e); });
    }
    {
      std::lock_guard lock(a->mu);
      // Written under App::mu because the frame thread reads the action in settleCreate and
      // retryClaudeCreate.
      cap->action = *action;
    }
    executeCreate(*a, cap, false);
  });
  return "";
}

std::string retryClaudeCreate(App& app, const std::string& server) {
  publishClaudeView(app);
  std::shared_ptr<claudeCreateCapture> cap;
  {
    std::lock_guard lock(app.mu);
    auto it = app.claude.creates.find(server);
    if (it == app.claude.creates.end() || !it->second->action) return "";
    cap = it->second;
  }
  if (!createCurrent(app, *cap)) {
    return "Восстановите исходные модель «" + cap->model + "», проект «" + cap->cwd +
           "» и черновик для проверки. Другой текст не будет отправлен в эту сессию.";
  }
  {
    std::lock_guard lock(app.mu);
    // Tested and set under one lock, so two retries cannot both start.
    if (cap->busy) return "";
    cap->busy = true;
  }
  App* a = &app;
  app.Go([a, cap] { executeCreate(*a, cap, true); });
  return "";
}

}  // namespace nolt::ui
