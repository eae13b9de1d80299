// The model menu opens above the composer's selector row: the server's
// models on the left (the server's default first), the efforts of the model
// in effect on the right, with a note. A model press keeps the menu open and
// applies at once; an effort press applies and closes it. "Как в настройках
// сервера" stores no empty choice: it asks the server for its configured
// model and fixes the answer, and until then the dialogue cannot send.
#include "ui/tasks/tasks_ui.h"
#include "ui/chat/chat_model_menu.h"

#include <algorithm>
#include <mutex>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/send/send_model_choice.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_model_labels.h"
#include "ui/chat/chat_send.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"
#include "ui/claude/claude_chat.h"

namespace nolt::ui {

namespace {

// Sizes (dp, sp).
constexpr float kListMaxHeight = 300;
constexpr float kEffortColumn = 280;
constexpr float kFrameCorner = 12;
constexpr float kRadioDot = 16;  // the kit's radio dot
constexpr uint8_t kHoverAlpha = 150;
// The most of a model's id or display name the interface takes to show it
// (labels use far less; real names are tens of bytes).
constexpr size_t kModelNameBytes = 4096;

const std::string kCodex = "codex";

Dims iconAt(Ctx& ctx, const Icon& ic, float dp, Color c) {
  const int side = ctx.Dp(dp);
  DrawIcon(ctx, ic, side, c);
  return Dims{{side, side}};
}

const std::vector<Json>& catalog(const core::Core& c, std::string_view server_id) {
  static const std::vector<Json> kNone;
  auto it = c.Models.find(server_id);
  return it == c.Models.end() ? kNone : it->second;
}

std::string defaultEffortOf(const core::Core& c, std::string_view server_id, std::string_view model) {
  const Json* row = core::CatalogRow(catalog(c, server_id), model);
  return row == nullptr ? std::string() : StrAt(*row, "defaultReasoningEffort");
}

// An answer runs: the dialogue is active, or a turn is in progress.
bool answerRunning(const core::Thread& t, const core::History& h) {
  if (dialogueStatusType(t) == "active") return true;
  return !h.ActiveTurnID().empty();
}

const core::Host* hostOf(const core::Core& c, std::string_view server_id) {
  auto it = c.hosts.find(server_id);
  return it == c.hosts.end() ? nullptr : it->second.get();
}

bool sendInFlight(App& app, const std::string& key) { return uploadState(app, key).second; }

// The runtime the menu works on: the new task's in the new-task pane, else the dialogue's.
std::string_view menuRuntime(App& app, const core::Thread& t) {
  const std::string_view runtime = app.newTaskOpen ? std::string_view(newTaskState(app).runtime) : t.Runtime.view();
  return runtime == core::kClaudeRuntime ? core::kClaudeRuntime : std::string_view(kCodex);
}

// Caller holds Core::Mu. "Возможности модели недоступны: " with the Claude
// runtime's connection and model-catalog errors; empty without either.
std::string runtimeUnavailable(const core::Core& c, std::string_view server_id) {
  auto it = c.Claude.find(server_id);
  if (it == c.Claude.end() || !it->second) return {};
  const core::ClaudeRuntime& rt = *it->second;
  if (rt.Error.empty() && rt.ModelError.empty()) return {};
  std::string text(kRuntimeUnavailable);
  text += rt.Error;
  if (!rt.Error.empty() && !rt.ModelError.empty()) text += ' ';
  text += rt.ModelError;
  return text;
}

// The rows the menu offers, Claude ones included, as the catalogs hold them now.
std::vector<Json> menuRows(App& app, const core::Thread& t) {
  return app.core.ModelChoicesLocked(std::string(t.ServerID.view()));
}

// Whether the menu's rows were made for this server from the catalogs as they are.
bool rowsCurrent(App& app, const core::Thread& t) {
  const ModelMenuState& m = modelMenuState(app);
  return m.drawn && m.rowsServer == t.ServerID && m.rowsRev == app.core.ModelsRev;
}

Clickable& grown(std::deque<Clickable>& btns, size_t i) {
  while (btns.size() <= i) btns.emplace_back();
  return btns[i];
}

// The widths a text asks for: all of it on one line, and its widest word.
struct TextNeed {
  int line = 0, word = 0;
};

TextNeed textNeed(Ctx& ctx, std::string_view s, float sp) {
  const auto width = [&](std::string_view part) { return label(ctx, part, Color{}, sp).LineWidth(ctx); };
  TextNeed need;
  if (s.empty()) return need;
  need.line = width(s);
  for (size_t at = 0; at < s.size();) {
    const size_t end = std::min(s.find(' ', at), s.size());
    if (end > at) need.word = std::max(need.word, width(s.substr(at, end - at)));
    at = end + 1;
  }
  return need;
}

TextNeed widest(TextNeed a, TextNeed b) { return {std::max(a.line, b.line), std::max(a.word, b.word)}; }

// What a radio row asks for: its surface's inset, the dot and its gap
// around the text block.
TextNeed radioNeed(Ctx& ctx, std::string_view title, std::string_view hint, std::string_view subtitle) {
  const int frame = ctx.Dp(8 + 8) + ctx.Dp(kRadioDot) + ctx.Dp(10);
  const TextNeed t = textNeed(ctx, title, 13.5f), h = textNeed(ctx, hint, 12), s = textNeed(ctx, subtitle, 11.5f);
  const int line = t.line + (hint.empty() ? 0 : ctx.Dp(5) + h.line);
  return {frame + std::max(line, s.line), frame + std::max({t.word, h.word, s.word})};
}

// One radio row: Card2 when selected, Card2 at 150/255 while hovered. The
// title wraps to two lines at most; the hint follows it on its line while
// both fit, else stands on a line of its own.
Dims menuRadioRow(Ctx& ctx, bool hovered, std::string_view title, std::string_view hint, std::string_view subtitle,
                  bool selected) {
  const Palette& p = ctx.kit->p;
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  Color bg{0, 0, 0, 0};
  if (selected) {
    bg = p.Card2;
  } else if (hovered) {
    bg = p.Card2.WithAlpha(uint8_t(unsigned(p.Card2.a) * kHoverAlpha / 255));
  }
  const auto lines = [](LabelStyle l, int n) {
    l.maxLines = n;
    return l;
  };
  return surface(wide, bg, 8, Edges{5, 5, 8, 8}, [&](Ctx& in) {
    in.cs.min.w = in.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kStart}.Layout(
        in, {Rigid([&](Ctx& x) { return Inset(x, Edges{1, 0, 0, 0}, [&](Ctx& y) { return radioDot(y, selected, true); }); }),
             Rigid([](Ctx& x) { return Spacer(x, 10, 0); }),
             Flexed(1, [&](Ctx& x) {
               std::vector<Widget> block;
               const bool beside = !hint.empty() && textNeed(x, title, 13.5f).line + x.Dp(5) +
                                                            textNeed(x, hint, 12).line <= x.cs.max.w;
               if (beside) {
                 block.push_back([&](Ctx& y) {
                   return Flex{Axis::kHorizontal, Align::kBaseline}.Layout(
                       y, {Rigid([&](Ctx& z) { return label(z, title, p.Fg, 13.5f).Layout(z); }),
                           Rigid([&](Ctx& z) {
                             return Inset(z, Edges{0, 0, 5, 0}, [&](Ctx& w) { return label(w, hint, p.Muted, 12).Layout(w); });
                           })});
                 });
               } else {
                 block.push_back([&](Ctx& y) { return lines(label(y, title, p.Fg, 13.5f), 2).Layout(y); });
                 if (!hint.empty()) block.push_back([&](Ctx& y) { return lines(label(y, hint, p.Muted, 12), 2).Layout(y); });
               }
               if (!subtitle.empty()) {
                 block.push_back([&](Ctx& y) { return lines(label(y, subtitle, p.Muted, 11.5f), 2).Layout(y); });
               }
               return column(x, 1, block);
             })});
  });
}

}  // namespace

Dims menuRadio(Ctx& ctx, Clickable& click, std::string_view title, std::string_view hint, std::string_view subtitle,
               bool selected) {
  Semantics sem{.role = Role::kRadio, .name = boundedText(title), .states = uint16_t(selected ? kStateChecked | kStateSelected : 0)};
  if (!hint.empty()) sem.description = hint;
  if (!subtitle.empty()) sem.description += (sem.description.empty() ? "" : " ") + std::string(subtitle);
  return semantic(ctx, &click, std::move(sem), [&](Ctx& s) {
    return wsClickable(s, click, [&](Ctx& c) { return menuRadioRow(c, click.Hovered(c), title, hint, subtitle, selected); });
  });
}

namespace {

// The slot of the selected dialogue for the transient error line.
void showChoiceError(App& app, const std::string& key, const Error& err) {
  {
    std::lock_guard lock(app.mu);
    if (key != app.selected) return;
    app.sendErr = err.Message();
    app.sendErrAt = app.clock().Now();
  }
  app.Invalidate();
}

void resolvePendingModelChoice(App& app, const std::string& key, ModelChoice& choice) {
  if (!choice.pending) return;
  std::optional<ModelChoiceResult> r = choice.pending->TryRecv();
  if (!r) return;
  choice.pending.reset();
  if (std::string reason = slashFormReason(app, choice.slashScope.get()); !reason.empty()) {
    setSendErr(app, reason);
    return;
  }
  if (r->err) {
    showChoiceError(app, key, *r->err);
    return;
  }
  choice.model = std::move(r->model);
  choice.effort = std::move(r->effort);
}

}  // namespace

ModelMenuState& modelMenuState(App& app) {
  ChatState& st = chatState(app);
  if (!st.modelMenu) st.modelMenu = std::make_shared<ModelMenuState>();
  return *st.modelMenu;
}

// [SECTION] The choice

ModelChoice& activeModelChoice(App& app, const std::string& key) {
  ModelChoice& choice = modelMenuState(app).choices[key];
  resolvePendingModelChoice(app, key, choice);
  return choice;
}

ModelChoiceView dialogueModelChoice(App& app, const std::string& key) {
  ModelMenuState& m = modelMenuState(app);
  auto it = m.choices.find(key);
  if (it == m.choices.end()) return {};
  resolvePendingModelChoice(app, key, it->second);
  return ModelChoiceView{it->second.model, it->second.effort, bool(it->second.pending)};
}

void applyModelChoice(App& app, const std::string& key, const std::string& model, const std::string& effort) {
  ModelChoice& choice = activeModelChoice(app, key);
  choice.slashScope = app.slash.modelScope;
  choice.pending.reset();  // a resolution still running delivers into a queue nobody reads
  if (!model.empty()) {
    choice.model = model;
    choice.effort = effort;
    return;
  }
  auto queue = std::make_shared<ModelChoiceQueue>(1);
  choice.pending = queue;
  app.Go([&app, queue, key, effort] {
    auto r = app.core.ResolveModelChoice(key, "", effort);
    ModelChoiceResult out;
    if (r) {
      out.model = r->first;
      out.effort = r->second;
    } else {
      out.err = r.error();
    }
    queue->TrySend(std::move(out));
    app.Invalidate();
  });
}

std::pair<std::string_view, std::string_view> modelChoiceView(App& app, const std::string& key,
                                                              const core::History& h) {
  const ModelChoice& c = activeModelChoice(app, key);
  if (!c.model.empty()) return {c.model, c.effort};
  return {h.Model, c.effort.empty() ? h.Effort : c.effort};
}

bool modelChoicePending(App& app, const core::Thread& t, const core::History& h) {
  if (!answerRunning(t, h)) return false;
  const std::string key = t.Key();
  const ModelChoice& c = activeModelChoice(app, key);
  if (c.model.empty() && c.effort.empty()) return false;
  const auto [m, e] = modelChoiceView(app, key, h);
  if (m != h.Model) return true;
  const std::string chosen = e.empty() ? defaultEffortOf(app.core, t.ServerID, m) : std::string(e);
  const std::string running = h.Effort.empty() ? defaultEffortOf(app.core, t.ServerID, h.Model) : h.Effort;
  return chosen != running;
}

std::vector<std::string> effortOptions(App& app, const core::Thread& t, const core::History& h) {
  if (menuRuntime(app, t) == core::kClaudeRuntime) return {};
  const std::string& chosen = activeModelChoice(app, t.Key()).model;
  const std::string& model = chosen.empty() ? h.Model : chosen;
  for (const Json& row : catalog(app.core, t.ServerID)) {
    if (model.empty() ? BoolAt(row, "isDefault") : StrViewAt(row, "model") == model) return core::TaskModelEfforts(&row);
  }
  return {};
}

std::string modelDisplayName(const core::Core& c, std::string_view server_id, std::string_view model) {
  // Shown in every frame with the model: a name of megabytes is not copied whole.
  const auto shown = [](std::string_view s) {
    return std::string(s.size() <= kModelNameBytes ? s : CutBytes(s, kModelNameBytes));
  };
  for (const Json& row : catalog(c, server_id)) {
    if (StrViewAt(row, "model") != model) continue;
    if (std::string_view name = StrViewAt(row, "displayName"); !name.empty()) return shown(name);
  }
  return shown(model);
}

std::string serverModelSubtitle(App& app, const core::Thread& t) {
  ModelMenuState& m = modelMenuState(app);
  std::string cwd = std::string(t.Data.Text("cwd"));
  if (cwd.empty()) cwd = "/";
  int64_t generation = 0;
  int status = 0;
  if (const core::Host* host = hostOf(app.core, t.ServerID)) {
    generation = host->Generation;
    status = int(host->Status);
  }
  if (!m.preview || m.preview->server != t.ServerID || m.preview->cwd != cwd || m.preview->generation != generation ||
      m.preview->status != status) {
    auto queue = std::make_shared<ModelChoiceQueue>(1);
    m.preview = ServerModelPreview{std::string(t.ServerID.view()), cwd, "", generation, status, std::nullopt, queue};
    app.Go([&app, queue, server = std::string(t.ServerID.view()), cwd] {
      auto r = app.core.resolveServerModel(server, cwd, "", false);
      ModelChoiceResult out;
      if (r) {
        out.model = r->first;
        out.effort = r->second;
      } else {
        out.err = r.error();
      }
      queue->TrySend(std::move(out));
      app.Invalidate();
    });
  }
  ServerModelPreview& pv = *m.preview;
  if (pv.pending) {
    std::optional<ModelChoiceResult> r = pv.pending->TryRecv();
    if (!r) return std::string(kReadingServer);
    pv.model = r->model;
    pv.err = r->err;
    pv.pending.reset();
  }
  if (pv.err) return std::string(kServerReadFailed);
  return "сейчас " + modelDisplayName(app.core, t.ServerID, pv.model);
}

// [SECTION] The chip

Dims modelSelector(App& app, Ctx& ctx, const std::string& label_text, const std::string& effort, bool later) {
  ChatState& st = chatState(app);
  ModelMenuState& m = modelMenuState(app);
  std::string text = label_text;
  if (!effort.empty()) text += " · " + effort;
  Semantics sem{.role = Role::kButton, .name = "Модель и уровень рассуждений: " + text};
  if (later) sem.name += ", со следующего ответа";
  sem.states = app.modelOpen ? kStateExpanded : kStateCollapsed;
  return pointerArea(ctx, &m.selectorTag, [&](Ctx& c) {
    const Palette& p = c.kit->p;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        c, {Rigid([&](Ctx& x) {
              return semantic(x, &st.modelBtn, sem, [&](Ctx& g) { return ghost(g, st.modelBtn, [&](Ctx& y) {
                return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                    y, {Rigid([&](Ctx& z) {
                          if (!later) return Dims{};
                          return Inset(z, Edges{0, 0, 0, 6}, [&](Ctx& w) { return iconAt(w, iconClock, 15, p.Muted); });
                        }),
                        Rigid([&](Ctx& z) { return label(z, text, p.Fg, 14).Layout(z); }),
                        Rigid([](Ctx& z) { return Spacer(z, 4, 0); }),
                        Rigid([&](Ctx& z) { return iconAt(z, iconChevronDown, 18, p.Muted); })});
              }); });
            }),
            Rigid([&](Ctx& x) {
              if (!later) return Dims{};
              return Inset(x, Edges{0, 0, 4, 6}, [&](Ctx& y) { return label(y, kLaterMark, p.Muted, 12).Layout(y); });
            })});
  });
}

// [SECTION] The menu

Dims modelMenuFrame(Ctx& ctx, const Widget& content) {
  const Palette& p = ctx.kit->p;
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  const Recording r = Record(wide, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return content(c);
  });
  const float radius = float(ctx.Dp(kFrameCorner));
  ctx.ops->FillRect(Rect::Of({0, 0}, r.dims.size), p.Line, radius);
  ctx.ops->FillRect(Rect{1, 1, float(r.dims.size.w - 1), float(r.dims.size.h - 1)}, p.Card, std::max(0.f, radius - 1));
  Place(ctx, r, {0, 0});
  return r.dims;
}

namespace {


// The items in a list as tall as they are, at most max_dp and the room
// given; it scrolls beyond.
Dims cappedList(Ctx& ctx, ListState& list, const std::vector<Widget>& items, float max_dp) {
  // Measured aside, into operations that are dropped.
  Ops aside;
  Ctx off = ctx.Blocked();
  off.ops = &aside;
  const int natural = Record(off, [&](Ctx& c) { return column(c, 2, items); }).dims.size.h;
  Ctx capped = ctx;
  capped.cs.max.h = std::min(capped.cs.max.h, std::min(natural + ctx.Dp(2), ctx.Dp(max_dp)));
  capped.cs.min.h = capped.cs.max.h;
  return listView(capped, list, items.size(), [&](Ctx& c, size_t i) {
    return Inset(c, Edges{0, 2, 0, 0}, [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return items[i](x);
    });
  });
}

Dims modelColumn(App& app, Ctx& ctx, const core::Thread& t, const std::string& model) {
  ModelMenuState& m = modelMenuState(app);
  const Palette& p = ctx.kit->p;
  const std::string subtitle = serverModelSubtitle(app, t);
  std::vector<Widget> items;
  const std::string_view runtime = menuRuntime(app, t);
  const std::string unavailable = runtimeUnavailable(app.core, t.ServerID);
  items.push_back([&](Ctx& c) { return label(c, "Модель", p.Fg, 12.5f).Layout(c); });
  if (m.rows.empty()) items.push_back([&](Ctx& c) { return label(c, kModelsUnavailable, p.Muted, 12).Layout(c); });
  if (!unavailable.empty()) items.push_back([&](Ctx& c) { return label(c, unavailable, p.Muted, 12).Layout(c); });
  items.push_back([&](Ctx& c) {
    const bool selected = model.empty() && runtime != core::kClaudeRuntime;
    return menuRadio(c, grown(m.modelBtns, 0), kServerDefaultModel, "", subtitle, selected);
  });
  for (size_t i = 0; i < m.rows.size(); ++i) {
    items.push_back([&, i](Ctx& c) {
      const Json& row = m.rows[i];
      std::string_view title = StrViewAt(row, "displayName");
      if (title.empty()) title = StrViewAt(row, "model");
      const bool selected = !model.empty() && StrAt(row, "model") == model && StrAt(row, "runtime") == runtime;
      return menuRadio(c, grown(m.modelBtns, i + 1), title, "", "", selected);
    });
  }
  return cappedList(ctx, m.list, items, kListMaxHeight);
}

// What the model column asks for: its title and every row's texts.
TextNeed modelNeed(App& app, Ctx& ctx, const core::Thread& t) {
  ModelMenuState& m = modelMenuState(app);
  TextNeed need = widest(textNeed(ctx, "Модель", 12.5f), radioNeed(ctx, kServerDefaultModel, "", serverModelSubtitle(app, t)));
  for (const Json& row : m.rows) {
    std::string_view title = StrViewAt(row, "displayName");
    if (title.empty()) title = StrViewAt(row, "model");
    need = widest(need, radioNeed(ctx, title, "", ""));
  }
  return need;
}

Dims effortColumn(App& app, Ctx& ctx, const core::Thread& t, const core::History& h, const std::string& model,
                  const std::string& effort) {
  ModelMenuState& m = modelMenuState(app);
  const Palette& p = ctx.kit->p;
  if (menuRuntime(app, t) == core::kClaudeRuntime) {
    // A Claude model reports no efforts to choose from.
    return column(ctx, 8, {[&](Ctx& c) { return label(c, "Уровень рассуждений", p.Fg, 12.5f).Layout(c); },
                           [&](Ctx& c) { return label(c, kNoEfforts, p.Muted, 12).Layout(c); }});
  }
  const std::vector<std::string> options = effortOptions(app, t, h);
  const std::string def = defaultEffortOf(app.core, t.ServerID, model);
  const std::string note = effortNote(model.empty() ? "" : modelDisplayName(app.core, t.ServerID, model), effort, def);
  std::vector<Widget> items;
  items.push_back([&](Ctx& c) { return label(c, "Уровень рассуждений", p.Fg, 12.5f).Layout(c); });
  const std::string hint = def.empty() ? std::string() : "— " + ToLower(effortLabel(def));
  items.push_back([&](Ctx& c) { return menuRadio(c, grown(m.effortBtns, 0), kModelDefaultEffort, hint, "", effort.empty()); });
  if (options.empty()) items.push_back([&](Ctx& c) { return label(c, kNoEfforts, p.Muted, 12).Layout(c); });
  for (size_t i = 0; i < options.size(); ++i) {
    items.push_back([&, i](Ctx& c) {
      return menuRadio(c, grown(m.effortBtns, i + 1), effortLabel(options[i]), "", "", options[i] == effort);
    });
  }
  if (!effort.empty() && std::find(options.begin(), options.end(), effort) == options.end()) {
    items.push_back([&](Ctx& c) { return menuRadioRow(c, false, kOtherEffortRow, "", "", true); });
  }
  if (!note.empty()) {
    items.push_back([&](Ctx& c) {
      return Inset(c, Edges{4, 0, 8, 4}, [&](Ctx& x) { return label(x, note, p.Muted, 12).Layout(x); });
    });
  }
  // As tall as the room the menu has: it scrolls beyond.
  return cappedList(ctx, m.effortList, items, float(1 << 20));
}

// What the effort column asks for: its title and its rows (the note wraps).
TextNeed effortNeed(App& app, Ctx& ctx, const core::Thread& t, const core::History& h, const std::string& model,
                    const std::string& effort) {
  TextNeed need = textNeed(ctx, "Уровень рассуждений", 12.5f);
  const std::vector<std::string> options = effortOptions(app, t, h);
  if (menuRuntime(app, t) == core::kClaudeRuntime || options.empty()) need = widest(need, textNeed(ctx, kNoEfforts, 12));
  if (menuRuntime(app, t) == core::kClaudeRuntime) return need;
  const std::string def = defaultEffortOf(app.core, t.ServerID, model);
  need = widest(need, radioNeed(ctx, kModelDefaultEffort, def.empty() ? "" : "— " + ToLower(effortLabel(def)), ""));
  for (const std::string& o : options) need = widest(need, radioNeed(ctx, effortLabel(o), "", ""));
  if (!effort.empty() && std::find(options.begin(), options.end(), effort) == options.end()) {
    need = widest(need, radioNeed(ctx, kOtherEffortRow, "", ""));
  }
  return need;
}

// The widths of the model and the effort column in `room`: with room for
// both on one line each, the effort column takes up to effort_max and the
// model column the rest; with less they share it as their texts ask, each
// kept as wide as its widest word while both can be.
std::pair<int, int> columnWidths(int room, TextNeed model, TextNeed effort, int effort_max) {
  room = std::max(0, room);
  if (model.line + effort.line <= room) {
    const int e = std::max(effort.line, std::min(effort_max, room - model.line));
    return {room - e, e};
  }
  int e = int(int64_t(room) * effort.line / std::max(1, model.line + effort.line));
  if (model.word + effort.word <= room) e = std::clamp(e, effort.word, room - model.word);
  return {room - e, e};
}

}  // namespace

Dims modelMenu(App& app, Ctx& ctx, const core::Thread& t, const core::History& h) {
  ModelMenuState& m = modelMenuState(app);
  const std::string key = t.Key();
  // Made again only when the server or the catalogs changed: a catalog may
  // hold megabytes of names.
  if (!rowsCurrent(app, t)) {
    m.rows = menuRows(app, t);
    m.rowsServer = t.ServerID;
    m.rowsRev = app.core.ModelsRev;
    m.drawn = true;
  }
  // Copies: the rows below read the choice again, which may take a resolved one.
  const auto [model_view, effort_view] = modelChoiceView(app, key, h);
  const std::string model(model_view), effort(effort_view);
  const bool running = !std::string(t.Data.Text("id")).empty() && answerRunning(t, h);
  return pointerArea(ctx, &m.menuTag, [&](Ctx& po) { return group(po, &m.menuTag, {.role = Role::kMenu, .name = std::string(kModelMenuTitle)}, [&](Ctx& outer) {
    return modelMenuFrame(outer, [&](Ctx& c) {
      const Palette& p = c.kit->p;
      std::vector<FlexChild> rows;
      rows.push_back(Rigid([&](Ctx& x) {
        return Inset(x, Edges{8, 8, 16, 8}, [&](Ctx& y) {
          y.cs.min.w = y.cs.max.w;
          return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
              y, {Flexed(1, [&](Ctx& z) { return medium(z, kModelMenuTitle, p.Fg, 14).Layout(z); }),
                  Rigid([&](Ctx& z) { return headerIconBtn(z, m.closeTip, m.closeBtn, iconCross, p.Muted, "Закрыть"); })});
        });
      }));
      rows.push_back(Rigid([&](Ctx& x) { return hline(x, p.Line); }));
      if (running) {
        std::string current = h.Model.empty() ? std::string("модели по умолчанию")
                                              : modelDisplayName(app.core, t.ServerID, h.Model);
        if (!h.Effort.empty()) current += " · " + effortLabel(h.Effort);
        const std::string notice =
            "Идёт ответ. Выбор применится к следующему ответу — текущий продолжится на " + current + ".";
        rows.push_back(Rigid([&, notice](Ctx& x) {
          return Inset(x, Edges{10, 0, 12, 12}, [&](Ctx& y) {
            y.cs.min.w = y.cs.max.w;
            return surface(y, p.Panel, 8, Edges{8, 8, 10, 10}, [&](Ctx& z) {
              z.cs.min.w = z.cs.max.w;
              return wsHint(&iconInfo, notice, p.Fg)(z);
            });
          });
        }));
      }
      rows.push_back(Rigid([&](Ctx& x) {
        return Inset(x, Edges{10, 12, 12, 12}, [&](Ctx& y) {
          y.cs.min.w = y.cs.max.w;
          const auto [model_w, effort_w] =
              columnWidths(y.cs.max.w - y.Dp(16), modelNeed(app, y, t), effortNeed(app, y, t, h, model, effort),
                           y.Dp(kEffortColumn));
          return Flex{Axis::kHorizontal, Align::kStart}.Layout(
              y, {Rigid([&](Ctx& z) {
                    z.cs.min.w = z.cs.max.w = std::min(model_w, z.cs.max.w);
                    return modelColumn(app, z, t, model);
                  }),
                  Rigid([](Ctx& z) { return Spacer(z, 16, 0); }),
                  Rigid([&](Ctx& z) {
                    z.cs.min.w = z.cs.max.w = std::min(effort_w, z.cs.max.w);
                    return effortColumn(app, z, t, h, model, effort);
                  })});
        });
      }));
      // The open question of a change across runtimes or sessions.
      if (app.modelHandoff) rows.push_back(Rigid([&](Ctx& x) { return modelHandoffCard(app, x); }));
      return Flex{Axis::kVertical}.Layout(c, rows);
    });
  }); });
}

// [SECTION] Clicks and dismissal

namespace {

// A press under a slash command whose scope no longer holds shows why and does nothing.
bool scopeRefused(App& app) {
  const std::string reason = slashFormReason(app, app.slash.modelScope.get());
  if (reason.empty()) return false;
  setSendErr(app, reason);
  return true;
}

}  // namespace

void handleModelClicks(App& app, const core::Thread& t, const core::History& h, Ctx& ctx) {
  ChatState& st = chatState(app);
  ModelMenuState& m = modelMenuState(app);
  const std::string key = t.Key();
  (void)activeModelChoice(app, key);
  // 1. The chip: the menu it opens serves no slash command.
  if (st.modelBtn.Clicked(ctx)) {
    app.slash.modelScope.reset();
    app.modelOpen = !app.modelOpen;
    if (app.modelOpen) {
      m.drawn = false;    // the rows are made anew
      m.preview.reset();  // the server's default is read again
      // Both catalogs are refreshed; their errors show in the menu through the core.
      const std::string server(t.ServerID.view());
      app.Go([&app, server] {
        (void)app.core.LoadModels(server);
        app.Invalidate();
      });
      app.Go([&app, server] {
        (void)app.core.RefreshClaude(server);
        app.Invalidate();
      });
    }
  }
  // 2. The close button.
  if (m.closeBtn.Clicked(ctx)) app.modelOpen = false;
  // 3. Model rows, against the rows on screen; the catalogs as they are now
  // are read only for a press.
  std::optional<std::vector<Json>> fresh;
  for (size_t i = 0; i < m.modelBtns.size(); ++i) {
    if (!m.modelBtns[i].Clicked(ctx)) continue;
    if (!fresh && !rowsCurrent(app, t)) fresh = menuRows(app, t);
    const std::vector<Json>& current = fresh ? *fresh : m.rows;
    const std::vector<Json>& rows = m.drawn ? m.rows : current;
    if (scopeRefused(app)) continue;
    if (sendInFlight(app, key)) continue;
    std::string model, runtime;
    if (i > 0) {
      if (i - 1 >= rows.size()) continue;
      const Json& row = rows[i - 1];
      const bool still = std::any_of(current.begin(), current.end(), [&](const Json& r) {
        return StrAt(r, "model") == StrAt(row, "model") && StrAt(r, "runtime") == StrAt(row, "runtime");
      });
      if (!still) {
        setSendErr(app, kModelsChanged);
        continue;
      }
      model = StrAt(row, "model");
      runtime = StrAt(row, "runtime");
    }
    std::string effort;
    for (const Json& r : rows) {
      if (StrAt(r, "model") == model && StrAt(r, "runtime") == runtime) {
        effort = StrAt(r, "defaultReasoningEffort");
        break;
      }
    }
    if (app.newTaskOpen) {
      setNewTaskModel(app, runtime, model, effort);
    } else {
      // "Как в настройках сервера" is the server's Codex default.
      applyRuntimeModelChoice(app, t, runtime, model, effort);
    }
  }
  // 4. Effort rows; a Claude model has none.
  if (menuRuntime(app, t) == core::kClaudeRuntime) return;
  const std::vector<std::string> options = effortOptions(app, t, h);
  for (size_t i = 0; i < m.effortBtns.size(); ++i) {
    if (!m.effortBtns[i].Clicked(ctx)) continue;
    if (scopeRefused(app)) continue;
    if (sendInFlight(app, key)) continue;
    ModelChoice& choice = activeModelChoice(app, key);
    std::string model = choice.pending ? std::string() : choice.model;
    if (model.empty() && !choice.pending) model = h.Model;
    std::string effort;
    if (i == 0) {
      effort = defaultEffortOf(app.core, t.ServerID, model);
    } else if (i - 1 < options.size()) {
      effort = options[i - 1];
    } else {
      effort = choice.effort;
    }
    app.modelOpen = false;
    if (app.newTaskOpen) {
      setNewTaskModel(app, newTaskState(app).runtime, model, effort);
    } else {
      applyModelChoice(app, key, model, effort);
    }
  }
}

void handleModelDismiss(App& app, Ctx& ctx) {
  if (ctx.input == nullptr) return;
  ModelMenuState& m = modelMenuState(app);
  bool own = false;
  for (const void* tag : {static_cast<const void*>(&m.menuTag), static_cast<const void*>(&m.selectorTag)}) {
    for (const PointerEvent& e : ctx.input->Take(tag)) {
      if (e.kind == PointerEvent::kPress) own = true;
    }
  }
  for (const PointerEvent& e : ctx.input->Take(&m.dismissTag)) {
    if (e.kind == PointerEvent::kPress && !own) app.modelOpen = false;
  }
}

void trackModelDismiss(App& app, Ctx& ctx) {
  if (!app.modelOpen) return;
  passThroughArea(ctx, &modelMenuState(app).dismissTag, ctx.cs.max);
}

}  // namespace nolt::ui
