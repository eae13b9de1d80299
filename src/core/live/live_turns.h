// Live turn model: merges of turns, items and streamed deltas into a
// dialogue's history, and the small helpers the event road shares. Turns and
// items are JSON objects as the server sent them; members not named here
// pass through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/json/raw_json.h"
#include "core/core_keys.h"
#include "core/core_model.h"

namespace nolt::core {

// Characters of the agent's last answer shown in a toast.
inline constexpr size_t kToastTextRunes = 140;

// Memory one dialogue's live model may take from events between two loads:
// turns, items, errors and turn marks as parsed, and the streamed text (whose
// own 64 MiB limit lies inside it). Past it nothing more is stored, a note
// says so, and the next load replaces the turns with the server's.
inline constexpr int64_t kMaxDialogueLive = int64_t{256} << 20;
// The note that ends a dialogue past its live limit.
inline constexpr std::string_view kLiveFullNote = "… (дальше ход не показан: слишком много данных; обновите диалог)";

// What the connection task makes of an event's outside data before it takes
// Core::Mu, and what the event lets go of under it, freed after the unlock.
struct EventPrep {
  // In: the banner's text of an "error" event that will be retried. Out:
  // what the end of a retry error let go of.
  History::RetryLeft retry;
  // The dialogue object of a "thread/started" event, moved out of the params.
  std::optional<ThreadData> started;
};
EventPrep prepareEvent(std::string_view method, Json& params);

// Approximate memory of a parsed JSON value: its nodes, names and texts.
int64_t heldBytes(const Json& v);
// Takes bytes of the live limit for an event of turn_id. False when the
// dialogue is full or they do not fit; the first refusal marks it full and
// adds the note (to that turn when held, else to the last).
bool chargeLive(History& history, const std::string& turn_id, int64_t bytes);

// Adds one to the history's revision for an event (or a writer that names
// every turn it changed as events do): the live index stays current through
// the event's own changes (every other writer of the turns moves the
// revision past it, and the index is rebuilt).
void advanceRevision(History& history);
// Adds one to the revision for a writer that is not an event but leaves a
// current index current (a load that handed in the index of its turns).
void advanceRevisionKeepingIndex(History& history);
// The side index of turns read from the server, made as they are read
// (outside Core::Mu) so that no event pays for it.
TurnIndex indexTurns(const std::vector<Json>& turns);
// Notes in ix, before it happens, that the turn indexed at `at` is replaced
// by new_turn (its items are indexed again when an event reaches them).
void replaceIndexedTurn(TurnIndex& ix, size_t at, const Json& old_turn, const Json& new_turn);
// replaceIndexedTurn for a new turn of this "id" whose items hold text_delta
// more bytes of streamed text than the old one's (running: it is "inProgress").
void replaceIndexedTurn(TurnIndex& ix, size_t at, const std::string& id, int64_t text_delta, bool running);
// Bytes of the streamed text members of a turn's items.
int64_t turnTextBytes(const Json& turn);
// Makes ix, of the first ix.covered turns of history.Turns as they now are,
// the history's index at its current revision.
void adoptTurnIndex(History& history, TurnIndex ix);
// adoptTurnIndex after a reload that kept some held turns as they were: the
// item entries `old` (the index current before the reload, or one of
// revision -1) holds for the turns at the positions `kept` names go on, with
// the edits noted so far when the turn stayed in place (the flag), as changed
// now when it moved. rest_text: the text bytes of the turns past ix.covered.
void adoptReloadIndex(History& history, TurnIndex ix, TurnIndex& old,
                      const std::vector<std::pair<size_t, bool>>& kept, int64_t rest_text);
// Merges a turn object into the history (replacing the turn of the same
// "id", keeping live items when the new one carries none), found through the
// index: its cost is the size of the turns merged. Past the live limit only a
// held turn's "status" is taken. A turn moved in is not copied.
void upsertTurn(History& history, Json turn);
// The first turn with this "id", found through the index; null when none.
// Valid until the turns change.
Json* findLiveTurn(History& history, const std::string& id);
// Applies "item/started" or "item/completed"; now_ms stamps an item first
// seen without a start time. Constant time (amortised) through the index;
// nothing is stored past the live limit. The item is taken from params, and
// the item it replaces is left in its place: the caller frees it with params,
// after the lock.
void upsertItem(History& history, std::string_view method, Json&& params, int64_t now_ms);
// Applies "item/agentMessage/delta" or "item/commandExecution/outputDelta"
// through the index. An item keeps at most 4 MiB of streamed text and a
// dialogue's live items 64 MiB together; the rest is dropped after a note.
void appendDelta(History& history, std::string_view method, const Json& params);
// The lowest position in the "items" of turn turn_id that events changed in
// place after revision `after` (items added since are not counted): npos
// when none, 0 when not known. For a reader that made rows of the items at
// `after` and was told of no writer other than the events since.
size_t itemsEditedSince(const History& history, const std::string& turn_id, int64_t after);
// History::ActiveTurnID through the index: the last "inProgress" turn without
// reading the turns that ended.
std::string liveActiveTurn(History& history);
// Sets the dialogue's status from "turn/started" or "turn/completed".
void noteTurnStatus(Thread& thread, History& history, std::string_view method, TimePoint now);
// A turn read from the server merged with the live copy of it; both are
// taken (pass copies to keep them), so a merge moves what it keeps.
Json mergeLiveTurn(Json server_turn, Json live_turn);
// The agent's last answer, trimmed and cut to 140 characters with "…".
std::string lastAgentText(const History& history);
// Whether raw holds exactly the compact JSON of value.
bool rawEq(const RawJson& raw, const Json* value);
// Folds user-message items with the same "clientId" into the first one.
std::vector<Json> reconcileUserMessages(std::vector<Json> items);

// Unix time of t in seconds and milliseconds.
int64_t unixSeconds(TimePoint t);
int64_t unixMillis(TimePoint t);

}  // namespace nolt::core
