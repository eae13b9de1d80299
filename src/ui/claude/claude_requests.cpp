/*
 * Shows the pending requests of a Claude dialogue and turns clicks on them into actions.
 * claudePending keeps one form per request in app.claude.requests, so choices and typed text last
 * from frame to frame, and requestCard applies input to that form before drawing it. An answer
 * goes through answerClaude, which captures a scope, prepares an action from the form and hands it
 * to runClaudeAction. claudeQueue and claudeQueueCard gather requests across dialogues; a queue
 * card just opens its dialogue, and the answer is given there.
 */
#include <algorithm>
#include <mutex>

#include "base/json/json.h"
#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "core/core.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/claude/claude_chat.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

// Sixteen questions are accepted; with seventeen the whole form becomes an error instead of being
// cut short.
constexpr size_t kMaxQuestions = 16;
constexpr std::string_view kBadQuestion = "Некорректный вопрос. Обновите историю.";

// An unknown server and a null entry both count as not connected.
bool connectedLocked(App& app, const std::string& server) {
  auto it = app.core.Claude.find(server);
  return it != app.core.Claude.end() && it->second && it->second->Status == "connected";
}

Dims requestCard(App& app, Ctx& ctx, const std::string& key, claudeRequestForm& form) {
  // 1.
  bool busy = false;
  {
    std::lock_guard lock(app.mu);
    // Indexing adds a false entry for a new key, so even this read changes the map and needs the
    // lock. The lock ends with this block because claudeOutcomeOpen takes app.mu again below.
    busy = app.claude.busy[key];
  }
  // The card is blocked while its server is not connected, an action is running, or a dispatched
  // action is still stored for the dialogue. Clicks below are read through c, not ctx, so that
  // they follow this state.
  const bool disabled = !connectedLocked(app, core::SplitClaudeKey(key).first) || busy || claudeOutcomeOpen(app, key);
  Ctx c = disabled ? ctx.Blocked() : ctx;
  // 2.
  if (form.allow.Clicked(c)) answerClaude(app, key, form, true);
  if (form.deny.Clicked(c)) answerClaude(app, key, form, false);
  // Passing no allow value makes answerClaude collect the question answers from the form.
  if (form.send.Clicked(c)) answerClaude(app, key, form, std::nullopt);
  const Palette& p = ctx.kit->p;
  // These widgets capture locals by reference, so they must be laid out before this call returns.
  std::vector<Widget> items;
  const core::ClaudeRequest& r = form.request;
  const std::string headline = r.Kind == "tool" ? "Разрешить действие «" + r.Tool + "»?" : "Нужен ваш ответ";
  if (r.Kind == "tool") {
    // 3.
    items.push_back([&](Ctx& x) { return medium(x, headline, p.Fg, 14).Layout(x); });
    items.push_back([&](Ctx& x) {
      return label(x, "Разрешение действует один раз и только для показанных параметров.", p.Muted, 12).Layout(x);
    });
    items.push_back([&](Ctx& x) { return label(x, prettyClaudeInput(r.Input.bytes()), p.Fg, 12).Layout(x); });
    items.push_back([&](Ctx& x) {
      return row(x, 8, {[&](Ctx& y) { return button(y, form.allow, "Разрешить один раз", true, false); },
                        [&](Ctx& y) { return button(y, form.deny, "Отклонить", false, true); }});
    });
  } else {
    // 4.
    items.push_back([&](Ctx& x) { return medium(x, headline, p.Fg, 14).Layout(x); });
    for (claudeQuestionForm& q : form.questions) {
      // Clicks and edits are applied before layout, so the radio rows show the new choice in the
      // same frame.
      for (size_t i = 0; i < q.buttons.size(); ++i) {
        if (q.buttons[i].Clicked(c)) {
          q.choose(i);
          ++form.revision;
        }
      }
      // choose has already drained the events of its own SetText, so clearing the field after a
      // click is not taken for typing here.
      for (const EditorEvent& e : q.custom->TakeEvents()) {
        if (e.kind == EditorEventKind::kChange) {
          q.customChanged();
          ++form.revision;
        }
      }
      items.push_back([&](Ctx& x) { return medium(x, q.data.question, p.Fg, 13).Layout(x); });
      for (size_t i = 0; i < q.data.options.size(); ++i) {
        // The index is captured by value because the loop variable is gone when the widget runs; q
        // refers to an element of form.questions, which outlives the layout.
        items.push_back([&, i](Ctx& x) {
          const auto& option = q.data.options[i];
          return menuRadio(x, q.buttons[i], option.label, "", option.description, q.selected.contains(i));
        });
      }
      items.push_back([&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return field(x, *q.custom, "Свой ответ", false, 36);
      });
    }
    items.push_back([&](Ctx& x) { return button(x, form.send, "Ответить", true, false); });
  }
  // 5.
  if (!form.err.empty()) items.push_back([&](Ctx& x) { return label(x, form.err, p.Red, 12).Layout(x); });
  // 6. A panel that reads what is asked before its buttons.
  std::string detail;
  if (r.Kind == "tool") {
    detail = prettyClaudeInput(r.Input.bytes());
  } else {
    // Questions are joined by line breaks: "A" and "B" give "A", a break, then "B".
    for (const claudeQuestionForm& q : form.questions) detail += (detail.empty() ? "" : "\n") + q.data.question;
  }
  return group(c, &form, {.role = Role::kPanel, .name = headline, .description = detail}, [&](Ctx& g) {
    return card(g, [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      // A trial layout finds the natural height of the content. It is blocked because the same
      // widgets are laid out again in the list.
      Ctx probe = x.Blocked();
      const Recording r = Record(probe, [&](Ctx& y) { return column(y, 8, items); });
      Ctx box = x;
      // The height is the smallest of the space available, 300 dp and the content. At one pixel
      // per dp with 500 free, content of 180 gives 180, while content of 900 gives 300 and
      // scrolls.
      box.cs.max.h = std::min({x.cs.max.h, x.Dp(300), r.dims.size.h});
      box.cs.min.h = box.cs.max.h;
      return listView(box, form.list, items.size(), [&](Ctx& y, size_t i) {
        return Inset(y, Edges{0, 8, 0, 0}, [&](Ctx& z) { return items[i](z); });
      });
    });
  });
}

}  // namespace

// With multiSelect a click toggles: from {0, 2}, choosing 2 leaves {0}, and choosing 1 then gives
// {0, 1}. Otherwise the new index replaces the old one. An index past the options changes nothing.
void claudeQuestionForm::choose(size_t index) {
  if (index >= data.options.size()) return;
  if (data.multiSelect) {
    if (!selected.erase(index)) selected.insert(index);
  } else {
    selected = {index};
  }
  // The typed text is cleared because answers() refuses a question that has both an option and own
  // text.
  custom->SetText("");
  (void)custom->TakeEvents();  // emptied here, not edited: the choice stays
}

// Builds a map from question text to answer and stops at the first question that fails, so a
// caller gets a full set or an error. Several chosen labels are joined with a comma and a space.
Result<std::map<std::string, std::string>> claudeRequestForm::answers() const {
  std::map<std::string, std::string> out;
  for (const claudeQuestionForm& q : questions) {
    const std::string own(TrimSpace(q.custom->Text()));
    std::string chosen;
    for (size_t i : q.selected) {
      if (i >= q.data.options.size()) continue;
      if (!chosen.empty()) chosen += ", ";
      chosen += q.data.options[i].label;
    }
    // Own text was trimmed first, so a field holding just spaces does not clash with a chosen
    // option.
    if (!own.empty() && !q.selected.empty()) return Fail(Error::New("Выберите вариант или напишите свой ответ"));
    const std::string answer = own.empty() ? chosen : own;
    if (answer.empty()) return Fail(Error::New("Ответьте на каждый вопрос"));
    if (q.data.question.empty()) return Fail(Error::New("Некорректный вопрос"));
    out[q.data.question] = answer;
  }
  return out;
}

std::string prettyClaudeInput(std::string_view raw) {
  auto v = ParseJson(raw);
  // Input that cannot be parsed is replaced by a fixed message; the raw text is not shown.
  if (!v) return "Параметры недоступны";
  // Integers keep every digit; members by name, two spaces per level.
  return WriteJson(*v, WriteOptions{.sort_keys = true, .indent = 2});
}

// For key K, epoch 3, run r1, request q1 and digest d1 this gives K/3/r1/q1/d1. The dialogue key
// must come first, since claudePending finds its forms by that prefix. A changed digest gives a
// new key and so a fresh form.
std::string claudeRequestKey(const std::string& key, const core::ClaudeRequest& r) {
  return key + "/" + std::to_string(r.Epoch) + "/" + r.RunID + "/" + r.RequestID + "/" + r.InputDigest;
}

// The result is never null: malformed input gives a form with err set, which claudePending stores
// and shows instead of parsing again each frame.
std::shared_ptr<claudeRequestForm> newClaudeRequestForm(const core::ClaudeRequest& r) {
  auto form = std::make_shared<claudeRequestForm>();
  form->request = r;
  if (r.Kind != "question") return form;
  auto v = r.Input.Parse();
  const Json* qs = v && v->is_object() ? Member(*v, "questions") : nullptr;
  if (qs == nullptr || !qs->is_array() || qs->empty() || qs->size() > kMaxQuestions) {
    form->err = std::string(kBadQuestion);
    return form;
  }
  for (const Json& q : *qs) {
    if (!q.is_object()) {
      // One bad entry drops the questions already read, so a partial set is never shown.
      form->questions.clear();
      form->err = std::string(kBadQuestion);
      return form;
    }
    claudeQuestionForm f;
    f.data.question = StrAt(q, "question");
    f.data.header = StrAt(q, "header");
    f.data.multiSelect = BoolAt(q, "multiSelect");
    // A question without an options array is kept and can be answered with own text.
    if (const Json* opts = Member(q, "options"); opts != nullptr && opts->is_array()) {
      for (const Json& o : *opts) f.data.options.push_back({StrAt(o, "label"), StrAt(o, "description")});
    }
    // requestCard indexes buttons and options with the same number, so both must have the same
    // length.
    f.buttons.resize(f.data.options.size());
    form->questions.push_back(std::move(f));
  }
  return form;
}

Dims claudePending(App& app, Ctx& ctx, const std::string& key, const core::ClaudeSession& session) {
  auto& forms = app.claude.requests;
  // 1.
  std::set<std::string> live;
  // Forms of requests that are no longer pending are removed before the early return, so an empty
  // list also clears the dialogue's last forms.
  for (const core::ClaudeRequest& r : session.Pending) live.insert(claudeRequestKey(key, r));
  const std::string prefix = key + "/";
  // Keys with the same prefix lie together in the ordered map, so the scan starts at the first and
  // stops at the first mismatch. erase returns the next position, which keeps the loop valid.
  for (auto it = forms.lower_bound(prefix); it != forms.end() && it->first.starts_with(prefix);) {
    it = live.contains(it->first) ? std::next(it) : forms.erase(it);
  }
  // 2.
  if (session.Pending.empty()) return Dims{};
  // 3., 4.
  std::vector<Widget> cards;
  for (const core::ClaudeRequest& r : session.Pending) {
    auto& form = forms[claudeRequestKey(key, r)];
    if (!form) form = newClaudeRequestForm(r);
    // The raw pointer stays valid during layout because the map entry owns the form.
    claudeRequestForm* f = form.get();
    cards.push_back([&app, &key, f](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return requestCard(app, c, key, *f);
    });
  }
  return Inset(ctx, Edges{8, 8, 18, 18}, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return column(c, 8, cards);
  });
}

// Returns copies of the requests with their dialogue keys, in navigation order and then pending
// order. Dialogues whose handoff is inactive are skipped.
std::vector<std::pair<std::string, core::ClaudeRequest>> claudeQueue(App& app) {
  std::vector<std::pair<std::string, core::ClaudeRequest>> out;
  for (const core::Thread* t : app.core.ClaudeNavigationLocked("")) {
    const std::string key = t->Key();
    if (runtimeHandoffInactive(app, key)) continue;
    if (auto s = app.core.ClaudeSessionLocked(key)) {
      for (const core::ClaudeRequest& r : s->Pending) out.emplace_back(key, r);
    }
  }
  return out;
}

Dims claudeQueueCard(App& app, Ctx& ctx, const std::string& key, const core::ClaudeRequest& r) {
  Clickable& open = app.claude.queueOpen[claudeRequestKey(key, r)];
  if (open.Clicked(ctx)) {
    // After the switch the card takes no space for the rest of this frame.
    app.openThread(key);
    return Dims{};
  }
  const Palette& p = ctx.kit->p;
  const auto s = app.core.ClaudeSessionLocked(key);
  const std::string title = s && !s->Title.empty() ? s->Title : std::string("Claude");
  const std::string head = r.Kind == "tool" ? "Разрешить действие «" + r.Tool + "»?" : "Нужен ваш ответ";
  const std::string input = r.Kind == "tool" ? prettyClaudeInput(r.Input.bytes()) : std::string();
  // For a tool request the formatted input follows the title on a new line; a question has the
  // title alone.
  const std::string detail = "Claude · " + title + (input.empty() ? "" : "\n" + input);
  return group(ctx, nullptr, {.role = Role::kPanel, .name = head, .description = detail}, [&](Ctx& g) {
    return card(g, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      std::vector<Widget> items{[&](Ctx& x) { return label(x, "Claude · " + title, p.Muted, 12).Layout(x); },
                                [&](Ctx& x) { return medium(x, head, p.Fg, 14).Layout(x); }};
      if (r.Kind == "tool") items.push_back([&](Ctx& x) { return label(x, input, p.Fg, 12).Layout(x); });
      items.push_back([&](Ctx& x) { return button(x, open, "Открыть диалог", true, false); });
      return column(c, 8, items);
    });
  });
}

// Failures before the action starts go to form.err, so they appear on the request's own card.
void answerClaude(App& app, const std::string& key, claudeRequestForm& form, std::optional<bool> allow) {
  // 1.
  auto cap = claudeCapture(app, key);
  if (!cap) {
    form.err = cap.error().text();
    return;
  }
  // 2., 3.
  Result<std::shared_ptr<core::ClaudeAction>> action = Fail(Error::New("claude_request_kind"));
  // A set value, true or false, answers a tool request; an absent one answers questions.
  if (allow) {
    action = cap->controller->PrepareToolAnswer(cap->scope, form.request, *allow);
  } else {
    auto answers = form.answers();
    if (!answers) {
      form.err = answers.error().text();
      return;
    }
    action = cap->controller->PrepareQuestionAnswer(cap->scope, form.request, *answers);
  }
  // 4.
  if (!action) {
    form.err = action.error().text();
    return;
  }
  // The empty draft tells runClaudeAction that no editor text belongs to this action, so the
  // composer is left alone.
  runClaudeAction(app, key, cap->controller, *action, "");
}

}  // namespace nolt::ui
