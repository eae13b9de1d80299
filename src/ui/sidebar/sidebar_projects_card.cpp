// A server card's projects: the add-project form with its folder picker,
// the list of visible projects with rename and remove, and the removal
// dialog over the window. Frame task, Core::Mu held for reading.
#include <algorithm>

#include "base/text/strings.h"
#include "core/core.h"
#include "ui/chat/chat_header.h"
#include "ui/content/content_document_panel.h"
#include "ui/kit/kit_links.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/sidebar/sidebar_picker.h"
#include "ui/sidebar/sidebar_projects_card.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

// Each entry point here reads clicks first, changes state, and only then lays out widgets, so a
// change shows in the frame that caused it. A trash button in projectList sets a.projRemoveKey;
// that key alone decides whether projectRemoveLayer draws its dialog, and closeProjectRemove
// empties it again. Server work is handed to sidebarGo with copied values. Adding a project
// reports back through a one-slot channel that addProjectPane polls on later frames, while the
// outcome of a removal is dropped.
constexpr float kRemoveWidth = 560;  // dp

// Only builds the style; nothing is drawn until the caller runs Layout. Wrapping is on because the
// hints and server errors shown with it can be wider than the card.
LabelStyle small(Ctx& ctx, std::string_view text, Color c) {
  LabelStyle l = label(ctx, text, c, 12);
  l.wrap = true;
  return l;
}

}  // namespace

// [SECTION] Add-project form

Dims addProjectPane(App& a, Ctx& ctx, const std::string& serverID, serverButtons& b) {
  // Needs an open form, as the pointer is dereferenced at once. The local shared_ptr keeps the
  // form alive after b.projectForm.reset() below, so f stays valid until the return.
  std::shared_ptr<addProjectForm> form = b.projectForm;
  addProjectForm& f = *form;
  const Palette& p = a.th.p;
  // 1.
  if (f.result) {
    // Polled without waiting, since this runs on the frame task. An empty string stands for
    // success and closes the form; other text is the message to show, and the form stays open with
    // what was typed.
    if (auto err = f.result->TryRecv()) {
      // Dropping the channel and clearing busy come before the success check, so after a failure
      // the form can be saved again.
      f.result.reset();
      f.busy = false;
      if (err->empty()) {
        b.projectForm.reset();
        ctx.Redraw();
        return Dims{};
      }
      f.err = *err;
    }
  }
  // 2.
  if (f.browse.Clicked(ctx) && !f.busy) openProjectDirectory(a, serverID, form);
  // 3.
  Ctx in = ctx;
  // Works on a copy: ctx itself stays enabled for the caller, and only the widgets read through
  // the copy ignore input while the folder picker is open.
  if (a.projectPicker) in.disabled = true;
  // 4.
  if (f.cancel.Clicked(in) && !f.busy) {
    // Reached only when no add is running, because the result is polled from this form and closing
    // it would lose the error message.
    b.projectForm.reset();
    ctx.Redraw();
    return Dims{};
  }
  // 5.
  bool save = f.save.Clicked(in);
  // Enter in the name field counts as a click on save. The path field's events are taken as well
  // but ignored, so Enter there does not submit.
  for (const EditorEvent& e : f.name.TakeEvents()) save = save || e.kind == EditorEventKind::kSubmit;
  (void)f.path.TakeEvents();
  // TakeEvents gets no context and so knows nothing of the disabled flag; the explicit test stops
  // an Enter from saving under an open picker. The busy test keeps a second add from starting
  // before the first has answered.
  if (save && !f.busy && !in.disabled) {
    f.busy = true;
    f.err.clear();
    // A new channel for each attempt, with room for the single message its task sends, so the
    // sender never has to wait for a frame to read it.
    f.result = std::make_shared<Chan<std::string>>(1);
    App* app = &a;
    // Path, name and the create flag are copied at the moment of saving. The task also shares
    // ownership of the channel, so its send stays valid even if the form is gone by then.
    sidebarGo(a, [app, ch = f.result, serverID, path = f.path.Text(), name = f.name.Text(), create = f.create] {
      auto r = app->core.AddProject(serverID, path, name, create);
      (void)ch->TrySend(r ? std::string() : r.error().Message());
      // Comes after the send: the frame it asks for must already find the result in the channel.
      app->Invalidate();
    });
  }
  // 6.
  if (f.busy) in.disabled = true;
  // 7.
  std::vector<Widget> items;
  // The widgets capture locals by reference. That holds because column runs them before this
  // function returns; they must not be stored for later.
  items.push_back([&](Ctx& x) {
    LabelStyle t = label(x, "Добавить проект", p.Fg, 14);
    t.face = Face::kMedium;
    return t.Layout(x);
  });
  items.push_back([&](Ctx& x) {
    return small(x, "Каталог на выбранном сервере. После добавления можно создать в нём задачу.", p.Muted).Layout(x);
  });
  items.push_back([&](Ctx& x) { return small(x, "Полный путь к каталогу", p.Muted).Layout(x); });
  items.push_back([&](Ctx& x) {
    x.cs.min.w = x.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        x, {Flexed(1,
                   [&](Ctx& y) {
                     y.cs.min.w = y.cs.max.w;
                     return field(y, f.path, "/home/user/projects/my-project", false, 0);
                   }),
            Rigid([](Ctx& y) { return Spacer(y, 6, 0); }),
            Rigid([&](Ctx& y) {
              return headerIconBtn(y, f.browseTip, f.browse, iconFolder, p.Accent, "Выбрать каталог на сервере");
            })});
  });
  items.push_back([&](Ctx& x) { return small(x, "Название проекта (необязательно)", p.Muted).Layout(x); });
  items.push_back([&](Ctx& x) {
    x.cs.min.w = x.cs.max.w;
    return field(x, f.name, "Название папки", false, 0);
  });
  items.push_back([&](Ctx& x) {
    Dims d;
    // The size comes back through the last argument, hence the local d that the widget returns.
    checkbox(x, f.createBox, f.create, "Создать каталог, если его нет", &d);
    return d;
  });
  // The message of the last failed attempt stays until the next save clears it.
  if (!f.err.empty()) items.push_back([&](Ctx& x) { return small(x, f.err, p.Red).Layout(x); });
  items.push_back([&](Ctx& x) {
    return row(x, 8, {[&](Ctx& y) { return button(y, f.save, f.busy ? "Добавление…" : "Добавить", true, false); },
                      [&](Ctx& y) { return button(y, f.cancel, "Отмена", false, false); }});
  });
  // The browse button stays live while the rest waits for the picker.
  Ctx body = in;
  if (f.busy || a.projectPicker) body.disabled = true;
  return column(body, 8, items);
}

// [SECTION] Project list of a card

Dims projectList(App& a, Ctx& ctx, const core::Server& server) {
  // Runs in two passes over the same paths: the first handles every row's buttons, the second
  // builds the rows. A click on a lower row can thus change how an upper one is drawn in the same
  // frame.
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const std::vector<std::string> paths = a.core.VisibleProjects(server.ID);
  for (const std::string& path : paths) {
    const std::string key = core::ProjectKey(server.ID, path);
    // The "srv:" prefix keeps this card's pencils apart from other entries of projPencils that may
    // use the bare project key.
    if (side.projPencils["srv:" + key].Clicked(ctx)) {
      // Renaming and removing exclude each other: each clears the other's key before it starts.
      a.projRemoveKey.clear();
      startProjectRename(a, server.ID, path);
      ctx.Redraw();
    }
    if (a.projRemoveBtns[key].Clicked(ctx)) {
      // A second click on the same trash button closes the dialog; a click on another project's
      // button moves the dialog to that project.
      if (a.projRemoveKey == key) {
        closeProjectRemove(a, ctx);
      } else {
        a.projRemoveKey = key;
        a.projRenameKey.clear();
        // Forgetting the shown key makes projectRemoveLayer treat this as a fresh opening and set
        // the focus again, even for the project it showed last.
        side.projRemoveShownKey.clear();
        side.projRemoveList.scroll = 0;
      }
      ctx.Redraw();
    }
  }
  std::vector<Widget> items;
  items.push_back([&](Ctx& x) { return small(x, "Проекты · название на этом ПК, путь на сервере", p.Muted).Layout(x); });
  if (paths.empty()) items.push_back([&](Ctx& x) { return small(x, "Нет проектов в списке", p.Muted).Layout(x); });
  for (const std::string& path : paths) {
    // The path is copied into the widget, while side, server and p are referenced and outlive the
    // column call below.
    items.push_back([&, path](Ctx& x) {
      const std::string key = core::ProjectKey(server.ID, path);
      // The rename row replaces the whole project row, its pencil and trash buttons included.
      if (a.projRenameKey == key) return projectRename(a, x, server.ID, path);
      const std::string title = a.core.ProjectTitle(server.ID, path);
      x.cs.min.w = x.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Flexed(1,
                     [&](Ctx& y) {
                       y.cs.min.w = 0;
                       return fullWidth(y, [&](Ctx& w) {
                         return column(w, 2, {[&](Ctx& z) { return label(z, title, p.Fg, 14).Layout(z); },
                                              [&](Ctx& z) { return mono(z, path, p.Muted).Layout(z); }});
                       });
                     }),
              Rigid([&](Ctx& y) {
                return headerIconBtn(y, side.projActionTips["srv:" + key], side.projPencils["srv:" + key], iconPencil,
                                     p.Muted, "Переименовать проект " + title);
              }),
              Rigid([&](Ctx& y) {
                return headerIconBtn(y, side.projActionTips["del:" + key], a.projRemoveBtns[key], iconTrash,
                                     a.projRemoveKey == key ? p.Red : p.Muted, "Убрать проект " + title + " из Nolt");
              })});
    });
  }
  return column(ctx, 6, items);
}

// [SECTION] Removal dialog

void closeProjectRemove(App& a, Ctx& ctx) {
  // Takes the key out and empties it in one step, because the old value is still needed to find
  // the button that gets the focus back. Callers that need the key afterwards must hold their own
  // copy, as projectRemoveLayer does.
  SidebarState& side = sideOf(a);
  const std::string key = std::exchange(a.projRemoveKey, std::string());
  side.projRemoveShownKey.clear();
  a.projectReturnFocus = &a.projRemoveBtns[key];
  if (ctx.input != nullptr && !ctx.disabled) ctx.Redraw();
}

// Draws only; the caller reads the click from the same Clickable. On hover the background becomes
// one eighth text colour and seven eighths card colour.
Dims cardButton(App& a, Ctx& ctx, Clickable& click, std::string_view text, Color c) {
  const Palette& p = a.th.p;
  Color bg = p.Card;
  if (click.Hovered(ctx)) {
    // The sums are done in int, so they do not overflow a byte before the division. With c.r = 240
    // and bg.r = 40 the result is (240 + 280) / 8 = 65.
    bg = Color{uint8_t((c.r + 7 * bg.r) / 8), uint8_t((c.g + 7 * bg.g) / 8), uint8_t((c.b + 7 * bg.b) / 8), bg.a};
  }
  return clickable(ctx, click, [&](Ctx& x) {
    return semantic(x, &click, {.role = Role::kButton, .name = std::string(text)}, [&](Ctx& s) {
      return surface(s, bg, 10, Edges{8, 8, 14, 14}, [&](Ctx& in) {
        // The surface adds 8 dp above and 8 below, so the content needs only 28 - 16 = 12 dp for
        // the button to reach 28 dp in height.
        in.cs.min.h = std::max(in.cs.min.h, in.Dp(28) - in.Dp(16));
        LabelStyle l = label(in, text, c, 13);
        l.face = Face::kMedium;
        return l.Layout(in);
      });
    });
  });
}

// Order matters here: validate the key, cover the window, handle the buttons, then draw. Both
// button branches return before drawing, so the dialog is gone in the frame of the click.
Dims projectRemoveLayer(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  // 1, 2.
  if (a.projRemoveKey.empty()) return Dims{ctx.cs.min};
  // A copy, because closeProjectRemove empties a.projRemoveKey while the key's parts are still in
  // use.
  const std::string key = a.projRemoveKey;
  const auto [server_part, path_part] = core::SplitKey(key);
  const std::string serverID(server_part), path(path_part);
  const core::Server* server = nullptr;
  for (const core::Server& s : a.core.state.Servers) {
    if (s.ID == serverID) server = &s;
  }
  if (server == nullptr) {
    // The server may have left the list while the dialog was open; the dialog then closes by
    // itself.
    a.projRemoveKey.clear();
    return Dims{ctx.cs.min};
  }
  const Size win = ctx.cs.max;
  // 3.
  ctx.ops->AddArea(Rect::Of({0, 0}, win), &side.projRemoveBlock, 0);
  // 4.
  if (side.projRemoveOK.Clicked(ctx)) {
    // The open dialogue is deselected if it belongs to this project, along with its document and
    // viewer. An empty cwd counts as "/", so such a dialogue matches the project at the root.
    if (const core::Thread* t = a.selectedThread(); t != nullptr && t->ServerID == serverID) {
      std::string cwd = std::string(t->Data.Text("cwd"));
      if (cwd.empty()) cwd = "/";
      if (cwd == path) {
        a.selected.clear();
        a.document.reset();
        a.viewer.reset();
      }
    }
    // Panels parked for dialogues of the project go with it (the question
    // above named any unsaved edits).
    for (auto it = a.documents.begin(); it != a.documents.end();) {
      const auto th = a.core.Threads.find(it->first);
      const bool inProject = th != a.core.Threads.end() && th->second.ServerID == serverID &&
                             dialogueFolder(std::string(th->second.Data.Text("cwd"))) == path;
      // erase returns the iterator after the removed entry, so the loop must not advance once more
      // in that case.
      it = inProject ? a.documents.erase(it) : std::next(it);
    }
    core::Core* c = &a.core;
    // Server and path are captured by value, since the task can outlive this frame.
    sidebarGo(a, [c, serverID, path] { (void)c->ExcludeProject(serverID, path); });
    closeProjectRemove(a, ctx);
    return Dims{win};
  }
  // 5.
  if (side.projRemoveCancel.Clicked(ctx)) {
    closeProjectRemove(a, ctx);
    return Dims{win};
  }
  // 6.
  if (side.projRemoveShownKey != key) {
    side.projRemoveShownKey = key;
    a.editorMenu = nullptr;
    a.messageMenuKey.clear();
    a.messageMenuText.clear();
    // The focus starts on Cancel, the button that removes nothing.
    a.projectReturnFocus = &side.projRemoveCancel;
  }
  const std::string title = a.core.ProjectTitle(serverID, path);
  // Looked up on each frame, so the warning follows edits and saves made while the dialog is open.
  const std::string unsaved = unsavedDocumentIn(a, serverID, path);
  return layoutProjectModal(ctx, {ctx.Dp(kRemoveWidth), win.h}, false, side.projRemoveBounds, [&](Ctx& c) {
    return surface(c, p.Card2, 12, Edges::All(16), [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      const Widget text = [&](Ctx& y) {
        y.cs.min.w = y.cs.max.w;
        return column(
            y, 8,
            {[&](Ctx& z) {
               LabelStyle l = label(z, "Убрать из проектов Nolt?", p.Fg, 18);
               l.face = Face::kMedium;
               return l.Layout(z);
             },
             [&](Ctx& z) {
               LabelStyle l = label(z, title, p.Fg, 14);
               l.face = Face::kMedium;
               return l.Layout(z);
             },
             [&](Ctx& z) {
               LabelStyle l = label(z, server->Name + " · " + path, p.Muted, 13);
               l.wrap = true;
               return l.Layout(z);
             },
             [&](Ctx& z) {
               LabelStyle l = label(z,
                                    "Папка, файлы и чаты на сервере сохранятся. Проект исчезнет из списков Nolt без "
                                    "кнопки «Вернуть». Если снова выбрать эту папку, её чаты загрузятся заново.",
                                    p.Muted, 13);
               l.wrap = true;
               return l.Layout(z);
             },
             [&](Ctx& z) {
               if (unsaved.empty()) return Dims{};
               LabelStyle l = label(z, "В документе «" + unsaved + "» есть несохранённые изменения; они будут потеряны.",
                                    p.Red, 13);
               l.wrap = true;
               return l.Layout(z);
             }});
      };
      const Widget actions = [&](Ctx& x) {
        return projectModalActions(
            x, false, [&](Ctx& y) { return cardButton(a, y, side.projRemoveCancel, "Отмена", p.Fg); },
            [&](Ctx& y) { return cardButton(a, y, side.projRemoveOK, "Убрать", p.Red); });
      };
      return column(in, 16, {text, actions});
    });
  });
}

}  // namespace nolt::ui
