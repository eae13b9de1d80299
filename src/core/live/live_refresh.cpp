// Server refresh and subscriptions: the general folder, the paged dialogue
// list merged into the model and pruned, the per-server synchronisations, the
// subscriptions to the loaded dialogues and the archive pass; and the viewed
// dialogue.
#include <algorithm>
#include <condition_variable>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/json/json_checked.h"
#include "base/json/json_strict.h"
#include "base/json/raw_json.h"
#include "base/task.h"
#include "base/text/shared_text.h"
#include "base/text/strings.h"
#include "core/core.h"
#include "core/live/live_turns.h"
#include "platform/heap.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

// Source kinds of every dialogue list (the live one and the archive's).
Json listSourceKinds() { return Json::array({"cli", "vscode", "exec", "appServer", "unknown"}); }

namespace {

constexpr std::string_view kConnectionChanged = "Подключение к серверу изменилось";
constexpr std::string_view kListFailed = "Не удалось обновить чаты";
constexpr std::string_view kListCursorRepeated = "Сервер повторил курсор списка чатов. Повторите добавление проекта";

constexpr int kListPage = 100;
// Dialogues one list refresh takes and the pages it reads; the rest of a
// longer list is left out (logged).
constexpr size_t kMaxListed = 20'000;
constexpr int kMaxListPages = 1'000;
constexpr Duration kListTimeout = std::chrono::seconds(15);
// Pages each stage of the list read keeps ahead of the next: the replies
// ahead of their parse, the parsed pages ahead of the merge while a frame
// holds Mu.
constexpr size_t kListPagesAhead = 16;
// A list read of this many dialogues hands its freed pages back to the system.
constexpr size_t kReleaseAfterListed = 1'000;
// And again this long after, once the frames that draw the whole list and
// the calls that follow it have freed theirs.
constexpr Duration kReleaseAgainAfter = std::chrono::seconds(2);
constexpr Duration kGeneralPathTimeout = std::chrono::seconds(5);
constexpr Duration kLoadedListTimeout = std::chrono::seconds(15);
// Pages of the loaded-dialogue list read at most.
constexpr int kLoadedListPages = 20;
constexpr Duration kSubscribeTimeout = std::chrono::seconds(30);
// Subscription calls in flight at once.
constexpr int kMaxSubscriptions = 4;
// A status from a live event outlives a listing for this long.
constexpr Duration kStatusEventHold = std::chrono::seconds(30);
// A dialogue made on this device stays while the server does not list it yet.
constexpr Duration kLocalNewHold = std::chrono::seconds(120);

Json parseObject(const RawJson& raw) {
  if (raw.empty()) return Json::object();
  auto parsed = raw.Parse();
  return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

bool blank(const ThreadData& data, std::string_view member) { return TrimSpace(data.Text(member)).empty(); }

enum class ListEnd { kMore, kLast, kCapped, kRepeated };

// One reply of the live list as it came: the call's failure, or the result
// with where its "data" lies in it, and how the list goes on after it.
struct ListReply {
  RawJson result;
  size_t data_at = 0, data_size = 0;  // no "data" array: an empty span
  std::optional<Error> failure;
  ListEnd end = ListEnd::kMore;
  int number = 0;  // 1 for the first page
};

// One page of the live list as read ahead of its merge: its dialogues made
// and keyed, or the call's failure, and how the list goes on after it.
struct ListPage {
  // The dialogues as the store's nodes, their shared keys made: the merge
  // links a new one in without making anything under Mu.
  std::vector<ThreadStore::node_type> nodes;
  std::optional<Error> failure;
  ListEnd end = ListEnd::kMore;
  int number = 0;
};

// Asks for the live list page by page into out: each next page is asked for
// as soon as the reply before it names its cursor, before that reply is
// parsed. The result, checked whole by the message client, is only walked
// for its top-level members, its "data" elements counted in the same pass. Ends after
// a failed call, the last page, the page that caps the list or repeats a
// cursor, or when out is closed (the parse stopped).
void askListPages(const std::shared_ptr<rpc::Client>& c, const std::shared_ptr<Chan<ListReply>>& out) {
  std::set<std::string> cursors;
  std::string cursor;
  size_t listed = 0;
  for (int number = 1;; ++number) {
    Json params = Json::object();
    params["limit"] = kListPage;
    params["sortKey"] = "updated_at";
    params["sourceKinds"] = listSourceKinds();
    if (!cursor.empty()) params["cursor"] = cursor;
    auto r = c->CallTimeout("thread/list", RawJson::Of(params), kListTimeout);
    ListReply reply;
    reply.number = number;
    if (!r) {
      reply.failure = r.error();
      (void)out->Send(Context::Background(), std::move(reply));
      return;
    }
    reply.result = std::move(*r);
    // A repeated member counts as the parser takes it: the last one.
    std::string next;
    std::string_view data;
    size_t elements = 0;
    const std::string_view text = reply.result.bytes();
    const Status walked = json_detail::ForEachCheckedMemberCounted(
        text, [&](std::string& name, std::string_view value, size_t count) {
          if (name == "nextCursor") {
            next.clear();
            if (KindOf(value) == RawKind::kString) next = DecodeJsonString(value).value_or(std::string());
          } else if (name == "data") {
            const bool array = KindOf(value) == RawKind::kArray;
            data = array ? value : std::string_view();
            elements = array ? count : 0;
          }
          return Ok();
        });
    if (!walked) {
      next.clear();  // not an object: an empty last page
      data = {};
      elements = 0;
    }
    if (!data.empty()) {
      reply.data_at = size_t(data.data() - text.data());
      reply.data_size = data.size();
      listed += elements;
    }
    if (next.empty()) {
      reply.end = ListEnd::kLast;
    } else if (listed >= kMaxListed || number >= kMaxListPages) {
      reply.end = ListEnd::kCapped;
    } else if (!cursors.insert(next).second) {
      reply.end = ListEnd::kRepeated;
    }
    cursor = std::move(next);
    const ListEnd end = reply.end;
    if (!out->Send(Context::Background(), std::move(reply)) || end != ListEnd::kMore) return;
  }
}

// Makes the replies from in into pages of dialogues for out, in order, while
// the next pages are asked for. Ends after the reply that ends the list, or
// when out is closed (the merge stopped), which closes in.
void parseListPages(const std::string& server_id, const std::shared_ptr<Chan<ListReply>>& in,
                    const std::shared_ptr<Chan<ListPage>>& out) {
  struct Stop {
    Chan<ListReply>& in;
    ~Stop() { in.Close(); }
  } stop{*in};
  for (;;) {
    auto got = in->Recv(Context::Background());
    if (!got) return;
    ListReply& reply = *got;
    ListPage page;
    page.number = reply.number;
    page.end = reply.end;
    page.failure = std::move(reply.failure);
    if (reply.data_size > 0) {
      // The page's dialogues, their objects moved out of the parsed array.
      auto data = ParseJson(reply.result.bytes().substr(reply.data_at, reply.data_size));
      reply.result = RawJson();
      if (data && data->is_array()) {
        page.nodes.reserve(std::min(data->size(), kMaxListed));
        ThreadMap made;  // each node is made here and taken out at once
        const SharedText server(server_id);
        for (Json& entry : *data) {
          if (page.nodes.size() >= kMaxListed) break;
          if (!entry.is_object()) continue;
          Thread fresh;
          fresh.ServerID = server;
          fresh.Data = std::move(entry);
          const std::string_view id = fresh.Data.ID();
          if (id.empty()) continue;
          auto at = made.emplace(SharedText(ThreadKey(server_id, id)), std::move(fresh)).first;
          page.nodes.push_back(made.extract(at));
        }
      }
    }
    const bool more = !page.failure && page.end == ListEnd::kMore;
    if (!out->Send(Context::Background(), std::move(page)) || !more) return;
  }
}

}  // namespace

bool Core::sameConnection(const std::string& server_id, const std::shared_ptr<Host>& host,
                          const std::shared_ptr<rpc::Client>& c, int64_t generation, bool online) const {
  std::shared_lock lock(Mu);
  auto it = hosts.find(server_id);
  return it != hosts.end() && it->second == host && it->second->client == c && it->second->Generation == generation &&
         (!online || it->second->Status == HostOnline);
}

void Core::Refresh(const std::string& server_id) { (void)refresh(server_id, false); }

void Core::RefreshAll() {
  std::vector<std::string> ids;
  {
    std::shared_lock lock(Mu);
    if (!WindowVisible) return;
    for (const Server& s : state.Servers) ids.push_back(s.ID);
  }
  for (const std::string& id : ids) spawn([this, id] { (void)refresh(id, false); });
}

Status Core::refresh(const std::string& server_id, bool after_project) {
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return Fail(Error::New(std::string(kNoConnection)));
    host = it->second;
  }
  std::unique_lock index(host->indexSync->mu);
  std::shared_ptr<rpc::Client> c;
  int64_t generation = 0;
  std::string viewing;
  bool wait_path = false;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end() || it->second != host || !host->client || host->Status != HostOnline) {
      return Fail(Error::New(std::string(kNoConnection)));
    }
    c = host->client;
    generation = host->Generation;
    host->indexSync->listedGeneration = generation;
    viewing = Viewing;
    const Server* server = findServerLocked(server_id);
    wait_path = server == nullptr || server->GeneralPath.empty();
  }
  if (!viewing.empty() && SplitKey(viewing).first == server_id) {
    spawn([this, viewing] { (void)LoadQuestions(viewing); });
  }
  auto path_done = std::make_shared<Chan<int>>(1);
  spawn([this, server_id, c, generation, path_done] {
    syncGeneralPath(server_id, c, generation);
    path_done->Close();
  });
  if (wait_path) (void)path_done->Recv(Context::Background());
  if (!sameConnection(server_id, host, c, generation, true)) return Fail(Error::New(std::string(kConnectionChanged)));

  // The listed keys: the store's own shared keys, held for the read and
  // known by the address of their text (one copy per text), in blocks of
  // their own let go of whole at the end.
  std::pmr::monotonic_buffer_resource listed_blocks;
  std::pmr::vector<SharedText> listed_keys(&listed_blocks);
  std::pmr::unordered_set<const char*> listed(&listed_blocks);
  bool read_mark = false;  // the viewed dialogue's read mark moved: the state is saved
  // The pages are asked for, parsed and merged at once, each stage ahead of
  // the next by up to kListPagesAhead pages.
  auto replies = std::make_shared<Chan<ListReply>>(kListPagesAhead);
  auto pages = std::make_shared<Chan<ListPage>>(kListPagesAhead);
  spawn([c, replies] { askListPages(c, replies); });
  spawn([server_id, replies, pages] { parseListPages(server_id, replies, pages); });
  // The stages stop at their next page once the merge has.
  struct Stop {
    Chan<ListPage>& pages;
    ~Stop() { pages.Close(); }
  } stop{*pages};
  // A read that ends before it is whole is no longer under way either.
  struct Listing {
    Core& core;
    Host& host;
    bool on = false;
    ~Listing() {
      if (!on) return;
      std::unique_lock lock(core.Mu);
      host.Listing = false;
      core.changed(false);
    }
  } listing{*this, *host};
  for (;;) {
    auto got = pages->Recv(Context::Background());
    if (!got) return Fail(got.error());
    // The pages the reader brought while the last merge waited for Mu are
    // merged at one take of it, with one change: a long list draws a frame
    // per batch, not per page.
    std::vector<ListPage> batch;
    batch.push_back(std::move(*got));
    while (!batch.back().failure && batch.back().end == ListEnd::kMore) {
      std::optional<ListPage> more = pages->TryRecv();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    // A failed call comes last; the pages before it are merged first.
    std::optional<Error> failure;
    if (batch.back().failure) {
      failure = std::move(batch.back().failure);
      batch.pop_back();
    }
    if (!batch.empty()) {
      if (!sameConnection(server_id, host, c, generation, true)) {
        return Fail(Error::New(std::string(kConnectionChanged)));
      }
      // The records the pages replace go after Mu is let go.
      std::vector<Thread> replaced;
      std::unique_lock lock(Mu);
      host->Listing = listing.on = true;
      const TimePoint now = clock_->Now();
      // The dialogues the pages changed: new ones, and those whose record
      // differs from the one held.
      std::vector<SharedText> touched;
      std::string key;
      for (ListPage& listed_page : batch) {
        replaced.reserve(replaced.size() + listed_page.nodes.size());
        for (ThreadStore::node_type& node : listed_page.nodes) {
          if (listed.size() >= kMaxListed) break;
          const SharedText shared = node.key();
          key.assign(shared.view());
          Thread& fresh = node.mapped();
          fresh.Observed = now;
          bool differs = key == Viewing;  // its read mark is recorded
          if (Archived.contains(key)) {
            if (!after_project) continue;
            Archived.erase(key);
            archiveRevision += 1;
            differs = true;
          }
          if (listed.insert(shared.view().data()).second) listed_keys.push_back(shared);
          localNew.erase(key);
          if (Gone.Key == key) Gone = {};
          // The node goes in, or comes back with the record held at its key.
          auto r = Threads.insert(std::move(node));
          const auto held = r.position;
          if (r.inserted) {
            differs = true;
          } else {
            node = std::move(r.node);  // fresh is its record; freed with the batch, after Mu
            const Thread& old = held->second;
            if (blank(fresh.Data, "name")) {
              if (old.Data.contains("name")) fresh.Data.Set("name", old.Data["name"]);
              if (blank(fresh.Data, "name") && blank(fresh.Data, "preview")) {
                if (old.Data.contains("preview")) fresh.Data.Set("preview", old.Data["preview"]);
              }
            }
            fresh.StatusEventAt = old.StatusEventAt;
            if (old.StatusEventAt != TimePoint{} &&
                (host->subscribed.contains(key) || now - old.StatusEventAt < kStatusEventHold) &&
                threadStatusType(fresh.Data) != threadStatusType(old.Data)) {
              fresh.Data.Set("status", old.Data["status"]);
            }
            differs = differs || fresh.Data != old.Data;
            replaced.push_back(std::exchange(held->second, std::move(fresh)));
          }
          if (differs) touched.push_back(shared);
          const Thread& stored = held->second;
          rememberHiddenThreadLocked(stored);
          if (key == Viewing) {
            recordReadLocked(key);
            read_mark = true;
          }
          noteProject(server_id, std::string(stored.Data.Folder()));
        }
      }
      changedDialogues(std::move(touched), false);
      lock.unlock();
    }
    if (failure) {
      std::unique_lock lock(Mu);
      if (host->client == c && host->Generation == generation) {
        host->Error = std::string(kListFailed) + ": " + failure->Message();
        changed(false);
      }
      return Fail(Error::Wrap(std::string(kListFailed), *failure));
    }
    const ListPage& page = batch.back();
    if (page.end == ListEnd::kLast) break;
    if (page.end == ListEnd::kCapped || listed.size() >= kMaxListed) {
      std::unique_lock lock(Mu);
      logf("%s: список чатов прочитан не до конца: взято %zu диалогов за %d страниц", server_id.c_str(), listed.size(),
           page.number);
      break;
    }
    if (page.end == ListEnd::kRepeated) return Fail(Error::New(std::string(kListCursorRepeated)));
  }

  {
    // The records the list left out are found under Mu held shared, as a
    // frame may hold it, and looked at again once Mu is held alone.
    std::vector<std::string> unlisted;
    {
      std::shared_lock lock(Mu);
      const ThreadStore& threads = Threads;
      if (!after_project) {
        // An archived record the store holds has its key there.
        for (const auto& [key, t] : Archived) {
          if (auto it = threads.find(key); it != threads.end()) listed.erase(it->first.view().data());
        }
      }
      for (const auto& [key, t] : threads) {
        // Most are listed: their records are not visited.
        if (!listed.contains(key.view().data()) && t.ServerID == server_id) unlisted.emplace_back(key.view());
      }
    }
    std::unique_lock lock(Mu);
    const TimePoint now = clock_->Now();
    std::vector<SharedText> pruned;
    const ThreadStore& threads = Threads;
    for (const std::string& key : unlisted) {
      const auto it = threads.find(key);
      if (it == threads.end() || it->second.ServerID != server_id) continue;
      auto made = localNew.find(key);
      const bool keep = !Archived.contains(key) && made != localNew.end() && made->second != TimePoint{} &&
                        now - made->second < kLocalNewHold;
      if (keep) continue;
      if (made != localNew.end()) localNew.erase(made);
      if (key == Viewing) Gone = {key, it->second.Title()};
      pruned.push_back(it->first);
      Threads.erase(it);
    }
    host->SyncedAt = now;
    host->Listing = listing.on = false;
    // Listed dialogues are not stored; what a page changed in the state saved itself.
    const bool save = read_mark || !pruned.empty();
    markPromptLocked();  // the list is whole: drawn at once
    if (host->Error.empty()) {
      changedDialogues(std::move(pruned), save);
    } else {
      host->Error.clear();
      changed(save);
    }
  }
  spawn([this, server_id] { reconcileDraftDeliveries(server_id); });
  spawn([this, server_id] { syncDrafts(server_id); });
  spawn([this, server_id] { syncPins(server_id); });
  spawn([this, server_id] { (void)reminderCall(server_id, "nolt/reminders/list", Json::object()); });
  spawn([this, server_id] { LoadExecutorApprovals(server_id); });
  spawn([this, server_id] { refreshExecutorHistories(server_id); });
  spawn([this, server_id] { syncProjectNames(server_id); });
  index.unlock();
  // The pages' documents and the listed keys, let go of, sit amid the heap;
  // the calls that follow the list are on their way first.
  const size_t listed_count = listed.size();
  listed = decltype(listed)(&listed_blocks);
  listed_keys = decltype(listed_keys)(&listed_blocks);
  listed_blocks.release();
  if (listed_count >= kReleaseAfterListed) {
    platform::ReleaseFreedMemory();
    (void)clock_->AfterFunc(kReleaseAgainAfter, [] { platform::ReleaseFreedMemory(); });
  }

  if (!after_project) return refreshTail(server_id, host, c, generation, false);
  spawn([this, server_id, host, c, generation] {
    Status st = refreshTail(server_id, host, c, generation, true);
    if (st) return;
    std::unique_lock lock(Mu);
    const Server* server = findServerLocked(server_id);
    const std::string name = server != nullptr ? server->Name : server_id;
    logf("%s: архив после добавления проекта не обновлён: %s", name.c_str(), st.error().Message().c_str());
  });
  return Ok();
}

Status Core::refreshTail(const std::string& server_id, std::shared_ptr<Host> host, std::shared_ptr<rpc::Client> c,
                         int64_t generation, bool after_project) {
  subscribeLoaded(server_id, c, generation);
  if (!sameConnection(server_id, host, c, generation, true)) return Fail(Error::New(std::string(kConnectionChanged)));
  return syncArchivedPass(server_id, c, generation, after_project);
}

void Core::syncGeneralPath(const std::string& server_id, const std::shared_ptr<rpc::Client>& c, int64_t generation) {
  auto r = callUnlessRefused(server_id, c, "nolt/general/path", RawJson(), kGeneralPathTimeout);
  if (!r) return;
  const std::string path = StrAt(parseObject(*r), "path");
  if (path.empty() || path.front() != '/') return;
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  Server* server = findServerLocked(server_id);
  if (it == hosts.end() || it->second->client != c || it->second->Generation != generation || server == nullptr) {
    return;
  }
  bool mark = server->GeneralPath != path;
  server->GeneralPath = path;
  mark |= std::erase(server->Projects, path) > 0;
  if (mark) changed(true);
}

void Core::subscribeLoaded(const std::string& server_id, const std::shared_ptr<rpc::Client>& c, int64_t generation) {
  std::shared_ptr<Host> host;
  {
    std::shared_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end()) return;
    host = it->second;
  }
  std::vector<std::string> ids;
  std::set<std::string> seen;
  std::string cursor;
  for (int page = 0; page < kLoadedListPages; ++page) {
    Json list = Json::object();
    if (!cursor.empty()) list["cursor"] = cursor;
    auto r = c->CallTimeout("thread/loaded/list", RawJson::Of(list), kLoadedListTimeout);
    if (!r) {
      if (page == 0) return;
      break;  // the pages read so far
    }
    const Json body = parseObject(*r);
    if (const Json* data = ArrAt(body, "data")) {
      for (const Json& id : *data) {
        if (id.is_string() && seen.insert(id.get<std::string>()).second) ids.push_back(id.get<std::string>());
      }
    }
    const std::string next = StrAt(body, "nextCursor");
    if (next.empty() || next == cursor) break;
    cursor = next;
  }
  if (!sameConnection(server_id, host, c, generation, false)) return;
  struct Job {
    std::string key;
    std::string id;
    bool subscribed;
  };
  std::vector<Job> jobs;
  {
    std::shared_lock lock(Mu);
    for (const auto& [key, t] : Threads) {
      if (t.ServerID != server_id || threadStatusType(t.Data) != "active" || !host->subscribed.contains(key)) continue;
      const std::string id = t.ID();
      if (seen.insert(id).second) ids.push_back(id);
    }
    for (const std::string& id : ids) {
      const std::string key = ThreadKey(server_id, id);
      if (Threads.contains(key)) jobs.push_back({key, id, host->subscribed.contains(key)});
    }
  }

  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  for (const Job& job : jobs) {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return running < kMaxSubscriptions; });
      running += 1;
    }
    Go([&, job] {
      const TimePoint at = clock_->Now();
      Json params = Json::object();
      params["threadId"] = job.id;
      if (job.subscribed) {
        params["includeTurns"] = false;
      } else {
        params["excludeTurns"] = true;
      }
      auto reply = c->CallTimeout(job.subscribed ? "thread/read" : "thread/resume", RawJson::Of(params),
                                  kSubscribeTimeout);
      if (reply && sameConnection(server_id, host, c, generation, false)) {
        bool questions = false;
        {
          std::unique_lock lock(Mu);
          if (host->client == c && host->Generation == generation) {
            host->subscribed.insert(job.key);
            const Json body = parseObject(*reply);
            if (const Json* thread = ObjAt(body, "thread")) {
              if (const Json* status = Member(*thread, "status")) applyThreadStatus(job.key, *status, at);
            }
            questions = !job.subscribed || hasAsyncFormLocked(job.key);
            changed(false);
          }
        }
        if (questions) spawn([this, key = job.key] { (void)LoadQuestions(key); });
      }
      std::lock_guard lock(mu);
      running -= 1;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return running == 0; });
}

void Core::View(const std::string& key) {
  std::string previous;
  {
    std::unique_lock lock(Mu);
    previous = Viewing;
    Viewing = key;
    if (!key.empty()) recordReadLocked(key);
    changed(true);
  }
  if (!previous.empty() && previous != key && !previous.starts_with(std::string(kClaudeRuntime) + ":")) {
    spawn([this, previous] { FlushDraft(previous); });
  }
  if (key.empty()) return;
  spawn([this, key] { (void)LoadQuestions(key); });
  spawn([this, key] { LoadExecutorHistory(key); });
  spawn([this, key] { LoadHistory(key, false); });
}

}  // namespace nolt::core
