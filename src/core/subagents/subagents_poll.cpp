// Reading subagent threads and collab tasks. The interface starts a poll or
// a task fetch on a background task while it prepares a frame; each takes
// Mu before and after its server calls, never during them, and parses the
// replies outside it. A result is stored only while the server's connection
// is the one the call went out on; otherwise it is dropped and the marks
// that kept the read from running twice are cleared.
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/live/live_history.h"
#include "core/subagents/subagents.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

// Fetches the state and turns of a subagent thread, and the task texts of collab calls, into the
// shared SubagentStore. PollSubagent marks a record as polling, lets pollThread gather the
// replies, then hands them to storePoll, which merges the newest turn's status into the turns.
// SubagentNeedsPoll and MissingCollabTasks tell whether a fetch is due; the fetching methods test
// again under the lock, so two background tasks that start together don't both ask. Servers
// without the item or turn lists are read through a full "thread/read".
constexpr Duration kThreadReadTimeout = std::chrono::seconds(30);
constexpr Duration kFullReadTimeout = std::chrono::seconds(45);
constexpr Duration kCollabTasksTimeout = std::chrono::seconds(30);
// A poll built from the item list holds at most this many items, so the oldest turn in it may lack
// its first ones.
constexpr int64_t kRecentItems = 50;

// A null, malformed or non-object reply becomes an empty object, so callers see missing members
// and not an error.
Json parsed(const RawJson& raw) {
  if (raw.IsNull()) return Json::object();
  auto v = raw.Parse();
  return v && v->is_object() ? *v : Json::object();
}

// The objects of the reply's "turns" of its "thread".
std::vector<Json> turnsOf(const Json& thread) {
  std::vector<Json> out;
  if (const Json* turns = ArrAt(thread, "turns")) {
    for (const Json& t : *turns) {
      if (t.is_object()) out.push_back(t);
    }
  }
  return out;
}

Result<std::vector<Json>> readFull(rpc::Client& c, const std::string& thread_id) {
  auto r = callHistory(c, "thread/read", Json{{"threadId", thread_id}, {"includeTurns", true}}, kFullReadTimeout);
  if (!r) return Fail(r.error());
  const Json reply = parsed(*r);
  const Json* thread = ObjAt(reply, "thread");
  return thread != nullptr ? turnsOf(*thread) : std::vector<Json>{};
}

// The result of one poll, built outside Mu.
struct PollResult {
  Json thread = Json::object();
  std::vector<Json> turns;
  std::optional<Json> latest;
};

Result<PollResult> pollThread(rpc::Client& c, const std::string& thread_id) {
  PollResult out;
  auto head = callHistory(c, "thread/read", Json{{"threadId", thread_id}, {"includeTurns", false}}, kThreadReadTimeout);
  if (!head) return Fail(head.error());
  const Json head_reply = parsed(*head);
  if (const Json* t = ObjAt(head_reply, "thread")) out.thread = *t;

  bool full = false;
  auto recent = readRecentItems(c, thread_id);
  if (!recent) return Fail(recent.error());
  if (recent->second) {
    out.turns = std::move(recent->first);
  } else {
    auto turns = readFull(c, thread_id);
    if (!turns) return Fail(turns.error());
    out.turns = std::move(*turns);
    full = true;
  }

  auto latest = callHistory(c, "thread/turns/list",
                            Json{{"threadId", thread_id}, {"limit", 1}, {"sortDirection", "desc"}, {"itemsView", "notLoaded"}},
                            kThreadReadTimeout);
  if (!latest) {
    if (!IsUnsupported(latest.error())) return Fail(latest.error());
    // Turns grouped from items carry an assumed "completed" status, so their last one can't serve
    // as the newest turn; only a full read holds the real status.
    if (!full) {
      auto turns = readFull(c, thread_id);
      if (!turns) return Fail(turns.error());
      out.turns = std::move(*turns);
    }
    if (!out.turns.empty()) out.latest = out.turns.back();
    return out;
  }
  const Json reply = parsed(*latest);
  const Json* data = ArrAt(reply, "data");
  if (data == nullptr || data->empty()) return out;
  out.latest = (*data)[0].is_object() ? (*data)[0] : Json::object();
  const std::string status = StrAt(*out.latest, "status");
  // Only an ended turn needs the second read. The items were read before this status: if the agent
  // wrote its last message between the two calls, the first read lacks it, and a record that no
  // longer counts as running is polled again only by force.
  if (status != "failed" && status != "completed" && status != "interrupted") return out;
  // The turn has ended: read again so that its final items are there.
  if (!full) {
    auto again = readRecentItems(c, thread_id);
    if (!again) return Fail(again.error());
    if (again->second) {
      out.turns = std::move(again->first);
      return out;
    }
  }
  auto turns = readFull(c, thread_id);
  if (!turns) return Fail(turns.error());
  out.turns = std::move(*turns);
  return out;
}

// An absent member becomes null, so assigning the result overwrites an older value instead of
// keeping it.
Json memberOrNull(const Json& obj, std::string_view name) {
  const Json* v = Member(obj, name);
  return v != nullptr ? *v : Json();
}

// Stores a successful poll into the record (Mu held for writing).
void storePoll(SubagentThread& rec, PollResult& r) {
  rec.Err.clear();
  rec.ReadAt = rec.polledAt;
  const Json* status = ObjAt(r.thread, "status");
  rec.Status = status != nullptr ? StrAt(*status, "type") : "";
  // Blank replies leave the earlier nickname, model and effort in place; the status above is
  // replaced even by an empty one.
  if (auto v = StrAt(r.thread, "agentNickname"); !v.empty()) rec.Nickname = v;
  if (auto v = StrAt(r.thread, "model"); !v.empty()) rec.Model = v;
  if (auto v = StrAt(r.thread, "reasoningEffort"); !v.empty()) rec.Effort = v;
  const Json latest = r.latest.value_or(Json::object());
  rec.LatestTurnID = StrAt(latest, "id");
  rec.LatestTurnStatus = StrAt(latest, "status");
  const Json* err = ObjAt(latest, "error");
  rec.LatestTurnError = err != nullptr && err->is_object() ? *err : Json();
  const std::string& ts = rec.LatestTurnStatus;
  // The newest turn outranks the thread's own status: a thread reported "active" whose last turn
  // is "completed" ends up "idle". Other turn statuses leave the thread's value.
  if (ts == "failed") {
    rec.Status = "systemError";
  } else if (ts == "inProgress") {
    rec.Status = "active";
  } else if (ts == "completed" || ts == "interrupted") {
    rec.Status = "idle";
  }
  if (r.latest) {
    bool matched = false;
    // Puts the real status and error over the assumed "completed" from readRecentItems. A newest
    // turn that is missing from the turns read, for example because it has no items yet, gets an
    // entry with no items below.
    for (Json& t : r.turns) {
      if (StrAt(t, "id") != rec.LatestTurnID) continue;
      t["status"] = memberOrNull(latest, "status");
      t["error"] = memberOrNull(latest, "error");
      matched = true;
    }
    if (!matched) {
      r.turns.push_back(Json{{"id", rec.LatestTurnID},
                             {"status", memberOrNull(latest, "status")},
                             {"error", memberOrNull(latest, "error")},
                             {"items", Json::array()}});
    }
  } else if (rec.Status == "active" && !r.turns.empty()) {
    // With no newest turn known, the last grouped turn would still say "completed" while the
    // thread is active.
    r.turns.back()["status"] = "inProgress";
  }
  rec.History.Turns = std::move(r.turns);
  rec.History.Loaded = true;
  rec.History.Revision += 1;
}

}  // namespace

// Groups the newest items by turn and returns them oldest first; the flag is false only when the
// server lacks the method. Newest-first entries i3 (t2), i2 (t2), i1 (t1) are walked backwards and
// give t1 with i1, then t2 with i2 and i3.
Result<std::pair<std::vector<Json>, bool>> readRecentItems(rpc::Client& c, const std::string& thread_id) {
  auto r = c.CallTimeout("thread/items/list",
                         RawJson::Of(Json{{"threadId", thread_id}, {"limit", kRecentItems}, {"sortDirection", "desc"}}),
                         kThreadReadTimeout);
  if (!r) {
    if (IsUnsupported(r.error())) return std::pair<std::vector<Json>, bool>{{}, false};
    return Fail(r.error());
  }
  const Json reply = parsed(*r);
  std::vector<Json> turns;
  std::map<std::string, size_t> index;
  if (const Json* data = ArrAt(reply, "data")) {
    for (auto e = data->rbegin(); e != data->rend(); ++e) {
      const std::string_view turn_id = StrViewAt(*e, "turnId");
      const Json* item = ObjAt(*e, "item");
      if (turn_id.empty() || item == nullptr || !item->is_object()) continue;
      Json copy = *item;
      for (const char* member : {"startedAtMs", "completedAtMs"}) {
        const Json* v = Member(*e, member);
        if (!copy.contains(member) && v != nullptr && !v->is_null()) copy[member] = *v;
      }
      // turns.size() is read before the push, so a new turn's index is the position it is about to
      // take; a known turn keeps its index.
      auto [it, fresh] = index.try_emplace(std::string(turn_id), turns.size());
      if (fresh) turns.push_back(Json{{"id", std::string(turn_id)}, {"status", "completed"}, {"items", Json::array()}});
      turns[it->second]["items"].push_back(std::move(copy));
    }
  }
  return std::pair{std::move(turns), true};
}

// An id is askable when no text is stored for it and it was never asked, or its last ask has
// ended, tries remain and the wait is over. An ask that brought no text can thus be repeated until
// kCollabTaskTries is reached.
bool SubagentStore::askableLocked(const std::string& server_id, const std::string& call_id, TimePoint now) const {
  if (call_id.empty()) return false;
  const std::string key = ThreadKey(server_id, call_id);
  if (auto t = tasks.find(key); t != tasks.end() && !t->second.Message.empty()) return false;
  auto a = asked.find(key);
  if (a == asked.end()) return true;
  return !a->second.inFlight && a->second.tries < kCollabTaskTries && now >= a->second.retryAt;
}

// Takes no lock, though it reads records that PollSubagent changes under Mu, so the caller has to
// hold Mu. A thread with no record is due at once.
bool Core::SubagentNeedsPoll(const std::string& key, TimePoint now, TimePoint parent_last) const {
  if (!subagents) return true;
  auto it = subagents->threads.find(key);
  if (it == subagents->threads.end()) return true;
  const SubagentThread& rec = it->second;
  if (rec.polling) return false;
  if (SubagentThread::EffectiveState(&rec, "running", parent_last) != "running") return false;
  // Counted from the start of the last poll, so a failed poll also waits out the interval.
  return now - rec.polledAt >= kSubagentPollEvery;
}

const SubagentThread* Core::Subagent(const std::string& key) const {
  if (!subagents) return nullptr;
  auto it = subagents->threads.find(key);
  return it != subagents->threads.end() ? &it->second : nullptr;
}

// Runs in three stages: claim the record under Mu, call the server unlocked, store under Mu. Force
// skips the state and interval checks but not the polling mark, so a record has one poll at a
// time.
void Core::PollSubagent(const std::string& key, bool force, TimePoint parent_last) {
  const auto [server_view, thread_view] = SplitKey(key);
  const std::string server_id(server_view), thread_id(thread_view);
  {
    std::unique_lock lock(Mu);
    if (!subagents) subagents = std::make_shared<SubagentStore>();
    SubagentThread& rec = subagents->threads[key];
    const TimePoint now = clock().Now();
    if (rec.polling) return;
    if (!force && (SubagentThread::EffectiveState(&rec, "running", parent_last) != "running" ||
                   now - rec.polledAt < kSubagentPollEvery)) {
      return;
    }
    rec.polling = true;
    rec.polledAt = now;
    // Loading is set only before the first successful read; later polls refresh turns that are
    // already there.
    if (!rec.History.Loaded) rec.History.Loading = true;
  }
  auto link = client(server_id);
  Result<PollResult> r = link ? pollThread(*link->client, thread_id) : Result<PollResult>(Fail(link.error()));
  std::unique_lock lock(Mu);
  SubagentThread& rec = subagents->threads[key];
  rec.polling = false;
  rec.History.Loading = false;
  if (link && !sameClientLocked(server_id, *link)) {
    // An answer of an older connection: the next frame asks again.
    rec.polledAt = TimePoint{};
    changed(false);
    return;
  }
  if (!r) {
    // Only the error text changes; the turns and status of the last good poll stay.
    rec.Err = r.error().Message();
  } else {
    storePoll(rec, *r);
  }
  changed(false);
}

std::vector<std::string> Core::MissingCollabTasks(const std::string& server_id,
                                                  const std::vector<std::string>& call_ids) const {
  std::vector<std::string> out;
  if (subagents && subagents->unsupported.contains(server_id)) return out;
  const TimePoint now = clock().Now();
  for (const std::string& id : call_ids) {
    if (id.empty()) continue;
    if (!subagents || subagents->askableLocked(server_id, id, now)) out.push_back(id);
  }
  return out;
}

std::optional<CollabTask> Core::CollabTaskFor(const std::string& server_id, const std::string& call_id) const {
  if (!subagents || call_id.empty()) return std::nullopt;
  auto it = subagents->tasks.find(ThreadKey(server_id, call_id));
  if (it == subagents->tasks.end()) return std::nullopt;
  return it->second;
}

void Core::LoadCollabTasks(const std::string& parent_key, const std::vector<std::string>& call_ids) {
  const auto [server_view, thread_view] = SplitKey(parent_key);
  const std::string server_id(server_view), thread_id(thread_view);
  const TimePoint now = clock().Now();
  std::vector<std::string> kept;
  {
    std::unique_lock lock(Mu);
    if (!subagents) subagents = std::make_shared<SubagentStore>();
    if (subagents->unsupported.contains(server_id)) return;
    std::set<std::string> seen;
    for (const std::string& id : call_ids) {
      if (kept.size() >= kCollabTasksPerRequest) break;
      if (!seen.insert(id).second || !subagents->askableLocked(server_id, id, now)) continue;
      CollabAsk& ask = subagents->asked[ThreadKey(server_id, id)];
      // The claim and its try are recorded before the lock goes, so a second task finds these ids
      // in flight.
      ask.inFlight = true;
      ask.tries += 1;
      kept.push_back(id);
    }
  }
  if (kept.empty()) return;
  auto link = client(server_id);
  Result<RawJson> r = link ? link->client->CallTimeout("nolt/collab/tasks",
                                                      RawJson::Of(Json{{"threadId", thread_id}, {"callIds", kept}}),
                                                      kCollabTasksTimeout)
                           : Result<RawJson>(Fail(link.error()));
  const Json reply = r ? parsed(*r) : Json::object();
  const Json* tasks = ObjAt(reply, "tasks");
  std::unique_lock lock(Mu);
  // Retries wait from the ask, however long its answer took.
  const bool dropped = link && !sameClientLocked(server_id, *link);
  bool stored = false;
  for (const std::string& id : kept) {
    const std::string key = ThreadKey(server_id, id);
    CollabAsk& ask = subagents->asked[key];
    ask.inFlight = false;
    // The try counted at the claim is taken back, so 1 becomes 0 again, and retryAt stays as it
    // was.
    if (dropped) {
      // An answer of an older connection counts as not asked.
      ask.tries -= 1;
      continue;
    }
    if (!r) {
      ask.retryAt = now + kCollabRetryFailed;
      continue;
    }
    const Json* entry = tasks != nullptr ? ObjAt(*tasks, id) : nullptr;
    // An entry without a message counts as no answer yet; the id waits and can be asked again
    // while tries remain.
    if (entry == nullptr || !entry->is_object() || StrViewAt(*entry, "message").empty()) {
      ask.retryAt = now + kCollabRetryEmpty;
      continue;
    }
    subagents->tasks[key] = CollabTask{StrAt(*entry, "tool"),   StrAt(*entry, "message"),
                                       StrAt(*entry, "taskName"), StrAt(*entry, "target"),
                                       StrAt(*entry, "model"),  StrAt(*entry, "reasoningEffort")};
    stored = true;
  }
  // From here on both MissingCollabTasks and LoadCollabTasks return early for this server.
  if (!dropped && !r && IsUnsupported(r.error())) subagents->unsupported[server_id] = true;
  if (stored || dropped) changed(false);
}

}  // namespace nolt::core
