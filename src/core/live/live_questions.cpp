// Pending agent questions: reading a dialogue's list, one read per dialogue
// and connection at a time, the checks that drop a result that no longer
// fits, announcing new sets, and the reads that events ask for.
#include "core/live/live_questions.h"

#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/live/live_history.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// One entry of the listing. LoadQuestions passes over it when callId is empty or questions holds
// no object.
struct ListedSet {
  std::string callId;
  Json questions;  // as received; null when missing
};

// The result of "nolt/questions/list": an object whose "data" is present,
// not empty and not null, and a list of objects with a text "callId" and a
// list "questions" (either may be missing or null).
std::optional<std::vector<ListedSet>> parseList(const RawJson& raw) {
  auto parsed = raw.Parse();
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* data = Member(*parsed, "data");
  if (data == nullptr || data->is_null() || !data->is_array()) return std::nullopt;
  // An empty array is a valid answer: it yields an empty vector, which makes LoadQuestions remove
  // the sets it holds for the dialogue.
  std::vector<ListedSet> out;
  for (const Json& e : *data) {
    if (e.is_null()) {
      // A null entry becomes an empty set, skipped later for its empty callId, while an entry of
      // another wrong type fails the whole list.
      out.push_back({});
      continue;
    }
    if (!e.is_object()) return std::nullopt;
    ListedSet set;
    if (const Json* call = Member(e, "callId"); call != nullptr && !call->is_null()) {
      if (!call->is_string()) return std::nullopt;
      set.callId = call->get<std::string>();
    }
    if (const Json* qs = Member(e, "questions"); qs != nullptr && !qs->is_null()) {
      if (!qs->is_array()) return std::nullopt;
      set.questions = *qs;
    }
    out.push_back(std::move(set));
  }
  return out;
}

bool hasQuestionObject(const Json& questions) {
  if (!questions.is_array()) return false;
  for (const Json& q : questions) {
    if (q.is_object()) return true;
  }
  return false;
}

}  // namespace

bool asyncQuestionItem(const Json& item) {
  return StrViewAt(item, "type") == "agentMessage" && StrViewAt(item, "delivery") == "async" &&
         hasQuestionObject(Member(item, "questions") != nullptr ? *Member(item, "questions") : Json());
}

// Runs in two locked sections with the remote call between them, so Mu is not held for the up to
// 30 seconds that call may take. The first section claims the read and notes the state it starts
// from; the second clears the claim, checks that this state still holds, and only then merges the
// list into Requests. The loading, probe, listed and unsupported tables store a connection
// generation, so entries of an earlier connection simply do not match. Call it without holding Mu.
Status Core::LoadQuestions(const std::string& key) {
  // 1.
  const auto [server_sv, thread_sv] = SplitKey(key);
  if (thread_sv.empty()) return Ok();
  const std::string server_id(server_sv), thread_id(thread_sv);
  // 2.
  auto current = client(server_id);
  if (!current) return Fail(current.error());
  const int64_t generation = current->generation;
  int64_t revision = 0;
  bool probing = false;  // this read is the generation's first
  std::set<std::string> waited;  // the reads that waited for it, to run now
  // Answers whose outcome was unknown when this read started.
  std::set<std::string> uncertain_before;
  {
    // 3 to 7.
    std::unique_lock lock(Mu);
    auto host = hosts.find(server_id);
    // The client was fetched before Mu was taken here, so the connection may have been replaced
    // since.
    if (host == hosts.end() || host->second->client != current->client || host->second->Generation != generation) {
      return Fail(Error::New(std::string(kQuestionsConnectionChanged)));
    }
    if (Archived.contains(key)) return Ok();
    if (auto it = questionLoading.find(key); it != questionLoading.end() && it->second == generation) {
      // The running read may have fetched its list before whatever prompted this call; the flag
      // asks it to start one more read at its end.
      questionAgain[key] = true;
      return Fail(Error::New(std::string(kQuestionsLoading)));
    }
    if (auto it = questionUnsupported.find(server_id); it != questionUnsupported.end() && it->second == generation) {
      return Fail(Error::New(std::string(kQuestionsUnsupported)));
    }
    // Until a list has been read on this connection, one read per server probes and other
    // dialogues wait. With A, B and C at generation 7, A calls while B and C are put aside;
    // success sets questionListed to 7 and starts both, an unsupported method drops them. After
    // another failure, such as a timeout, they are still started, and the first to get here
    // becomes the next probe.
    if (auto listed = questionListed.find(server_id); listed == questionListed.end() || listed->second != generation) {
      if (auto probe = questionProbe.find(server_id); probe != questionProbe.end() && probe->second == generation) {
        auto& deferred = questionDeferred[server_id];
        if (deferred.first != generation) deferred = {generation, {}};
        deferred.second.insert(key);
        return Fail(Error::New(std::string(kQuestionsLoading)));
      }
      questionProbe[server_id] = generation;
      probing = true;
    }
    questionLoading[key] = generation;
    // Taken under the same lock as the claim, so a change made during the call shows up in step
    // 13.
    revision = questionRevision;
    uncertain_before = panelUncertain;
  }
  // 8, 9.
  auto reply = current->client->CallTimeout(kMethodQuestionsList, RawJson::Of(Json{{"threadId", thread_id}}),
                                            kQuestionsListTimeout);
  Status outcome = Ok();
  std::optional<std::vector<ListedSet>> listed;
  if (!reply) {
    outcome = Fail(reply.error());
  } else if (listed = parseList(*reply); !listed) {
    outcome = Fail(Error::New(std::string(kQuestionsBadList)));
  }
  bool again = false;
  Status result = Ok();
  {
    // 10.
    std::unique_lock lock(Mu);
    // A read on a newer connection may have put its own generation here, and that claim must stay.
    // Clearing comes before the checks below, so an early return does not leave the dialogue
    // marked as loading.
    if (auto it = questionLoading.find(key); it != questionLoading.end() && it->second == generation) {
      questionLoading.erase(it);
    }
    if (probing) {
      if (auto it = questionProbe.find(server_id); it != questionProbe.end() && it->second == generation) {
        questionProbe.erase(it);
      }
      if (auto it = questionDeferred.find(server_id); it != questionDeferred.end()) {
        if (it->second.first == generation) waited = std::move(it->second.second);
        questionDeferred.erase(it);
      }
      if (outcome) {
        questionListed[server_id] = generation;
      } else if (IsUnsupported(outcome.error())) {
        questionUnsupported[server_id] = generation;
        waited.clear();
      }
    }
    // 11.
    auto host = hosts.find(server_id);
    // The reply may come from a replaced connection or belong to a dialogue archived meanwhile; it
    // is dropped before it can touch Requests.
    if (host == hosts.end() || host->second->client != current->client || host->second->Generation != generation ||
        Archived.contains(key)) {
      return Fail(Error::New(std::string(kQuestionsStateChanged)));
    }
    // 12, 13.
    again = questionAgain.contains(key) && questionAgain[key];
    questionAgain.erase(key);
    // If the revision went from 4 to 5 during the call, the list may predate that change: it is
    // not merged, the caller gets an error, and a new read is started.
    const bool answers_changed = outcome && questionRevision != revision;
    again = again || answers_changed;
    if (answers_changed) {
      // 14.
      result = Fail(Error::New(std::string(kQuestionsListChanged)));
    } else if (!outcome) {
      // 15.
      if (IsUnsupported(outcome.error())) questionUnsupported[server_id] = generation;
      result = outcome;
    } else {
      // 16.
      std::set<std::string> fresh;
      std::vector<Request> added;
      for (const ListedSet& set : *listed) {
        if (set.callId.empty() || !hasQuestionObject(set.questions)) continue;
        Request r;
        r.ServerID = server_id;
        r.Generation = generation;
        // Built from the thread and call ids, e.g. "async:t1:c9", so the next read of the same set
        // arrives at the same id and can find the request already held.
        r.ID = RawJson::Of(Json("async:" + thread_id + ":" + set.callId));
        r.Method = std::string(kMethodQuestionsAnswer);
        r.Params = Json{{"threadId", thread_id}, {"callId", set.callId}, {"questions", set.questions}};
        r.At = clock_->Now();
        r.MakeCallbackKey();
        const std::string rkey = r.Key();
        fresh.insert(rkey);
        // The agent still holds a set whose earlier answer ended without a
        // known outcome, and did so when this read began: that answer never
        // reached it, so it may be sent again.
        const std::string identity = panelAnswerIdentity(r);
        if (uncertain_before.contains(identity) && !panelSending.contains(identity)) panelUncertain.erase(identity);
        auto held = Requests.find(rkey);
        if (held == Requests.end() || held->second.Generation != generation) {
          // Copied into the map first, because the next line may move r away.
          Requests[rkey] = r;
          if (!questionAnnounced.contains(rkey)) added.push_back(std::move(r));
        } else {
          // On the same connection only the parameters are refreshed, so the request keeps its
          // original time.
          held->second.Params = std::move(r.Params);
          held->second.MakeCallbackKey();
        }
      }
      announceQuestionsLocked(server_id, added);
      // Drops what the agent no longer lists, for this dialogue only: with c1 and c2 held and c2
      // and c3 listed, c1 goes, c2 was refreshed and c3 added above.
      for (auto it = Requests.begin(); it != Requests.end();) {
        const Request& r = it->second;
        if (r.ServerID == server_id && r.Method == kMethodQuestionsAnswer &&
            StrViewAt(r.Params, "threadId") == thread_id && !fresh.contains(it->first)) {
          it = Requests.erase(it);
        } else {
          ++it;
        }
      }
      changed(false);
    }
  }
  // Started once Mu is released; the caller still gets the result of this read, not of the next.
  if (again) spawn([this, key] { (void)LoadQuestions(key); });
  for (const std::string& other : waited) {
    if (other != key) spawn([this, other] { (void)LoadQuestions(other); });
  }
  return result;
}

void Core::LoadViewedQuestions() {
  std::string key;
  {
    // The key is copied and the shared lock let go first: LoadQuestions locks Mu exclusively and
    // would deadlock under it.
    std::shared_lock lock(Mu);
    if (!WindowVisible) return;
    key = Viewing;
  }
  if (!key.empty()) (void)LoadQuestions(key);
}

void Core::loadQuestionsOnEvent(const std::string& key, std::string_view method, const Json& params) {
  Mu.AssertWriteHeld();
  auto wants = [&](const Json& item) {
    return asyncQuestionItem(item) || (StrViewAt(item, "type") == "userMessage" && hasAsyncFormLocked(key));
  };
  bool wanted = false;
  if (method == "item/started" || method == "item/completed") {
    const Json* item = ObjAt(params, "item");
    wanted = item != nullptr && wants(*item);
  } else if (method == "turn/started" || method == "turn/completed") {
    // With a form held the turn event alone is enough; otherwise its items are searched for a new
    // set.
    wanted = hasAsyncFormLocked(key);
    if (const Json* turn = ObjAt(params, "turn")) {
      if (const Json* list = ArrAt(*turn, "items")) {
        for (const Json& item : *list) {
          if (wanted) break;
          wanted = item.is_object() && wants(item);
        }
      }
    }
  } else {
    return;
  }
  // The caller holds Mu, which LoadQuestions takes itself, so the read runs as its own task.
  if (wanted) spawn([this, key] { (void)LoadQuestions(key); });
}

// Gives at most one sound and one alert for the whole batch, the alert with the first kept
// request's headline. Sets of excluded projects are left out and not marked as announced.
void Core::announceQuestionsLocked(const std::string& server_id, const std::vector<Request>& requests) {
  Mu.AssertWriteHeld();
  std::vector<const Request*> kept;
  for (const Request& r : requests) {
    if (!ThreadProjectExcluded(ThreadKey(server_id, StrAt(r.Params, "threadId")))) kept.push_back(&r);
  }
  if (kept.empty()) return;
  // Marked before the settings are looked at, so a set that came while sound and alerts were off
  // still counts as announced.
  for (const Request* r : kept) questionAnnounced.insert(r->Key());
  if (!state.Settings.MuteSounds) {
    // A notifier that is not a Chimer stays silent.
    if (auto* chimer = dynamic_cast<Chimer*>(notifier.get())) chimer->Chime("request");
  }
  if (state.Settings.NotifyRequests) {
    const Server* server = findServerLocked(server_id);
    notifyAlertLocked("Нужен ответ · " + (server != nullptr ? server->Name : server_id), kept.front()->Headline());
  }
}

}  // namespace nolt::core
