// The new-task pane: the server chips, the project chips and path field, the
// model selector, and the composer with its attachments, pasted images, task
// text, status line, attach button and push-to-talk start button; with a
// Claude model chosen, the text-only composer that creates a Claude session.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "core/send/send_model_choice.h"
#include "ui/chat/chat_attach.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_model_labels.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_pane.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/claude/claude_chat.h"
#include "ui/kit/kit_list_edit.h"
#include "ui/kit/kit_ops.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/tasks/tasks_form.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"
#include "ui/ui_theme.h"

namespace nolt::ui {
namespace {

constexpr float kColumnMaxWidth = 640;
// Heights are in dp and are further limited by the space at hand in taskEditor.
constexpr float kEditorMin = 44, kEditorMax = 200;
constexpr float kClaudeEditorMin = 60, kClaudeEditorMax = 160;

// The one key under which the pane's draft, attachments, pasted images and sending state are
// looked up, in place of a dialogue key.
const std::string kNewKey(core::kNewTaskKey);

std::string trimmedPath(NewTaskState& nt) { return std::string(TrimSpace(nt.path.Text())); }

Dims mutedLabel(Ctx& c, std::string_view s) { return label(c, s, c.kit->p.Muted, 12).Layout(c); }

// Forgets the model choice of the pane.
void forgetModel(NewTaskState& nt) {
  // Clearing the override flag matters as much as clearing the names: only without it do the
  // pane's titles fall back to the default task model from the settings.
  nt.model.clear();
  nt.effort.clear();
  nt.runtime = std::string(kCodexRuntime);
  nt.modelOverridden = false;
}

bool updateNewTaskEditor(App& app, Ctx& ctx) {
  // Set on each pass because the same editor object also serves other composer keys. The newline
  // handling runs before the events are processed, and a true result tells newTaskPane to start
  // the task.
  app.composer.Submit = true;
  handleEditorNewline(app.composer, ctx);
  return updateMessageEditor(app, app.composer, kNewKey);
}

Dims taskEditor(App& app, Ctx& ctx, std::string_view hint_text = kNewTaskEditorHint, float min_dp = kEditorMin,
               float max_dp = kEditorMax) {
  const Palette& p = ctx.kit->p;
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  // The available height is kept before the limit is lowered, and both bounds are clamped to it.
  // With 30 pixels left, the minimum and the maximum both come out as at most 30, so the minimum
  // cannot exceed the maximum.
  const int avail = c.cs.max.h;
  c.cs.max.h = std::min(c.Dp(max_dp), avail);
  c.cs.min.h = std::min(c.cs.min.h, c.cs.max.h);
  const int min_h = std::min(c.Dp(min_dp), avail);
  LabelStyle style = label(c, "", p.Fg, 15);
  style.selection = p.Accent.WithAlpha(uint8_t(unsigned(p.Accent.a) * kSelectionAlpha / 255));
  const LabelStyle hint = label(c, hint_text, p.Muted, 15);
  Editor& ed = app.composer;
  const Widget lay = [&](Ctx& x) { return ed.Layout(x, style, hint, min_h); };
  // The menu wrapper is optional; without it the editor is laid out directly. The closure refers
  // to locals and is run within this call.
  const Dims d = app.th.editorWithMenu ? app.th.editorWithMenu(c, ed, lay) : lay(c);
  handleListTab(ed, c);
  focusIfRequested(c, ed);
  describe(c, &ed, d.size, editorSemantics(ed, std::string(hint_text)));
  return d;
}

// Takes app.mu itself, so it is called outside any guard on that mutex.
void setNewTaskErr(App& app, std::string_view text) {
  std::lock_guard lock(app.mu);
  app.newTaskErr = std::string(text);
}

Dims startSlot(App& app, Ctx& ctx, bool busy) {
  if (!busy) return newTaskVoiceButton(app, ctx);
  // The spinner sits in a square of the same size as the idle start button, so the row does not
  // shift when a start begins. The 7 dp inset on both sides accounts for the 14 subtracted from
  // the spinner.
  const int side = ctx.Dp(kPushToTalkCircle);
  return Exact(ctx, {side, side}, [&](Ctx& c) {
    return Inset(c, Edges::All(7), [&](Ctx& x) { return app.spinner(x, kPushToTalkCircle - 14); });
  });
}

Dims composerBody(App& app, Ctx& ctx, bool busy) {
  ChatState& st = chatState(app);
  return composerBox(ctx, [&](Ctx& box) {
    Ctx brow = box;
    brow.cs.min = {box.cs.max.w, 0};
    // The button row is recorded first and drawn last, because its height has to be known before
    // the editor can be given its limit.
    const Recording bottom = Record(brow, [&](Ctx& x) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Flexed(1,
                     [&](Ctx& c) {
                       return Inset(c, Edges{0, 0, 4, 10}, [&](Ctx& y) {
                         y.cs.min.w = 0;
                         return newTaskVoiceIndicator(app, y);
                       });
                     }),
              Rigid([&](Ctx& c) {
                return Inset(c, Edges{0, 0, 0, 8}, [&](Ctx& y) {
                  return actionCircle(y, st.attach.pickBtn, iconPaperclip, false, "Прикрепить файлы");
                });
              }),
              Rigid([&](Ctx& c) { return startSlot(app, c, busy); })});
    });
    const int row_h = bottom.dims.size.h;
    return Flex{Axis::kVertical}.Layout(
        box, {Rigid([&](Ctx& x) { return attachedStrip(app, x, kNewKey); }),
              Rigid([&](Ctx& x) { return pastedStrip(app, x, kNewKey); }),
              Rigid([&](Ctx& x) {
                // The editor's limit leaves out the button row and the 8 dp gap, so a long text
                // scrolls inside the editor and does not push the buttons out of the box.
                x.cs.max.h = std::max(0, x.cs.max.h - row_h - x.Dp(8));
                return Inset(x, Edges{0, 0, 4, 4}, [&](Ctx& y) { return taskEditor(app, y); });
              }),
              Rigid([](Ctx& x) { return Spacer(x, 0, 8); }), Rigid([&](Ctx& x) {
                Place(x, bottom, {0, 0});
                return bottom.dims;
              })});
  });
}

}  // namespace

// The state is created on first use and then reused, so a half-filled form survives between
// frames. The path editor is set to a single line once, at creation.
NewTaskState& newTaskState(App& app) {
  if (!app.newTask) {
    app.newTask = std::make_shared<NewTaskState>();
    app.newTask->path.SingleLine = true;
  }
  return *app.newTask;
}

// The model menu works on a dialogue, and the pane has none yet. This one carries only the server
// and an empty data object, and its key is used for the pane's slot among the menu's choices.
core::Thread newTaskPlaceholder(App& app) {
  core::Thread t;
  t.ServerID = app.newTaskSrv;
  t.Data = Json::object();
  return t;
}

void setNewTaskModel(App& app, const std::string& runtime, const std::string& model, const std::string& effort) {
  NewTaskState& nt = newTaskState(app);
  nt.runtime = runtime.empty() ? std::string(kCodexRuntime) : runtime;
  nt.model = model;
  // A Claude choice drops the effort. The override is recorded even for an empty model, so
  // choosing the server's own default stops the settings default from being shown instead.
  nt.effort = nt.runtime == kClaudeRuntimeName ? std::string() : effort;
  nt.modelOverridden = true;
}

bool newTaskHasInput(App& app) {
  std::lock_guard lock(app.mu);
  ChatState& st = chatState(app);
  // The editor is shared, so its text counts only while it holds the new-task draft. Attachments
  // or pasted images alone are also enough. The function locks app.mu and has to be called without
  // it.
  if (st.composerKey == kNewKey && !TrimSpace(app.composer.Text()).empty()) return true;
  if (auto it = st.attach.files.find(kNewKey); it != st.attach.files.end() && !it->second.empty()) return true;
  auto it = st.pasted.find(kNewKey);
  return it != st.pasted.end() && !it->second.empty();
}

std::vector<std::string> newTaskProjects(App& app, const std::string& server) {
  // A Claude runtime offers its own project list, and a server without one gives no chips at all;
  // the other runtimes use the projects visible in the core.
  if (newTaskState(app).runtime != kClaudeRuntimeName) return app.core.VisibleProjects(server);
  auto rt = app.core.Claude.find(server);
  if (rt == app.core.Claude.end() || !rt->second) return {};
  return rt->second->Projects;
}

// Returns the name to show for the chosen model, or an empty string if nothing is chosen, which
// newTaskPane replaces with the server default label. A Claude model without a display name is
// shown by its id.
std::string newTaskModelTitle(App& app) {
  NewTaskState& nt = newTaskState(app);
  if (nt.runtime == kClaudeRuntimeName) {
    if (auto rt = app.core.Claude.find(app.newTaskSrv); rt != app.core.Claude.end() && rt->second) {
      for (const core::ClaudeModelOption& m : rt->second->Models) {
        if (m.Model == nt.model && !m.DisplayName.empty()) return m.DisplayName;
      }
    }
    return nt.model;
  }
  std::string m = nt.model;
  // The settings default is shown only while the user has made no choice of their own and the
  // server's model catalog is loaded.
  if (m.empty() && !nt.modelOverridden && !app.core.state.Settings.DefaultTaskModel.empty()) {
    auto it = app.core.Models.find(app.newTaskSrv);
    if (it != app.core.Models.end()) m = core::TaskModelChoice(it->second, app.core.state.Settings).first;
  }
  return m.empty() ? std::string() : modelDisplayName(app.core, app.newTaskSrv, m);
}

Dims claudeNewTaskComposer(App& app, Ctx& ctx) {
  ChatState& st = chatState(app);
  Editor& ed = app.composer;
  // 1.
  handlePastedClicks(app, kNewKey, ctx);
  handleAttachClicks(app, kNewKey, ctx);
  // 2.
  if (app.claude.createRetry.Clicked(ctx)) {
    if (const std::string err = retryClaudeCreate(app, app.newTaskSrv); !err.empty()) setNewTaskErr(app, err);
  }
  // 3. Held attachments are kept in the draft but never sent.
  ed.Submit = true;
  handleEditorNewline(ed, ctx);
  bool submit = false;
  // This loop takes the editor's events in place of updateNewTaskEditor, which newTaskPane skips
  // for Claude. Images and files still go into the draft, with a message saying so, and remain
  // there for a later switch of model.
  for (const EditorEvent& e : ed.TakeEvents()) {
    switch (e.kind) {
      case EditorEventKind::kChange:
        saveEditorDraft(app, kNewKey, ed);
        break;
      case EditorEventKind::kPasteImage:
        addPasted(app, kNewKey, e.data);
        setNewTaskErr(app, "Вложения недоступны для этой модели. Файл сохранён в черновике.");
        break;
      case EditorEventKind::kPasteFiles:
        if (const auto paths = clipboardPaths(e.data); !paths.empty()) attachPaths(app, kNewKey, paths);
        setNewTaskErr(app, "Вложения недоступны для этой модели. Файлы сохранены в черновике.");
        break;
      case EditorEventKind::kSubmit:
        // The draft is saved first and the start is only noted; it runs after the remaining events
        // have been handled.
        saveEditorDraft(app, kNewKey, ed);
        submit = true;
        break;
      default:
        break;
    }
  }
  // 4.
  if (submit || st.sendBtn.Clicked(ctx)) startClaudeTask(app, "", false);
  if (app.claude.literal.Clicked(ctx)) startClaudeTask(app, "", true);
  // 5.
  const Palette& p = ctx.kit->p;
  // Read after the clicks have been handled, so an error or a pending creation that they caused is
  // shown in this same frame.
  const bool held = claudeCreatePending(app, app.newTaskSrv);
  std::string err;
  {
    std::lock_guard lock(app.mu);
    err = app.newTaskErr;
  }
  const bool slash = core::SlashInput(ed.Text()).is_command;
  std::vector<FlexChild> rows;
  // Puts the gap before each row but the first, so optional rows that are absent leave no double
  // spacing.
  auto add = [&](Widget w) {
    if (!rows.empty()) rows.push_back(Rigid([](Ctx& x) { return Spacer(x, 0, 8); }));
    rows.push_back(Rigid(std::move(w)));
  };
  add([&](Ctx& x) {
    return Flex{Axis::kVertical}.Layout(x, {Rigid([&](Ctx& y) { return attachedStrip(app, y, kNewKey); }),
                                            Rigid([&](Ctx& y) { return pastedStrip(app, y, kNewKey); })});
  });
  add([&](Ctx& x) {
    return Inset(x, Edges{0, 0, 4, 4}, [&](Ctx& y) {
      return taskEditor(app, y, "Опишите задачу · Enter — отправить", kClaudeEditorMin, kClaudeEditorMax);
    });
  });
  add([&](Ctx& x) {
    return mutedLabel(x, "Вложения и голос пока недоступны для этой модели. Выбранные файлы сохранены.");
  });
  if (slash) {
    add([&](Ctx& x) {
      return mutedLabel(x, "Команды и навыки появятся после создания сессии. Можно отправить этот ввод как текст.");
    });
    add([&](Ctx& x) { return button(x, app.claude.literal, "Отправить как текст", false, false); });
  }
  if (!err.empty()) add([&](Ctx& x) { return label(x, err, p.Red, 12).Layout(x); });
  if (held) add([&](Ctx& x) { return button(x, app.claude.createRetry, "Проверить создание сессии", false, false); });
  add([&](Ctx& x) { return button(x, st.sendBtn, "Начать задачу", true, false); });
  return composerBox(ctx, [&](Ctx& box) { return Flex{Axis::kVertical}.Layout(box, rows); });
}

Dims newTaskComposer(App& app, Ctx& ctx) {
  if (newTaskState(app).runtime == kClaudeRuntimeName) return claudeNewTaskComposer(app, ctx);
  ChatState& st = chatState(app);
  bool busy;
  {
    std::lock_guard lock(app.mu);
    busy = newTaskState(app).busy;
  }
  const Widget controls = [&](Ctx& c) { return composerBody(app, c, busy); };
  // With the slash menu hook installed the controls are laid out through it, otherwise on their
  // own.
  if (!st.hooks.slashComposerLayout) return controls(ctx);
  return st.hooks.slashComposerLayout(ctx, kNewKey, controls);
}

// One pass first applies changes requested elsewhere, then handles input, and only then builds the
// widgets, so what is drawn reflects this frame's clicks. The order of these stages matters, as
// the later ones read the values the earlier ones set.
Dims newTaskPane(App& app, Ctx& ctx) {
  ChatState& st = chatState(app);
  NewTaskState& nt = newTaskState(app);
  // 1.
  bool busy;
  {
    std::lock_guard lock(app.mu);
    auto create = app.claude.creates.find(app.newTaskSrv);
    // A Claude session being created on this server blocks the pane just like an ordinary start,
    // but one on another server does not.
    busy = nt.busy || (create != app.claude.creates.end() && create->second->busy);
    if (nt.modelReset) {
      forgetModel(nt);
      nt.modelReset = false;
    }
    if (std::exchange(nt.dropPasted, false)) st.pasted.erase(kNewKey);
    if (st.composerKey != kNewKey) selectComposerLocked(app, kNewKey);
    // A new Claude dialogue asked for from a Claude dialogue's model menu.
    if (auto fill = std::exchange(app.claude.prefill, std::nullopt)) {
      nt.runtime = fill->runtime.empty() ? std::string(kCodexRuntime) : fill->runtime;
      nt.model = fill->model;
      nt.effort = fill->effort;
      nt.modelOverridden = true;
      nt.path.SetText(fill->cwd);
      setClaudeEditorText(app.composer, fill->text);
    }
  }
  {
    std::lock_guard lock(app.mu);
    // Refreshes the shared copy of the form under the lock in each frame. The editor's text is
    // included only while the editor belongs to this pane.
    app.claude.form = ClaudeNewTaskForm{app.newTaskOpen, nt.runtime, app.newTaskSrv, nt.model, trimmedPath(nt),
                                        st.composerKey == kNewKey ? app.composer.Text() : std::string()};
  }
  // 2.
  Ctx in = busy ? ctx.Blocked() : ctx;
  // 3.
  if (!busy && nt.runtime != kClaudeRuntimeName) {
    if (st.hooks.handleSlashKeys) st.hooks.handleSlashKeys(kNewKey, in);
    if (updateNewTaskEditor(app, in)) startNewTask(app, "");
    handlePastedClicks(app, kNewKey, in);
    handleAttachClicks(app, kNewKey, in);
  }
  // 4.
  const auto& servers = app.core.state.Servers;
  while (nt.srvs.size() < servers.size()) nt.srvs.emplace_back();
  for (size_t i = 0; i < nt.srvs.size(); ++i) {
    // The button list grows but does not shrink, so after a server has been removed it can be
    // longer than the server list; the index check keeps such leftovers from being used.
    if (!nt.srvs[i].Clicked(in) || i >= servers.size()) continue;
    // Model catalogs are looked up per server, so a switch drops the chosen model and closes its
    // menu. A click on the current server keeps both.
    if (servers[i].ID != app.newTaskSrv) {
      forgetModel(nt);
      app.modelOpen = false;
    }
    app.newTaskSrv = servers[i].ID;
  }
  // Project chips.
  Clickable& general = nt.projectBtns["new:general"];
  if (general.Clicked(in)) nt.path.SetText("");
  std::vector<std::string> folders;
  // Stays null if the chosen server is no longer listed. The folder list is then empty as well,
  // and that is what keeps the dereferences below from being reached.
  const core::Server* server = nullptr;
  for (const core::Server& s : servers) {
    if (s.ID == app.newTaskSrv) server = &s;
  }
  if (server != nullptr) folders = newTaskProjects(app, server->ID);
  for (const std::string& f : folders) {
    if (nt.projectBtns["new:" + server->ID + '\0' + f].Clicked(in)) nt.path.SetText(f);
  }
  // 5.
  if (nt.close.Clicked(in)) app.newTaskOpen = false;
  // 7.
  loadNewTaskDefaultCatalog(app);
  // 8.
  const core::Thread placeholder = newTaskPlaceholder(app);
  const core::History none;
  {
    // The menu's slot is overwritten from the pane's state in each frame, before its clicks are
    // handled. The pane's state is therefore the source, and a value written only into the slot
    // lasts no longer than the next frame.
    ModelChoice& mc = modelMenuState(app).choices[placeholder.Key()];
    mc.model = nt.model;
    mc.effort = nt.effort;
    mc.pending.reset();
  }
  if (!busy) handleModelClicks(app, placeholder, none, in);
  // 9.
  const Palette& p = ctx.kit->p;
  const std::string path_text = nt.path.Text();
  const std::string model_title = [&] {
    std::string m = newTaskModelTitle(app);
    return m.empty() ? std::string(kServerDefaultModel) : m;
  }();
  const std::string effort_label = [&] {
    std::string e = nt.effort;
    // The default effort is taken only if neither a model nor an effort is chosen, and it comes
    // from the same pair as the default model title, so the two labels agree.
    if (nt.model.empty() && nt.effort.empty() && !nt.modelOverridden &&
        !app.core.state.Settings.DefaultTaskModel.empty()) {
      auto it = app.core.Models.find(app.newTaskSrv);
      if (it != app.core.Models.end()) e = core::TaskModelChoice(it->second, app.core.state.Settings).second;
    }
    return e.empty() ? std::string() : effortLabel(e);
  }();
  // The widgets refer to this function's locals, which is valid because the list is laid out by
  // the return statement.
  std::vector<Widget> items;
  items.push_back([](Ctx& c) { return mutedLabel(c, "Сервер"); });
  items.push_back([&](Ctx& c) {
    std::vector<Widget> chips;
    for (size_t i = 0; i < servers.size(); ++i) {
      chips.push_back([&, i](Ctx& x) { return pill(x, nt.srvs[i], servers[i].Name, servers[i].ID == app.newTaskSrv); });
    }
    return wrapRow(c, 6, chips);
  });
  items.push_back([](Ctx& c) { return mutedLabel(c, "Проект"); });
  items.push_back([&](Ctx& c) {
    c.cs.min.w = 0;
    // A Claude session needs a project, so the chip for no project is still drawn but does not
    // react, and the path field below gives way to a hint.
    if (nt.runtime == kClaudeRuntimeName) {
      Ctx off = c.Blocked();
      return pill(off, general, kNewTaskNoProject, TrimSpace(path_text).empty());
    }
    return pill(c, general, kNewTaskNoProject, TrimSpace(path_text).empty());
  });
  if (!folders.empty()) {
    items.push_back([&](Ctx& c) {
      std::vector<Widget> chips;
      for (const std::string& f : folders) {
        chips.push_back([&, f](Ctx& x) {
          return pill(x, nt.projectBtns["new:" + server->ID + '\0' + f], app.core.ProjectTitle(server->ID, f),
                      path_text == f);
        });
      }
      return wrapRow(c, 6, chips);
    });
  }
  items.push_back([&](Ctx& c) {
    if (nt.runtime == kClaudeRuntimeName) return mutedLabel(c, "Выберите разрешённый проект для этой модели");
    return field(c, nt.path, kNewTaskPathHint, false, 0);
  });
  items.push_back([](Ctx& c) { return mutedLabel(c, "Модель и уровень рассуждений"); });
  items.push_back([&](Ctx& c) {
    c.cs.min.w = 0;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        c, {Rigid([&](Ctx& x) { return modelSelector(app, x, model_title, effort_label, false); }),
            Rigid([](Ctx& x) { return Spacer(x, 8, 0); }), Rigid([&](Ctx& x) {
              if (nt.runtime == kClaudeRuntimeName) return mutedLabel(x, "Команды и навыки — в текущей сессии");
              return taskSkillsButton(app, x, nullptr);
            })});
  });
  if (app.modelOpen) items.push_back([&](Ctx& c) { return modelMenu(app, c, placeholder, none); });
  items.push_back([](Ctx& c) { return mutedLabel(c, "Что нужно сделать?"); });
  items.push_back([&](Ctx& c) { return newTaskComposer(app, c); });

  const Widget head = [&](Ctx& c) {
    const Widget actions[] = {[&](Ctx& x) { return iconBtn(x, nt.close, iconCross, p.Fg, "Закрыть"); }};
    return header(app, c, kNewTaskTitle, [](Ctx& x) { return mutedLabel(x, kNewTaskSubtitle); }, actions);
  };
  const Widget body = [&](Ctx& c) {
    c.cs.min = c.cs.max;
    return Inset(c, Edges{18, 0, 22, 22}, [&](Ctx& x) {
      return centerColumn(x, kColumnMaxWidth, [&](Ctx& col) {
        col.cs.min.w = col.cs.max.w;
        return listView(col, nt.list, items.size(), [&](Ctx& ic, size_t i) {
          ic.cs.min.w = ic.cs.max.w;
          const Dims d = items[i](ic);
          return Dims{{std::max(d.size.w, ic.cs.max.w), d.size.h + ic.Dp(10)}, d.baseline};
        });
      });
    });
  };
  // The whole pane is laid out in the context that is blocked while busy, so the header and its
  // close button are blocked too.
  return Flex{Axis::kVertical}.Layout(in, {Rigid(head), Flexed(1, body)});
}

// [SECTION] Start button

Dims newTaskVoiceButton(App& app, Ctx& ctx) {
  NewTaskState& nt = newTaskState(app);
  VoicePress& vs = nt.voice;
  auto fail = [&](std::string err) {
    std::lock_guard lock(app.mu);
    app.newTaskErr = std::move(err);
  };
  pushToTalk(app, ctx, vs,
             {.mayPress =
                  [&] {
                    const std::string path = trimmedPath(nt);
                    // An empty path means no project and is accepted, as is an absolute one. A
                    // relative path such as "src/app" is refused here, before a recording starts,
                    // with a message in the status line.
                    if (path.empty() || path.starts_with('/')) return true;
                    fail(std::string(kNewTaskPressPath));
                    return false;
                  },
              .tap =
                  [&] {
                    // A short tap with nothing entered does nothing. The empty second argument
                    // means a start without a recording.
                    if (newTaskHasInput(app)) startNewTask(app, "");
                  },
              // The stop runs on a task; its path comes back through the
              // one-slot channel and starts the task on the next frame.
              .keep =
                  [&](std::shared_ptr<voice::Recorder> rec) {
                    // The channel is made once and then kept. The worker shares ownership of it
                    // and of the recorder, so neither depends on this frame's locals.
                    if (!nt.stopped) nt.stopped = std::make_shared<Chan<Result<std::string>>>(1);
                    App* a = &app;
                    app.Go([a, rec, out = nt.stopped] {
                      (void)out->TrySend(rec->Stop());
                      // The redraw is requested after the path has been sent, so the frame it
                      // causes finds the result waiting.
                      a->Invalidate();
                    });
                  },
              .fail = fail});
  // The end of a recording.
  if (nt.stopped) {
    // The receive does not wait, so frames go on while the recorder is stopping. A recording that
    // was too short gets its own hint; other failures show their message.
    if (auto got = nt.stopped->TryRecv()) {
      if (!*got) {
        std::lock_guard lock(app.mu);
        app.newTaskErr = voice::IsTooShort(got->error()) ? std::string(kVoiceTooShortHint) : got->error().Message();
      } else {
        startNewTask(app, **got);
      }
    }
  }
  const Palette& p = ctx.kit->p;
  const bool something = newTaskHasInput(app);
  const int side = ctx.Dp(vs.rec ? kPushToTalkRecording : kPushToTalkCircle);
  Color fill = p.Card2, ink = p.Muted;
  const Icon* ic = &iconMicrophone;
  // The states are tested by priority: a recording about to be cancelled, a running one, a form
  // with input, an empty form. The arrow appears only in the third, where a tap would start the
  // task.
  if (vs.rec && vs.cancel) {
    ink = p.Red;
  } else if (vs.rec) {
    fill = p.Red;
    ink = Color{255, 255, 255, 255};
  } else if (something) {
    fill = p.Fg;
    ink = p.Bg;
    ic = &iconArrowUp;
  }
  // The press area and the accessible button share one tag, so both refer to the same control.
  return semantic(ctx, &vs.tag,
                  {.role = Role::kButton,
                   .name = "Начать задачу",
                   .description = "Нажмите, чтобы начать задачу; удерживайте для записи голоса"},
                  [&](Ctx& sc) {
                    return wsPressArea(sc, &vs.tag, [&](Ctx& c) {
                      c.ops->PushClip(Rect::Of({0, 0}, Size{side, side}));
                      c.ops->Ellipse(Rect::Of({0, 0}, Size{side, side}), fill);
                      const int in = c.Dp(8);
                      c.ops->PushOffset(Point{float(in), float(in)});
                      DrawIcon(c, *ic, side - 2 * in, ink);
                      c.ops->PopOffset();
                      c.ops->PopClip();
                      return Dims{{side, side}};
                    });
                  });
}

Dims newTaskVoiceIndicator(App& app, Ctx& ctx) {
  NewTaskState& nt = newTaskState(app);
  const Palette& p = ctx.kit->p;
  std::string err;
  bool busy;
  {
    std::lock_guard lock(app.mu);
    err = app.newTaskErr;
    busy = nt.busy;
  }
  // One line shows a single state, and the first that applies wins: creation, recording, voice
  // progress, the last error, the idle hint. An old error is thus hidden during a new recording
  // and returns afterwards unless it has been cleared.
  if (busy) return status(ctx, p.Muted, kNewTaskCreating);
  if (nt.voice.rec) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now - nt.voice.recAt).count();
    // Rounds to the nearest second: 1499 ms shows as 0:01 and 1500 ms as 0:02, while 75400 ms
    // becomes 75 and is printed as 1:15.
    const long long whole = (ms + 500) / 1000;
    if (nt.voice.cancel) return status(ctx, p.Muted, "Отпустите — запись будет удалена");
    char line[160];
    std::snprintf(line, sizeof line, "Запись %lld:%02lld · отпустите — задача начнётся, влево — отмена", whole / 60,
                  whole % 60);
    return status(ctx, p.Red, line);
  }
  if (const std::string progress = voiceStatus(app, kNewKey); !progress.empty()) return status(ctx, p.Link, progress);
  if (!err.empty()) return status(ctx, p.Red, err);
  return status(ctx, p.Muted, kNewTaskIdleHint);
}

}  // namespace nolt::ui
