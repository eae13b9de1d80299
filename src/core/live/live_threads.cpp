// Dialogue lists, the sidebar's status filter, the queue of requests, pins,
// project names, and the names of dialogues.
#include "core/live/live_threads.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/live/live_message_text.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// Builds the dialogue list, the request queue and the tray model from state guarded by Mu, and
// changes pins and names. The reading functions assert that the caller holds Mu; the changing ones
// lock it themselves, so they must be called without it. Pins and project names are stored and
// marked pending under the lock, then synced after its release. A dialogue's name goes the other
// way: the server accepts it first, and it is stored only if the connection is still the same one.
constexpr std::string_view kNameRequired = "введите название";
constexpr std::string_view kRenameConnectionChanged = "связь изменилась; обновите список диалогов";
constexpr std::string_view kFilterPending = "pending";
constexpr std::string_view kFilterWorking = "working";

bool blank(const ThreadData& data, std::string_view member) { return TrimSpace(data.Text(member)).empty(); }

}  // namespace

// [SECTION] Titles

std::string initialThreadTitle(std::string_view text) {
  // Only the first line counts, even when it is blank: "fix  the bug\nnow" gives "fix the bug",
  // while "\nfix" gives an empty title, which EnsureInitialThreadTitle takes as nothing to do.
  const size_t eol = text.find('\n');
  const std::string_view line = eol == std::string_view::npos ? text : text.substr(0, eol);
  const auto words = Fields(line);
  return Join(words, " ");
}

// Makes one pass over the text items: the first non-blank one that does not parse as an attachment
// is the typed text, and the first audio attachment with a transcript is the fallback. Typed text
// without such an attachment still gives an empty title.
std::string initialVoiceThreadTitle(const std::vector<Json>& items) {
  std::string plain;
  std::string transcript;
  bool found = false;
  for (const Json& item : items) {
    if (StrViewAt(item, "type") != "text") continue;
    const std::string raw = StrAt(item, "text");
    const std::string text(TrimSpace(raw));
    const ParsedAttachment parsed = ParseMessageAttachment(text);
    if (!parsed.ok) {
      if (plain.empty()) plain = text;
      continue;
    }
    // An audio file with an empty transcript leaves found false, so a later audio file can still
    // supply one.
    if (found || !FileMime(parsed.attachment.Name).starts_with("audio/")) continue;
    if (!parsed.attachment.Transcript.empty()) {
      transcript = parsed.attachment.Transcript;
      found = true;
    }
  }
  if (!found) return {};
  return initialThreadTitle(plain.empty() ? transcript : plain);
}

// [SECTION] Lists (caller holds Mu)

std::vector<const Thread*> Core::SortedThreads(const std::string& server_id,
                                               std::vector<const ThreadFacts*>* facts) const {
  // When facts is given, it is filled in step with the result: same length, same order, and null
  // at the place of each Claude entry.
  Mu.AssertHeld();
  // Read first: it brings the facts, and their projects, up to date.
  const std::vector<const ThreadFacts*>& ordered = Threads.Ordered();
  const std::deque<std::string>& projects = Threads.Projects();
  // Projects left out: hidden ones, and those of other servers.
  std::vector<char> out_of;
  if (!state.Hidden.empty() || !server_id.empty()) {
    const std::unordered_set<std::string> hidden(state.Hidden.begin(), state.Hidden.end());
    // One flag per project, at the index that ThreadFacts::project holds, so the loop below needs
    // no key lookup per dialogue. Left empty when nothing is hidden and no server is asked for,
    // which skips the test altogether.
    out_of.resize(projects.size());
    for (size_t i = 0; i < projects.size(); ++i) {
      out_of[i] = hidden.contains(projects[i]) || (!server_id.empty() && SplitKey(projects[i]).first != server_id);
    }
  }
  // A review dialogue whose review the agent refused waits, empty, for the
  // next review of its source dialogue; until a review starts in it the list
  // does not show it.
  std::unordered_set<std::string, SharedTextHash, std::equal_to<>> waiting;
  for (const auto& [key, task] : Tasks) {
    if (task.ReviewThreadID.empty() || task.ReviewAttempted) continue;
    const std::string review = ThreadKey(std::string(SplitKey(key).first), task.ReviewThreadID);
    // A review dialogue with no entry in Histories counts as empty, just like one whose history
    // has no turns.
    auto h = Histories.find(review);
    if (h == Histories.end() || h->second.Turns.empty()) waiting.insert(review);
  }
  // The store keeps its dialogues in this order; the Claude entries go
  // among them by their time, after the dialogues of the same time.
  std::vector<std::pair<int64_t, const Thread*>> claude;
  for (const Thread* t : ClaudeNavigationLocked(server_id)) claude.emplace_back(t->Data.UpdatedAt(), t);
  // The merge below relies on newest first; the stable sort keeps ClaudeNavigationLocked's order
  // among equal times.
  std::stable_sort(claude.begin(), claude.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const Thread*> out;
  out.reserve(ordered.size() + claude.size());
  if (facts != nullptr) {
    facts->clear();
    facts->reserve(ordered.size() + claude.size());
  }
  size_t c = 0;
  for (const ThreadFacts* f : ordered) {
    // The strict comparison puts Claude entries after stored dialogues of the same time: Claude
    // times 9 and 5 with stored 7 and 5 give 9, 7, stored 5, Claude 5. It runs before the skips
    // below, so a left-out dialogue does not disturb the order.
    for (; c < claude.size() && claude[c].first > f->updatedAt; ++c) {
      out.push_back(claude[c].second);
      if (facts != nullptr) facts->push_back(nullptr);
    }
    if (!out_of.empty() && out_of[f->project]) continue;
    if (!waiting.empty() && waiting.contains(f->key())) continue;
    out.push_back(f->thread());
    if (facts != nullptr) facts->push_back(f);
  }
  for (; c < claude.size(); ++c) {
    out.push_back(claude[c].second);
    if (facts != nullptr) facts->push_back(nullptr);
  }
  return out;
}

// An empty or unknown filter matches, with one exception: a Claude dialogue whose session is not
// found matches the empty filter only.
bool Core::MatchesFilter(const Thread& thread, std::string_view filter) const {
  Mu.AssertHeld();
  if (thread.Runtime == kClaudeRuntime) {
    const auto session =
        ClaudeSessionLocked(std::string(kClaudeRuntime) + ":" + std::string(thread.ServerID.view()) + ":" +
                            thread.ID());
    if (!session) return filter.empty();
    if (filter == kFilterPending) return !session->Pending.empty();
    if (filter == kFilterWorking) return session->Status == "running" || session->Status == "cancelling";
    return true;
  }
  const std::string key = thread.Key();
  if (filter == kFilterPending) {
    if (HasPendingExecutorApproval(key) != nullptr || HasPendingGUISession(key)) return true;
    // PendingRequests rebuilds and sorts the queue on each call, so the two direct checks go
    // first. Going through the queue also means that requests it leaves out do not make a dialogue
    // pending.
    for (const Request* r : PendingRequests()) {
      if (dialogueKeyLocked(r->ServerID, StrAt(r->Params, "threadId")) == key) return true;
    }
    return false;
  }
  // An entry in Unread is enough here whatever its value, whereas the tray's IsUnread needs the
  // value to be true.
  if (filter == kFilterWorking) return thread.Data.Active() || Unread.contains(key);
  return true;
}

// Returns the visible queue, oldest first, with requests that share a callback shown once. The
// pointers lead into Requests, so they hold only until their entries are erased.
std::vector<const Request*> Core::PendingRequests() const {
  Mu.AssertHeld();
  struct Entry {
    const Request* request;
    std::string order;  // server identifier, NUL, the raw id
  };
  std::vector<Entry> list;
  for (const auto& [key, r] : Requests) {
    const std::string thread_id = StrAt(r.Params, "threadId");
    // The archive is asked under both the request's own thread key and the key dialogueKeyLocked
    // gives, so either one being archived drops the request.
    if (Archived.contains(ThreadKey(r.ServerID, thread_id)) ||
        Archived.contains(dialogueKeyLocked(r.ServerID, thread_id))) {
      continue;
    }
    if (requestHiddenLocked(r)) continue;
    // The key is built once per entry here instead of in every comparison; it gives requests of
    // the same time a fixed order.
    list.push_back({&r, r.Key()});
  }
  std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
    if (a.request->At != b.request->At) return a.request->At < b.request->At;
    return a.order < b.order;
  });
  std::vector<const Request*> out;
  std::set<std::string_view> seen;
  for (const Entry& e : list) {
    const std::string& callback = e.request->CallbackKey();
    // The list is already sorted, so the oldest request of a callback is the one kept: times 3 and
    // 5 with one callback leave only 3. Requests without a callback are never folded.
    if (!callback.empty() && !seen.insert(callback).second) continue;
    out.push_back(e.request);
  }
  return out;
}

// Finds the other requests that PendingRequests folds together with this one. It applies no
// archive or hidden test and no sorting, so it also returns entries that the queue leaves out.
std::vector<Request*> Core::sameCallbackLocked(const Request& request) {
  Mu.AssertHeld();
  const std::string& callback = request.CallbackKey();
  std::vector<Request*> out;
  if (callback.empty()) return out;
  const std::string own = request.Key();
  for (auto& [key, r] : Requests) {
    if (key == own || r.Key() == own) continue;
    if (r.CallbackKey() == callback) out.push_back(&r);
  }
  return out;
}

// The general folder's fixed title wins over a stored name, and a stored name over the one derived
// from the path. An empty stored name counts as none.
std::string Core::ProjectTitle(std::string_view server_id, const std::string& path) const {
  Mu.AssertHeld();
  const Server* s = findServerLocked(server_id);
  if (s != nullptr && !s->GeneralPath.empty() && s->GeneralPath == path) return std::string(kGeneralProjectTitle);
  if (auto it = state.Names.find(ProjectKey(server_id, path)); it != state.Names.end() && !it->second.empty()) {
    return it->second;
  }
  return ProjectName(path);
}

// [SECTION] Changes (take Mu themselves)

void Core::TogglePin(const std::string& key) {
  {
    std::unique_lock lock(Mu);
    auto it = std::find(state.Pinned.begin(), state.Pinned.end(), key);
    const bool pinned = it == state.Pinned.end();
    // This is the new state, not the old one: a key that was not in the list becomes pinned.
    if (pinned) {
      state.Pinned.push_back(key);
    } else {
      state.Pinned.erase(it);
    }
    // A key without a NUL byte (a Claude dialogue) names no server: its pin
    // stays local and nothing is left to be acknowledged.
    if (key.find('\0') == std::string::npos) {
      state.PendingPins.erase(key);
      changedDialogue(key, true);
      return;
    }
    // Holds the wanted state per key, so a second toggle before the sync overwrites true with
    // false instead of queueing both.
    state.PendingPins[key] = pinned;
    changedDialogue(key, true);
  }
  syncPins(std::string(SplitKey(key).first));
}

void Core::RenameProject(const std::string& server_id, const std::string& path, std::string_view name_in) {
  {
    std::unique_lock lock(Mu);
    std::string name(TrimSpace(name_in));
    // A name equal to the derived one is treated as a reset: no override is stored, and
    // ProjectTitle falls back to the path.
    if (name == ProjectName(path)) name.clear();
    const std::string key = ProjectKey(server_id, path);
    if (name.empty()) {
      state.Names.erase(key);
    } else {
      state.Names[key] = name;
    }
    // An empty name is recorded as well, so that a reset also stays pending for the server.
    state.PendingProjectNames[key] = name;
    changed(true);
  }
  syncProjectNames(server_id);
}

Status Core::renameThreadScoped(const std::string& key, std::string_view name_in,
                                const std::vector<SlashScope>& scopes) {
  const std::string name(TrimSpace(name_in));
  if (name.empty()) return Fail(Error::New(std::string(kNameRequired)));
  const auto [server_part, thread_part] = SplitKey(key);
  const std::string server_id(server_part);
  auto current = client(server_id);
  if (!current) return Fail(current.error());
  {
    // Held only for the checks and released before the call, which may wait for the whole of
    // kRenameTimeout.
    std::shared_lock lock(Mu);
    for (const SlashScope& scope : scopes) {
      if (auto st = ValidateSlashScopeLocked(scope); !st) return st;
    }
  }
  Json params = Json::object();
  params["threadId"] = std::string(thread_part);
  params["name"] = name;
  auto [call_ctx, cancel_call] = Context::WithTimeout(ctx, kRenameTimeout);
  auto r = current->client->Call(call_ctx, "thread/name/set", RawJson::Of(params));
  cancel_call();
  if (!r) return Fail(r.error());
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  // Mu was free during the call, so the host may have gone or reconnected. The rename then reports
  // an error and leaves the local name alone, although the server has already answered with
  // success.
  if (stopped || it == hosts.end() || it->second->Status != HostOnline ||
      it->second->Generation != current->generation || it->second->client != current->client) {
    return Fail(Error::New(std::string(kRenameConnectionChanged)));
  }
  // A dialogue that has left the store in the meantime is no error.
  if (auto t = Threads.find(key); t != Threads.end()) t->second.Data.Set("name", name);
  changed(false);
  return Ok();
}

// Fills the preview only while both name and preview are blank, so later calls with other text
// change nothing.
void Core::SetInitialThreadPreview(const std::string& key, std::string_view text) {
  const std::string preview(TrimSpace(text));
  if (preview.empty()) return;
  std::unique_lock lock(Mu);
  auto it = Threads.find(key);
  if (it == Threads.end()) return;
  ThreadData& data = it->second.Data;
  if (!blank(data, "name") || !blank(data, "preview")) return;
  data.Set("preview", preview);
  changed(true);
}

// Asks the server for a rename only if the dialogue is known and unnamed; otherwise it returns Ok
// without a call. The shared lock ends before renameThreadScoped, which locks Mu again.
Status Core::EnsureInitialThreadTitle(const std::string& key, std::string_view text) {
  const std::string title = initialThreadTitle(text);
  if (title.empty()) return Ok();
  bool unnamed = false;
  {
    std::shared_lock lock(Mu);
    auto it = Threads.find(key);
    unnamed = it != Threads.end() && blank(it->second.Data, "name");
  }
  if (!unnamed) return Ok();
  return renameThreadScoped(key, title, {});
}

// [SECTION] The tray's view

TrayModel TrayModelLocked(const Core& core) {
  core.Mu.AssertHeld();
  TrayModel m;
  for (const Server& s : core.state.Servers) {
    TrayServer row{s.ID, s.Name};
    // A server without a host entry keeps the row's default state and attempt.
    if (auto it = core.hosts.find(s.ID); it != core.hosts.end()) {
      switch (it->second->Status) {
        case HostConnecting: row.Host = TrayHost::kConnecting; break;
        case HostOnline: row.Host = TrayHost::kOnline; break;
        case HostReconnecting: row.Host = TrayHost::kReconnecting; break;
        default: row.Host = TrayHost::kOffline; break;
      }
      row.Attempt = it->second->Attempt;
    }
    m.Servers.push_back(std::move(row));
  }
  m.Threads = core.SortedThreads("");
  m.Pending = static_cast<int64_t>(core.PendingRequests().size() + core.PendingExecutorApprovals().size());
  m.Autostart = core.state.Settings.Autostart;
  // The callbacks hold a reference to the core and read its state when called, not as it was when
  // the model was built.
  m.IsUnread = [&core](const std::string& key) {
    auto it = core.Unread.find(key);
    return it != core.Unread.end() && it->second;
  };
  m.IsPinned = [&core](const std::string& key) {
    return std::find(core.state.Pinned.begin(), core.state.Pinned.end(), key) != core.state.Pinned.end();
  };
  m.ProjectTitle = [&core](const std::string& server_id, const std::string& cwd) {
    return core.ProjectTitle(server_id, cwd);
  };
  return m;
}

}  // namespace nolt::core
