// The slash menu: the rows matching the composer's command, the reasons a
// row cannot run, the keys, the actions it opens and its card.
#include <algorithm>
#include <mutex>

#include "base/text/strings.h"
#include "core/core.h"
#include "ui/tasks/tasks_form.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/handoff/handoff_records.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {

namespace {

constexpr std::string_view kActionOrder[] = {"compact", "review", "model", "reasoning", "status",
                                             "skills",  "fork",   "goal",  "mcp",       "fast"};

// The rank is the position in kActionOrder; an action not listed gets 10, one past "fast" at 9,
// and so sorts after all the listed ones.
size_t actionRank(const std::string& action) {
  for (size_t i = 0; i < std::size(kActionOrder); ++i) {
    if (kActionOrder[i] == action) return i;
  }
  return std::size(kActionOrder);
}

bool sendInFlight(App& app, const std::string& key) {
  ChatState& st = chatState(app);
  std::lock_guard lock(app.mu);
  auto it = st.sending.find(key);
  return it != st.sending.end() && it->second;
}

std::string selectedKey(App& app) {
  std::lock_guard lock(app.mu);
  return app.selected;
}

}  // namespace

// Gives an empty string when the composer holds another key, so one dialogue's text is not read as
// a command of another.
std::string slashEditorText(App& app, const std::string& key) {
  ChatState& st = chatState(app);
  std::lock_guard lock(app.mu);
  return st.composerKey == key ? app.composer.Text() : std::string();
}

// Brings the menu in line with the composer. It is called from key handling, submission and layout
// alike, so repeated calls with the same key and text must not reset the selection, the message or
// a dismissal.
void syncSlashMenu(App& app, const std::string& key) {
  SlashState& s = app.slash;
  const std::string text = slashEditorText(app, key);
  if (!s.loaded) {
    // Set before parsing, so a catalog that fails is not parsed again; its error stays in
    // catalogError and is shown instead of rows.
    s.loaded = true;
    auto parsed = core::ParseSlashCatalog(core::BuiltinSlashCatalog());
    if (parsed) {
      s.catalog = std::move(*parsed);
    } else {
      s.catalogError = parsed.error().Message();
    }
  }
  if (s.key != key || s.text != text) {
    s.key = key;
    s.text = text;
    // Any edit forgets the dismissal, so a menu closed by the user opens again once the text
    // changes and is still a command.
    s.dismissed.clear();
    s.message.clear();
    s.selected = 0;
    s.list.scroll = 0;
    s.open = core::SlashInput(text).is_command;
    if (key == core::kNewTaskKey) {
      s.scope = {};
      // A new task has no dialogue to capture. The scope error then serves as the reason why wired
      // rows cannot run, while the menu itself still opens.
      s.scopeError = std::string(kSlashNewTask);
    } else {
      auto scope = app.core.CaptureSlashScopeLocked(key);
      s.scope = scope ? *scope : core::SlashScope{};
      s.scopeError = scope ? "" : scope.error().Message();
      if (scope) {
        // Compares with the selection at the time of the call, under app.mu, so a captured scope
        // can tell later that the user has moved to another dialogue.
        s.scope.Current = [&app, key] {
          std::lock_guard lock(app.mu);
          return app.selected == key;
        };
      }
    }
  }
  filterSlashRows(app);
}

// Rebuilds the rows from s.text and s.reference, so it must follow a change of either. Text that
// is no command also closes the menu.
void filterSlashRows(App& app) {
  SlashState& s = app.slash;
  s.rows.clear();
  const core::SlashText slash = core::SlashInput(s.text);
  if (!slash.is_command) {
    s.open = false;
    return;
  }
  for (const core::SlashCommand& row : s.catalog.Commands) {
    // Outside the reference view, commands without an action here are left out.
    if (!s.reference && !row.Wired()) continue;
    if (row.Matches(slash.command)) s.rows.push_back(row);
  }
  if (!s.reference) {
    // The sort is stable, so rows of equal rank, such as one action offered by several providers,
    // keep the catalog's order. The reference view keeps that order throughout.
    std::stable_sort(s.rows.begin(), s.rows.end(), [](const core::SlashCommand& a, const core::SlashCommand& b) {
      return actionRank(a.Action) < actionRank(b.Action);
    });
  }
  // Keeps the selection on a valid row: with index 4 selected and 2 rows left it becomes 1, and
  // with none it becomes 0.
  if (s.selected >= s.rows.size()) s.selected = s.rows.empty() ? 0 : s.rows.size() - 1;
}

// Returns the first obstacle, or an empty string if the row can run. An unwired row gives its own
// reason before the scope is looked at, since changing the dialogue would not help it.
std::string slashReason(App& app, const core::SlashCommand& row) {
  SlashState& s = app.slash;
  if (runtimeHandoffPending(app, s.key)) return std::string(kSlashHandoff);
  if (!row.Wired()) return row.Reason.empty() ? std::string(kSlashReferenceOnly) : row.Reason;
  if (!s.scopeError.empty()) return s.scopeError;
  if (selectedKey(app) != s.key) return std::string(kSlashDialogueChanged);
  if (sendInFlight(app, s.key)) return std::string(kSlashSending);
  return app.core.SlashActionReasonLocked(s.scope, row);
}

void handleSlashKeys(App& app, const std::string& key, Ctx& ctx) {
  if (runtimeHandoffPending(app, key)) return;
  syncSlashMenu(app, key);
  SlashState& s = app.slash;
  // Returns before taking any keys, so with the menu closed the arrows are left to others.
  if (!s.open || ctx.input == nullptr || ctx.disabled) return;
  // Both counts are taken before the check for rows, so an open menu without matches still
  // swallows the arrows.
  const int up = ctx.input->TakeKeyPresses(Key::kUp, 0);
  const int down = ctx.input->TakeKeyPresses(Key::kDown, 0);
  if (s.rows.empty()) return;
  const size_t n = s.rows.size();
  // The index is unsigned, so n is added before subtracting: from row 0 of 5, (0 + 5 - 1) % 5
  // gives 4.
  for (int i = 0; i < up; ++i) s.selected = (s.selected + n - 1) % n;
  for (int i = 0; i < down; ++i) s.selected = (s.selected + 1) % n;
  if (up + down > 0) {
    s.list.scroll = -1;  // the card scrolls the selected row to the top
    ctx.Redraw();
  }
}

void dismissSlash(App& app) {
  app.slash.open = false;
  // The text is remembered so that interceptSlash can tell a menu closed on purpose from one that
  // was not open.
  app.slash.dismissed = app.slash.text;
}

// True means the submission has been dealt with here and must not go on as an ordinary message.
// Once the text is a command every path returns true, even if nothing could be run; sending it
// literally goes through the menu's button.
bool interceptSlash(App& app, const std::string& key) {
  if (!core::SlashInput(slashEditorText(app, key)).is_command) return false;
  syncSlashMenu(app, key);
  SlashState& s = app.slash;
  // The dismissed text is neither run nor sent: the user gets a notice and the menu stays closed.
  if (!s.open && s.text == s.dismissed) {
    setSendErr(app, kSlashDismissed);
    return true;
  }
  s.open = true;
  if (!s.catalogError.empty()) {
    s.message = s.catalogError;
    return true;
  }
  if (!s.rows.empty()) {
    openSlashAction(app, s.rows[s.selected]);
    return true;
  }
  // No row matches. Text after the command selects the message about arguments; without it the
  // command is reported as unknown.
  s.message = std::string(s.catalog.Exact(s.text).args.empty() ? kSlashUnknown : kSlashFormArgs);
  return true;
}

// Runs the checks in turn; a failed one leaves its message in the open menu and changes nothing
// else. Only when the action was opened does control reach dismissSlash at the end.
void openSlashAction(App& app, const core::SlashCommand& row) {
  SlashState& s = app.slash;
  // The composer may have changed since the rows were matched, and the command would then belong
  // to a text no longer there.
  if (slashEditorText(app, s.key) != s.text) {
    s.message = std::string(kSlashDraftChanged);
    return;
  }
  if (!s.catalog.Exact(s.text).args.empty()) {
    s.message = std::string(kSlashArgs);
    return;
  }
  if (const std::string reason = slashReason(app, row); !reason.empty()) {
    s.message = row.Name + " · " + row.Provider + ": " + reason;
    return;
  }
  if (!app.core.Threads.contains(s.key)) {
    s.message = std::string(kSlashNoDialogue);
    return;
  }
  // A copy of its own, because the next change of key or text makes syncSlashMenu overwrite
  // s.scope while the opened form may still need this one.
  auto scope = std::make_shared<core::SlashScope>(s.scope);
  if (row.Action == "model" || row.Action == "reasoning") {
    app.modelOpen = true;
    modelMenuState(app).preview.reset();
    s.modelScope = scope;
    const std::string server = scope->ServerID;
    // The menu opens at once and the models load in the background. The result is dropped, but a
    // redraw is asked for on failure as well.
    app.Go([&app, server] {
      (void)app.core.LoadModels(server);
      app.Invalidate();
    });
  } else {
    // The task side is tried only if the workspace did not take the action; if neither does, the
    // menu stays open with a message.
    if (!openWorkspaceSlash(app, row.Action, s.key, scope) && !openTaskSlash(app, row.Action, s.key, scope)) {
      s.message = std::string(kSlashReferenceOnly);
      return;
    }
  }
  dismissSlash(app);
}

// The obstacle for a form opened from the menu, checked against the scope captured then and not
// the menu's present one. A null scope means there is nothing to check.
std::string slashFormReason(App& app, const core::SlashScope* scope) {
  if (scope == nullptr) return {};
  if (selectedKey(app) != scope->Key) return std::string(kSlashDialogueChanged);
  if (runtimeHandoffPending(app, scope->Key)) return std::string(kSlashHandoff);
  if (sendInFlight(app, scope->Key)) return std::string(kSlashSending);
  auto st = app.core.ValidateSlashScopeLocked(*scope);
  return st ? "" : st.error().Message();
}

// Unlike slashFormReason it does not look at a send in progress, and it calls ValidateSlashScope
// instead of the Locked variant. A null scope passes.
Status validateSlashWorker(App& app, const core::SlashScope* scope) {
  if (scope == nullptr) return Ok();
  if (selectedKey(app) != scope->Key) return Fail(std::string(kSlashDialogueChanged));
  if (runtimeHandoffPending(app, scope->Key)) return Fail(std::string(kSlashHandoff));
  return app.core.ValidateSlashScope(*scope);
}

// [SECTION] The card

Dims slashTab(Ctx& ctx, Clickable& click, std::string_view text, bool selected) {
  Semantics sem{.role = Role::kButton, .name = std::string(text), .states = uint16_t(selected ? kStateSelected : 0)};
  return semantic(ctx, &click, sem, [&](Ctx& c) {
    const Dims d = outlinedPill(c, click, selected, Edges::Sym(5, 11),
                                [&](Ctx& x) { return label(x, text, x.kit->p.Fg, 12).Layout(x); });
    if (wsFocused(c, click)) wsFocusRing(c, d.size);
    return d;
  });
}

namespace {

Dims slashCommandRow(App& app, Ctx& ctx, size_t index, const core::SlashCommand& cmd) {
  SlashState& s = app.slash;
  Clickable& click = s.buttons[cmd.ID];
  const bool selected = index == s.selected;
  const std::string reason = slashReason(app, cmd);
  const Palette& p = ctx.kit->p;
  std::string description = cmd.Description;
  // A row that cannot run is still shown and clickable; the reason joins its description, and
  // choosing it puts the reason in the menu's message.
  if (!reason.empty()) description += " · " + reason;
  auto content = [&](Ctx& z) {
    return Inset(z, Edges::All(10), [&](Ctx& w) {
      w.cs.min.w = w.cs.max.w;
      return column(w, 3,
                    {[&](Ctx& v) {
                       return row(v, 8,
                                  {[&](Ctx& u) { return mono(u, cmd.Name, p.Fg).Layout(u); },
                                   [&](Ctx& u) { return wsBadge(cmd.Provider, p.Accent)(u); }});
                     },
                     [&](Ctx& v) {
                       LabelStyle l = label(v, description, p.Muted, 12);
                       l.maxLines = 2;
                       return l.Layout(v);
                     }});
    });
  };
  return Inset(ctx, Edges::All(3), [&](Ctx& c) {
    Semantics sem{.role = Role::kButton,
                  .name = cmd.Name + " · " + cmd.Provider,
                  .description = cmd.Description + " " + reason,
                  .states = uint16_t(selected ? kStateSelected : 0)};
    return semantic(c, &click, sem, [&](Ctx& x) {
      const Dims d = clickable(x, click, [&](Ctx& y) {
        y.cs.min.w = y.cs.max.w;
        if (!selected) return content(y);
        return surface(y, p.Accent, 8, Edges::All(1), [&](Ctx& z) { return surface(z, p.Card2, 7, Edges{}, content); });
      });
      if (wsFocused(x, click)) wsFocusRing(x, d.size);
      return d;
    });
  });
}

struct Footer {
  Recording rec;
};

// Recorded ahead of the menu because slashComposerLayout needs its height to divide the space. The
// 32 dp are the card's side insets, 16 + 16.
Footer recordSlashFooter(App& app, Ctx& ctx) {
  Ctx c = ctx;
  c.cs.min = {0, 0};
  c.cs.max.w = std::max(0, ctx.cs.max.w - ctx.Dp(32));
  Footer f;
  f.rec = Record(c, [&](Ctx& x) { return taskButton(x, app.slash.literal, nullptr, "Отправить как текст", 0, true); });
  return f;
}

void sendLiteral(App& app, const std::string& key) {
  if (key == core::kNewTaskKey) {
    startNewTaskWithChoice(app, "", true);
    return;
  }
  submitWithChoice(app, key, true);
}

// Handles the clicks first and draws from the state they leave. An empty size means the menu has
// closed.
Dims slashMenuPanel(App& app, Ctx& ctx, const std::string& key, const Footer& footer) {
  SlashState& s = app.slash;
  syncSlashMenu(app, key);
  if (!s.open) return Dims{};
  if (s.close.Clicked(ctx)) {
    dismissSlash(app);
    return Dims{};
  }
  // Both are read before either is used, so no click is left behind; if both came, the reference
  // view wins.
  const bool to_available = s.available.Clicked(ctx), to_reference = s.all.Clicked(ctx);
  if (to_available || to_reference) {
    s.reference = to_reference;
    s.selected = 0;
    s.message.clear();
    filterSlashRows(app);
  }
  // Sends only if the composer still holds the text the menu was built for.
  if (s.literal.Clicked(ctx) && slashEditorText(app, key) == s.text) {
    dismissSlash(app);
    sendLiteral(app, key);
    return Dims{};
  }
  for (size_t i = 0; i < s.rows.size(); ++i) {
    if (s.buttons[s.rows[i].ID].Clicked(ctx)) {
      s.selected = i;
      // Copied, so the action does not depend on an element of s.rows while the menu's state
      // changes.
      const core::SlashCommand row = s.rows[i];
      openSlashAction(app, row);
      break;
    }
  }
  // An action that opened has dismissed the menu, so there is nothing left to draw.
  if (!s.open) return Dims{};
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges{0, 8, 0, 0}, [&](Ctx& c) {
    return card(c, [&](Ctx& inner) {
      std::vector<std::function<Dims(Ctx&)>> items;
      items.push_back([&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
            x, {Flexed(1, [&](Ctx& y) { return medium(y, "Команды", p.Fg, 14).Layout(y); }), Rigid([&](Ctx& y) {
                  return s.closeTip.Layout(y, desktopTip("Закрыть команды"), [&](Ctx& z) {
                    return iconBtn(z, s.close, iconCross, p.Muted, "Закрыть команды");
                  });
                })});
      });
      items.push_back([&](Ctx& x) {
        return row(x, 8,
                   {[&](Ctx& y) { return slashTab(y, s.available, "Доступные", !s.reference); },
                    [&](Ctx& y) { return slashTab(y, s.all, "Справочник", s.reference); }});
      });
      if (!s.catalogError.empty()) {
        items.push_back([&](Ctx& x) { return label(x, s.catalogError, p.Red, 12).Layout(x); });
      } else if (s.rows.empty()) {
        items.push_back([&](Ctx& x) {
          return label(x, "Команда не найдена в этом разделе. Проверьте справочник или отправьте строку как текст.",
                       p.Muted, 12)
              .Layout(x);
        });
      } else {
        for (size_t i = 0; i < s.rows.size(); ++i) {
          items.push_back([&app, i](Ctx& x) { return slashCommandRow(app, x, i, app.slash.rows[i]); });
        }
      }
      if (!s.message.empty()) items.push_back([&](Ctx& x) { return label(x, s.message, p.Amber, 12).Layout(x); });
      items.push_back([&](Ctx& x) {
        return label(x, "↑↓ — выбор · Enter — открыть действие · Esc — закрыть", p.Muted, 11).Layout(x);
      });
      // Keys scroll the selected row to the top (its position is its index
      // plus the header and the tabs).
      if (s.list.scroll < 0) {
        float top = 0;
        Ctx probe = inner;
        probe.cs.min = {inner.cs.max.w, 0};
        // With row 3 selected this adds up items 0 to 4: header, tabs and rows 0 to 2. The 6 dp
        // must equal the spacer under each list item below, or the scroll position drifts.
        for (size_t i = 0; i < s.selected + 2 && i < items.size(); ++i) {
          top += float(Record(probe, items[i]).dims.size.h + inner.Dp(6));
        }
        s.list.scroll = top;
      }
      return Flex{Axis::kVertical}.Layout(
          inner, {Flexed(1,
                         [&](Ctx& x) {
                           // The share left by the gap and the footer below.
                           return listView(x, s.list, items.size(), [&](Ctx& y, size_t i) {
                             return Flex{Axis::kVertical}.Layout(
                                 y, {Rigid(items[i]), Rigid([](Ctx& z) { return Spacer(z, 0, 6); })});
                           });
                         }),
                  Rigid([](Ctx& x) { return Spacer(x, 0, 6); }), Rigid([&](Ctx& x) {
                    Place(x, footer.rec, {0, 0});
                    return footer.rec.dims;
                  })});
    });
  });
}

}  // namespace

// Measures in the order footer, composer, menu, since each limit depends on the size before it,
// and then places the menu above the composer.
Dims slashComposerLayout(App& app, Ctx& ctx, const std::string& key, const Widget& composer) {
  syncSlashMenu(app, key);
  if (!app.slash.open) return composer(ctx);
  const Footer footer = recordSlashFooter(app, ctx);
  Ctx cc = ctx;
  cc.cs.min.h = 0;
  // Keeps room for the menu's footer: 42 dp are the 8 above the card, its insets of 14 + 14 and
  // the 6 before the footer.
  cc.cs.max.h = std::max(0, ctx.cs.max.h - footer.rec.dims.size.h - ctx.Dp(42));
  const Recording comp = Record(cc, composer);
  Ctx mc = ctx;
  mc.cs.min.h = 0;
  // At 1 px per dp, a height of 700 with a composer of 120 leaves 580, so the menu is limited to
  // 440.
  mc.cs.max.h = std::min(std::max(0, ctx.cs.max.h - comp.dims.size.h), ctx.Dp(440));
  const Recording menu = Record(mc, [&](Ctx& x) { return slashMenuPanel(app, x, key, footer); });
  Place(ctx, menu, {0, 0});
  // If a click closed the menu while it was being recorded, its height is 0 and the composer lands
  // at the top.
  Place(ctx, comp, {0, float(menu.dims.size.h)});
  Dims d;
  d.size = {std::max(menu.dims.size.w, comp.dims.size.w), menu.dims.size.h + comp.dims.size.h};
  d.baseline = menu.dims.size.h + comp.dims.baseline;
  return d;
}

}  // namespace nolt::ui
