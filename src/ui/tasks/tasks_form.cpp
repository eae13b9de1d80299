// The task form: opening, the frame with its header, body and footer, the
// goal kind's cards and its workers.
#include "ui/tasks/tasks_form.h"

#include <algorithm>
#include <mutex>

#include "base/context.h"
#include "core/tasks/tasks.h"
#include "ui/chat/chat_context_ring.h"
#include "ui/chat/chat_header.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {

namespace {

// The waiting line has two users: goalFormCards shows it for the goal kind, taskFormPane for the
// other kinds. The two budget texts are only returned by taskBudgetHint.
constexpr std::string_view kWaiting = "Ждём ответа сервера…";
constexpr std::string_view kBudgetEmpty = "Пусто — без ограничения. Это лимит токенов цели, а не денежный лимит.";
constexpr std::string_view kBudgetInvalid = "Введите положительное целое число токенов";

// The colour is passed as a pointer to a Palette member and read through c.kit on each draw, so a
// widget holds no colour of its own. The string is moved into the closure, which lets the caller's
// copy go before the widget is drawn.
Widget text(std::string s, Color Palette::*role, float sp) {
  return [s = std::move(s), role, sp](Ctx& c) { return label(c, s, c.kit->p.*role, sp).Layout(c); };
}

// Works on a copy of the context, so the raised minimum width reaches only this widget and not its
// siblings.
Dims wideOf(Ctx& ctx, const Widget& w) {
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return w(c);
}

// Yields an empty string for a null goal, a non-object, a missing field or a value of another
// type, so callers can put the result straight into an editor. The presence check comes before the
// subscript because the object is const and the lookup cannot add the key.
std::string goalObjective(const Json* goal) {
  if (goal == nullptr || !goal->is_object() || !goal->contains("objective")) return {};
  const Json& o = (*goal)["objective"];
  return o.is_string() ? o.get<std::string>() : std::string();
}

// An absent or non-integer budget gives an empty field, which the form reads as no limit. A number
// passes through taskBudgetInput, so 1500000 is shown as "1 500 000".
std::string goalBudget(const Json* goal) {
  if (goal == nullptr || !goal->is_object() || !goal->contains("tokenBudget")) return {};
  const Json& b = (*goal)["tokenBudget"];
  if (!b.is_number_integer()) return {};
  return taskBudgetInput(b.get<int64_t>());
}

// Uses find so that asking about an unknown dialogue adds no entry. The pointer leads into the map
// itself, so use it only within the frame that asked for it.
const core::CodexTaskState* taskState(App& app, const std::string& key) {
  auto it = app.core.Tasks.find(key);
  return it == app.core.Tasks.end() ? nullptr : &it->second;
}

// Closes the form, selects the dialogue and reads its history.
void openCreatedDialogue(App& app, const std::string& key) {
  // The key may refer to createdKey inside the form being closed. It stays readable afterwards
  // only because taskFormPane holds its own reference to the form for the whole call.
  closeTaskForm(app);
  app.openThread(key);
  core::Core* c = &app.core;
  // The history is read by a job, which takes a copy of the key because the caller's string may be
  // gone by the time it runs.
  app.Go([c, key] { c->LoadHistory(key, true); });
}

Dims fieldOf(Ctx& ctx, Editor& e, bool busy, float min_height) {
  Ctx c = busy ? ctx.Blocked() : ctx;
  return field(c, e, "", false, min_height);
}

// The returned widgets run later in the same frame, from the list in taskFormPane. They refer to
// the form by reference and must not outlive it; locals such as the reason, the goal and the
// button widgets are therefore captured by value.
std::vector<Widget> goalFormCards(TaskForm& f, const Json* goal, const GoalFormGate& gate) {
  std::vector<Widget> out;
  // Pause and clear are judged without the save-only checks, so an unsupported or stale gate does
  // not disable them.
  const std::string reason = gate.reason(false);
  if (goal != nullptr) {
    std::vector<Widget> body;
    // The closures take copies of the goal rather than a pointer into the core's state.
    const Json g = *goal;
    body.push_back([g](Ctx& c) { return goalHead(c, "Состояние", &g); });
    for (Widget& w : goalUsageRows(g)) body.push_back(std::move(w));
    // Every status other than "active", a missing one included, offers to resume. taskFormPane
    // makes the same test when it picks the status to send, so the label and the action have to
    // change together.
    const bool active = StrAt(g, "status") == "active";
    const Widget pauseBtn = [&f, active, reason](Ctx& c) {
      return taskButton(c, f.pause, active ? &iconPause : &iconPlay, active ? "Пауза" : "Возобновить", 0,
                        reason.empty());
    };
    const Widget clearBtn = [&f, reason](Ctx& c) {
      return taskButton(c, f.clear, &iconTrash, "Снять цель…", 2, reason.empty() && !f.confirmClear);
    };
    if (reason.empty()) {
      body.push_back(wsRow({pauseBtn, Widget{}, clearBtn}, 8));
    } else {
      // Both buttons together, the reason beside them.
      body.push_back([pauseBtn, clearBtn, reason, online = gate.online](Ctx& c) {
        Ctx x = c;
        x.cs.min.w = x.cs.max.w;
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
            x, {Rigid(pauseBtn), Rigid([](Ctx& y) { return Spacer(y, 8, 0); }), Rigid(clearBtn),
                Rigid([](Ctx& y) { return Spacer(y, 8, 0); }), Flexed(1, [&](Ctx& y) {
                  return wsHint(online ? &iconInfo : &iconCloudSlash, reason, y.kit->p.Muted)(y);
                })});
      });
    }
    // The clear button only raises confirmClear; the request goes out from the button on this
    // card. Confirming needs an open gate, while declining needs only that no job runs, so the
    // question can still be dismissed offline.
    if (f.confirmClear) {
      body.push_back([&f, reason](Ctx& c) {
        const Widget row = wsRow({[&f, reason](Ctx& x) { return taskButton(x, f.clearYes, nullptr, "Снять цель", 100, reason.empty()); },
                                  [&f](Ctx& x) { return taskButton(x, f.clearNo, nullptr, "Отмена", 0, !f.busy); },
                                  Widget{}},
                                 8);
        return wsCardTone(c.kit->p.Amber, "Снять цель?", {},
                          {text("Codex перестанет работать над целью. История диалога и файлы проекта сохранятся.",
                                &Palette::Muted, 12),
                           row})(c);
      });
    }
    out.push_back([body](Ctx& c) { return wsCardTone(c.kit->p.Line, "", {}, body)(c); });
  }
  out.push_back([&f](Ctx& c) {
    return wsCardTone(c.kit->p.Line, "Цель", {},
                      {text("Что нужно сделать", &Palette::Muted, 12),
                       [&f](Ctx& x) { return fieldOf(x, f.objective, f.busy, 60); }})(c);
  });
  out.push_back([&f](Ctx& c) {
    // The hint is worked out again on each draw from the current text, so it follows the typing.
    auto [hint, bad] = taskBudgetHint(f.budget.Text());
    const Widget row = [&f, hint, bad](Ctx& x) {
      const Palette& p = x.kit->p;
      // The field gets 200 scaled units but at most half the row, which leaves room for the unit
      // and the hint. If the 200 units come to 200 pixels and the row is 300 wide, the field is
      // 150.
      const int w = std::min(x.Dp(200), x.cs.max.w / 2);
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Rigid([&](Ctx& y) {
                y.cs.max.w = w;
                y.cs.min.w = w;
                return fieldOf(y, f.budget, f.busy, 0);
              }),
              Rigid([](Ctx& y) { return Spacer(y, 8, 0); }),
              Rigid([&](Ctx& y) { return label(y, "токенов", p.Muted, 12).Layout(y); }),
              Rigid([](Ctx& y) { return Spacer(y, 12, 0); }),
              Flexed(1, [&](Ctx& y) { return label(y, hint, bad ? p.Red : p.Muted, 11.5).Layout(y); })});
    };
    return wsCardTone(c.kit->p.Line, "Бюджет", text("необязательно", &Palette::Muted, 11.5), {row})(c);
  });
  if (f.busy) {
    out.push_back([](Ctx& c) { return wsHint(&iconHourglass, std::string(kWaiting), c.kit->p.Muted)(c); });
  }
  return out;
}

Dims formHeader(App& app, TaskForm& f, Ctx& ctx, std::string_view title, const std::string& sub, bool online) {
  Widget subtitle;
  if (!sub.empty()) {
    subtitle = [sub](Ctx& c) {
      LabelStyle l = label(c, sub, c.kit->p.Muted, 12);
      l.maxLines = 1;
      return l.Layout(c);
    };
  }
  std::vector<Widget> actions;
  // Only the goal kind gets a reload button in the header, though taskFormPane also handles
  // f.reload for skills.
  if (f.kind == "goal") {
    actions.push_back([&f, online](Ctx& c) {
      return taskIconButton(c, f.tips[0], f.reload, iconRefresh, "Обновить", !f.busy && online);
    });
  }
  actions.push_back(
      [&f](Ctx& c) { return taskIconButton(c, f.tips[1], f.close, iconCross, "Закрыть", !f.busy); });
  return header(app, ctx, title, subtitle, actions);
}

Dims formFooter(TaskForm& f, Ctx& ctx, const std::string& save_label, bool enabled, const std::string& reason,
                bool online) {
  return Inset(ctx, Edges{14, 16, 20, 20}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    std::vector<FlexChild> kids;
    kids.push_back(Rigid([&](Ctx& c) { return taskButton(c, f.save, nullptr, save_label, 1, enabled); }));
    kids.push_back(Rigid([](Ctx& c) { return Spacer(c, 10, 0); }));
    kids.push_back(Rigid([&](Ctx& c) { return taskButton(c, f.cancel, nullptr, "Отмена", 0, !f.busy); }));
    kids.push_back(Rigid([](Ctx& c) { return Spacer(c, 10, 0); }));
    kids.push_back(Flexed(1, [&](Ctx& c) {
      // The reason explains a disabled save button, so nothing is drawn once saving is possible or
      // when no reason was given.
      if (enabled || reason.empty()) return Dims{};
      return wsHint(online ? &iconInfo : &iconCloudSlash, reason, c.kit->p.Muted)(c);
    }));
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(in, kids);
  });
}

}  // namespace

// [SECTION] Texts

std::string taskBudgetInput(int64_t n) {
  const std::string s = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t left = s.size() - i;
    // A space goes before each digit that has a multiple of three characters from itself to the
    // end. For 1234567 that happens at 2 and 5, giving "1 234 567". The minus test stops a space
    // straight after the sign: -123456 becomes "-123 456".
    if (i > 0 && left % 3 == 0 && s[i - 1] != '-') out += ' ';
    out += s[i];
  }
  return out;
}

// The parse result has two levels: a failure is an invalid text, a success without a value is an
// empty budget, and a success with a value is a limit. Only the first returns true, which turns
// the hint red.
std::pair<std::string, bool> taskBudgetHint(std::string_view text) {
  auto parsed = core::ParseTaskBudget(text);
  if (!parsed) return {std::string(kBudgetInvalid), true};
  if (!*parsed) return {std::string(kBudgetEmpty), false};
  // The compact number may end in an abbreviation's own full stop.
  const std::string n = workspaceNumber(**parsed);
  return {"≈ " + n + (n.ends_with('.') ? " " : ". ") + std::string(kBudgetEmpty), false};
}

// The first match wins, so the order decides what the user is told. Loading comes before the
// error, which hides an old error while the goal is read again. An empty string means the action
// is allowed, and callers use it as the test.
std::string GoalFormGate::reason(bool for_save) const {
  if (!online) return for_save ? "Сохранить можно после подключения к серверу" : "Доступно после подключения к серверу";
  if (archived) return "Диалог в архиве — верните его, чтобы изменить цель";
  if (busy) return "Дождитесь ответа сервера";
  if (loading || !ready) return "Загружаем цель с сервера…";
  if (!error.empty()) return "Цель не прочитана — нажмите «Обновить»";
  if (!for_save) return {};
  if (unsupported) return "Сервер не поддерживает цели задач";
  if (stale) return "Подключение изменилось — нажмите «Обновить»";
  return {};
}

// [SECTION] Opening and closing

void openTaskForm(App& app, const std::string& kind, const core::Thread* t, const std::string& turn) {
  auto f = std::make_shared<TaskForm>();
  f->kind = kind;
  f->turn = turn;
  // The objective is left out of this list, so it alone keeps several lines.
  for (Editor* e : {&f->budget, &f->name, &f->branch, &f->commit, &f->search}) e->SingleLine = true;
  f->branch.SetText("main");
  if (t != nullptr) {
    f->source = t->Key();
    f->server = t->ServerID;
    const std::string cwd = std::string(t->Data.Text("cwd"));
    f->cwd = cwd.empty() ? "/" : cwd;
    f->name.SetText(t->Title() + " · другой подход");
    // The fields start from the goal already held in memory, so there is something to show before
    // the server read finishes.
    if (const core::CodexTaskState* s = taskState(app, f->source); s != nullptr && s->Goal.is_object()) {
      f->objective.SetText(goalObjective(&s->Goal));
      f->budget.SetText(goalBudget(&s->Goal));
    }
  }
  // Recorded after the prefill: taskFormPane compares against these texts to tell whether the user
  // has edited anything.
  f->initialObjective = f->objective.Text();
  f->initialBudget = f->budget.Text();
  // The old form must be closed before the new one is stored, since closeTaskForm acts on whatever
  // app.tasks.form holds and would otherwise close the new queue.
  closeTaskForm(app);
  app.tasks.form = f;
  // The form opens with the keyboard in its first field; the review's
  // default target has none.
  Editor* first = kind == "goal"     ? &f->objective
                  : kind == "fork"   ? &f->name
                  : kind == "skills" ? &f->search
                                     : nullptr;
  if (first != nullptr) app.th.focusNext = app.focusNext = first;
  if (kind == "goal" && t != nullptr) reloadTaskGoal(app, *f);
}

void closeTaskForm(App& app) {
  // Without an open form this does nothing, so openTaskForm can call it unconditionally.
  if (!app.tasks.form) return;
  // A worker still waiting for the slot gives up instead of waiting for ever.
  app.tasks.form->result->Close();
  app.tasks.form.reset();
}

bool postTaskResult(App& app, const std::shared_ptr<Chan<TaskResult>>& queue, TaskResult r) {
  // The background context sets no deadline, so a full slot is waited on until a frame empties it
  // or the form closes the queue. The frame is requested after the send so that it finds the
  // result waiting.
  const bool sent = queue->Send(Context::Background(), std::move(r));
  if (sent) app.Invalidate();
  return sent;
}

void reloadTaskGoal(App& app, TaskForm& f) {
  // Clearing both flags shuts the goal gate until the read reports back and lets the fields be
  // filled once more. The form is not marked busy, so it can still be closed during the read.
  f.goalFilled = false;
  f.goalReadDone = false;
  App* a = &app;
  // The job copies the key and shares the queue instead of touching the form, which may be closed
  // before the read ends.
  app.Go([a, key = f.source, queue = f.result] {
    a->core.LoadTaskGoal(key, true);
    TaskResult r;
    // Without this mark taskFormPane would take the result for a finished save and close the form.
    // A failed read is not carried here; the pane looks for it in the task state's error.
    r.goalLoaded = true;
    postTaskResult(*a, queue, std::move(r));
  });
}

GoalFormGate goalGate(App& app, const TaskForm& f, const core::CodexTaskState* state) {
  GoalFormGate g;
  g.online = taskOnline(app.core, f.server);
  g.archived = app.core.Archived.contains(f.source);
  g.busy = f.busy;
  // With no state the gate keeps ready false, so the form reports that it is loading rather than
  // that there is no goal.
  if (state != nullptr) {
    g.loading = state->Loading;
    g.ready = f.goalReadDone;
    g.unsupported = state->GoalUnsupported;
    g.error = state->Error;
    auto h = app.core.hosts.find(f.server);
    // A goal read in connection generation 3 is stale once the host is at 4. A host that is not in
    // the map does not count as stale.
    g.stale = h != app.core.hosts.end() && h->second && state->LoadedGeneration != h->second->Generation;
  }
  return g;
}

// Used twice per frame, before the save click is handled and again for drawing the footer. Goal
// forms rely on the gate alone for their busy check, while the other kinds ask the form.
bool taskSaveEnabled(App& app, const TaskForm& f, const GoalFormGate& gate) {
  if (!slashFormReason(app, f.slashScope.get()).empty()) return false;
  if (f.kind == "fork" && f.turn.empty()) return false;
  if (f.kind == "goal") return gate.reason(true).empty();
  if (f.kind == "skills") return gate.online && !f.busy && taskSkillsValid(app, f);
  return gate.online && !f.busy;
}

// The pane calls this in three ways: a status alone to pause or resume, clear alone, or save
// alone. Any of them that succeeds sends a result with no key and no marks, on which the pane
// closes the form.
void runTaskGoal(App& app, TaskForm& f, const std::string& status, bool clear, bool save) {
  if (std::string r = slashFormReason(app, f.slashScope.get()); !r.empty()) {
    f.error = r;
    return;
  }
  std::optional<int64_t> budget;
  auto parsed = core::ParseTaskBudget(f.budget.Text());
  // An invalid budget stops only a save. Pausing, resuming and clearing go ahead with the budget
  // left unset.
  if (!parsed && save) {
    f.error = parsed.error().Message();
    return;
  }
  if (parsed) budget = *parsed;
  // Set before the job starts so that the same frame already shows the form as waiting. It is
  // cleared when the pane receives the result.
  f.busy = true;
  f.error.clear();
  App* a = &app;
  app.Go([a, key = f.source, scope = f.slashScope, queue = f.result, objective = f.objective.Text(), budget, status,
          clear, save] {
    TaskResult r;
    // The slash scope was checked in the frame, but things may change before the job runs, so the
    // worker checks it again before changing the goal.
    if (Status s = validateSlashWorker(*a, scope.get()); !s) {
      r.err = s.error();
    } else {
      std::vector<core::SlashScope> scopes;
      if (scope) scopes.push_back(*scope);
      if (Status c = a->core.ChangeTaskGoal(key, objective, budget, status, clear, save, scopes); !c) r.err = c.error();
    }
    postTaskResult(*a, queue, std::move(r));
  });
}

std::string taskFormSource(App& app, const TaskForm& f) {
  std::vector<std::string> parts;
  if (auto it = app.core.Threads.find(f.source); it != app.core.Threads.end() && !it->second.Title().empty()) {
    parts.push_back(it->second.Title());
  }
  // Trailing separators are dropped so that the last part is a folder name: "/work/app/" gives
  // "app". A root "/" becomes empty and adds nothing, leaving just the title.
  std::string cwd = f.cwd;
  while (!cwd.empty() && (cwd.back() == '/' || cwd.back() == '\\')) cwd.pop_back();
  const size_t cut = cwd.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? cwd : cwd.substr(cut + 1);
  if (!last.empty() && last != "." && last != "\\") parts.push_back(last);
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

// [SECTION] The pane

Dims taskFormPane(App& app, Ctx& ctx) {
  // Several branches below close the form while f is still in use. This reference keeps it alive
  // until the function returns.
  std::shared_ptr<TaskForm> keep = app.tasks.form;
  if (!keep) return Dims{ctx.cs.max};
  TaskForm& f = *keep;
  // 1.
  if (std::optional<TaskResult> got = f.result->TryRecv()) {
    // A goal read did not set busy, so it must not clear it. If reload is pressed twice, the first
    // result opens the gate and a save may start before the second arrives.
    if (!got->goalLoaded) f.busy = false;
    if (got->err) {
      f.error = got->err->Message();
      // An error together with a key means the dialogue exists although the job failed. The key is
      // kept so that the body can offer to open it.
      if (!got->key.empty()) f.createdKey = got->key;
    } else if (got->goalLoaded) {
      f.goalReadDone = true;
    } else if (got->catalog) {
      applySkillCatalog(f, std::move(*got->catalog), got->generation);
    } else if (got->markCleared) {
      f.error.clear();
    } else {
      // What remains is a finished job: with a key it leads to the new dialogue, without one the
      // form simply closes.
      if (got->key.empty()) {
        closeTaskForm(app);
      } else {
        openCreatedDialogue(app, got->key);
      }
      return Dims{ctx.cs.max};
    }
  }
  const bool online = taskOnline(app.core, f.server);
  // 2.
  if (f.openCreated.Clicked(ctx) && !f.createdKey.empty() && !f.busy) {
    openCreatedDialogue(app, f.createdKey);
    return Dims{ctx.cs.max};
  }
  // 3.
  if ((f.cancel.Clicked(ctx) || f.close.Clicked(ctx)) && !f.busy) {
    closeTaskForm(app);
    return Dims{ctx.cs.max};
  }
  // 4.
  if (f.reload.Clicked(ctx) && !f.busy && online) {
    if (f.kind == "skills") {
      reloadTaskSkills(app, f);
    } else {
      reloadTaskGoal(app, f);
    }
  }
  // 5.
  const core::CodexTaskState* state = taskState(app, f.source);
  const Json* goal = state != nullptr && state->Goal.is_object() ? &state->Goal : nullptr;
  // 6. Edits made before the read stay.
  if (f.kind == "goal" && f.goalReadDone && !f.goalFilled && state != nullptr && !state->Loading &&
      state->Error.empty() && state->LoadedGeneration >= 0) {
    // One edited field protects both: typing an objective also keeps the budget as it was. If
    // neither was touched, a dialogue without a goal empties both fields.
    if (f.objective.Text() == f.initialObjective && f.budget.Text() == f.initialBudget) {
      f.objective.SetText(goalObjective(goal));
      f.budget.SetText(goalBudget(goal));
      // The filled texts become the new baseline, so a later reload can replace them again if the
      // user leaves them alone.
      f.initialObjective = f.objective.Text();
      f.initialBudget = f.budget.Text();
    }
    // Set even when the edits were kept. Otherwise, undoing an edit would make the texts match the
    // baseline and fill the fields again in a later frame.
    f.goalFilled = true;
  }
  // 7, 8.
  GoalFormGate gate = goalGate(app, f, state);
  if (std::string r = slashFormReason(app, f.slashScope.get()); !r.empty()) {
    f.error = r;
    // Raising busy closes both the state actions and the goal save while the slash scope has a
    // reason against it. It must happen before stateAction is computed.
    gate.busy = true;
  }
  const bool stateAction = gate.reason(false).empty();
  // 9.
  if (f.pause.Clicked(ctx) && goal != nullptr && stateAction) {
    runTaskGoal(app, f, StrAt(*goal, "status") == "active" ? "paused" : "active", false, false);
  }
  // 10.
  if (f.clear.Clicked(ctx) && goal != nullptr && stateAction) f.confirmClear = true;
  // 11.
  if (f.clearYes.Clicked(ctx) && f.confirmClear && goal != nullptr && stateAction) runTaskGoal(app, f, "", true, false);
  // 12.
  if (f.clearNo.Clicked(ctx)) f.confirmClear = false;
  // 13.
  const bool saveOn = taskSaveEnabled(app, f, gate);
  if (f.save.Clicked(ctx) && !f.busy && saveOn) {
    if (f.kind == "goal") {
      runTaskGoal(app, f, "", false, true);
    } else {
      saveTaskKind(app, f);
      // The new-task composer's skills close at once.
      if (app.tasks.form.get() != &f) return Dims{ctx.cs.max};
    }
  }
  // The gate was taken before the clicks were handled. A job started in this frame has to reach it
  // here, or the cards and footer would draw one more frame as if idle.
  gate.busy = gate.busy || f.busy;
  // 14.
  std::string title = "Цель задачи", sub, saveLabel = "Сохранить цель";
  if (f.kind == "goal") {
    sub = taskFormSource(app, f);
  } else if (f.kind == "review") {
    title = "Ревью";
    sub = "Отдельный диалог только для чтения · выберите цель проверки.";
    saveLabel = "Запустить ревью";
  } else if (f.kind == "fork") {
    title = "Продолжить отсюда";
    sub = "Продолжить разговор с выбранного завершённого шага.";
    saveLabel = "Создать диалог";
  } else if (f.kind == "skills") {
    title = "Навыки";
    sub = "Выбранные навыки прикрепятся к следующему сообщению.";
    saveLabel = "Выбрать · " + std::to_string(f.selected.size());
  }
  // 15.
  std::vector<Widget> body;
  if (!online) body.push_back(wsNotice("Нет связи с сервером — показаны сохранённые данные"));
  if (f.kind == "goal") {
    for (Widget& w : goalFormCards(f, goal, gate)) body.push_back(std::move(w));
    if (state != nullptr && !state->Error.empty()) body.push_back(text(state->Error, &Palette::Red, 12));
  } else {
    for (Widget& w : taskKindBody(app, f, ctx)) body.push_back(std::move(w));
    if (f.busy) {
      body.push_back([](Ctx& c) { return wsHint(&iconHourglass, std::string(kWaiting), c.kit->p.Muted)(c); });
    }
  }
  if (!f.error.empty()) {
    body.push_back(text(f.error, &Palette::Red, 12));
    if (!f.createdKey.empty()) {
      body.push_back([&f](Ctx& c) {
        Ctx x = f.busy ? c.Blocked() : c;
        // List items are laid out with the minimum width raised to the full row; resetting it lets
        // the pill take its own width.
        x.cs.min.w = 0;
        return pill(x, f.openCreated, "Открыть созданный диалог", false);
      });
    }
  }
  const bool enabled = taskSaveEnabled(app, f, gate);
  std::string reason = gate.reason(true);
  // The gate's wording is about reading a goal, and it would report loading for kinds that never
  // read one. They get only the connection reason.
  if (f.kind != "goal") reason = online ? std::string() : "Доступно после подключения к серверу";
  // 16-18.
  Ctx full = ctx;
  // The header, rule and footer take their own heights and the list gets what is left. The lambdas
  // capture locals by reference, which holds because Layout runs before this function returns.
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full, {Rigid([&](Ctx& c) { return wideOf(c, [&](Ctx& x) { return formHeader(app, f, x, title, sub, online); }); }),
             Flexed(1,
                    [&](Ctx& c) {
                      c.cs.min = c.cs.max;
                      return Inset(c, Edges{20, 20, 20, 20}, [&](Ctx& in) {
                        in.cs.min = in.cs.max;
                        return listView(in, f.list, body.size(), [&](Ctx& x, size_t i) {
                          return Inset(x, Edges{0, 12, 0, 0}, [&](Ctx& y) { return wideOf(y, body[i]); });
                        });
                      });
                    }),
             Rigid([&](Ctx& c) { return wideOf(c, [](Ctx& x) { return hline(x, x.kit->p.Line); }); }),
             Rigid([&](Ctx& c) {
               return wideOf(c, [&](Ctx& x) { return formFooter(f, x, saveLabel, enabled, reason, online); });
             })});
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
