// The task form's review, fork and skills kinds: their bodies and saves, the
// skill catalog load, and the buttons that open them from the conversation,
// the composers and the slash menu.
#include <algorithm>
#include <mutex>

#include "base/context.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/tasks/tasks.h"
#include "ui/chat/chat_rows.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/tasks/tasks_form.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

// The limit counts runes rather than bytes, so a Cyrillic answer gets as many visible characters
// as a Latin one and is not cut inside a character. The ellipsis is added after the cut, so a
// shortened summary is 141 runes long.
constexpr size_t kSummaryRunes = 140;

// The string is moved into the closure because the widget is laid out after the function that
// built it has returned. The colour travels as a pointer to a palette member and is looked up in
// the context's palette at layout time.
Widget text(std::string s, Color Palette::*role, float sp) {
  return [s = std::move(s), role, sp](Ctx& c) { return label(c, s, c.kit->p.*role, sp).Layout(c); };
}

// Holds references to the form and the editor, so both must outlive the widget. The busy flag is
// read at layout, which means a save started earlier in the same frame already blocks the field.
Widget editorOf(TaskForm& f, Editor& e) {
  return [&f, &e](Ctx& c) {
    Ctx x = f.busy ? c.Blocked() : c;
    return field(x, e, "", false, 0);
  };
}

Widget cardOf(std::vector<Widget> lines) {
  return [lines = std::move(lines)](Ctx& c) {
    return card(c, [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return taskColumn(x, lines);
    });
  };
}

// Gives -1 for an unknown server or an empty host entry. taskSkillsValid compares this number with
// the one stored beside the catalog: a catalog loaded at generation 4 stops being valid once the
// host reports 5.
int64_t generationOf(App& app, const std::string& server) {
  auto h = app.core.hosts.find(server);
  return h != app.core.hosts.end() && h->second ? h->second->Generation : -1;
}

// The core calls take a list of scopes, so a form without a slash scope passes an empty list and
// one with a scope passes a single copy of it.
std::vector<core::SlashScope> scopesOf(const std::shared_ptr<core::SlashScope>& scope) {
  std::vector<core::SlashScope> out;
  if (scope) out.push_back(*scope);
  return out;
}

// Runs a review or a fork in the background; the result names the created dialogue.
void startReviewOrFork(App& app, TaskForm& f, std::optional<Json> target) {
  // Set before the work is queued, so the widgets laid out later in this frame are already blocked
  // and a second click finds the form busy.
  f.busy = true;
  App* a = &app;
  // The worker gets its own copies of the form's values and holds no reference to the form. Edits
  // made while it runs do not change the request, and the outcome comes back through the queue
  // copied here.
  app.Go([a, kind = f.kind, key = f.source, turn = f.turn, name = f.name.Text(), scope = f.slashScope,
          queue = f.result, target = std::move(target)] {
    TaskResult r;
    // The scope is checked on the worker right before the creating call; if the check fails,
    // neither the fork nor the review is requested and the error alone is posted.
    if (Status s = validateSlashWorker(*a, scope.get()); !s) {
      r.err = s.error();
    } else {
      // Only the chosen branch is evaluated, so the target is dereferenced for a review alone. A
      // fork passes no target; a caller that starts a review must supply one.
      core::TaskResult done = kind == "fork" ? a->core.ForkTask(key, turn, name, scopesOf(scope))
                                             : a->core.ReviewTask(key, *target, scopesOf(scope));
      r.key = done.Key;
      r.err = done.Err;
    }
    postTaskResult(*a, queue, std::move(r));
  });
}

// Clicks are handled before the widgets are built, so the pills and the extra field of this frame
// already follow the new target. Each option is polled even while the form is busy, and the click
// is then ignored.
std::vector<Widget> reviewBody(App& app, TaskForm& f, Ctx& ctx) {
  for (size_t i = 0; i < std::size(kReviewTargets); ++i) {
    if (f.options[i].Clicked(ctx) && !f.busy) {
      f.target = std::string(kReviewTargets[i]);
      // Only the base branch and commit targets have a text field; for those the focus is
      // requested now, and the field itself is added further down in the same pass.
      Editor* field = f.target == "baseBranch" ? &f.branch : f.target == "commit" ? &f.commit : nullptr;
      if (field != nullptr && ctx.kit != nullptr) ctx.kit->focusNext = field;
    }
  }
  std::vector<Widget> out;
  for (size_t i = 0; i < std::size(kReviewTargets); ++i) {
    // The index is captured by value because the pill is laid out after the loop has ended.
    out.push_back([&f, i](Ctx& c) {
      Ctx x = f.busy ? c.Blocked() : c;
      x.cs.min.w = 0;
      return pill(x, f.options[i], kReviewTargetLabels[i], f.target == kReviewTargets[i]);
    });
  }
  if (f.target == "baseBranch") {
    out.push_back(text("Базовая ветка", &Palette::Muted, 12));
    out.push_back(editorOf(f, f.branch));
  } else if (f.target == "commit") {
    out.push_back(text("Хеш коммита", &Palette::Muted, 12));
    out.push_back(editorOf(f, f.commit));
  }
  std::string title = "Ревью";
  if (auto it = app.core.Threads.find(f.source); it != app.core.Threads.end()) title += " · " + it->second.Title();
  out.push_back(cardOf({text(title, &Palette::Fg, 14),
                        text("Отдельный диалог с замечаниями и ссылками на файлы.", &Palette::Muted, 12)}));
  out.push_back(text("Codex прочитает изменения и проверит возможные ошибки.", &Palette::Muted, 12));
  return out;
}

std::vector<Widget> forkBody(App& app, TaskForm& f) {
  std::vector<Widget> out;
  // The slash menu opens a fork without naming a turn, so the form then offers the turns to pick
  // from. forkTaskButton passes the turn when it opens the form, and no picker is shown. A history
  // that is not loaded is handed on as null.
  if (f.slashScope) {
    auto h = app.core.Histories.find(f.source);
    for (Widget& w : slashForkTurns(h == app.core.Histories.end() ? nullptr : &h->second, f.turn, f.busy, f.forkTurns)) {
      out.push_back(std::move(w));
    }
  }
  out.push_back(text("Название нового диалога", &Palette::Muted, 12));
  out.push_back(editorOf(f, f.name));
  out.push_back(cardOf({text(taskForkSummary(app, f), &Palette::Fg, 14),
                        text("В новый диалог войдёт история по этот шаг включительно.", &Palette::Muted, 12)}));
  out.push_back(
      text("Файлы проекта остаются общими. Ответвление создаёт новый диалог с контекстом.", &Palette::Muted, 12));
  return out;
}

std::vector<Widget> skillsBody(App& app, TaskForm& f) {
  std::vector<Widget> out;
  out.push_back(text(f.cwd, &Palette::Muted, 12));
  // Unlike the other controls, the search field keeps the plain context and stays editable during
  // a load, since filtering touches neither the selection nor the server.
  out.push_back([&f](Ctx& c) { return field(c, f.search, "Поиск навыка", false, 0); });
  out.push_back([&f](Ctx& c) {
    Ctx x = f.busy ? c.Blocked() : c;
    x.cs.min.w = 0;
    return pill(x, f.reload, "Обновить каталог", false);
  });
  // Until a first catalog has arrived the body is just the project path, the search field and the
  // reload button.
  if (!f.catalog) return out;
  const bool valid = taskSkillsValid(app, f);
  const std::string search = f.search.Text();
  bool any = false;
  for (const core::CodexSkill& s : f.catalog->Skills) {
    if (!skillMatches(s, search)) continue;
    any = true;
    const std::string key = s.Key();
    // Box state is created the first time a skill passes the filter and is seeded from the
    // selection. The row keeps a pointer to its entry, so entries must stay in place until the
    // widgets of this frame have been laid out.
    auto [it, made] = f.choices.try_emplace(key);
    if (made) it->second.value = f.selected.contains(key);
    SkillChoice* choice = &it->second;
    const bool editable = valid && s.Enabled;
    const std::string title = s.Enabled ? s.Title : s.Title + " · отключён";
    const Widget box = [&f, choice, key, editable, title](Ctx& c) {
      Ctx x = editable ? c : c.Blocked();
      // A box that may not change shows the selection as it stands.
      choice->value = f.selected.contains(key);
      Dims d;
      // The selected set is the source of truth: the box value is refreshed from it before each
      // layout, and a change is written back only if the row was editable when it was built.
      if (checkbox(x, choice->click, choice->value, title, &d, 14) && editable) {
        if (choice->value) {
          f.selected.insert(key);
        } else {
          f.selected.erase(key);
        }
      }
      return d;
    };
    out.push_back(cardOf({box, text(s.Description, &Palette::Muted, 12), text(s.Name, &Palette::Muted, 12)}));
  }
  if (!any) out.push_back(text("Навыки не найдены", &Palette::Muted, 12));
  for (const std::string& e : f.catalog->Errors) out.push_back(text(e, &Palette::Red, 11));
  // The catalog also counts as not valid during a reload, so the stale notice is held back while
  // the form is busy.
  if (!f.busy && !valid) out.push_back(text(std::string(kSkillsStale), &Palette::Muted, 12));
  return out;
}

// Saves the choice in one of two ways: through the core on a worker for an existing dialogue, or
// in memory for the new-task composer. The validity check comes first because it also proves that
// the catalog read below is present.
void saveSkills(App& app, TaskForm& f) {
  if (!taskSkillsValid(app, f) || !slashFormReason(app, f.slashScope.get()).empty()) return;
  std::vector<core::CodexSkill> chosen;
  // The result is built from the catalog and not from the selected keys. It therefore follows
  // catalog order and leaves out disabled skills and keys the catalog no longer offers.
  for (const core::CodexSkill& s : f.catalog->Skills) {
    if (s.Enabled && f.selected.contains(s.Key())) chosen.push_back(s);
  }
  if (!f.source.empty()) {
    f.busy = true;
    App* a = &app;
    app.Go([a, key = f.source, scope = f.slashScope, queue = f.result, chosen = std::move(chosen)] {
      TaskResult r;
      if (Status s = validateSlashWorker(*a, scope.get()); !s) {
        r.err = s.error();
      } else if (Status sel = a->core.SelectSkills(key, chosen, scopesOf(scope)); !sel) {
        r.err = sel.error();
      }
      postTaskResult(*a, queue, std::move(r));
    });
    return;
  }
  // The new-task composer keeps its choice for the project it was made for.
  const std::string scope = app.newTaskSrv + '\0' + taskNewCwd(app);
  if (scope != f.server + '\0' + f.cwd) {
    f.error = std::string(kSkillsProjectChanged);
    return;
  }
  {
    // The skills and their scope change under one lock, so a reader holding it sees a matching
    // pair.
    std::lock_guard lock(app.mu);
    app.tasks.newSkills = std::move(chosen);
    app.tasks.newScope = scope;
  }
  closeTaskForm(app);
}

// Takes app.mu itself, so callers use it outside their own guard. A key with no entry counts as
// not sending.
bool composerSending(App& app, const std::string& key) {
  ChatState& st = chatState(app);
  std::lock_guard lock(app.mu);
  auto it = st.sending.find(key);
  return it != st.sending.end() && it->second;
}

}  // namespace

// [SECTION] Texts and checks

bool skillMatches(const core::CodexSkill& s, std::string_view search) {
  if (search.empty()) return true;
  // The three texts are joined with spaces and searched as one lowercased string, so a query may
  // run across a border: title "PDF" with name "pdf-tools" matches "pdf pdf".
  const std::string hay = ToLower(s.Title + " " + s.Name + " " + s.Description);
  return hay.find(ToLower(search)) != std::string::npos;
}

// A typed path wins after trimming; otherwise the general path of the chosen server is used. An
// unknown server gives an empty string, which reloadTaskSkills reports as a missing project.
std::string taskNewCwd(App& app) {
  const std::string path(TrimSpace(newTaskState(app).path.Text()));
  if (!path.empty()) return path;
  for (const core::Server& s : app.core.state.Servers) {
    if (s.ID == app.newTaskSrv) return s.GeneralPath;
  }
  return {};
}

// Describes the turn to fork from as its one-based position in the history plus the start of its
// answer. Without a loaded history, a matching turn or a turn id, the general text at the end is
// returned.
std::string taskForkSummary(App& app, const TaskForm& f) {
  auto h = app.core.Histories.find(f.source);
  if (h != app.core.Histories.end()) {
    int n = 0;
    for (const Json& turn : h->second.Turns) {
      ++n;
      if (StrAt(turn, "id") != f.turn || f.turn.empty()) continue;
      std::string answer;
      if (const Json* items = ArrAt(turn, "items")) {
        for (const Json& item : *items) {
          if (!item.is_object() || StrAt(item, "type") != "agentMessage") continue;
          const Json* t = Member(item, "text");
          // Each agent message overwrites the one before it, so the last one in the turn is shown.
          // If that last message has no string text, the summary is left with the step number
          // alone.
          answer = t != nullptr && t->is_string() ? t->get<std::string>() : std::string();
        }
      }
      std::string collapsed;
      // Line breaks and runs of spaces become single spaces, so the summary fits on one line: "a",
      // two newlines and "b" turn into "a b".
      for (std::string_view w : Fields(answer)) collapsed += (collapsed.empty() ? "" : " ") + std::string(w);
      if (RuneCount(collapsed) > kSummaryRunes) collapsed = std::string(CutRunes(collapsed, kSummaryRunes)) + "…";
      std::string out = "Шаг " + std::to_string(n);
      if (!collapsed.empty()) out += " · " + collapsed;
      return out;
    }
  }
  return "Выбранный завершённый шаг";
}

// Boxes can be changed and the choice saved only while all of this holds. An error blocks too, so
// after a refused save for a changed project the user has to reload, which clears the error.
bool taskSkillsValid(App& app, const TaskForm& f) {
  return !f.busy && f.error.empty() && f.catalog && taskOnline(app.core, f.server) &&
         generationOf(app, f.server) == f.generation;
}

void applySkillCatalog(TaskForm& f, core::SkillCatalog catalog, int64_t generation) {
  std::set<std::string> offered;
  for (const core::CodexSkill& s : catalog.Skills) {
    if (s.Enabled) offered.insert(s.Key());
  }
  // Keys that are gone or disabled are dropped from the selection first, while the catalog is
  // still intact; the move below would leave nothing dependable to compare with. Clearing the box
  // states makes skillsBody build them anew.
  std::erase_if(f.selected, [&](const std::string& k) { return !offered.contains(k); });
  f.catalog = std::move(catalog);
  f.choices.clear();
  f.generation = generation;
  f.error.clear();
}

// [SECTION] Opening

void openSkills(App& app, const core::Thread* t) {
  openTaskForm(app, "skills", t);
  TaskForm& f = *app.tasks.form;
  std::vector<std::string> keys;
  if (t != nullptr) {
    if (auto it = app.core.state.SkillDrafts.find(t->Key()); it != app.core.state.SkillDrafts.end()) {
      for (const Json& s : it->second) keys.push_back(core::CodexSkill::FromJson(s).Key());
    }
  } else {
    // With no dialogue to take them from, the server and project come from the new-task pane. The
    // earlier choice is read under the lock, which is released before the reload starts.
    f.server = app.newTaskSrv;
    f.cwd = taskNewCwd(app);
    std::lock_guard lock(app.mu);
    for (const core::CodexSkill& s : app.tasks.newSkills) keys.push_back(s.Key());
  }
  f.selected.insert(keys.begin(), keys.end());
  reloadTaskSkills(app, f);
}

void reloadTaskSkills(App& app, TaskForm& f) {
  if (f.busy) return;
  if (f.cwd.empty()) {
    f.error = std::string(kSkillsNoProject);
    return;
  }
  f.busy = true;
  f.error.clear();
  App* a = &app;
  // The generation is read before the load begins. If the host moves on while the catalog is on
  // its way, the result still carries the old number and taskSkillsValid treats it as stale.
  app.Go([a, server = f.server, cwd = f.cwd, generation = generationOf(app, f.server), queue = f.result] {
    TaskResult r;
    r.generation = generation;
    auto got = a->core.LoadCodexSkills(server, cwd, true);
    // A failed load posts an empty catalog together with the error, so the receiver gets both
    // fields filled in either case.
    r.catalog = got ? std::move(*got) : core::SkillCatalog{};
    if (!got) r.err = got.error();
    postTaskResult(*a, queue, std::move(r));
  });
}

bool openTaskSlash(App& app, const std::string& action, const std::string& key,
                   std::shared_ptr<core::SlashScope> scope) {
  // An action outside these four or an unknown dialogue returns false before any form is opened.
  // True is returned only once the form is open and has its scope.
  if (action != "review" && action != "fork" && action != "goal" && action != "skills") return false;
  auto t = app.core.Threads.find(key);
  if (t == app.core.Threads.end()) return false;
  if (action == "skills") {
    openSkills(app, &t->second);
  } else {
    openTaskForm(app, action, t->second);
  }
  // The scope belongs to the form that the calls above have just opened, so it can be attached
  // only after them. The saves read it later.
  app.tasks.form->slashScope = std::move(scope);
  return true;
}

// [SECTION] The kinds in the pane

namespace {

// A fork or review held by a mark whose creating call's outcome stayed open:
// what may have happened on the server, and the button that clears the mark
// so the next attempt calls the server again.
void stuckMark(App& app, TaskForm& f, Ctx& ctx, std::vector<Widget>& out) {
  const core::TaskAttemptKind kind = f.kind == "fork" ? core::TaskAttemptKind::kFork : core::TaskAttemptKind::kReview;
  // Fork marks are told apart by turn, while a review mark is looked up with an empty turn.
  const std::string turn = f.kind == "fork" ? f.turn : std::string();
  if (!app.core.TaskAttemptStuck(f.source, kind, turn)) return;
  if (f.clearMark.Clicked(ctx) && !f.busy) {
    f.busy = true;
    App* a = &app;
    app.Go([a, key = f.source, kind, turn, queue = f.result] {
      TaskResult r;
      r.markCleared = true;
      if (Status s = a->core.ClearTaskAttempt(key, kind, turn); !s) r.err = s.error();
      postTaskResult(*a, queue, std::move(r));
    });
  }
  out.push_back(text(core::TaskAttemptClearQuestion(kind), &Palette::Amber, 12));
  out.push_back([&f](Ctx& c) {
    Ctx x = f.busy ? c.Blocked() : c;
    x.cs.min.w = 0;
    return pill(x, f.clearMark, "Снять отметку", false);
  });
}

}  // namespace

std::vector<Widget> taskKindBody(App& app, TaskForm& f, Ctx& ctx) {
  if (f.kind == "skills") return skillsBody(app, f);
  if (f.kind != "review" && f.kind != "fork") return {};
  std::vector<Widget> out = f.kind == "review" ? reviewBody(app, f, ctx) : forkBody(app, f);
  stuckMark(app, f, ctx, out);
  return out;
}

void saveTaskKind(App& app, TaskForm& f) {
  if (f.kind == "review") {
    // The branch text is passed for each target other than a commit. If no valid target can be
    // built, the message goes into the form and no work is started.
    auto target = core::ReviewTarget(f.target, f.target == "commit" ? f.commit.Text() : f.branch.Text());
    if (!target) {
      f.error = target.error().Message();
      return;
    }
    startReviewOrFork(app, f, std::move(*target));
  } else if (f.kind == "fork") {
    if (!f.turn.empty()) startReviewOrFork(app, f, std::nullopt);
  } else if (f.kind == "skills") {
    saveSkills(app, f);
  }
}

// [SECTION] Buttons outside the form

Dims forkTaskButton(App& app, Ctx& ctx, const chatRow& row) {
  // The button appears only under an answer whose turn has an id and is no longer in progress,
  // since the fork needs a finished turn to name.
  if (!row.answer || row.turn == nullptr) return Dims{};
  const std::string turn = StrAt(*row.turn, "id");
  if (turn.empty() || StrAt(*row.turn, "status") == "inProgress") return Dims{};
  std::string key;
  {
    std::lock_guard lock(app.mu);
    key = app.selected;
  }
  auto t = app.core.Threads.find(key);
  if (t == app.core.Threads.end()) return Dims{};
  // Click state is kept per dialogue and turn, so buttons under different answers do not share a
  // press.
  Clickable& click = app.tasks.forks[key + "|" + turn];
  const bool online = taskOnline(app.core, t->second.ServerID);
  if (click.Clicked(ctx) && online) {
    openTaskForm(app, "fork", t->second, turn);
    return Dims{};
  }
  Ctx x = online ? ctx : ctx.Blocked();
  return pill(x, click, "Продолжить отсюда", false);
}

Dims taskSkillsButton(App& app, Ctx& ctx, const core::Thread* t) {
  size_t count = 0;
  std::string server, key;
  bool busy = false;
  if (t != nullptr) {
    server = t->ServerID;
    key = t->Key();
    if (auto it = app.core.state.SkillDrafts.find(key); it != app.core.state.SkillDrafts.end()) {
      count = it->second.size();
    }
    busy = composerSending(app, key);
  } else {
    server = app.newTaskSrv;
    key = std::string(core::kNewTaskKey);
    const std::string scope = server + '\0' + taskNewCwd(app);
    // composerSending locks app.mu on its own, so it is called before the guard on the next line.
    busy = composerSending(app, key);
    std::lock_guard lock(app.mu);
    // The choice belongs to one server and project.
    if (scope != app.tasks.newScope) {
      app.tasks.newSkills.clear();
      app.tasks.newScope = scope;
    }
    count = app.tasks.newSkills.size();
    busy = busy || newTaskState(app).busy;
  }
  const bool online = taskOnline(app.core, server);
  if (app.tasks.skills.Clicked(ctx) && !busy && online) openSkills(app, t);
  Ctx x = busy || !online ? ctx.Blocked() : ctx;
  const std::string label = count > 0 ? "Навыки · " + std::to_string(count) : std::string("Навыки");
  return pill(x, app.tasks.skills, label, count > 0);
}

}  // namespace nolt::ui
