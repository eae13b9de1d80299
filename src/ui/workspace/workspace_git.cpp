// The git section: status, the changed files in two lists, one file's diff,
// staging, commit and push.
#include <algorithm>
#include <cstdio>

#include "core/core.h"
#include "core/workspace/workspace.h"
#include "ui/chat/chat_header.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {
namespace {

// The colour is passed as a pointer to a Palette member and looked up through the kit at layout
// time, so the widget holds no fixed colour. The size is set again after the style is built
// because mono() receives no size; without that line monospaced text would ignore sp. The string
// is moved into the closure, so the widget does not depend on the caller's copy.
Widget text(std::string s, Color Palette::*role, float sp, bool monospaced = false) {
  return [s = std::move(s), role, sp, monospaced](Ctx& c) {
    LabelStyle l = monospaced ? mono(c, s, c.kit->p.*role) : label(c, s, c.kit->p.*role, sp);
    l.size = sp;
    return l.Layout(c);
  };
}

// The format must hold exactly one conversion, and it must be %lld to match n. The result is cut
// at 127 bytes, and Cyrillic letters take two bytes each in UTF-8, so a Russian caption has room
// for roughly sixty letters with its number.
std::string fmt(const char* f, long long n) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, n);
  return buf;
}

long long num(const Json& o, std::string_view name) {
  return (long long)NumAt(o, name);
}

struct Mark {
  std::string text;
  Color Palette::*role;
};

// Maps a one-letter git status code to the sign and colour shown. Related codes share a mark: T is
// drawn as M, C as R, and both "?" and "A" become a green "+". An empty code, a longer one or an
// unlisted letter is shown unchanged in the muted colour.
Mark statusMark(const std::string& code) {
  if (code.size() != 1) return {code, &Palette::Muted};
  switch (code[0]) {
    case 'M': case 'T': return {"M", &Palette::Amber};
    case 'R': case 'C': return {"R", &Palette::Accent};
    case 'D': return {"D", &Palette::Red};
    case 'U': return {"!", &Palette::Red};
    case '?': case 'A': return {"+", &Palette::Green};
    default: return {code, &Palette::Muted};
  }
}

// The mark is worked out once here, while its colour is read at layout. The same colour serves the
// letter and, faded, the square behind it. Exact constraints make the stack fill the whole 20 dp
// square, so the letter is centred in it and not in its own bounds.
Widget markWidget(const std::string& code) {
  Mark m = statusMark(code);
  return [m](Ctx& c) {
    const Color col = c.kit->p.*m.role;
    const Size sz{c.Dp(20), c.Dp(20)};
    c.ops->FillRect(Rect::Of({0, 0}, sz), fade(col, 50), float(c.Dp(5)));
    Ctx in = c.With(Constraints::Exact(sz));
    Stack(in, Direction::kCenter, {Stacked([&](Ctx& x) { return medium(x, m.text, col, 11).Layout(x); })});
    return Dims{sz};
  };
}

}  // namespace

// One entry may land in both lists: index "M" with worktree "M" is a file staged and then edited
// again. A blank or a space means no change on that side. An untracked file carries "?" on both
// sides, and the index test drops it, so it appears only as unstaged. The lists hold pointers into
// status, which must outlive them and stay unmodified.
GitLists workspaceGitLists(const Json& status) {
  GitLists out;
  for (const Json* e : workspaceObjects(Member(status, "entries"))) {
    const std::string wt = workspaceText(*e, "worktree"), ix = workspaceText(*e, "index");
    if (!wt.empty() && wt != " ") out.unstaged.push_back(e);
    if (!ix.empty() && ix != " " && ix != "?") out.staged.push_back(e);
  }
  return out;
}

// Intersects the ticks with the given list, so a tick left for a path that is no longer listed has
// no effect. A path unticked by the user stays in the map as false, hence the check of the value
// as well as the key. Sorting comes first because std::unique removes only adjacent duplicates.
std::vector<std::string> workspaceSelectedPaths(const WorkspaceForm& f, const std::vector<const Json*>& shown) {
  std::vector<std::string> out;
  for (const Json* e : shown) {
    const std::string path = workspaceText(*e, "path");
    auto it = f.selectedFiles.find(path);
    if (it != f.selectedFiles.end() && it->second) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Builds the widgets of the section from the form's current state. Strings such as the snapshot id
// and the path lists are copied into the callbacks, so a click sends the values that were on show
// together. The app and the form are captured by reference and must outlive the returned widgets.
std::vector<Widget> workspaceGitWidgets(App& app, WorkspaceForm& f) {
  if (!f.data) return {wsEmpty("Статус проекта ещё не получен")};
  const Json& st = *f.data;
  const std::string snapshot = workspaceText(st, "snapshotId"), branch = workspaceText(st, "branch"),
                    head = workspaceText(st, "head"), upstream = workspaceText(st, "upstream");
  // The diff view.
  if (f.details && f.details->is_object() && Member(*f.details, "diff") != nullptr) {
    // While details hold a "diff" member, the diff card replaces the whole section. The back
    // action only clears details, and the next build then falls through to the lists.
    const Json* diff = Member(*f.details, "diff");
    const std::string path = workspaceText(*f.details, "path");
    Widget back = workspaceAction(app, f, "backDiff", true, [&f] { f.details.reset(); }, "К списку изменений", wsLink);
    return {[&f, back, path, body = workspaceText(*diff, "text")](Ctx& c) {
      return wsCardTone(c.kit->p.Line, "Diff · " + path, back,
                        {text(f.mode == "staged" ? "подготовленные изменения" : "не подготовленные изменения",
                              &Palette::Muted, 12),
                         text(body, &Palette::Fg, 12, true)})(c);
    }};
  }
  // The pointers in these lists lead into *f.data and are used only during this build. The
  // callbacks below take copies of paths instead, so they stay valid if the status is replaced.
  const GitLists lists = workspaceGitLists(st);
  const bool stagedMode = f.mode == "staged";
  const std::vector<const Json*>& shown = stagedMode ? lists.staged : lists.unstaged;
  const std::vector<std::string> paths = workspaceSelectedPaths(f, shown);
  // Staging needs a fresh status, its snapshot id and at least one ticked file in the list on
  // show.
  const bool selectionOK = !f.needsRefresh && !snapshot.empty() && !paths.empty();
  // A commit takes only the selected files that are staged: a selected file
  // with nothing staged cannot enter it and is not sent.
  const std::vector<std::string> commitPaths = workspaceSelectedPaths(f, lists.staged);
  std::vector<Widget> out;

  // Status card.
  {
    const long long ahead = num(st, "ahead"), behind = num(st, "behind");
    std::string line = "HEAD " + workspaceShortSHA(head);
    if (!upstream.empty()) line = "следит за " + upstream + " · " + line;
    // The click is handled before the icon is laid out. The card shows a shortened SHA, but the
    // clipboard receives the full one.
    Widget copy = [&app, &f, head](Ctx& c) {
      Clickable& click = f.button("copyHead");
      if (click.Clicked(c)) {
        CurrentClipboard().Write("application/text", head, Selection::kClipboard);
        f.message = "Скопировано: " + head;
      }
      return headerIconBtn(c, f.tip("copyHead"), click, iconTwoSheets, c.kit->p.Muted, "Скопировать полный SHA");
      (void)app;
    };
    out.push_back([=](Ctx& c) {
      const Palette& p = c.kit->p;
      const Widget lead = [](Ctx& x) {
        Ctx ic = x.With(Constraints::Exact(Size{x.Dp(18), x.Dp(18)}));
        return icon(ic, iconAngleBrackets, x.kit->p.Accent);
      };
      const Widget top = wsLine(lead, [&](Ctx& x) { return medium(x, branch.empty() ? "Без ветки" : branch, p.Fg, 15).Layout(x); },
                                {wsBadge(fmt("↑ %lld к отправке", ahead), ahead > 0 ? p.Accent : p.Muted),
                                 wsBadge(fmt("↓ %lld к получению", behind), p.Muted)});
      return wsCardTone(p.Line, "", {}, {top, wsRow({text(line, &Palette::Muted, 12), copy, Widget{}}, 4)})(c);
    });
  }

  // Changed files.
  {
    std::vector<Widget> rows;
    for (const Json* e : shown) {
      const std::string path = workspaceText(*e, "path");
      // The code comes from the side on show, so a file with index "A" and worktree "M" is marked
      // "+" in the staged list and "M" in the other.
      const std::string code = workspaceText(*e, stagedMode ? "index" : "worktree");
      // The slash stays with the directory: "src/ui/a.cpp" gives "a.cpp" and "src/ui/". A path
      // without a slash has an empty directory.
      const size_t slash = path.rfind('/');
      const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
      auto it = f.selectedFiles.find(path);
      const bool ticked = it != f.selectedFiles.end() && it->second;
      Widget diff = workspaceAction(
          app, f, "diff:" + path, true,
          [&app, &f, path, snapshot] {
            core::Core* core = &app.core;
            // The job gets copies of the key, path, mode and snapshot id and does not touch the
            // form; its outcome travels back in the WorkspaceResult. The mode is read at the
            // click.
            workspaceRun(app, f, [core, key = f.key, path, mode = f.mode, snapshot] {
              core::WorkspaceCall c = core->CallWorkspace(
                  key, "nolt/git/diff", Json{{"path", path}, {"mode", mode}, {"snapshotId", snapshot}});
              WorkspaceResult r;
              if (c.Err) {
                r.err = c.Err->Message();
              } else {
                // This is the shape the diff card looks for: the response under "diff", whose
                // "text" is shown, and the path for the title. On failure details stay unset and
                // only err is filled.
                r.details = Json{{"diff", c.Result}, {"path", path}};
              }
              return r;
            });
          },
          "Изменения", wsLink);
      Widget nameW = [name, dir, code](Ctx& c) {
        const Palette& p = c.kit->p;
        std::vector<FlexChild> kids{Rigid([&](Ctx& x) { return label(x, name, p.Fg, 13).Layout(x); })};
        if (code == "?") {
          kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 6, 0); }));
          kids.push_back(Rigid([&](Ctx& x) { return wsBadge("новый", p.Muted)(x); }));
        }
        kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 8, 0); }));
        // The name is rigid and keeps its width; the directory takes what remains and is held to
        // one line.
        kids.push_back(Flexed(1, [&](Ctx& x) {
          LabelStyle l = label(x, dir, p.Muted, 12);
          l.maxLines = 1;
          return l.Layout(x);
        }));
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(c, kids);
      };
      // The first click on a path creates a false entry through operator[] and turns it to true.
      // The button key contains the path, so each file has its own click state.
      rows.push_back(wsCheck(app, f, "select:" + path, !f.needsRefresh,
                             [&f, path] { f.selectedFiles[path] = !f.selectedFiles[path]; }, ticked, path,
                             wsLine(markWidget(code), nameW, {diff})));
    }
    // The test uses all entries, not the list on show. With one fully staged file the unstaged
    // list is empty, yet the working copy is not clean, so the second message appears.
    if (workspaceObjects(Member(st, "entries")).empty()) {
      rows.push_back(wsEmpty("Рабочая копия чистая"));
    } else if (shown.empty()) {
      rows.push_back(wsEmpty("В этом разделе файлов нет"));
    }
    // Both buttons call the same method and differ only in the "mode" they send.
    Widget stage = stagedMode
                       ? workspaceAction(app, f, "unstage", selectionOK,
                                         [&app, &f, snapshot, paths] {
                                           workspaceMutation(app, f, "nolt/git/stage",
                                                             Json{{"snapshotId", snapshot},
                                                                  {"paths", Json(paths)},
                                                                  {"mode", "unstage"}});
                                         },
                                         "Убрать из подготовки", wsPlain)
                       : workspaceAction(app, f, "stage", selectionOK,
                                         [&app, &f, snapshot, paths] {
                                           workspaceMutation(app, f, "nolt/git/stage",
                                                             Json{{"snapshotId", snapshot},
                                                                  {"paths", Json(paths)},
                                                                  {"mode", "stage"}});
                                         },
                                         "Подготовить выбранные", wsPlain);
    rows.push_back(wsRow({text(fmt("Выбрано файлов: %lld", (long long)paths.size()), &Palette::Muted, 12), Widget{}, stage}, 8));
    Widget segments = wsSegments(f.buttons, f.busy, "mode:",
                                 {{"unstaged", fmt("Не подготовлены · %lld", (long long)lists.unstaged.size())},
                                  {"staged", fmt("Подготовлены · %lld", (long long)lists.staged.size())}},
                                 f.mode, [&f](const std::string& m) {
                                   // Ticks are stored by path alone, so without clearing they
                                   // would carry over to the other list. The comparison must
                                   // precede the assignment below; pressing the current segment
                                   // again keeps the ticks.
                                   if (m != f.mode) f.selectedFiles.clear();
                                   f.mode = m;
                                 });
    out.push_back([rows, segments](Ctx& c) { return wsCardTone(c.kit->p.Line, "Изменённые файлы", segments, rows)(c); });
  }

  // Commit.
  {
    const std::string message = f.text.Text();
    // A message of whitespace alone counts as empty, but an accepted message is sent as typed,
    // without trimming.
    const bool blank = message.find_first_not_of(" \t\r\n") == std::string::npos;
    const bool commitOK = !f.needsRefresh && !snapshot.empty() && !commitPaths.empty() && !blank;
    std::vector<Widget> rows{workspaceEditor(app, f, f.text, "Сообщение коммита", 64)};
    // This button only opens the confirmation; the request leaves from there. Since f.confirm
    // holds one value, opening the push confirmation closes this one.
    Widget commit = workspaceAction(app, f, "commit", commitOK, [&f] { f.confirm = "commit"; }, "Закоммитить…", wsAccent);
    // This number can be lower than the selected count above. With two files ticked in the
    // unstaged list, one of them also partly staged, the card above says 2 and this line says 1.
    const std::string hint = fmt("Войдут только подготовленные и выбранные файлы: %lld", (long long)commitPaths.size());
    rows.push_back(wsLine({}, text(hint, &Palette::Muted, 12), {commit}));
    if (f.confirm == "commit") {
      // commitOK is passed again because ticks, message or status can change while the
      // confirmation is open.
      rows.push_back(wsConfirm(app, f, "confirmCommit", "Создать коммит?",
                               "Войдут только выбранные подготовленные файлы. Неподготовленные изменения останутся в "
                               "рабочей копии.",
                               commitOK, "Закоммитить", [&app, &f, snapshot, commitPaths, message] {
                                 workspaceMutation(app, f, "nolt/git/commit",
                                                   Json{{"snapshotId", snapshot},
                                                        {"paths", Json(commitPaths)},
                                                        {"message", message}});
                               }));
    }
    out.push_back([rows](Ctx& c) { return wsCardTone(c.kit->p.Line, "Коммит", {}, rows)(c); });
  }

  // Push.
  {
    std::string remote = f.remote.Text();
    const size_t a = remote.find_first_not_of(" \t\r\n"), b = remote.find_last_not_of(" \t\r\n");
    // Trims the ends: two spaces followed by "origin" and a newline give a = 2 and b = 7, so six
    // characters are kept. For blank input both searches return npos, and the test avoids calling
    // substr with it.
    remote = a == std::string::npos ? "" : remote.substr(a, b - a + 1);
    // An empty name shows no error here, but it keeps the confirm button below disabled.
    const std::string remoteErr = remote.empty() ? "" : workspaceRefError(remote, "Имя удалённого репозитория");
    // The remote name is not part of this condition; it is checked at the confirmation.
    const bool pushOK = !f.needsRefresh && !branch.empty() && !head.empty() && !snapshot.empty();
    Widget push = workspaceAction(app, f, "push", pushOK, [&f] { f.confirm = "push"; }, "Отправить ветку…", wsPlain);
    Widget remoteField = [&app, &f](Ctx& c) {
      // Equal minimum and maximum widths fix the field at 200 dp, or less when the row is
      // narrower.
      c.cs.max.w = std::min(c.cs.max.w, c.Dp(200));
      c.cs.min.w = c.cs.max.w;
      // The "origin" given to the editor is not a fallback value: the name sent is read from
      // f.remote alone.
      return workspaceEditor(app, f, f.remote, "origin", 0)(c);
    };
    const Widget caption = text("удалённый репозиторий", &Palette::Muted, 12);
    std::vector<Widget> rows{[remoteField, caption, push](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          c, {Rigid(remoteField), Rigid([](Ctx& x) { return Spacer(x, 10, 0); }), Flexed(1, caption),
              Rigid([](Ctx& x) { return Spacer(x, 10, 0); }), Rigid(push)});
    }};
    if (!remoteErr.empty()) rows.push_back(wsHint(&iconWarning, remoteErr, app.th.p.Red));
    if (f.confirm == "push") {
      rows.push_back(wsConfirm(app, f, "confirmPush", "Отправить ветку?",
                               branch + " → " + remote + " · HEAD " + workspaceShortSHA(head) +
                                   ". Коммит и отправка — отдельные действия.",
                               !remote.empty() && remoteErr.empty(), "Отправить",
                               [&app, &f, snapshot, head, branch, remote] {
                                 // The full head from the displayed status goes along as
                                 // expectedHead, while the question shows its short form.
                                 workspaceMutation(app, f, "nolt/git/push",
                                                   Json{{"snapshotId", snapshot},
                                                        {"expectedHead", head},
                                                        {"branch", branch},
                                                        {"remoteName", remote}});
                               }));
    }
    out.push_back([rows](Ctx& c) { return wsCardTone(c.kit->p.Line, "Отправка", {}, rows)(c); });
  }
  return out;
}

// Returns an empty string when the name is accepted, otherwise a sentence that begins with what.
// The dash is tested first because git's command line reads an argument with a leading "-" as an
// option, so "-x" gets that message whatever the second check would say.
std::string workspaceRefError(std::string_view value, std::string_view what) {
  if (value.starts_with("-")) return std::string(what) + " не может начинаться с «-»";
  if (!core::WorkspaceNameValid(value)) return std::string(what) + " не может содержать пробелы";
  return {};
}

}  // namespace nolt::ui
