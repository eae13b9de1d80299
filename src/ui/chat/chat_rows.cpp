/*
 * Turns a dialogue's JSON turns into the flat list of rows a chat view shows. Each turn goes
 * through walkItems, which gathers work items into groups and has foldWork collapse them;
 * finishWalk then works out the turn's flags and addTurnEnd closes it. chatRows runs this path
 * from scratch, while chatRowCache::update keeps the rows of unchanged turns and walks again from
 * the first changed one, going on from saved turnWalk marks where it can. Cached rows hold
 * positions in place of turn and item pointers, so a row is read through a bound made after update
 * and before release.
 */
#include "ui/chat/chat_rows.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core_keys.h"
#include "core/live/live_turns.h"
#include "core/live/live_message_text.h"
#include "ui/chat/chat_work_items.h"
#include "ui/kit/kit_text.h"
#include "ui/sidebar/sidebar_model.h"

namespace nolt::ui {

namespace {

// Longest line a tool output shows, in bytes.
constexpr size_t kTailLineBytes = 400;

// Items of these types join the open work group or start one.
constexpr std::array<std::string_view, 15> kWorkTypes = {
    "reasoning",   "plan",          "sleep",           "todoList",         "imageView",
    "webSearch",   "fileChange",    "hookPrompt",      "mcpToolCall",      "dynamicToolCall",
    "imageGeneration", "commandExecution", "subAgentActivity", "functionCallOutput", "collabAgentToolCall"};
// Inside an open group these show as a tool row; outside one they become a plain info row.
constexpr std::array<std::string_view, 3> kInfoTypes = {"contextCompaction", "enteredReviewMode",
                                                       "exitedReviewMode"};

// A missing key or map counts as closed, so a stage hides its tools until an entry says true.
bool open(const std::map<std::string, bool>* m, const std::string& key) {
  if (m == nullptr) return false;
  auto it = m->find(key);
  return it != m->end() && it->second;
}

// The result points into the map, so it holds only while the map stays unchanged.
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
  // A missing member reads as 0, which callers treat as no value.
  const Json* v = Member(obj, key);
  return v ? looseNum(*v) : 0;
}

// Whether a text member is missing or blank (read in place).
bool blankText(const Json* v) { return v == nullptr || TrimSpace(StrView(*v)).empty(); }

// Items apart of the marks a kept turn's walk leaves.
constexpr size_t kWalkStride = 32;

const Json* itemArray(const Json& turn) {
  const Json* arr = ArrAt(turn, "items");
  return arr != nullptr && arr->is_array() ? arr : nullptr;
}

// Notes the open group's counts in st.
void noteCounts(turnWalk& st) {
  // The summary is shared by pointer between the rows and every mark of its group, and it keeps
  // growing as the walk goes on. Plain copies of its counts in the walk state are what let
  // resumeAt put it back to an earlier point.
  if (st.summary == nullptr) return;
  st.stages = st.summary->stages;
  st.tools = st.summary->tools;
  st.currentStage = st.summary->currentStage;
}

// Makes the rows of a turn's items from where st stands, folded, into out
// (st.rows counts them) and leaves st after the last item; a copy of st goes
// into marks, when given, before every kWalkStride-th item.
void walkItems(std::vector<chatRow>& out, turnWalk& st, const chatRowInput& in, const Json& turn, size_t turnAt,
               const anchorMap<core::GUISession>& gui, const anchorMap<core::ExecutorApproval>& exec,
               std::vector<turnWalk>* marks) {
  const Json* arr = itemArray(turn);
  if (arr == nullptr) return;
  // Group and stage keys start with the dialogue key and the turn id, so equal item ids in
  // different turns do not share a fold state.
  const std::string prefix = in.key + "|" + StrAt(turn, "id") + "|";
  // The open group's summary, as foldWork takes it.
  std::map<std::string, std::shared_ptr<workSummary>> summaries;
  // A walk resumed inside a group must offer that group's summary again, or foldWork would find
  // none for its rows.
  if (!st.group.empty()) summaries[st.group] = st.summary;
  // The stage counter is left alone, so numbers run on through the turn: after a group with two
  // stages, the next group's first stage is number 3 although its own summary counts 1.
  auto closeGroup = [&] {
    st.group.clear();
    st.stageKey.clear();
    st.summary.reset();
    st.stagePos = kNoPos;
    summaries.clear();
  };
  for (; st.pos < arr->size(); ++st.pos) {
    const Json& item = (*arr)[st.pos];
    // A non-object element advances st.pos but not st.k: pos is the index in the array, k the
    // count of objects before the item.
    if (!item.is_object()) continue;
    // The mark is taken before the item changes anything, so a walk resumed from it handles this
    // item again. With a stride of 32, marks fall at k = 0, 32, 64 and so on.
    if (marks != nullptr && st.k % kWalkStride == 0) {
      noteCounts(st);
      marks->push_back(st);
    }
    const size_t k = st.k++;
    auto baseRow = [&](const char* kind) {
      chatRow r;
      r.kind = kind;
      r.item = &item;
      r.turn = &turn;
      r.turnAt = turnAt;
      r.itemAt = st.pos;
      return r;
    };
    std::vector<chatRow> rows;
    // Cards anchored to an item come before the item's own row, and appear even when the item
    // itself shows nothing.
    if (!gui.empty() || !exec.empty()) addCards(rows, gui, exec, executorItemKey(turn, item, k));
    const std::string_view type = StrViewAt(item, "type");
    std::string summaryText;
    if (type == "reasoning") summaryText = reasoningSummary(item);
    const bool work = isWorkItemType(type);
    const bool info = isInfoItemType(type);
    if (type == "reasoning" && summaryText.empty()) {
      // Shows nothing and leaves the group as it is.
    } else if (info && !st.group.empty()) {
      // An info item within a group obeys the stage's fold like a tool, but it is not counted in
      // the summary's tools and cannot become the live row.
      if (st.stageKey.empty() || open(in.stageOpen, st.stageKey)) {
        chatRow r = baseRow("tool");
        r.stage = st.counter;
        r.stageKey = st.stageKey;
        r.inStage = !st.stageKey.empty();
        r.group = st.group;
        rows.push_back(std::move(r));
      }
    } else if (work) {
      bool opened = false;
      // The key comes from the group's first work item, so it stays the same while items are
      // appended and the user's fold choice holds. No stage is open at this point, so the opening
      // item is sure to make a row, and that row carries the first mark foldWork relies on.
      if (st.group.empty()) {
        st.group = prefix + itemRef(item, k);
        st.summary = std::make_shared<workSummary>();
        st.summary->started = numAt(turn, "startedAt");
        summaries[st.group] = st.summary;
        opened = true;
      }
      if (type == "reasoning") {
        // A reasoning item that opens a group gives the same text as group key and stage key; they
        // do not clash because they are looked up in separate maps, workFold and stageOpen.
        st.stageKey = prefix + itemRef(item, k);
        st.stagePos = st.pos;
        // stages counts within the group, while counter numbers stages across the whole turn.
        ++st.summary->stages;
        ++st.counter;
        st.summary->currentStage = st.counter;
        st.summary->thesis = stageThesis(summaryText);
        chatRow r = baseRow("stage");
        r.text = std::move(summaryText);
        r.stage = st.counter;
        r.stageKey = st.stageKey;
        r.first = opened;
        r.group = st.group;
        rows.push_back(std::move(r));
      } else {
        // Counted before the fold check, so the summary includes tools whose rows a closed stage
        // hides.
        ++st.summary->tools;
        if (st.stageKey.empty() || open(in.stageOpen, st.stageKey)) {
          chatRow r = baseRow("tool");
          r.stage = st.counter;
          r.stageKey = st.stageKey;
          r.inStage = !st.stageKey.empty();
          r.first = opened;
          r.group = st.group;
          r.live = true;  // the row of a work item, taken note of below
          rows.push_back(std::move(r));
        }
      }
    } else {
      // Any other item ends the open group.
      closeGroup();
      if (type == "userMessage") {
        chatRow r = baseRow("user");
        r.text = userText(item);
        rows.push_back(std::move(r));
      } else if (type == "agentMessage") {
        if (!blankText(Member(item, "text"))) rows.push_back(baseRow("agent"));
      } else if (info) {
        chatRow r = baseRow("info");
        r.text = infoItemLabel(item);
        rows.push_back(std::move(r));
      }
    }
    if (rows.empty()) continue;
    // Folding runs item by item, so a folded group yields its single work row at its first item
    // and nothing for later ones.
    for (chatRow& r : foldWork(std::move(rows), summaries, in.workFold)) {
      // Row numbers kept in st count from the turn's first row, not from the start of out, so they
      // stay right when a resumed walk fills a fresh vector.
      if (r.kind == "agent") st.lastAgent = st.rows;
      // Here live is only a borrowed mark for a work item's row; the real flag is set by
      // applyFlags. A folded group's header does not take it over from the row it replaces, so a
      // tool inside a folded group leaves lastTool as it was.
      if (r.live) {
        r.live = false;
        st.lastTool = st.rows;
        st.lastToolK = k;
      }
      out.push_back(std::move(r));
      ++st.rows;
    }
  }
}

// The flags of the rows a finished walk made; the running end of a live
// turn's last group is marked active in its summary.
turnFlags finishWalk(const turnWalk& st, const Json& turn) {
  turnFlags f;
  const bool live = StrViewAt(turn, "status") == "inProgress";
  // A group still open here is the one the turn ended in, since any later message would have
  // closed it. group and summary are set and cleared together, so the summary exists.
  if (live && !st.group.empty()) {
    f.activeGroup = st.group;
    f.activeStage = st.counter;
    st.summary->active = true;
  }
  // The tool is live only when it is the very last object item. With items k = 0 to 4 and a tool
  // at 4, st.k is 5 and 4 + 1 matches; one more item, even a reasoning without a summary, makes
  // st.k 6 and no row is live.
  if (live && st.lastToolK != kNoPos && st.lastToolK + 1 == st.k) f.liveRow = st.lastTool;
  // While a turn is running, its last agent message may still be followed by another, so none is
  // called the answer yet.
  if (!live) f.answerRow = st.lastAgent;
  return f;
}

// Sets the flags on row i of a turn.
void applyFlags(chatRow& r, size_t i, const turnFlags& f) {
  r.live = i == f.liveRow;
  r.answer = i == f.answerRow;
  // A work row follows its shared summary; other rows need both the group and the stage to match.
  // The test for an empty activeGroup keeps out rows with no group, whose empty group would
  // otherwise compare equal.
  r.active = r.kind == "work" ? r.work != nullptr && r.work->active
                              : !f.activeGroup.empty() && r.stage == f.activeStage && r.group == f.activeGroup;
}

// A mark made ready to go on from: its group's summary as it was then.
turnWalk resumeAt(const turnWalk& m, const Json& turn) {
  // Only the pointer to the summary is copied, so resetting it also changes what kept rows show,
  // as intended: they share the counts about to be rebuilt. If a mark noted 20 tools and the walk
  // later reached 27, the value returns to 20 before the items after the mark are counted again.
  turnWalk st = m;
  if (workSummary* s = st.summary.get()) {
    s->stages = m.stages;
    s->tools = m.tools;
    s->currentStage = m.currentStage;
    // finishWalk only ever sets this to true, so a finished turn needs it cleared here.
    s->active = false;
    s->started = numAt(turn, "startedAt");
    const Json* arr = itemArray(turn);
    // The mark stores no thesis, only where the stage's reasoning item stands, so the text is
    // derived from that item again.
    s->thesis = m.stagePos != kNoPos && arr != nullptr && m.stagePos < arr->size()
                    ? stageThesis(reasoningSummary((*arr)[m.stagePos]))
                    : std::string();
  }
  return st;
}

// The rows after a turn's items: its turn-end cards and its notice.
void addTurnEnd(std::vector<chatRow>& out, const Json& turn, size_t turnAt, const anchorMap<core::GUISession>& gui,
                const anchorMap<core::ExecutorApproval>& exec) {
  // Anchors of this form name a turn's end, unlike the turn and item keys from executorItemKey.
  addCards(out, gui, exec, "turnEnd:" + StrAt(turn, "id"));
  if (std::string notice = turnNotice(turn); !notice.empty()) {
    chatRow r;
    r.kind = "error";
    r.text = std::move(notice);
    r.turn = &turn;
    r.turnAt = turnAt;
    out.push_back(std::move(r));
  }
}

// The rows of one turn, folded, with its turn-end cards and notice.
void addTurn(std::vector<chatRow>& out, const chatRowInput& in, const Json& turn, size_t turnAt,
             const anchorMap<core::GUISession>& gui, const anchorMap<core::ExecutorApproval>& exec) {
  const size_t first = out.size();
  turnWalk st;
  walkItems(out, st, in, turn, turnAt, gui, exec, nullptr);
  const turnFlags f = finishWalk(st, turn);
  // out already holds earlier turns, so the index is made relative to this turn. This runs before
  // the end rows are added, so cards and the notice there get no flags here.
  for (size_t i = first; i < out.size(); ++i) applyFlags(out[i], i - first, f);
  addTurnEnd(out, turn, turnAt, gui, exec);
}

// The static empty list lets a reference be returned when there is no history or no turns.
const std::vector<Json>& turnsOf(const chatRowInput& in) {
  static const std::vector<Json> kNoTurns;
  const chatHistory* h = in.history;
  return (h && h->turns) ? *h->turns : kNoTurns;
}

const chatRowSources& sourcesOf(const chatRowInput& in) {
  static const chatRowSources kNone;
  return in.sources ? *in.sources : kNone;
}

// The rows before the turns; false when the dialogue is loading and no turn follows.
bool addLead(std::vector<chatRow>& rows, const chatRowInput& in) {
  const chatRowSources& src = sourcesOf(in);
  // Rows from the earlier runtime come first and are shown even while the history is still
  // loading.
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
  // No history at all counts as loading. A load that stopped without success is not caught here,
  // so its error can be shown below.
  if (h == nullptr || (!h->loaded && h->loading && turnsOf(in).empty())) {
    chatRow r;
    r.kind = "loading";
    rows.push_back(std::move(r));
    return false;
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
  return true;
}

// The first turn shown.
size_t windowStart(const chatRowInput& in) {
  const size_t n = turnsOf(in).size();
  // Only the newest turns are shown unless all is set. Were the window 10, a dialogue of 25 turns
  // would start at index 15; one of 10 or fewer starts at 0.
  return !in.all && n > kChatTurnWindow ? n - kChatTurnWindow : 0;
}

// The pointers lead into the history's own vector and last only as long as it is unchanged.
std::vector<const Json*> windowTurns(const chatRowInput& in) {
  const std::vector<Json>& all = turnsOf(in);
  std::vector<const Json*> turns;
  turns.reserve(all.size() - windowStart(in));
  for (size_t i = windowStart(in); i < all.size(); ++i) turns.push_back(&all[i]);
  return turns;
}

// The rows after the turns: pending requests, the cards after all turns,
// and the empty dialogue's line when no row came before.
void addTail(std::vector<chatRow>& rows, const chatRowInput& in, const anchorMap<core::GUISession>& gui,
             const anchorMap<core::ExecutorApproval>& exec, bool none) {
  const chatRowSources& src = sourcesOf(in);
  const size_t before = rows.size();
  if (src.pendingRequests) {
    for (const core::Request* req : src.pendingRequests()) {
      // Without a requestDialogue callback no request can be matched to this dialogue, so none is
      // shown.
      if (req == nullptr || !src.requestDialogue || src.requestDialogue(*req) != in.key) continue;
      chatRow r;
      r.kind = "request";
      r.req = req;
      rows.push_back(std::move(r));
    }
  }
  // The empty anchor stands for cards placed after all turns.
  addCards(rows, gui, exec, "");
  // Emptiness before the tail comes in as a flag because the cache passes a fresh vector here,
  // where rows.empty() would say nothing about earlier rows.
  if (none && rows.size() == before) {
    chatRow r;
    r.kind = "info";
    r.text = std::string(kEmptyDialogueText);
    rows.push_back(std::move(r));
  }
}

}  // namespace

bool isWorkItemType(std::string_view type) {
  return std::find(kWorkTypes.begin(), kWorkTypes.end(), type) != kWorkTypes.end();
}

bool isInfoItemType(std::string_view type) {
  return std::find(kInfoTypes.begin(), kInfoTypes.end(), type) != kInfoTypes.end();
}

// Without a usable id the object count k stands in, so such a reference shifts if an object is
// inserted before the item.
std::string itemRef(const Json& item, size_t k) {
  if (const Json* id = Member(item, "id"); id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty()) {
    return id->get<std::string>();
  }
  return std::to_string(k);
}

std::string executorItemKey(const Json& turn, const Json& item, size_t k) {
  return StrAt(turn, "id") + ":" + itemRef(item, k);
}

// Rows point into the turns, requests and cards given by the input, so those must outlive the
// result.
std::vector<chatRow> chatRows(const chatRowInput& in) {
  std::vector<chatRow> rows;
  if (!addLead(rows, in)) return rows;
  const chatRowSources& src = sourcesOf(in);
  const std::vector<const Json*> turns = windowTurns(in);
  anchorMap<core::ExecutorApproval> exec;
  anchorMap<core::GUISession> gui;
  if (src.executorAnchors) exec = src.executorAnchors(in.key, turns);
  if (src.guiAnchors) gui = src.guiAnchors(in.key, turns);
  const size_t from = windowStart(in);
  // turnAt is the index in the full list of turns, hence the window's start is added.
  for (size_t i = 0; i < turns.size(); ++i) addTurn(rows, in, *turns[i], from + i, gui, exec);
  addTail(rows, in, gui, exec, rows.empty());
  return rows;
}

// Rows without a group pass through. A group is folded unless workFold holds an explicit false for
// it; folded, its first row is replaced by one work row and the rest are dropped.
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
      // An unfolded group gets no header row of its own; its first row carries the summary
      // instead.
      if (r.first) r.work = s;
      out.push_back(std::move(r));
    } else if (r.first) {
      chatRow w;
      w.kind = "work";
      w.turn = r.turn;
      w.turnAt = r.turnAt;
      w.group = r.group;
      w.work = s;
      // At this point the walk may not have finished; finishWalk can still set the summary's flag,
      // which applyFlags then reads.
      w.active = s && s->active;
      out.push_back(std::move(w));
    }
  }
  return out;
}

// The identity comes from content, not position, so a row keeps it when others are added before
// it. It reads the row's pointers, so it must be taken before push clears them.
std::string ownRowID(const chatRow& row) {
  // Built by count because a literal "\0" would convert to an empty string.
  std::string nul(1, '\0');
  if (row.gui != nullptr) return "gui|" + row.cardID;
  if (row.exec != nullptr) return "executor|" + row.cardID;
  if (row.req != nullptr) {
    // The request shown for its callback key, the first of its repeats, names
    // the row: the key holds the whole params (megabytes from an agent), and
    // identities are copied, hashed and compared every frame.
    return "request|" + row.req->ServerID + nul + std::string(row.req->ID.bytes());
  }
  const std::string_view turn = row.turn ? StrViewAt(*row.turn, "id") : std::string_view();
  const std::string_view item = row.item ? StrViewAt(*row.item, "id") : std::string_view();
  std::string id;
  id.reserve(row.kind.size() + turn.size() + item.size() + row.group.size() + row.text.size() + 4);
  id += row.kind;
  id += '|';
  id += turn;
  id += '|';
  id += item;
  id += '|';
  id += row.group;
  id += '|';
  id += row.text;
  return id;
}

namespace {

// The keys whose flag is on (open is true: stages; false: work groups unfolded).
std::vector<std::string> keysWith(const std::map<std::string, bool>* m, bool on) {
  // Reducing the map to the keys that matter means an explicit default entry equals a missing one,
  // so it does not force the cache to start over.
  std::vector<std::string> out;
  if (m == nullptr) return out;
  for (const auto& [k, v] : *m) {
    if (v == on) out.push_back(k);
  }
  return out;
}

// The elements of a turn's "items" and the array that holds them.
std::pair<size_t, const void*> itemsOf(const Json& turn) {
  // The address is that of the array object, not of its elements: appending items leaves it alone,
  // while an array held anew gives a different one.
  const Json* items = itemArray(turn);
  if (items == nullptr) return {0, nullptr};
  return {items->size(), &items->get_ref<const Json::array_t&>()};
}

// Each card placed, by anchor, in the order the rows take them.
template <class T>
void flatten(std::vector<std::pair<std::string, std::string>>& out, const anchorMap<T>& m, char tag) {
  for (const auto& [anchor, list] : m) {
    // The tag keeps the two kinds apart: a card with id 12 becomes "g12" or "e12".
    for (const auto& c : list) out.emplace_back(anchor, tag + c.id);
  }
}

}  // namespace

// A zero serial_ makes the next update fail its sameness check and build everything. version_ goes
// up instead of being reset, so a reader holding an old number notices the change.
void chatRowCache::clear() {
  rows_.clear();
  ids_.clear();
  baseLen_.clear();
  seen_.clear();
  users_ = 0;
  kept_ = 0;
  segments_.clear();
  pointing_.clear();
  serial_ = 0;
  ++version_;
}

void chatRowCache::push(chatRow r) {
  std::string id = ownRowID(r);
  // The length without the repeat suffix is kept so truncate can find the id in seen_ again.
  const auto base = static_cast<uint32_t>(id.size());
  // The first row with an id keeps it bare; the second gets "#2", the third "#3".
  if (int& n = seen_[id]; n++ > 0) id += "#" + std::to_string(n);
  if (r.kind == "user") ++users_;
  // Rows are only appended, so these indexes ascend, which lets truncate drop them from the back.
  if (r.req != nullptr || r.exec != nullptr || r.gui != nullptr) pointing_.push_back(rows_.size());
  // The turns may be replaced between updates; turnAt and itemAt are kept so bound can look both
  // up again.
  r.item = nullptr;
  r.turn = nullptr;
  rows_.push_back(std::move(r));
  ids_.push_back(std::move(id));
  baseLen_.push_back(base);
  ++made_;
  ++version_;
}

// Undoes push from the back, one row at a time. Since the newest repeat goes first, the remaining
// suffixes stay right: cutting "x#2" brings the count to 1, and the next repeat is "#2" again.
void chatRowCache::truncate(size_t n) {
  if (rows_.size() > n) ++version_;
  // kept_ is the lowest length reached since update began, so rows below it are untouched by this
  // update.
  kept_ = std::min(kept_, n);
  while (rows_.size() > n) {
    auto it = seen_.find(std::string_view(ids_.back()).substr(0, baseLen_.back()));
    if (it != seen_.end() && --it->second == 0) seen_.erase(it);
    if (rows_.back().kind == "user") --users_;
    rows_.pop_back();
    ids_.pop_back();
    baseLen_.pop_back();
  }
  while (!pointing_.empty() && pointing_.back() >= n) pointing_.pop_back();
}

// With resume 0 the turn is made whole and must have no segment yet. Above 0, its old segment must
// be the last one, with no rows after it.
void chatRowCache::addTurnAt(const chatRowInput& in, size_t at, size_t resume) {
  const Json& turn = turnsOf(in)[at];
  size_t start = rows_.size();
  turnWalk st;
  std::vector<turnWalk> marks;
  if (resume > 0) {
    // The last segment is this turn's: go on from its last mark at or before resume.
    segment& old = segments_.back();
    start = old.start;
    marks = std::move(old.marks);
    // The old walk stopped at the array's end, so when resume equals that position no item is
    // walked again. With 40 items and resume 40, only appended items, the flags and the end rows
    // are handled.
    if (old.walk.pos <= resume) {
      st = resumeAt(old.walk, turn);
    } else {
      while (!marks.empty() && marks.back().pos > resume) marks.pop_back();
      if (!marks.empty()) {
        st = resumeAt(marks.back(), turn);
        // walkItems takes a mark at this same item again, so leaving the old one would double it.
        marks.pop_back();
      }
    }
    segments_.pop_back();
  }
  // Rows made before the resume point stay. The old end rows go as well, because st.rows does not
  // count them.
  truncate(start + st.rows);
  std::vector<chatRow> rows;
  walkItems(rows, st, in, turn, at, gui_, exec_, &marks);
  // The stored walk needs the final counts, as a later update may resume from it.
  noteCounts(st);
  segment seg;
  seg.id = StrAt(turn, "id");
  seg.start = start;
  std::tie(seg.items, seg.itemsAt) = itemsOf(turn);
  seg.status = StrAt(turn, "status");
  seg.started = numAt(turn, "startedAt");
  seg.revision = in.history->revision;
  seg.flags = finishWalk(st, turn);
  seg.walk = std::move(st);
  seg.marks = std::move(marks);
  addTurnEnd(rows, turn, at, gui_, exec_);
  for (chatRow& r : rows) push(std::move(r));
  seg.end = rows_.size();
  segments_.push_back(std::move(seg));
}

// Decides how much of the last result still holds, cuts the rest, makes the missing turns and then
// settles the rows after them. The cut comes first because push only appends.
void chatRowCache::update(const chatRowInput& in) {
  made_ = 0;
  // Together with kept_ this tells a reader which leading rows are unchanged since that version
  // number.
  keptOf_ = version_;
  kept_ = rows_.size();
  const chatHistory* h = in.history;
  std::vector<chatRow> lead;
  const bool follow = addLead(lead, in);
  turns_ = h != nullptr ? h->turns : nullptr;
  exec_.clear();
  gui_.clear();
  if (!follow) {
    // Besides dropping the rows this zeroes serial_, so the first update after loading builds
    // everything.
    clear();
    for (chatRow& r : lead) push(std::move(r));
    tail_ = rows_.size();
    return;
  }
  const chatRowSources& src = sourcesOf(in);
  const std::vector<Json>& turns = turnsOf(in);
  const size_t from = windowStart(in);
  if (src.executorAnchors || src.guiAnchors) {
    const std::vector<const Json*> window = windowTurns(in);
    if (src.executorAnchors) exec_ = src.executorAnchors(in.key, window);
    if (src.guiAnchors) gui_ = src.guiAnchors(in.key, window);
  }
  std::vector<std::pair<std::string, std::string>> anchors;
  flatten(anchors, gui_, 'g');
  flatten(anchors, exec_, 'e');
  const std::map<std::string, bool> stages = [&] {
    std::map<std::string, bool> m;
    for (std::string& k : keysWith(in.stageOpen, true)) m.emplace(std::move(k), true);
    return m;
  }();
  const std::map<std::string, bool> unfolded = [&] {
    std::map<std::string, bool> m;
    for (std::string& k : keysWith(in.workFold, false)) m.emplace(std::move(k), false);
    return m;
  }();
  // revision minus eventRevisions stays constant while only events change the history. From 10 and
  // 4 an event leads to 11 and 5, still 6; a change of another kind leads to 11 and 4, which is 7,
  // and everything is made again.
  bool same = h->serial != 0 && h->serial == serial_ && in.key == key_ && in.all == all_ && h->full == full_ &&
              h->revision - h->eventRevisions == sinceEvents_ && h->revision >= revision_ && from == from_ &&
              anchors == anchors_ && stages == stageOpen_ && unfolded == workFold_ && lead.size() == lead_;
  // The lead rows are the first in rows_, and the equal counts checked above keep the index in
  // range.
  for (size_t i = 0; same && i < lead.size(); ++i) {
    same = rows_[i].kind == lead[i].kind && rows_[i].text == lead[i].text && rows_[i].handoffRole == lead[i].handoffRole;
  }
  size_t first = 0;  // the first segment made again
  size_t resume = 0;  // the item position it is made again from
  bool turnsKept = false;  // every turn's rows as they were
  if (same) {
    first = segments_.size();
    for (size_t k = 0; k < segments_.size(); ++k) {
      const segment& seg = segments_[k];
      const size_t at = from + k;
      if (at >= turns.size() || StrViewAt(turns[at], "id") != seg.id) {
        first = k;
        break;
      }
      // The status decides only the flags and the rows after the items.
      const bool restatus = StrViewAt(turns[at], "status") != seg.status;
      // Only events moved the revision: each named the turn it changed.
      bool marked = false;
      if (h->revision != seg.revision) {
        // With no id or no marks a change cannot be traced to a turn, so this turn is taken as
        // changed.
        if (seg.id.empty() || h->turnMarks == nullptr) {
          marked = true;
        } else if (auto m = h->turnMarks->find(seg.id); m != h->turnMarks->end() && m->second > seg.revision) {
          marked = true;
        }
      }
      // Items gone or held anew, or a change no event named: the turn again whole.
      const auto [items, array] = itemsOf(turns[at]);
      if (items < seg.items || (seg.items > 0 && array != seg.itemsAt) || (!marked && items != seg.items)) {
        first = k;
        break;
      }
      if (marked || restatus) {
        first = k;
        // Every group's summary holds the turn's start: another one makes it whole.
        if (numAt(turns[at], "startedAt") != seg.started) break;
        // Only the status differs, so resuming at the end redoes no item, just the flags and the
        // end rows.
        if (!marked) {
          resume = seg.items;
        } else if (h->source != nullptr && !seg.id.empty()) {
          // The edit position is capped at the items this segment has walked, since its marks
          // reach no further. Without a source, resume stays 0 and the turn is made whole.
          resume = std::min(core::itemsEditedSince(*h->source, seg.id, seg.revision), seg.items);
        }
        // Later turns need no check: their rows follow this one's, so they are cut and made again.
        break;
      }
    }
    turnsKept = first == segments_.size() && from + first >= turns.size();
    if (first < segments_.size()) {
      // A turn made again from a mid item keeps its segment, its rows cut there.
      truncate(resume > 0 ? segments_[first].end : segments_[first].start);
      // On a resume the segment itself must remain, as addTurnAt takes its marks and walk from the
      // back.
      segments_.resize(resume > 0 ? first + 1 : first);
    } else if (from + first < turns.size()) {
      truncate(tail_);  // new turns come before the rows after them
    }
  } else {
    clear();
    key_ = in.key;
    // Set after clear(), which would have zeroed it.
    serial_ = h->serial;
    all_ = in.all;
    full_ = h->full;
    sinceEvents_ = h->revision - h->eventRevisions;
    from_ = from;
    anchors_ = std::move(anchors);
    stageOpen_ = stages;
    workFold_ = unfolded;
    lead_ = lead.size();
    for (chatRow& r : lead) push(std::move(r));
  }
  revision_ = h->revision;
  for (size_t at = from + first; at < turns.size(); ++at) {
    // Only the first turn made again can resume; those after it have no segment left.
    addTurnAt(in, at, at == from + first ? resume : 0);
  }
  if (!turnsKept) tail_ = rows_.size();
  // The kept card rows point at this frame's cards.
  if (!pointing_.empty()) {
    std::unordered_map<std::string, std::pair<const core::GUISession*, const core::ExecutorApproval*>> cards;
    for (const auto& [anchor, list] : gui_) {
      for (const auto& c : list) cards[c.id].first = c.card;
    }
    for (const auto& [anchor, list] : exec_) {
      for (const auto& c : list) cards[c.id].second = c.card;
    }
    // Cards are fetched anew on each update, so pointers from the last one must be replaced even
    // in rows that did not change. A card no longer present leaves null.
    for (size_t i : pointing_) {
      chatRow& r = rows_[i];
      auto it = cards.find(r.cardID);
      if (r.kind == "gui") r.gui = it != cards.end() ? it->second.first : nullptr;
      if (r.kind == "executor") r.exec = it != cards.end() ? it->second.second : nullptr;
    }
  }
  std::vector<chatRow> tail;
  addTail(tail, in, gui_, exec_, tail_ == 0);
  // The same rows after the turns as before are kept, pointing anew.
  bool kept = turnsKept && rows_.size() - tail_ == tail.size();
  for (size_t i = 0; kept && i < tail.size(); ++i) {
    const size_t at = tail_ + i;
    // The stored id is used because the old row's pointers may no longer be valid; the repeat
    // suffix is left out since ownRowID adds none.
    kept = rows_[at].kind == tail[i].kind && std::string_view(ids_[at]).substr(0, baseLen_[at]) == ownRowID(tail[i]);
  }
  if (kept) {
    for (size_t i = 0; i < tail.size(); ++i) {
      chatRow& r = rows_[tail_ + i];
      r.req = tail[i].req;
      r.exec = tail[i].exec;
      r.gui = tail[i].gui;
    }
    return;
  }
  truncate(tail_);
  for (chatRow& r : tail) push(std::move(r));
}

// Drops what belongs to the caller's frame but keeps rows, ids and segments for the next update.
// Until then a bound row gets no turn or item.
void chatRowCache::release() {
  for (size_t i : pointing_) {
    rows_[i].req = nullptr;
    rows_[i].exec = nullptr;
    rows_[i].gui = nullptr;
  }
  exec_.clear();
  gui_.clear();
  turns_ = nullptr;
}

// upper_bound finds the first segment starting after i, so the one before it may hold the row.
// With starts 2 and 10, row 7 belongs to the first as its row 5; lead rows have no segment before
// them and tail rows fail the end check.
chatRowCache::bound::bound(chatRowCache& c, size_t i) : row_(c.rows_[i]) {
  auto seg = std::upper_bound(c.segments_.begin(), c.segments_.end(), i,
                              [](size_t at, const segment& s) { return at < s.start; });
  // Flags are set on reading, not stored by push, so kept rows show a new live row or answer
  // without being made again.
  if (seg != c.segments_.begin() && i < std::prev(seg)->end) applyFlags(row_, i - std::prev(seg)->start, std::prev(seg)->flags);
  if (c.turns_ == nullptr || row_.turnAt >= c.turns_->size()) return;
  row_.turn = &(*c.turns_)[row_.turnAt];
  if (row_.itemAt == kNoPos) return;
  const Json* items = ArrAt(*row_.turn, "items");
  if (items != nullptr && items->is_array() && row_.itemAt < items->size()) row_.item = &(*items)[row_.itemAt];
}

// Clears the pointers so none stays in the cache once the turns change. The bound refers to an
// element of rows_, so it must be gone before rows are added or cut.
chatRowCache::bound::~bound() {
  row_.turn = nullptr;
  row_.item = nullptr;
}

std::string turnNotice(const Json& turn, bool whole) {
  const std::string status = StrAt(turn, "status");
  if (status != "failed" && status != "interrupted") return {};
  // The rows are made every frame: only what a label lays out is copied.
  const auto take = [whole](std::string_view s) { return whole ? std::string(s) : boundedText(s); };
  std::string reason;
  const Json* err = Member(turn, "error");
  // The error may be an object with a message or a bare string; the string is tried when the first
  // gives no reason.
  if (err != nullptr && err->is_object()) reason = take(TrimSpace(StrViewAt(*err, "message")));
  if (reason.empty() && err != nullptr && err->is_string()) reason = take(TrimSpace(err->get_ref<const std::string&>()));
  if (status == "interrupted") {
    return reason.empty() ? "Ответ прерван. Codex не сообщил причину." : "Ответ прерван: " + reason;
  }
  return reason.empty() ? "Ошибка выполнения. Codex не сообщил причину." : "Ошибка выполнения: " + reason;
}

// Images add nothing to the text, and a part of an unknown type leaves its name, so a type of
// "file" gives "[file]".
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
          // Only attachments with a transcript add text; it goes below the message part they came
          // with.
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

// Accepts summary entries as objects with text or as plain strings. An empty result is what makes
// walkItems show no stage for the item.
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

// Takes the first line that is not blank and strips its markup: "## **Plan**: read `a.cpp`"
// becomes "Plan: read a.cpp". The search stops at that line, so a leading "---" gives an empty
// thesis.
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

// The result is in seconds. The item's own time is in milliseconds and is divided, so 5500 gives
// 5; otherwise the turn's first positive time is used, or 0 when there is none.
int64_t userMessageTime(const Json* item, const Json& turn) {
  if (item != nullptr) {
    if (const int64_t ms = numAt(*item, "startedAtMs"); ms > 0) return ms / 1000;
  }
  for (const char* k : {"startedAt", "createdAt", "completedAt"}) {
    if (const int64_t t = numAt(turn, k); t > 0) return t;
  }
  return 0;
}

// Trailing newlines are dropped first so they do not use up the count. For "a\nb\nc\n" and n = 2
// the result is an ellipsis line, then b and c; n = 0 leaves only the ellipsis for text that is
// not empty.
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
