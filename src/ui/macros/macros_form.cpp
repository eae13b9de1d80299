// The macro editor: a modal card with the title, the scope and the text,
// the save and delete on a background task, and the two questions (unsaved
// changes, delete).
#include <mutex>

#include "base/text/strings.h"
#include "core/core.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"

namespace nolt::ui {

// The outline is a Muted surface showing 1 dp around a Panel one, hence the radii 8 and 7. The
// editor's address doubles as the tag of its semantics, and SingleLine is set again on every
// layout, so the argument wins over what the editor held.
Dims textMacroField(Ctx& ctx, Editor& editor, std::string_view hint, bool single_line) {
  const Palette& p = ctx.kit->p;
  editor.SingleLine = single_line;
  focusIfRequested(ctx, editor);
  return surface(ctx, p.Muted, 8, Edges::All(1), [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return surface(c, p.Panel, 7, Edges::All(10), [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      if (!single_line) {
        // The limits are meant for the whole box, 110 to 180 dp, so 22 dp come off for the two
        // insets (1 + 10 above and below): the editor itself gets 88 to 158 dp.
        x.cs.min.h = std::max(x.cs.min.h, x.Dp(110) - x.Dp(22));
        x.cs.max.h = std::min(x.cs.max.h, x.Dp(180) - x.Dp(22));
      }
      LabelStyle style = label(x, "", p.Fg, 14);
      LabelStyle hint_style = label(x, hint, p.Muted, 14);
      return semantic(x, &editor, editorSemantics(editor, std::string(hint)),
                      [&](Ctx& y) { return editor.Layout(y, style, hint_style, y.cs.min.h); });
    });
  });
}

Dims textMacroButton(Ctx& ctx, Clickable& click, std::string_view text, bool primary, bool danger) {
  const Dims d = button(ctx, click, text, primary, danger);
  // The ring needs the size that the button reports, so it is drawn after the button.
  if (wsFocused(ctx, click)) wsFocusRing(ctx, d.size);
  return d;
}

// Opens the form on a stored macro, or on a new one when the ID is empty. It takes its server and
// path from the popover's state, which openTextMacros must have filled.
void editTextMacro(App& app, core::TextMacro macro) {
  MacroState& m = app.macros;
  // A new macro starts in the popover's project, if there is one. This has to precede the copy
  // into original: an untouched form then compares equal to it and closes without a question.
  if (macro.ID.empty() && !m.path.empty()) {
    macro.ServerID = m.server;
    macro.ProjectPath = m.path;
  }
  auto f = std::make_shared<TextMacroForm>();
  f->original = macro;
  // Copied, so that a later openTextMacros for another dialogue does not move the project choice
  // of a form already made.
  f->server = m.server;
  f->path = m.path;
  f->project = !macro.ProjectPath.empty();
  f->title.SingleLine = true;
  f->title.SetText(macro.Title);
  f->text.SetText(macro.Text);
  m.form = f;
  m.pop.close();
  app.th.focusNext = &f->title;
}

// Starts from the original, so the ID and whatever else the form does not edit carry through. A
// global macro is one whose server and project path are both empty.
core::TextMacro textMacroValue(const TextMacroForm& f) {
  core::TextMacro m = f.original;
  m.Title = f.title.Text();
  m.Text = f.text.Text();
  m.ServerID = f.project ? f.server : "";
  m.ProjectPath = f.project ? f.path : "";
  return m;
}

// Goes back one step per call: from the delete or unsaved question to the form, from an unchanged
// form to closed, from a changed form to the unsaved question. While a save or delete runs it does
// nothing.
void closeTextMacroForm(App& app, Ctx&) {
  MacroState& m = app.macros;
  if (!m.form || m.form->busy) return;
  TextMacroForm& f = *m.form;
  if (f.deleting) {
    f.deleting = false;
  } else if (f.unsaved) {
    f.unsaved = false;
  } else if (textMacroValue(f) == f.original) {
    m.form.reset();
    app.th.focusTag = &m.button;
  } else {
    f.unsaved = true;
  }
}

// Checks the fields and starts the work; pollTextMacroForm picks up the outcome. Deletion skips
// the checks, so a macro can be deleted even after its fields were emptied.
void saveTextMacroForm(App& app, TextMacroForm& f, bool remove, bool close_after_save) {
  if (f.busy) return;
  const core::TextMacro m = textMacroValue(f);
  f.titleErr.clear();
  f.textErr.clear();
  if (!remove) {
    if (TrimSpace(m.Title).empty()) f.titleErr = "Введите название макроса";
    if (TrimSpace(m.Text).empty()) f.textErr = "Введите текст макроса";
    if (!f.titleErr.empty() || !f.textErr.empty()) {
      // The field errors are drawn by the form and not by the question, so the question has to go
      // for them to be seen. Focus moves to the title first if both fields are blank.
      f.unsaved = false;
      app.th.focusNext = f.titleErr.empty() ? &f.text : &f.title;
      return;
    }
  }
  // Set before the task starts: from here a second save, closing and input to the form are refused
  // until pollTextMacroForm clears it or drops the form.
  f.busy = true;
  f.err.clear();
  f.closeAfterSave = close_after_save;
  f.result = std::make_shared<Chan<Status>>(1);
  // The task holds its own copies of the macro and of the channel pointer, so it touches no form
  // state and the channel outlives the form if need be. Invalidate follows the send, so the layout
  // it asks for can find the result.
  app.Go([&app, m, remove, out = f.result] {
    Status st = remove ? app.core.DeleteTextMacro(m.ID) : app.core.SaveTextMacro(m);
    (void)out->TrySend(std::move(st));
    app.Invalidate();
  });
}

void pollTextMacroForm(App& app, Ctx&) {
  MacroState& m = app.macros;
  if (!m.form || !m.form->busy || !m.form->result) return;
  // Does not wait: without a result yet, the form stays busy and the next call looks again.
  auto got = m.form->result->TryRecv();
  if (!got) return;
  TextMacroForm& f = *m.form;
  f.busy = false;
  // A failure keeps the form and its edits, and drops either question so that the error, drawn
  // only by the form, shows.
  if (!*got) {
    f.err = got->error().Message();
    f.unsaved = false;
    f.deleting = false;
    return;
  }
  // Read before the reset, which may free the form that f refers to. Saving from the form and
  // deleting lead back to the list; saving from the unsaved question only closes.
  const bool reopen = !f.closeAfterSave;
  m.form.reset();
  if (reopen) {
    const core::Thread* t = app.selectedThread();
    if (t != nullptr && t->Key() == m.target) {
      // Opened directly rather than through openTextMacros, so the caret and draft captured at the
      // first opening still decide whether an insertion is accepted. They belong to one dialogue,
      // hence the check that it is still selected.
      m.pop.open = true;
      m.pop.key = m.target;
    }
  }
  app.th.focusTag = &m.button;
}

namespace {

std::string scopeText(App& app, const std::string& server, const std::string& path) {
  return path.empty() ? "Все проекты" : "Проект: " + app.core.ProjectTitle(server, path);
}

// Draws the delete question if deleting is set, otherwise the unsaved one. Clicks are handled
// before the rows are built, and the form may be gone after discarding, so that path returns at
// once.
Dims confirmation(App& app, TextMacroForm& f, Ctx& ctx) {
  MacroState& m = app.macros;
  if (f.keep.Clicked(ctx)) {
    f.unsaved = false;
    f.deleting = false;
  }
  if (f.discard.Clicked(ctx)) {
    m.form.reset();
    app.th.focusTag = &m.button;
    return Dims{};
  }
  if (f.save.Clicked(ctx)) saveTextMacroForm(app, f, false, true);
  if (f.confirmRemove.Clicked(ctx)) saveTextMacroForm(app, f, true, false);
  const Palette& p = ctx.kit->p;
  std::vector<Widget> rows;
  auto text = [&](std::string s, float sp, Color c) {
    // Captured by value, because the row runs in column below, when the arguments of this lambda
    // no longer exist.
    rows.push_back([s, sp, c](Ctx& x) { return label(x, s, c, sp).Layout(x); });
  };
  if (f.deleting) {
    rows.push_back([&](Ctx& x) { return medium(x, "Удалить макрос?", p.Fg, 19).Layout(x); });
    // The delete question names the macro as stored, whatever was typed since; the save question
    // shows the edited title and scope.
    text(f.original.Title, 14, p.Fg);
    text(scopeText(app, f.original.ServerID, f.original.ProjectPath), 12, p.Muted);
    text("Удаление нельзя отменить.", 12, p.Muted);
    rows.push_back([&](Ctx& x) { return textMacroButton(x, f.confirmRemove, "Удалить", false, true); });
    rows.push_back([&](Ctx& x) { return textMacroButton(x, f.keep, "Отмена", false, false); });
  } else {
    rows.push_back([&](Ctx& x) { return medium(x, "Сохранить изменения?", p.Fg, 19).Layout(x); });
    text(f.title.Text(), 14, p.Fg);
    text(scopeText(app, f.server, f.project ? f.path : ""), 12, p.Muted);
    rows.push_back([&](Ctx& x) { return textMacroButton(x, f.save, "Сохранить", true, false); });
    rows.push_back([&](Ctx& x) { return textMacroButton(x, f.discard, "Не сохранять", false, false); });
    rows.push_back([&](Ctx& x) { return textMacroButton(x, f.keep, "Продолжить редактирование", false, false); });
  }
  return column(ctx, 12, rows);
}

Dims formContent(App& app, TextMacroForm& f, Ctx& ctx) {
  if (f.unsaved || f.deleting) return confirmation(app, f, ctx);
  if (f.cancel.Clicked(ctx)) {
    closeTextMacroForm(app, ctx);
    return Dims{};
  }
  if (f.save.Clicked(ctx)) saveTextMacroForm(app, f, false, false);
  if (f.remove.Clicked(ctx)) f.deleting = true;
  if (f.projectBtn.Clicked(ctx) && !f.path.empty()) f.project = true;
  if (f.globalBtn.Clicked(ctx)) f.project = false;
  // Asked again after the clicks, so that pressing the delete button brings up its question in the
  // same layout.
  if (f.unsaved || f.deleting) return confirmation(app, f, ctx);
  const Palette& p = ctx.kit->p;
  const bool editing = !f.original.ID.empty();
  // The rows capture locals by reference, which holds because column lays them out before this
  // function returns.
  std::vector<Widget> rows;
  rows.push_back([&](Ctx& x) { return medium(x, editing ? "Изменить макрос" : "Создать макрос", p.Fg, 20).Layout(x); });
  rows.push_back([&](Ctx& x) { return label(x, "Название", p.Fg, 14).Layout(x); });
  rows.push_back([&](Ctx& x) {
    std::vector<Widget> block{[&](Ctx& y) { return textMacroField(y, f.title, "Название макроса", true); }};
    if (!f.titleErr.empty()) block.push_back([&](Ctx& y) { return label(y, f.titleErr, p.Red, 13).Layout(y); });
    return column(x, 4, block);
  });
  rows.push_back([&](Ctx& x) { return label(x, "Доступен в", p.Fg, 14).Layout(x); });
  rows.push_back([&](Ctx& x) {
    std::vector<Widget> block;
    if (!f.path.empty()) {
      block.push_back([&](Ctx& y) {
        const std::string t = std::string(f.project ? "✓ " : "") + "Проект: " + app.core.ProjectTitle(f.server, f.path);
        return textMacroButton(y, f.projectBtn, t, f.project, false);
      });
    }
    block.push_back([&](Ctx& y) {
      return textMacroButton(y, f.globalBtn, std::string(f.project ? "" : "✓ ") + "Все проекты", !f.project, false);
    });
    return column(x, 6, block);
  });
  rows.push_back([&](Ctx& x) {
    return label(x, "Общие макросы доступны во всех проектах и серверах этого клиента.", p.Muted, 12).Layout(x);
  });
  rows.push_back([&](Ctx& x) { return label(x, "Текст", p.Fg, 14).Layout(x); });
  rows.push_back([&](Ctx& x) {
    std::vector<Widget> block{[&](Ctx& y) { return textMacroField(y, f.text, "Текст макроса", false); }};
    if (!f.textErr.empty()) block.push_back([&](Ctx& y) { return label(y, f.textErr, p.Red, 13).Layout(y); });
    return column(x, 4, block);
  });
  if (!f.err.empty()) rows.push_back([&](Ctx& x) { return label(x, f.err, p.Red, 13).Layout(x); });
  if (f.busy) rows.push_back([&](Ctx& x) { return label(x, "Сохранение…", p.Muted, 12).Layout(x); });
  rows.push_back([&](Ctx& x) {
    x.cs.min.w = x.cs.max.w;
    std::vector<FlexChild> kids;
    if (editing) {
      kids.push_back(
          Rigid([&](Ctx& y) { return taskIconButton(y, f.removeTip, f.remove, iconTrash, "Удалить макрос", true); }));
    }
    // An empty child that takes the spare width and so pushes the buttons to the right, with or
    // without the delete icon at the left.
    kids.push_back(Flexed(1, [](Ctx& y) { return Dims{{y.cs.max.w, 0}}; }));
    kids.push_back(Rigid([&](Ctx& y) { return textMacroButton(y, f.cancel, "Отмена", false, false); }));
    kids.push_back(Rigid([](Ctx& y) { return Spacer(y, 8, 0); }));
    kids.push_back(
        Rigid([&](Ctx& y) { return textMacroButton(y, f.save, editing ? "Сохранить" : "Создать", true, false); }));
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(x, kids);
  });
  return column(ctx, 10, rows);
}

}  // namespace

Dims textMacroFormLayer(App& app, Ctx& ctx) {
  // Holds the form for the whole layout: closing and discarding reset app.macros.form while f is
  // still in use further up the call chain.
  std::shared_ptr<TextMacroForm> keep = app.macros.form;
  if (!keep) return Dims{ctx.cs.min};
  TextMacroForm& f = *keep;
  const Size window = ctx.cs.max;
  // The window-wide block lies beneath the form, so that it holds back the
  // layers below and the form's own controls above it take the pointer.
  ctx.ops->AddArea(Rect::Of({0, 0}, window), &f.block, ctx.disabled ? kAreaDisabled : 0);
  ctx.cs.min = window;
  return Stack(ctx, Direction::kCenter, {Expanded([&](Ctx& x) { return Dims{x.cs.min}; }), Stacked([&](Ctx& x) {
                                           x.cs.min = {0, 0};
                                           // At 1 px per dp, a window 500 px wide gives a card of
                                           // 468, and one 1000 px wide stops at 620.
                                           x.cs.max.w = std::min(x.cs.max.w - x.Dp(32), x.Dp(620));
                                           x.cs.max.h = std::max(0, x.cs.max.h - x.Dp(32));
                                           return surface(x, x.kit->p.Panel, 12, Edges::All(20), [&](Ctx& y) {
                                             y.cs.min.w = y.cs.max.w;
                                             if (!f.busy) return formContent(app, f, y);
                                             // While busy the same content is drawn in a blocked
                                             // context, so the fields cannot drift from the copy
                                             // being saved.
                                             Ctx off = y.Blocked();
                                             return formContent(app, f, off);
                                           });
                                         })});
}

}  // namespace nolt::ui
