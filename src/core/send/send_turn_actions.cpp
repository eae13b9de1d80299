// Dialogue and turn actions: stopping the running turn with its confirmation
// poll, creating a dialogue, archiving and restoring one, and the model list.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/core.h"
#include "core/live/live_history.h"
#include "core/live/live_turns.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr Duration kInterruptTimeout = std::chrono::seconds(10);
// The server must stop reporting the turn as running within this; it is
// asked again every kStopPoll.
constexpr Duration kStopConfirmWindow = std::chrono::seconds(15);
constexpr Duration kStopPoll = std::chrono::milliseconds(200);
constexpr Duration kGeneralPathTimeout = std::chrono::seconds(10);
constexpr Duration kThreadStartTimeout = std::chrono::seconds(30);
constexpr Duration kArchiveTimeout = std::chrono::seconds(20);
constexpr Duration kModelListTimeout = std::chrono::seconds(20);
// Pages of the model list read at most.
constexpr int kModelPages = 20;

constexpr std::string_view kTurnEnded = "выполнение уже завершилось";
constexpr std::string_view kStopConnectionChanged = "подключение изменилось; повторите остановку";
constexpr std::string_view kConfirmConnectionChanged = "подключение изменилось; проверьте состояние диалога";
constexpr std::string_view kStopUnconfirmed = "сервер не подтвердил остановку; задача ещё выполняется";
constexpr std::string_view kClosing = "приложение закрывается";
constexpr std::string_view kNewThreadConnectionChanged = "связь изменилась, повторите создание диалога";
constexpr std::string_view kGeneralPathFailed = "Чаты без проекта требуют обновления агента: ";
constexpr std::string_view kGeneralPathMissing = "агент не вернул каталог для чата без проекта";
constexpr std::string_view kNoThreadID = "сервер не вернул идентификатор чата";
constexpr std::string_view kModelsConnectionChanged = "подключение изменилось при загрузке моделей";

// Empty, malformed and non-object replies all become {}, so callers can look up fields directly
// and treat a missing one as the failure, as NewTaskThread does with the thread id.
Json objectOf(const RawJson& raw) {
  if (raw.empty()) return Json::object();
  auto parsed = raw.Parse();
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

}  // namespace

// Locks Mu itself, so it must not be called with Mu held; NewTaskThread and LoadModels repeat the
// same tests inline where they already hold it. The host pointers are compared before host is
// dereferenced, because host stays null when the server was not listed at capture.
bool Core::sameLink(const std::string& server_id, const std::shared_ptr<Host>& host, const HostClient& link) const {
  std::shared_lock lock(Mu);
  auto it = hosts.find(server_id);
  return it != hosts.end() && it->second == host && host->client == link.client &&
         host->Generation == link.generation && host->Status == HostOnline;
}

// [SECTION] Stop

Status Core::Interrupt(const std::string& key) {
  // The server is asked which turn is running, that turn is interrupted, and the server is then
  // polled until it no longer reports it. The local history changes only after that confirmation.
  // The call blocks throughout, so Mu is taken only in short sections between requests.
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  const std::string thread_id(thread_part);
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  std::shared_ptr<Host> host;
  std::string local;
  {
    std::shared_lock lock(Mu);
    if (auto it = hosts.find(server_id); it != hosts.end()) host = it->second;
    // The local turn id is only a fallback, for when the server's session record is still empty;
    // otherwise the server's answer decides.
    if (auto h = Histories.find(key); h != Histories.end()) local = h->second.ActiveTurnID();
  }
  rpc::Client& c = *link->client;
  std::string turn;
  if (auto active = activeThreadTurn(c, thread_id)) {
    turn = std::move(*active);
  } else if (emptySessionMetadata(active.error()) && !local.empty()) {
    // A turn that has just started: its record on the server is still empty.
    turn = local;
  } else {
    return Fail(updateWhenUnsupported(active.error()));
  }
  // No turn is running on the server, so there is nothing to interrupt. The local history may
  // still show one, hence the forced reload passed to spawn while the caller gets the message at
  // once.
  if (turn.empty()) {
    spawn([this, key] { LoadHistory(key, true); });
    return Fail(std::string(kTurnEnded));
  }
  // The turn id was read over this link, so the interrupt is sent only while the link is still the
  // server's current one.
  if (!sameLink(server_id, host, *link)) return Fail(std::string(kStopConnectionChanged));
  Json params = Json::object();
  params["threadId"] = thread_id;
  params["turnId"] = turn;
  if (auto r = c.CallTimeout("turn/interrupt", RawJson::Of(params), kInterruptTimeout); !r) {
    return Fail(updateWhenUnsupported(r.error()));
  }

  // The window starts after the interrupt call has returned, so the time spent in that call, up to
  // 10 s, does not shorten it.
  const TimePoint deadline = clock_->Now() + std::chrono::duration_cast<TimePoint::duration>(kStopConfirmWindow);
  for (;;) {
    // The link is tested on both sides of the query: before it, so that a replaced connection is
    // not asked, and after it, so that an answer which arrived during a reconnect is not taken as
    // confirmation.
    if (!sameLink(server_id, host, *link)) return Fail(std::string(kConfirmConnectionChanged));
    auto now = activeThreadTurn(c, thread_id);
    if (!now) return Fail(updateWhenUnsupported(now.error()));
    if (!sameLink(server_id, host, *link)) return Fail(std::string(kConfirmConnectionChanged));
    // Another turn id confirms the stop as well: if "t1" was interrupted and the server now
    // reports "t2", "t1" is over.
    if (now->empty() || *now != turn) {
      std::unique_lock lock(Mu);
      if (auto h = Histories.find(key); h != Histories.end()) {
        History& history = h->second;
        for (Json& t : history.Turns) {
          // Only a turn still marked "inProgress" is rewritten, so a final status that arrived
          // during the polling is kept.
          if (StrAt(t, "id") == turn && StrAt(t, "status") == "inProgress") t["status"] = "interrupted";
        }
        if (now->empty()) {
          // Tested after the turns are rewritten, since the stopped turn would otherwise still
          // count as active. A different turn active in the local history keeps the dialogue from
          // being marked idle.
          if (auto th = Threads.find(key); th != Threads.end() && history.ActiveTurnID().empty()) {
            th->second.Data.Set("status", Json{{"type", "idle"}});
          }
        }
        // The history's revision goes up first, and the turn is then stamped with the new value.
        history.Revision += 1;
        history.turnRevisions[turn] = history.Revision;
      } else if (now->empty()) {
        // With no local history to consult, the server's report of no running turn is enough to
        // mark the dialogue idle.
        if (auto th = Threads.find(key); th != Threads.end()) th->second.Data.Set("status", Json{{"type", "idle"}});
      }
      changed(false);
      return Ok();
    }
    // The deadline is checked after a query, so the server is asked at least once. With instant
    // answers, 15 s at 200 ms allows about 75 pauses.
    if (clock_->Now() >= deadline) return Fail(std::string(kStopUnconfirmed));
    if (!Sleep(ctx, kStopPoll)) return Fail(std::string(kClosing));
  }
}

// [SECTION] New dialogue

Result<std::string> Core::NewTaskThread(const std::string& server_id, const std::string& folder_in,
                                        const std::string& model, int64_t expected_generation) {
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  // A generation of 0 accepts whatever connection is current; any other value must equal the
  // link's, or nothing is created.
  if (expected_generation != 0 && expected_generation != link->generation) {
    return Fail(std::string(kNewThreadConnectionChanged));
  }
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    if (auto it = hosts.find(server_id); it != hosts.end()) host = it->second;
  }
  rpc::Client& c = *link->client;
  std::string folder = folder_in;
  // An empty folder means a chat without a project: the agent names the directory, which is
  // remembered as the server's GeneralPath and then used as "cwd".
  if (folder.empty()) {
    auto r = c.CallTimeout("nolt/general/path", RawJson(), kGeneralPathTimeout);
    if (!r) return Fail(std::string(kGeneralPathFailed) + r.error().Message());
    const std::string path = StrAt(objectOf(*r), "path");
    // Only an absolute path is accepted, so a missing or relative one ends the call before
    // anything is stored or started.
    if (path.empty() || path[0] != '/') return Fail(std::string(kGeneralPathMissing));
    // The link test and the write to GeneralPath share one lock, so a reconnect cannot slip
    // between them. The lock ends with this block, before the "thread/start" request.
    std::unique_lock lock(Mu);
    auto it = hosts.find(server_id);
    const bool same = it != hosts.end() && it->second == host && host->client == link->client &&
                      host->Generation == link->generation && host->Status == HostOnline;
    Server* server = same ? findServerLocked(server_id) : nullptr;
    if (server == nullptr) return Fail(std::string(kNewThreadConnectionChanged));
    server->GeneralPath = path;
    changed(true);
    folder = path;
  }
  Json params = Json::object();
  params["cwd"] = folder;
  params["approvalPolicy"] = "on-request";
  params["approvalsReviewer"] = "user";
  params["sandbox"] = "workspace-write";
  // An empty model is left out of the request, which leaves the choice to the server; the model
  // named in the reply is what the history records.
  if (!model.empty()) params["model"] = model;
  auto r = c.CallTimeout("thread/start", RawJson::Of(params), kThreadStartTimeout);
  if (!r) return Fail(updateWhenUnsupported(r.error()));
  const Json reply = objectOf(*r);
  Thread thread;
  thread.ServerID = server_id;
  if (const Json* record = ObjAt(reply, "thread")) thread.Data = *record;
  thread.Observed = clock_->Now();
  const std::string id = thread.ID();
  // Checked before any map is touched, so a reply without an id leaves no half-made dialogue
  // behind.
  if (id.empty()) return Fail(std::string(kNoThreadID));

  const std::string key = ThreadKey(server_id, id);
  std::unique_lock lock(Mu);
  // Read now because the next line moves thread away.
  const int64_t updated = thread.Data.UpdatedAt();
  Threads[key] = std::move(thread);
  localNew[key] = clock_->Now();
  History& history = Histories[key];
  // The new history counts as loaded without being read from the server, and createdGeneration
  // ties it to the connection it was created on.
  history.Loaded = true;
  history.Model = StrAt(reply, "model");
  history.awaitingFirstInput = true;
  history.createdGeneration = link->generation;
  // The read mark takes the record's own update time, not the local clock, so the two are equal
  // for a new dialogue.
  state.Marks.Edit(key).SetReadAt(updated);
  // The host is looked up again because Mu was free during the request and the server may have
  // been removed.
  if (auto it = hosts.find(server_id); it != hosts.end()) it->second->subscribed.insert(key);
  unexcludeProjectLocked(server_id, folder);
  noteProject(server_id, folder);
  changed(true);
  return key;
}

// [SECTION] Archive

Status Core::Archive(const std::string& key) {
  // The server archives first and the local lists follow, so a failed request leaves the dialogue
  // where it was.
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  const std::string thread_id(thread_part);
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  Json params = Json::object();
  params["threadId"] = thread_id;
  if (auto r = link->client->CallTimeout("thread/archive", RawJson::Of(params), kArchiveTimeout); !r) {
    return Fail(updateWhenUnsupported(r.error()));
  }
  std::unique_lock lock(Mu);
  if (auto it = Threads.find(key); it != Threads.end()) Archived[key] = it->second;
  // A dialogue in neither list gets a stub holding just its id, so the key is present in Archived
  // either way. A record archived earlier is kept when there is no live one to replace it.
  if (!Archived.contains(key)) {
    Thread stub;
    stub.ServerID = server_id;
    stub.Data = Json{{"id", thread_id}};
    stub.Observed = clock_->Now();
    Archived[key] = std::move(stub);
  }
  forgetArchivedLocked(key);
  changed(false);
  return Ok();
}

// The record to restore is built from up to three sources: the live one, the archived copy, and
// the fields the server returns, which win over both.
Status Core::Unarchive(const std::string& key) {
  std::optional<Thread> remembered;
  {
    std::shared_lock lock(Mu);
    // Copied before the request, because the Archived entry may be gone by the time the reply
    // arrives.
    if (auto it = Archived.find(key); it != Archived.end()) remembered = it->second;
  }
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  const std::string thread_id(thread_part);
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  Json params = Json::object();
  params["threadId"] = thread_id;
  auto r = link->client->CallTimeout("thread/unarchive", RawJson::Of(params), kArchiveTimeout);
  if (!r) return Fail(updateWhenUnsupported(r.error()));
  const Json reply = objectOf(*r);
  const Json* returned = ObjAt(reply, "thread");

  std::unique_lock lock(Mu);
  std::optional<Thread> thread;
  if (auto it = Threads.find(key); it != Threads.end()) {
    thread = it->second;
  } else {
    thread = std::move(remembered);
  }
  // The returned record stands alone when neither list holds the dialogue.
  if (returned != nullptr && StrAt(*returned, "id") == thread_id) {
    // Returned fields are laid over the known ones, so what the reply omits survives:
    // {"id":"a","cwd":"/p"} merged with {"id":"a","name":"x"} keeps "/p". A reply for another id
    // is ignored.
    Thread merged;
    merged.ServerID = server_id;
    merged.Observed = clock_->Now();
    merged.Data = thread && thread->Data.is_object() ? thread->Data.json() : Json::object();
    for (const auto& [name, value] : returned->items()) merged.Data.Set(name, value);
    thread = std::move(merged);
  }
  if (thread) {
    // Taken before the record is moved into Threads on the next line.
    std::string cwd = std::string(thread->Data.Text("cwd"));
    Threads[key] = std::move(*thread);
    noteProject(server_id, cwd.empty() ? "/" : cwd);
  }
  // Runs even when no record could be built: the key then leaves Archived without gaining an entry
  // in Threads.
  Archived.erase(key);
  archiveRevision += 1;
  restoredLocked(key);
  changed(true);
  return Ok();
}

// [SECTION] Models

Result<std::vector<Json>> Core::LoadModels(const std::string& server_id) {
  {
    // A cached list is returned without contacting the server, and an empty cached list counts as
    // a hit too. The requests below run only when the server has no entry in Models.
    std::shared_lock lock(Mu);
    if (auto it = Models.find(server_id); it != Models.end()) return it->second;
  }
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    if (auto it = hosts.find(server_id); it != hosts.end()) host = it->second;
  }
  std::vector<Json> models;
  std::string cursor;
  // Stops at the page limit even if the server offers more; the models gathered so far are then
  // used as the list.
  for (int page = 0; page < kModelPages; ++page) {
    Json params = Json::object();
    if (!cursor.empty()) params["cursor"] = cursor;
    auto r = link->client->CallTimeout("model/list", RawJson::Of(params), kModelListTimeout);
    if (!r) return Fail(updateWhenUnsupported(r.error()));
    const Json reply = objectOf(*r);
    if (const Json* data = ArrAt(reply, "data")) {
      for (const Json& record : *data) {
        if (!record.is_object()) continue;
        // Only a boolean true hides a model; a missing "hidden" or one of another type keeps it.
        const Json* hidden = Member(record, "hidden");
        if (hidden != nullptr && hidden->is_boolean() && hidden->get<bool>()) continue;
        if (StrAt(record, "model").empty()) continue;
        models.push_back(record);
      }
    }
    const std::string next = StrAt(reply, "nextCursor");
    // A cursor that repeats would fetch the same page again, so it ends the loop just as an empty
    // one does.
    if (next.empty() || next == cursor) break;
    cursor = next;
  }
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  // Tested under the same lock as the write below, so a list read over a replaced connection never
  // enters the cache.
  if (it == hosts.end() || it->second != host || host->client != link->client ||
      host->Generation != link->generation || host->Status != HostOnline) {
    return Fail(std::string(kModelsConnectionChanged));
  }
  Models[server_id] = models;
  ModelsRev += 1;
  changed(false);
  return models;
}

}  // namespace nolt::core
