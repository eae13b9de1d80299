// The "Макросы" button of the composer and its popover: the macros of the
// dialogue's project and the global ones, a search, and the insertion that
// puts a macro at the caret and sends the message, refused when the draft
// changed since the popover opened.
#include <algorithm>
#include <mutex>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "core/core.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {

namespace {

constexpr std::string_view kInsertRefused = "Черновик изменился. Выберите место вставки и откройте макросы снова";

std::string lowered(std::string_view s) { return ToLower(s); }

}  // namespace

// Whether a macro may go into this dialogue's composer now: it is not archived, the chat screen is
// shown, and no send, unresolved draft or voice work is under way. It takes app.mu itself, so the
// callers here ask before locking it.
bool textMacroEditable(App& app, const core::Thread* t) {
  if (t == nullptr) return false;
  const std::string key = t->Key();
  if (app.core.Archived.contains(key)) return false;
  if (app.screen != Screen(kScreenChats)) return false;
  ChatState& st = chatState(app);
  {
    std::lock_guard lock(app.mu);
    // A key without an entry counts as not sending; find is used so that asking does not add one.
    if (auto it = st.sending.find(key); it != st.sending.end() && it->second) return false;
    const core::Draft d = draftSnapshotLocked(app, key);
    if (d.Sending || d.Uncertain) return false;
  }
  std::lock_guard lock(app.mu);
  return !voiceBusyLocked(app, key);
}

// Captures the insertion point and the state of the draft at this moment. insertTextMacro later
// compares against them, so whatever is added here to the snapshot needs its counterpart there.
void openTextMacros(App& app, const core::Thread& t) {
  if (!textMacroEditable(app, &t)) return;
  MacroState& m = app.macros;
  const std::string key = t.Key();
  m.target = key;
  m.server = t.ServerID;
  const std::string cwd = std::string(t.Data.Text("cwd"));
  // An empty path is kept to mean "no project", so a missing directory becomes "/". If the path
  // equals the server's GeneralPath it is cleared again, and only global macros are listed.
  m.path = cwd.empty() ? "/" : cwd;
  for (const core::Server& s : app.core.state.Servers) {
    if (s.ID == m.server && s.GeneralPath == m.path) m.path.clear();
  }
  auto pending = std::make_shared<Chan<core::Draft>>(1);
  {
    // One lock covers the text, the selection and the draft's fields, so that they describe the
    // same moment.
    std::lock_guard lock(app.mu);
    m.editor = &app.composer;
    m.text = app.composer.Text();
    m.start = app.composer.SelectionStart();
    m.end = app.composer.SelectionStop();
    const core::Draft d = draftSnapshotLocked(app, key);
    m.draftID = d.ID;
    m.applied = d.Applied;
    m.revision = d.Revision;
    m.changes = d.Changes;
  }
  // The draft is saved first and its reading queued afterwards. The result returns through the
  // channel, and until versionReady has taken it no macro can be inserted.
  saveEditorDraft(app, key, app.composer);
  m.pendingVersion = pending;
  queueDraftMutation(app, [&app, key, pending] {
    (void)pending->TrySend(app.core.Draft(key));
    app.Invalidate();
  });
  m.search.SingleLine = true;
  m.search.SetText("");
  m.pop.open = true;
  m.pop.key = key;
  app.tasks.pop.close();
  app.sub.pop.close();
  app.modelOpen = false;
}

namespace {

// Folds the draft read back after opening into the snapshot, once, without waiting. It is true
// when nothing is pending any more, so callers can ask on every layout.
bool versionReady(MacroState& m) {
  if (!m.pendingVersion) return true;
  auto d = m.pendingVersion->TryRecv();
  if (!d) return false;
  // A draft that had no ID at opening may have gained one through the save. The ID is adopted only
  // if text, Applied and Revision are unchanged; otherwise it stays empty and a draft with an ID
  // is refused.
  if (m.draftID.empty() && d->Text == m.text && d->Applied == m.applied && d->Revision == m.revision) {
    m.draftID = d->ID;
  }
  // Taken over in either case, so the count compared at insertion is the one read after the save
  // made at opening.
  m.changes = d->Changes;
  m.pendingVersion.reset();
  return true;
}

}  // namespace

// Puts the text at the remembered place and submits, or refuses and leaves the composer as it was.
// The popover closes both ways: a refusal tells the user to choose the place and open it again.
bool insertTextMacro(App& app, const std::string& text, Ctx& ctx) {
  MacroState& m = app.macros;
  const bool ready = versionReady(m);
  const core::Thread* t = app.selectedThread();
  // The order matters: t is checked for null before its key is read, and textMacroEditable runs
  // before app.mu is taken below.
  bool ok = ready && t != nullptr && t->Key() == m.target && textMacroEditable(app, t);
  if (ok) {
    std::lock_guard lock(app.mu);
    const core::Draft d = draftSnapshotLocked(app, m.target);
    // Both the draft's identity and counters and the composer's text must match, since the
    // composer can differ from the saved draft.
    ok = m.editor == &app.composer && d.ID == m.draftID && d.Applied == m.applied && d.Revision == m.revision &&
         d.Changes == m.changes && app.composer.Text() == m.text;
  }
  m.pop.close();
  if (!ok) {
    setSendErr(app, kInsertRefused);
    return false;
  }
  const std::string key = m.target;
  {
    std::lock_guard lock(app.mu);
    // The offsets were taken from m.text, which has just been found equal to the composer's text,
    // so they still point at the same place. Restoring them makes a caret moved since the opening
    // irrelevant.
    app.composer.SetCaret(m.start, m.end);
    app.composer.Insert(text);
  }
  // Called with app.mu released, as in openTextMacros, and before submit, so the saved draft
  // already holds the inserted text.
  saveEditorDraft(app, key, app.composer);
  app.th.focusNext = &app.composer;
  ctx.Redraw();
  submit(app, key);
  return true;
}

namespace {

Dims macroRow(App& app, Ctx& ctx, const core::TextMacro& macro, bool insertable) {
  MacroState& m = app.macros;
  // Click and hover state is kept by macro ID, not by position, so it stays with its macro when
  // the search changes the list.
  TextMacroRow& r = m.rows[macro.ID];
  const Palette& p = ctx.kit->p;
  if (r.insert.Clicked(ctx) && insertable) {
    insertTextMacro(app, macro.Text, ctx);
    return Dims{};
  }
  if (r.edit.Clicked(ctx)) {
    editTextMacro(app, macro);
    return Dims{};
  }
  auto body = [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    c.cs.min.h = std::max(c.cs.min.h, c.Dp(40));
    const std::string tip = "Вставить и отправить макрос «" + macro.Title + "»";
    return r.insertTip.Layout(c, desktopTip(tip), [&](Ctx& x) {
      return semantic(x, &r.insert, Semantics{.role = Role::kButton, .name = macro.Title, .description = tip},
                      [&](Ctx& y) {
                        return clickable(y, r.insert, [&](Ctx& z) {
                          const bool hover = r.insert.Hovered(z);
                          auto content = [&](Ctx& w) {
                            return Inset(w, Edges{3, 3, 0, 8}, [&](Ctx& v) {
                              v.cs.min.w = v.cs.max.w;
                              return column(v, 1,
                                            {[&](Ctx& u) {
                                               LabelStyle l = medium(u, macro.Title, p.Fg, 14);
                                               l.maxLines = 1;
                                               return l.Layout(u);
                                             },
                                             [&](Ctx& u) {
                                               LabelStyle l = label(u, macro.Text, p.Muted, 12);
                                               l.maxLines = 2;
                                               return l.Layout(u);
                                             }});
                            });
                          };
                          // The hover surface has no inset, so the text does not shift when the
                          // pointer enters.
                          return hover ? surface(z, p.Card, 8, Edges{}, content) : content(z);
                        });
                      });
    });
  };
  return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(ctx, {Flexed(1,
                                                                     [&](Ctx& c) {
                                                                       // Only the inserting part is blocked; the pencil
                                                                       // beside it keeps working when the draft cannot take
                                                                       // a macro.
                                                                       if (insertable) return body(c);
                                                                       Ctx off = c.Blocked();
                                                                       return body(off);
                                                                     }),
                                                              Rigid([&](Ctx& c) {
                                                                return taskIconButton(
                                                                    c, r.editTip, r.edit, iconPencil,
                                                                    "Редактировать макрос «" + macro.Title + "»", true);
                                                              })});
}

Dims textMacroList(App& app, Ctx& ctx) {
  MacroState& m = app.macros;
  const Palette& p = ctx.kit->p;
  const std::vector<core::TextMacro> macros = app.core.TextMacrosLocked(m.server, m.path);
  const std::string query = lowered(TrimSpace(m.search.Text()));
  // versionReady comes first, so each layout polls for the pending draft even if the composer is
  // not editable. Rows turn insertable in the layout that finds it.
  const bool insertable = versionReady(m) && textMacroEditable(app, app.selectedThread());
  std::vector<Widget> items;
  size_t shown = 0;
  auto section = [&](std::string header, bool project) {
    // Items run from listView after this lambda has returned, so the header is copied; p belongs
    // to the kit's palette and may stay a reference.
    items.push_back([header, &p](Ctx& c) {
      return Inset(c, Edges{0, 6, 0, 0}, [&](Ctx& x) { return medium(x, header, p.Fg, 13).Layout(x); });
    });
    size_t here = 0;
    for (const core::TextMacro& macro : macros) {
      // Skips macros of the other kind: with project true, an empty path is passed over; with
      // project false, a filled one.
      if (macro.ProjectPath.empty() == project) continue;
      // The line break keeps a match from running from the title into the text: "ab" and "cd" are
      // not found by "bc".
      if (!query.empty() && lowered(macro.Title + "\n" + macro.Text).find(query) == std::string::npos) continue;
      ++here;
      items.push_back([&app, macro, insertable](Ctx& c) {
        return Inset(c, Edges{0, 2, 0, 0}, [&](Ctx& x) { return macroRow(app, x, macro, insertable); });
      });
    }
    shown += here;
    // The notice for an empty section is left out during a search; one notice further down then
    // covers both sections.
    if (here == 0 && query.empty()) {
      items.push_back(
          [&p](Ctx& c) { return label(c, "Пока нет макросов. Нажмите «Создать макрос».", p.Muted, 12).Layout(c); });
    }
  };
  if (!m.path.empty()) section("Проект: " + app.core.ProjectTitle(m.server, m.path), true);
  section("Общие · все проекты", false);
  if (m.path.empty()) {
    items.push_back([&p](Ctx& c) {
      return label(c, "Диалог без проекта — доступны только общие макросы.", p.Muted, 12).Layout(c);
    });
  }
  if (shown == 0 && !query.empty()) {
    items.push_back(
        [&p](Ctx& c) { return label(c, "Ничего не найдено. Измените поисковый запрос.", p.Muted, 12).Layout(c); });
  }
  return listView(ctx, m.list, items.size(), [&](Ctx& c, size_t i) { return items[i](c); });
}

Dims textMacrosPanel(App& app, Ctx& ctx) {
  MacroState& m = app.macros;
  const Palette& p = ctx.kit->p;
  if (m.close.Clicked(ctx)) {
    m.pop.close();
    app.th.focusTag = &m.button;
    return Dims{};
  }
  if (m.create.Clicked(ctx)) {
    // A blank macro has no ID, so editTextMacro gives it the popover's project.
    editTextMacro(app, core::TextMacro{});
    return Dims{};
  }
  ctx.cs.min = ctx.cs.max;
  // The list is the one flexed child: heading, search field, hint and button keep their heights,
  // and the list gets what remains.
  return Flex{Axis::kVertical}.Layout(
      ctx,
      {Rigid([&](Ctx& c) {
         c.cs.min.w = c.cs.max.w;
         return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
             c, {Flexed(1, [&](Ctx& x) { return medium(x, "Макросы", p.Fg, 17).Layout(x); }), Rigid([&](Ctx& x) {
                   return taskIconButton(x, m.closeTip, m.close, iconCross, "Закрыть макросы", true);
                 })});
       }),
       Rigid([](Ctx& c) { return Spacer(c, 0, 8); }),
       Rigid([&](Ctx& c) { return textMacroField(c, m.search, "Найти макрос", true); }),
       Rigid([](Ctx& c) { return Spacer(c, 0, 8); }), Flexed(1, [&](Ctx& c) { return textMacroList(app, c); }),
       Rigid([](Ctx& c) { return Spacer(c, 0, 8); }), Rigid([&](Ctx& c) {
         return label(c, "Нажмите на макрос — вставим в курсор и сразу отправим сообщение.", p.Muted, 12).Layout(c);
       }),
       Rigid([](Ctx& c) { return Spacer(c, 0, 8); }),
       Rigid([&](Ctx& c) { return textMacroButton(c, m.create, "+ Создать макрос", false, false); })});
}

}  // namespace

Dims textMacrosButton(App& app, Ctx& ctx, const core::Thread& t) {
  MacroState& m = app.macros;
  const bool editable = textMacroEditable(app, &t);
  if (editable && m.button.Clicked(ctx)) {
    if (m.pop.open) {
      m.pop.close();
      app.th.focusTag = &m.button;
    } else {
      openTextMacros(app, t);
      app.th.focusNext = &m.search;
    }
  }
  auto draw = [&](Ctx& c) {
    return pointerArea(c, &m.pop.anchor, [&](Ctx& x) {
      return menuPillButton(x, m.button, iconSquareList, "Макросы", "Макросы", nullptr, m.pop.open);
    });
  };
  // When not editable the button is still drawn, but blocked, and its clicks are not acted on
  // above.
  if (editable) return draw(ctx);
  Ctx off = ctx.Blocked();
  return draw(off);
}

void layoutTextMacrosPopover(App& app, Ctx& ctx, int available) {
  MacroState& m = app.macros;
  // The popover stays hidden while the macro form exists, even if it is marked open.
  if (!m.pop.open || m.form) return;
  const int w = std::min(ctx.Dp(510), ctx.cs.max.w);
  const int h = std::min(available - ctx.Dp(8), ctx.Dp(432));
  if (w <= 0 || h <= 0) return;
  // With 400 px available at 1 px per dp, the panel is 392 high and starts at -400, ending 8 px
  // above this point. The lambda takes only app, because it runs after the frame, when these
  // locals are gone.
  deferAt(ctx, {0, float(-(h + ctx.Dp(8)))}, Constraints::Exact({w, h}),
          [&app](Ctx& c) { return popoverPanel(c, app.macros.pop, [&](Ctx& x) { return textMacrosPanel(app, x); }); });
}

}  // namespace nolt::ui
