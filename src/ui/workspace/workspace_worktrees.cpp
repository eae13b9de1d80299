// The worktrees section: the agent's separate working copies, their merge
// into the current branch, and the creation of a new one.
#include <cstdio>

#include "core/core.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {
namespace {

// Builds the widgets for the agent's worktrees from the form's last loaded data: an intro text, a
// card listing the copies, and a card for creating a new one. Each build reads the form afresh,
// and clicks mostly just write to it: the selected row, the open selector and the pending
// confirmation live there, so a later build shows the change. Merging and creating both take two
// steps: a first button sets the confirmation state, then a confirm row appears whose button sends
// the request. The small helpers turn raw status, path and input strings into what the cards
// display.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The colour is returned as a pointer to a Palette member, not as a value, so the badge resolves
// it against the palette in force when it is drawn. A status outside the four known strings,
// including an empty one, falls through to the muted "no data" label.
std::pair<std::string, Color Palette::*> worktreeStatus(const std::string& st) {
  if (st == "ready") return {"Готова", &Palette::Green};
  if (st == "creating") return {"Создаётся", &Palette::Accent};
  if (st == "unavailable") return {"Недоступна", &Palette::Red};
  if (st == "thread_pending") return {"Диалог не подтверждён", &Palette::Amber};
  return {"Нет данных", &Palette::Muted};
}

}  // namespace

// Keeps the last two components: "/srv/work/app/" loses its trailing slash, splits into "", "srv",
// "work", "app" and becomes "…/work/app". The empty part before a leading slash counts, so
// "/srv/app" has three parts and is shortened too, while "/srv" has two and comes back as given,
// trailing slashes included.
std::string workspaceShortPath(std::string_view path) {
  std::string_view rest = path;
  while (rest.ends_with('/')) rest.remove_suffix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = rest.find('/', start);
    parts.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() <= 2) return std::string(path);
  return "…/" + std::string(parts[parts.size() - 2]) + "/" + std::string(parts.back());
}

// The widgets and actions keep references to app and f, so both must outlive the returned vector.
// Everything else they need is captured by value, because the locals are gone by the time a widget
// is laid out or a button pressed.
std::vector<Widget> workspaceWorktreeWidgets(App& app, WorkspaceForm& f) {
  std::vector<Widget> out;
  out.push_back(wsText("Отдельная ветка и каталог для задачи. Общие контейнеры, порты и базы данных требуют координации.",
                     &Palette::Muted, 12));
  // Stands in for a missing or non-object repository, so the reads below yield no snapshot or
  // head. It has to stay in this scope because repo may be a reference to it.
  const Json empty = Json::object();
  const Json* repoP = f.data ? Member(*f.data, "repository") : nullptr;
  const Json& repo = repoP != nullptr && repoP->is_object() ? *repoP : empty;
  const std::string snapshot = workspaceText(repo, "snapshotId"), H = workspaceText(repo, "head"),
                    repoBranch = workspaceText(repo, "branch");
  const std::string target = repoBranch.empty() ? "текущую ветку" : repoBranch;
  const std::vector<const Json*> list = workspaceObjects(f.data ? Member(*f.data, "worktrees") : nullptr);
  const std::string server(core::SplitKey(f.key).first);

  // The list card.
  {
    std::vector<Widget> rows;
    // Without loaded data the card stays blank; claiming there are no copies would be premature.
    if (f.data && list.empty()) rows.push_back(wsEmpty("Отдельных рабочих копий пока нет"));
    for (const Json* w : list) {
      const std::string id = workspaceText(*w, "id"), status = workspaceText(*w, "status"),
                        thread = workspaceText(*w, "threadId"), path = workspaceText(*w, "path"),
                        head = workspaceText(*w, "head"), branch = workspaceText(*w, "branch");
      auto [statusLabel, statusRole] = worktreeStatus(status);
      std::string where = workspaceShortPath(path);
      if (!head.empty()) where += " · " + workspaceShortSHA(head);
      std::vector<Widget> buttons;
      if (!thread.empty()) {
        const std::string key = core::ThreadKey(server, thread);
        buttons.push_back(workspaceAction(app, f, "openWorktree:" + id, true,
                                          [&app, &f, key] { openWorkspaceThread(app, f, key); }, "Открыть диалог", wsPlain));
      }
      // Copied because w points at a list element that the form's data may no longer hold when the
      // button is pressed.
      const Json record = *w;
      buttons.push_back(workspaceAction(app, f, "merge:" + id, status == "ready" && !f.needsRefresh,
                                        [&f, id, record] {
                                          // Nothing is merged yet. The id picks the row that shows
                                          // the confirmation, and the record freezes the source
                                          // head as it was at this click.
                                          f.selected = id;
                                          f.confirm = "merge";
                                          f.details = record;
                                        },
                                        "Слить в " + target + "…", wsPlain));
      const Widget lead = [](Ctx& c) {
        Ctx ic = c.With(Constraints::Exact(Size{c.Dp(18), c.Dp(18)}));
        return icon(ic, workspaceSectionIcon("worktrees"), c.kit->p.Accent);
      };
      const Widget body = [branch, statusLabel, statusRole, where](Ctx& c) {
        const Palette& p = c.kit->p;
        return column(c, 3, {wsRow({[&](Ctx& x) { return medium(x, branch, p.Fg, 13.5).Layout(x); },
                                    wsBadge(statusLabel, p.*statusRole)},
                                   8),
                             [&](Ctx& x) { return mono(x, where, p.Muted).Layout(x); }});
      };
      rows.push_back(wsLine(lead, body, buttons));
      if (f.selected == id && f.confirm == "merge") {
        // Taken from the frozen record, not from the current row: if the list reloads while the
        // confirmation is open, the request still names the head the user chose to merge. The
        // target head and snapshot come from the current build.
        const std::string captured = f.details ? workspaceText(*f.details, "head") : "";
        const std::string hint = captured.empty()
                                     ? "Сервер не сообщил HEAD исходной копии. Обновите список; слияние пока недоступно."
                                     : "Слияние в " + target +
                                           ". Обе рабочие копии должны быть чистыми. Конфликты останутся для ручного решения.";
        // Both heads must be known, since the request sends them as the expected state of source
        // and target.
        rows.push_back(wsConfirm(app, f, "confirmMerge", "Слить " + branch + "?", hint, !H.empty() && !captured.empty(),
                                 "Слить", [&app, &f, snapshot, id, captured, H] {
                                   workspaceMutation(app, f, "nolt/worktrees/merge",
                                                     Json{{"snapshotId", snapshot},
                                                          {"worktreeId", id},
                                                          {"expectedSourceHead", captured},
                                                          {"expectedTargetHead", H}});
                                 }));
      }
    }
    // The UTF-8 label takes 29 bytes and a 64-bit count at most 20 digits, so with the terminator
    // 50 of the 64 bytes are used.
    char title[64];
    std::snprintf(title, sizeof title, "Рабочие копии · %zu", list.size());
    out.push_back([rows, t = std::string(title)](Ctx& c) { return wsCardTone(c.kit->p.Line, t, {}, rows)(c); });
  }

  // The creation card.
  {
    const std::string branch = trimmed(f.branch.Text()), T = trimmed(f.base.Text());
    // Names the agent would read as options or split at blanks are refused here.
    const std::string branchErr = branch.empty() ? "" : workspaceRefError(branch, "Название ветки");
    const std::string baseErr = T.empty() ? "" : workspaceRefError(T, "Коммит");
    std::vector<Widget> rows;
    rows.push_back(wsLabelled("Название ветки", workspaceEditor(app, f, f.branch, "например, fix/login-timeout", 0)));
    if (!branchErr.empty()) rows.push_back(wsHint(&iconWarning, branchErr, app.th.p.Red));
    // The second test matters when both strings are empty: they compare equal, yet there is no
    // HEAD to name.
    const std::string value = T == H && !H.empty() ? "HEAD " + repoBranch + " · " + workspaceShortSHA(H)
                                                   : "Коммит " + workspaceShortSHA(T);
    rows.push_back(wsLabelled("От коммита", wsSelect(app, f, "baseSelect",
                                                     [&f] { f.open = f.open == "base" ? "" : "base"; }, value,
                                                     f.open == "base")));
    if (f.open == "base") {
      bool headOK = !H.empty();
      rows.push_back(wsRadio(app, f, "base:head", headOK, T == H,
                             [&f, H] {
                               f.base.SetText(H);
                               f.open.clear();
                             },
                             "HEAD текущей ветки · " + workspaceShortSHA(H), ""));
      rows.push_back(wsText("Другой коммит — полный SHA:", &Palette::Muted, 12));
      // Edits the same field that the HEAD choice fills, so typing the full HEAD SHA here also
      // marks that choice as selected.
      rows.push_back(workspaceEditor(app, f, f.base, "полный SHA", 0));
    }
    if (!baseErr.empty()) rows.push_back(wsHint(&iconWarning, baseErr, app.th.p.Red));
    const bool namesOK = branchErr.empty() && baseErr.empty();
    rows.push_back(wsLine({}, wsText("Будет создан отдельный диалог в новом каталоге", &Palette::Muted, 12),
                          {workspaceAction(app, f, "createWorktree",
                                           !snapshot.empty() && !branch.empty() && !f.needsRefresh && namesOK,
                                           [&f] { f.confirm = "createWorktree"; }, "Создать…", wsAccent)}));
    if (f.confirm == "createWorktree") {
      // The names are checked again because the fields can still be edited while the confirmation
      // is open.
      rows.push_back(wsConfirm(app, f, "confirmWorktree", "Создать рабочую копию?",
                               "Ветка " + branch + " от " + workspaceShortSHA(T) +
                                   " и новый диалог в отдельном каталоге агента.",
                               namesOK && !branch.empty(), "Создать", [&app, &f, snapshot, branch, T] {
                                 workspaceMutation(app, f, "nolt/worktrees/create",
                                                   Json{{"snapshotId", snapshot}, {"branch", branch}, {"baseCommit", T}});
                               }));
    }
    out.push_back([rows](Ctx& c) { return wsCardTone(c.kit->p.Line, "Новая рабочая копия", {}, rows)(c); });
  }
  return out;
}

}  // namespace nolt::ui
