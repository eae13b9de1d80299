// The agents section of the tools panel: the subagents Codex started in the
// dialogue, as the loaded history shows them, and the read-only pages of a
// subagent's own dialogue. Frame task, under the core's read lock the frame
// holds; the pages are read in the form's one worker.
#include <memory>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {
namespace {

// The body is kept in the widget and wsCardTone runs at each layout, because the line colour comes
// from the kit of the context being drawn.
Widget neutralCard(std::vector<Widget> body) {
  return [body = std::move(body)](Ctx& c) { return wsCardTone(c.kit->p.Line, "", {}, body)(c); };
}

// Text and colour for an agent's status. A status outside the list reads as no data in the accent
// colour, while an empty one is muted, so a value new to this table can still be told from a
// missing one.
std::pair<std::string, Color> statusBadge(const Palette& p, std::string_view status) {
  if (status == "pendingInit") return {"Запускается", p.Accent};
  if (status == "running") return {"В работе", p.Accent};
  if (status == "completed") return {"Завершён", p.Green};
  if (status == "interrupted") return {"Прерван", p.Amber};
  if (status == "errored") return {"Ошибка", p.Red};
  if (status == "shutdown") return {"Закрыт", p.Muted};
  if (status == "notFound") return {"Недоступен", p.Muted};
  return {"Нет данных", status.empty() ? p.Muted : p.Accent};
}

Widget avatar(std::string letter) {
  return [letter = std::move(letter)](Ctx& c) {
    const int side = c.Dp(30);
    return Exact(c, Size{side, side}, [&](Ctx& x) {
      x.ops->FillRect(Rect::Of({0, 0}, Size{side, side}), x.kit->p.Card2, float(side) / 2);
      return Stack(x, Direction::kCenter,
                   {Expanded([](Ctx& y) { return Spacer(y, 0, 0); }),
                    Stacked(wsText(letter, &Palette::Accent, 13, Face::kBold))});
    });
  };
}

// Reads a page of the child dialogue; an older page goes before the shown turns.
WorkspaceJob childJob(core::Core* core, std::string key, std::string child, std::string cursor,
                      std::shared_ptr<core::WorkspaceChildHistory> shown) {
  // The job runs in the worker, so it owns copies of key, child and cursor and shares shown, which
  // it just reads. The merged history is a new object, so the frame can go on drawing the old one
  // meanwhile.
  return [core, key = std::move(key), child = std::move(child), cursor = std::move(cursor), shown = std::move(shown)] {
    WorkspaceResult r;
    auto page = core->ReadWorkspaceChild(key, child, cursor);
    if (!page) {
      r.err = page.error().Message();
      return r;
    }
    auto out = std::make_shared<core::WorkspaceChildHistory>(std::move(*page));
    // The turns of the page just read go first: a page [1, 2] read while [3, 4] is shown gives [1,
    // 2, 3, 4]. The cursor stays that of the new page, so the next press continues from there.
    // shown is null for the first page.
    if (shown) out->Turns.insert(out->Turns.end(), shown->Turns.begin(), shown->Turns.end());
    r.child = std::move(out);
    return r;
  };
}

Widget agentCard(App& app, WorkspaceForm& f, const std::string& id, const core::WorkspaceAgent& a) {
  const auto [badge, colour] = statusBadge(app.th.p, a.Status);
  std::vector<Widget> main{wsRow({wsText(workspaceAgentTitle(a), &Palette::Fg, 14, Face::kMedium), wsBadge(badge, colour),
                                  Widget{}},
                                 8)};
  if (!a.Prompt.empty()) main.push_back(wsText(a.Prompt, &Palette::Muted, 12, Face::kRegular, 2));
  if (!a.Message.empty()) main.push_back(wsText(a.Message, &Palette::Fg, 13));
  if (!a.Model.empty()) {
    std::string model = workspaceModelName(f, a.Model);
    if (!a.Effort.empty()) model += " · " + ToLower(taskEffortLabel(a.Effort));
    main.push_back(wsText(model, &Palette::Muted, 11.5));
  }
  core::Core* core = &app.core;
  Widget open = workspaceAction(app, f, "child:" + id, true, [&app, &f, core, id] {
    // Set before the read starts: childView titles the page with it when there is no nickname, and
    // older pages are requested by it.
    f.selected = id;
    workspaceRun(app, f, childJob(core, f.key, id, "", nullptr));
  }, "Открыть ›", wsLink);
  return neutralCard({wsLine(avatar(workspaceAgentLetter(a)),
                             [main = std::move(main)](Ctx& c) { return column(c, 4, std::span<const Widget>(main)); },
                             {open})});
}

std::vector<Widget> childView(App& app, WorkspaceForm& f) {
  std::shared_ptr<core::WorkspaceChildHistory> page = f.child;
  std::vector<Widget> out;
  out.push_back(wsRow({workspaceAction(app, f, "backChild", true, [&f] {
                         // Dropping child is what brings the list back, as workspaceAgentWidgets
                         // chooses its view by it. The local page holds its own reference, so the
                         // history stays alive until this function is done with it.
                         f.child.reset();
                         f.selected.clear();
                       }, "‹ К списку подзадач", wsLink),
                       Widget{}},
                      8));
  const Json* nick = Member(page->Thread, "agentNickname");
  // Thread is loose JSON, so the nickname is checked for presence and type before it is read;
  // otherwise the agent's id serves as the title.
  out.push_back(wsText(nick != nullptr && nick->is_string() ? nick->get<std::string>() : f.selected, &Palette::Fg, 16,
                     Face::kMedium));
  out.push_back(wsText("Дочерний диалог · только просмотр", &Palette::Muted, 12));
  for (const Json& turn : page->Turns) {
    for (const Json* item : workspaceObjects(Member(turn, "items"))) {
      const std::string type = workspaceText(*item, "type");
      // Text parts of user messages and agent messages are shown. Other item types are passed
      // over, so a turn may add nothing to the page.
      if (type == "userMessage") {
        for (const Json* part : workspaceObjects(Member(*item, "content"))) {
          if (workspaceText(*part, "type") == "text") out.push_back(wsText(workspaceText(*part, "text"), &Palette::Muted, 12));
        }
      } else if (type == "agentMessage") {
        out.push_back(neutralCard({wsText(workspaceText(*item, "text"), &Palette::Fg, 13)}));
      }
    }
  }
  if (page->Turns.empty()) out.push_back(wsEmpty("Сообщений пока нет"));
  if (!page->Cursor.empty()) {
    core::Core* core = &app.core;
    // page is captured by value: the job needs these turns and this cursor even if f.child changes
    // meanwhile. An empty cursor means there is no older page to ask for, so the button is left
    // out.
    out.push_back(wsRow({workspaceAction(app, f, "olderChild", true, [&app, &f, core, page] {
                           workspaceRun(app, f, childJob(core, f.key, f.selected, page->Cursor, page));
                         }, "Ранние сообщения", wsPlain),
                         Widget{}},
                        8));
  }
  return out;
}

}  // namespace

std::string workspaceAgentTitle(const core::WorkspaceAgent& a) {
  if (!a.Nickname.empty()) return a.Nickname;
  if (!a.Path.empty()) return a.Path;
  return a.ID;
}

std::string workspaceAgentLetter(const core::WorkspaceAgent& a) {
  const std::string full = workspaceAgentTitle(a);
  // title is a view into full, which therefore has to be a named local. Leading slashes are
  // dropped so that a path gives a letter: "/docs/a" becomes "D", while "/" alone leaves nothing
  // and gives the bullet. A whole code point is decoded, not a byte, so Cyrillic names work.
  std::string_view title = full;
  while (title.starts_with('/')) title.remove_prefix(1);
  if (title.empty()) return "•";
  std::string out;
  AppendRune(out, ToUpperRune(DecodeRune(title).rune));
  return out;
}

std::vector<Widget> workspaceAgentWidgets(App& app, WorkspaceForm& f) {
  // A loaded child page replaces the list until the back action of childView resets it.
  if (f.child) return childView(app, f);
  std::vector<Widget> out{wsText("Подзадачи из загруженной истории. Состояния сообщает Codex; дочерние диалоги "
                               "открываются только для просмотра.",
                               &Palette::Muted, 12)};
  const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key);
  if (w == nullptr || w->Agents.empty()) {
    out.push_back(wsEmpty("В загруженных шагах пока нет дочерних агентов"));
    return out;
  }
  // std::map orders its keys by byte value.
  for (const auto& [id, a] : w->Agents) out.push_back(agentCard(app, f, id, a));
  return out;
}

}  // namespace nolt::ui
