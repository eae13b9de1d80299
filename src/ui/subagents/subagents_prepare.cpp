// Preparing the shown dialogue's subagents every frame, the labels drawn
// from them, and the opening and closing of the read-only pane.
#include <algorithm>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "core/core_keys.h"
#include "core/live/live_turns.h"
#include "ui/chat/chat_model_labels.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_own_message.h"
#include "ui/chat/chat_rows.h"
#include "ui/chat/chat_state.h"
#include "ui/subagents/subagents_ui.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

// Folds the subagent items of a dialogue's history into App::sub and derives from it the states,
// durations, names and one-line texts that are drawn. prepareSubagents has to come first: it sets
// serverID, from which the later lookups build their keys, and fills agents and byID, which
// subagentFor reads. The scan of the turns is kept until the history's serial or revision moves,
// while states, polls and task fetches are worked out again at each call. Opening the pane records
// its subagent together with the parent dialogue, and subagentViewing drops the pane once another
// dialogue is asked about.
int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// Picks the Russian plural form from the last digit, with 11 to 14 as exceptions: 21 takes one, 22
// takes few, 12 and 112 take many. Negative numbers leave early because % would give negative
// remainders.
const char* subagentPlural(int64_t n, const char* one, const char* few, const char* many) {
  if (n < 0) return many;
  const int64_t d = n % 10, h = n % 100;
  if (d == 1 && h != 11) return one;
  if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return few;
  return many;
}

bool isSubagentItem(const Json& item) {
  const std::string_view type = StrViewAt(item, "type");
  return type == "subAgentActivity" || type == "collabAgentToolCall";
}

void prepareSubagents(App& app, Ctx& ctx, const std::string& server_id, const std::string& key,
                      const core::History* history) {
  SubagentState& sub = app.sub;
  sub.serverID = server_id;
  // Static, so the reference bound to it without a history stays valid and nothing is allocated
  // per frame.
  static const std::vector<Json> kNone;
  const std::vector<Json>& turns = history != nullptr ? history->Turns : kNone;
  // The turns are read again only when they changed; when only events did,
  // only the items they added or changed are.
  const uint64_t serial = history != nullptr ? history->serial : 0;
  const int64_t revision = history != nullptr ? history->Revision : 0;
  // Stays equal while only events move the revision: revision 10 with 4 event revisions gives 6,
  // and so does 12 with 6. Another kind of change makes it differ and forces a full read.
  const int64_t sinceEvents = history != nullptr ? history->Revision - history->eventRevisions : 0;
  if (serial != sub.readSerial || revision != sub.readRevision) {
    // Reading only the changes needs the same history, no change outside events and no turns lost;
    // otherwise the stored positions could point at the wrong items, so they are cleared.
    const bool events = history != nullptr && serial == sub.readSerial && sinceEvents == sub.readSinceEvents &&
                        turns.size() >= sub.readItems.size();
    if (!events) {
      sub.readItems.clear();
      sub.found.clear();
    }
    bool found = false;  // the subagent items may differ
    for (size_t t = 0; t < turns.size(); ++t) {
      const Json* items = ArrAt(turns[t], "items");
      const size_t n = items != nullptr && items->is_array() ? items->size() : 0;
      size_t from = 0;
      if (t < sub.readItems.size()) {
        const std::string id = StrAt(turns[t], "id");
        auto mark = history->turnRevisions.find(id);
        // A turn without an id has no entry to look up, so it counts as changed each time.
        const bool marked = id.empty() || (mark != history->turnRevisions.end() && mark->second > sub.readRevision);
        if (!marked && n == sub.readItems[t]) continue;
        // A change no event named, or items gone: the turn again whole.
        if (marked && n >= sub.readItems[t]) {
          // Capped at the count read before, because items past it are new even if no edit names
          // them: with 5 read and 7 present, reading starts at 5 or at an earlier edit.
          from = std::min(core::itemsEditedSince(*history, id, sub.readRevision), sub.readItems[t]);
        }
      } else {
        sub.readItems.resize(t + 1);
      }
      sub.readItems[t] = n;
      // found is sorted by turn, then position, so this range is what the turn held from the
      // reread point on. With t = 2 and from = 3, (2,3) and (2,7) go while (2,1) and (3,0) stay.
      auto at = std::lower_bound(sub.found.begin(), sub.found.end(), std::pair(t, from));
      auto end = std::lower_bound(at, sub.found.end(), std::pair(t + 1, size_t(0)));
      // Dropped entries count as a change too, since an item may have gone or stopped being a
      // subagent item.
      found = found || at != end;
      at = sub.found.erase(at, end);
      std::vector<std::pair<size_t, size_t>> more;
      for (size_t i = from; i < n; ++i) {
        if ((*items)[i].is_object() && isSubagentItem((*items)[i])) more.emplace_back(t, i);
      }
      found = found || !more.empty();
      // Inserting where the old entries were erased keeps found sorted, which the binary searches
      // rely on.
      sub.found.insert(at, more.begin(), more.end());
    }
    // Advanced even when no subagent item changed, so that plain text events do not cause the fold
    // below to run.
    sub.readSerial = serial;
    sub.readRevision = revision;
    sub.readSinceEvents = sinceEvents;
    if (found || !events) {
      // The subagent items in order, folded as the turns' would be.
      std::vector<Json> only(1, Json{{"items", Json::array()}});
      sub.items.clear();
      sub.itemCalls.clear();
      for (const auto& [t, i] : sub.found) {
        const Json& item = (*ArrAt(turns[t], "items"))[i];
        only[0]["items"].push_back(item);
        const std::string id = StrAt(item, "id");
        sub.items[id] = item;
        const std::string_view type = StrViewAt(item, "type"), tool = StrViewAt(item, "tool");
        // These items carry no usable text of their own, so their ids are kept to ask for the
        // collab task behind them.
        if (type == "subAgentActivity" && StrViewAt(item, "kind") == "interacted") sub.itemCalls.push_back(id);
        if (type == "collabAgentToolCall" &&
            (tool == "sendInput" || tool == "spawnAgent" || tool == "sendMessage" || tool == "followupTask") &&
            TrimSpace(StrViewAt(item, "prompt")).empty()) {
          sub.itemCalls.push_back(id);
        }
      }
      sub.collected = core::CollectSubagents(only);
    }
  }
  // A fresh copy each frame, because subagentStatus writes FinishedAt into the entries; collected
  // stays as the turns gave it.
  sub.agents = sub.collected;
  sub.byID.clear();
  const TimePoint now = app.core.clock().Now();
  std::vector<std::string> calls;
  bool running = false;
  core::Core* c = &app.core;
  for (size_t i = 0; i < sub.agents.size(); ++i) {
    core::Subagent& s = sub.agents[i];
    sub.byID[s.ThreadID] = i;
    // The call also fills in s.FinishedAt where it can; |= evaluates it for each subagent even
    // after a running one was found.
    running |= std::get<2>(subagentState(app, ctx.kit->p, s, now));
    const std::string k = core::ThreadKey(server_id, s.ThreadID);
    if (c->SubagentNeedsPoll(k, now, s.LastEvent())) {
      // The task takes copies of the key and the event time, since agents is refilled by the next
      // call and may be gone from under it.
      chatState(app).tasks.Go([c, k, last = s.LastEvent()] { c->PollSubagent(k, false, last); });
    }
    calls.push_back(s.SpawnCall);
  }
  calls.insert(calls.end(), sub.itemCalls.begin(), sub.itemCalls.end());
  if (std::vector<std::string> missing = c->MissingCollabTasks(server_id, calls); !missing.empty()) {
    chatState(app).tasks.Go([c, key, missing = std::move(missing)] { c->LoadCollabTasks(key, missing); });
  }
  if (running) ctx.RedrawAt(now + core::kSubagentPollEvery);
}

// The record of the subagent's own thread, if there is one, corrects the state from the parent's
// items. A finished subagent without an end time gets the moment that record was read, and this
// stays in s for the caller.
std::pair<std::string, std::string> subagentStatus(App& app, core::Subagent& s, TimePoint now) {
  std::string state = s.State;
  if (const core::SubagentThread* rec = app.core.Subagent(core::ThreadKey(app.sub.serverID, s.ThreadID))) {
    state = core::SubagentThread::EffectiveState(rec, state, s.LastEvent());
    if (state != "running" && s.FinishedAt == 0 && s.StartedAt > 0) s.FinishedAt = unixSeconds(rec->ReadAt);
  }
  // Narrows the result to four states, which counts() in the views relies on to place each
  // subagent.
  if (state != "running" && state != "completed" && state != "interrupted") state = "errored";
  std::string duration;
  if (s.StartedAt > 0) {
    // Without a known end this is 0, less than StartedAt, and the duration stays empty.
    const int64_t end = state == "running" ? unixSeconds(now) : s.FinishedAt;
    if (end >= s.StartedAt) duration = subagentDuration(end - s.StartedAt);
  }
  return {state, duration};
}

std::tuple<std::string, Color, bool> subagentState(App& app, const Palette& p, core::Subagent& s, TimePoint now) {
  auto [state, duration] = subagentStatus(app, s, now);
  auto with = [&](std::string word) { return duration.empty() ? word : word + " · " + duration; };
  if (state == "running") return {with("работает"), p.Link, true};
  if (state == "completed") return {with("готово"), p.Green, false};
  if (state == "interrupted") return {"остановлен", p.Muted, false};
  return {"ошибка", p.Red, false};
}

// Cuts down to whole minutes: 59 gives "<1 мин", 3599 gives "59 мин", 7500 gives "2 ч 5 мин".
std::string subagentDuration(int64_t s) {
  if (s < 60) return "<1 мин";
  if (s < 3600) return std::to_string(s / 60) + " мин";
  return std::to_string(s / 3600) + " ч " + std::to_string((s % 3600) / 60) + " мин";
}

std::string subagentTask(App& app, const Json* item, const std::string& call_id) {
  if (item != nullptr) {
    if (auto prompt = TrimSpace(StrViewAt(*item, "prompt")); !prompt.empty()) return std::string(prompt);
  }
  if (call_id.empty()) return "";
  auto task = app.core.CollabTaskFor(app.sub.serverID, call_id);
  return task ? std::string(TrimSpace(task->Message)) : std::string();
}

// Points into the core's record, so use it within the frame and do not keep it; null while there
// is no record.
const core::History* subagentHistory(App& app, const core::Subagent& s) {
  const core::SubagentThread* rec = app.core.Subagent(core::ThreadKey(app.sub.serverID, s.ThreadID));
  return rec != nullptr ? &rec->History : nullptr;
}

std::string subagentResult(App& app, const core::Subagent& s) {
  std::string last = core::SubagentLastMessage(subagentHistory(app, s));
  return last.empty() ? s.Message : last;
}

// A subagent with a path keeps its given name; only one without a path takes the nickname from its
// record.
std::string subagentName(App& app, const core::Subagent& s) {
  if (!s.Path.empty()) return s.Name;
  const core::SubagentThread* rec = app.core.Subagent(core::ThreadKey(app.sub.serverID, s.ThreadID));
  if (rec != nullptr && !rec->Nickname.empty()) return rec->Nickname;
  return s.Name;
}

// Returns a copy, so an end time filled in later does not reach App::sub.
core::Subagent subagentFor(App& app, const std::string& thread_id) {
  if (auto it = app.sub.byID.find(thread_id); it != app.sub.byID.end()) return app.sub.agents[it->second];
  core::Subagent s;
  s.ThreadID = thread_id;
  s.Name = "подзадача";
  return s;
}

// Walks the whole history, and the last item with a non-blank line sets the current action. A
// reasoning item counts as a stage only if its summary has text.
std::tuple<std::string, int, int> subagentNow(const core::History* history) {
  if (history == nullptr) return {"", 0, 0};
  std::string current;
  int actions = 0, stages = 0;
  for (const Json& turn : history->Turns) {
    const Json* items = ArrAt(turn, "items");
    if (items == nullptr) continue;
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      const std::string type = StrAt(item, "type");
      std::string line;
      if (type == "reasoning") {
        const std::string summary = reasoningSummary(item);
        line = firstLine(stageThesis(summary));
        if (!summary.empty()) ++stages;
      } else if (type == "agentMessage") {
        line = firstLine(StrViewAt(item, "text"));
      } else if (isWorkItemType(type)) {
        ++actions;
        if (type == "webSearch") {
          line = "Поиск в интернете · " + StrAt(item, "query");
        } else if (type == "fileChange") {
          line = "Изменения файлов";
        } else if (type == "mcpToolCall" || type == "dynamicToolCall") {
          line = "Инструмент · " + StrAt(item, "tool");
        } else if (type == "commandExecution") {
          line = "Команда · " + firstLine(core::DisplayCommand(StrViewAt(item, "command")));
        } else if (type == "subAgentActivity" || type == "collabAgentToolCall") {
          line = "Подзадачи";
        } else {
          line = "Действие";
        }
      }
      if (!TrimSpace(line).empty()) current = line;
    }
  }
  return {current, actions, stages};
}

// Reduces Markdown to one plain line: "## **Plan** for `x`" becomes "Plan for x". A double
// underscore inside a word is dropped as well.
std::string firstLine(std::string_view text) {
  text = TrimSpace(text);
  text = text.substr(0, std::min(text.find('\n'), text.size()));
  while (!text.empty() && std::string_view("#*- ").find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "**") == 0 || text.compare(i, 2, "__") == 0) {
      ++i;
      continue;
    }
    if (text[i] == '`') continue;
    out += text[i];
  }
  return std::string(TrimSpace(out));
}

// With n = 8, ten lines give the first eight, a line with "…" and true. Empty text is one empty
// line and is not clipped.
std::pair<std::string, bool> clipLines(std::string_view text, size_t n) {
  text = TrimSpace(text);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const bool clipped = lines.size() > n;
  std::string out;
  for (size_t i = 0; i < lines.size() && i < n; ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  if (clipped) out += "\n…";
  return {out, clipped};
}

std::string subagentModelMeta(App& app, const std::string& model, const std::string& effort) {
  std::string out;
  if (!model.empty()) out = modelDisplayName(app.core, app.sub.serverID, model);
  if (!effort.empty()) {
    std::string label = effortLabel(effort);
    if (label.empty()) label = "Другой уровень";
    if (!out.empty()) out += " · ";
    out += ToLower(label);
  }
  return out;
}

void openSubagent(App& app, const std::string& thread_id) {
  SubagentState& sub = app.sub;
  // The pane's key needs serverID, so nothing opens before a dialogue was prepared.
  if (thread_id.empty() || sub.serverID.empty()) return;
  cancelOwnMessageSearch(app);
  app.ownMessage.open = false;
  app.ownMessage.allHistory = false;
  app.ownMessage.highlightID.clear();
  app.ownMessage.fetched.reset();
  sub.view = core::ThreadKey(sub.serverID, thread_id);
  sub.parent = app.selected;
  // The pane and the dialogue share chatList, so a scroll position left from one must not carry
  // into the other.
  app.chatList.followEnd = true;
  app.chatList.scroll = 0;
  core::Core* c = &app.core;
  // The key is copied because the pane may be closed or changed before the task runs.
  chatState(app).tasks.Go([c, key = sub.view] { c->PollSubagent(key, true, TimePoint{}); });
}

void closeSubagent(App& app) {
  app.sub.view.clear();
  app.sub.parent.clear();
  app.chatList.followEnd = true;
  app.chatList.scroll = 0;
}

// Not a pure query: asking about another dialogue than the parent clears the pane, so call it for
// the dialogue being shown.
bool subagentViewing(App& app, const core::Thread& t) {
  if (app.sub.view.empty()) return false;
  if (t.Key() == app.sub.parent) return true;
  app.sub.view.clear();
  app.sub.parent.clear();
  return false;
}

}  // namespace nolt::ui
