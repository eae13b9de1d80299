// Projects of a server: adding (optionally creating the folder), hiding and
// showing again, the folders of a server folder, the hidden-project tests of
// dialogues and requests, and the project order.
#include "core/projects/projects.h"

#include <utility>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

std::string folderOf(const Thread& t) { return std::string(t.Data.Folder()); }

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// [SECTION] Pure helpers

std::string CleanServerPath(std::string_view path) {
  // The path is cleaned as text alone, with no look at the file system, so symbolic links are not
  // followed.
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // For "/a//b/../c" the parts are "", "a", "", "b", "..", "c"; empty ones are skipped and ".."
  // takes "b" back, which leaves "/a/c". The test is <= so that the piece after the last slash is
  // visited too; i then passes the size and the loop ends.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Above the root ".." has no effect, so "/../a" gives "/a". In a relative path it has to
      // stay: "../a" remains as it is, and a second ".." must not cancel the first.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path that cancels itself out, such as "a/..", becomes "." instead of an empty
  // string.
  return out.empty() ? "." : out;
}

// Accepts absolute paths only and returns them cleaned, so "/srv/x/" and "/srv/x" lead to the same
// project key.
Result<std::string> checkedProjectPath(std::string_view path_in) {
  const std::string_view path = TrimSpace(path_in);
  // The length 3 is given because the list starts with a NUL, which would otherwise end the string
  // at once.
  if (path.empty() || path.front() != '/' || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return Fail(std::string(kProjectPathInvalid));
  }
  return CleanServerPath(path);
}

// An empty name passes and means that none was chosen; AddProject then stores nothing for it.
// Control characters are refused.
Result<std::string> checkedProjectName(std::string_view name_in) {
  const std::string_view name = TrimSpace(name_in);
  size_t runes = 0;
  // Steps by decoded characters, so the limit counts characters and not bytes.
  for (size_t i = 0; i < name.size();) {
    const DecodedRune r = DecodeRune(name.substr(i));
    if (r.rune < 32 || r.rune == 127) return Fail(std::string(kProjectNameInvalid));
    i += r.size;
    ++runes;
  }
  if (runes > kMaxProjectNameRunes) return Fail(std::string(kProjectNameInvalid));
  return std::string(name);
}

// The set sorts the names and removes duplicates. A reply without "entries" gives an empty list,
// not an error.
std::vector<std::string> DirectoryNames(const Json& reply) {
  std::set<std::string> names;
  if (const Json* entries = ArrAt(reply, "entries")) {
    for (const Json& e : *entries) {
      if (!BoolAt(e, "isDirectory")) continue;
      const std::string name = StrAt(e, "fileName");
      if (name.empty() || name == "." || name == "..") continue;
      // A slash would turn a single name into a path, and the other three are refused in project
      // paths as well.
      if (name.find_first_of(std::string_view("/\0\r\n", 4)) != std::string::npos) continue;
      names.insert(name);
    }
  }
  return {names.begin(), names.end()};
}

// Known keys come first in their stored order, unknown ones follow in the order given. With order
// [b, a] and keys [a, c, b] the result is [b, a, c], and missing is true because of c. If order
// repeats a key, its last position counts.
OrderedKeys OrderKeys(const std::vector<std::string>& order, const std::vector<std::string>& keys) {
  std::unordered_map<std::string_view, size_t> position;
  for (size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
  // Holds pointers into keys, which stays unchanged until the result has been copied out.
  std::vector<std::pair<size_t, const std::string*>> found;
  std::vector<std::string> rest;
  for (const std::string& k : keys) {
    if (auto it = position.find(k); it != position.end()) {
      found.emplace_back(it->second, &k);
    } else {
      rest.push_back(k);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  OrderedKeys out;
  out.missing = !rest.empty();
  out.keys.reserve(keys.size());
  for (const auto& [pos, k] : found) out.keys.push_back(*k);
  for (std::string& k : rest) out.keys.push_back(std::move(k));
  return out;
}

// Puts key right before target, or behind the last shown project when target is empty. Moving c
// onto a in [a, b, c] gives [c, a, b].
std::vector<std::string> MovedProjectOrder(const std::vector<std::string>& order, const std::string& key,
                                           const std::string& target, const std::vector<std::string>& shown) {
  if (key == target) return order;
  std::vector<std::string> work = order;
  {
    const std::set<std::string> stored(order.begin(), order.end());
    // Projects that are shown but not yet stored are appended first, otherwise they could not
    // serve as a target or keep a place.
    for (const std::string& k : shown) {
      if (!stored.contains(k)) work.push_back(k);
    }
  }
  std::vector<std::string> out;
  out.reserve(work.size() + 1);
  bool target_seen = false;
  for (const std::string& k : work) {
    if (k == key) continue;
    if (!target.empty() && k == target) {
      out.push_back(key);
      target_seen = true;
    }
    out.push_back(k);
  }
  if (!target.empty()) {
    // An unknown target must not lose the project, so key goes to the end.
    if (!target_seen) out.push_back(key);
    return out;
  }
  // The anchor is the last shown project other than key, so stored projects that are not shown
  // keep their place behind it. With order [a, b, x], shown [a, b] and key a, the result is [b, a,
  // x].
  const std::string* anchor = nullptr;
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (*it != key) {
      anchor = &*it;
      break;
    }
  }
  auto at = anchor != nullptr ? std::find(out.begin(), out.end(), *anchor) : out.end();
  if (at == out.end()) {
    out.push_back(key);
  } else {
    out.insert(at + 1, key);
  }
  return out;
}

// [SECTION] Tests of hidden projects (caller holds Mu)

std::vector<std::string> Core::VisibleProjects(const std::string& server_id) const {
  // An unknown server gives an empty list. The general folder is left out even if it is among the
  // stored projects.
  Mu.AssertHeld();
  const Server* s = findServerLocked(server_id);
  if (s == nullptr) return {};
  std::vector<std::string> out;
  for (const std::string& path : s->Projects) {
    if (path == s->GeneralPath || ProjectExcluded(server_id, path)) continue;
    out.push_back(path);
  }
  return out;
}

bool Core::ProjectExcluded(std::string_view server_id, const std::string& path) const {
  Mu.AssertHeld();
  // The key joins server and path, so hiding a folder on one server leaves the same path on
  // another visible.
  return contains(state.Hidden, ProjectKey(server_id, path));
}

// Looks at the live dialogue, the archived one and the remembered folder in turn. The remembered
// folder is still tested against state.Hidden, so an entry alone hides nothing.
bool Core::ThreadProjectExcluded(const std::string& key) const {
  Mu.AssertHeld();
  if (auto it = Threads.find(key); it != Threads.end() && ProjectExcluded(it->second.ServerID, folderOf(it->second))) {
    return true;
  }
  if (auto it = Archived.find(key); it != Archived.end() && ProjectExcluded(it->second.ServerID, folderOf(it->second))) {
    return true;
  }
  if (auto it = state.HiddenThreadProjects.find(key); it != state.HiddenThreadProjects.end()) {
    return ProjectExcluded(std::string(SplitKey(key).first), it->second);
  }
  return false;
}

// For a dialogue that is known or remembered its own folder decides, and the request's "cwd" is
// ignored. Only for an unknown one does "cwd" count, and without it the request is not hidden.
bool Core::requestHiddenLocked(const Request& request) const {
  Mu.AssertHeld();
  const std::string key = dialogueKeyLocked(request.ServerID, StrAt(request.Params, "threadId"));
  auto remembered = state.HiddenThreadProjects.find(key);
  if (Threads.contains(key) || Archived.contains(key) ||
      (remembered != state.HiddenThreadProjects.end() && !remembered->second.empty())) {
    return ThreadProjectExcluded(key);
  }
  const std::string cwd(TrimSpace(StrAt(request.Params, "cwd")));
  return !cwd.empty() && ProjectExcluded(request.ServerID, cwd);
}

// Notes the folder while the dialogue is at hand, so later tests by key work without it. An entry
// that already matches causes no change.
void Core::rememberHiddenThreadLocked(const Thread& thread) {
  Mu.AssertWriteHeld();
  const std::string folder = folderOf(thread);
  if (!ProjectExcluded(thread.ServerID, folder)) return;
  std::string& entry = state.HiddenThreadProjects[thread.Key()];
  if (entry == folder) return;
  entry = folder;
  changed(true);
}

// Clears the remembered dialogues of the folder even if the project is not hidden. The result
// tells only whether a hidden entry was removed, and announcing the change is left to the caller.
bool Core::unexcludeProjectLocked(const std::string& server_id, const std::string& folder) {
  Mu.AssertWriteHeld();
  for (auto it = state.HiddenThreadProjects.begin(); it != state.HiddenThreadProjects.end();) {
    const std::string_view key = it->first;
    // Keys without a NUL name no server and are kept.
    const bool of_server = key.find('\0') != std::string_view::npos && SplitKey(key).first == server_id;
    if (of_server && it->second == folder) {
      it = state.HiddenThreadProjects.erase(it);
    } else {
      ++it;
    }
  }
  auto it = std::find(state.Hidden.begin(), state.Hidden.end(), ProjectKey(server_id, folder));
  if (it == state.Hidden.end()) return false;
  state.Hidden.erase(it);
  return true;
}

// [SECTION] Changes (take Mu themselves)

Result<std::string> Core::AddProject(const std::string& server_id, std::string_view path_in, std::string_view name_in,
                                     bool create) {
  // Input is checked before the server is contacted. The remote calls then run without Mu, and
  // state is changed only at the end, once epoch and connection have been confirmed.
  auto path = checkedProjectPath(path_in);
  if (!path) return Fail(path.error());
  auto name = checkedProjectName(name_in);
  if (!name) return Fail(name.error());
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  const std::string key = ProjectKey(server_id, *path);
  uint64_t epoch;
  {
    std::unique_lock lock(Mu);
    // Each add or exclusion of this project raises the epoch. If this call gets 4 and
    // ExcludeProject makes it 5 meanwhile, the test further down fails and the later wish of the
    // user stands.
    epoch = ++projectEpochs[key];
  }
  Json params = Json::object();
  params["path"] = *path;
  if (create) {
    Json create_params = params;
    create_params["recursive"] = true;
    auto r = link->client->CallTimeout("fs/createDirectory", RawJson::Of(create_params), kProjectFsTimeout);
    if (!r) return Fail(Error::Wrap(std::string(kProjectCreateFailed), r.error()));
  }
  // Runs with or without create, and only its success matters: a folder that cannot be read is not
  // added.
  if (auto r = link->client->CallTimeout("fs/readDirectory", RawJson::Of(params), kProjectFsTimeout); !r) {
    return Fail(Error::Wrap(std::string(kProjectOpenFailed), r.error()));
  }
  if (Status st = refresh(server_id, true); !st) return Fail(st.error());
  {
    std::unique_lock lock(Mu);
    if (projectEpochs[key] != epoch) return Fail(std::string(kProjectChanged));
    auto host = hosts.find(server_id);
    // The server may have been removed or reconnected during the calls, and what they proved then
    // no longer holds for the present connection.
    if (findServerLocked(server_id) == nullptr || host == hosts.end() || host->second->Status != HostOnline ||
        host->second->Generation != link->generation || host->second->client != link->client) {
      return Fail(std::string(kProjectAddConnectionChanged));
    }
    // Without this the project would be stored but still filtered out by VisibleProjects.
    unexcludeProjectLocked(server_id, *path);
    noteProject(server_id, *path);
    // A name equal to the one derived from the path is not stored.
    if (!name->empty() && *name != ProjectName(*path)) {
      state.Names[key] = *name;
      state.PendingProjectNames[key] = *name;
    }
    changed(true);
    spawn([this, server_id] { syncProjectNames(server_id); });
  }
  return *path;
}

// Changes no state: it asks the server and returns the sorted names of the folders inside the
// path.
Result<std::vector<std::string>> Core::ReadProjectDirectories(const std::string& server_id, std::string_view path_in) {
  auto path = checkedProjectPath(path_in);
  if (!path) return Fail(path.error());
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  Json params = Json::object();
  params["path"] = *path;
  auto r = link->client->CallTimeout("fs/readDirectory", RawJson::Of(params), kProjectFsTimeout);
  if (!r) return Fail(Error::Wrap(std::string(kProjectOpenFailed), r.error()));
  Json reply = Json::object();
  // An empty reply is read as an empty object and so lists no folders, while broken JSON is an
  // error.
  if (!r->empty()) {
    auto parsed = ParseJson(r->bytes());
    if (!parsed) return Fail(Error::Wrap(std::string(kProjectOpenFailed), parsed.error()));
    reply = std::move(*parsed);
  }
  {
    // Tested after the call, so that a list from an earlier connection is not passed off as the
    // present one.
    std::shared_lock lock(Mu);
    auto host = hosts.find(server_id);
    if (findServerLocked(server_id) == nullptr || host == hosts.end() || host->second->Status != HostOnline ||
        host->second->Generation != link->generation || host->second->client != link->client) {
      return Fail(std::string(kProjectReadConnectionChanged));
    }
  }
  return DirectoryNames(reply);
}

// Hides the project on this client only; no request goes to the server and no file is touched
// here.
Status Core::ExcludeProject(const std::string& server_id, const std::string& path) {
  std::unique_lock lock(Mu);
  Server* server = findServerLocked(server_id);
  if (server == nullptr) return Fail(std::string(kProjectServerMissing));
  if (path.empty() || path == server->GeneralPath) return Fail(std::string(kProjectNotRemovable));
  const std::string key = ProjectKey(server_id, path);
  // Comes before the early return, so an AddProject still in progress is stopped even if the
  // project is already hidden.
  ++projectEpochs[key];
  if (contains(state.Hidden, key)) return Ok();
  state.Hidden.push_back(key);
  // Remembers the folder of each dialogue in the project, so ThreadProjectExcluded still answers
  // by key once the dialogue has left both tables.
  auto note = [&](const auto& table) {
    for (const auto& [k, t] : table) {
      if (t.ServerID == server_id && folderOf(t) == path) state.HiddenThreadProjects[t.Key()] = path;
    }
  };
  note(std::as_const(Threads));
  note(std::as_const(Archived));
  std::erase(server->Projects, path);
  auto viewed = [&](const auto& table) {
    auto it = table.find(Viewing);
    return it != table.end() && it->second.ServerID == server_id && folderOf(it->second) == path;
  };
  // A dialogue of the hidden project must not stay open, whether it is live or archived.
  if (!Viewing.empty() && (viewed(std::as_const(Threads)) || viewed(std::as_const(Archived)))) Viewing.clear();
  changed(true);
  return Ok();
}

// Sorts the given keys but may also extend the stored order, hence the exclusive lock. Keys that
// are new get a lasting place at the end.
std::vector<std::string> Core::ProjectOrder(const std::vector<std::string>& keys) {
  std::unique_lock lock(Mu);
  std::vector<std::string>& stored = state.Settings.ProjectOrder;
  OrderedKeys sorted = OrderKeys(stored, keys);
  if (sorted.missing) {
    std::set<std::string> have(stored.begin(), stored.end());
    for (const std::string& k : keys) {
      // The set grows along with the list, so a key given twice is stored once.
      if (have.insert(k).second) stored.push_back(k);
    }
    // The order changes no dialogue: readers of the order look at it.
    changedDialogues({}, true);
  }
  // A member of a local struct is not moved by itself on return; without std::move the list would
  // be copied.
  return std::move(sorted.keys);
}

// Dropping a project onto itself returns before the lock and announces nothing.
void Core::MoveProject(const std::string& key, const std::string& target, const std::vector<std::string>& shown) {
  if (key == target) return;
  std::unique_lock lock(Mu);
  state.Settings.ProjectOrder = MovedProjectOrder(state.Settings.ProjectOrder, key, target, shown);
  changed(true);
}

}  // namespace nolt::core
