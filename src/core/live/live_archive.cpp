// Archive sync pass: a server's whole list of archived dialogues becomes its
// local archive; and the two helpers that keep archived dialogues out of the
// live model.
#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

Json listSourceKinds();

namespace {

constexpr std::string_view kConnectionChanged = "Подключение к серверу изменилось";
constexpr std::string_view kArchiveFailed = "Не удалось загрузить архив";
constexpr std::string_view kArchiveCursorRepeated = "Сервер повторил курсор архива. Повторите добавление проекта";
// A pass is due this long after the last applied one.
constexpr Duration kArchiveSpacing = std::chrono::seconds(120);
// Applies to each page call on its own, so a pass over many pages may run far longer than this.
constexpr Duration kArchivePageTimeout = std::chrono::seconds(90);
constexpr int kArchivePage = 100;

}  // namespace

// Collects every page without holding Mu, then swaps this server's entries in Archived in one step
// under the write lock. A failed page or a changed connection returns before that step, so the
// former archive stays whole.
Status Core::syncArchivedPass(const std::string& server_id, const std::shared_ptr<rpc::Client>& c, int64_t generation,
                              bool force) {
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return Fail(Error::New(std::string(kConnectionChanged)));
    host = it->second;
  }
  // Held through the network calls, so passes for one host run one after another. A caller that
  // waited here checks the spacing only afterwards, and unless forced it returns early when the
  // pass before it was applied.
  std::lock_guard pass(*host->archiveSync);
  // Reads hosts and the host's fields, so Mu must be held at each call. Comparing the pointer also
  // catches a host that was replaced under the same id.
  auto current = [&] {
    auto it = hosts.find(server_id);
    return it != hosts.end() && it->second == host && host->client == c && host->Generation == generation &&
           host->Status == HostOnline;
  };
  int64_t revision = 0;
  {
    std::shared_lock lock(Mu);
    if (!current()) return Fail(Error::New(std::string(kConnectionChanged)));
    const bool due = force || host->archiveGen != generation || clock_->Now() - host->archiveAt >= kArchiveSpacing;
    if (!due) return Ok();
    revision = archiveRevision;
  }
  const TimePoint started = clock_->Now();
  std::vector<Json> records;
  std::set<std::string> cursors;
  std::string cursor;
  for (;;) {
    Json params = Json::object();
    params["limit"] = kArchivePage;
    params["archived"] = true;
    params["sortKey"] = "updated_at";
    params["sourceKinds"] = listSourceKinds();
    if (!cursor.empty()) params["cursor"] = cursor;
    auto r = c->CallTimeout("thread/list", RawJson::Of(params), kArchivePageTimeout);
    if (!r) return Fail(Error::Wrap(std::string(kArchiveFailed), r.error()));
    Json page = Json::object();
    if (!r->empty()) {
      if (auto parsed = r->Parse(); parsed && parsed->is_object()) page = std::move(*parsed);
    }
    if (const Json* data = ArrAt(page, "data")) {
      for (const Json& record : *data) records.push_back(record);
    }
    const std::string next = StrAt(page, "nextCursor");
    if (next.empty()) break;
    // Checks against every cursor seen, not just the last one: a server answering A, B, A would
    // otherwise keep this loop running forever.
    if (!cursors.insert(next).second) return Fail(Error::New(std::string(kArchiveCursorRepeated)));
    cursor = next;
  }

  std::unique_lock lock(Mu);
  if (!current()) return Fail(Error::New(std::string(kConnectionChanged)));
  // A dialogue was archived or unarchived while the pages were read, so the list may be out of
  // date and is dropped. archiveAt stays as it was, so this result does not delay the next pass.
  if (archiveRevision != revision) return Ok();
  std::erase_if(Archived, [&](const auto& entry) { return entry.second.ServerID == server_id; });
  const TimePoint now = clock_->Now();
  for (const Json& record : records) {
    Thread t;
    t.ServerID = server_id;
    t.Data = record;
    t.Observed = now;
    const std::string id = t.ID();
    if (!record.is_object() || id.empty()) continue;
    const std::string key = ThreadKey(server_id, id);
    // Seen live after the pass began, the dialogue is newer than the list: with a start at
    // 10:00:00 and Observed at 10:00:05 it stays in Threads and gets no archive entry.
    if (auto live = Threads.find(key); live != Threads.end() && live->second.Observed > started) continue;
    Thread& stored = Archived[key] = std::move(t);
    rememberHiddenThreadLocked(stored);
    forgetArchivedLocked(key);
  }
  host->archiveGen = generation;
  host->archiveAt = now;
  changed(false);
  return Ok();
}

// Leaves Archived alone; callers store the entry there first. The key is still read after the
// erases, so it must not refer to a string inside those containers.
void Core::forgetArchivedLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  archiveRevision += 1;
  Threads.erase(key);
  Unread.erase(key);
  clearThreadRequestsLocked(key);
  const std::string server_id(SplitKey(key).first);
  if (auto it = hosts.find(server_id); it != hosts.end()) it->second->subscribed.erase(key);
  auto pinned = std::find(state.Pinned.begin(), state.Pinned.end(), key);
  if (pinned == state.Pinned.end()) return;
  state.Pinned.erase(pinned);
  state.PendingPins[key] = false;
  changedDialogue(key, true);
  spawn([this, server_id] { syncPins(server_id); });
}

void Core::clearThreadRequestsLocked(const std::string& key) {
  Mu.AssertWriteHeld();
  const auto [server_id, thread_id] = SplitKey(key);
  // Requests whose threadId is missing or not a string match no dialogue and stay.
  std::erase_if(Requests, [&](const auto& entry) {
    const Request& r = entry.second;
    const Json* tid = Member(r.Params, "threadId");
    return r.ServerID == server_id && tid != nullptr && tid->is_string() && tid->get_ref<const std::string&>() == thread_id;
  });
}

}  // namespace nolt::core
