// The task record of a dialogue, its persisted half, the plan and goal
// notifications, and the task journal.
#include <atomic>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "core/live/live_turns.h"
#include "core/core_state.h"
#include "core/tasks/tasks.h"

namespace nolt::core {

// [SECTION] The persisted half

namespace {

// A text member cut to max bytes; absent unless it is a text.
void keepText(Json& out, const Json& in, const char* name, size_t max) {
  if (const Json* m = Member(in, name); m != nullptr && m->is_string()) {
    out[name] = std::string(CutBytes(m->get_ref<const std::string&>(), max));
  }
}

// What the panel shows of a "turn/plan/updated" params object, and all that
// is kept of it: "turnId", "explanation" and the steps of "plan" as objects
// of "step" and "status" texts, within the limits. Members of other types
// are dropped, so nesting and size stay bounded whatever the agent sent.
Json keptPlan(const Json& params) {
  Json out = Json::object();
  // An overlong id is left out whole, since a cut one could name a different turn.
  if (const Json* turn = Member(params, "turnId");
      turn != nullptr && turn->is_string() && turn->get_ref<const std::string&>().size() <= kMaxPlanTurnIDBytes) {
    out["turnId"] = *turn;
  }
  keepText(out, params, "explanation", kMaxPlanExplanationBytes);
  Json steps = Json::array();
  if (const Json* plan = ArrAt(params, "plan")) {
    for (const Json& step : *plan) {
      // The limit counts kept steps, so entries that aren't objects don't use it up. An object
      // without usable texts is kept empty and does count.
      if (steps.size() == kMaxPlanSteps) break;
      if (!step.is_object()) continue;
      Json kept = Json::object();
      keepText(kept, step, "step", kMaxPlanStepBytes);
      keepText(kept, step, "status", kMaxPlanStepBytes);
      steps.push_back(std::move(kept));
    }
  }
  out["plan"] = std::move(steps);
  return out;
}

// The members of a goal object that the desktop reads.
Json keptGoal(const Json& goal) {
  Json out = Json::object();
  keepText(out, goal, "objective", kMaxGoalObjectiveBytes);
  keepText(out, goal, "status", kMaxPlanStepBytes);
  for (const char* name : {"tokensUsed", "timeUsedSeconds", "tokenBudget"}) {
    // Only the type is checked here. readTaskGoal checks ranges beforehand, while
    // TaskSnapshot::FromJson relies on this filter alone.
    if (const Json* m = Member(goal, name); m != nullptr && (m->is_number() || m->is_null())) out[name] = *m;
  }
  return out;
}

}  // namespace

// Writes only what differs from an empty record, so a task with nothing to keep becomes {}.
// FromJson reads a missing member as its default.
Json TaskSnapshot::ToJson() const {
  Json out = Json::object();
  if (!Goal.is_null()) out["goal"] = Goal;
  if (Plans.is_object() && !Plans.empty()) out["plans"] = Plans;
  if (!ReviewThreadID.empty()) out["reviewThreadId"] = ReviewThreadID;
  if (!ReviewTarget.empty()) out["reviewTarget"] = ReviewTarget;
  if (!ReviewCreationTarget.empty()) out["reviewCreationTarget"] = ReviewCreationTarget;
  if (ReviewAttempted) out["reviewAttempted"] = true;
  if (!Forks.empty()) {
    Json forks = Json::object();
    for (const auto& [turn, thread] : Forks) forks[turn] = thread;
    out["forks"] = std::move(forks);
  }
  if (!UncertainForks.empty()) {
    Json marks = Json::object();
    for (const auto& [turn, set] : UncertainForks) marks[turn] = set;
    out["uncertainForks"] = std::move(marks);
  }
  return out;
}

// Stored data passes through the same keptGoal and keptPlan filters as live data, so the size
// limits hold for it too. Members of the wrong type are skipped, and a value that isn't an object
// gives an empty snapshot.
TaskSnapshot TaskSnapshot::FromJson(const Json& v) {
  TaskSnapshot s;
  if (!v.is_object()) return s;
  if (const Json* goal = ObjAt(v, "goal"); goal != nullptr && goal->is_object()) s.Goal = keptGoal(*goal);
  if (const Json* plans = ObjAt(v, "plans")) {
    for (auto it = plans->begin(); it != plans->end(); ++it) {
      if (it.value().is_object() && s.Plans.size() < kMaxTaskPlans) s.Plans[it.key()] = keptPlan(it.value());
    }
  }
  s.ReviewThreadID = StrAt(v, "reviewThreadId");
  s.ReviewTarget = StrAt(v, "reviewTarget");
  s.ReviewCreationTarget = StrAt(v, "reviewCreationTarget");
  s.ReviewAttempted = BoolAt(v, "reviewAttempted");
  if (const Json* forks = ObjAt(v, "forks")) {
    for (auto it = forks->begin(); it != forks->end(); ++it) {
      if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty()) {
        s.Forks[it.key()] = it.value().get<std::string>();
      }
    }
  }
  if (const Json* marks = ObjAt(v, "uncertainForks")) {
    for (auto it = marks->begin(); it != marks->end(); ++it) {
      // Only true is a mark; a stored false is the same as no entry.
      if (it.value().is_boolean() && it.value().get<bool>()) s.UncertainForks[it.key()] = true;
    }
  }
  return s;
}

Json cloneTaskJSON(const Json& v) { return v; }  // Json values own their members


// [SECTION] Goal objects and failures

namespace {

// A JSON number that is finite and whole.
bool wholeNumber(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  // The finiteness test is needed because floor of infinity equals infinity. 5.0 passes as whole,
  // 5.5 does not.
  return std::isfinite(d) && std::floor(d) == d;
}

// Expects a number. The unsigned case must come first: is_number_integer also holds for unsigned
// values, and one of 2^63 or more would turn negative as int64_t.
bool negative(const Json& v) {
  if (v.is_number_unsigned()) return false;
  if (v.is_number_integer()) return v.get<int64_t>() < 0;
  return v.get<double>() < 0;
}

// Whether the whole number lies from 1 to 2^53 - 1.
bool budgetInRange(const Json& v) {
  // Each storage kind is compared in its own type, so a huge unsigned value cannot wrap into the
  // range. The limit converts to double exactly, so 9007199254740992.0 is refused.
  if (v.is_number_unsigned()) return v.get<uint64_t>() >= 1 && v.get<uint64_t>() <= uint64_t(kMaxTaskBudget);
  if (v.is_number_integer()) return v.get<int64_t>() >= 1 && v.get<int64_t>() <= kMaxTaskBudget;
  const double d = v.get<double>();
  return d >= 1 && d <= double(kMaxTaskBudget);
}

}  // namespace

// A null pointer or JSON null succeeds and gives a null Json, which stands for "no goal". Anything
// else needs a nonblank objective, a status and valid counters, and comes back reduced by
// keptGoal. The status text isn't matched against known values.
Result<Json> readTaskGoal(const Json* value) {
  if (value == nullptr || value->is_null()) return Json();
  if (!value->is_object() || TrimSpace(StrViewAt(*value, "objective")).empty() ||
      !Member(*value, "objective")->is_string() || StrViewAt(*value, "status").empty() ||
      !Member(*value, "status")->is_string()) {
    return Fail(std::string(kGoalIncomplete));
  }
  for (const char* name : {"tokensUsed", "timeUsedSeconds", "tokenBudget"}) {
    const Json* m = Member(*value, name);
    const bool budget = std::string_view(name) == "tokenBudget";
    // Only the budget may be missing or null. A missing tokensUsed or timeUsedSeconds makes the
    // goal incomplete, and a null one counts as bad usage.
    if (budget && (m == nullptr || m->is_null())) continue;
    if (m == nullptr) return Fail(std::string(kGoalUsageIncomplete));
    if (!m->is_number() || !wholeNumber(*m) || negative(*m)) return Fail(std::string(kGoalBadUsage));
    // A budget of -5 has already failed above as bad usage; 0 or a value over the limit is what
    // fails here.
    if (budget && !budgetInRange(*m)) return Fail(std::string(kGoalBadBudget));
  }
  return keptGoal(*value);
}

Error taskFailure(const Error& err, std::string_view feature, std::string_view lead) {
  // Codex answers an unknown method with -32600 "unknown variant" as well
  // as with -32601; both mean the feature is missing.
  if (IsRPCError(err) && IsUnsupported(err)) {
    return Error::Instead("этот Codex не поддерживает " + std::string(feature) + "; обновите Codex на сервере", err);
  }
  return LeadReply(std::string(lead), err);
}

// [SECTION] The plan to show

uint64_t CodexTaskState::newPlansSerial() {
  // One counter serves all records, so a record that is dropped and created again never repeats an
  // earlier serial. Values start at 1, and relaxed order is enough because only uniqueness
  // matters.
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The pointer leads into Plans, so it must not be used after Plans changes.
const Json* CodexTaskState::PlanOf(std::string_view turn_id) const {
  if (turn_id.empty() || !Plans.is_object()) return nullptr;
  auto it = Plans.find(std::string(turn_id));
  return it == Plans.end() ? nullptr : &*it;
}

// A running turn wins even if it has no plan yet, so PlanOf on the result may be null. With t1
// planned and t2 ended without a plan the answer is t1; once t3 is running, it is t3.
std::string CodexTaskState::PlanTurn(const History& history) const {
  // The last running turn, however many ended after it.
  for (auto it = history.Turns.rbegin(); it != history.Turns.rend(); ++it) {
    if (StrViewAt(*it, "status") == "inProgress") return StrAt(*it, "id");
  }
  if (!Plans.is_object() || Plans.empty()) return {};
  for (auto it = history.Turns.rbegin(); it != history.Turns.rend(); ++it) {
    if (std::string id = StrAt(*it, "id"); PlanOf(id) != nullptr) return id;
  }
  return {};
}

// [SECTION] Records of the core

void Core::createLiveTasksLocked() {
  // Called for its side effect: taskLocked builds the live record from the snapshot. It doesn't
  // alter TaskSnapshots, so the loop over them stays valid.
  for (const auto& [key, snapshot] : state.TaskSnapshots) taskLocked(key);
}

// Finds the live record or creates it, which is why even a plain lookup needs the write lock. The
// reference must not be kept past the lock, as the record can be erased.
CodexTaskState& Core::taskLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  if (auto it = Tasks.find(key); it != Tasks.end()) return it->second;
  CodexTaskState record;
  if (auto it = state.TaskSnapshots.find(key); it != state.TaskSnapshots.end()) {
    // The cast assigns only the persisted base part; Busy, Loading and the other live fields keep
    // their initial values.
    static_cast<TaskSnapshot&>(record) = TaskSnapshot::FromJson(it->second);
  }
  return Tasks.emplace(key, std::move(record)).first->second;
}

void Core::persistTasksLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  state.TaskSnapshots[key] = taskLocked(key).ToJson();
}

// Uses find instead of taskLocked, so it works under a shared lock and creates nothing. A dialogue
// without a record isn't busy.
bool Core::taskBusyLocked(const std::string& key) const {
  Mu.AssertHeld();
  auto it = Tasks.find(key);
  return it != Tasks.end() && it->second.Busy;
}

// Drops live records only. The entries of state.TaskSnapshots remain, and a later taskLocked would
// restore from them. Clearing skillSending also lifts the block that SelectSkills checks.
void Core::forgetServerTasksLocked(const std::string& server_id) {
  Mu.AssertWriteHeld();
  auto belongs = [&](const std::string& key) { return SplitKey(key).first == server_id; };
  std::erase_if(Tasks, [&](const auto& entry) { return belongs(entry.first); });
  std::erase_if(skillSending, [&](const auto& entry) { return belongs(entry.first); });
}

// True means that the method belongs here, even if its params were unusable; false leaves the
// event to the caller. The method test comes before the lock assertion, so other events may be
// asked about without the write lock.
bool Core::taskEventLocked(const std::string& key, std::string_view method, const Json& params) {
  if (method != "turn/plan/updated" && method != "thread/goal/updated" && method != "thread/goal/cleared") {
    return false;
  }
  Mu.AssertWriteHeld();
  if (SplitKey(key).second.empty()) return false;
  CodexTaskState& t = taskLocked(key);
  if (method == "turn/plan/updated") {
    const std::string turn = StrAt(params, "turnId");
    const Json* plan = Member(params, "plan");
    if (!turn.empty() && turn.size() <= kMaxPlanTurnIDBytes && plan != nullptr && !plan->is_null()) {
      // The entry moves to the end: the first one is always the least
      // recently updated, and it is the one that goes past the limit.
      t.Plans.erase(turn);
      t.Plans[turn] = keptPlan(params);
      while (t.Plans.size() > kMaxTaskPlans) t.Plans.erase(t.Plans.begin());
      t.PlansSerial = CodexTaskState::newPlansSerial();
    }
  } else if (method == "thread/goal/cleared") {
    t.Goal = Json();
    // Moving the revision makes goal calls in flight ignore their replies, which may predate this
    // event.
    t.GoalRevision += 1;
    t.Error.clear();
  } else if (const Json* goal = Member(params, "goal"); goal != nullptr && !goal->is_null()) {
    // A malformed goal is ignored: the former goal, revision and error stay. A null goal in an
    // update is skipped too; only the cleared event removes a goal here.
    if (auto read = readTaskGoal(goal)) {
      t.Goal = std::move(*read);
      t.GoalRevision += 1;
      t.Error.clear();
    }
  }
  persistTasksLocked(key);
  changed(true);
  return true;
}

// [SECTION] The journal

Status Core::saveTaskJournal(const std::string& key) {
  // The snapshot is refreshed inside the callback, which has to run with Mu held for writing, as
  // persistTasksLocked asserts.
  return writeJournal([&] { persistTasksLocked(key); });
}

// Ties a task change to the journal: it supplies the save, the undo and the checks, and
// prepareJournalledCall runs them. The connection check is placed ahead of the caller's own. The
// lambdas capture by reference, so they must not outlive this call.
Status Core::prepareTaskMutation(const std::string& key, const std::string& server_id, const HostClient& link,
                                 const std::function<void()>& rollback,
                                 const std::vector<std::function<Status()>>& checks) {
  std::vector<std::function<Status()>> all;
  all.reserve(checks.size() + 1);
  all.push_back([&]() -> Status {
    if (!sameClientLocked(server_id, link)) return Fail(std::string(kTaskLinkChanged));
    return Ok();
  });
  all.insert(all.end(), checks.begin(), checks.end());
  return prepareJournalledCall([&] { return saveTaskJournal(key); },
                               [&](const Error&) {
                                 // The rollback goes first, so that the snapshot written next
                                 // holds the restored record. An empty rollback is allowed, but
                                 // calling it would throw.
                                 if (rollback) rollback();
                                 persistTasksLocked(key);
                               },
                               all);
}

// Call without Mu held: it locks by itself, and the journal is saved after that lock is released.
// A failed save is discarded, since callers such as the destructor in ChangeTaskGoal have no way
// to report it.
void Core::releaseTaskBusy(const std::string& key) {
  {
    std::unique_lock lock(Mu);
    taskLocked(key).Busy = false;
    persistTasksLocked(key);
    changed(true);
  }
  (void)saveTaskJournal(key);
}

// Splits a thread object into its turns and the remaining members, and indexes the turns. Doing
// this work beforehand leaves registerTaskThreadLocked mostly moves while Mu is held.
Core::TaskThread Core::taskThreadOf(const Json& thread) {
  TaskThread out;
  out.data = Json::object();
  if (thread.is_object()) {
    for (const auto& [name, value] : thread.items()) {
      if (name == "turns") {
        if (value.is_array()) {
          for (const Json& turn : value) {
            if (turn.is_object()) out.turns.push_back(turn);
          }
        }
        continue;
      }
      out.data[name] = value;
    }
  }
  out.index = indexTurns(out.turns);
  return out;
}

// Adds the thread or replaces what is known under its key. Without an id it returns null before
// changing anything. The result points into Threads, so use it only while the lock is held.
const Thread* Core::registerTaskThreadLocked(const std::string& server_id, TaskThread thread, int64_t generation) {
  Mu.AssertWriteHeld();
  const std::string id = StrAt(thread.data, "id");
  if (id.empty()) return nullptr;
  const std::string key = ThreadKey(server_id, id);
  // cwd and the model are read before thread.data is moved into the record below.
  std::string cwd = StrAt(thread.data, "cwd");
  History& h = Histories[key];
  h.Model = StrAt(thread.data, "model");
  Thread& t = Threads[key];
  t.ServerID = server_id;
  t.Data = std::move(thread.data);
  t.Observed = clock_->Now();
  localNew[key] = clock_->Now();
  h.Loaded = true;
  h.Turns = std::move(thread.turns);
  // Incremented, not reset, so a history that existed before also gets a new revision.
  h.Revision += 1;
  adoptTurnIndex(h, std::move(thread.index));  // no event after this builds it under Mu
  h.turnRevisions.clear();
  // Must follow the move of the turns: it is true only for a thread that arrived without any.
  h.awaitingFirstInput = h.Turns.empty();
  h.createdGeneration = generation;
  if (cwd.empty()) cwd = "/";
  noteProject(server_id, cwd);
  changed(true);
  return &t;
}

}  // namespace nolt::core
