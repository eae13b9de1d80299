// Turn errors and retries, and the search for the user's own last message.
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/core.h"
#include "core/live/live_turns.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// Applies turn errors to a history, keeping a passing retry error apart from a final one, and
// pages back through a thread on the server for the newest user message. prepareEvent does the
// costly work before Mu is taken and turnErrorLocked applies the event under it; displaced errors
// and texts go back through params or RetryLeft. A history tracks one retrying turn at a time in
// retryTurnID and retryMessage, which clearRetryError resets together.
constexpr std::string_view kHistoryStuck = "История не продвинулась. Повторите переход";
// Items per page of the own-message search.
constexpr int kOwnMessagePage = 12;

}  // namespace

// Does nothing and returns an empty RetryLeft unless turn_id is the turn being retried. Otherwise
// the removed error and text are moved out, so the caller decides when they are freed.
History::RetryLeft History::clearRetryError(const std::string& turn_id) {
  RetryLeft left;
  if (turn_id.empty() || turn_id != retryTurnID) return left;
  const std::string_view text = RetryText();
  for (Json& turn : Turns) {
    if (StrViewAt(turn, "id") != turn_id || StrViewAt(turn, "status") != "inProgress") continue;
    auto err = turn.find("error");
    if (err == turn.end()) continue;
    const std::string_view message = err->is_object() ? StrViewAt(*err, "message") : std::string_view();
    // Only the error whose message is the retry's text is removed; a different error on the turn
    // stays.
    if (message != text) continue;
    left.error = std::move(*err);
    turn.erase(err);
  }
  retryTurnID.clear();
  left.text = std::move(retryMessage);
  return left;
}

// Drops the retry once its turn has ended. clearRetryError skips turns that are not in progress,
// so an error on the ended turn remains and only the mark and text go. If the turn is not held,
// the retry is kept.
History::RetryLeft History::reconcileRetryError() {
  if (retryTurnID.empty()) return {};
  for (const Json& turn : Turns) {
    if (StrViewAt(turn, "id") != retryTurnID) continue;
    const std::string status = StrAt(turn, "status");
    if (status == "failed" || status == "completed" || status == "interrupted") return clearRetryError(retryTurnID);
    return {};
  }
  return {};
}

EventPrep prepareEvent(std::string_view method, Json& params) {
  EventPrep prep;
  if (method == "error") {
    const Json* will_retry = Member(params, "willRetry");
    const Json* err = ObjAt(params, "error");
    if (will_retry != nullptr && will_retry->is_boolean() && will_retry->get<bool>() && err != nullptr) {
      // Text is prepared only for an error that will be retried; a final one leaves
      // prep.retry.text null.
      prep.retry.text = std::make_shared<const std::string>(StrViewAt(*err, "message"));
    }
  } else if (method == "thread/started") {
    if (auto data = params.find("thread"); data != params.end() && data->is_object()) {
      // The thread is moved out, so later code must read it from prep.started and not from params.
      prep.started.emplace(std::move(*data));
    }
  }
  return prep;
}

void Core::turnErrorLocked(const std::string& server_id, const std::string& thread_id, History& history,
                           Json& params, History::RetryLeft& left) {
  Mu.AssertWriteHeld();
  const std::string turn_id = StrAt(params, "turnId");
  const Json* will_retry = Member(params, "willRetry");
  Json* err = nullptr;
  if (auto it = params.find("error"); it != params.end() && it->is_object()) err = &*it;
  if (turn_id.empty() || will_retry == nullptr || !will_retry->is_boolean() || err == nullptr) return;
  Json* turn = findLiveTurn(history, turn_id);
  // A late error must not reopen or alter a turn that has already ended.
  if (turn != nullptr && StrViewAt(*turn, "status") != "inProgress") return;
  if (turn == nullptr) {
    // An error can come before anything else of its turn; the placeholder gives it a place to go.
    history.Turns.push_back(Json{{"id", turn_id}, {"status", "inProgress"}, {"items", Json::array()}});
    turn = &history.Turns.back();
  }
  // The error is moved into the turn, never copied: it may be as long as a
  // frame. The turn's former one takes its place in params, freed with them
  // after the unlock.
  auto place = [&]() -> const Json& {
    Json& slot = (*turn)["error"];
    slot.swap(*err);
    return slot;
  };
  if (will_retry->get<bool>()) {
    const Json& placed = place();
    // The error is placed on the turn in any case, but only the active turn becomes the tracked
    // retry.
    if (liveActiveTurn(history) == turn_id) {
      // The banner's text was made before the lock; the former one goes with left.
      if (!left.text) left.text = std::make_shared<const std::string>(StrViewAt(placed, "message"));
      history.retryTurnID = turn_id;
      // After the swap, left.text holds the former banner text for the caller to release.
      history.retryMessage.swap(left.text);
    }
    return;
  }
  // The turn's former error goes with the retry's; the final one stays.
  left = history.clearRetryError(turn_id);
  (void)place();
  (*turn)["status"] = "failed";
  const std::string key = ThreadKey(server_id, thread_id);
  if (auto it = Threads.find(key); it != Threads.end()) {
    const std::string active = liveActiveTurn(history);
    it->second.Data.Set("status", Json{{"type", active.empty() ? "idle" : "active"}});
    const TimePoint now = clock_->Now();
    it->second.Observed = now;
    // Makes applyThreadStatus ignore statuses with an earlier time than this failure.
    it->second.StatusEventAt = now;
  }
  // Requests raised by the failed turn leave the queue; those of other turns in the same thread
  // stay.
  std::erase_if(Requests, [&](const auto& entry) {
    const Request& r = entry.second;
    return r.ServerID == server_id && StrViewAt(r.Params, "threadId") == thread_id && StrViewAt(r.Params, "turnId") == turn_id;
  });
}

// Reads pages newest first, so the first user message with a turn id is the answer. Finding none
// is a success with an empty OwnMessage, not an error.
Result<OwnMessage> Core::FindLastOwnMessage(const Context& ctx, const std::string& key) {
  const auto [server_part, thread_part] = SplitKey(key);
  auto current = client(std::string(server_part));
  if (!current) return Fail(current.error());
  std::set<std::string> cursors;
  std::string cursor;
  for (;;) {
    if (ctx.Done()) return Fail(ctx.Err());
    Json params = Json::object();
    params["threadId"] = std::string(thread_part);
    params["limit"] = kOwnMessagePage;
    params["sortDirection"] = "desc";
    if (!cursor.empty()) params["cursor"] = cursor;
    auto raw = current->client->Call(ctx, "thread/items/list", RawJson::Of(params));
    if (!raw) return Fail(raw.error());
    // An empty or unparsable reply becomes an empty object; having no nextCursor, it ends the
    // search as not found.
    Json page = raw->empty() ? Json::object() : raw->Parse().value_or(Json::object());
    if (const Json* data = ArrAt(page, "data")) {
      for (const Json& entry : *data) {
        const Json* item = ObjAt(entry, "item");
        const std::string turn_id = StrAt(entry, "turnId");
        if (item != nullptr && StrViewAt(*item, "type") == "userMessage" && !turn_id.empty()) {
          return OwnMessage{turn_id, *item};
        }
      }
    }
    const std::string next = StrAt(page, "nextCursor");
    if (next.empty()) return OwnMessage{};
    // A cursor seen before would make the loop endless: next cursors "a", "b", "a" stop with an
    // error at the third page.
    if (!cursors.insert(next).second) return Fail(Error::New(std::string(kHistoryStuck)));
    cursor = next;
  }
}

}  // namespace nolt::core
