// The context section of the tools panel: the window fill of the last
// request, compaction, the approvals card, the service tier of the next
// reply and the link to the account limits. Frame task, under the core's
// read lock the frame holds; the compaction, tier and mode changes run in
// the form's one worker.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/text/unicode.h"
#include "platform/local_time.h"
#include "ui/chat/chat_approvals.h"
#include "ui/chat/chat_context_ring.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_limits_pane.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {
namespace {

// Takes the colour as a pointer to a Palette member and reads it at layout, so the text follows
// the palette of the context. The widget owns its text, because it is laid out after the caller's
// strings are gone.
Widget lab(std::string text, Color Palette::*role, float sp, Face face = Face::kRegular) {
  return [text = std::move(text), role, sp, face](Ctx& c) {
    LabelStyle l = label(c, text, c.kit->p.*role, sp);
    l.face = face;
    return l.Layout(c);
  };
}

Widget colored(std::string text, Color col, float sp, Face face = Face::kRegular) {
  return [text = std::move(text), col, sp, face](Ctx& c) {
    LabelStyle l = label(c, text, col, sp);
    l.face = face;
    return l.Layout(c);
  };
}

Widget column2(std::vector<Widget> lines) {
  return [lines = std::move(lines)](Ctx& c) { return column(c, 2, std::span<const Widget>(lines)); };
}

Widget card(std::string title, Widget trailing, std::vector<Widget> body) {
  return [title = std::move(title), trailing = std::move(trailing), body = std::move(body)](Ctx& c) {
    return wsCardTone(c.kit->p.Line, title, trailing, body)(c);
  };
}

// The children of a full-width row on their text baseline, gap dp apart; an
// empty entry is a filler that pushes the entries after it to the right end.
Widget baselineRow(std::vector<Widget> children, float gap) {
  // Works on a copy of the context, so forcing the full width does not reach the caller's
  // constraints. The gap goes between all neighbours, a filler included: the fill card's four
  // figures, with the filler third, get 3 gaps and make 7 children.
  return [children = std::move(children), gap](Ctx& ctx) {
    Ctx wide = ctx;
    wide.cs.min.w = wide.cs.max.w;
    std::vector<FlexChild> kids;
    for (size_t i = 0; i < children.size(); ++i) {
      if (i > 0) kids.push_back(Rigid([gap](Ctx& c) { return Spacer(c, gap, 0); }));
      if (children[i]) {
        kids.push_back(Rigid(children[i]));
      } else {
        kids.push_back(Flexed(1, [](Ctx& c) { return Dims{Size{c.cs.min.w, 0}}; }));
      }
    }
    return Flex{Axis::kHorizontal, Align::kBaseline}.Layout(wide, kids);
  };
}

// Gives one scope, or none when slashScope is unset. The press handlers call it on the frame task,
// so the worker gets a copy and does not read the form.
std::vector<core::SlashScope> scopes(const WorkspaceForm& f) {
  if (!f.slashScope) return {};
  return {*f.slashScope};
}

std::string clockText(TimePoint t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  const std::tm tm = platform::LocalTime(s);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<int64_t> count(const std::map<std::string, int64_t>& m, const char* name) {
  // A count that is missing, negative or above core::kMaxWorkspaceCount is reported as absent, so
  // callers leave its figure out instead of drawing a wrong number. Both bounds are accepted: 0
  // and the maximum itself pass.
  auto it = m.find(name);
  if (it == m.end() || it->second < 0 || it->second > core::kMaxWorkspaceCount) return std::nullopt;
  return it->second;
}

// The window fill card.
Widget fillCard(App& app, const core::CodexWorkspaceState* w) {
  const Palette& p = app.th.p;
  // The whole card depends on inputTokens: without a usable value just the empty note is shown. A
  // value here also proves that w and w->Usage are set, which is why both are dereferenced below
  // without another check.
  const std::optional<int64_t> input = w && w->Usage ? count(w->Usage->Last, "inputTokens") : std::nullopt;
  if (!input) {
    return card("Заполнение окна контекста", {},
                {wsEmpty("Измерения для этого диалога ещё нет. Оно появится после следующего ответа Codex.")});
  }
  const core::WorkspaceUsage& u = *w->Usage;
  Widget when = lab("измерено в " + clockText(u.ObservedAt), &Palette::Muted, 11.5);
  if (w->UsageStale) when = wsRow({when, wsBadge("устарело", p.Muted)}, 8);
  // When there is no fraction, the percentage, the bar and the advice are all left out and the
  // token figures stand alone. level then falls back to the accent colour, but nothing draws with
  // it.
  const std::optional<double> frac = u.ContextFraction();
  const Color level = workspaceLevelColor(p, frac.value_or(0));
  std::vector<Widget> figures{lab(workspaceNumber(*input), &Palette::Fg, 24, Face::kBold),
                              lab(u.Window ? "из " + workspaceNumber(*u.Window) + " токенов"
                                           : "токенов · размер окна неизвестен",
                                  &Palette::Muted, 13.5),
                              Widget{}};
  if (frac) figures.push_back(colored(workspacePercent(*frac), level, 19, Face::kBold));
  std::vector<Widget> body{baselineRow(std::move(figures), 10)};
  if (frac) {
    body.push_back(wsBar(*frac, level));
    // The bounds repeat those of workspaceLevelColor so that advice and colour change together; a
    // change to one needs the other. At exactly 0.9 the amber advice still stands, at 0.91 the red
    // one.
    if (*frac > 0.9) {
      body.push_back(colored("Окно почти заполнено — сожмите контекст, чтобы модель не теряла начало диалога.", level, 12));
    } else if (*frac >= 0.7) {
      body.push_back(colored("Окно заполняется. Сожмите контекст, чтобы модель не теряла начало диалога.", level, 12));
    } else {
      body.push_back(lab("Оценка по размеру последнего запроса. Отметки — 70 % и 90 %: после них цвет меняется на "
                         "янтарный и красный.",
                         &Palette::Muted, 12));
    }
  }
  std::vector<Statistic> stats{{"Вход последнего запроса", workspaceNumber(*input)}};
  if (auto n = count(u.Last, "cachedInputTokens")) stats.push_back({"из них кэш", workspaceNumber(*n)});
  if (auto n = count(u.Last, "outputTokens")) stats.push_back({"Ответ модели", workspaceNumber(*n)});
  body.push_back(wsStats(std::move(stats)));
  if (auto total = count(u.Total, "totalTokens")) {
    body.push_back(wsHint(&iconInfo,
                          "Всего за диалог израсходовано " + workspaceNumber(*total) +
                              " токенов — это расход, а не заполнение окна.",
                          p.Muted));
  }
  if (w->UsageStale) {
    body.push_back(lab("Сохранённое измерение. Ждём новых данных после подключения или сжатия.", &Palette::Muted, 12));
  }
  return card("Заполнение окна контекста", when, std::move(body));
}

// The compaction card.
Widget compactCard(App& app, WorkspaceForm& f, const core::CodexWorkspaceState* w) {
  const Palette& p = app.th.p;
  const std::string phase = w ? w->CompactPhase : "idle";
  const bool running = workspaceReplyRunning(app, f.key);
  // Blocked while a reply runs, while a request is under way, while its outcome is unknown and
  // while workspaceScopeReason gives a reason. The same value goes to the confirmation, so one
  // left open is disabled when a reply begins.
  const bool enabled = !running && phase != "requesting" && phase != "accepted" && phase != "uncertain" &&
                       workspaceScopeReason(app, f).empty();
  Widget button = workspaceAction(app, f, "compact", enabled, [&f] { f.confirm = "compact"; }, "Сжать контекст…",
                                  wsPlain);
  Widget hint;
  // The order decides which single hint is shown: a compaction under way or of unknown outcome
  // outranks a running reply, and a running reply outranks the result of the last compaction. An
  // idle phase, or an error without text, leaves the hint empty, and the button then gets a plain
  // row.
  if (phase == "accepted" || phase == "requesting") {
    hint = wsHint(&iconHourglass, "Сжатие запрошено. Ожидаем завершения от Codex.", p.Accent);
  } else if (phase == "uncertain") {
    hint = wsHint(&iconWarning,
                  "Результат прошлого сжатия неизвестен. Проверьте диалог; повторно запрос не отправлялся.", p.Amber);
  } else if (running) {
    hint = wsHint(&iconClock, "Станет доступно после завершения текущего ответа", p.Muted);
  } else if (phase == "completed") {
    hint = wsHint(&iconCheckMark, "Codex подтвердил сжатие контекста", p.Green);
  } else if (phase == "error" && w && !w->CompactError.empty()) {
    hint = wsHint(&iconWarning, w->CompactError, p.Red);
  }
  std::vector<Widget> body{
      lab("Часть истории заменится краткой сводкой, освободив окно. Файлы проекта не изменятся.", &Palette::Muted, 12),
      hint ? wsLine(button, hint, {}) : wsRow({button, Widget{}}, 8)};
  // An open outcome holds every new compaction until the server reports one
  // or the user has checked the dialogue.
  if (phase == "uncertain") {
    body.push_back(wsRow({workspaceAction(app, f, "ackCompact", !running, [&f] { f.confirm = "ackCompact"; },
                                          "Я проверил диалог", wsPlain),
                          Widget{}},
                         8));
  }
  if (f.confirm == "ackCompact") {
    core::Core* core = &app.core;
    // The confirming button depends on the phase still being uncertain. If the outcome becomes
    // known while the question is open, the button is disabled.
    body.push_back(wsConfirm(app, f, "confirmAckCompact", "Разрешить новое сжатие?",
                             "Прошлый запрос повторён не будет.", phase == "uncertain", "Разрешить",
                             [&app, &f, core] {
                               // The question closes before the job starts, so it is not drawn
                               // again while the job runs. The job takes the key by value and does
                               // not touch the form, which belongs to the frame task.
                               f.confirm.clear();
                               workspaceRun(app, f, [core, key = f.key] {
                                 WorkspaceResult r;
                                 if (auto st = core->AcknowledgeWorkspaceCompaction(key); !st) r.err = st.error().Message();
                                 return r;
                               });
                             }));
  }
  if (f.confirm == "compact") {
    core::Core* core = &app.core;
    body.push_back(wsConfirm(app, f, "confirmCompact", "Сжать историю этого диалога?",
                             "Запрос не ставится в очередь и не повторяется автоматически.", enabled, "Сжать",
                             [&app, &f, core] {
                               f.confirm.clear();
                               workspaceRun(app, f, [core, key = f.key, sc = scopes(f)] {
                                 WorkspaceResult r;
                                 if (auto st = core->CompactWorkspace(key, sc); !st) r.err = st.error().Message();
                                 return r;
                               });
                             }));
  }
  return card("Сжатие контекста", {}, std::move(body));
}

Widget limitsCard(App& app, WorkspaceForm& f) {
  Widget open = workspaceAction(app, f, "openLimits", true, [&app, &f] {
    // The first half of the key names the server. It is copied out of the form ahead of the
    // closing, and copied again into the task, which may run after this handler has returned.
    const std::string server(core::SplitKey(f.key).first);
    closeWorkspace(app);  // the form dies here: nothing of it is read after
    app.screen = std::string(kScreenLimits);
    app.serverFilter = server;
    app.Go([&app, server] { limitsOf(app, server, false); });
  }, "Открыть ›", wsLink);
  return card("", {},
              {wsLine({},
                      column2({lab("Лимиты и расход прокси", &Palette::Fg, 13.5, Face::kMedium),
                               lab("Относятся к аккаунту на сервере, а не к этому диалогу", &Palette::Muted, 12)}),
                      {open})});
}

}  // namespace

// Above 0.9 is red, from 0.7 up to and including 0.9 amber, below that accent. The colour goes by
// the exact fraction and the printed percentage by the rounded one: 0.904 prints as 90 % in red,
// 0.896 as 90 % in amber.
Color workspaceLevelColor(const Palette& p, double fraction) {
  if (fraction > 0.9) return p.Red;
  if (fraction >= 0.7) return p.Amber;
  return p.Accent;
}

std::string workspacePercent(double fraction) {
  // The longest int takes 11 characters, so with the space, the sign and the terminator 14 of the
  // 16 bytes are used. lround rounds to the nearest whole percent: 0.734 gives 73.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d %%", int(std::lround(fraction * 100)));
  return buf;
}

bool workspaceReplyRunning(App& app, const std::string& key) {
  if (auto h = app.core.Histories.find(key); h != app.core.Histories.end()) {
    // Turns are scanned from the newest back, and one without an id does not count. If none is in
    // progress, or the history is not loaded, the thread's own state decides.
    for (auto it = h->second.Turns.rbegin(); it != h->second.Turns.rend(); ++it) {
      if (workspaceText(*it, "status") == "inProgress" && !workspaceText(*it, "id").empty()) return true;
    }
  }
  auto t = app.core.Threads.find(key);
  if (t == app.core.Threads.end()) return false;
  return t->second.Data.Active();
}

std::string workspaceModelName(const WorkspaceForm& f, const std::string& model) {
  for (const Json& m : f.models) {
    if (workspaceText(m, "model") == model && !workspaceText(m, "displayName").empty()) {
      return workspaceText(m, "displayName");
    }
  }
  return model;
}

namespace {

// The queue editor's model and effort selects and the open picker's rows.
std::vector<Widget> queueModelWidgets(App& app, WorkspaceForm& f, const Json* entry) {
  // f.open holds one name, so opening one picker closes the other, and pressing the open one
  // closes it: with "model" open, a press on the effort select gives "effort", and a second press
  // gives an empty name. name is a literal, so capturing the pointer is enough.
  auto toggle = [&f](const char* name) {
    return [&f, name] { f.open = f.open == name ? "" : name; };
  };
  Widget model = wsLabelled("Модель", wsSelect(app, f, "modelSelect", toggle("model"),
                                               f.model.empty() ? "Выберите модель" : workspaceModelName(f, f.model),
                                               f.open == "model"));
  Widget effort = wsSelect(app, f, "effortSelect", toggle("effort"), std::string(taskEffortLabel(f.effort)),
                           f.open == "effort");
  std::vector<Widget> out{[model, effort](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kEnd}.Layout(
        c, {Flexed(1, model), Rigid([](Ctx& x) { return Spacer(x, 12, 0); }), Rigid([&](Ctx& x) {
              // Exact pins the height to 0 as well as the width to 180 dp. The next line lifts the
              // height limit to 1048576 so that the column can take what it needs.
              x.cs = Constraints::Exact(Size{x.Dp(180), 0});
              x.cs.max.h = 1 << 20;
              return column(x, 5, {lab("Уровень рассуждений", &Palette::Muted, 12), effort});
            })});
  }};
  if (f.open == "model") {
    for (const Json& m : f.models) {
      const std::string id = workspaceText(m, "model");
      const std::string def = workspaceText(m, "defaultReasoningEffort");
      bool on = true;
      out.push_back(wsRadio(app, f, "model:" + id, on, id == f.model, [&f, id, def] {
        f.model = id;
        // The effort changes along with the model, since efforts are listed per model and the old
        // one may not be offered by the new. id and def are copies, so the press does not rely on
        // the catalogue entry.
        f.effort = def;
        f.open.clear();
      }, workspaceModelName(f, id), ""));
    }
  } else if (f.open == "effort" && entry != nullptr) {
    // Offers the efforts of the chosen model's entry. When the model is not in the catalogue,
    // entry is null and no rows appear even though the picker is open.
    for (const Json* e : workspaceObjects(Member(*entry, "supportedReasoningEfforts"))) {
      const std::string id = workspaceText(*e, "reasoningEffort");
      bool on = true;
      out.push_back(wsRadio(app, f, "effort:" + id, on, id == f.effort, [&f, id] {
        f.effort = id;
        f.open.clear();
      }, std::string(taskEffortLabel(id)), ""));
    }
  }
  return out;
}

}  // namespace

std::vector<Widget> workspaceModelWidgets(App& app, WorkspaceForm& f, bool context) {
  const Palette& p = app.th.p;
  // Two uses share this function: without context the result is the pair of selects, with it the
  // rest builds the tier list for the next reply. entry points into f.models, so it must not be
  // kept beyond this call.
  if (!context) {
    const Json* entry = nullptr;
    for (const Json& m : f.models) {
      if (workspaceText(m, "model") == f.model) {
        entry = &m;
        break;
      }
    }
    return queueModelWidgets(app, f, entry);
  }
  std::vector<Widget> header{lab(workspaceModelName(f, f.model), &Palette::Fg, 14, Face::kMedium)};
  if (!f.effort.empty()) {
    header.push_back(lab("рассуждения: " + ToLower(taskEffortLabel(f.effort)), &Palette::Muted, 12));
  }
  std::vector<Widget> out{column2(std::move(header))};
  const Json* entry = nullptr;
  for (const Json& m : f.models) {
    if (workspaceText(m, "model") == f.model) {
      entry = &m;
      break;
    }
  }
  if (entry == nullptr) {
    out.push_back(wsEmpty("Текущей модели нет в каталоге сервера — выбор режима недоступен."));
    return out;
  }
  const std::vector<core::WorkspaceTier> tiers = core::ParseWorkspaceTiers(*entry);
  if (tiers.empty()) {
    out.push_back(wsEmpty("У этой модели нет дополнительных режимов — ответ идёт в режиме по умолчанию. Модель и "
                          "уровень рассуждений меняются в строке под полем ввода."));
    return out;
  }
  std::string chosen;
  // A saved tier counts when it was chosen for the model now in the form. After a change of model
  // chosen stays empty, and the row for the server's setting is the selected one.
  if (const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key); w && w->TierModel == f.model) {
    chosen = w->SelectedTier;
  }
  const bool online = workspaceOnline(app, f.key);
  core::Core* core = &app.core;
  // Works in two stages: choose(tier) fixes the tier while the list is built, and the inner lambda
  // runs on the press. The catalogue entry is copied into it because f.models may change before
  // the worker uses it.
  auto choose = [&app, &f, core, model = *entry](std::string tier) {
    return [&app, &f, core, model, tier = std::move(tier)] {
      workspaceRun(app, f, [core, key = f.key, model, tier, sc = scopes(f)] {
        WorkspaceResult r;
        if (Status st = core->SelectWorkspaceTier(key, model, tier, sc); !st) r.err = st.error().Message();
        return r;
      });
    };
  };
  bool on = online;
  out.push_back(wsRadio(app, f, "tier:inherit", on, chosen.empty(), choose(""), "Как в настройках сервера", ""));
  bool listed = false;
  for (const core::WorkspaceTier& t : tiers) {
    bool tierOn = online;
    // Remembers whether the saved tier is still on the list. If it is not, no row is selected, and
    // the warning after the loop tells the user why.
    listed = listed || t.ID == chosen;
    out.push_back(wsRadio(app, f, "tier:" + t.ID, tierOn, t.ID == chosen, choose(t.ID), t.Name, t.Description));
  }
  if (!chosen.empty() && !listed) {
    out.push_back(wsHint(&iconWarning, "Сохранённый режим больше не доступен. Выберите режим из списка.", p.Amber));
  }
  out.push_back(lab("Применится к следующему ответу; текущий не прерывается. Доступность режима определяет сервер.",
                    &Palette::Muted, 12));
  return out;
}

Widget workspaceApprovalsCard(App& app, WorkspaceForm& f) {
  const Palette& p = app.th.p;
  const std::string key = f.key;
  // 1 to 5.
  const bool online = workspaceOnline(app, key);
  ensureApprovalsLocked(app, key, online);
  const int state = approvalsState(app, key);
  core::DialogueAccessSnapshot snap;
  bool pending = false;
  {
    // The snapshot and the pending flag are copied under one hold of app.mu, so they belong
    // together, and the widgets below work on the copies. A dialogue without an entry keeps the
    // defaults.
    std::lock_guard lock(app.mu);
    ApprovalsModes& m = chatState(app).approvalsModes;
    if (auto it = m.snapshots.find(key); it != m.snapshots.end()) snap = it->second;
    if (auto it = m.pending.find(key); it != m.pending.end()) pending = it->second;
  }
  const bool retrying = approvalsRetrying(app, key);
  // loaded means that one of the three selectable modes is in force. selectable also asks for a
  // connection and no change in flight. uncertain groups the two states in which the mode is
  // unconfirmed; no radio is marked as current then.
  const bool loaded = state == kApprovalsAsk || state == kApprovalsAuto || state == kApprovalsFull;
  const bool selectable = online && loaded && !pending;
  const bool uncertain = state == kApprovalsUncertain || state == kApprovalsReloading;
  const std::string server(core::SplitKey(key).first);
  std::string serverLabel = server;
  for (const core::Server& s : app.core.state.Servers) {
    if (s.ID == server) serverLabel = s.Name;
  }
  std::string dialogue = "этом диалоге";
  // Set when the thread is known, with an empty cwd shown as "/". Without a thread it stays unset,
  // and the question about automatic approval names no folder.
  std::optional<std::string> path;
  if (auto t = app.core.Threads.find(key); t != app.core.Threads.end()) {
    if (!t->second.Title().empty()) dialogue = "диалоге «" + t->second.Title() + "»";
    path = std::string(t->second.Data.Text("cwd"));
    if (path->empty()) path = "/";
  }
  // An open question is withdrawn once the mode is no longer known or a change is in flight, as it
  // was asked against a state that is gone. Losing the connection alone leaves it open, with its
  // button disabled through selectable.
  if ((!loaded || pending) && (f.confirm == "approvals" || f.confirm == "fullAccess")) f.confirm.clear();
  // 2.
  std::string badge = "Спрашивать";
  Color badgeColor = p.Muted;
  // The order matters: a pending change outranks the mode it replaces. The initial text stays when
  // no branch applies, as for kApprovalsAsk. An unknown mode reads as loading while online with no
  // retry waiting, otherwise as unknown.
  if (pending) {
    badge = "Применяем…", badgeColor = p.Amber;
  } else if (state == kApprovalsFull) {
    badge = "Полный доступ", badgeColor = p.Amber;
  } else if (state == kApprovalsAuto) {
    badge = "Разрешено в этом диалоге", badgeColor = p.Amber;
  } else if (uncertain) {
    badge = "Неизвестно", badgeColor = p.Amber;
  } else if (state == kApprovalsLoading || (state == kApprovalsUnknown && online && !retrying)) {
    badge = "Загрузка…";
  } else if (state == kApprovalsUnknown || state == kApprovalsTooOld) {
    badge = "Неизвестно";
  }
  // 3.
  std::vector<Widget> body;
  body.push_back(wsLine(
      [](Ctx& c) {
        Ctx ic = c.With(Constraints::Exact(Size{c.Dp(17), c.Dp(17)}));
        return icon(ic, iconShieldCheck, c.kit->p.Accent);
      },
      lab("Подтверждения действий", &Palette::Fg, 14, Face::kMedium), {wsBadge(badge, badgeColor)}));
  // Closes the question and applies the mode from the worker. The ask radio calls it directly;
  // "auto" and "full" reach it through a confirmation, as their radios just set f.confirm. The
  // lambdas below copy it, since they may run after this function has returned.
  auto setMode = [&app, &f](std::string mode) {
    f.confirm.clear();
    workspaceRun(app, f, [&app, key = f.key, mode = std::move(mode)] {
      WorkspaceResult r;
      if (Status st = setApprovalsMode(app, key, mode); !st) r.err = st.error().Message();
      return r;
    });
  };
  // Full access needs the agent's support on top of the common condition, so it can be off while
  // the other two are on.
  bool askOn = selectable, allowOn = selectable, fullOn = selectable && snap.FullAccessSupported;
  body.push_back(wsRadio(app, f, "approvals:ask", askOn, state == kApprovalsAsk, [setMode] { setMode("ask"); },
                         "Спрашивать", "Запрашивать разрешение на действия, требующие подтверждения."));
  Widget allow = wsRadio(app, f, "approvals:allow", allowOn, state == kApprovalsAuto,
                         [&f] { f.confirm = "approvals"; }, "Разрешать в этом диалоге",
                         "Автоподтверждение на 8 часов; опасные команды требуют решения. Ограничения доступа "
                         "сохраняются.");
  if (f.confirm == "approvals") {
    // The old widget is copied into the new lambda before the assignment, so the wrapper draws the
    // plain row and does not call itself.
    allow = [allow](Ctx& c) {
      return surface(c, c.kit->p.Panel, 8, Edges{0, 0, 6, 6}, [&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return allow(x);
      });
    };
  }
  body.push_back(allow);
  body.push_back(wsRadio(app, f, "approvals:full", fullOn, state == kApprovalsFull,
                         [&f] { f.confirm = "fullAccess"; }, "Полный доступ",
                         "Файлы, команды и сеть без ограничений песочницы и подтверждений Codex."));
  body.push_back(lab("Только этот диалог на сервере " + serverLabel + ". Вопросы Codex по задаче требуют ответа.",
                     &Palette::Muted, 12));
  // Waits for loaded, because before that the snapshot may still hold its defaults and the hint
  // would appear without grounds.
  if (loaded && !snap.FullAccessSupported) {
    body.push_back(wsHint(&iconWarning,
                          "Полный доступ недоступен: агент не поддерживает изменение разрешений диалога. Обновите "
                          "агент.",
                          p.Muted));
  }
  if (state == kApprovalsFull) {
    body.push_back(lab("Выберите другой режим, чтобы вернуть ограничения со следующего ответа.", &Palette::Muted, 12));
  }
  if (f.confirm == "fullAccess") {
    Widget no = workspaceAction(app, f, "cancelConfirm:fullAccess", true, [&f] { f.confirm.clear(); }, "Отмена",
                                wsPlain);
    // Computed anew whenever the card is built, so the button goes dead if the connection or the
    // support is lost while the question is open.
    Widget yes = workspaceAction(app, f, "confirmFullAccess", selectable && snap.FullAccessSupported,
                                 [setMode] { setMode("full"); }, "Включить полный доступ", wsAmber);
    body.push_back(wsCardTone(
        p.Amber, "", {},
        {wsHint(&iconWarning, "Включить полный доступ?", p.Amber),
         lab("В " + dialogue + " на сервере " + serverLabel +
                 " Codex сможет без подтверждений читать, изменять и удалять файлы вне проекта, запускать команды и "
                 "обращаться к сети — в пределах прав своего процесса.",
             &Palette::Muted, 12),
         lab("Это может привести к потере данных или отправке содержимого во внешние сервисы. Операции подключённых "
             "исполнителей подтверждаются отдельно.",
             &Palette::Muted, 12),
         lab("Применится со следующего ответа. Вернуть ограничения можно здесь. Выполненные действия это не отменит.",
             &Palette::Muted, 12),
         wsRow({no, yes, Widget{}}, 8)}));
  }
  if (f.confirm == "approvals") {
    const std::string files = path ? "менять файлы в " + *path : "менять файлы";
    Widget yes = workspaceAction(app, f, "confirmApprovals", selectable, [setMode] { setMode("auto"); }, "Разрешать",
                                 wsAmber);
    Widget no = workspaceAction(app, f, "cancelConfirm:approvals", true, [&f] { f.confirm.clear(); }, "Отмена",
                                wsPlain);
    Widget confirm = wsCardTone(
        p.Amber, "", {},
        {wsLine(
             [](Ctx& c) {
               Ctx ic = c.With(Constraints::Exact(Size{c.Dp(16), c.Dp(16)}));
               return icon(ic, iconWarning, c.kit->p.Amber);
             },
             lab("Разрешать действия без вопроса?", &Palette::Fg, 13.5, Face::kMedium), {}),
         lab("Только в " + dialogue + ". Codex сможет запускать команды и " + files +
                 ", не спрашивая. Пока вы не подтвердите, прежний режим сохраняется. Вернуть «Спрашивать» можно "
                 "здесь в любой момент.",
             &Palette::Muted, 12),
         wsRow({yes, no, Widget{}}, 8)});
    body.push_back([confirm](Ctx& c) { return Inset(c, Edges{0, 0, 26, 0}, [&](Ctx& x) {
                                         x.cs.min.w = x.cs.max.w;
                                         return confirm(x);
                                       }); });
  }
  // Notices.
  if (!online && uncertain) {
    // The notices form one chain, so at most one appears. This case goes ahead of the plain
    // offline one, which would not tell the user that the last change may have been applied.
    body.push_back(wsHint(&iconCloudSlash,
                          "Нет связи с сервером. Неизвестно, применилось ли последнее изменение — режим проверится "
                          "после подключения.",
                          p.Amber));
  } else if (!online) {
    body.push_back(wsHint(&iconCloudSlash, "Нет связи с сервером — режим сейчас не изменить", p.Muted));
  } else if (state == kApprovalsUnknown && retrying) {
    body.push_back(wsHint(&iconWarning, "Не удалось узнать режим на сервере. Повторим попытку автоматически.", p.Muted));
  } else if (state == kApprovalsTooOld) {
    body.push_back(wsHint(&iconWarning,
                          "Не удалось узнать режим на сервере. Для управления подтверждениями обновите агент Nolt.",
                          p.Amber));
  } else if (uncertain) {
    body.push_back(wsHint(&iconWarning,
                          "Результат не подтверждён. Полный доступ мог включиться. Проверяем состояние на сервере.",
                          p.Amber));
  }
  // A manual reload is offered online, when the mode is unconfirmed or when reading it failed and
  // a retry is waiting. Offline there is no server to ask.
  if (online && (uncertain || (state == kApprovalsUnknown && retrying))) {
    body.push_back(workspaceAction(app, f, "reloadPermissions", !pending, [&app, key] {
      {
        // The state and the retry entry change under one lock, so the call below finds an
        // unconfirmed mode with no retry entry left. The lock is released before that call. The
        // handler keeps its own copy of key and does not use the form.
        std::lock_guard lock(app.mu);
        app.approvals[key] = kApprovalsUncertain;
        chatState(app).approvalsModes.retry.erase(key);
      }
      ensureApprovalsLocked(app, key, true);
      app.Invalidate();
    }, "Обновить состояние", wsPlain));
  }
  return card("", {}, std::move(body));
}

std::vector<Widget> workspaceContextWidgets(App& app, WorkspaceForm& f) {
  // With slashFast set the section shrinks to the tier list, and the other cards are not built.
  if (f.slashFast) return {card("Режим следующего ответа", {}, workspaceModelWidgets(app, f))};
  const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key);
  // Matches the position of the approvals card in the list returned below, counted from 0. Placing
  // another card ahead of it has to change this number too.
  f.approvalsCard = 2;
  return {fillCard(app, w), compactCard(app, f, w), workspaceApprovalsCard(app, f),
          card("Модель и режим следующего ответа", {}, workspaceModelWidgets(app, f)), limitsCard(app, f)};
}

}  // namespace nolt::ui
