#include "ui/chat/chat_rows.h"

#include <algorithm>
#include <array>

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core_keys.h"
#include "core/live/live_message_text.h"
#include "ui/chat/chat_work_items.h"
#include "ui/kit/kit_text.h"
#include "ui/sidebar/sidebar_model.h"

namespace nolt::ui {

namespace {

// Longest line a tool output shows, in bytes.
constexpr size_t kTailLineBytes = 400;

constexpr std::array<std::string_view, 15> kWorkTypes = {
    "reasoning",   "plan",          "sleep",           "todoList",         "imageView",
    "webSearch",   "fileChange",    "hookPrompt",      "mcpToolCall",      "dynamicToolCall",
    "imageGeneration", "commandExecution", "subAgentActivity", "functionCallOutput", "collabAgentToolCall"};
constexpr std::array<std::string_view, 3> kInfoTypes = {"contextCompaction", "enteredReviewMode",
                                                       "exitedReviewMode"};

bool open(const std::map<std::string, bool>* m, const std::string& key) {
  if (m == nullptr) return false;
  auto it = m->find(key);
  return it != m->end() && it->second;
}

template <class T>
const std::vector<anchoredCard<T>>* cardsAt(const anchorMap<T>& m, const std::string& anchor) {
  auto it = m.find(anchor);
  return it == m.end() ? nullptr : &it->second;
}

// Adds the "gui" and then the "executor" rows placed at an anchor.
void addCards(std::vector<chatRow>& rows, const anchorMap<core::GUISession>& gui,
              const anchorMap<core::ExecutorApproval>& exec, const std::string& anchor) {
  if (gui.empty() && exec.empty()) return;
  if (const auto* list = cardsAt(gui, anchor)) {
    for (const auto& c : *list) {
      chatRow r;
      r.kind = "gui";
      r.gui = c.card;
      r.cardID = c.id;
      rows.push_back(std::move(r));
    }
  }
  if (const auto* list = cardsAt(exec, anchor)) {
    for (const auto& c : *list) {
      chatRow r;
      r.kind = "executor";
      r.exec = c.card;
      r.cardID = c.id;
      rows.push_back(std::move(r));
    }
  }
}

// A loosely typed number member: integers, truncated floats, decimal texts.
int64_t numAt(const Json& obj, std::string_view key) {
  const Json* v = Member(obj, key);
  return v ? looseNum(*v) : 0;
}

// Whether a text member is missing or blank (read in place).
bool blankText(const Json* v) { return v == nullptr || TrimSpace(StrView(*v)).empty(); }

// The rows of one turn, folded, with its turn-end cards and notice.
void addTurn(std::vector<chatRow>& out, const chatRowInput& in, const Json& turn,
             const anchorMap<core::GUISession>& gui, const anchorMap<core::ExecutorApproval>& exec) {
  const bool live = StrAt(turn, "status") == "inProgress";
  const std::string turnID = StrAt(turn, "id");
  const std::string prefix = in.key + "|" + turnID + "|";
  std::map<std::string, std::shared_ptr<workSummary>> summaries;
  std::vector<chatRow> rows;
  int counter = 0;
  std::string group;  // the open work group; empty when none
  std::string stageKey;
  std::shared_ptr<workSummary> summary;

  std::vector<const Json*> items;
  if (const Json* arr = ArrAt(turn, "items"); arr != nullptr && arr->is_array()) {
    items.reserve(arr->size());
    for (const Json& e : *arr) {
      if (e.is_object()) items.push_back(&e);
    }
  }
  auto baseRow = [&](const char* kind, const Json& item) {
    chatRow r;
    r.kind = kind;
    r.item = &item;
    r.turn = &turn;
    return r;
  };
  for (size_t k = 0; k < items.size(); ++k) {
    const Json& item = *items[k];
    if (!gui.empty() || !exec.empty()) addCards(rows, gui, exec, executorItemKey(turn, item, k));
    const std::string type = StrAt(item, "type");
    std::string summaryText;
    if (type == "reasoning") {
      summaryText = reasoningSummary(item);
      if (summaryText.empty()) continue;
    }
    const bool work = isWorkItemType(type);
    const bool info = isInfoItemType(type);
    if (info && !group.empty()) {
      if (stageKey.empty() || open(in.stageOpen, stageKey)) {
        chatRow r = baseRow("tool", item);
        r.stage = counter;
        r.stageKey = stageKey;
        r.inStage = !stageKey.empty();
        r.group = group;
        rows.push_back(std::move(r));
      }
      continue;
    }
    if (work) {
      bool opened = false;
      if (group.empty()) {
        group = prefix + itemRef(item, k);
        summary = std::make_shared<workSummary>();
        summary->started = numAt(turn, "startedAt");
        summaries[group] = summary;
        stageKey.clear();
        opened = true;
      }
      if (type == "reasoning") {
        stageKey = prefix + itemRef(item, k);
        ++summary->stages;
        ++counter;
        summary->currentStage = counter;
        summary->thesis = stageThesis(summaryText);
        chatRow r = baseRow("stage", item);
        r.text = std::move(summaryText);
        r.stage = counter;
        r.stageKey = stageKey;
        r.first = opened;
        r.group = group;
        rows.push_back(std::move(r));
      } else {
        ++summary->tools;
        if (stageKey.empty() || open(in.stageOpen, stageKey)) {
          chatRow r = baseRow("tool", item);
          r.stage = counter;
          r.stageKey = stageKey;
          r.inStage = !stageKey.empty();
          r.first = opened;
          r.group = group;
          r.live = live && k + 1 == items.size();
          rows.push_back(std::move(r));
        }
      }
      continue;
    }
    // Any other item ends the open group.
    group.clear();
    stageKey.clear();
    summary.reset();
    if (type == "userMessage") {
      chatRow r = baseRow("user", item);
      r.text = userText(item);
      rows.push_back(std::move(r));
    } else if (type == "agentMessage") {
      if (!blankText(Member(item, "text"))) rows.push_back(baseRow("agent", item));
    } else if (info) {
      chatRow r = baseRow("info", item);
      r.text = infoItemLabel(item);
      rows.push_back(std::move(r));
    }
  }
  if (live && !group.empty()) {
    for (chatRow& r : rows) {
      if (r.group == group && r.stage == counter) r.active = true;
    }
    summary->active = true;
  }
  if (!live) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it->kind == "agent") {
        it->answer = true;
        break;
      }
    }
  }
  std::vector<chatRow> folded = foldWork(std::move(rows), summaries, in.workFold);
  for (chatRow& r : folded) out.push_back(std::move(r));
  addCards(out, gui, exec, "turnEnd:" + turnID);
  if (std::string notice = turnNotice(turn); !notice.empty()) {
    chatRow r;
    r.kind = "error";
    r.text = std::move(notice);
    r.turn = &turn;
    out.push_back(std::move(r));
  }
}

}  // namespace

bool isWorkItemType(std::string_view type) {
  return std::find(kWorkTypes.begin(), kWorkTypes.end(), type) != kWorkTypes.end();
}

bool isInfoItemType(std::string_view type) {
  return std::find(kInfoTypes.begin(), kInfoTypes.end(), type) != kInfoTypes.end();
}

std::string itemRef(const Json& item, size_t k) {
  if (const Json* id = Member(item, "id"); id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty()) {
    return id->get<std::string>();
  }
  return std::to_string(k);
}

std::string executorItemKey(const Json& turn, const Json& item, size_t k) {
  return StrAt(turn, "id") + ":" + itemRef(item, k);
}

std::vector<chatRow> chatRows(const chatRowInput& in) {
  std::vector<chatRow> rows;
  static const chatRowSources kNone;
  const chatRowSources& src = in.sources ? *in.sources : kNone;
  if (src.priorRuntimeRows) {
    for (handoffRow& h : src.priorRuntimeRows(in.key)) {
      chatRow r;
      r.kind = "handoffHistory";
      r.handoffRole = std::move(h.role);
      r.text = std::move(h.text);
      rows.push_back(std::move(r));
    }
  }
  const chatHistory* h = in.history;
  static const std::vector<Json> kNoTurns;
  const std::vector<Json>& allTurns = (h && h->turns) ? *h->turns : kNoTurns;
  if (h == nullptr || (!h->loaded && h->loading && allTurns.empty())) {
    chatRow r;
    r.kind = "loading";
    rows.push_back(std::move(r));
    return rows;
  }
  auto addError = [&](std::string text) {
    chatRow r;
    r.kind = "error";
    r.text = std::move(text);
    rows.push_back(std::move(r));
  };
  if (!h->error.empty()) addError(h->error);
  if (src.executorHistoryError) {
    if (std::string e = src.executorHistoryError(in.key); !e.empty()) addError(std::move(e));
  }
  size_t from = 0;
  if (!in.all && allTurns.size() > kChatTurnWindow) from = allTurns.size() - kChatTurnWindow;
  std::vector<const Json*> turns;
  turns.reserve(allTurns.size() - from);
  for (size_t i = from; i < allTurns.size(); ++i) turns.push_back(&allTurns[i]);
  anchorMap<core::ExecutorApproval> exec;
  anchorMap<core::GUISession> gui;
  if (src.executorAnchors) exec = src.executorAnchors(in.key, turns);
  if (src.guiAnchors) gui = src.guiAnchors(in.key, turns);
  for (const Json* t : turns) addTurn(rows, in, *t, gui, exec);
  if (src.pendingRequests) {
    for (const core::Request* req : src.pendingRequests()) {
      if (req == nullptr || !src.requestDialogue || src.requestDialogue(*req) != in.key) continue;
      chatRow r;
      r.kind = "request";
      r.req = req;
      rows.push_back(std::move(r));
    }
  }
  addCards(rows, gui, exec, "");
  if (rows.empty()) {
    chatRow r;
    r.kind = "info";
    r.text = std::string(kEmptyDialogueText);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<chatRow> foldWork(std::vector<chatRow> rows,
                              const std::map<std::string, std::shared_ptr<workSummary>>& summaries,
                              const std::map<std::string, bool>* workFold) {
  std::vector<chatRow> out;
  out.reserve(rows.size());
  for (chatRow& r : rows) {
    if (r.group.empty()) {
      out.push_back(std::move(r));
      continue;
    }
    std::shared_ptr<workSummary> s;
    if (auto it = summaries.find(r.group); it != summaries.end()) s = it->second;
    bool unfolded = false;
    if (workFold != nullptr) {
      auto it = workFold->find(r.group);
      unfolded = it != workFold->end() && !it->second;
    }
    if (unfolded) {
      if (r.first) r.work = s;
      out.push_back(std::move(r));
    } else if (r.first) {
      chatRow w;
      w.kind = "work";
      w.turn = r.turn;
      w.group = r.group;
      w.work = s;
      w.active = s && s->active;
      out.push_back(std::move(w));
    }
  }
  return out;
}

std::string ownRowID(const chatRow& row) {
  std::string nul(1, '\0');
  if (row.gui != nullptr) return "gui|" + row.cardID;
  if (row.exec != nullptr) return "executor|" + row.cardID;
  if (row.req != nullptr) {
    // The request shown for its callback key, the first of its repeats, names
    // the row: the key holds the whole params (megabytes from an agent), and
    // identities are copied, hashed and compared every frame.
    return "request|" + row.req->ServerID + nul + std::string(row.req->ID.bytes());
  }
  std::string id = row.kind;
  id += '|';
  if (row.turn) id += StrAt(*row.turn, "id");
  id += '|';
  if (row.item) id += StrAt(*row.item, "id");
  id += '|';
  id += row.group;
  id += '|';
  id += row.text;
  return id;
}

std::string turnNotice(const Json& turn) {
  const std::string status = StrAt(turn, "status");
  if (status != "failed" && status != "interrupted") return {};
  std::string reason;
  const Json* err = Member(turn, "error");
  // The rows are made every frame: only what a label lays out is copied.
  if (err != nullptr && err->is_object()) reason = boundedText(TrimSpace(StrViewAt(*err, "message")));
  if (reason.empty() && err != nullptr && err->is_string()) {
    reason = boundedText(TrimSpace(err->get_ref<const std::string&>()));
  }
  if (status == "interrupted") {
    return reason.empty() ? "Ответ прерван. Codex не сообщил причину." : "Ответ прерван: " + reason;
  }
  return reason.empty() ? "Ошибка выполнения. Codex не сообщил причину." : "Ошибка выполнения: " + reason;
}

std::string userText(const Json& item) {
  std::vector<std::string> pieces;
  if (const Json* content = ArrAt(item, "content"); content != nullptr && content->is_array()) {
    for (const Json& part : *content) {
      if (!part.is_object()) continue;
      const std::string type = StrAt(part, "type");
      if (type == "text") {
        const core::ParsedUserMessage parsed = core::ParseUserMessage(StrAt(part, "text"));
        core::SplitAttachments split = core::SplitMessageAttachments(parsed.text);
        std::string piece = std::move(split.text);
        for (const core::MessageAttachment& a : split.attachments) {
          if (a.Transcript.empty()) continue;
          if (!piece.empty()) piece += '\n';
          piece += "Расшифровка:\n";
          piece += a.Transcript;
        }
        pieces.push_back(std::move(piece));
      } else if (type == "image" || type == "localImage") {
        continue;
      } else {
        pieces.push_back("[" + type + "]");
      }
    }
  }
  return std::string(TrimSpace(Join(pieces, "\n")));
}

std::string reasoningSummary(const Json& item) {
  const Json* summary = Member(item, "summary");
  if (summary == nullptr || !summary->is_array()) return {};
  std::vector<std::string> parts;
  for (const Json& e : *summary) {
    if (e.is_object()) {
      parts.push_back(StrAt(e, "text"));
    } else if (e.is_string()) {
      parts.push_back(e.get<std::string>());
    }
  }
  return std::string(TrimSpace(Join(parts, "\n")));
}

std::string stageThesis(std::string_view text) {
  for (std::string_view line : Split(text, "\n")) {
    if (TrimSpace(line).empty()) continue;
    size_t i = 0;
    while (i < line.size() && std::string_view("#-*+ ").find(line[i]) != std::string_view::npos) ++i;
    std::string s(line.substr(i));
    for (const char* mark : {"**", "__", "`", "~"}) s = ReplaceAll(s, mark, "");
    return std::string(TrimSpace(s));
  }
  return {};
}

int64_t userMessageTime(const Json* item, const Json& turn) {
  if (item != nullptr) {
    if (const int64_t ms = numAt(*item, "startedAtMs"); ms > 0) return ms / 1000;
  }
  for (const char* k : {"startedAt", "createdAt", "completedAt"}) {
    if (const int64_t t = numAt(turn, k); t > 0) return t;
  }
  return 0;
}

std::string tailLines(std::string_view text, size_t n) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> lines = Split(text, "\n");
  std::vector<std::string> out;
  if (lines.size() > n) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    out.emplace_back("…");
  }
  for (std::string_view l : lines) {
    if (l.size() > kTailLineBytes) {
      // Cut at a character boundary, never inside a UTF-8 sequence.
      out.push_back(std::string(CutBytes(l, kTailLineBytes)) + "…");
    } else {
      out.emplace_back(l);
    }
  }
  return Join(out, "\n");
}

}  // namespace nolt::ui
