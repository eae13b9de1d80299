// History loading: subscribes the connection to a dialogue, reads its recent
// turns and items (or the whole dialogue from older agents), merges what live
// events changed meanwhile and takes over the dialogue's record and status.
#include "core/live/live_history.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/chan.h"
#include "base/json/json_walk.h"
#include "base/task.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "core/core.h"
#include "core/live/live_turns.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr Duration kActiveTurnTimeout = std::chrono::seconds(3);
constexpr int kActiveTurnList = 5;
// "updatedAt" above this is in milliseconds.
constexpr int64_t kMillisThreshold = 1'000'000'000'000;

// The lowered message of an error reply; nullopt for any other error.
std::optional<std::string> replyText(const Error& err) {
  if (!IsRPCError(err)) return std::nullopt;
  const RpcErrorInfo* info = err.rpc();
  return ToLower(info != nullptr ? info->message : err.Message());
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) {
    if (text.find(p) != std::string::npos) return true;
  }
  return false;
}

Json parseObject(const RawJson& raw) {
  if (raw.empty()) return Json::object();
  auto parsed = raw.Parse();
  return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

std::vector<Json> objectsOf(const Json* arr) {
  std::vector<Json> out;
  if (arr == nullptr) return out;
  for (const Json& v : *arr) {
    if (v.is_object()) out.push_back(v);
  }
  return out;
}

Json itemPageParams(const std::string& thread_id, const std::string& cursor) {
  Json p = Json::object();
  p["threadId"] = thread_id;
  p["limit"] = kTimelineItemPage;
  p["sortDirection"] = "desc";
  if (!cursor.empty()) p["cursor"] = cursor;
  return p;
}

// [SECTION] Reload merge
//
// A load merges the turns read with the held ones: a held turn events changed
// while the load ran is merged into the one read (or kept when none was read),
// and a running one stays. The merge is planned from a snapshot taken under a
// shared Core::Mu and made with no lock; under the write lock the plan is
// brought up to what events did since (the turns they named are merged
// again) and the turns are swapped in by moving them. A turn read equal to the held one keeps the held object, so
// readers that keep what they made of a turn keep it.

// Snapshots planned and merged before the merge is made under the write lock
// (a writer other than the events came between snapshot and merge).
constexpr int kReloadPlans = 3;
// Marks of turns no longer held kept before they are swept.
constexpr size_t kSpareMarks = 64;
constexpr size_t kNoTurn = static_cast<size_t>(-1);

struct textHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using idSet = std::unordered_set<std::string, textHash, std::equal_to<>>;

struct reloadPlan {
  // The history at the snapshot.
  int64_t revision = 0;
  int64_t sinceEvents = 0;  // Revision - eventRevisions
  uint64_t serial = 0;
  bool replace = false;  // past the live limit: the turns read alone
  size_t heldCount = 0;
  int64_t liveBytes = 0;
  int64_t indexText = -1;  // the index's text bytes; -1: it was not current
  bool keepAll = false;    // no turn read: every held turn stays
  bool unnamed = false;    // a held turn has no "id" (events name it nowhere)
  // Per turn read.
  struct turn {
    size_t held = kNoTurn;  // the first held turn of its "id"
    bool same = false;      // equal to it: the held object is kept
    std::optional<Json> live;    // a copy of the held turn, touched
    std::optional<Json> merged;  // the two merged
    int64_t bytes = 0;           // heldBytes(merged)
    int64_t textDelta = 0;       // streamed text of merged less the turn read's
  };
  std::vector<turn> turns;
  // The ids read, each with its first held turn.
  std::unordered_map<std::string, size_t, textHash, std::equal_to<>> noted;
  std::vector<char> keep;       // per held turn: it stays (not read)
  int64_t keptBytes = 0;        // heldBytes of the held turns that stay
  int64_t keptText = 0;         // and their streamed text
  // Events since the snapshot were brought in under the write lock: the
  // bytes and text of the turns that stay are counted at the merge.
  bool recount = false;
};

bool turnTouched(const History& h, std::string_view id, int64_t after) {
  auto it = h.turnRevisions.find(std::string(id));
  return it != h.turnRevisions.end() && it->second > after;
}

// Whether a held turn the load did not read stays: events changed it while
// the load ran, or it runs on a dialogue the server does not call idle.
bool heldStays(const Json& turn, bool touched, bool replace, std::string_view result_status) {
  if (replace) return false;
  return touched || (StrViewAt(turn, "status") == "inProgress" && result_status != "idle");
}

// The plan of a merge of loaded into h; the caller holds Mu (shared is enough).
// Costs the size of the turns read and of the held turns that stay.
reloadPlan snapshotReload(const History& h, const std::vector<Json>& loaded, int64_t load_revision,
                          std::string_view result_status) {
  reloadPlan p;
  p.revision = h.Revision;
  p.sinceEvents = h.Revision - h.eventRevisions;
  p.serial = h.serial;
  p.replace = h.liveFull;
  p.heldCount = h.Turns.size();
  p.liveBytes = h.liveBytes;
  p.indexText = h.index.revision == h.Revision ? h.index.textBytes : -1;
  p.keepAll = loaded.empty() && !h.Turns.empty() && !p.replace;
  if (p.keepAll) {
    for (const Json& t : h.Turns) p.keptBytes += heldBytes(t);
    return p;
  }
  p.noted.reserve(loaded.size());
  std::vector<char> first(loaded.size());  // the first turn read of its id
  for (size_t i = 0; i < loaded.size(); ++i) first[i] = p.noted.emplace(StrAt(loaded[i], "id"), kNoTurn).second;
  // The ids events named while the load ran, looked up once per turn.
  std::unordered_set<std::string_view> touched;
  for (const auto& [id, at] : h.turnRevisions) {
    if (at > load_revision) touched.insert(id);
  }
  p.keep.resize(h.Turns.size());
  for (size_t j = 0; j < h.Turns.size(); ++j) {
    const Json& t = h.Turns[j];
    const std::string_view id = StrViewAt(t, "id");
    p.unnamed = p.unnamed || id.empty();
    if (auto read = p.noted.find(id); read != p.noted.end()) {
      if (read->second == kNoTurn) read->second = j;
      continue;
    }
    if (!heldStays(t, touched.contains(id), p.replace, result_status)) continue;
    p.keep[j] = 1;
    p.keptBytes += heldBytes(t);
    p.keptText += turnTextBytes(t);
  }
  p.turns.resize(loaded.size());
  for (size_t i = 0; i < loaded.size(); ++i) {
    const std::string id = StrAt(loaded[i], "id");
    reloadPlan::turn& t = p.turns[i];
    t.held = p.noted.find(id)->second;
    if (t.held == kNoTurn) continue;
    const Json& live = h.Turns[t.held];
    if (!p.replace && touched.contains(id)) {
      t.live = live;
    } else {
      // The first turn read of its id only: the held object moves once.
      t.same = first[i] && !id.empty() && loaded[i] == live;
    }
  }
  return p;
}

// The merges of the plan, made with no lock.
void mergeReload(reloadPlan& p, const std::vector<Json>& loaded) {
  for (size_t i = 0; i < p.turns.size(); ++i) {
    reloadPlan::turn& t = p.turns[i];
    if (!t.live) continue;
    t.merged = mergeLiveTurn(loaded[i], std::move(*t.live));
    t.live.reset();
    t.bytes = heldBytes(*t.merged);
    t.textDelta = turnTextBytes(*t.merged) - turnTextBytes(loaded[i]);
  }
}

// Brings the plan up to what a merge made now would give; the caller holds
// Mu for writing. Only events may have written since (each names the turn it
// changed): a turn read that one changed is merged again here, moving the
// turn as it now is, and a held turn the plan let go that one changed stays.
// That costs a scan of the turn marks and the turns named since: a turn that
// keeps streaming while loads run never sends the whole merge under the lock.
// False when another writer came, or a held turn has no "id" (events name it
// nowhere). loaded: a turn merged here leaves only its "id" in its place.
bool reloadCurrent(History& h, reloadPlan& p, std::vector<Json>& loaded) {
  if (h.serial != p.serial || h.Revision - h.eventRevisions != p.sinceEvents || h.liveFull != p.replace ||
      h.Turns.size() < p.heldCount) {
    return false;
  }
  if (loaded.empty() && p.heldCount == 0 && !h.Turns.empty() && !p.replace) return false;  // all stay now
  if (h.Revision == p.revision || p.keepAll || p.replace) return true;
  if (p.unnamed) return false;
  std::unordered_set<std::string_view> since;
  for (const auto& [id, at] : h.turnRevisions) {
    if (at > p.revision) since.insert(id);
  }
  if (since.empty()) return true;
  p.recount = true;
  // The turns read of each id named since, in their order.
  // (keyed by the marks' own ids: a merge below replaces the turn read).
  std::unordered_map<std::string_view, std::vector<size_t>> reads;
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (auto id = since.find(StrViewAt(loaded[i], "id")); id != since.end()) reads[*id].push_back(i);
  }
  for (const std::string_view id : since) {
    Json* live = findLiveTurn(h, std::string(id));
    if (live == nullptr) continue;
    auto read = reads.find(id);
    if (read == reads.end()) {
      // Not read: it stays, as a turn events changed while the load ran.
      if (const auto j = static_cast<size_t>(live - h.Turns.data()); j < p.heldCount) p.keep[j] = 1;
      continue;
    }
    const std::vector<size_t>& at = read->second;
    for (size_t k = 0; k < at.size(); ++k) {
      reloadPlan::turn& t = p.turns[at[k]];
      Json& server = loaded[at[k]];
      const int64_t server_text = turnTextBytes(server);
      Json stub = Json::object();
      stub["id"] = StrAt(server, "id");
      Json taken = std::exchange(server, std::move(stub));
      // The last merge takes the held turn itself: it goes with the reload.
      t.merged = k + 1 < at.size() ? mergeLiveTurn(std::move(taken), *live)
                                   : mergeLiveTurn(std::move(taken), std::move(*live));
      t.same = false;
      t.bytes = heldBytes(*t.merged);
      t.textDelta = turnTextBytes(*t.merged) - server_text;
    }
  }
  return true;
}

}  // namespace

// [SECTION] Error tests and calls

Error updateWhenUnsupported(const Error& err) {
  return IsUnsupported(err) ? Error::Instead(std::string(kUpdateAgentText), err) : err;
}

bool emptySessionMetadata(const Error& err) {
  auto text = replyText(err);
  return text && text->find("failed to read session metadata") != std::string::npos &&
         text->find("rollout at ") != std::string::npos && text->find(".jsonl is empty") != std::string::npos;
}

bool unmaterializedHistory(const Error& err) {
  if (IsUnsupported(err)) return false;  // "method not found" is no missing history
  auto text = replyText(err);
  return text && containsAny(*text, {"not found", "not materialized", "no rollout found"});
}

int64_t approxSize(const Json& v) {
  int64_t n = 0;
  WalkJson(v, [&](const std::string* name, const Json& x) {
    if (name) n += static_cast<int64_t>(name->size());
    if (x.is_string()) {
      n += static_cast<int64_t>(x.get_ref<const std::string&>().size());
    } else if (!x.is_structured()) {
      n += 8;
    }
  });
  return n;
}

Result<RawJson> callHistory(rpc::Client& c, std::string_view method, const Json& params, Duration timeout) {
  const RawJson body = RawJson::Of(params);
  Duration wait = kEmptyRolloutFirstWait;
  for (int call = 1;; ++call) {
    auto r = c.CallTimeout(method, body, timeout);
    if (r || call == kEmptyRolloutCalls || !emptySessionMetadata(r.error())) return r;
    (void)Sleep(c.Done(), wait);  // ends early with the client
    wait *= 2;
  }
}

Result<RawJson> callLegacyHistory(rpc::Client& c, std::string_view method, const Json& params) {
  auto r = callHistory(c, method, params, kHistoryCallTimeout);
  if (!r && method == "thread/resume" && IsUnsupported(r.error())) {
    Json read = Json::object();
    read["threadId"] = StrAt(params, "threadId");
    read["includeTurns"] = true;
    return callHistory(c, "thread/read", read, kHistoryCallTimeout);
  }
  return r;
}

// [SECTION] Timeline read

Result<std::optional<std::vector<Json>>> readTimeline(rpc::Client& c, const std::string& thread_id,
                                                      bool* has_older) {
  auto first = std::make_shared<Chan<Result<RawJson>>>(1);
  std::shared_ptr<rpc::Client> keep = c.shared_from_this();
  Go([keep, first, thread_id] {
    first->TrySend(callHistory(*keep, "thread/items/list", itemPageParams(thread_id, ""), kItemPageTimeout));
  });
  Json list_params = Json::object();
  list_params["threadId"] = thread_id;
  list_params["limit"] = kTimelineTurns;
  list_params["sortDirection"] = "desc";
  list_params["itemsView"] = "notLoaded";
  auto listed = callHistory(c, "thread/turns/list", list_params, kHistoryCallTimeout);
  Result<RawJson> page = first->Recv(Context::Background()).value_or(Result<RawJson>(Fail(Error::Canceled())));
  if (!listed) {
    if (IsUnsupported(listed.error())) return std::optional<std::vector<Json>>();
    return Fail(listed.error());
  }

  std::unordered_map<std::string, Json> turns;
  std::vector<std::string> order;
  const std::vector<Json> listed_turns = objectsOf(ArrAt(parseObject(*listed), "data"));
  bool any_id = false;
  for (auto it = listed_turns.rbegin(); it != listed_turns.rend(); ++it) {
    const std::string id = StrAt(*it, "id");
    if (id.empty()) continue;
    any_id = true;
    Json copy = *it;
    copy["items"] = Json::array();
    if (turns.emplace(id, std::move(copy)).second) order.push_back(id);
  }
  const bool limited = listed_turns.size() >= static_cast<size_t>(kTimelineTurns) && any_id;

  std::vector<std::pair<std::string, Json>> collected;
  int64_t size = 0;
  std::string cursor;
  for (bool first_page = true;; first_page = false) {
    if (!first_page) page = callHistory(c, "thread/items/list", itemPageParams(thread_id, cursor), kItemPageTimeout);
    if (!page) {
      if (first_page && IsUnsupported(page.error())) return std::optional<std::vector<Json>>();
      return Fail(page.error());
    }
    const Json body = parseObject(*page);
    bool left_early = false;
    if (const Json* data = ArrAt(body, "data")) {
      for (const Json& entry : *data) {
        const std::string turn_id = StrAt(entry, "turnId");
        const Json* given = ObjAt(entry, "item");
        if (turn_id.empty() || given == nullptr) continue;
        Json item = *given;
        for (const char* member : {"startedAtMs", "completedAtMs"}) {
          const Json* v = Member(entry, member);
          if (Member(item, member) == nullptr && v != nullptr && !v->is_null()) item[member] = *v;
        }
        if (limited && !turns.contains(turn_id)) {
          left_early = true;
          break;
        }
        size += approxSize(item);
        collected.emplace_back(turn_id, std::move(item));
      }
    }
    const std::string next = StrAt(body, "nextCursor");
    if (has_older != nullptr) *has_older = left_early || !next.empty();
    if (left_early || next.empty() || next == cursor || collected.size() >= kHistoryMaxItems ||
        size >= kHistoryMaxBytes) {
      break;
    }
    cursor = next;
  }

  for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
    auto turn = turns.find(it->first);
    if (turn == turns.end()) {
      Json made = Json::object();
      made["id"] = it->first;
      made["status"] = "completed";
      made["items"] = Json::array();
      turn = turns.emplace(it->first, std::move(made)).first;
      order.push_back(it->first);
    }
    turn->second["items"].push_back(std::move(it->second));
  }
  std::vector<Json> out;
  for (const std::string& id : order) {
    Json& turn = turns[id];
    const std::string status = StrAt(turn, "status");
    if (!turn["items"].empty() || status == "inProgress" || status == "failed" || status == "interrupted") {
      out.push_back(std::move(turn));
    }
  }
  return std::optional<std::vector<Json>>(std::move(out));
}

Result<std::string> activeThreadTurn(rpc::Client& c, const std::string& thread_id) {
  Json resume = Json::object();
  resume["threadId"] = thread_id;
  resume["excludeTurns"] = true;
  auto r = callHistory(c, "thread/resume", resume, kActiveTurnTimeout);
  if (!r && IsUnsupported(r.error())) {
    Json read = Json::object();
    read["threadId"] = thread_id;
    read["includeTurns"] = true;
    r = callHistory(c, "thread/read", read, kActiveTurnTimeout);
  }
  if (!r) return Fail(r.error());
  const Json body = parseObject(*r);
  const Json* thread = ObjAt(body, "thread");
  const Json record = thread != nullptr ? *thread : Json::object();
  const Json* status = ObjAt(record, "status");
  const std::string type = status != nullptr ? StrAt(*status, "type") : std::string();
  if (status != nullptr && !type.empty() && type != "active") return std::string();
  std::vector<Json> turns = objectsOf(ArrAt(record, "turns"));
  if (turns.empty()) {
    Json list = Json::object();
    list["threadId"] = thread_id;
    list["limit"] = kActiveTurnList;
    list["itemsView"] = "notLoaded";
    auto listed = callHistory(c, "thread/turns/list", list, kActiveTurnTimeout);
    if (listed) {
      turns = objectsOf(ArrAt(parseObject(*listed), "data"));
    } else if (IsUnsupported(listed.error())) {
      // An agent that cannot list turns: the dialogue again, with its turns.
      Json again = Json::object();
      again["threadId"] = thread_id;
      auto full = callHistory(c, "thread/resume", again, kActiveTurnTimeout);
      if (!full && IsUnsupported(full.error())) {
        Json read = Json::object();
        read["threadId"] = thread_id;
        read["includeTurns"] = true;
        full = callHistory(c, "thread/read", read, kActiveTurnTimeout);
      }
      if (!full) return Fail(full.error());
      const Json again_body = parseObject(*full);
      const Json* again_thread = ObjAt(again_body, "thread");
      turns = again_thread != nullptr ? objectsOf(ArrAt(*again_thread, "turns")) : std::vector<Json>();
    } else {
      return Fail(listed.error());
    }
  }
  // A running turn without a usable id cannot be stopped by id: it is passed
  // over, so it never reads as "nothing runs" while a later turn runs.
  for (const Json& turn : turns) {
    if (StrViewAt(turn, "status") != "inProgress") continue;
    auto id = turn.find("id");
    if (id != turn.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) return StrAt(turn, "id");
  }
  return std::string();
}

// [SECTION] Loading a dialogue

int64_t Core::listedUpdatedLocked(const std::string& key) const {
  Mu.AssertHeld();
  const Thread* t = nullptr;
  if (auto it = Threads.find(key); it != Threads.end()) {
    t = &it->second;
  } else if (auto at = Archived.find(key); at != Archived.end()) {
    t = &at->second;
  }
  if (t == nullptr) return 0;
  const int64_t updated = t->Data.UpdatedAt();
  return updated > kMillisThreshold ? updated / 1000 : updated;
}

bool Core::historyCurrentLocked(const std::string& key, const History& history, int64_t generation) const {
  Mu.AssertHeld();
  auto host = hosts.find(std::string(SplitKey(key).first));
  return host != hosts.end() && host->second->subscribed.contains(key) && !history.Loading && history.Loaded &&
         history.Error.empty() && history.loadedGeneration == generation &&
         history.syncedUpdated >= listedUpdatedLocked(key) && !history.liveFull;
}

void Core::LoadHistory(const std::string& key, bool force) {
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  const std::string thread_id(thread_part);
  auto current = client(server_id);
  if (!current) return;
  const int64_t generation = current->generation;
  rpc::Client& c = *current->client;

  TimePoint started;
  int64_t revision = 0;
  bool noted_archived = false;
  bool at_once = false;
  {
    std::unique_lock lock(Mu);
    History& h = Histories[key];
    auto host = hosts.find(server_id);
    const bool subscribed = host != hosts.end() && host->second->subscribed.contains(key);
    if (h.awaitingFirstInput && h.createdGeneration == generation && h.Turns.empty() && subscribed) return;
    if (h.Loading) return;
    if (!force && historyCurrentLocked(key, h, generation)) return;
    h.Loading = true;
    started = clock_->Now();
    revision = h.Revision;
    h.Error.clear();
    noted_archived = Archived.contains(key);
    std::string status_type;
    if (auto t = Threads.find(key); t != Threads.end()) status_type = threadStatusType(t->second.Data);
    at_once = noted_archived || status_type == "notLoaded" || subscribed;
    changed(false);
  }

  Json subscribe = Json::object();
  Json legacy = Json::object();
  subscribe["threadId"] = thread_id;
  legacy["threadId"] = thread_id;
  if (noted_archived) {
    subscribe["includeTurns"] = false;
    legacy["includeTurns"] = true;
  } else {
    subscribe["excludeTurns"] = true;
  }
  const std::string subscribe_method = noted_archived ? "thread/read" : "thread/resume";

  Json result = Json::object();
  bool legacy_in_subscribe = false;
  auto subscribeStep = [&]() -> Status {
    auto r = callHistory(c, subscribe_method, subscribe, kHistoryCallTimeout);
    if (!r && IsUnsupported(r.error())) {
      r = callLegacyHistory(c, subscribe_method, legacy);
      if (r) legacy_in_subscribe = true;
    }
    if (!r) return Fail(r.error());
    result = parseObject(*r);
    return Ok();
  };

  struct TimelineOutcome {
    Status status;
    bool has_older = false;
    bool timeline_used = false;
    bool legacy_used = false;
    std::vector<Json> turns;
    Json legacy_result;
  };
  auto timelineStep = [&c, thread_id, subscribe_method, legacy]() -> TimelineOutcome {
    TimelineOutcome out;
    auto read = readTimeline(c, thread_id, &out.has_older);
    if (!read) {
      out.status = Fail(read.error());
      return out;
    }
    if (read->has_value()) {
      out.timeline_used = true;
      out.turns = std::move(**read);
      return out;
    }
    auto r = callLegacyHistory(c, subscribe_method, legacy);
    if (!r) {
      out.status = Fail(r.error());
      return out;
    }
    out.legacy_used = true;
    out.legacy_result = parseObject(*r);
    return out;
  };

  Status load;
  TimelineOutcome timeline;
  if (at_once) {
    auto done = std::make_shared<Chan<TimelineOutcome>>(1);
    std::shared_ptr<rpc::Client> keep = current->client;
    Go([keep, done, timelineStep] { done->TrySend(timelineStep()); });
    load = subscribeStep();
    timeline = std::move(*done->Recv(Context::Background()));
    if (load) load = timeline.status;
  } else {
    load = subscribeStep();
    if (load && !legacy_in_subscribe) {
      timeline = timelineStep();
      load = timeline.status;
    }
  }
  if (load && timeline.legacy_used) result = std::move(timeline.legacy_result);

  // The turns read, their user messages folded and their index made before
  // Mu is taken: no event after the load pays for it.
  std::vector<Json> loaded;
  TurnIndex loaded_index;
  if (load) {
    if (timeline.timeline_used) {
      loaded = std::move(timeline.turns);
    } else if (auto t = result.find("thread"); t != result.end() && t->is_object()) {
      // Moved out: the dialogue's other members are all it is read for below.
      if (auto turns = t->find("turns"); turns != t->end() && turns->is_array()) {
        for (Json& turn : *turns) {
          if (turn.is_object()) loaded.push_back(std::move(turn));
        }
      }
    }
    for (Json& turn : loaded) {
      std::vector<Json> objects;
      if (auto list = turn.find("items"); list != turn.end() && list->is_array()) {
        objects.reserve(list->size());
        for (Json& item : *list) {
          if (item.is_object()) objects.push_back(std::move(item));
        }
      }
      Json items = Json::array();
      for (Json& item : reconcileUserMessages(std::move(objects))) items.push_back(std::move(item));
      turn["items"] = std::move(items);
    }
    loaded_index = indexTurns(loaded);
  }

  const Json* thread = ObjAt(result, "thread");
  const std::string result_status = thread != nullptr ? threadStatusType(*thread) : std::string("notLoaded");
  // The merge planned and made before the write lock is taken; a plan that
  // events overtook is brought up to date under it, one that another writer
  // overtook is made again, and past kReloadPlans the merge is made under
  // the lock. The plan, the turns, index and marks the load replaces
  // are freed after Mu is let go (tens of thousands of live turns take a
  // while to free).
  std::optional<reloadPlan> plan;
  std::vector<Json> replaced;
  TurnIndex replaced_index;
  std::map<std::string, int64_t> replaced_marks;
  History::RetryLeft replaced_retry;
  std::unique_lock lock(Mu, std::defer_lock);
  for (int plans = 1;; ++plans) {
    if (load) {
      {
        std::shared_lock read(Mu);
        if (auto found = Histories.find(key); found != Histories.end()) {
          plan = snapshotReload(found->second, loaded, revision, result_status);
        }
      }
      if (plan) mergeReload(*plan, loaded);
    }
    lock.lock();
    auto host = hosts.find(server_id);
    if (host == hosts.end() || host->second->Generation != generation) {
      Histories[key].Loading = false;
      return;
    }
    const bool current = plan && reloadCurrent(Histories[key], *plan, loaded);
    if (!plan || current || plans >= kReloadPlans) {
      if (!current) plan.reset();
      break;
    }
    plan.reset();
    lock.unlock();
  }
  History& h = Histories[key];
  h.Loading = false;
  auto host = hosts.find(server_id);

  if (!load) {
    const Error& err = load.error();
    auto text = replyText(err);
    if (!noted_archived && text && text->find("archived") != std::string::npos) {
      if (auto t = Threads.find(key); t != Threads.end()) Archived[key] = t->second;
      forgetArchivedLocked(key);
      changed(false);
      spawn([this, key] { LoadHistory(key, true); });
      return;
    }
    if (unmaterializedHistory(err)) {
      h.Loaded = true;
    } else {
      h.Error = updateWhenUnsupported(err).Message();
      h.loadedGeneration = 0;
    }
    changed(false);
    return;
  }

  h.Loaded = true;
  h.HasOlder = timeline.timeline_used && timeline.has_older;
  h.awaitingFirstInput = false;
  h.loadedGeneration = generation;
  h.syncedUpdated = std::max(unixSeconds(started), listedUpdatedLocked(key));
  // A resume names them beside the dialogue, a read inside it.
  for (auto [member, field] : {std::pair{"model", &History::Model}, std::pair{"reasoningEffort", &History::Effort}}) {
    std::string value = StrAt(result, member);
    if (value.empty() && thread != nullptr) value = StrAt(*thread, member);
    if (!value.empty()) h.*field = std::move(value);
  }
  // A dialogue past its live limit takes the server's turns alone; else the
  // live turns kept count against the limit again.
  const bool replace = h.liveFull;
  const int64_t charged = plan ? h.liveBytes - plan->liveBytes : 0;  // by events since the snapshot
  h.liveFull = false;
  h.liveBytes = 0;
  if (plan) {
    // Moves only: the merges are made, and the bytes of what stays counted.
    std::vector<std::pair<size_t, bool>> kept;  // held turns kept: where, and whether in place
    std::vector<std::string> placed;            // turns new or moved
    h.liveBytes = plan->recount ? 0 : plan->keptBytes + charged;
    if (!plan->keepAll) {
      std::vector<Json> rebuilt;
      rebuilt.reserve(loaded.size());
      for (size_t i = 0; i < loaded.size(); ++i) {
        reloadPlan::turn& t = plan->turns[i];
        std::string id = StrAt(loaded[i], "id");
        if (t.same) {
          loaded_index.items.erase(id);  // the held turn's entry goes on
          kept.emplace_back(i, t.held == i);
          rebuilt.push_back(std::move(h.Turns[t.held]));
          if (t.held != i) placed.push_back(std::move(id));
          continue;
        }
        if (t.merged) {
          replaceIndexedTurn(loaded_index, i, id, t.textDelta, StrViewAt(*t.merged, "status") == "inProgress");
          h.liveBytes += t.bytes;
          rebuilt.push_back(std::move(*t.merged));
        } else {
          rebuilt.push_back(std::move(loaded[i]));
        }
        placed.push_back(std::move(id));
      }
      for (size_t j = 0; j < h.Turns.size(); ++j) {
        Json& turn = h.Turns[j];
        if (j < plan->heldCount ? !plan->keep[j]
                                : plan->noted.contains(StrViewAt(turn, "id")) ||
                                      !heldStays(turn, turnTouched(h, StrViewAt(turn, "id"), revision), replace,
                                                 result_status)) {
          continue;
        }
        kept.emplace_back(rebuilt.size(), rebuilt.size() == j);
        if (rebuilt.size() != j) placed.push_back(StrAt(turn, "id"));
        rebuilt.push_back(std::move(turn));
      }
      int64_t rest_text = plan->keptText;
      if (plan->indexText >= 0 && h.index.revision == h.Revision && !plan->recount) {
        rest_text += h.index.textBytes - plan->indexText;  // what events streamed since
      } else {
        rest_text = 0;
        for (size_t at = loaded.size(); at < rebuilt.size(); ++at) rest_text += turnTextBytes(rebuilt[at]);
      }
      if (plan->recount) {
        for (size_t at = loaded.size(); at < rebuilt.size(); ++at) h.liveBytes += heldBytes(rebuilt[at]);
      }
      replaced = std::exchange(h.Turns, std::move(rebuilt));
      replaced_index = std::move(h.index);
      if (replaced_index.revision != h.Revision) replaced_index.revision = -1;
      // As an event would: every turn placed anew is named, the others keep
      // their marks (readers compare them with what they read).
      for (std::string& id : placed) {
        if (!id.empty()) h.turnRevisions[std::move(id)] = h.Revision + 1;
      }
      advanceRevision(h);
      adoptReloadIndex(h, std::move(loaded_index), replaced_index, kept, rest_text);
      if (h.turnRevisions.size() > 2 * h.Turns.size() + kSpareMarks) {
        idSet present;
        for (const Json& t : h.Turns) present.insert(StrAt(t, "id"));
        std::erase_if(h.turnRevisions, [&](const auto& mark) { return !present.contains(mark.first); });
      }
    } else {
      advanceRevision(h);  // no turn changed
    }
  } else if (!loaded.empty() || h.Turns.empty() || replace) {
    auto touched = [&](const std::string& id) {
      if (replace) return false;
      auto it = h.turnRevisions.find(id);
      return it != h.turnRevisions.end() && it->second > revision;
    };
    // The held turns by id, the first of each, made when a touched turn
    // first asks for one.
    std::unordered_map<std::string_view, const Json*> held;
    bool indexed = false;
    auto heldTurn = [&](const std::string& id) -> const Json* {
      if (!indexed) {
        held.reserve(h.Turns.size());
        for (const Json& t : h.Turns) held.emplace(StrViewAt(t, "id"), &t);
        indexed = true;
      }
      auto it = held.find(id);
      return it != held.end() ? it->second : nullptr;
    };
    std::vector<Json> rebuilt;
    rebuilt.reserve(loaded.size());
    std::set<std::string> noted;
    for (Json& turn : loaded) {
      const std::string id = StrAt(turn, "id");
      if (touched(id)) {
        if (const Json* live = heldTurn(id)) {
          Json merged = mergeLiveTurn(turn, *live);
          replaceIndexedTurn(loaded_index, rebuilt.size(), turn, merged);
          turn = std::move(merged);
          h.liveBytes += heldBytes(turn);
        }
      }
      noted.insert(id);
      rebuilt.push_back(std::move(turn));
    }
    for (Json& turn : h.Turns) {
      const std::string id = StrAt(turn, "id");
      if (noted.contains(id)) continue;
      if (touched(id) || (!replace && StrViewAt(turn, "status") == "inProgress" && result_status != "idle")) {
        h.liveBytes += heldBytes(turn);
        rebuilt.push_back(std::move(turn));
      }
    }
    replaced = std::exchange(h.Turns, std::move(rebuilt));
    replaced_index = std::move(h.index);
    adoptTurnIndex(h, std::move(loaded_index));
  } else {
    for (const Json& turn : h.Turns) h.liveBytes += heldBytes(turn);  // all of them stay
  }
  if (!plan) replaced_marks = std::exchange(h.turnRevisions, {});  // no later load started before this one ended
  replaced_retry = h.reconcileRetryError();
  if (auto t = Threads.find(key); t != Threads.end() && thread != nullptr) {
    t->second.Data.Edit([&](Json& data) {
      for (auto& [name, value] : thread->items()) {
        if (name == "turns" || name == "status") continue;
        if ((name == "name" || name == "preview") && TrimSpace(Str(value)).empty() &&
            !TrimSpace(StrAt(data, name)).empty()) {
          continue;
        }
        if (!data.is_object()) data = Json::object();
        data[name] = value;
      }
    });
  }
  if (thread != nullptr) {
    if (const Json* status = Member(*thread, "status")) applyThreadStatus(key, *status, started);
  }
  if (noted_archived && !Archived.contains(key)) {
    spawn([this, key] { LoadHistory(key, true); });
  } else {
    host->second->subscribed.insert(key);
  }
  if (!plan) advanceRevisionKeepingIndex(h);  // an index made for these turns stays current
  const bool viewing = Viewing == key;
  if (viewing) recordReadLocked(key);
  changed(viewing);
}

}  // namespace nolt::core
