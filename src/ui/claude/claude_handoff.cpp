// Switching a dialogue between the runtimes in the interface: the records
// restored at start, the resolve of every opened dialogue, the switch card
// with its run, and the completion (open the active segment, move the
// composer text, save the outcome, show the notice).
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/context.h"
#include "core/core.h"
#include "core/live/live_events.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_send.h"
#include "ui/claude/claude_chat.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {

namespace {

using namespace std::chrono_literals;
using core::RuntimeHandoffLink;
using core::RuntimeHandoffRef;
using core::RuntimeHandoffSwitch;

// One deadline for the resolve and for loading the target and the prior histories after it.
constexpr auto kResolveTimeout = 12s;
// Shared by the switch request, the confirming resolve and the history loading of one run, so a
// slow switch leaves less time for the rest.
constexpr auto kSwitchTimeout = 60s;
constexpr std::string_view kUnconfirmed = "Исход смены модели ещё не подтверждён. Можно повторить запрос.";
constexpr std::string_view kActiveUnavailable =
    "Активный исполнитель недоступен. Откройте диалог снова после подключения.";

// Error texts that settle an attempt as refused. runSwitch drops the saved attempt only for these;
// after any other error, such as a timeout, the switch may have happened, so the attempt stays for
// a repeat.
const std::vector<std::string_view> kSettling = {
    "unsupported_method",          "handoff_thread_busy",         "handoff_session_busy",
    "handoff_source_changed",      "invalid_runtime_handoff",     "handoff_history_incomplete",
    "runtime_handoff_unavailable", "runtime_handoff_not_committed", "handoff_history_unrepresentable"};

// The last segment of a chain is the active dialogue. A chain without segments falls back to its
// anchor.
std::string lastKey(const RuntimeHandoffLink& link, const std::string& server) {
  if (link.Segments.empty()) return link.Anchor.DialogueKey(server);
  return link.Segments.back().Ref.DialogueKey(server);
}

// Background: the view of a chain; the error when its active dialogue
// cannot be made known to the core.
std::pair<runtimeHandoffView, std::optional<Error>> loadView(App& app, const Context& ctx, const std::string& server,
                                                             const RuntimeHandoffLink& link) {
  // The active key and the count are filled before anything can fail, so even a view returned with
  // an error tells where the chain leads.
  runtimeHandoffView view;
  view.active = lastKey(link, server);
  view.count = int64_t(link.Segments.size());
  if (link.Segments.empty()) return {view, Error::New(std::string(core::kInvalidResult))};
  if (auto st = app.core.LoadRuntimeHandoffTarget(ctx, server, link.Segments.back().Ref); !st) {
    return {view, st.error()};
  }
  view.complete = true;
  std::vector<std::optional<std::vector<core::ClaudeHandoffMessage>>> histories;
  // Stops before the last segment, whose messages belong to the active dialogue itself: with 3
  // segments the histories of 0 and 1 are read. Writing i + 1 < size also avoids the unsigned wrap
  // that size - 1 has at zero.
  for (size_t i = 0; i + 1 < link.Segments.size(); ++i) {
    const RuntimeHandoffRef& ref = link.Segments[i].Ref;
    auto client = app.core.RuntimeHandoffClientFor(server, ref);
    auto hist = client ? client->RuntimeHandoffHistory(ctx, ref)
                       : Result<std::vector<core::ClaudeHandoffMessage>>(Fail(client.error()));
    // An unreadable history is not an error of the view. It keeps its place as an empty optional,
    // so histories[i] still belongs to segment i, and complete turns false, which makes the next
    // resolve load the chain again.
    if (!hist) view.complete = false;
    histories.push_back(hist ? std::optional(std::move(*hist)) : std::nullopt);
  }
  view.rows = priorRowsOf(link, histories);
  return {view, std::nullopt};
}

// Takes App::mu: the view under every segment of the chain, unless a longer
// chain is known there.
void remember(App& app, const std::string& server, const RuntimeHandoffLink& link, const runtimeHandoffView& view) {
  std::lock_guard lock(app.mu);
  runtimeHandoffUI& ui = app.runtimeHandoff;
  // The anchor and all segments get the same view, so opening any former dialogue of the chain
  // finds the active one.
  std::vector<RuntimeHandoffRef> refs{link.Anchor};
  for (const auto& seg : link.Segments) refs.push_back(seg.Ref);
  for (const RuntimeHandoffRef& ref : refs) {
    runtimeHandoffView& slot = ui.links[ref.DialogueKey(server)];
    // A late answer must not shorten a chain: with 3 segments known, a view of 2 is skipped. An
    // equal count does replace the slot, which lets a later load supply rows that were missing.
    if (slot.count > view.count) continue;
    slot = view;
  }
  ++ui.linksRevision;
}

void clearPending(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  app.runtimeHandoff.pending.erase(key);
}

// Finds the pending attempts that this chain proves done. An attempt is filed under the dialogue
// it started from, so segment i carries the operation of the attempt filed under segment i - 1.
// For a chain A, B, C the attempt pending at A must match B's operation ID. Busy attempts are left
// out because their own run finishes them.
std::vector<std::shared_ptr<modelHandoff>> confirmedBy(App& app, const std::string& server,
                                                       const RuntimeHandoffLink& link) {
  std::lock_guard lock(app.mu);
  std::vector<std::shared_ptr<modelHandoff>> out;
  for (size_t i = 1; i < link.Segments.size(); ++i) {
    auto it = app.runtimeHandoff.pending.find(link.Segments[i - 1].Ref.DialogueKey(server));
    if (it == app.runtimeHandoff.pending.end() || !it->second || it->second->busy) continue;
    if (link.Segments[i].OperationID == it->second->attempt.OperationID()) out.push_back(it->second);
  }
  return out;
}

// Carries the chosen effort to the new Codex dialogue. It needs a chain that confirms the attempt,
// and a target with no model, effort or pending choice of its own, so a choice made there
// meanwhile wins.
void applyEffort(App& app, const modelHandoff& h, const RuntimeHandoffLink& link, const RuntimeHandoffSwitch& attempt) {
  if (!core::ConfirmsAttempt(link, attempt) || link.Segments.back().Ref.Runtime != core::kHandoffCodex ||
      h.effort.empty()) {
    return;
  }
  ModelChoice& c = modelMenuState(app).choices[lastKey(link, h.server)];
  if (!c.model.empty() || !c.effort.empty() || c.pending) return;
  c.model = attempt.Model();
  c.effort = h.effort;
}

// Background: finishes the attempt in the saved state, then tells the frame.
void saveResult(App& app, std::shared_ptr<modelHandoff> h, RuntimeHandoffLink link, RuntimeHandoffSwitch attempt,
                core::RuntimeHandoffDraftResult r, std::optional<runtimeHandoffView> view) {
  // The saved state is finished before the pending entry is dropped from memory. If the save
  // fails, the entry stays with the error as its failure text, and the card can offer a repeat.
  const Status st = app.core.FinishRuntimeHandoffAttempt(h->server, link, attempt);
  App* a = &app;
  std::optional<Error> err = st ? std::nullopt : std::optional<Error>(st.error());
  queueClaudeUI(app, [a, h, link, attempt, r, view, err] {
    if (err) {
      h->failure = err->text();
      return;
    }
    // Callers that have already remembered the view pass none; recover passes it here.
    if (view) remember(*a, h->server, link, *view);
    clearPending(*a, h->source);
    // A chain that does not confirm the attempt still ends it, but without a notice of success.
    if (core::ConfirmsAttempt(link, attempt)) {
      a->runtimeHandoff.noticeKey = lastKey(link, h->server);
      std::string notice = "Модель переключена.";
      // The draft result is 0 when no text was moved, 1 when the target took it, and 2 when the
      // target had other content and the text stayed with the source.
      if (r == 1) notice += " Черновик сохранён.";
      if (r == 2) notice += " Исходный черновик сохранён в предыдущем сегменте.";
      a->runtimeHandoff.notice = notice;
    }
  });
}

// Frame thread, no lock held: opens the target and moves the composer text.
core::RuntimeHandoffDraftResult openView(App& app, const std::string& source, const std::string& target, bool move) {
  // The text is read and saved under the source before openThread changes the dialogue; afterwards
  // app.composer no longer stands for the source. With move false, text stays empty and the
  // function only opens the target.
  std::string text;
  if (move) {
    if (core::IsClaudeKey(source)) {
      {
        // claudeEditor needs Core::Mu; the lock ends before the draft is stored.
        std::shared_lock lock(app.core.Mu);
        text = claudeEditor(app, source).Text();
      }
      app.core.SetClaudeDraft(source, text);
    } else {
      text = app.composer.Text();
      app.core.SetDraftText(source, text);
    }
  }
  app.modelHandoff.reset();
  app.openThread(target);
  if (text.empty()) return 0;
  if (core::IsClaudeKey(target)) {
    Editor* ed = nullptr;
    {
      std::shared_lock lock(app.core.Mu);
      ed = &claudeEditor(app, target);
    }
    // Only a different text blocks the move. With "abc" in the source, a target holding "abc"
    // gives 1, while a target holding "xyz" keeps it and gives 2.
    if (!ed->Text().empty() && ed->Text() != text) return 2;
    setClaudeEditorText(*ed, text);
    app.core.SetClaudeDraft(target, text);
    return 1;
  }
  // Files attached in the target make it a draft of its own, so the moved text is not mixed into
  // it.
  if (!draftSnapshot(app, target).Files.empty()) return 2;
  if (!app.composer.Text().empty() && app.composer.Text() != text) return 2;
  app.composer.SetText(text);
  app.core.SetDraftText(target, text);
  return 1;
}

// The caller must have remembered the view already, as none is passed on. The composer text moves
// only if the chain confirms this attempt; otherwise the active dialogue is merely opened. The
// attempt is copied for the background task because the frame thread may change h->attempt.
void complete(App& app, const std::string& source, const std::string& active, const std::shared_ptr<modelHandoff>& h,
              const RuntimeHandoffLink& link) {
  const bool move = core::ConfirmsAttempt(link, h->attempt);
  const core::RuntimeHandoffDraftResult r = openView(app, source, active, move);
  App* a = &app;
  RuntimeHandoffSwitch attempt = h->attempt;
  app.Go([a, h, link, attempt, r] { saveResult(*a, h, link, attempt, r, std::nullopt); });
}

// Background: completes an attempt of a dialogue that is not on screen.
void recover(App& app, const std::shared_ptr<modelHandoff>& h, const RuntimeHandoffLink& link,
             const RuntimeHandoffSwitch& attempt, const runtimeHandoffView& view) {
  // With the source not on screen there is no composer text to take, so the copy is made between
  // saved drafts.
  core::RuntimeHandoffDraftResult r = 0;
  if (core::ConfirmsAttempt(link, attempt)) {
    const RuntimeHandoffRef& last = link.Segments.back().Ref;
    r = app.core.CopyRuntimeHandoffDraft(h->server, core::RuntimeHandoffRefOf(h->source), last);
    // A Claude editor reads the saved draft only when it is made. One that already exists for the
    // target would go on showing its old text, so it is updated on the frame thread.
    if (r == 1 && last.Runtime == core::kHandoffClaude) {
      const std::string key = last.DialogueKey(h->server);
      std::string text;
      {
        std::shared_lock lock(app.core.Mu);
        text = app.core.ClaudeDraftLocked(key);
      }
      App* a = &app;
      queueClaudeUI(app, [a, key, text] {
        auto it = a->claude.editors.find(key);
        // An editor with text is left alone, since the user may have typed there while the copy
        // ran. If there is no editor yet, claudeEditor will make it from the saved draft.
        if (it != a->claude.editors.end() && it->second && it->second->Text().empty()) {
          setClaudeEditorText(*it->second, text);
        }
      });
    }
  }
  saveResult(app, h, link, attempt, r, view);
}

// What one background resolve hands to the frame thread. The link and the view count only when
// switched is true; a failed resolve and a chain of one segment both leave it false and are
// treated alike.
struct resolveOutcome {
  bool switched = false;
  RuntimeHandoffLink link;
  runtimeHandoffView view;
  std::optional<Error> viewErr;
};

// Applies a resolve on the frame thread if its dialogue is still the one on screen. It records the
// chain, finishes the attempts the chain settles and leads the user to the active dialogue. n is
// the selection number at the time the resolve began.
void applyResolve(App& app, const std::string& key, uint64_t n, const std::shared_ptr<modelHandoff>& taken,
                  const resolveOutcome& out) {
  // 1.
  {
    std::lock_guard lock(app.mu);
    auto it = app.runtimeHandoff.resolving.find(key);
    // A newer resolve of the same dialogue has overwritten the number. Started at selection 7 and
    // again at 9, the first answer finds 9, returns and leaves the entry for the second.
    if (it == app.runtimeHandoff.resolving.end() || it->second != n) return;
    app.runtimeHandoff.resolving.erase(it);
    // The entry is erased before this check, so a user who has moved on does not leave the
    // dialogue marked as resolving. The result itself is dropped; opening the dialogue again asks
    // anew.
    if (app.selected != key || app.claude.selection != n || app.screen != kScreenChats || app.newTaskOpen) return;
  }
  // 2.
  if (!out.switched) return;
  // The server is the same for the whole chain, so the opened key is enough to find it.
  const std::string server = runtimeHandoffServer(key);
  // 3.
  if (out.viewErr) {
    // Each runtime has its own error line, so the message goes where the opened dialogue shows it.
    if (core::IsClaudeKey(key)) {
      claudeSetError(app, key, kActiveUnavailable);
    } else {
      setSendErr(app, kActiveUnavailable);
    }
    // The chain is kept although its target could not be loaded. The view is not complete, so the
    // next opening loads it again, and pending attempts stay untouched for that time.
    remember(app, server, out.link, out.view);
    return;
  }
  // 4.
  std::vector<std::shared_ptr<modelHandoff>> list = confirmedBy(app, server, out.link);
  // The attempt shown when the dialogue was opened is finished even if no segment carries its
  // operation: the chain has moved on another way. ConfirmsAttempt later withholds the draft move
  // and the notice from it.
  if (list.empty() && taken) list.push_back(taken);
  // 5.
  if (list.empty()) {
    // No attempt is waiting, so no saveResult will follow; the chain is stored here directly.
    remember(app, server, out.link, out.view);
    App* a = &app;
    const RuntimeHandoffLink link = out.link;
    app.Go([a, server, link] { (void)a->core.SaveRuntimeHandoffAliases(server, link); });
  }
  // 6.
  bool completed = false;
  for (const auto& h : list) {
    applyEffort(app, *h, out.link, h->attempt);
    // At most one attempt is completed on screen: the one started from this dialogue, whose
    // composer text may move to the active one. The others go through saved drafts in the
    // background, so the screen changes once.
    if (h->source == key && out.view.active != key && !completed) {
      remember(app, server, out.link, out.view);
      complete(app, key, out.view.active, h, out.link);
      completed = true;
    } else {
      App* a = &app;
      const RuntimeHandoffLink link = out.link;
      const runtimeHandoffView view = out.view;
      const RuntimeHandoffSwitch attempt = h->attempt;
      app.Go([a, h, link, attempt, view] { recover(*a, h, link, attempt, view); });
    }
  }
  // 7. A former segment leads to the active one.
  if (!completed && out.view.active != key) (void)openView(app, key, out.view.active, false);
}

// Caller holds Core::Mu. Prefers the display name from the server's model list and falls back to
// the model ID, for example when the list is not loaded.
std::string modelTitleLocked(App& app, const modelHandoff& h) {
  if (h.runtime == core::kClaudeRuntime) {
    if (auto it = app.core.Claude.find(h.server); it != app.core.Claude.end() && it->second) {
      for (const core::ClaudeModelOption& m : it->second->Models) {
        if (m.Model == h.model && !m.DisplayName.empty()) return m.DisplayName;
      }
    }
  }
  if (h.model.empty()) return "модель Codex из настроек сервера";
  if (auto it = app.core.Models.find(h.server); it != app.core.Models.end()) {
    for (const Json& m : it->second) {
      if (StrAt(m, "model") == h.model && !StrAt(m, "displayName").empty()) return StrAt(m, "displayName");
    }
  }
  return h.model;
}

// The title, body and buttons follow from h alone: running, blocked, failed or asking. The nested
// lambdas borrow local variables by reference and are valid only during this call.
Dims switchCard(App& app, Ctx& ctx, modelHandoff& h) {
  const Palette& p = ctx.kit->p;
  const std::string l(runtimeLabel(h.runtime));
  // The block is checked only before an operation exists. An attempt already prepared must stay
  // repeatable whatever the dialogue is doing, because its outcome still has to be learned.
  const std::string reason = !h.busy && h.attempt.OperationID().empty() ? runtimeHandoffBlock(app, h.source) : "";
  std::string title, body;
  bool retry = false;
  if (h.busy) {
    title = "Подключаем " + l + "…";
    body = "История сохранена. Команды и отправка временно недоступны.";
  } else {
    title = "Переключиться на " + modelTitleLocked(app, h) + "?";
    if (!reason.empty()) {
      body = reason;
    } else if (!h.failure.empty()) {
      body = h.failure;
      // A failure without an operation ID comes from a refusal before or instead of a switch, so
      // the button keeps its first wording; with an ID it offers to repeat the same operation.
      retry = !h.attempt.OperationID().empty();
    } else {
      body = "История и черновик останутся в этом диалоге. " + l +
             " получит текст беседы для следующего ответа и будет запрашивать разрешения по мере необходимости.";
    }
  }
  return Inset(ctx, Edges{10, 12, 12, 12}, [&](Ctx& c) {
    return card(c, [&](Ctx& x) {
      std::vector<Widget> items{[&](Ctx& y) { return medium(y, title, p.Fg, 14).Layout(y); },
                                [&](Ctx& y) { return label(y, body, p.Muted, 12).Layout(y); }};
      // A running switch cannot be cancelled, so it shows no buttons; modelHandoffCard likewise
      // ignores clicks while busy.
      if (!h.busy) {
        items.push_back([&](Ctx& y) {
          return row(y, 8, {[&](Ctx& z) {
                              if (reason.empty()) return button(z, h.confirm, retry ? "Повторить" : "Переключить", true, false);
                              return disabledWidget(z, [&](Ctx& w) { return button(w, h.confirm, "Переключить", true, false); });
                            },
                            [&](Ctx& z) { return button(z, h.cancel, "Отмена", false, false); }});
        });
      }
      return column(x, 10, items);
    });
  });
}

// Shown when the chosen model stays within the dialogue's own runtime. The current dialogue is not
// changed, so there is no busy or failed state to draw.
Dims newDialogueCard(Ctx& ctx, modelHandoff& h) {
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges{10, 12, 12, 12}, [&](Ctx& c) {
    return card(c, [&](Ctx& x) {
      return column(
          x, 10,
          {[&](Ctx& y) { return medium(y, "Создать новый диалог?", p.Fg, 14).Layout(y); },
           [&](Ctx& y) {
             return label(y,
                          "История и разрешения останутся в текущем диалоге. Черновик сохранится. Текущий ответ "
                          "продолжится на прежней модели.",
                          p.Muted, 12)
                 .Layout(y);
           },
           [&](Ctx& y) {
             return row(y, 8, {[&](Ctx& z) { return button(z, h.confirm, "Создать диалог", true, false); },
                               [&](Ctx& z) { return button(z, h.cancel, "Отмена", false, false); }});
           }});
    });
  });
}

void confirmModelHandoff(App& app, const std::shared_ptr<modelHandoff>& h) {
  if (!h) return;
  // The card belongs to the dialogue it was opened in. If another one is selected by now, the
  // choice is dropped instead of being applied there.
  if (app.selected != h->source) {
    app.modelHandoff.reset();
    return;
  }
  if (h->crossRuntime()) return switchRuntimeModel(app, h);
  // Another Claude model: a new dialogue through the new-task form.
  ClaudeNewTaskPrefill fill;
  // Only the form is prepared here; no session is created until the user submits it. The text is
  // copied, so the source dialogue keeps its own.
  fill.server = h->server;
  fill.runtime = h->runtime;
  fill.model = h->model;
  fill.effort = h->effort;
  fill.text = claudeEditor(app, h->source).Text();
  if (auto s = app.core.ClaudeSessionLocked(h->source)) fill.cwd = s->Cwd;
  app.claude.prefill = std::move(fill);
  app.newTaskSrv = h->server;
  app.newTaskOpen = true;
  app.newTaskErr.clear();
  app.modelOpen = false;
  app.modelHandoff.reset();
}

// How far one run of a switch got. committed is the chain returned by the switch request, resolved
// is the same chain confirmed by a later resolve, and saved tells whether the attempt is still
// held in the saved state. applySwitch copies committed and attempt back into the handoff, so a
// repeat continues from there.
struct switchOutcome {
  RuntimeHandoffLink committed, resolved;
  RuntimeHandoffSwitch attempt;
  std::optional<Error> err;
  bool saved = false;
  runtimeHandoffView view;
};

// Background: the switch, from the saved attempt to the confirming resolve.
switchOutcome runSwitch(App& app, const modelHandoff& h, const RuntimeHandoffRef& source, const std::string& folder,
                        RuntimeHandoffSwitch attempt, RuntimeHandoffLink committed, std::string model) {
  // Works on copies and writes nothing to h, which belongs to the frame thread. The steps sit in a
  // lambda so that an early failure still reaches the cleanup below with whatever out holds by
  // then.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kSwitchTimeout);
  switchOutcome out;
  out.committed = std::move(committed);
  auto run = [&]() -> Status {
    // 2.
    if (!attempt.OperationID().empty()) {
      // A repeat keeps its attempt and operation ID, so it asks about the same switch instead of
      // starting another.
      out.saved = true;
    } else {
      // An empty model means the server's default for Codex. It is resolved to a name now, so the
      // saved attempt and its repeats name one definite model.
      if (model.empty() && h.runtime != core::kClaudeRuntime) {
        auto resolved = app.core.resolveServerModel(h.server, folder, "", false);
        if (!resolved) return Fail(resolved.error());
        model = resolved->first;
      }
      auto prepared = core::PrepareRuntimeHandoffSwitch(source, model, "");
      if (!prepared) return Fail(prepared.error());
      attempt = *prepared;
    }
    // Stored before the first request, so a failure from here on hands the attempt back for a
    // repeat.
    out.attempt = attempt;
    // 3.
    if (out.committed.Segments.empty()) {
      auto client = app.core.RuntimeHandoffClientFor(h.server, source);
      if (!client) return Fail(client.error());
      // Saved before the request goes out. If the program ends while waiting,
      // restoreRuntimeHandoffs finds the attempt at the next start and the user can repeat it. If
      // saving fails, nothing is sent.
      if (auto st = app.core.SaveRuntimeHandoffAttempt(h.server, h.effort, attempt); !st) return st;
      out.saved = true;
      auto link = client->Switch(ctx, attempt);
      if (!link) return Fail(link.error());
      // Once committed has segments, a repeat skips the switch request and goes straight to the
      // confirming resolve.
      out.committed = std::move(*link);
    }
    // 4.
    auto client = app.core.RuntimeHandoffClientFor(h.server, source);
    if (!client) return Fail(client.error());
    auto resolved = client->Resolve(ctx, source);
    if (!resolved) return Fail(resolved.error());
    // 5. The committed segments come back unchanged at the chain's start.
    const auto& c = out.committed.Segments;
    const auto& r = resolved->Segments;
    // A switch leaves at least two segments. With A, B committed, a resolved A, B, C is accepted,
    // since someone may have switched again, while A, C is refused because it contradicts the
    // commit.
    if (c.size() < 2 || !(out.committed.Anchor == resolved->Anchor) || r.size() < c.size() ||
        !std::equal(c.begin(), c.end(), r.begin())) {
      return Fail(Error::New(std::string(core::kInvalidResult)));
    }
    out.resolved = std::move(*resolved);
    // 6.
    auto [view, err] = loadView(app, ctx, h.server, out.resolved);
    out.view = std::move(view);
    // A target that cannot be loaded fails the run even though the switch is committed; the repeat
    // then needs only to resolve and load.
    if (err) return Fail(*err);
    return Ok();
  };
  if (auto st = run(); !st) out.err = st.error();
  // 7. A refusal for good drops the saved attempt.
  if (out.err && out.committed.Segments.empty() && out.saved &&
      std::find(kSettling.begin(), kSettling.end(), out.err->text()) != kSettling.end()) {
    // If the record cannot be removed, saved stays true and the attempt remains repeatable, so
    // memory and the saved state agree.
    if (app.core.FinishRuntimeHandoffAttempt(h.server, RuntimeHandoffLink{}, out.attempt)) out.saved = false;
  }
  cancel();
  return out;
}

// Brings the outcome of runSwitch to the frame thread. The committed chain and the attempt are
// stored first, also on failure, as the next try reads them from h.
void applySwitch(App& app, const std::shared_ptr<modelHandoff>& h, const switchOutcome& out) {
  // 1.
  h->busy = false;
  h->committed = out.committed;
  h->attempt = out.attempt;
  // 2.
  if (out.err) {
    h->failure = runtimeHandoffError(*out.err);
    // The attempt is still saved, so its pending entry stays too, and opening the dialogue again
    // brings the card back.
    if (out.saved) return;
    clearPending(app, h->source);
    // With the operation ID cleared, the next confirmation checks the block again and prepares a
    // fresh attempt.
    h->attempt = RuntimeHandoffSwitch{};
    return;
  }
  // 3.
  remember(app, h->server, out.resolved, out.view);
  applyEffort(app, *h, out.resolved, out.attempt);
  bool here = false;
  {
    std::lock_guard lock(app.mu);
    // The composer may be read only while the source is still on screen. Otherwise the user has
    // moved on: the screen is left alone and the saved draft is copied in the background.
    here = app.selected == h->source && app.screen == kScreenChats && !app.newTaskOpen;
  }
  if (here) return complete(app, h->source, out.view.active, h, out.resolved);
  App* a = &app;
  const RuntimeHandoffLink link = out.resolved;
  const RuntimeHandoffSwitch attempt = out.attempt;
  app.Go([a, h, link, attempt] {
    core::RuntimeHandoffDraftResult r = 0;
    if (core::ConfirmsAttempt(link, attempt)) {
      r = a->core.CopyRuntimeHandoffDraft(h->server, core::RuntimeHandoffRefOf(h->source), link.Segments.back().Ref);
    }
    saveResult(*a, h, link, attempt, r, std::nullopt);
  });
}

}  // namespace

// Rebuilds the in-memory links and pending attempts from the saved state, replacing what was
// there. Takes App::mu.
void restoreRuntimeHandoffs(App& app) {
  auto [aliases, pending] = app.core.RuntimeHandoffState();
  std::lock_guard lock(app.mu);
  runtimeHandoffUI& ui = app.runtimeHandoff;
  ui.links.clear();
  ui.pending.clear();
  for (const auto& [key, alias] : aliases) {
    runtimeHandoffView v;
    // The saved alias gives only the active dialogue and the segment count; the rows of former
    // segments come with the first resolve.
    v.active = alias.Active.DialogueKey(alias.Server);
    v.count = alias.Count;
    ui.links[key] = std::move(v);
  }
  for (const auto& [key, rec] : pending) {
    auto attempt = rec.Attempt();
    // Skips a record that yields no attempt or is filed under a key other than its source's, as
    // later lookups go by the source key.
    if (!attempt || key != rec.Source.DialogueKey(rec.Server)) continue;
    auto h = std::make_shared<modelHandoff>();
    h->source = key;
    h->server = rec.Server;
    // The target is taken as the opposite of the source runtime: a Claude source means a switch to
    // Codex, and any other source a switch to Claude.
    h->runtime = rec.Source.Runtime == core::kHandoffClaude ? std::string(core::kHandoffCodex)
                                                            : std::string(core::kClaudeRuntime);
    h->model = rec.Model;
    h->effort = rec.Effort;
    h->attempt = *attempt;
    // A restored attempt has an unknown outcome, so its card opens with this text and an offer to
    // repeat.
    h->failure = std::string(kUnconfirmed);
    ui.pending[key] = std::move(h);
  }
  ++ui.linksRevision;
}

// Asks which dialogue of the chain is active and applies the answer later through applyResolve.
// The caller already holds App::mu, so nothing here may lock it; the network work runs in the
// task.
void resolveRuntimeHandoffLocked(App& app, const std::string& key) {
  // 1.
  const RuntimeHandoffRef ref = core::RuntimeHandoffRefOf(key);
  // A key that gives no reference cannot belong to a chain.
  if (ref.ID.empty()) return;
  runtimeHandoffUI& ui = app.runtimeHandoff;
  // 2.
  std::shared_ptr<modelHandoff> h;
  if (auto it = ui.pending.find(key); it != ui.pending.end()) h = it->second;
  // A running switch does its own confirming resolve, and a second one here could finish the
  // attempt under it.
  if (h && h->busy) return;
  if (h) {
    // An unfinished attempt brings its card back as soon as its dialogue is opened.
    app.modelHandoff = h;
    app.modelOpen = true;
  }
  // 3.
  const uint64_t n = app.claude.selection;
  // Overwrites the number of an earlier resolve, which makes applyResolve ignore that earlier
  // answer.
  ui.resolving[key] = n;
  // 4.
  std::optional<runtimeHandoffView> known;
  // Copied while the caller's lock is held, since the task below runs without it.
  if (auto it = ui.links.find(key); it != ui.links.end()) known = it->second;
  const std::string server = runtimeHandoffServer(key);
  App* a = &app;
  app.Go([a, key, n, h, ref, server, known] {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kResolveTimeout);
    resolveOutcome out;
    auto client = a->core.RuntimeHandoffClientFor(server, ref);
    auto link = client ? client->Resolve(ctx, ref) : Result<RuntimeHandoffLink>(Fail(client.error()));
    out.switched = link && link->Segments.size() > 1;
    if (out.switched) {
      out.link = *link;
      // A complete view with the same length and the same active dialogue is reused, so neither
      // the target nor the histories are loaded again.
      if (known && known->complete && known->count == int64_t(link->Segments.size()) &&
          known->active == lastKey(*link, server)) {
        out.view = *known;
      } else {
        auto [view, err] = loadView(*a, ctx, server, *link);
        out.view = std::move(view);
        out.viewErr = err;
      }
    }
    cancel();
    // Queued after a failure as well: applyResolve has to erase the resolving entry, or the
    // dialogue would stay blocked from switching.
    queueClaudeUI(*a, [a, key, n, h, out] { applyResolve(*a, key, n, h, out); });
  });
}

// Drops what is known about one server's chains. With the resolving entry gone, a late answer
// finds no match in applyResolve and is ignored. A card is closed only if it shows one of the
// removed attempts.
void forgetRuntimeHandoffServer(App& app, const std::string& server) {
  std::lock_guard lock(app.mu);
  runtimeHandoffUI& ui = app.runtimeHandoff;
  std::erase_if(ui.links, [&](const auto& e) { return runtimeHandoffServer(e.first) == server; });
  std::erase_if(ui.resolving, [&](const auto& e) { return runtimeHandoffServer(e.first) == server; });
  std::erase_if(ui.pending, [&](const auto& e) {
    const bool gone = e.second && e.second->server == server;
    if (gone && app.modelHandoff == e.second) app.modelHandoff.reset();
    return gone;
  });
  ++ui.linksRevision;
}

// Takes App::mu itself, so the caller holds Core::Mu but not App::mu. A handoff that is merely
// offered or has failed does not count; its run must be in progress.
bool switchingModelLocked(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  auto it = app.runtimeHandoff.pending.find(key);
  return it != app.runtimeHandoff.pending.end() && it->second && it->second->busy;
}

void applyRuntimeModelChoice(App& app, const core::Thread& t, const std::string& runtime_in, const std::string& model,
                             const std::string& effort) {
  // 1.
  const std::string runtime = runtime_in.empty() ? std::string(core::kHandoffCodex) : runtime_in;
  const std::string key = t.Key();
  const bool claude = t.Runtime == core::kClaudeRuntime;
  // 2. The new-task form keeps its own choice.
  if (app.newTaskOpen) return applyModelChoice(app, key, model, effort);
  // 3.
  if (!claude && runtime == core::kHandoffCodex) return applyModelChoice(app, key, model, effort);
  // 4.
  if (claude && runtime == core::kClaudeRuntime) {
    // Choosing the model already in use changes nothing, whatever effort came with it.
    if (auto s = app.core.ClaudeSessionLocked(key); s && s->Model == model) return;
  }
  // 5.
  std::lock_guard lock(app.mu);
  // An attempt with an open outcome takes precedence over the new choice: its card is shown again,
  // so a dialogue never has two switches under way.
  if (auto it = app.runtimeHandoff.pending.find(key); it != app.runtimeHandoff.pending.end() && it->second) {
    app.modelHandoff = it->second;
    return;
  }
  // This only opens the question. The handoff enters the pending map when switchRuntimeModel
  // starts it.
  auto h = std::make_shared<modelHandoff>();
  h->source = key;
  h->server = t.ServerID;
  h->runtime = runtime;
  h->model = model;
  h->effort = effort;
  app.modelHandoff = std::move(h);
}

Dims modelHandoffCard(App& app, Ctx& ctx) {
  // The local copy keeps the handoff alive when a click resets app.modelHandoff, as
  // confirmModelHandoff does while still using it.
  const std::shared_ptr<modelHandoff> h = app.modelHandoff;
  if (!h) return Dims{};
  // 1.
  if (!h->busy) {
    if (h->cancel.Clicked(ctx)) {
      // Cancelling hides the card only. A pending attempt stays in the map and returns when the
      // dialogue is opened or a model is chosen again.
      app.modelHandoff.reset();
      return Dims{};
    }
    if (h->confirm.Clicked(ctx)) {
      confirmModelHandoff(app, h);
      return Dims{};
    }
  }
  // 2., 3.
  return h->crossRuntime() ? switchCard(app, ctx, *h) : newDialogueCard(ctx, *h);
}

// The first reason why the dialogue cannot be switched now, empty when it can. Caller holds
// Core::Mu and not App::mu, which is taken here for a short time.
std::string runtimeHandoffBlock(App& app, const std::string& key) {
  if (runtimeHandoffPending(app, key) || runtimeHandoffResolving(app, key)) return "Проверяем активного исполнителя";
  if (core::IsClaudeKey(key)) {
    const auto s = app.core.ClaudeSessionLocked(key);
    if (!s || s->Status == "disconnected") return "Нет связи с исполнителем";
    bool busy = false;
    {
      std::lock_guard lock(app.mu);
      busy = app.claude.busy[key];
    }
    // Besides a ready or stopped session, this needs no active run, no request waiting for the
    // user and no action with an open outcome, so the history does not change while it is being
    // handed over.
    if ((s->Status != "ready" && s->Status != "stopped") || !s->ActiveRunID.empty() || !s->Pending.empty() || busy ||
        claudeOutcomeOpen(app, key)) {
      return "Дождитесь завершения ответа и запросов исполнителя";
    }
    return "";
  }
  auto t = app.core.Threads.find(key);
  if (t == app.core.Threads.end()) return "Диалог недоступен";
  // The voice object may not exist. A recording that is starting counts as well, because its
  // result would still land in this draft.
  const bool recording = app.voice && (app.voice->press.starting || app.voice->press.rec);
  if (core::threadStatusType(t->second.Data) == "active" || uploadState(app, key).second || recording) {
    return "Дождитесь завершения ответа";
  }
  const core::Draft d = draftSnapshot(app, key);
  if (d.Sending || d.Uncertain) return "Дождитесь подтверждения отправки";
  // openView moves text only, so attachments must be gone before the switch.
  if (!d.Files.empty()) return "Уберите вложения из черновика перед сменой исполнителя";
  return "";
}

// Known codes are matched by their exact text, and a deadline by its kind. Anything else gets the
// general wording, which leaves the outcome open.
std::string runtimeHandoffError(const Error& e) {
  const std::string& t = e.text();
  if (t == "unsupported_method" || t == "runtime_handoff_unavailable") return "Смена модели недоступна на этом сервере.";
  if (t == "handoff_thread_busy" || t == "handoff_session_busy") {
    return "Дождитесь завершения ответа и запросов исполнителя.";
  }
  if (t == "handoff_source_changed" || t == "runtime_handoff_stale_active") {
    return "Диалог изменился. Откройте его снова, чтобы проверить исполнителя.";
  }
  if (t == "handoff_history_incomplete") return "История недоступна. Проверьте подключение и обновите её перед повтором.";
  if (t == "runtime_handoff_not_committed") return "Смена модели не произошла. Можно снова выбрать модель.";
  if (t == "handoff_history_unrepresentable") return "Не удалось перенести историю целиком.";
  if (e.Is(ErrorKind::kDeadline)) return "Исполнитель не ответил вовремя. Проверьте подключение и повторите.";
  return "Смена исполнителя не подтверждена. Проверьте подключение и повторите.";
}

void switchRuntimeModel(App& app, const std::shared_ptr<modelHandoff>& h) {
  // 1.
  if (h->busy || runtimeHandoffResolving(app, h->source)) return;
  // 2.
  if (h->attempt.OperationID().empty()) {
    // Checked again at the click, since the dialogue may have become busy after the card was
    // drawn. A repeat skips this, as its operation already exists.
    if (std::string r = runtimeHandoffBlock(app, h->source); !r.empty()) {
      h->failure = r;
      return;
    }
  }
  // 3.
  std::string folder;
  // The folder matters only for finding the default Codex model, which can depend on the project;
  // it stays empty for an unknown session.
  if (h->model.empty() && h->runtime != core::kClaudeRuntime) {
    if (auto s = app.core.ClaudeSessionLocked(h->source)) folder = s->Cwd;
  }
  // 4.
  {
    std::lock_guard lock(app.mu);
    // Registered before busy is set, because switchingModelLocked finds the running switch through
    // this map.
    app.runtimeHandoff.pending[h->source] = h;
  }
  // 5.
  h->busy = true;
  h->failure.clear();
  // 6.
  App* a = &app;
  // The task gets its own copies of the fields the frame thread may write; the shared pointer
  // keeps the handoff alive even if the card or the pending entry goes away meanwhile.
  const RuntimeHandoffRef source = core::RuntimeHandoffRefOf(h->source);
  const RuntimeHandoffSwitch attempt = h->attempt;
  const RuntimeHandoffLink committed = h->committed;
  const std::string model = h->model;
  app.Go([a, h, source, folder, attempt, committed, model] {
    switchOutcome out = runSwitch(*a, *h, source, folder, attempt, committed, model);
    queueClaudeUI(*a, [a, h, out] { applySwitch(*a, h, out); });
  });
}

}  // namespace nolt::ui
