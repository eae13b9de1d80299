/*
 * Draws a side pane of sections about one dialogue (git, queue, integrations, agents, worktrees,
 * context) plus the popup that opens it. Opening builds a new form; a load or a change then goes
 * through workspaceRun(), which marks the form busy and starts a worker. The worker runs a job
 * that returns a result, stamps it with the connection's generation and sends it to the form's
 * queue. workspacePane() takes at most one result per frame through applyWorkspaceResult(), then
 * reads clicks, then lays out. Form fields are written on the drawing side only; jobs work on
 * copied keys and the core pointer.
 */
#include "ui/workspace/workspace_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "core/integrations/integrations_ops.h"
#include "ui/chat/chat_context_ring.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

constexpr int kWideBreak = 720;   // dp: the side navigation from this width on
constexpr float kNavWidth = 236;  // dp
constexpr float kBodyWidth = 760; // dp
// Passed to fade() by the controls that draw their own blocked look, so they dim alike.
constexpr int kDisabledAlpha = 110;

constexpr std::string_view kOfflineNotice = "Нет связи с сервером — показаны сохранённые данные";
constexpr std::string_view kLinkChanged = "Подключение изменилось. Обновите состояние";
constexpr std::string_view kNoDialogueYet = "диалог ещё не доступен; обновите список";

// The role is a pointer to a Palette member, so the colour is looked up when the widget is drawn
// and not when it is built. The text is owned by the closure.
Widget lab(std::string text, Color Palette::*role, float sp) {
  return [text = std::move(text), role, sp](Ctx& c) { return label(c, text, c.kit->p.*role, sp).Layout(c); };
}

// Works on a copy of the context, so forcing the minimum width up to the maximum affects this
// child and leaves the caller's constraints as they were.
Dims wide(Ctx& ctx, const Widget& w) {
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return w(c);
}

// The time of a new form's schedule editors: one hour from now.
void fillSchedule(WorkspaceForm& f, TimePoint now) {
  // Cut to whole seconds before the hour is added: a clock at 1000.9 s gives 4600. This takes the
  // clock's epoch to be the Unix one.
  const int64_t unix = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + 3600;
  auto [date, clock] = workspaceLocalText(unix);
  f.date.SetText(date);
  f.clock.SetText(clock);
}

}  // namespace

// [SECTION] Sections

std::string_view workspaceTitle(std::string_view kind) {
  // Compared one by one; a kind with no title of its own, "menu" among them, falls through to the
  // panel's title.
  if (kind == "git") return "Изменения и Git";
  if (kind == "queue") return "Очередь и расписание";
  if (kind == "integrations") return "Интеграции";
  if (kind == "agents") return "Подзадачи";
  if (kind == "worktrees") return "Рабочие копии";
  if (kind == "context") return "Контекст и режим";
  return kWorkspacePanelTitle;
}

// Returns a view of a literal, so the caller may keep it. An unlisted kind gives an empty view.
std::string_view workspaceSubtitle(std::string_view kind) {
  if (kind == "git") return "Файлы, diff, коммит и отправка";
  if (kind == "queue") return "Задачи выполняет сервер";
  if (kind == "integrations") return "MCP, приложения и плагины";
  if (kind == "agents") return "Агенты и дочерние диалоги";
  if (kind == "worktrees") return "Отдельная ветка и каталог";
  if (kind == "context") return "Заполнение окна, сжатие, режим";
  return {};
}

// Hands out a reference to a shared icon. "context" has no branch here and takes the sliders icon
// from the last line, as an unknown kind does.
const Icon& workspaceSectionIcon(std::string_view kind) {
  if (kind == "git") return iconAngleBrackets;
  if (kind == "queue") return iconClock;
  if (kind == "integrations") return iconPuzzle;
  if (kind == "agents") return iconTwoPersons;
  if (kind == "worktrees") return iconFolder;
  return iconSliders;
}

// The gate for opening, switching and listing sections. A kind added here also needs a branch in
// reloadWorkspace() and in sectionWidgets(), or it opens with nothing loaded and nothing drawn.
// "menu" is left out on purpose of this test: openWorkspaceScoped() admits it separately.
bool workspaceSectionBuilt(std::string_view kind) {
  return kind == "git" || kind == "queue" || kind == "integrations" || kind == "agents" || kind == "worktrees" ||
         kind == "context";
}

// The queue's number comes from the count kept in app.workspace, so it can be shown with no form
// open; the agents' and context's come from the core's state for the key. An empty string means no
// badge, which covers zero, no state yet and unknown usage.
std::string workspaceSectionBadge(App& app, const std::string& key, std::string_view kind) {
  if (kind == "queue") {
    auto it = app.workspace.queueWaiting.find(key);
    return it != app.workspace.queueWaiting.end() && it->second > 0 ? std::to_string(it->second) : "";
  }
  const core::CodexWorkspaceState* w = app.core.WorkspaceState(key);
  if (w == nullptr) return {};
  if (kind == "agents") {
    int n = 0;
    // The comparison counts as 0 or 1, so agents in other statuses add nothing.
    for (const auto& [id, a] : w->Agents) n += a.Status == "running" || a.Status == "pendingInit";
    return n > 0 ? std::to_string(n) + " в работе" : "";
  }
  if (kind == "context" && w->Usage) {
    // Rounded to the nearest whole percent: a fraction of 0.426 gives lround(42.6), shown as "43
    // %".
    if (auto f = w->Usage->ContextFraction()) return std::to_string(int(std::lround(*f * 100))) + " %";
  }
  return {};
}

// Counts tasks that have yet to start. Statuses "queued", "running", "scheduled" give 2. Data
// without a "tasks" array gives 0, since workspaceObjects() accepts a null pointer.
int workspaceWaitingTasks(const Json& data) {
  int n = 0;
  for (const Json* t : workspaceObjects(Member(data, "tasks"))) {
    const std::string st = workspaceText(*t, "status");
    n += st == "queued" || st == "scheduled";
  }
  return n;
}

// The pointers lead into the given array, so that JSON must outlive the result and stay unchanged
// while it is used. Null or a non-array gives an empty list, and elements that aren't objects are
// skipped, which lets callers read fields without checking the type again.
std::vector<const Json*> workspaceObjects(const Json* v) {
  std::vector<const Json*> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const Json& e : *v) {
    if (e.is_object()) out.push_back(&e);
  }
  return out;
}

std::string workspaceText(const Json& o, std::string_view name) {
  return StrAt(o, name);
}

// substr() clips at the end, so an id shorter than seven characters comes back whole and an empty
// one stays empty.
std::string workspaceShortSHA(std::string_view sha) { return std::string(sha.substr(0, 7)); }

// [SECTION] Opening, workers and results

int64_t workspaceGeneration(App& app, const std::string& server_id) {
  // Gives -1 for a server that isn't listed or has no host object. A server removed before and
  // after a call would give -1 both times and look unchanged, so applyWorkspaceResult() also
  // checks that it is still listed.
  auto it = app.core.hosts.find(server_id);
  return it == app.core.hosts.end() || !it->second ? -1 : it->second->Generation;
}

// When the app.workspace.online hook is set, its answer replaces the host's own status entirely.
// The key is split first, because connections belong to servers and not to dialogues.
bool workspaceOnline(App& app, const std::string& key) {
  const std::string server(core::SplitKey(key).first);
  if (app.workspace.online) return app.workspace.online(server);
  auto it = app.core.hosts.find(server);
  return it != app.core.hosts.end() && it->second && it->second->Status == core::HostOnline;
}

// Replaces the current form, if there is one, with a fresh one. A worker started by the old form
// keeps its own handle to the old queue, so a late answer can't land in the new form. An unknown
// kind returns before anything is touched, leaving the old form open.
void openWorkspaceScoped(App& app, const std::string& kind, const std::string& key,
                         std::shared_ptr<core::SlashScope> scope, bool readOnly, bool fast) {
  if (kind != "menu" && !workspaceSectionBuilt(kind)) return;
  WorkspaceState& ws = app.workspace;
  // 1, 2.
  if (ws.form) ws.form->cancelPluginAssets();
  ws.menuOpen = false;
  // 3.
  auto f = std::make_shared<WorkspaceForm>();
  f->slashScope = std::move(scope);
  f->slashReadOnly = readOnly;
  f->slashFast = fast;
  f->kind = kind;
  f->key = key;
  for (Editor* e : {&f->branch, &f->remote, &f->base, &f->date, &f->clock}) e->SingleLine = true;
  f->remote.SetText("origin");
  fillSchedule(*f, app.clock().Now());
  // 4.
  if (auto h = app.core.Histories.find(key); h != app.core.Histories.end() && h->second.Loaded) {
    f->model = h->second.Model;
    f->effort = h->second.Effort;
    if (f->slashScope) std::tie(f->model, f->effort) = modelChoiceView(app, key, h->second);
  }
  // 5, 6.
  ws.form = f;
  // "menu" has nothing to load; workspacePane() switches it to "git" on its first frame, and that
  // switch starts the load.
  if (kind != "menu") reloadWorkspace(app, *f);
}

void openWorkspace(App& app, const std::string& kind, const std::string& key) {
  openWorkspaceScoped(app, kind, key, nullptr, false, false);
}

// Maps a slash action to a section: "mcp" opens integrations read-only, while "fast", "status" and
// "compact" open context. Returns false, with the current form untouched, for another action, so
// the caller can tell that nothing was opened.
bool openWorkspaceSlash(App& app, const std::string& action, const std::string& key,
                        std::shared_ptr<core::SlashScope> scope) {
  const bool mcp = action == "mcp";
  if (!mcp && action != "fast" && action != "status" && action != "compact") return false;
  const std::string kind = mcp ? "integrations" : "context";
  if (!workspaceSectionBuilt(kind)) return false;
  openWorkspaceScoped(app, kind, key, std::move(scope), mcp, action == "fast");
  // Set after opening, since opening creates the form. It only raises the confirmation; nothing is
  // compacted until the user agrees.
  if (action == "compact" && app.workspace.form) app.workspace.form->confirm = "compact";
  return true;
}

// Asset loading is cancelled while the form can still be reached. Code that calls this in the
// middle of a frame relies on the extra owner held by workspacePane() to keep its form reference
// valid.
void closeWorkspace(App& app) {
  if (app.workspace.form) app.workspace.form->cancelPluginAssets();
  app.workspace.form.reset();
}

// Moves the same form to another section: key, scope and model stay, and what belonged to the old
// section is cleared. The form must be idle. While it is busy workspaceRun() returns at once, so
// the cleared section would get no load, and the old section's answer would be applied under the
// new kind.
void switchWorkspace(App& app, WorkspaceForm& f, const std::string& kind) {
  f.cancelPluginAssets();
  if (!f.editingTaskID.empty()) f.cancelQueueEdit();
  f.text.SetText("");
  f.kind = kind;
  f.data.reset();
  f.details.reset();
  f.child.reset();
  f.selected.clear();
  f.error.clear();
  f.message.clear();
  f.confirm.clear();
  f.open.clear();
  reloadWorkspace(app, f);
}

// Empty means the form may act. Other text refuses workspaceRun(), blocks the gated buttons and is
// shown as a notice at the top of the body.
std::string workspaceScopeReason(App& app, WorkspaceForm& f) { return slashFormReason(app, f.slashScope.get()); }

// Starts one job for the form at a time. A call made while busy is dropped silently, not queued,
// so callers that need the job to run check f.busy first. The job runs on a worker: it must
// capture values and not the form, which may be closed before the job ends.
void workspaceRun(App& app, WorkspaceForm& f, WorkspaceJob job) {
  // 1, 2.
  if (f.busy) return;
  if (std::string reason = workspaceScopeReason(app, f); !reason.empty()) {
    f.error = std::move(reason);
    return;
  }
  // 3.
  f.busy = true;
  f.error.clear();
  // Remembered at the start so that an answer from an earlier connection can be told apart when it
  // arrives.
  f.generation = workspaceGeneration(app, std::string(core::SplitKey(f.key).first));
  // 4. The worker holds the queue, not the form.
  app.Go([&app, scope = f.slashScope, job = std::move(job), gen = f.generation, out = f.result] {
    WorkspaceResult r;
    // The scope is checked again here, because it may have changed between the click and the
    // worker's start. On failure the job is skipped, but a result is still sent; without it the
    // form would stay busy.
    if (Status st = validateSlashWorker(app, scope.get()); !st) {
      r.err = st.error().Message();
    } else {
      r = job();
    }
    // Stamped after the job has run, so jobs needn't know about generations and whatever they put
    // there is overwritten.
    r.generation = gen;
    (void)out->Send(Context::Background(), std::move(r));
    // Asks for a frame, as the queue is read only while the pane is being laid out.
    app.Invalidate();
  });
}

namespace {

// Carries over the error alone. The call's data is left to each job, since some store it as it is
// and others combine or only inspect it.
WorkspaceResult callResult(core::WorkspaceCall c) {
  WorkspaceResult r;
  if (c.Err) r.err = c.Err->Message();
  return r;
}

}  // namespace

// Loads the form's current section. Key, kind, server and revision are copied before the worker
// starts, so a later change to the form doesn't alter a load under way.
void reloadWorkspace(App& app, WorkspaceForm& f) {
  int64_t revision = 0;
  // Read before the list is requested. If tasks change during the call, the state's revision moves
  // ahead of this one and workspacePane() asks again. Without a state yet the revision is 0.
  if (const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key)) revision = w->TaskRevision;
  core::Core* core = &app.core;
  const std::string key = f.key, kind = f.kind;
  const std::string server(core::SplitKey(key).first);
  workspaceRun(app, f, [core, key, kind, server, revision]() -> WorkspaceResult {
    core->EnsureWorkspaceState(key);
    const Json none = Json::object();
    if (kind == "git") {
      core::WorkspaceCall c = core->CallWorkspace(key, "nolt/git/status", none);
      WorkspaceResult r = callResult(c);
      if (c.ok()) r.data = c.Result;
      return r;
    }
    if (kind == "queue") {
      core::WorkspaceCall c = core->CallWorkspace(key, "nolt/tasks/list", none);
      WorkspaceResult r = callResult(c);
      // Set even when the call fails, so that the form records the revision it tried for.
      r.queueSnapshot = true;
      r.taskRevision = revision;
      if (c.ok()) {
        r.data = c.Result;
        // A failure to load models is ignored here: the tasks are still shown, and the form keeps
        // the model list it had.
        if (auto m = core->LoadModels(server)) r.models = *m;
      }
      return r;
    }
    if (kind == "worktrees") {
      // Needs two calls and stops at the first that fails, so the section gets both halves or just
      // an error. The repository half later fills the base branch field.
      core::WorkspaceCall list = core->CallWorkspace(key, "nolt/worktrees/list", none);
      if (!list.ok()) return callResult(list);
      core::WorkspaceCall status = core->CallWorkspace(key, "nolt/git/status", none);
      WorkspaceResult r = callResult(status);
      if (status.ok()) {
        const Json* wt = Member(list.Result, "worktrees");
        r.data = Json{{"worktrees", wt != nullptr ? *wt : Json::array()}, {"repository", status.Result}};
      }
      return r;
    }
    if (kind == "integrations") {
      WorkspaceResult r;
      // Success carries no data in the result: what is loaded goes through the core, and the empty
      // result just ends the busy state and clears the old error.
      if (auto st = core::LoadWorkspaceIntegrations(*core, key, true); !st) r.err = st.error().Message();
      return r;
    }
    if (kind == "agents") {
      core->CollectWorkspaceAgents(key);
      WorkspaceResult r;
      // Unlike the context section below, a failed model load isn't reported here; the agents can
      // be shown without it.
      if (auto m = core->LoadModels(server)) r.models = std::move(*m);
      return r;
    }
    if (kind == "context") {
      WorkspaceResult r;
      auto m = core->LoadModels(server);
      if (m) {
        r.models = std::move(*m);
      } else {
        // The model list is the only thing this section loads, so its failure is the section's
        // error.
        r.err = m.error().Message();
      }
      return r;
    }
    // Another kind still yields an empty result, which frees the form.
    return {};
  });
}

// The queue's background refresh. It differs from the full load in that the caller supplies the
// revision it has just compared and the models aren't requested again, so the list already in the
// form stays.
void refreshWorkspaceQueue(App& app, WorkspaceForm& f, int64_t revision) {
  core::Core* core = &app.core;
  const std::string key = f.key;
  workspaceRun(app, f, [core, key, revision] {
    core->EnsureWorkspaceState(key);
    core::WorkspaceCall c = core->CallWorkspace(key, "nolt/tasks/list", Json::object());
    WorkspaceResult r = callResult(c);
    r.queueSnapshot = true;
    r.taskRevision = revision;
    if (c.ok()) r.data = c.Result;
    return r;
  });
}

// Runs a server call that changes something. The operation id is made once per call of this
// function and placed in the parameters before the worker starts. Success asks for a reload, so
// the section shows the server's new state and not a local guess; an error leaves the shown data
// as it was.
void workspaceMutation(App& app, WorkspaceForm& f, const std::string& method, Json params) {
  params["operationId"] = core::WorkspaceOperationID();
  // Closes the confirmation card whether or not the job is then accepted.
  f.confirm.clear();
  core::Core* core = &app.core;
  workspaceRun(app, f, [core, key = f.key, method, params = std::move(params)] {
    core::WorkspaceCall c = core->CallWorkspace(key, method, params);
    WorkspaceResult r = callResult(c);
    if (c.ok()) {
      r.refresh = true;
      // A merge that stops on conflicts comes back as a successful call, so it is told apart by
      // its status and not by an error.
      r.message = workspaceText(c.Result, "status") == "conflicts"
                      ? "Слияние остановлено: есть конфликты. Файлы сохранены; разрешите конфликты в проекте"
                      : "Действие выполнено";
      // Lets applyWorkspaceResult() leave the task editor only after the server has accepted the
      // task; on an error the edited text stays.
      r.queuePut = method == "nolt/tasks/put";
    }
    if (c.Result.is_object()) r.createdThread = workspaceText(c.Result, "threadId");
    return r;
  });
}

// Refreshes the server's list first, because a dialogue just created may not be known locally yet.
// The worker only reports the key to open; applyWorkspaceResult() does the opening on the drawing
// side.
void openWorkspaceThread(App& app, WorkspaceForm& f, const std::string& key) {
  core::Core* core = &app.core;
  workspaceRun(app, f, [core, key] {
    core->Refresh(std::string(core::SplitKey(key).first));
    WorkspaceResult r;
    // The worker reads the shared thread map, so it holds the core's lock for the lookup. The lock
    // is taken after Refresh() has returned.
    std::shared_lock lock(core->Mu);
    if (core->Threads.contains(key)) {
      r.openKey = key;
    } else {
      r.err = std::string(kNoDialogueYet);
    }
    return r;
  });
}

// Returns false only when the form has been closed to open a dialogue; the caller must then stop
// working on it for this frame. In other cases it returns true, including when no answer has
// arrived.
bool applyWorkspaceResult(App& app, WorkspaceForm& f) {
  // 1. The integrations section keeps its logos; the others have none.
  if (!(f.kind == "integrations" && f.tab == "plugins")) f.cancelPluginAssets();
  // 2, 3.
  std::optional<WorkspaceResult> got = f.result->TryRecv();
  if (!got) return true;
  WorkspaceResult& r = *got;
  f.busy = false;
  // 4.
  if (r.queueSnapshot) {
    // Recorded before the checks below, so a failed refresh counts as tried. Otherwise
    // workspacePane() would see the same difference on the next frame and send the request again
    // and again while the error lasted.
    f.taskRevision = r.taskRevision;
    f.queueGeneration = r.generation;
  }
  // 5.
  const std::string server(core::SplitKey(f.key).first);
  // Drops an answer from another connection. A job started at generation 4 and finished after a
  // reconnect to 5 is stamped 4, so its data is discarded and the user is asked to refresh.
  if (!app.core.hosts.contains(server) || workspaceGeneration(app, server) != r.generation) {
    f.error = std::string(kLinkChanged);
    f.needsRefresh = true;
    return true;
  }
  // 6.
  if (r.err) {
    // Returns before the data is touched, so the last good contents stay on screen beneath the
    // error.
    f.error = *r.err;
    f.needsRefresh = true;
    return true;
  }
  // 7.
  f.error.clear();
  // An empty message doesn't erase the old one: the reload that follows a change brings none, and
  // the "done" text has to survive it.
  if (!r.message.empty()) f.message = r.message;
  f.needsRefresh = false;
  if (r.data) {
    f.data = std::move(*r.data);
    // Details and selections refer to the old data and are dropped with it. A queue list is the
    // exception: it may arrive on its own while the user is reading a task, so what is open stays
    // open.
    if (!r.queueSnapshot) {
      f.details.reset();
      f.selected.clear();
      f.selectedFiles.clear();
    }
    if (f.kind == "worktrees") {
      const Json* repo = Member(*f.data, "repository");
      // Each load of this section overwrites the field with the repository's current head, or
      // clears it when there is no repository object.
      f.base.SetText(repo != nullptr ? workspaceText(*repo, "head") : "");
    }
    // Kept outside the form so the badge is still right after the pane closes.
    if (f.kind == "queue") app.workspace.queueWaiting[f.key] = workspaceWaitingTasks(*f.data);
  }
  if (r.models) {
    f.models = std::move(*r.models);
    // A model that is already set, by the history or by the user, wins. Otherwise the first entry
    // marked as default gives both model and effort; with none marked they stay empty.
    if (f.model.empty()) {
      for (const Json& m : f.models) {
        if (BoolAt(m, "isDefault")) {
          f.model = workspaceText(m, "model");
          f.effort = workspaceText(m, "defaultReasoningEffort");
          break;
        }
      }
    }
  }
  if (!r.openKey.empty()) {
    // The result was moved into a local, and workspacePane() still owns the form, so both remain
    // valid after this close.
    closeWorkspace(app);
    app.openThread(r.openKey);
    return false;
  }
  if (!r.createdThread.empty()) f.createdThread = r.createdThread;
  if (r.details) f.details = std::move(*r.details);
  if (r.child) f.child = std::move(r.child);
  if (!r.link.empty()) {
    f.message = "Завершите вход в браузере, затем обновите состояние";
    // Only a failure is reported back. It carries the generation of the answer that brought the
    // link, so it passes the connection check above when it is received.
    app.Go([&app, link = r.link, out = f.result, gen = r.generation] {
      if (!launchLink(link)) {
        WorkspaceResult fail;
        fail.err = "Не удалось открыть браузер";
        fail.generation = gen;
        (void)out->TrySend(std::move(fail));
        app.Invalidate();
      }
    });
  }
  if (r.queuePut) f.cancelQueueEdit();
  // Has to follow the clearing of f.busy above, or workspaceRun() would refuse the reload.
  if (r.refresh) reloadWorkspace(app, f);
  return true;
}

// [SECTION] The gate, buttons and controls

bool workspaceMutationButton(std::string_view key) {
  // Keys of buttons that change something and are held back while an agent action's outcome is
  // open. Fixed keys must match in full; keys that carry an id match by prefix, so "up:12" counts
  // and "upper" doesn't. A new button of this sort must be listed here, because
  // workspaceActionAllowed() lets unknown keys through.
  static constexpr std::string_view exact[] = {"push",          "stage",         "commit",       "enqueue",
                                               "unstage",       "schedule",      "reloadMcp",    "confirmPush",
                                               "confirmMerge",  "confirmQueue",  "confirmCommit", "createWorktree",
                                               "confirmWorktree", "confirmReloadMcp"};
  for (std::string_view e : exact) {
    if (key == e) return true;
  }
  for (std::string_view p : {"cancel:", "retry:", "up:", "merge:", "confirmTask:"}) {
    if (key.starts_with(p)) return true;
  }
  return false;
}

// Actions that need the server but aren't held back by a pending agent action. Prefixes are
// matched from the start of the key, so "uninstall:x" isn't caught by "install:" and needs its own
// entry.
bool workspaceServerAction(std::string_view key) {
  if (key == "compact" || key == "confirmCompact") return true;
  for (std::string_view p : {"oauth:", "appInstall:", "authApp:", "install:", "uninstall:", "confirmPlugin:"}) {
    if (key.starts_with(p)) return true;
  }
  return false;
}

// Decides by key, in order: scope, read-only, connection, pending agent action. Offline, "push" is
// refused at the connection step, while "tabs:next" is in neither list and passes before it. A
// "tier:" key is subject to the scope check alone.
bool workspaceActionAllowed(App& app, WorkspaceForm& f, std::string_view key) {
  const bool mutation = workspaceMutationButton(key);
  const bool server = workspaceServerAction(key);
  const bool tier = key.starts_with("tier:");
  // 1.
  if ((mutation || server || tier) && !workspaceScopeReason(app, f).empty()) return false;
  // 2, 3.
  if (!mutation && !server) return true;
  if (f.slashReadOnly) return false;
  // 4.
  if (!workspaceOnline(app, f.key)) return false;
  // 5, 6.
  if (mutation) {
    if (const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key)) {
      // Covers an agent action that is on its way, one with an unknown outcome and one being
      // acknowledged. A second change is refused until that is settled.
      if (w->AgentMutationPending || w->AgentMutationAcknowledging || w->AgentMutationInFlight) return false;
    }
  }
  return true;
}

// The gate is asked when the button is drawn, so a connection lost after the widget was built
// still blocks it. The key names the button's stored state and also decides its gate, so it must
// be unique within the form and match the lists above.
Widget workspaceAction(App& app, WorkspaceForm& f, std::string key, bool enabled, std::function<void()> action,
                       std::string text, int tone) {
  return [&app, &f, key = std::move(key), enabled, action = std::move(action), text = std::move(text),
          tone](Ctx& ctx) {
    const bool ok = enabled && workspaceActionAllowed(app, f, key);
    Clickable& click = f.button(key);
    if (click.Clicked(ctx) && ok && !f.busy && action) action();
    // Worked out again after the click, because the action may have just made the form busy; the
    // button is then drawn blocked in the same frame.
    const bool live = ok && !f.busy;
    Ctx c = live ? ctx : ctx.Blocked();
    return wsButtonBox(c, click, text, tone, live);
  };
}

// Input is blocked while a job runs, so the text can't drift from what was sent. The widget holds
// references to the form and the editor and must not outlive them.
Widget workspaceEditor(App&, WorkspaceForm& f, Editor& ed, std::string hint, float minHeight) {
  return [&f, &ed, hint = std::move(hint), minHeight](Ctx& ctx) {
    Ctx c = f.busy ? ctx.Blocked() : ctx;
    return field(c, ed, hint, false, minHeight);
  };
}

// Builds the card with its two buttons. The accepting button passes the gate under the given key,
// so keys such as "confirmPush" have to be in the lists. The action is responsible for clearing
// f.confirm, directly or through workspaceMutation().
Widget wsConfirm(App& app, WorkspaceForm& f, std::string key, std::string title, std::string text, bool enabled,
                 std::string actionLabel, std::function<void()> action, std::vector<Widget> extra) {
  Widget yes = workspaceAction(app, f, key, enabled, std::move(action), std::move(actionLabel), wsAccent);
  // "cancelConfirm:" doesn't begin with the gated prefix "cancel:", so the user can back out even
  // when offline.
  Widget no = workspaceAction(app, f, "cancelConfirm:" + key, true, [&f] { f.confirm.clear(); }, "Отмена", wsPlain);
  std::vector<Widget> body{lab(std::move(text), &Palette::Muted, 12)};
  for (Widget& w : extra) body.push_back(std::move(w));
  body.push_back(wsRow({yes, no, Widget{}}, 8));
  return [title = std::move(title), body = std::move(body)](Ctx& ctx) {
    return wsCardTone(ctx.kit->p.Amber, title, {}, body)(ctx);
  };
}

// No gate by key here: the caller's flag and the busy state decide. The checked state is the
// caller's too, so the toggle has to change it for the next frame.
Widget wsCheck(App& app, WorkspaceForm& f, std::string key, bool enabled, std::function<void()> toggle, bool checked,
               std::string labelText, Widget content) {
  (void)app;
  return [&f, key = std::move(key), enabled, toggle = std::move(toggle), checked, labelText = std::move(labelText),
          content = std::move(content)](Ctx& ctx) {
    Clickable& click = f.button(key);
    if (click.Clicked(ctx) && enabled && !f.busy && toggle) toggle();
    // Captures locals by reference, which holds because wsLine() below is run before this function
    // returns.
    const Widget box = [&](Ctx& c) {
      Semantics sem{Role::kCheckBox, labelText};
      if (checked) sem.states |= kStateChecked;
      return semantic(c, &click, sem, [&](Ctx& s) {
        return wsClickable(s, click, [&](Ctx& x) {
          const Palette& p = x.kit->p;
          const int side = x.Dp(16);
          const Size sz{side, side};
          if (checked) {
            x.ops->FillRect(Rect::Of({0, 0}, sz), p.Accent, float(x.Dp(4)));
            Ctx ic = x.With(Constraints::Exact(sz));
            icon(ic, iconCheckMark, p.AccentInk);
          } else {
            x.ops->FillRect(Rect::Of({0, 0}, sz), enabled ? p.Muted : fade(p.Muted, kDisabledAlpha), float(x.Dp(4)));
            // The empty box is a filled square with a smaller one in the card colour on top. At
            // one pixel per dp, 16 by 16 is covered from 2 to 14, which leaves a 2 pixel border.
            x.ops->FillRect(Rect{2, 2, float(side - 2), float(side - 2)}, p.Card, float(x.Dp(3)));
          }
          return Dims{sz};
        });
      });
    };
    return wsLine(box, content, {})(ctx);
  };
}

// The flag is taken by reference and lowered when the scope forbids acting, so the caller sees the
// final state as well. It is settled when the widget is built, not when it is drawn.
Widget wsRadio(App& app, WorkspaceForm& f, std::string key, bool& enabled, bool selected, std::function<void()> select,
               std::string labelText, std::string hint) {
  if (!workspaceScopeReason(app, f).empty()) enabled = false;
  const bool on = enabled;
  return [&f, key = std::move(key), on, selected, select = std::move(select), labelText = std::move(labelText),
          hint = std::move(hint)](Ctx& ctx) {
    Clickable& click = f.button(key);
    // A click on the option already chosen does nothing, so select() runs only on a real change.
    if (click.Clicked(ctx) && on && !f.busy && !selected && select) select();
    Ctx c = on ? ctx : ctx.Blocked();
    Semantics sem{Role::kRadio, labelText};
    if (selected) sem.states |= kStateChecked | kStateSelected;
    return semantic(c, &click, sem, [&](Ctx& s) {
      return wsClickable(s, click, [&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return Inset(x, Edges{3, 3, 0, 0}, [&](Ctx& y) {
          y.cs.min.w = y.cs.max.w;
          const Palette& p = y.kit->p;
          return Flex{Axis::kHorizontal, Align::kStart}.Layout(
              y, {Rigid([&](Ctx& z) { return radioDot(z, selected, on); }), Rigid([](Ctx& z) { return Spacer(z, 10, 0); }),
                  Flexed(1, [&](Ctx& z) {
                    std::vector<Widget> lines{[&](Ctx& q) {
                      return label(q, labelText, on ? p.Fg : fade(p.Fg, 120), 13).Layout(q);
                    }};
                    if (!hint.empty()) lines.push_back([&](Ctx& q) { return label(q, hint, p.Muted, 11.5).Layout(q); });
                    return column(z, 2, lines);
                  })});
        });
      });
    });
  };
}

// Draws just the closed control: the flag picks the chevron, and the caller lays out the options
// itself. It opens even when the scope forbids changes, since looking at the list changes nothing;
// only a running job stops it.
Widget wsSelect(App&, WorkspaceForm& f, std::string key, std::function<void()> toggle, std::string value, bool open) {
  return [&f, key = std::move(key), toggle = std::move(toggle), value = std::move(value), open](Ctx& ctx) {
    Clickable& click = f.button(key);
    if (click.Clicked(ctx) && !f.busy && toggle) toggle();
    return semantic(ctx, &click, Semantics{Role::kButton, value}, [&](Ctx& s) {
      return wsClickable(s, click, [&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        const Palette& p = x.kit->p;
        return surface(x, click.Hovered(x) ? p.Card2 : p.Panel, 8, Edges{8, 8, 10, 8}, [&](Ctx& y) {
          y.cs.min.w = y.cs.max.w;
          const Widget chevron = [&](Ctx& z) {
            Ctx ic = z.With(Constraints::Exact(Size{z.Dp(16), z.Dp(16)}));
            return icon(ic, open ? iconChevronUp : iconChevronDown, p.Muted);
          };
          return wsLine({}, [&](Ctx& z) { return label(z, value, p.Fg, 13).Layout(z); }, {chevron})(y);
        });
      });
    });
  };
}

// Like wsRadio(), it writes the outcome of the gate back to the caller's flag, here with the full
// check by key. The icon is kept by reference, so it must live as long as the widget.
Widget wsIcon(App& app, WorkspaceForm& f, std::string key, bool& enabled, std::function<void()> action,
              const Icon& ic, std::string tipText) {
  if (!workspaceActionAllowed(app, f, key)) enabled = false;
  const bool on = enabled;
  return [&f, key = std::move(key), on, action = std::move(action), &ic, tipText = std::move(tipText)](Ctx& ctx) {
    Clickable& click = f.button(key);
    if (click.Clicked(ctx) && on && !f.busy && action) action();
    const bool live = on && !f.busy;
    Ctx c = live ? ctx : ctx.Blocked();
    const Color col = live ? c.kit->p.Muted : fade(c.kit->p.Muted, kDisabledAlpha);
    const Dims d = headerIconBtn(c, f.tip(key), click, ic, col, tipText);
    // Drawn after the button so that the ring lies on top, and left out when the button is
    // blocked.
    if (!c.disabled && wsFocused(c, click)) wsFocusRing(c, d.size);
    return d;
  };
}

Widget wsText(std::string s, Color Palette::*role, float sp, Face face, int maxLines) {
  return [s = std::move(s), role, sp, face, maxLines](Ctx& c) {
    LabelStyle l = label(c, s, c.kit->p.*role, sp);
    l.face = face;
    // Zero or less leaves the label's own line limit in place.
    if (maxLines > 0) l.maxLines = maxLines;
    return l.Layout(c);
  };
}

Widget wsNotice(std::string text) {
  return [text = std::move(text)](Ctx& ctx) {
    const Palette& p = ctx.kit->p;
    return wsCardTone(fade(p.Red, 140), "", {}, {wsHint(&iconWarning, text, p.Red)})(ctx);
  };
}

// [SECTION] The frame

namespace {

// Only draws. The click is read in workspacePane() under the same key, before layout, so a key
// changed here must be changed there too.
Dims headerButton(App& app, WorkspaceForm& f, Ctx& ctx, const std::string& key, const Icon& ic, std::string_view tip) {
  Ctx c = f.busy ? ctx.Blocked() : ctx;
  const Color col = f.busy ? fade(c.kit->p.Muted, kDisabledAlpha) : c.kit->p.Muted;
  (void)app;
  return headerIconBtn(c, f.tip(key), f.button(key), ic, col, tip);
}

// Draws one navigation entry; workspacePane() reads its click under "nav:" plus the kind. The
// compact form takes its natural width for the strip, the other fills the side column.
Dims navItem(App& app, WorkspaceForm& f, Ctx& ctx, std::string_view kind, bool compact) {
  Clickable& click = f.button("nav:" + std::string(kind));
  const bool open = f.kind == kind;
  const std::string badge = workspaceSectionBadge(app, f.key, kind);
  Semantics sem{Role::kButton, std::string(workspaceTitle(kind))};
  if (open) sem.states |= kStateSelected;
  return semantic(ctx, &click, sem, [&](Ctx& s) {
    return wsClickable(s, click, [&](Ctx& x) {
      const Palette& p = x.kit->p;
      if (!compact) x.cs.min.w = x.cs.max.w;
      const Color bg = open ? p.Card2 : click.Hovered(x) ? p.Card : kNoColor;
      const Edges in = compact ? Edges{6, 6, 10, 11} : Edges{9, 9, 10, 10};
      return surface(x, bg, 8, in, [&](Ctx& y) {
        if (!compact) y.cs.min.w = y.cs.max.w;
        std::vector<FlexChild> kids;
        kids.push_back(Rigid([&](Ctx& z) {
          Ctx ic = z.With(Constraints::Exact(Size{z.Dp(18), z.Dp(18)}));
          return icon(ic, workspaceSectionIcon(kind), p.Accent);
        }));
        kids.push_back(Rigid([](Ctx& z) { return Spacer(z, 10, 0); }));
        const Widget title = [&](Ctx& z) {
          LabelStyle l = open ? medium(z, workspaceTitle(kind), p.Fg, 13) : label(z, workspaceTitle(kind), p.Fg, 13);
          l.maxLines = 1;
          return l.Layout(z);
        };
        // In the strip the title must be rigid: a flexed one would stretch over the almost
        // unlimited width of the measuring pass and make each item look too wide to fit.
        kids.push_back(compact ? Rigid(title) : Flexed(1, title));
        if (!badge.empty()) {
          kids.push_back(Rigid([](Ctx& z) { return Spacer(z, 8, 0); }));
          kids.push_back(Rigid([&](Ctx& z) { return label(z, badge, p.Muted, 11.5).Layout(z); }));
        }
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(y, kids);
      });
    });
  });
}

// The sections the navigation offers.
std::vector<std::string_view> navKinds() {
  std::vector<std::string_view> out;
  for (std::string_view k : kWorkspaceKinds) {
    if (workspaceSectionBuilt(k)) out.push_back(k);
  }
  return out;
}

Dims workspaceNav(App& app, WorkspaceForm& f, Ctx& ctx) {
  Ctx c = ctx;
  c.cs = Constraints::Exact(Size{ctx.Dp(kNavWidth), ctx.cs.max.h});
  Inset(c, Edges{12, 0, 10, 10}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    std::vector<Widget> items;
    for (std::string_view k : navKinds()) items.push_back([&, k](Ctx& x) { return navItem(app, f, x, k, false); });
    return column(in, 2, items);
  });
  return Dims{c.cs.max};
}

// The strip for narrow windows. It measures the items from f.tabsFirst on, shows as many as fit
// and adds an arrow on a side where more remain.
Dims workspaceTabs(App& app, WorkspaceForm& f, Ctx& ctx) {
  const std::vector<std::string_view> kinds = navKinds();
  // 4. Repositioned on a change of section: the item before the open one first.
  if (f.tabsKind != f.kind) {
    // Done once per change of section, so the user's own scrolling isn't undone on each frame.
    // With the open section at index 3 the strip starts at 2; at index 0 it starts at 0.
    f.tabsKind = f.kind;
    size_t at = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == f.kind) at = i;
    }
    f.tabsFirst = at > 0 ? at - 1 : 0;
  }
  // 5. The wheel over the strip.
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const PointerEvent& e : ctx.input->Take(&f.tabsWheel)) {
      if (e.kind != PointerEvent::kScroll || e.scroll_y == 0) continue;
      // Small wheel steps are added up, and the strip moves one item when the sum reaches 10
      // either way. Three steps of 4 make 12: one move, after which the sum restarts at 0 and the
      // extra 2 is dropped.
      f.tabsWheelSum += e.scroll_y;
      if (f.tabsWheelSum >= 10) {
        f.tabsFirst = std::min(f.tabsFirst + 1, kinds.empty() ? 0 : kinds.size() - 1);
        f.tabsWheelSum = 0;
      } else if (f.tabsWheelSum <= -10) {
        f.tabsFirst = f.tabsFirst > 0 ? f.tabsFirst - 1 : 0;
        f.tabsWheelSum = 0;
      }
      ctx.Redraw();
    }
  }
  // The empty case is tested first because size() - 1 on an unsigned zero would wrap to a huge
  // index.
  f.tabsFirst = std::min(f.tabsFirst, kinds.empty() ? 0 : kinds.size() - 1);
  return pointerArea(ctx, &f.tabsWheel, [&](Ctx& outer) {
    return Inset(outer, Edges{2, 8, 12, 12}, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      // Which items fit after the first visible one.
      Ctx probe = in;
      // Measures with a nearly unlimited width, so the items report their natural size. The
      // recordings are used only for their widths, and the 4 dp added is the gap drawn after each
      // item below.
      probe.cs = Constraints{{0, 0}, {1 << 20, in.cs.max.h}};
      std::vector<int> widths;
      for (std::string_view k : kinds) {
        widths.push_back(Record(probe, [&](Ctx& x) { return navItem(app, f, x, k, true); }).dims.size.w + in.Dp(4));
      }
      const int button = in.Dp(32);
      const bool prev = f.tabsFirst > 0;
      int room = in.cs.max.w - (prev ? button : 0);
      size_t last = f.tabsFirst;
      int used = 0;
      // With 300 px, no back arrow, a 32 px button and three items of 120: the first two total
      // 240, within 268, but the third would make 360 against 300, so two are shown with a forward
      // arrow. The last item needn't leave room for the arrow. The first visible item is taken
      // even when it is too wide, so the strip isn't empty.
      for (size_t i = f.tabsFirst; i < kinds.size(); ++i) {
        const int rest = i + 1 < kinds.size() ? button : 0;  // the forward button when items remain
        if (used + widths[i] > room - rest && i > f.tabsFirst) break;
        used += widths[i];
        last = i + 1;
      }
      const bool next = last < kinds.size();
      const bool allowedPrev = workspaceActionAllowed(app, f, "tabs:prev") && !f.busy;
      const bool allowedNext = workspaceActionAllowed(app, f, "tabs:next") && !f.busy;
      std::vector<FlexChild> kids;
      auto arrow = [&](const std::string& key, const Icon& ic, std::string_view tip, bool allowed, int step) {
        return Rigid([&, key, step, allowed, tip](Ctx& x) {
          Clickable& click = f.button(key);
          if (click.Clicked(x) && allowed) {
            // Computed as a signed number: from item 1, a step of -2 gives -1, which is clamped to
            // 0 and not wrapped.
            const int to = int(f.tabsFirst) + step;
            f.tabsFirst = size_t(std::clamp(to, 0, int(kinds.size()) - 1));
          }
          Ctx c = allowed ? x : x.Blocked();
          const Dims d = headerIconBtn(c, f.tip(key), click, ic, allowed ? c.kit->p.Muted : fade(c.kit->p.Muted, kDisabledAlpha), tip);
          if (!c.disabled && wsFocused(c, click)) wsFocusRing(c, d.size);
          return d;
        });
      };
      if (prev) kids.push_back(arrow("tabs:prev", iconChevronLeft, "Предыдущие разделы", allowedPrev, -2));
      kids.push_back(Flexed(1, [&](Ctx& x) {
        std::vector<Widget> items;
        for (size_t i = f.tabsFirst; i < last; ++i) {
          items.push_back([&, i](Ctx& y) {
            return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                y, {Rigid([&](Ctx& z) { return navItem(app, f, z, kinds[i], true); }),
                    Rigid([](Ctx& z) { return Spacer(z, 4, 0); })});
          });
        }
        // Clipped because a first item wider than the strip is still laid out.
        return Clipped(x, [&](Ctx& y) { return row(y, 0, items); });
      }));
      if (next) kids.push_back(arrow("tabs:next", iconChevronRight, "Следующие разделы", allowedNext, 2));
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(in, kids);
    });
  });
}

Dims workspaceHeader(App& app, WorkspaceForm& f, Ctx& ctx) {
  // Grows to "panel · project · dialogue" when the thread is known and stays the bare panel title
  // when it isn't. An empty project title is left out along with its separator.
  std::string sub(kWorkspacePanelTitle);
  if (auto it = app.core.Threads.find(f.key); it != app.core.Threads.end()) {
    const core::Thread& t = it->second;
    std::string cwd = std::string(t.Data.Text("cwd"));
    // A thread with no directory is looked up under the root.
    const std::string project = app.core.ProjectTitle(t.ServerID, cwd.empty() ? "/" : cwd);
    if (!project.empty()) sub += " · " + project;
    sub += " · " + t.Title();
  }
  const Widget subtitle = [sub](Ctx& c) {
    LabelStyle l = label(c, sub, c.kit->p.Muted, 12);
    l.maxLines = 1;
    return l.Layout(c);
  };
  const Widget actions[] = {
      [&](Ctx& c) { return headerButton(app, f, c, "reload", iconRefresh, "Обновить"); },
      [&](Ctx& c) { return headerButton(app, f, c, "close", iconCross, "Закрыть и вернуться к диалогу"); }};
  return header(app, ctx, workspaceTitle(f.kind), subtitle, actions);
}

// An unknown kind gives no widgets, so the body then holds just its notices.
std::vector<Widget> sectionWidgets(App& app, WorkspaceForm& f) {
  if (f.kind == "git") return workspaceGitWidgets(app, f);
  if (f.kind == "queue") return workspaceQueueWidgets(app, f);
  if (f.kind == "integrations") return workspaceIntegrationWidgets(app, f);
  if (f.kind == "agents") return workspaceAgentWidgets(app, f);
  if (f.kind == "worktrees") return workspaceWorktreeWidgets(app, f);
  if (f.kind == "context") return workspaceContextWidgets(app, f);
  return {};
}

// Builds the body from top to bottom: notices, the section's own widgets, then the link to a
// created dialogue. It reports through notices how many widgets precede the section, and
// workspaceBody() needs that number to find a card by its place in the section.
std::vector<Widget> bodyWidgets(App& app, WorkspaceForm& f, size_t& notices) {
  std::vector<Widget> out;
  const Palette& p = app.th.p;
  if (!workspaceOnline(app, f.key)) out.push_back(wsNotice(std::string(kOfflineNotice)));
  if (std::string reason = workspaceScopeReason(app, f); !reason.empty()) out.push_back(wsNotice(reason));
  if (!f.error.empty()) out.push_back(wsNotice(f.error));
  const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key);
  // While an agent action's outcome is unknown, the gate holds back further changes, and this card
  // is the way to lift that. A read-only form doesn't get it.
  if (w != nullptr && w->AgentMutationPending && !f.slashReadOnly) {
    const bool moving = w->AgentMutationInFlight || w->AgentMutationAcknowledging;
    // Disabled after a failed or outdated load, so the user must see fresh data before confirming.
    // The key is in neither gate list; were it a mutation key, the very state it resolves would
    // block it.
    Widget ack = workspaceAction(app, f, "ackOutcome", !f.needsRefresh && !moving, [&f] { f.confirm = "ackOutcome"; },
                                 "Я проверил результат", wsPlain);
    out.push_back([ack](Ctx& c) {
      const Palette& pal = c.kit->p;
      return wsCardTone(pal.Amber, "", {},
                        {wsHint(&iconWarning,
                                "Результат предыдущего действия неизвестен. Обновите состояние и проверьте результат; "
                                "запрос не повторяется.",
                                pal.Amber),
                         wsRow({ack, Widget{}}, 8)})(c);
    });
    if (f.confirm == "ackOutcome") {
      core::Core* core = &app.core;
      out.push_back(wsConfirm(app, f, "confirmAckOutcome", "Разрешить новые действия?",
                              "Предыдущий запрос повторён не будет.", !moving, "Разрешить новые действия",
                              [&app, &f, core] {
                                f.confirm.clear();
                                // An error from the acknowledgement is shown like any other.
                                // Success returns an empty result, which simply ends the busy
                                // state.
                                workspaceRun(app, f, [core, key = f.key] {
                                  WorkspaceResult r;
                                  if (Status st = core->AcknowledgeWorkspaceAgentOutcome(key); !st) {
                                    r.err = st.error().Message();
                                  }
                                  return r;
                                });
                              }));
    }
  }
  if (f.busy) out.push_back(wsHint(&iconHourglass, "Получаем ответ сервера…", p.Accent));
  if (!f.message.empty()) out.push_back(wsHint(&iconInfo, f.message, p.Muted));
  // Counted here, after the last notice. A widget added above this line shifts the section and is
  // included; one added below would throw off the scroll target.
  notices = out.size();
  for (Widget& wgt : sectionWidgets(app, f)) out.push_back(std::move(wgt));
  if (!f.createdThread.empty()) {
    // The server returns a bare thread id, so the key is completed with the server part of the
    // form's own key.
    const std::string key = core::ThreadKey(core::SplitKey(f.key).first, f.createdThread);
    out.push_back(wsRow({workspaceAction(app, f, "openCreated", true, [&app, &f, key] { openWorkspaceThread(app, f, key); },
                                         "Открыть созданный диалог", wsAccent),
                         Widget{}},
                        8));
  }
  return out;
}

Dims workspaceBody(App& app, WorkspaceForm& f, Ctx& ctx) {
  size_t notices = 0;
  std::vector<Widget> items = bodyWidgets(app, f, notices);
  Ctx full = ctx;
  full.cs.min = full.cs.max;
  Inset(full, Edges{18, 18, 22, 22}, [&](Ctx& in) {
    in.cs.max.w = std::min(in.cs.max.w, in.Dp(kBodyWidth));
    in.cs.min = in.cs.max;
    // Opened for the approvals card: the list starts at it.
    if (f.scrollTo == "approvals" && f.kind == "context" && !f.slashFast) {
      // With 2 notices and approvalsCard 3 the target is item 5, and the heights of items 0 to 4
      // are summed, each with the 12 dp gap that the list adds below a row. The clamp keeps the
      // index within the list when it is shorter.
      const size_t target = std::min(items.size(), notices + size_t(f.approvalsCard));
      Ctx probe = in;
      probe.cs = Constraints{{in.cs.max.w, 0}, {in.cs.max.w, 1 << 20}};
      int above = 0;
      for (size_t i = 0; i < target; ++i) above += Record(probe, [&](Ctx& x) { return wide(x, items[i]); }).dims.size.h + in.Dp(12);
      f.list.scroll = float(above);
      // Cleared so the jump happens once; otherwise each frame would pull the user back to the
      // card.
      f.scrollTo.clear();
    }
    return listView(in, f.list, items.size(), [&](Ctx& x, size_t i) {
      return Inset(x, Edges{0, 12, 0, 0}, [&](Ctx& y) { return wide(y, items[i]); });
    });
  });
  return Dims{ctx.cs.max};
}

}  // namespace

Dims workspacePane(App& app, Ctx& ctx) {
  // A second owner for the whole frame: closing the pane resets app.workspace.form while f is
  // still in use below.
  std::shared_ptr<WorkspaceForm> keep = app.workspace.form;
  if (!keep) return Dims{};
  WorkspaceForm& f = *keep;
  if (!applyWorkspaceResult(app, f)) return Dims{ctx.cs.max};
  // 1. The queue follows the server's revision and the connection.
  if (f.kind == "queue" && !f.busy && workspaceOnline(app, f.key)) {
    if (const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key)) {
      const int64_t gen = workspaceGeneration(app, std::string(core::SplitKey(f.key).first));
      // If the form holds revision 7 and the state says 8, the list is requested with 8, and
      // storing that answer ends the loop. A new connection triggers a refresh even at an equal
      // revision.
      if (w->TaskRevision != f.taskRevision || f.queueGeneration != gen) refreshWorkspaceQueue(app, f, w->TaskRevision);
    }
  }
  // 2.
  if (f.button("close").Clicked(ctx) && !f.busy) {
    closeWorkspace(app);
    return Dims{ctx.cs.max};
  }
  // 3.
  if (f.button("reload").Clicked(ctx) && !f.busy) {
    // An open confirmation referred to the old data, so it is withdrawn before the reload.
    f.confirm.clear();
    reloadWorkspace(app, f);
  }
  // 4.
  for (std::string_view k : kWorkspaceKinds) {
    const std::string kind(k);
    // A successful switch makes the form busy, which keeps a second click in the same frame from
    // switching again. Read-only forms stay in the section they were opened for.
    if (f.button("nav:" + kind).Clicked(ctx) && !f.slashReadOnly && !f.busy && kind != f.kind &&
        workspaceSectionBuilt(kind)) {
      switchWorkspace(app, f, kind);
    }
  }
  // 5.
  if (f.kind == "menu") switchWorkspace(app, f, "git");
  // Layout.
  const bool wideLayout = ctx.cs.max.w >= ctx.Dp(kWideBreak);
  const bool nav = !f.slashReadOnly;
  Ctx full = ctx;
  full.cs.min = full.cs.max;
  std::vector<FlexChild> rows;
  rows.push_back(Rigid([&](Ctx& c) { return workspaceHeader(app, f, c); }));
  // A narrow window gets the strip above the body, a wide one the side column; a read-only form
  // gets neither, as it can't change section.
  if (nav && !wideLayout) {
    rows.push_back(Rigid([&](Ctx& c) { return wide(c, [&](Ctx& x) { return workspaceTabs(app, f, x); }); }));
    rows.push_back(Rigid([&](Ctx& c) { return wide(c, [&](Ctx& x) { return hline(x, x.kit->p.Line); }); }));
  }
  rows.push_back(Flexed(1, [&](Ctx& c) {
    c.cs.min = c.cs.max;
    if (nav && wideLayout) {
      return Flex{Axis::kHorizontal}.Layout(
          c, {Rigid([&](Ctx& x) { return workspaceNav(app, f, x); }),
              Rigid([&](Ctx& x) {
                x.cs.min.h = x.cs.max.h;
                return vline(x, x.kit->p.Line);
              }),
              Flexed(1, [&](Ctx& x) { return workspaceBody(app, f, x); })});
    }
    return workspaceBody(app, f, c);
  }));
  Flex{Axis::kVertical}.Layout(full, rows);
  return Dims{ctx.cs.max};
}

// [SECTION] Tools popup

Dims workspaceToolsButton(App& app, const core::Thread& t, Ctx& ctx) {
  // Draws the pill and, while the menu is open, the popup beneath it. The menu belongs to the
  // dialogue it was opened for, so showing the button for another one closes it.
  WorkspaceState& ws = app.workspace;
  const std::string key = t.Key();
  // 1, 2.
  if (ws.menuOpen && ws.menuKey != key) ws.menuOpen = false;
  if (ws.menu.Clicked(ctx)) {
    ws.menuOpen = !ws.menuOpen;
    ws.menuKey = key;
    // A reopened menu starts from the top, whatever the last scroll position was.
    if (ws.menuOpen) ws.menuList.scroll = 0;
  }
  // 3.
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  Size pill{};
  const Dims d = Flex{Axis::kHorizontal, Align::kMiddle, Spacing::kStart}.Layout(
      c, {Rigid([&](Ctx& x) {
        const Dims pd = pointerArea(x, &ws.selectorPointer, [&](Ctx& y) {
          return menuPillButton(y, ws.menu, iconWrench, "Инструменты", "Инструменты", nullptr, ws.menuOpen);
        });
        pill = pd.size;
        // 4.
        if (ws.menuOpen) {
          // The width is at most 340 dp and is limited by the bounds when they are set. At one
          // pixel per dp, a bound of 300 gives 300, and with no bound the fallback gives 284.
          const int W = std::min(x.Dp(340), ws.menuBounds.x > 0 ? int(ws.menuBounds.x) : x.Dp(284));
          const int H = std::min(x.Dp(400), ws.menuBounds.y > 0 ? int(ws.menuBounds.y) : x.Dp(400));
          // Aligns the right edges: a pill of 120 and a width of 340 put the popup at -220. The
          // callback holds the app and a copy of the height, and no other local of this function.
          deferAt(x, Point{float(pill.w - W), float(pill.h + x.Dp(6))}, Constraints{{W, 0}, {W, H}},
                  [&app, H](Ctx& y) { return workspaceToolsPopup(app, y, H); });
        }
        return pd;
      })});
  return d;
}

// Lists the built sections for the dialogue in ws.menuKey. The key is copied, so the row that is
// clicked passes on a value that doesn't depend on the menu's state.
Dims workspaceToolsPopup(App& app, Ctx& ctx, int maxHeight) {
  WorkspaceState& ws = app.workspace;
  const std::string key = ws.menuKey;
  std::vector<std::string_view> kinds;
  for (std::string_view k : kWorkspaceKinds) {
    if (workspaceSectionBuilt(k)) kinds.push_back(k);
  }
  return pointerArea(ctx, &ws.menuPointer, [&](Ctx& outer) {
    const Palette& p = outer.kit->p;
    return surface(outer, p.Panel, 12, Edges::All(8), [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      std::vector<Widget> rows;
      rows.push_back([&](Ctx& x) {
        return Inset(x, Edges{4, 8, 8, 8}, [&](Ctx& y) { return medium(y, kWorkspacePanelTitle, p.Fg, 14).Layout(y); });
      });
      for (size_t i = 0; i < kinds.size(); ++i) {
        rows.push_back([&, i](Ctx& x) {
          const std::string_view kind = kinds[i];
          // The click state is indexed by position in the full list of kinds and not in the
          // filtered one, so a kind keeps its slot when another is left out.
          size_t slot = 0;
          for (size_t j = 0; j < std::size(kWorkspaceKinds); ++j) {
            if (kWorkspaceKinds[j] == kind) slot = j;
          }
          Clickable& click = ws.menuItems[slot];
          if (click.Clicked(x)) {
            // Opening also closes the menu, so the empty row returned next matters for this frame
            // only. The measuring pass below lays the rows out as well, so the click may be
            // handled there.
            openWorkspace(app, std::string(kind), key);
            return Dims{};
          }
          const std::string badge = workspaceSectionBadge(app, key, kind);
          return semantic(x, &click, Semantics{Role::kMenuItem, std::string(workspaceTitle(kind))}, [&](Ctx& s) {
            return wsClickable(s, click, [&](Ctx& y) {
              y.cs.min.w = y.cs.max.w;
              return surface(y, click.Hovered(y) ? p.Card : p.Panel, 8, Edges::All(8), [&](Ctx& z) {
                z.cs.min.w = z.cs.max.w;
                std::vector<FlexChild> kids;
                kids.push_back(Rigid([&](Ctx& q) {
                  Ctx ic = q.With(Constraints::Exact(Size{q.Dp(20), q.Dp(20)}));
                  return icon(ic, workspaceSectionIcon(kind), p.Accent);
                }));
                kids.push_back(Rigid([](Ctx& q) { return Spacer(q, 10, 0); }));
                kids.push_back(Flexed(1, [&](Ctx& q) {
                  return column(q, 3, {[&](Ctx& r) { return medium(r, workspaceTitle(kind), p.Fg, 13).Layout(r); },
                                       [&](Ctx& r) { return label(r, workspaceSubtitle(kind), p.Muted, 11).Layout(r); }});
                }));
                if (!badge.empty()) {
                  kids.push_back(Rigid([](Ctx& q) { return Spacer(q, 8, 0); }));
                  kids.push_back(Rigid([&](Ctx& q) { return wsBadge(badge, p.Accent)(q); }));
                }
                return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(z, kids);
              });
            });
          });
        });
      }
      // The list grows with its rows up to the height and scrolls beyond.
      Ctx probe = in;
      probe.cs = Constraints{{in.cs.max.w, 0}, {in.cs.max.w, 1 << 20}};
      int total = 0;
      for (const Widget& w : rows) total += Record(probe, w).dims.size.h;
      Ctx box = in;
      // The 16 dp taken off are the surface's padding of 8 above and below. With a limit of 400 at
      // one pixel per dp, rows of 300 give 300, while rows of 500 give 384 and scroll. The inner
      // max() keeps a very small limit from going negative.
      const int h = std::min(total, std::max(0, maxHeight - in.Dp(16)));
      box.cs = Constraints::Exact(Size{in.cs.max.w, h});
      listView(box, ws.menuList, rows.size(), [&](Ctx& x, size_t i) { return wide(x, rows[i]); });
      return Dims{Size{in.cs.max.w, h}};
    });
  });
}

// Closes the menu after a press elsewhere or when the chat view it belongs to is no longer in
// front.
void handleWorkspaceMenuDismiss(App& app, Ctx& ctx) {
  WorkspaceState& ws = app.workspace;
  bool inside = false, outside = false;
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const void* tag : {static_cast<const void*>(&ws.menuPointer), static_cast<const void*>(&ws.selectorPointer)}) {
      // Presses on the popup and on the pill both count as inside. The pill has to, or a press on
      // it would close the menu here and its click would then open it again.
      for (const PointerEvent& e : ctx.input->Take(tag)) inside |= e.kind == PointerEvent::kPress;
    }
    for (const PointerEvent& e : ctx.input->Take(&ws.dismissPointer)) outside |= e.kind == PointerEvent::kPress;
  }
  // Comes after the events have been taken, so presses received while the menu is closed aren't
  // left over for the next time it opens.
  if (!ws.menuOpen) return;
  // The dismiss area spans the whole window region and may also report presses made on the popup,
  // so an outside press counts only when there is no inside one in the same frame.
  const bool stay = app.selected == ws.menuKey && !ws.form && !app.newTaskOpen && !app.viewer &&
                    app.screen == kScreenChats && !(outside && !inside);
  if (!stay) ws.menuOpen = false;
}

// Registered only while the menu is open. handleWorkspaceMenuDismiss() reads the presses under the
// same tag.
void trackWorkspaceMenuDismiss(App& app, Ctx& ctx) {
  if (!app.workspace.menuOpen) return;
  passThroughArea(ctx, &app.workspace.dismissPointer, ctx.cs.max);
}

}  // namespace nolt::ui
