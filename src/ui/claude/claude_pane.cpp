/*
 * Draws the chat pane of the selected Claude session and turns its clicks, keys and draft edits
 * into sends, retries, resumes and commands. claudePane drives a pass: it takes the session once,
 * handles header and notice clicks, folds the session's events into transcript rows, then stacks
 * header, transcript, notices, requests, model menu and composer. The composer stores draft
 * changes before it submits, and a draft that starts a command goes through the command rows and
 * reason checks instead of straight to sending. State that outlives a pass sits in app.claude and
 * chatState; its busy, error, action and revision maps are read and written here under app.mu.
 */
#include <algorithm>
#include <mutex>
#include <set>

#include "base/json/json.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "ui/ui_icons.h"
#include "core/core.h"
#include "platform/local_time.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_pane.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/claude/claude_chat.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

using namespace std::chrono_literals;

// The reported size is the same pixel side the icon was drawn with, so a row reserves exactly the
// space the icon covers.
Dims iconAt(Ctx& ctx, const Icon& ic, float dp, Color c) {
  const int side = ctx.Dp(dp);
  DrawIcon(ctx, ic, side, c);
  return Dims{{side, side}};
}

// Raised when files or an image are pasted; that branch touches nothing but the error, so the
// typed draft stays as it was.
constexpr std::string_view kAttachRefused = "Вложения недоступны для этой модели; черновик сообщения сохранён";
// Raised when the first word of a command draft matches no session command, or matches more than
// one.
constexpr std::string_view kNotDeclared =
    "Команда не объявлена текущей сессией. Выберите другую или отправьте текст явно.";
// Raised for a compaction request while the session's HistoryTurns is zero.
constexpr std::string_view kNothingToCompact = "Нет завершённых ответов для сокращения";

// The event's data members, matched by name without regard to letter case.
struct eventData {
  // Members that are absent or of the wrong JSON type stay empty or false, so a partly readable
  // event still yields a usable value.
  std::string id, text, error;
  struct toolUse {
    std::string id, name;
    std::string input;  // raw JSON
  };
  std::vector<toolUse> tools;
  bool success = false, cancelled = false, isError = false;
};

const Json* member(const Json& obj, std::string_view name) { return MemberFold(obj, name); }
// An absent member and one that isn't a string both read as empty; callers can't tell them apart.
std::string strMember(const Json& obj, std::string_view name) {
  const Json* v = member(obj, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}
// Just a JSON true counts: the number 1 or the string "true" reads as false.
bool boolMember(const Json& obj, std::string_view name) {
  const Json* v = member(obj, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// An event's time, "2026-01-01T10:30:00Z" (fraction and offset allowed), in
// Unix seconds; 0 when it reads otherwise.
int64_t eventTime(std::string_view at) {
  // Reads exactly n decimal digits at from. The length test comes first, so a short string fails
  // without being indexed past its end; out is meaningful only when the result is true.
  const auto digits = [&](size_t from, size_t n, int& out) {
    if (at.size() < from + n) return false;
    out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (at[i] < '0' || at[i] > '9') return false;
      out = out * 10 + (at[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  // The digit checks must stay ahead of the separator checks: once digits(17, 2) has passed, the
  // string holds at least 19 characters and at[4] to at[16] are in range. Seconds may be 60, for a
  // leap second. The day is tested against 31 whatever the month.
  if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) || !digits(14, 2, mi) ||
      !digits(17, 2, sec) || at[4] != '-' || at[7] != '-' || (at[10] != 'T' && at[10] != 't') || at[13] != ':' ||
      at[16] != ':' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) {
    return 0;
  }
  // Index 19 is the first character after the seconds: "2026-01-01T10:30:00" fills 0 to 18.
  size_t i = 19;
  // A fraction is skipped and dropped, as the result has whole seconds.
  if (i < at.size() && at[i] == '.') {
    for (++i; i < at.size() && at[i] >= '0' && at[i] <= '9'; ++i) {
    }
  }
  int offset = 0;
  // The zone must end the string, so "Z" followed by anything else is refused.
  if (i + 1 == at.size() && (at[i] == 'Z' || at[i] == 'z')) {
    // An offset needs exactly six characters, such as "+03:00"; the length test guards the reads
    // at i and i + 3.
    offset = 0;
  } else if (int oh, om; i + 6 == at.size() && (at[i] == '+' || at[i] == '-') && digits(i + 1, 2, oh) &&
                         at[i + 3] == ':' && digits(i + 4, 2, om) && oh < 24 && om < 60) {
    // "+03:00" gives 10800 and "-01:30" gives -5400.
    offset = (at[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    // A time with no zone lands here too, since it can't be placed in UTC.
    return 0;
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  const std::time_t t = platform::TimeFromUtc(tm);
  // The fields were converted as if they were UTC, so the offset is taken off afterwards: 10:30 at
  // +03:00 is 07:30 UTC. A moment at or before the epoch gives 0, the same as an unreadable one.
  return t > 0 ? int64_t(t) - offset : 0;
}

// Data that doesn't parse, or isn't an object, gives a blank value rather than an error. The
// caller still has the event's own type, so such an event can still produce a row.
eventData readEvent(const core::ClaudeEvent& e) {
  eventData d;
  auto parsed = e.Data.Parse();
  if (!parsed || !parsed->is_object()) return d;
  const Json& o = *parsed;
  d.id = strMember(o, "id");
  d.text = strMember(o, "text");
  d.error = strMember(o, "error");
  d.success = boolMember(o, "success");
  d.cancelled = boolMember(o, "cancelled");
  d.isError = boolMember(o, "isError");
  if (const Json* uses = member(o, "toolUses"); uses != nullptr && uses->is_array()) {
    for (const Json& u : *uses) {
      // Entries that aren't objects are passed over; the others keep their order.
      if (!u.is_object()) continue;
      eventData::toolUse t{strMember(u, "id"), strMember(u, "name"), {}};
      // The input can be any JSON value, so it is kept as serialized text and formatted later,
      // when the transcript row is made. With no input member the text stays empty.
      if (const Json* in = member(u, "input")) t.input = DumpJson(*in);
      d.tools.push_back(std::move(t));
    }
  }
  return d;
}

// A server that is absent from the map, or present with a null entry, counts as not connected.
bool connectedLocked(App& app, const std::string& server) {
  auto it = app.core.Claude.find(server);
  return it != app.core.Claude.end() && it->second && it->second->Status == "connected";
}

// Dims of text at sp in c, wrapped to the width.
Dims text(Ctx& ctx, std::string_view s, Color c, float sp) { return label(ctx, s, c, sp).Layout(ctx); }

// The send button: the primary button, or a muted face that takes no input.
Dims sendFace(App& app, Ctx& ctx, bool enabled) {
  ChatState& st = chatState(app);
  if (enabled) return button(ctx, st.sendBtn, "Отправить", true, false);
  Ctx off = ctx.Blocked();
  return semantic(off, &st.sendBtn, {.role = Role::kButton, .name = "Отправить · недоступно", .states = kStateDisabled},
                  [&](Ctx& c) {
                    return clickable(c, st.sendBtn, [&](Ctx& x) {
                      return surface(x, x.kit->p.Card2, 10, Edges{8, 8, 14, 14},
                                     [&](Ctx& y) { return medium(y, "Отправить", y.kit->p.Muted, 13).Layout(y); });
                    });
                  });
}

// Tells whether a command may go out now: the server is connected, no action is running for the
// key, no earlier outcome is open and the session itself says "ready". A pending model change is
// not tested here; claudeCommandReason tests it first.
bool readyLocked(App& app, const std::string& key, const core::ClaudeSession& s) {
  bool busy = false;
  {
    // The lock is needed even for this read, because operator[] inserts a false entry for a new
    // key. The inner scope releases it before the calls below.
    std::lock_guard lock(app.mu);
    busy = app.claude.busy[key];
  }
  return connectedLocked(app, core::SplitClaudeKey(key).first) && !busy && !claudeOutcomeOpen(app, key) &&
         s.Status == "ready";
}

// The revision is raised at once, under the lock, while the write to the core is only queued.
// Anything that compares revisions can therefore notice an edit before the stored draft catches
// up.
void storeDraft(App& app, const std::string& key, const std::string& text) {
  {
    std::lock_guard lock(app.mu);
    ++app.claude.revisions[key];
  }
  core::Core* c = &app.core;
  // Key and text are captured by value, so the queued write doesn't depend on the caller's
  // strings.
  queueDraftMutation(app, [c, key, text] { c->SetClaudeDraft(key, text); });
}

// Prefers the display name the server lists for the model, then the raw model id, then a fixed
// caption for a session that has no model recorded.
std::string modelTitle(App& app, const std::string& key, const core::ClaudeSession& s) {
  auto it = app.core.Claude.find(core::SplitClaudeKey(key).first);
  if (it != app.core.Claude.end() && it->second) {
    for (const core::ClaudeModelOption& m : it->second->Models) {
      if (m.Model == s.Model) return m.DisplayName;
    }
  }
  return s.Model.empty() ? std::string("Модель сохранённой сессии") : s.Model;
}

// Picking a row sends nothing: it prepares the draft for the user to complete. With "/rev" typed,
// picking "/review" leaves "/review " in the editor; with "/review src" typed, the text is kept so
// the argument isn't lost.
void chooseCommand(App& app, const std::string& key, const core::ClaudeSession& s, const claudeMenuRow& row) {
  // A command that can't run now must not replace the draft, even if a click on its row is
  // reported.
  if (!claudeCommandReason(app, key, s, row).empty()) return;
  Editor& ed = claudeEditor(app, key);
  const std::vector<std::string_view> words = Fields(ed.Text());
  const auto& aliases = row.command.Aliases;
  // An alias counts as the same command, so a draft begun with the alias isn't rewritten to the
  // main name.
  const bool same = !words.empty() && (words[0] == row.command.Name ||
                                       std::find(aliases.begin(), aliases.end(), words[0]) != aliases.end());
  if (!same) {
    setClaudeEditorText(ed, row.command.Name + " ");
    // Text set from code is stored here explicitly, so the revision and the saved draft follow the
    // editor.
    storeDraft(app, key, ed.Text());
  }
  app.claude.commandSelected = row.command.Name;
}

Dims commandRow(App& app, Ctx& ctx, const std::string& key, const core::ClaudeSession& s, bool first,
                const claudeMenuRow& row) {
  ClaudeState& st = app.claude;
  const std::string reason = claudeCommandReason(app, key, s, row);
  // Until a command has been chosen, the first row is shown as selected.
  const bool selected = row.command.Name == st.commandSelected || (st.commandSelected.empty() && first);
  // A selected row that can't run still reports itself as selected to accessibility, but isn't
  // highlighted.
  const bool lit = selected && reason.empty();
  // Click state is keyed by command name, not by position, so it stays with its command as typing
  // filters the rows.
  Clickable& click = st.commandButtons[row.command.Name];
  // A row with a reason is drawn in a blocked context and takes no input; the reason is shown
  // beside the description.
  Ctx c = reason.empty() ? ctx : ctx.Blocked();
  Semantics sem{.role = Role::kButton, .name = row.command.Name + " · Claude",
                .description = row.command.Description + " " + reason};
  if (!reason.empty()) sem.states |= kStateDisabled;
  if (selected) sem.states |= kStateSelected;
  return Inset(c, Edges{2, 2, 0, 0}, [&](Ctx& x) {
    x.cs.min.w = x.cs.max.w;
    return semantic(x, &click, sem, [&](Ctx& y) {
      return clickable(y, click, [&](Ctx& z) {
        const Palette& p = z.kit->p;
        z.cs.min.w = z.cs.max.w;
        // The content is recorded before it is drawn because the background needs its size. The
        // fill and outline go first and the recording is placed over them; the other order would
        // cover the text.
        const Recording r = Record(z, [&](Ctx& w) {
          return Inset(w, Edges::All(10), [&](Ctx& in) {
            in.cs.min.w = in.cs.max.w;
            const Color fg = reason.empty() ? p.Fg : p.Muted;
            std::string desc = row.command.Description;
            if (!reason.empty()) desc = desc.empty() ? reason : desc + " · " + reason;
            return column(in, 4,
                          {wsRow({[&](Ctx& q) {
                                    return mono(q, row.command.Name + " " + row.command.ArgumentHint, fg).Layout(q);
                                  },
                                  wsBadge("Claude", p.Accent), Widget{},
                                  [&](Ctx& q) { return iconAt(q, iconChevronRight, 20, fg); }},
                                 8),
                           [&](Ctx& q) { return text(q, desc, p.Muted, 12); }});
          });
        });
        const float radius = float(z.Dp(8));
        z.ops->FillRect(Rect::Of({0, 0}, r.dims.size), lit ? p.Card2 : p.Card, radius);
        if (lit) z.ops->StrokeRect(Rect::Of({0, 0}, r.dims.size), p.Accent, float(z.Dp(1)));
        Place(z, r, {0, 0});
        if (wsFocused(z, click)) wsFocusRing(z, r.dims.size);
        return r.dims;
      });
    });
  });
}

// The command area over the composer while the draft is a "/" line.
Dims claudeCommands(App& app, Ctx& ctx, const std::string& key, const core::ClaudeSession& s) {
  ClaudeState& st = app.claude;
  Editor& ed = claudeEditor(app, key);
  const std::string draft = ed.Text();
  const core::SlashText slash = core::SlashInput(draft);
  // 1.
  if (!slash.is_command) {
    // Forgetting the dismissal when the draft stops being a command lets the list open again if
    // the same line is typed later.
    st.commandDismissed.clear();
    return Dims{};
  }
  // 2.
  const bool ready = readyLocked(app, key, s);
  // 3.
  if (st.literal.Clicked(ctx) && ready) sendClaude(app, key, true, "", false);
  const Palette& p = ctx.kit->p;
  // 4. The compaction confirmation.
  if (st.compact) {
    if (st.compactNo.Clicked(ctx)) {
      st.compact.reset();
    } else if (st.compactYes.Clicked(ctx)) {
      // The capture is cleared before anything is started, so one confirmation leads to at most
      // one action, whether or not preparing it succeeds.
      const claudeCommandCapture cap = *std::exchange(st.compact, std::nullopt);
      // The confirmation holds only for the session and the exact draft it was asked about. If
      // "/compact" has since become "/compact now", the capture is dropped and nothing is sent.
      if (cap.key == key && cap.text == draft) {
        // The controller is looked up again because the connection may have gone since the card
        // appeared. The scope, in contrast, is the captured one.
        auto rt = app.core.Claude.find(core::SplitClaudeKey(key).first);
        auto controller = rt == app.core.Claude.end() || !rt->second ? nullptr : rt->second->Controller;
        if (!controller) {
          claudeSetError(app, key, "Нет связи с моделью");
        } else if (auto action = controller->PrepareTurn(cap.scope, std::nullopt, draft, cap.command, false, true);
                   !action) {
          claudeSetError(app, key, action.error().text());
        } else {
          runClaudeAction(app, key, controller, *action, draft);
        }
      }
    }
    // Tested again because the clicks above may have cleared it; after a cancel or a confirmation
    // the code goes on to the command list in the same pass.
    if (st.compact) {
      return card(ctx, [&](Ctx& c) {
        return column(c, 6,
                      {[&](Ctx& x) {
                         return text(x, "Сократить контекст текущей сессии? История останется доступна.", p.Fg, 12);
                       },
                       [&](Ctx& x) {
                         return row(x, 6, {[&](Ctx& y) { return button(y, st.compactYes, "Сократить", true, false); },
                                           [&](Ctx& y) { return button(y, st.compactNo, "Отмена", false, false); }});
                       }});
      });
    }
  }
  // 5., 6.
  const std::string dismissal = key + "\n" + draft;
  if (st.commandClose.Clicked(ctx)) st.commandDismissed = dismissal;
  // An empty size tells claudeComposer to draw the composer with no gap above it.
  if (st.commandDismissed == dismissal) return Dims{};
  if (st.commandAvailable.Clicked(ctx)) {
    st.commandReference = false;
    // The two tabs hold different rows, so a scroll position from one has no meaning in the other.
    st.commandList.scroll = 0;
  }
  if (st.commandAll.Clicked(ctx)) {
    st.commandReference = true;
    st.commandList.scroll = 0;
  }
  if (!st.commandCatalogLoaded) {
    // Set before parsing, so a catalog that fails to parse isn't tried again on later passes; its
    // error text is kept and shown under the reference tab.
    st.commandCatalogLoaded = true;
    auto parsed = core::ParseSlashCatalog(core::BuiltinSlashCatalog());
    if (parsed) {
      st.commandCatalog = std::move(*parsed);
    } else {
      st.commandCatalogError = parsed.error().text();
    }
  }
  // Built after the tab clicks, so a switch shows its rows in this same pass.
  const std::vector<claudeMenuRow> rows = claudeMenuRows(s, st.commandCatalog, st.commandReference, slash.command);
  for (const claudeMenuRow& r : rows) {
    if (st.commandButtons[r.command.Name].Clicked(ctx)) chooseCommand(app, key, s, r);
  }
  Ctx capped = ctx;
  capped.cs.max.h = std::min(capped.cs.max.h, ctx.Dp(340));
  capped.cs.min.h = 0;
  return card(capped, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    std::vector<FlexChild> kids;
    kids.push_back(Rigid([&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return wsLine({}, [&](Ctx& y) { return medium(y, "Команды", p.Fg, 14).Layout(y); },
                    {[&](Ctx& y) {
                      return taskIconButton(y, st.commandCloseTip, st.commandClose, iconCross, "Закрыть команды", true);
                    }})(x);
    }));
    kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 0, 8); }));
    kids.push_back(Rigid([&](Ctx& x) {
      return row(x, 8, {[&](Ctx& y) { return slashTab(y, st.commandAvailable, "Доступные", !st.commandReference); },
                        [&](Ctx& y) { return slashTab(y, st.commandAll, "Справочник", st.commandReference); }});
    }));
    kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 0, 8); }));
    if (rows.empty()) {
      kids.push_back(Rigid([&](Ctx& x) {
        return text(x, "Команда не найдена в этом разделе. Проверьте справочник или отправьте строку как текст.",
                    p.Muted, 12);
      }));
    } else {
      // The list takes what its rows need, within the card's room.
      int natural = 0;
      {
        // A trial layout that measures the rows: the context is blocked and the recording is never
        // placed, so it neither takes input nor draws.
        Ctx probe = c.Blocked();
        probe.cs.min.h = 0;
        const Recording r = Record(probe, [&](Ctx& x) {
          std::vector<Widget> items;
          for (size_t i = 0; i < rows.size(); ++i) {
            // The index is captured by value because the widgets run after the loop has moved on.
            items.push_back([&, i](Ctx& y) { return commandRow(app, y, key, s, i == 0, rows[i]); });
          }
          return column(x, 0, items);
        });
        natural = r.dims.size.h;
      }
      // The list takes its natural height or the room left, whichever is smaller. Rows needing 180
      // px in 250 px of room get 180; rows needing 600 get 250 and scroll. The height is captured
      // by value because its variable is gone by the time the column is laid out.
      kids.push_back(Flexed(1, [&, natural](Ctx& x) {
        x.cs.max.h = std::min(x.cs.max.h, natural);
        x.cs.min.h = x.cs.max.h;
        return listView(x, st.commandList, rows.size(),
                        [&](Ctx& y, size_t i) { return commandRow(app, y, key, s, i == 0, rows[i]); });
      }));
    }
    if (st.commandReference && !st.commandCatalogError.empty()) {
      kids.push_back(Rigid([&](Ctx& x) { return text(x, st.commandCatalogError, p.Red, 12); }));
    }
    kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 0, 8); }));
    kids.push_back(Rigid([&](Ctx& x) {
      const std::string label_text = ready ? "Отправить как текст" : "Отправить как текст · недоступно";
      Ctx in = ready ? x : x.Blocked();
      Semantics sem{.role = Role::kButton, .name = label_text};
      if (!ready) sem.states |= kStateDisabled;
      return semantic(in, &st.literal, sem, [&](Ctx& y) {
        return clickable(y, st.literal, [&](Ctx& z) {
          return Inset(z, Edges::All(8),
                       [&](Ctx& w) { return medium(w, label_text, ready ? p.Fg : p.Muted, 13).Layout(w); });
        });
      });
    }));
    Ctx col = c;
    col.cs.min.h = 0;
    return Flex{Axis::kVertical}.Layout(col, kids);
  });
}

// The composer: the editor, the model pill with send or stop, the note.
Dims composerWidget(App& app, Ctx& ctx, const std::string& key, Editor& ed, bool can_send,
                    const core::ClaudeSession& s) {
  ChatState& st = chatState(app);
  const Palette& p = ctx.kit->p;
  return composerBox(ctx, [&](Ctx& c) {
    return column(
        c, 8,
        {[&](Ctx& x) {
           x.cs.min.w = x.cs.max.w;
           Ctx e = x;
           // The cap on the editor's height keeps a long draft from taking over the pane.
           e.cs.max.h = std::min(e.cs.max.h, x.Dp(160));
           focusIfRequested(e, ed);
           const Dims d = ed.Layout(e, label(e, "", p.Fg, 15), label(e, "Сообщение · / — команды и навыки", p.Muted, 15),
                                    x.Dp(44));
           describe(e, &ed, d.size, editorSemantics(ed, "Сообщение · / — команды и навыки"));
           return d;
         },
         [&](Ctx& x) {
           x.cs.min.w = x.cs.max.w;
           return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
               x, {Flexed(1, [&](Ctx& y) { return modelSelector(app, y, modelTitle(app, key, s), "", false); }),
                   Rigid([&](Ctx& y) {
                     // Stop takes the place of Send while the session is running, so the two are
                     // never shown together.
                     if (s.Status == "running") return button(y, st.stopBtn, "Остановить", false, true);
                     return sendFace(app, y, can_send);
                   })});
         },
         [&](Ctx& x) { return text(x, "Вложения и голос пока недоступны для этой модели", p.Muted, 11); }});
  });
}

// Works in a fixed order: editor events, publishing the view, submitting, then layout. The command
// area is placed above the composer, but the composer is measured first.
Dims claudeComposer(App& app, Ctx& ctx, const std::string& key, Editor& ed, bool can_send,
                    const core::ClaudeSession& s) {
  ChatState& st = chatState(app);
  ClaudeState& cs = app.claude;
  // 1., 2.
  handleEditorNewline(ed, ctx);
  bool submit = false;
  for (const EditorEvent& e : ed.TakeEvents()) {
    if (e.kind == EditorEventKind::kChange) {
      storeDraft(app, key, ed.Text());
    } else if (e.kind == EditorEventKind::kPasteFiles || e.kind == EditorEventKind::kPasteImage) {
      claudeSetError(app, key, kAttachRefused);
    } else if (e.kind == EditorEventKind::kSubmit) {
      // Submitting is put off until the loop ends, so text changes from the same batch are stored
      // before the draft is sent.
      submit = true;
    }
  }
  // 3., 4.
  publishClaudeView(app);
  // Read into a variable first: inside the condition below, a keyboard submit would short-circuit
  // the test and the button wouldn't be asked in that pass.
  const bool clicked = st.sendBtn.Clicked(ctx);
  if ((submit || clicked) && can_send) submitClaudeDraft(app, key, s);
  // 5.
  const Widget composer = [&](Ctx& c) { return composerWidget(app, c, key, ed, can_send, s); };
  // During a model change no command area is offered, whatever the draft says.
  if (runtimeHandoffPending(app, key)) return composer(ctx);
  const std::string draft = ed.Text();
  if (!core::SlashInput(draft).is_command) {
    cs.commandDismissed.clear();
    return composer(ctx);
  }
  // A pending confirmation overrides a dismissal, since the card needs an answer.
  if (!cs.compact && cs.commandDismissed == key + "\n" + draft) return composer(ctx);
  Ctx probe = ctx;
  probe.cs.min.h = 0;
  // The composer is recorded but not placed yet, because its position depends on the height of the
  // command area above it.
  const Recording below = Record(probe, composer);
  Ctx top = ctx;
  top.cs.min.h = 0;
  // The command area gets what the composer leaves: of 600 px, a 120 px composer and an 8 px gap
  // leave 472. A pane that is too short gives 0 instead of a negative height.
  top.cs.max.h = std::max(0, ctx.cs.max.h - below.dims.size.h - ctx.Dp(8));
  const Recording above = Record(top, [&](Ctx& c) { return claudeCommands(app, c, key, s); });
  if (above.dims.size.h == 0) {
    Place(ctx, below, {0, 0});
    return below.dims;
  }
  Place(ctx, above, {0, 0});
  const float gap = float(ctx.Dp(8));
  Place(ctx, below, {0, float(above.dims.size.h) + gap});
  return Dims{Size{std::max(above.dims.size.w, below.dims.size.w),
                   above.dims.size.h + below.dims.size.h + ctx.Dp(8)}};
}

}  // namespace

// Folds the event log into display rows, rebuilt from the whole log at each call. Deltas "Hel" and
// "lo" of one run make a single row "Hello"; the assistant event that follows replaces that text
// with the final one, and the row keeps the time of its first delta.
std::vector<claudeTranscriptRow> claudeTranscript(const std::vector<core::ClaudeEvent>& events) {
  std::vector<claudeTranscriptRow> rows;
  // Maps a run to the row its deltas are still filling. It holds an index, not a pointer, because
  // adding rows may move the vector's storage.
  std::map<std::string, size_t> open;
  // Ids of assistant events already shown, so that a repeated one adds neither text nor tool rows.
  std::set<std::string> seen;
  for (const core::ClaudeEvent& e : events) {
    const eventData d = readEvent(e);
    const std::string& t = e.Type;
    const int64_t at = eventTime(e.At);
    // These types carry nothing for the reader and leave no row.
    if (t == "init" || t == "catalog") continue;
    if (t == "user") {
      rows.push_back({"Вы", d.text, at});
    } else if (t == "delta") {
      if (auto it = open.find(e.RunID); it != open.end()) {
        rows[it->second].text += d.text;
      } else {
        open[e.RunID] = rows.size();
        rows.push_back({"Ассистент", d.text, at});
      }
    } else if (t == "assistant") {
      // An event without an id can't be recognized as a repeat, so it is always taken.
      if (!d.id.empty() && seen.contains(d.id)) continue;
      seen.insert(d.id);
      if (auto it = open.find(e.RunID); it != open.end()) {
        // Replaced, not appended: the full text already contains what the deltas delivered.
        // Closing the run here makes a later delta of it start a new row.
        rows[it->second].text = d.text;
        open.erase(it);
      } else if (!d.text.empty()) {
        rows.push_back({"Ассистент", d.text, at});
      }
      for (const auto& u : d.tools) rows.push_back({"Инструмент · " + u.name, prettyClaudeInput(u.input), at});
    } else if (t == "result") {
      // Cancellation is tested first, so a cancelled run reads as cancelled whatever its success
      // flag says. Any error text is added after the caption.
      std::string s = d.cancelled ? "Ответ отменён" : d.success ? "Ответ завершён" : "Ошибка ответа";
      if (!d.error.empty()) s += " · " + d.error;
      rows.push_back({"Статус", s, at});
      // If no assistant event closed the run, its partial text stays as the deltas left it.
      open.erase(e.RunID);
    } else if (t == "tool_result") {
      rows.push_back({d.isError ? "Ошибка инструмента" : "Результат инструмента", d.text, at});
    } else if (t == "compact_boundary") {
      rows.push_back({"Контекст сокращён", "Предыдущие сообщения сохранены в истории.", at});
    } else {
      // An unfamiliar type is shown by its name instead of being dropped silently.
      rows.push_back({"Событие", t, at});
    }
  }
  return rows;
}

// Lists the session's own commands first, marked as declared, and then, for the reference view,
// catalog entries that the session doesn't declare. The query matches anywhere in name,
// description or alias, without regard to case; an empty one matches everything.
std::vector<claudeMenuRow> claudeMenuRows(const core::ClaudeSession& session, const core::SlashCatalog& catalog,
                                          bool reference, std::string_view query) {
  std::vector<claudeMenuRow> out;
  std::set<std::string> seen;
  const std::string q = ToLower(TrimSpace(query));
  auto matches = [&](const core::ClaudeCommand& c) {
    if (q.empty()) return true;
    if (ToLower(c.Name + " " + c.Description).find(q) != std::string::npos) return true;
    return std::any_of(c.Aliases.begin(), c.Aliases.end(),
                       [&](const std::string& a) { return ToLower(a).find(q) != std::string::npos; });
  };
  for (const core::ClaudeCommand& c : session.Commands) {
    // Recorded before the filter below, so a session command that is unavailable or doesn't match
    // still keeps its catalog twin out. Aliases count as well: a catalog entry named like an alias
    // is left out.
    seen.insert(c.Name);
    for (const std::string& a : c.Aliases) seen.insert(a);
    if ((reference || c.Available) && matches(c)) out.push_back({c, true});
  }
  if (!reference) return out;
  for (const core::SlashCommand& c : catalog.Commands) {
    if (c.Executor != "claude" || c.Provider != "Claude" || seen.contains(c.Name)) continue;
    if (!c.Matches(query)) continue;
    seen.insert(c.Name);
    core::ClaudeCommand cmd;
    cmd.Name = c.Name;
    cmd.Description = c.Description;
    // The false flag pushed with this row makes claudeCommandReason return this text, so the entry
    // can be read but not chosen.
    cmd.Reason = "Не объявлена текущей сессией";
    out.push_back({std::move(cmd), false});
  }
  return out;
}

// An empty result means the command can run now; anything else is the text shown to the user. The
// same check serves the rows, the choice and the submit, so all three agree. A pending model
// change outranks the other causes.
std::string claudeCommandReason(App& app, const std::string& key, const core::ClaudeSession& s,
                                const claudeMenuRow& row) {
  if (runtimeHandoffPending(app, key)) return "Команды недоступны во время смены модели";
  if (row.runtime && row.command.Available) {
    if (!connectedLocked(app, core::SplitClaudeKey(key).first)) return "Нет связи с моделью";
    if (!readyLocked(app, key, s)) return "Дождитесь готовности сессии";
    return "";
  }
  // An unavailable command with no stated reason gets a general one, since an empty string would
  // make it look runnable.
  if (row.runtime && row.command.Reason.empty()) return "Недоступна в текущей сессии";
  return row.command.Reason;
}

// Sends the draft, asks for confirmation or sets an error. A draft that looks like a command but
// can't be resolved is refused rather than sent as text.
void submitClaudeDraft(App& app, const std::string& key, const core::ClaudeSession& s) {
  const std::string draft = claudeEditor(app, key).Text();
  // 1.
  if (!core::SlashInput(draft).is_command) return sendClaude(app, key, false, "", false);
  // 2., 3.
  const std::vector<std::string_view> words = Fields(draft);
  // The command is the first word: "/review src" is looked up as "/review".
  const std::string w = words.empty() ? std::string() : std::string(words[0]);
  const core::ClaudeCommand* found = nullptr;
  size_t n = 0;
  for (const core::ClaudeCommand& c : s.Commands) {
    if (c.Name == w || std::find(c.Aliases.begin(), c.Aliases.end(), w) != c.Aliases.end()) {
      found = &c;
      ++n;
    }
  }
  // Two commands that answer to the same word give n = 2 and are refused like an unknown one, so
  // there is no guessing between them.
  if (n != 1) return claudeSetError(app, key, kNotDeclared);
  // 4.
  if (std::string r = claudeCommandReason(app, key, s, {*found, true}); !r.empty()) return claudeSetError(app, key, r);
  // 5.
  if (found->Name != "/compact") return sendClaude(app, key, false, w, false);
  // 6.
  if (s.HistoryTurns == 0) return claudeSetError(app, key, kNothingToCompact);
  auto cap = claudeCapture(app, key);
  if (!cap) return claudeSetError(app, key, cap.error().text());
  // Nothing is sent yet. The draft and scope are kept so the confirmation can check that the text
  // is unchanged and act on the state as it was when asked.
  app.claude.compact = claudeCommandCapture{key, draft, cap->scope, w};
}

// Makes the send button available outside this source, as sendFace has internal linkage.
Dims claudeSendButton(App& app, Ctx& ctx, bool enabled) { return sendFace(app, ctx, enabled); }

Dims claudePane(App& app, Ctx& ctx) {
  const std::string key = app.selected;
  ClaudeState& cs = app.claude;
  ChatState& chat = chatState(app);
  // 1.
  const std::optional<core::ClaudeSession> found = app.core.ClaudeSessionLocked(key);
  if (!found) return emptyPane(app, ctx);
  const core::ClaudeSession& s = *found;
  // 2.
  const std::string server = core::SplitClaudeKey(key).first;
  const bool connected = connectedLocked(app, server);
  Editor& ed = claudeEditor(app, key);
  // The focus request is cleared as it is read, so it takes effect once and doesn't pull focus
  // back on later passes.
  if (std::exchange(cs.focusComposer, false)) ed.RequestFocus();
  // 3.
  core::Thread t;
  t.Runtime = std::string(core::kClaudeRuntime);
  t.ServerID = server;
  t.Data = Json{{"id", s.ID}};
  core::History h;
  h.Model = s.Model;
  handleModelClicks(app, t, h, ctx);
  // 4.
  bool busy = false;
  std::string err;
  {
    // Copied out under the lock, so the layout below works without holding it.
    std::lock_guard lock(app.mu);
    busy = cs.busy[key];
    err = cs.errors[key];
  }
  // 5.
  if (cs.retry.Clicked(ctx) && !runtimeHandoffPending(app, key)) retryClaudeAction(app, key);
  if (chat.stopBtn.Clicked(ctx)) stopClaude(app, key, s);
  if (cs.refresh.Clicked(ctx)) {
    App* a = &app;
    const std::string id = s.ID;
    // The read runs as a task, so a slow server doesn't hold up this pass. Its strings are
    // captured by value because the pass will be over by the time it ends.
    app.Go([a, key, server, id] {
      auto controller = a->core.ClaudeController(server);
      if (!controller) return;
      auto [c, cancel] = Context::WithTimeout(Context::Background(), 20s);
      auto st = controller->Read(c, id);
      cancel();
      // Success passes an empty optional in place of an error, and a failure passes the error from
      // the read.
      claudeSetError(*a, key, st ? std::optional<Error>() : std::optional<Error>(st.error()));
    });
  }
  if (cs.resume.Clicked(ctx) && !runtimeHandoffPending(app, key)) {
    // Resuming takes a capture, prepares an action from its scope and then runs it; a failure at
    // either of the first two steps ends in an error for this key.
    if (auto cap = claudeCapture(app, key); !cap) {
      claudeSetError(app, key, cap.error().text());
    } else if (auto action = cap->controller->PrepareResume(cap->scope); !action) {
      claudeSetError(app, key, action.error().text());
    } else {
      runClaudeAction(app, key, cap->controller, *action, "");
    }
  }
  // 6., 7.
  std::vector<claudeTranscriptRow> rows = priorRuntimeRows(app, key);
  for (claudeTranscriptRow& r : claudeTranscript(s.Events)) rows.push_back(std::move(r));
  const auto [status_color, status_label] = claudeThreadStatus(app, key);
  const bool pending_handoff = runtimeHandoffPending(app, key);
  const bool has_action = [&] {
    std::lock_guard lock(app.mu);
    // Checking contains first keeps operator[] from adding an empty entry.
    return cs.actions.contains(key) && cs.actions[key] != nullptr;
  }();
  // The conditions of readyLocked plus no pending model change, using the connection and busy
  // values read above.
  const bool can_send = connected && !busy && !claudeOutcomeOpen(app, key) && !pending_handoff && s.Status == "ready";
  const Palette& p = ctx.kit->p;
  const Color amber = claudeAmber(p);

  Ctx full = ctx;
  // Minimum equal to maximum makes the pane fill its whole area; the transcript, as the one
  // flexible part, takes the height that the others leave.
  full.cs.min = full.cs.max;
  std::vector<FlexChild> parts;
  // 8.1 Header.
  parts.push_back(Rigid([&](Ctx& c) {
    const Widget refresh = [&](Ctx& x) {
      return headerIconBtn(x, cs.refreshTip, cs.refresh, iconRefresh, x.kit->p.Muted, "Обновить сессию");
    };
    const std::string sub = s.Cwd + " · " + status_label;
    return header(app, c, s.Title.empty() ? std::string("Новая сессия") : s.Title,
                  [&, sub](Ctx& x) {
                    LabelStyle l = label(x, sub, status_color, 12);
                    l.maxLines = 1;
                    return l.Layout(x);
                  },
                  std::span<const Widget>(&refresh, 1));
  }));
  // 8.2 Transcript, following the end while it is scrolled there.
  parts.push_back(Flexed(1, [&](Ctx& c) {
    if (cs.followEnd) cs.transcript.scroll = 1e9f;
    const float before = cs.transcript.scroll;
    // Grows but never shrinks, so item state is kept between passes and rows[i] has a matching
    // entry.
    if (cs.transcriptRows.size() < rows.size()) cs.transcriptRows.resize(rows.size());
    const std::string title = s.Title.empty() ? std::string("Новая сессия") : s.Title;
    const Dims d = messageList(c, &cs.transcript, title, [&](Ctx& lc) {
      return listView(lc, cs.transcript, rows.size(), [&](Ctx& x, size_t i) {
        const claudeTranscriptRow& r = rows[i];
        const std::string author = r.role == "Ассистент" ? "Claude" : r.role;  // the agent by its name
        return messageItem(x, &cs.transcriptRows[i], author, timeLabel(r.at, x.now), r.text, [&](Ctx& mc) {
          return Inset(mc, Edges{10, 10, 22, 22}, [&](Ctx& y) {
            y.cs.min.w = y.cs.max.w;
            return column(y, 6, {[&](Ctx& z) { return medium(z, r.role, p.Muted, 12).Layout(z); },
                                 [&](Ctx& z) { return text(z, r.text, p.Fg, 14); }});
          });
        });
      });
    });
    // At the end when the clamp moved a huge position back, or a wheel left it there.
    cs.followEnd = before >= 1e9f ? true : cs.transcript.scroll >= before;
    return d;
  }));
  // 8.3 Notices.
  parts.push_back(Rigid([&](Ctx& c) {
    return Inset(c, Edges{0, 0, 22, 22}, [&](Ctx& x) {
      std::vector<Widget> items;
      items.push_back([&](Ctx& y) { return runtimeHandoffNotice(app, y, key); });
      if (s.Gap) items.push_back([&](Ctx& y) { return text(y, "Часть истории недоступна. Показан сохранённый фрагмент.", amber, 12); });
      if (!connected) {
        items.push_back([&](Ctx& y) { return text(y, "Нет связи с моделью. Черновик сохранён; отправка недоступна.", amber, 12); });
      }
      if (s.Status == "unknown") {
        items.push_back([&](Ctx& y) {
          return text(y, "Исход операции неизвестен. Повторная отправка отключена; обновите историю.", amber, 12);
        });
      }
      if (!s.Error.empty()) items.push_back([&](Ctx& y) { return text(y, s.Error, p.Red, 12); });
      if (!err.empty()) items.push_back([&](Ctx& y) { return text(y, err, p.Red, 12); });
      // Offered only while an action is stored for this key, as the retry click works on that
      // session's action.
      if (has_action) items.push_back([&](Ctx& y) { return button(y, cs.retry, "Проверить исход операции", false, false); });
      // Resuming is offered for a stopped session alone.
      if (s.Status == "stopped") items.push_back([&](Ctx& y) { return button(y, cs.resume, "Продолжить сессию", false, false); });
      return column(x, 6, items);
    });
  }));
  // 8.4 Requests.
  parts.push_back(Rigid([&](Ctx& c) { return claudePending(app, c, key, s); }));
  // 8.5 Model menu.
  if (app.modelOpen) {
    parts.push_back(Rigid([&](Ctx& c) {
      return Inset(c, Edges{0, 8, 18, 18}, [&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return modelMenu(app, x, t, h);
      });
    }));
  }
  // 8.6 Composer.
  parts.push_back(Rigid([&](Ctx& c) {
    return Inset(c, Edges{10, 14, 18, 18}, [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      // Dropping the minimum height lets the composer take just what its content needs.
      x.cs.min.h = 0;
      return claudeComposer(app, x, key, ed, can_send, s);
    });
  }));
  return Flex{Axis::kVertical}.Layout(full, parts);
}

}  // namespace nolt::ui
