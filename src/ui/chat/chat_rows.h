// The conversation row model: the flat list of rows a Codex dialogue shows,
// built anew from the core's model whenever it is needed. Work between two
// messages is gathered into work groups with numbered stages; groups fold
// into one "work" row unless unfolded. Pure code over JSON as received.
//
// Index
// [SECTION] Rows
// [SECTION] Inputs
// [SECTION] Building
// [SECTION] Text helpers
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/json.h"
#include "ui/handoff/handoff_records.h"

namespace nolt::core {
struct History;
struct Request;
struct ExecutorApproval;
struct GUISession;
}  // namespace nolt::core

namespace nolt::ui {

// Turns a conversation shows unless the whole history is asked for.
inline constexpr size_t kChatTurnWindow = 60;
inline constexpr std::string_view kEmptyDialogueText = "Сообщений пока нет. Напишите первую задачу ниже.";

// [SECTION] Rows

// The summary of one work group of a turn.
struct workSummary {
  int stages = 0;        // stages in the group
  int tools = 0;         // non-reasoning work items, shown or not
  int currentStage = 0;  // number of the group's latest stage (turn-wide)
  bool active = false;   // the running end of a turn in progress
  std::string thesis;    // title of the latest stage
  int64_t started = 0;   // the turn's "startedAt"
};

// No position (chatRow::turnAt, itemAt).
inline constexpr size_t kNoPos = size_t(-1);

// One row of the conversation list. item and turn point into the model the
// rows were built from and live as long as it stays unchanged (the frame's
// read lock of the core); the rows a chatRowCache keeps hold them only while
// shown, and turnAt and itemAt always.
struct chatRow {
  std::string handoffRole;
  std::string kind;
  const Json* item = nullptr;
  const Json* turn = nullptr;
  const core::Request* req = nullptr;
  const core::ExecutorApproval* exec = nullptr;
  const core::GUISession* gui = nullptr;
  std::string cardID;  // "gui" and "executor" rows: server id, NUL, the card's id
  std::string text;
  int stage = 0;
  std::string stageKey;
  bool first = false;
  bool active = false;
  bool inStage = false;
  std::string group;
  std::shared_ptr<workSummary> work;  // set by foldWork
  bool answer = false;
  bool live = false;
  size_t turnAt = kNoPos;  // the turn's position in the turns
  size_t itemAt = kNoPos;  // the item's position in the turn's "items"
};

// [SECTION] Inputs

// One transcript row of an earlier runtime segment of a dialogue.
using handoffRow = claudeTranscriptRow;

// A card anchored in the timeline, with the identity its row carries.
template <class T>
struct anchoredCard {
  const T* card = nullptr;
  std::string id;  // server id, NUL, the card's id
};
// Anchor to the cards placed there: an item anchor (executorItemKey), the
// anchor "turnEnd:" + turn id, or the empty anchor (after all turns).
template <class T>
using anchorMap = std::map<std::string, std::vector<anchoredCard<T>>>;

// What the rows are made of besides the history. Empty hooks give nothing.
struct chatRowSources {
  // Transcript rows of the dialogue's earlier runtime segments, oldest first.
  std::function<std::vector<handoffRow>(const std::string& key)> priorRuntimeRows;
  // The executor history error of the dialogue; empty when none.
  std::function<std::string(const std::string& key)> executorHistoryError;
  // The anchor maps of executor approvals and desktop control sessions over
  // the kept turns.
  std::function<anchorMap<core::ExecutorApproval>(const std::string& key, const std::vector<const Json*>& turns)>
      executorAnchors;
  std::function<anchorMap<core::GUISession>(const std::string& key, const std::vector<const Json*>& turns)>
      guiAnchors;
  // Pending server requests, oldest first, with the dialogue each belongs to.
  std::function<std::vector<const core::Request*>()> pendingRequests;
  std::function<std::string(const core::Request&)> requestDialogue;
};

// The loaded turns of a dialogue as the row model reads them.
// The leads of a dialogue's error line: Codex retrying a turn, or a failed load.
inline constexpr std::string_view kRetryLead = "Codex повторяет попытку: ";
inline constexpr std::string_view kLoadFailedLead = "Не удалось загрузить диалог: ";

struct chatHistory {
  const std::vector<Json>* turns = nullptr;
  bool loaded = false;
  bool loading = false;
  std::string error;
  // How the turns changed, as core::History tells it; serial 0 tells
  // nothing (a chatRowCache makes every row again).
  uint64_t serial = 0;
  int64_t revision = 0;
  int64_t eventRevisions = 0;
  bool full = false;  // past the live limit
  const std::map<std::string, int64_t>* turnMarks = nullptr;
  // The history itself, which tells the items events changed in place;
  // null: a marked turn is made again whole.
  const core::History* source = nullptr;
};

struct chatRowInput {
  std::string key;                     // the dialogue key
  const chatHistory* history = nullptr;  // null: none yet
  bool all = false;                    // every turn, not only the last 60
  const std::map<std::string, bool>* stageOpen = nullptr;  // missing: closed
  const std::map<std::string, bool>* workFold = nullptr;   // missing: folded
  const chatRowSources* sources = nullptr;
};

// [SECTION] Building

// The rows of a dialogue in display order.
std::vector<chatRow> chatRows(const chatRowInput& in);

// The rows of one turn with each folded group made one "work" row; the first
// row of an unfolded group gets its summary.
std::vector<chatRow> foldWork(std::vector<chatRow> rows,
                              const std::map<std::string, std::shared_ptr<workSummary>>& summaries,
                              const std::map<std::string, bool>* workFold);

// The identity of a row across frames.
std::string ownRowID(const chatRow& row);

// Where the making of a turn's rows stood before one of its items: enough to
// go on from there.
struct turnWalk {
  size_t pos = 0;   // the item's position in "items"
  size_t k = 0;     // items (objects) before it
  size_t rows = 0;  // rows made before it, cards included
  int counter = 0;  // stages before it
  std::string group, stageKey;           // the open work group and stage
  std::shared_ptr<workSummary> summary;  // the open group's
  int stages = 0, tools = 0, currentStage = 0;  // its counts then
  size_t stagePos = kNoPos;   // the item of its latest stage
  size_t lastAgent = kNoPos;  // the last "agent" row
  size_t lastTool = kNoPos, lastToolK = kNoPos;  // the last row of a work item shown, and that item
};

// The flags of a turn's rows that its later items decide.
struct turnFlags {
  std::string activeGroup;  // rows of it at activeStage are active; empty: none
  int activeStage = 0;
  size_t liveRow = kNoPos;    // from the turn's first row
  size_t answerRow = kNoPos;
};

// The rows of one dialogue kept from frame to frame: the rows of a turn are
// made again only from the first turn of the window that changed (by its
// mark, its position, its items), all of them when anything else that rows
// are made of did. Within the first changed turn they are made again from
// the last walk mark at or before the first item the events changed or
// added; the flags its later items decide are set as a row is bound. Kept rows hold no pointer into the turns: a shown row
// gets them for the frame through bound. Request and card rows point into
// the core from update to release.
class chatRowCache {
 public:
  // Brings the rows up to in; the caller holds the lock in is read under
  // until release.
  void update(const chatRowInput& in);
  // Unsets the pointers of request and card rows (the end of the frame).
  void release();

  size_t size() const { return rows_.size(); }
  // Identities as rowIdentities gives them.
  const std::vector<std::string>& ids() const { return ids_; }
  // Row i without its item and turn (its live, answer and active flags as
  // last bound).
  const chatRow& row(size_t i) const { return rows_[i]; }
  bool hasUserRow() const { return users_ > 0; }
  // Rows the last update made (the others were kept).
  size_t made() const { return made_; }
  // Moves whenever the identities change; never 0.
  uint64_t version() const { return version_; }
  // How many leading identities are those of version since: all of them at
  // this version, those the last update kept at the version before it, none
  // at any other.
  size_t keptSince(uint64_t since) const {
    return since == version_ ? ids_.size() : since == keptOf_ ? std::min(kept_, ids_.size()) : 0;
  }

  // Row i with item and turn set from the turns of the last update while it
  // lives, and the flags its turn's later items decide.
  class bound {
   public:
    bound(chatRowCache& c, size_t i);
    ~bound();
    bound(const bound&) = delete;
    bound& operator=(const bound&) = delete;
    const chatRow& operator*() const { return row_; }

   private:
    chatRow& row_;
  };

 private:
  struct segment {
    std::string id;      // the turn's "id"
    size_t start = 0;    // its rows [start, end)
    size_t end = 0;
    size_t items = 0;    // elements of its "items" then
    const void* itemsAt = nullptr;  // the array
    std::string status;  // its "status" then
    int64_t started = 0;  // its "startedAt" then
    int64_t revision = 0;  // the history's revision then
    turnWalk walk;       // after its last item
    std::vector<turnWalk> marks;  // before every kWalkStride-th item
    turnFlags flags;
  };
  void clear();
  void push(chatRow r);
  void truncate(size_t n);
  // Makes the rows of turn at from item position resume on (0: all of them).
  void addTurnAt(const chatRowInput& in, size_t at, size_t resume);

  std::vector<chatRow> rows_;
  std::vector<std::string> ids_;
  std::vector<uint32_t> baseLen_;  // of each identity, before its "#n"
  // Identities seen, looked up by view as well.
  struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int, textHash, std::equal_to<>> seen_;
  size_t users_ = 0;
  size_t made_ = 0;
  uint64_t version_ = 1;
  uint64_t keptOf_ = 0;  // the version before the last update
  size_t kept_ = 0;      // its rows that update kept
  // What the rows were made of.
  std::string key_;
  uint64_t serial_ = 0;
  int64_t sinceEvents_ = 0;  // revision - eventRevisions
  int64_t revision_ = 0;
  bool all_ = false, full_ = false;
  std::map<std::string, bool> stageOpen_, workFold_;
  size_t lead_ = 0;  // rows before the turns
  size_t from_ = 0;  // the window's first turn
  std::vector<segment> segments_;
  size_t tail_ = 0;  // where the rows after the turns start
  std::vector<std::pair<std::string, std::string>> anchors_;  // card anchor and identity, in order
  anchorMap<core::ExecutorApproval> exec_;
  anchorMap<core::GUISession> gui_;
  std::vector<size_t> pointing_;  // request and card rows
  const std::vector<Json>* turns_ = nullptr;
};

// Whether an item type is one of the 15 work types, or one of the 3 info types.
bool isWorkItemType(std::string_view type);
bool isInfoItemType(std::string_view type);
// An item's "id" when it is a non-empty string, else its position k in decimal.
std::string itemRef(const Json& item, size_t k);
// The anchor of an item: turn id, ":", the item's id or its position.
std::string executorItemKey(const Json& turn, const Json& item, size_t k);

// [SECTION] Text helpers

// The error line of a failed or interrupted turn; empty for any other. Its
// reason is cut where a label stops (boundedText) unless whole is set.
std::string turnNotice(const Json& turn, bool whole = false);
// The display text of a user message item.
std::string userText(const Json& item);
// The summary text of a reasoning item.
std::string reasoningSummary(const Json& item);
// The title line of a reasoning summary.
std::string stageThesis(std::string_view text);
// When the user sent a message, Unix seconds: the item's "startedAtMs", else
// the first positive of its turn's "startedAt", "createdAt", "completedAt";
// 0 when none.
int64_t userMessageTime(const Json* item, const Json& turn);
// The last n lines of a text, each cut to 400 bytes at a character boundary.
std::string tailLines(std::string_view text, size_t n);

}  // namespace nolt::ui
