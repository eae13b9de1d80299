#include "ui/sidebar/sidebar_model.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/task.h"
#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "core/core.h"
#include "core/projects/projects.h"
#include "platform/heap.h"
#include "platform/local_time.h"
#include "ui/handoff/handoff_records.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/claude/claude_chat.h"

namespace nolt::ui {
namespace {

bool isCollapsed(const App& a, std::string_view key) { return a.collapsed.contains(std::string(key)); }

const core::Server* serverOf(const App& a, std::string_view id) {
  for (const core::Server& s : a.core.state.Servers) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

void appendThreadEntries(App& a, const std::string& rename_key, std::vector<sidebarListEntry>& out,
                         const core::Thread* t, bool recent) {
  SidebarState& side = sideOf(a);
  out.push_back({recent ? "recentthread" : "thread", nullptr, t, {}});
  if (rename_key.empty() && a.threadMenuKey.empty()) return;  // the key is built only when a row may follow
  const std::string key = t->Key();
  if (rename_key == key && side.renameRecent == recent) {
    out.push_back({recent ? "recentthreadrename" : "threadrename", nullptr, t, {}});
  } else if (a.threadMenuKey == key && side.threadMenuRecent == recent) {
    out.push_back({recent ? "recentthreadmenu" : "threadmenu", nullptr, t, {}});
  }
}

// Counts a status colour towards a group's figures (by is +1 or -1).
void countColor(const Palette& p, groupActivity& n, Color c, int by) {
  if (c == p.Amber) {
    n.waiting += by;
  } else if (c == p.Link) {
    n.running += by;
  } else if (c == p.Green) {
    n.unread += by;
  }
}

using Stamped = std::vector<std::pair<int64_t, const core::Thread*>>;

// The activity stamp of a dialogue, noted for the next frame: its updatedAt,
// kept while it stays running.
int64_t stampOf(SidebarState& side, SidebarState::RowMark& mark, bool running, int64_t updated) {
  const bool fresh = !mark.stamped;
  if (fresh) {
    mark.stamped = true;
    ++side.stampedMarks;
  }
  const bool was_running = !fresh && mark.running;
  mark.running = running;
  if (fresh || !running || !was_running) mark.stamp = updated;
  return mark.stamp;
}

int64_t stampOf(SidebarState& side, SidebarState::RowMark& mark, const core::Thread& t) {
  return stampOf(side, mark, t.Data.Active(), t.Data.LooseUpdatedAt());
}

int64_t activityStamp(SidebarState& side, const core::Thread& t, std::string_view key) {
  return stampOf(side, side.rowMarks.get(key).mark, t);
}

// Whether key is the key of t, without building it.
bool keyOf(const core::Thread& t, std::string_view key) {
  if (t.Runtime == core::kClaudeRuntime) return key == t.Key();
  const std::string_view id = t.Data.ID();
  return key.size() == t.ServerID.size() + 1 + id.size() && key.ends_with(id) && key.starts_with(t.ServerID) &&
         key[t.ServerID.size()] == '\0';
}

// Finds the marks of the dialogues of a making in the order of the last
// one: a dialogue met at the same place after the ones that came or went
// takes its mark from there; any other is found by key. A dialogue of the
// core's store (f) is known by its number, which no other record had.
class MarkFinder {
 public:
  using Entry = SidebarState::RowMarks::Entry;
  explicit MarkFinder(SidebarState& side) : side_(side), made_(std::move(side.madeMarks)) {
    side.madeMarks.clear();
  }
  Entry& operator()(const core::Thread& t, const core::ThreadFacts* f) {
    // A few places ahead: those that went are skipped.
    constexpr size_t kAhead = 8;
    for (size_t i = next_; i < made_.size() && i < next_ + kAhead; ++i) {
      const SidebarState::MadeMark& m = made_[i];
      if (f != nullptr ? m.number != f->number : m.number != 0 || m.thread != &t) continue;
      if (f == nullptr && !keyOf(t, m.mark->key)) break;
      next_ = i + 1;
      return keep(t, f, *m.mark);
    }
    return keep(t, f, side_.rowMarks.get(f != nullptr ? f->key() : t.Key()));
  }

 private:
  Entry& keep(const core::Thread& t, const core::ThreadFacts* f, Entry& e) {
    side_.madeMarks.push_back({f != nullptr ? f->number : 0, &t, &e});
    return e;
  }
  SidebarState& side_;
  std::vector<SidebarState::MadeMark> made_;
  size_t next_ = 0;
};

// The mark of a dialogue gone from the list forgets its stamp; its rank stays.
void unstamp(SidebarState& side, SidebarState::RowMark& mark) {
  if (!std::exchange(mark.stamped, false)) return;
  mark.running = false;
  --side.stampedMarks;
}

Stamped activityStamped(App& a, const std::vector<const core::Thread*>& threads,
                        const std::vector<const SharedText*>& keys, const std::vector<int64_t>* stamps = nullptr);

// Sorts v by less, an order under which no two elements are equal (so the
// result is the one order there is), in about linear time while v is nearly
// in it: the elements out of the ascending run are set aside, sorted and
// merged back.
template <class T, class Less>
void sortNearlyOrdered(std::vector<T>& v, Less less) {
  std::vector<T> run, aside;
  run.reserve(v.size());
  for (const T& x : v) {
    if (run.empty() || less(run.back(), x)) {
      run.push_back(x);
    } else if (run.size() < 2 || less(run[run.size() - 2], x)) {
      // The last one kept is the one out of place.
      aside.push_back(run.back());
      run.back() = x;
    } else {
      aside.push_back(x);
    }
  }
  if (aside.empty()) return;
  if (aside.size() > v.size() / 4) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  std::sort(aside.begin(), aside.end(), less);
  std::merge(run.begin(), run.end(), aside.begin(), aside.end(), v.begin(), less);
}
void appendListHead(App& a, const std::string& rename_key, std::vector<sidebarListEntry>& out,
                    const sidebarGroups& g);

// The recent section's entries from the activity order, and the space after it.
void appendRecentEntries(App& a, const std::string& rename_key, std::vector<sidebarListEntry>& out,
                         const Stamped& activity) {
  std::vector<const core::Thread*> recent;
  for (const auto& [at, t] : activity) {
    if (recent.size() >= kRecentLimit) break;
    if (matchesSidebarThread(a, *t)) recent.push_back(t);
  }
  if (recent.empty()) out.push_back({"recentempty"});
  for (const core::Thread* t : recent) appendThreadEntries(a, rename_key, out, t, true);
}

}  // namespace

std::string requestKind(const core::Request& r) {
  if (r.Method == core::kMethodToolUserInput || r.Method == core::kMethodQuestionsAnswer) return "вопрос";
  if (r.Method == core::kMethodFileChangeApproval) return "изменения файлов";
  return "команда";
}

std::unordered_map<std::string, std::string> pendingRequestKinds(App& a) {
  std::unordered_map<std::string, std::string> out;
  for (const core::Request* r : a.core.PendingRequests()) {
    out.try_emplace(a.core.dialogueKeyLocked(r->ServerID, StrAt(r->Params, "threadId")), requestKind(*r));
  }
  return out;
}

std::vector<const core::Thread*> sortedThreads(App& a) {
  SidebarState& side = sideOf(a);
  return side.sortedThreads != nullptr ? *side.sortedThreads : a.core.SortedThreads("");
}

namespace {

std::vector<SharedText> threadKeys(const std::vector<const core::Thread*>& threads) {
  std::vector<SharedText> keys;
  keys.reserve(threads.size());
  for (const core::Thread* t : threads) keys.push_back(t->Key());
  return keys;
}

std::vector<const SharedText*> keyRefs(const std::vector<SharedText>& keys) {
  std::vector<const SharedText*> out;
  out.reserve(keys.size());
  for (const SharedText& k : keys) out.push_back(&k);
  return out;
}

// The time order and its keys: those of the list model being made, else read now.
struct KeyedThreads {
  std::vector<const core::Thread*> ownThreads;
  std::vector<SharedText> ownKeys;
  std::vector<const SharedText*> ownRefs;
  const std::vector<const core::Thread*>* threads = nullptr;
  const std::vector<const SharedText*>* keys = nullptr;
  const SidebarState::SortedFacts* facts = nullptr;  // while the list model is made
};

void sortedKeyed(App& a, KeyedThreads& out) {
  SidebarState& side = sideOf(a);
  if (side.sortedThreads != nullptr && side.sortedFacts != nullptr) {
    out.threads = side.sortedThreads;
    out.keys = &side.sortedFacts->keys;
    out.facts = side.sortedFacts;
    return;
  }
  out.ownThreads = sortedThreads(a);
  out.ownKeys = threadKeys(out.ownThreads);
  out.ownRefs = keyRefs(out.ownKeys);
  out.threads = &out.ownThreads;
  out.keys = &out.ownRefs;
}

// The folder of a dialogue as threadFolder gives it, without a copy.
std::string_view folderView(const core::Thread& t) { return t.Data.Folder(); }

bool matchesThread(App& a, const core::Thread& t, std::string_view key);
std::vector<uint32_t> rankedOrder(SidebarState& side, const std::vector<const SharedText*>& keys,
                                  const std::vector<SidebarState::RowMark*>* marks,
                                  const std::vector<std::string_view>& listing);

}  // namespace

SidebarState& sideOf(App& a) {
  if (!a.side) {
    a.side = std::make_shared<SidebarState>();
    a.side->search.SingleLine = true;
  }
  return *a.side;
}

std::string projectGroup::Key() const { return core::ProjectKey(serverID, path); }

std::string threadFolder(const core::Thread& t) { return std::string(t.Data.Folder()); }

std::string searchQuery(std::string_view text) { return ToLower(TrimSpace(text)); }

bool searchMatches(std::string_view searched, std::string_view query) {
  if (query.empty()) return true;
  return ToLower(searched).find(query) != std::string::npos;
}

int64_t looseNum(const Json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() ? n : 0;
  }
  return Num(v);
}

// [SECTION] Filter and ranks

bool matchesSidebarThread(App& a, const core::Thread& t) { return matchesThread(a, t, t.Key()); }

namespace {

bool matchesThread(App& a, const core::Thread& t, std::string_view key) {
  SidebarState& side = sideOf(a);
  if ((side.building == nullptr || side.buildingLinks) && runtimeHandoffInactive(a, key)) return false;
  if (!a.serverFilter.empty() && t.ServerID != a.serverFilter) return false;
  // The empty status filter passes every dialogue.
  if (!side.statusFilter.empty() && !a.core.MatchesFilter(t, side.statusFilter)) return false;
  if (side.queryRevision != side.search.text_revision()) {
    side.query = searchQuery(side.search.Text());
    side.queryRevision = side.search.text_revision();
  }
  const std::string& query = side.query;
  if (a.core.state.Hidden.empty() && query.empty()) return true;
  const std::string folder = threadFolder(t);
  if (!a.core.state.Hidden.empty() && a.core.ProjectExcluded(t.ServerID, folder)) return false;
  if (query.empty()) return true;
  std::string searched = t.Title();
  searched += ' ';
  searched += a.core.ProjectTitle(t.ServerID, folder);
  searched += ' ';
  searched += folder;
  if (const core::Server* s = serverOf(a, t.ServerID)) {
    searched += ' ';
    searched += s->Name;
  }
  return searchMatches(searched, query);
}

// The servers whose list read is under way. Caller holds Core::Mu.
std::vector<std::string_view> listingServers(const App& a) {
  std::vector<std::string_view> out;
  for (const auto& [id, host] : a.core.hosts) {
    if (host->Listing) out.push_back(id);
  }
  return out;
}

// The places of keys in the stable rank order; marks, when given, are
// those of keys. A dialogue new to the sidebar whose server's list read is
// under way (listing) is ranked once that read is whole, so that the read's
// pages rank as one arrival, newest first, whatever frames they come in;
// until then each making places it as it would be ranked now.
std::vector<uint32_t> rankedOrder(SidebarState& side, const std::vector<const SharedText*>& keys,
                                  const std::vector<SidebarState::RowMark*>* marks,
                                  const std::vector<std::string_view>& listing) {
  auto markOf = [&](size_t i) -> SidebarState::RowMark& {
    return marks != nullptr ? *(*marks)[i] : side.rowMarks.get(*keys[i]).mark;
  };
  auto waits = [&](size_t i) {
    if (listing.empty()) return false;
    const std::string_view key = keys[i]->view();
    return !core::IsClaudeKey(key) && std::find(listing.begin(), listing.end(), core::SplitKey(key).first) != listing.end();
  };
  std::vector<std::pair<int64_t, uint32_t>> ranked(keys.size());
  if (!side.ranksMade) {
    // Each by its place; the places become ranks unless a read is under way.
    std::vector<uint32_t> fresh;
    bool waiting = false;
    side.rowMarks.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      const SidebarState::RowMark& m = markOf(i);
      if (!m.ranked) {
        fresh.push_back(uint32_t(i));
        waiting = waiting || waits(i);
      }
      ranked[i] = {m.ranked ? m.rank : int64_t(i), uint32_t(i)};
    }
    if (!waiting) {
      for (const uint32_t i : fresh) {
        SidebarState::RowMark& m = markOf(i);
        m.rank = int64_t(i), m.ranked = true;
      }
      side.ranksMade = true;
      side.sidebarNextRank = -1;
    }
  } else {
    // New dialogues rank above all others, the first of the list highest;
    // those that wait for their read above them, as they will once ranked.
    std::vector<uint32_t> waiting;  // the oldest first
    for (size_t i = keys.size(); i-- > 0;) {
      SidebarState::RowMark& m = markOf(i);
      if (!m.ranked) {
        if (waits(i)) {
          waiting.push_back(uint32_t(i));
          continue;
        }
        m.rank = side.sidebarNextRank--, m.ranked = true;
      }
      ranked[i] = {m.rank, uint32_t(i)};
    }
    int64_t next = side.sidebarNextRank;
    for (const uint32_t i : waiting) ranked[i] = {next--, i};
  }
  // Ties (none among ranks given once) in list order.
  sortNearlyOrdered(ranked, [](const auto& x, const auto& y) { return x.first != y.first ? x.first < y.first : x.second < y.second; });
  std::vector<uint32_t> out(ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i) out[i] = ranked[i].second;
  return out;
}

}  // namespace

// [SECTION] Groups

namespace {

// Stores the project keys the stored order misses (keys in list order).
void storeProjectKeys(App& a, std::vector<std::string> keys) {
  // One task at a time: each frame that still finds keys missing would
  // otherwise start another one.
  // The core's change callback redraws once the keys are stored.
  std::shared_ptr<SidebarState::OrderTask> task = sideOf(a).projectOrder;
  {
    std::lock_guard lock(task->mu);
    if (std::exchange(task->running, true)) return;
    ++task->starts;
  }
  core::Core* c = &a.core;
  sidebarGo(a, [c, task, keys = std::move(keys)] {
    c->ProjectOrder(keys);
    std::lock_guard lock(task->mu);
    task->running = false;
  });
}

}  // namespace

sidebarGroups groups(App& a) {
  SidebarState& side = sideOf(a);
  sidebarGroups out;
  std::unordered_map<std::string, size_t> index;
  const std::unordered_set<std::string, SharedTextHash, std::equal_to<>> pinned(a.core.state.Pinned.begin(),
                                                                              a.core.state.Pinned.end());
  // The pinned records of the core's map, so that a dialogue is not compared
  // with each pinned key; the others (Claude's) by key.
  std::unordered_set<const core::Thread*> pinnedRecords;
  const core::ThreadStore& store = a.core.Threads;
  for (const std::string& key : pinned) {
    if (auto it = store.find(key); it != store.end()) pinnedRecords.insert(&it->second);
  }
  KeyedThreads sorted;
  sortedKeyed(a, sorted);
  // The places of the groups' dialogues in the time order, by group, while a
  // making runs.
  std::vector<std::vector<uint32_t>> members;
  std::string project;  // the project key of each dialogue, in one buffer
  // The groups met last, the latest first.
  constexpr size_t kRecentGroups = 4;
  std::vector<size_t> recent;
  constexpr size_t kNoGroup = size_t(-1);
  std::vector<size_t> byProject;  // project of the facts -> group
  for (const uint32_t i :
       rankedOrder(side, *sorted.keys, sorted.facts != nullptr ? &sorted.facts->marks : nullptr, listingServers(a))) {
    const core::Thread* t = (*sorted.threads)[i];
    const SharedText& key = *(*sorted.keys)[i];
    if (!matchesThread(a, *t, key)) continue;
    const core::ThreadFacts* f = sorted.facts != nullptr ? sorted.facts->store[i] : nullptr;
    if (!pinned.empty()) {
      const bool claude = sorted.facts != nullptr ? f == nullptr : t->Runtime == core::kClaudeRuntime;
      if (pinnedRecords.contains(t) || (claude && pinned.contains(key))) {
        out.pinned.push_back(t);
        continue;
      }
    }
    if (sorted.facts != nullptr) {
      // Its project was read with its other facts.
      const uint32_t p = sorted.facts->projects[i];
      if (byProject.size() <= p) byProject.resize(p + 1, kNoGroup);
      if (byProject[p] == kNoGroup) {
        const std::string& key = sorted.facts->projectKeys[p];
        auto it = index.find(key);
        if (it == index.end()) {
          it = index.emplace(key, out.groups.size()).first;
          const auto [server, folder] = core::SplitKey(key);
          out.groups.push_back(projectGroup{std::string(server), std::string(folder), {}});
        }
        byProject[p] = it->second;
      }
      out.groups[byProject[p]].threads.push_back(t);
      if (members.size() <= byProject[p]) members.resize(byProject[p] + 1);
      members[byProject[p]].push_back(i);
      continue;
    }
    const std::string_view folder = folderView(*t);
    // Most dialogues share their group with one of the few met last.
    projectGroup* group = nullptr;
    for (size_t r = 0; r < recent.size(); ++r) {
      projectGroup& g = out.groups[recent[r]];
      if (g.path != folder || g.serverID != t->ServerID) continue;
      std::rotate(recent.begin(), recent.begin() + std::ptrdiff_t(r), recent.begin() + std::ptrdiff_t(r) + 1);
      group = &g;
      break;
    }
    if (group == nullptr) {
      project.assign(t->ServerID);
      project += '\0';
      project += folder;
      auto it = index.find(project);
      if (it == index.end()) {
        it = index.emplace(project, out.groups.size()).first;
        out.groups.push_back(projectGroup{std::string(t->ServerID.view()), std::string(folder), {}});
      }
      if (recent.size() < kRecentGroups) recent.push_back(0);
      std::copy_backward(recent.begin(), recent.end() - 1, recent.end());
      recent.front() = it->second;
      group = &out.groups[it->second];
    }
    group->threads.push_back(t);
  }
  if (TrimSpace(side.search.Text()).empty() && side.statusFilter.empty()) {
    for (const core::Server& s : a.core.state.Servers) {
      if (!a.serverFilter.empty() && s.ID != a.serverFilter) continue;
      for (const std::string& path : s.Projects) {
        if (path == s.GeneralPath || a.core.ProjectExcluded(s.ID, path)) continue;
        auto [it, fresh] = index.emplace(core::ProjectKey(s.ID, path), out.groups.size());
        if (fresh) out.groups.push_back(projectGroup{s.ID, path, {}});
      }
    }
  }
  std::vector<std::string> keys;
  keys.reserve(out.groups.size());
  for (const projectGroup& g : out.groups) keys.push_back(g.Key());
  core::OrderedKeys ordered = core::OrderKeys(a.core.state.Settings.ProjectOrder, keys);
  if (ordered.missing) storeProjectKeys(a, std::move(keys));
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < ordered.keys.size(); ++i) position.emplace(ordered.keys[i], i);
  std::vector<size_t> at(out.groups.size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = position.at(out.groups[i].Key());
  std::vector<size_t> by(out.groups.size());
  for (size_t i = 0; i < by.size(); ++i) by[i] = i;
  std::stable_sort(by.begin(), by.end(), [&](size_t x, size_t y) { return at[x] < at[y]; });
  std::vector<projectGroup> placed;
  placed.reserve(by.size());
  for (size_t i : by) placed.push_back(std::move(out.groups[i]));
  out.groups = std::move(placed);
  if (sorted.facts != nullptr) {
    members.resize(by.size());
    sorted.facts->groupMembers.clear();
    sorted.facts->groupMembers.reserve(by.size());
    for (size_t i : by) sorted.facts->groupMembers.push_back(std::move(members[i]));
  }
  return out;
}

groupActivity groupCounts(App& a, const projectGroup& g) {
  groupActivity out;
  for (const core::Thread* t : g.threads) countColor(a.th.p, out, threadStatus(a, *t).first, +1);
  return out;
}

// [SECTION] Recent section

namespace {

Stamped activityStamped(App& a, const std::vector<const core::Thread*>& threads,
                        const std::vector<const SharedText*>& keys, const std::vector<int64_t>* stamps) {
  SidebarState& side = sideOf(a);
  Stamped stamped;
  stamped.reserve(threads.size());
  if (stamps != nullptr && stamps->size() == threads.size()) {
    for (size_t i = 0; i < threads.size(); ++i) stamped.emplace_back((*stamps)[i], threads[i]);
  } else {
    for (size_t i = 0; i < threads.size(); ++i) stamped.emplace_back(activityStamp(side, *threads[i], *keys[i]), threads[i]);
  }
  // Dialogues gone from the list drop their records.
  if (side.stampedMarks > keys.size()) {
    std::unordered_set<std::string_view> now;
    now.reserve(keys.size());
    for (const SharedText* k : keys) now.insert(k->view());
    for (auto& [key, mark] : side.rowMarks) {
      if (mark.stamped && !now.contains(key.view())) unstamp(side, mark);
    }
  }
  // Newest stamp first, ties in the time order.
  std::vector<std::pair<int64_t, uint32_t>> order(stamped.size());
  for (size_t i = 0; i < stamped.size(); ++i) order[i] = {stamped[i].first, uint32_t(i)};
  sortNearlyOrdered(order, [](const auto& x, const auto& y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
  Stamped out;
  out.reserve(order.size());
  for (const auto& [stamp, i] : order) out.emplace_back(stamp, stamped[i].second);
  return out;
}

}  // namespace

std::vector<const core::Thread*> activityOrdered(App& a, std::vector<const core::Thread*> threads) {
  const std::vector<SharedText> keys = threadKeys(threads);
  const Stamped stamped = activityStamped(a, threads, keyRefs(keys));
  for (size_t i = 0; i < stamped.size(); ++i) threads[i] = stamped[i].second;
  return threads;
}

std::vector<const core::Thread*> recentThreads(App& a) {
  std::vector<const core::Thread*> out;
  for (const core::Thread* t : activityOrdered(a, sortedThreads(a))) {
    if (out.size() >= kRecentLimit) break;
    if (matchesSidebarThread(a, *t)) out.push_back(t);
  }
  return out;
}

// [SECTION] Entries

std::vector<sidebarListEntry> sidebarEntries(App& a, const sidebarGroups& g) {
  // A finished rename clears the key from its task, under App's lock.
  std::string rename_key;
  {
    std::lock_guard lock(a.mu);
    rename_key = a.renameKey;
  }
  std::vector<sidebarListEntry> out;
  // A row a dialogue and a few a group, the sections' and the recent section's.
  size_t rows = g.pinned.size() + 3 * g.groups.size() + kRecentLimit + 16;
  for (const projectGroup& grp : g.groups) rows += grp.threads.size();
  out.reserve(rows);
  appendListHead(a, rename_key, out, g);
  out.push_back({"header", nullptr, nullptr, kTitleRecent});
  if (!isCollapsed(a, kSectionRecent)) {
    KeyedThreads sorted;
    sortedKeyed(a, sorted);
    Stamped activity =
        activityStamped(a, *sorted.threads, *sorted.keys, sorted.facts != nullptr ? &sorted.facts->stamps : nullptr);
    const size_t from = out.size();
    appendRecentEntries(a, rename_key, out, activity);
    if (SidebarListCache* c = sideOf(a).building) {
      c->activity = std::move(activity);
      c->recentShown = true;
      c->recentFrom = from;
    }
  }
  out.push_back({"newchatspace"});
  return out;
}

namespace {

// The entries before the recent section's header: the answer row, the pinned
// section and the project groups.
void appendListHead(App& a, const std::string& rename_key, std::vector<sidebarListEntry>& out,
                    const sidebarGroups& g) {
  out.push_back({"respond"});
  if (!g.pinned.empty()) {
    out.push_back({"header", nullptr, nullptr, kTitlePinned});
    if (!isCollapsed(a, kSectionPinned)) {
      for (const core::Thread* t : g.pinned) appendThreadEntries(a, rename_key, out, t, false);
    }
  }
  out.push_back({"header", nullptr, nullptr, kTitleProjects});
  if (!isCollapsed(a, kSectionProjects)) {
    for (const projectGroup& grp : g.groups) {
      const std::string key = grp.Key();
      out.push_back({"project", &grp});
      if (a.projRenameKey == key) {
        out.push_back({"projrename", &grp});
      } else if (a.projMenuKey == key) {
        out.push_back({"projmenu", &grp});
      }
      if (isCollapsed(a, key)) continue;
      if (grp.threads.empty()) out.push_back({"empty", &grp});
      for (const core::Thread* t : grp.threads) appendThreadEntries(a, rename_key, out, t, false);
    }
  }
  if (g.groups.empty() && a.core.state.Servers.empty()) out.push_back({"noservers"});
}

}  // namespace

bool entryKeyIs(const sidebarListEntry& e, std::string_view key) {
  if (key.size() <= e.kind.size() || key.substr(0, e.kind.size()) != e.kind || key[e.kind.size()] != ':') return false;
  const std::string_view rest = key.substr(e.kind.size() + 1);
  if (e.thread != nullptr) return rest == e.thread->Key();
  if (e.group != nullptr) return rest == e.group->Key();
  return rest == e.title;
}

// [SECTION] The cached list model

SidebarListCache::Inputs sidebarListInputs(App& a, std::string rename_key) {
  SidebarState& side = sideOf(a);
  const core::Core& c = a.core;
  SidebarListCache::Inputs in;
  in.rev = c.Rev.load(std::memory_order_relaxed);  // changed() counts under Mu, which the frame holds
  in.threads = c.Threads.size();
  in.archived = c.Archived.size();
  in.requests = c.Requests.size();
  in.pinned = c.state.Pinned.size();
  in.hidden = c.state.Hidden.size();
  in.servers = c.state.Servers.size();
  in.order = c.state.Settings.ProjectOrder.size();
  in.listing = listingServers(a).size();
  in.serverFilter = a.serverFilter;
  in.statusFilter = side.statusFilter;
  in.queryRevision = side.search.text_revision();
  in.handoffLinks = runtimeHandoffLinksRevision(a);
  if (!TrimSpace(side.search.Text()).empty()) in.projectNames = c.ProjectNamesRev;
  in.collapsed = a.collapsed;
  in.renameKey = std::move(rename_key);
  in.threadMenuKey = a.threadMenuKey;
  in.projRenameKey = a.projRenameKey;
  in.projMenuKey = a.projMenuKey;
  in.threadMenuRecent = side.threadMenuRecent;
  in.renameRecent = side.renameRecent;
  return in;
}

namespace {

// The index of the entry of t (kind "thread") before the recent section, and
// how many entries it has there (a rename or menu row follows it); npos when
// it has none.
std::pair<size_t, size_t> threadEntries(const SidebarListCache& c, const core::Thread* t) {
  const size_t end = c.recentShown ? c.recentFrom : c.entries.size();
  for (size_t i = 0; i < end; ++i) {
    const sidebarListEntry& e = c.entries[i];
    if (e.thread != t || e.kind != "thread") continue;
    size_t n = 1;
    if (i + 1 < end && c.entries[i + 1].thread == t) ++n;
    return {i, n};
  }
  return {std::string::npos, 0};
}

// Up to this many dialogues that come, go or move, their rows move one by
// one; past it the rows before the recent section are made again in one pass
// from the updated groups, as they are when a group comes, goes or turns
// empty.
constexpr size_t kFewChanged = 16;
// Past this many noted dialogues the model is made again: each one still
// costs a search of its group.
constexpr size_t kManyChanged = 256;

// Whether a full making lists the group of a server's project with no
// dialogue in it.
bool listedEmpty(App& a, const projectGroup& g) {
  SidebarState& side = sideOf(a);
  if (!TrimSpace(side.search.Text()).empty() || !side.statusFilter.empty()) return false;
  if (!a.serverFilter.empty() && g.serverID != a.serverFilter) return false;
  const core::Server* s = serverOf(a, g.serverID);
  if (s == nullptr || g.path == s->GeneralPath || a.core.ProjectExcluded(g.serverID, g.path)) return false;
  return std::find(s->Projects.begin(), s->Projects.end(), g.path) != s->Projects.end();
}

// Where a full making puts a group: those the stored order holds by their
// place in it, then the others as it meets them: by the rank of their first
// dialogue, then the empty projects of the servers in the servers' order.
struct GroupPlace {
  int tier = 0;
  int64_t first = 0;
  size_t second = 0;
  auto operator<=>(const GroupPlace&) const = default;
};

// Puts the groups in the order a full making gives them, with their counts;
// true when they moved (the rows that point at them are then stale), nullopt
// when a first dialogue has no rank. unsaved tells whether the stored order
// misses some of them.
std::optional<bool> settleGroups(App& a, SidebarListCache& c, const std::unordered_map<std::string, size_t>& order,
                                 const SidebarState::RowMarks& marks,
                                 bool& unsaved) {
  std::vector<projectGroup>& all = c.groups.groups;
  std::vector<GroupPlace> places;
  places.reserve(all.size());
  unsaved = false;
  const std::vector<core::Server>& servers = a.core.state.Servers;
  for (const projectGroup& g : all) {
    if (auto o = order.find(g.Key()); o != order.end()) {
      places.push_back({0, 0, o->second});
      continue;
    }
    unsaved = true;
    if (!g.threads.empty()) {
      const SidebarState::RowMarks::Entry* r = marks.find(g.threads.front()->Key());
      if (r == nullptr || !r->mark.ranked) return std::nullopt;
      places.push_back({1, r->mark.rank, 0});
      continue;
    }
    GroupPlace empty{3, 0, 0};
    for (size_t i = 0; i < servers.size() && empty.tier == 3; ++i) {
      if (servers[i].ID != g.serverID) continue;
      const auto& paths = servers[i].Projects;
      empty = {2, int64_t(i), size_t(std::find(paths.begin(), paths.end(), g.path) - paths.begin())};
    }
    places.push_back(empty);
  }
  if (std::is_sorted(places.begin(), places.end())) return false;
  std::vector<size_t> by(all.size());
  for (size_t i = 0; i < by.size(); ++i) by[i] = i;
  std::stable_sort(by.begin(), by.end(), [&](size_t x, size_t y) { return places[x] < places[y]; });
  std::vector<projectGroup> now;
  now.reserve(all.size());
  std::vector<size_t> moved(all.size());
  for (size_t i : by) {
    moved[i] = now.size();
    now.push_back(std::move(all[i]));
  }
  std::unordered_map<const projectGroup*, SidebarListCache::GroupCounts> counts;
  for (auto& [g, n] : c.counts) counts.emplace(&now[moved[size_t(g - all.data())]], std::move(n));
  all = std::move(now);
  c.counts = std::move(counts);
  return true;
}

// The few dialogues an update names, looked up on every entry of the time
// and activity orders: sorted addresses, searched without hashing.
class DialogueSet {
 public:
  void add(const core::Thread* t) {
    if (t != nullptr) v_.push_back(t);
  }
  void seal() {
    std::sort(v_.begin(), v_.end(), std::less<const core::Thread*>());
    v_.erase(std::unique(v_.begin(), v_.end()), v_.end());
  }
  bool empty() const { return v_.empty(); }
  bool contains(const core::Thread* t) const {
    if (v_.size() <= kLinear) return std::find(v_.begin(), v_.end(), t) != v_.end();
    return std::binary_search(v_.begin(), v_.end(), t, std::less<const core::Thread*>());
  }

 private:
  // Up to this many, a plain look at each beats a search.
  static constexpr size_t kLinear = 8;
  std::vector<const core::Thread*> v_;
};

// Updates the model for changes that touched the dialogues of keys alone,
// as making it again would: their places in the time order and the activity
// order, the recent section, their groups and the counts of those, and a
// dialogue that entered or left the model or moved between the pinned
// section, groups and filters, or into a hidden project, and the order of
// the groups. False, with the model untouched, when the model cannot tell
// what a full making would list; the model is then made again.
bool updateInPlace(App& a, SidebarListCache& c, std::vector<std::string> keys, const std::string& rename_key,
                   const SidebarListCache::Inputs& in) {
  SidebarState& side = sideOf(a);
  const core::Core& core = a.core;
  // While a list read is under way its new dialogues are placed unranked.
  if (in.listing > 0) return false;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.size() > kManyChanged) return false;
  if (!c.byKeyFilled) {
    c.byKey.reserve(c.madeKeys.size());
    for (size_t i = 0; i < c.madeKeys.size(); ++i) c.byKey.emplace(*c.madeKeys[i], c.sorted[i]);
    c.madeKeys = {};
    c.byKeyFilled = true;
  }
  bool batch = false;
  struct Changed {
    const std::string* key;
    const core::Thread* t;    // now; null once it left the model
    const core::Thread* was;  // in the list model; null when it entered
    bool claude = false;      // outside the core's map: it keeps its place in the time order
    // Its place before and now: the pinned section, a group, or none.
    bool fromPinned = false, pinned = false;
    projectGroup* fromGroup = nullptr;
    projectGroup* group = nullptr;
    std::string newGroup;  // the folder of a group it brings, with group null
    bool moves() const {
      return was != nullptr && t != nullptr && (fromPinned != pinned || fromGroup != group || !newGroup.empty());
    }
    bool leaves() const { return was != nullptr && (t == nullptr || moves()); }
    bool enters() const { return t != nullptr && (was == nullptr || moves()); }
  };
  std::vector<Changed> changed;
  size_t entered = 0, left = 0;
  std::unordered_set<std::string> pins(core.state.Pinned.begin(), core.state.Pinned.end());
  // Pins turn only for the dialogues noted.
  auto noted = [&](const std::string& key) { return std::binary_search(keys.begin(), keys.end(), key); };
  for (const std::string& key : pins) {
    if (!c.pins.contains(key) && !noted(key)) return false;
  }
  for (const std::string& key : c.pins) {
    if (!pins.contains(key) && !noted(key)) return false;
  }
  // The places of the stored project order: groups are ordered by it, those
  // it does not hold after them in the order a full making meets them.
  std::unordered_map<std::string, size_t> order;
  for (size_t i = 0; i < core.state.Settings.ProjectOrder.size(); ++i) order[core.state.Settings.ProjectOrder[i]] = i;
  auto groupOf = [&](const core::Thread* t) -> projectGroup* {
    const std::string folder = threadFolder(*t);
    for (projectGroup& g : c.groups.groups) {
      if (g.serverID == t->ServerID && g.path == folder) return &g;
    }
    return nullptr;
  };
  auto holds = [](const std::vector<const core::Thread*>& v, const core::Thread* t) {
    return std::find(v.begin(), v.end(), t) != v.end();
  };
  auto hiddenProject = [&](const core::Thread* t) {
    if (core.state.Hidden.empty()) return false;
    const std::string project = core::ProjectKey(t->ServerID, threadFolder(*t));
    return std::find(core.state.Hidden.begin(), core.state.Hidden.end(), project) != core.state.Hidden.end();
  };
  std::vector<const core::Thread*> claudeNav;  // read on the first Claude dialogue noted
  std::vector<std::pair<const std::string*, bool>> hiding;  // keys that enter or leave hidden
  for (const std::string& key : keys) {
    auto it = core.Threads.find(key);
    const core::Thread* t = it != core.Threads.end() ? &it->second : nullptr;
    auto b = c.byKey.find(key);
    const core::Thread* was = b != c.byKey.end() ? b->second : nullptr;
    const bool claude = t == nullptr && core::IsClaudeKey(key);
    if (claude) {
      // Its entry is made anew with each change of the Claude sessions, a
      // change of no single dialogue: a note of it turns its pin alone.
      if (was != nullptr && claudeNav.empty()) claudeNav = core.ClaudeNavigationLocked("");
      if (was != nullptr && std::find(claudeNav.begin(), claudeNav.end(), was) == claudeNav.end()) return false;
      t = was;
    }
    // In the map before though not in the model: in a hidden project.
    const bool wasHidden = !claude && c.hidden.contains(key);
    // Neither in the core's map nor in the model (a pin of a dialogue not
    // listed yet, or one that came and went): nothing to list.
    if (t == nullptr && was == nullptr) {
      if (wasHidden) {
        ++left;
        hiding.emplace_back(&key, false);
      }
      continue;
    }
    if (t != nullptr && was != nullptr && t != was) return false;
    // Dialogues of hidden projects are not in the time order at all: one
    // that moves into one leaves the model, though it stays in the map.
    bool hides = false;
    if (!claude && t != nullptr && hiddenProject(t)) {
      if (!wasHidden) hiding.emplace_back(&key, true);
      if (was == nullptr) {
        if (!wasHidden) ++entered;
        continue;
      }
      hides = true;
      t = nullptr;
    } else if (wasHidden) {
      hiding.emplace_back(&key, false);
    }
    Changed ch{&key, t, was, claude};
    if (was != nullptr) {
      // Its place before, found by address alone: it may be gone. One that
      // stays is most often in the group of its folder.
      ch.fromPinned = holds(c.groups.pinned, was);
      projectGroup* same = !ch.fromPinned && t != nullptr ? groupOf(t) : nullptr;
      if (same != nullptr && holds(same->threads, was)) {
        ch.fromGroup = same;
      } else if (!ch.fromPinned) {
        for (projectGroup& g : c.groups.groups) {
          if (&g != same && holds(g.threads, was)) ch.fromGroup = &g;
        }
      }
    }
    if (t != nullptr) {
      const bool listed = matchesSidebarThread(a, *t);
      ch.pinned = listed && !pins.empty() && pins.contains(key);
      ch.group = listed && !ch.pinned ? groupOf(t) : nullptr;
      if (listed && !ch.pinned && ch.group == nullptr) ch.newGroup = threadFolder(*t);
      if (was == nullptr && !wasHidden) ++entered;
    } else if (!hides) {
      ++left;
    }
    changed.push_back(std::move(ch));
  }
  // Groups that turn empty or stop being empty, or come or go: the rows are
  // made again.
  std::unordered_map<const void*, size_t> leaving;
  for (const Changed& ch : changed) {
    if (ch.leaves() && ch.fromGroup != nullptr) ++leaving[ch.fromGroup];
  }
  size_t moving = 0;
  for (const Changed& ch : changed) {
    if (ch.leaves() || ch.enters()) ++moving;
  }
  if (moving > kFewChanged) batch = true;
  for (const Changed& ch : changed) {
    if (!ch.newGroup.empty() && ch.enters()) batch = true;
    if (ch.enters() && ch.group != nullptr && ch.group->threads.empty()) batch = true;
    if (ch.leaves() && ch.fromGroup != nullptr && ch.fromGroup->threads.size() <= leaving[ch.fromGroup]) batch = true;
  }
  // Entries before the pinned section's: the answer row.
  constexpr size_t kPinnedHeader = 1;
  auto pinnedHeader = [&] {
    return c.entries.size() > kPinnedHeader && c.entries[kPinnedHeader].kind == "header" &&
           c.entries[kPinnedHeader].title == kTitlePinned;
  };
  if (!c.groups.pinned.empty() && !pinnedHeader()) return false;
  // Dialogues that came or went with no note make it again.
  if (in.threads + left != c.inputs.threads + entered) return false;
  if (left == 0 && (in.archived != c.inputs.archived || in.requests != c.inputs.requests)) return false;
  for (const auto& [key, hides] : hiding) {
    if (hides) {
      c.hidden.insert(*key);
    } else {
      c.hidden.erase(*key);
    }
  }

  c.kinds = pendingRequestKinds(a);
  const auto* kinds_before = std::exchange(side.requestKinds, &c.kinds);
  DialogueSet touched;  // by both addresses
  for (const Changed& ch : changed) {
    touched.add(ch.t);
    touched.add(ch.was);
  }
  touched.seal();

  // The groups a dialogue brings, each in its place by the stored order
  // (before the groups it does not hold; one it does not hold after them,
  // placed among them below); the addresses of the groups are carried over.
  for (Changed& ch : changed) {
    if (ch.newGroup.empty() || !ch.enters()) continue;
    if (projectGroup* g = groupOf(ch.t)) {  // brought by one before it
      ch.group = g;
      ch.newGroup.clear();
      continue;
    }
    std::vector<projectGroup>& all = c.groups.groups;
    auto stored = order.find(core::ProjectKey(ch.t->ServerID, ch.newGroup));
    const size_t mine = stored != order.end() ? stored->second : size_t(-1);
    size_t at = 0;
    while (at < all.size()) {
      auto o = order.find(all[at].Key());
      if (o == order.end() || o->second > mine) break;
      ++at;
    }
    // Places before the insertion, addresses after it.
    constexpr size_t kNone = size_t(-1);
    auto placeOf = [&](const projectGroup* g) { return g == nullptr ? kNone : size_t(g - all.data()); };
    std::vector<std::pair<size_t, size_t>> places;
    for (const Changed& other : changed) places.emplace_back(placeOf(other.fromGroup), placeOf(other.group));
    std::vector<std::pair<size_t, SidebarListCache::GroupCounts>> counts;
    for (auto& [g, n] : c.counts) counts.emplace_back(placeOf(g), std::move(n));
    all.insert(all.begin() + std::ptrdiff_t(at), projectGroup{std::string(ch.t->ServerID.view()), ch.newGroup, {}});
    auto groupAt = [&](size_t i) { return i == kNone ? nullptr : &all[i >= at ? i + 1 : i]; };
    for (size_t k = 0; k < changed.size(); ++k) {
      changed[k].fromGroup = groupAt(places[k].first);
      changed[k].group = groupAt(places[k].second);
    }
    c.counts.clear();
    for (auto& [i, n] : counts) c.counts.emplace(groupAt(i), std::move(n));
    ch.group = &all[at];
    ch.newGroup.clear();
  }

  // The time order: newest first, ties in the order of the core's map, the
  // dialogues outside it after (those keep their places). Each one placed
  // is found in the order without the others, then all are put in at once.
  auto inMap = [&](const core::Thread* t) {
    auto it = core.Threads.find(t->Key());
    return it != core.Threads.end() && &it->second == t;
  };
  DialogueSet resorted;  // by both addresses; one that left may be gone
  for (const Changed& ch : changed) {
    if (ch.claude) continue;
    resorted.add(ch.t);
    resorted.add(ch.was);
  }
  resorted.seal();
  if (changed.size() > kFewChanged) {
    if (!resorted.empty()) std::erase_if(c.sorted, [&](const core::Thread* t) { return resorted.contains(t); });
  } else {
    // Few: each is taken out where its time places it, found by a search
    // (or, when its time moved, by a look at the addresses). Those no
    // longer in the map first, by address alone: the search reads the
    // records it passes.
    auto take = [&](const core::Thread* t, bool alive) {
      auto at = c.sorted.end();
      if (alive) {
        const int64_t when = t->Data.UpdatedAt();
        at = std::partition_point(c.sorted.begin(), c.sorted.end(),
                                  [&](const core::Thread* x) { return x->Data.UpdatedAt() > when; });
        while (at != c.sorted.end() && *at != t && (*at)->Data.UpdatedAt() == when) ++at;
        if (at != c.sorted.end() && *at != t) at = c.sorted.end();
      }
      if (at == c.sorted.end()) at = std::find(c.sorted.begin(), c.sorted.end(), t);
      if (at != c.sorted.end()) c.sorted.erase(at);
    };
    for (const Changed& ch : changed) {
      if (!ch.claude && ch.was != nullptr && ch.t == nullptr) take(ch.was, false);
    }
    for (const Changed& ch : changed) {
      if (!ch.claude && ch.was != nullptr && ch.t != nullptr) take(ch.t, true);
    }
  }
  struct Placed {
    size_t at;  // in the order without the ones placed
    int64_t updated;
    const Changed* ch;
  };
  std::vector<Placed> placed;
  for (const Changed& ch : changed) {
    if (ch.t == nullptr || ch.claude) continue;
    const int64_t at = ch.t->Data.UpdatedAt();
    auto pos = std::partition_point(c.sorted.begin(), c.sorted.end(), [&](const core::Thread* x) {
      const int64_t x_at = x->Data.UpdatedAt();
      if (x_at != at) return x_at > at;
      return inMap(x) && x->Key() < *ch.key;
    });
    placed.push_back({size_t(pos - c.sorted.begin()), at, &ch});
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) {
    if (x.at != y.at) return x.at < y.at;
    if (x.updated != y.updated) return x.updated > y.updated;
    return *x.ch->key < *y.ch->key;
  });
  // Where each one placed is now in the time order.
  std::unordered_map<const core::Thread*, size_t> placeNow;
  if (!placed.empty() && placed.size() <= kFewChanged) {
    // In place, the last first: the j-th of them ends j places past where it was found.
    for (size_t j = 0; j < placed.size(); ++j) placeNow.emplace(placed[j].ch->t, placed[j].at + j);
    for (size_t j = placed.size(); j-- > 0;) {
      c.sorted.insert(c.sorted.begin() + std::ptrdiff_t(placed[j].at), placed[j].ch->t);
    }
  } else if (!placed.empty()) {
    std::vector<const core::Thread*> merged;
    merged.reserve(c.sorted.size() + placed.size());
    size_t from = 0;
    for (const Placed& p : placed) {
      merged.insert(merged.end(), c.sorted.begin() + std::ptrdiff_t(from), c.sorted.begin() + std::ptrdiff_t(p.at));
      from = p.at;
      placeNow.emplace(p.ch->t, merged.size());
      merged.push_back(p.ch->t);
    }
    merged.insert(merged.end(), c.sorted.begin() + std::ptrdiff_t(from), c.sorted.end());
    c.sorted = std::move(merged);
  }
  auto sortedPlace = [&](const core::Thread* t) {
    if (auto it = placeNow.find(t); it != placeNow.end()) return it->second;
    return size_t(std::find(c.sorted.begin(), c.sorted.end(), t) - c.sorted.begin());
  };

  // Entries and counts of the dialogues that left, then of those that came.
  auto& marks = side.rowMarks;
  side.ranksMade = true;
  auto shiftRecent = [&](ptrdiff_t n) {
    if (c.recentShown) c.recentFrom = size_t(ptrdiff_t(c.recentFrom) + n);
  };
  for (const Changed& ch : changed) {
    if (!ch.leaves()) continue;
    if (ch.t == nullptr) {
      c.byKey.erase(*ch.key);
      if (c.recentShown) {
        // As the recent section forgets a dialogue that is gone.
        if (auto* m = marks.find(*ch.key)) unstamp(side, m->mark);
      }
    }
    if (ch.fromPinned || ch.fromGroup != nullptr) {
      std::vector<const core::Thread*>& list = ch.fromPinned ? c.groups.pinned : ch.fromGroup->threads;
      const size_t i = size_t(std::find(list.begin(), list.end(), ch.was) - list.begin());
      if (ch.fromGroup != nullptr) {
        if (auto it = c.counts.find(ch.fromGroup); it != c.counts.end()) {
          countColor(a.th.p, it->second.n, it->second.colors.at(i), -1);
          it->second.colors.erase(it->second.colors.begin() + std::ptrdiff_t(i));
        }
      }
      list.erase(list.begin() + std::ptrdiff_t(i));
    }
    if (batch) continue;
    const auto [at, n] = threadEntries(c, ch.was);
    if (at != std::string::npos) {
      c.entries.erase(c.entries.begin() + std::ptrdiff_t(at), c.entries.begin() + std::ptrdiff_t(at + n));
      shiftRecent(-ptrdiff_t(n));
    }
  }
  // The pinned section's header goes with its last dialogue.
  if (!batch && c.groups.pinned.empty() && pinnedHeader()) {
    c.entries.erase(c.entries.begin() + kPinnedHeader);
    shiftRecent(-1);
  }
  // New dialogues rank above all others, in the order a full making would
  // meet them (from the end of the time order); one that moves keeps its rank.
  std::vector<const Changed*> fresh;
  for (const Changed& ch : changed) {
    if (ch.enters()) fresh.push_back(&ch);
  }
  std::vector<std::pair<size_t, const Changed*>> byPlace;
  for (const Changed* ch : fresh) byPlace.emplace_back(sortedPlace(ch->t), ch);
  std::sort(byPlace.begin(), byPlace.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (const auto& [at, ch] : byPlace) {
    SidebarState::RowMark& m = marks.get(*ch->key).mark;
    if (!m.ranked) m.rank = side.sidebarNextRank--, m.ranked = true;
  }
  for (const Changed* ch : fresh) {
    c.byKey.emplace(*ch->key, ch->t);
    if (!ch->pinned && ch->group == nullptr) continue;
    std::vector<const core::Thread*>& list = ch->pinned ? c.groups.pinned : ch->group->threads;
    const int64_t mine = marks.find(*ch->key)->mark.rank;
    auto pos = std::partition_point(list.begin(), list.end(), [&](const core::Thread* x) {
      const SidebarState::RowMarks::Entry* r = marks.find(x->Key());
      return r != nullptr && r->mark.ranked && r->mark.rank < mine;
    });
    const size_t i = size_t(pos - list.begin());
    // Its entries go before the next dialogue's, or after the one before it.
    const bool shown = !batch && (ch->pinned ? !isCollapsed(a, kSectionPinned)
                                             : !isCollapsed(a, kSectionProjects) && !isCollapsed(a, ch->group->Key()));
    if (!batch && ch->pinned && list.empty()) {
      // The first pinned dialogue brings its section's header.
      c.entries.insert(c.entries.begin() + kPinnedHeader, {"header", nullptr, nullptr, kTitlePinned});
      shiftRecent(+1);
    }
    size_t at = std::string::npos;
    if (shown) {
      if (list.empty()) {
        at = kPinnedHeader + 1;
      } else if (i < list.size()) {
        at = threadEntries(c, list[i]).first;
      } else {
        const auto [prev, n] = threadEntries(c, list[i - 1]);
        if (prev != std::string::npos) at = prev + n;
      }
      if (at == std::string::npos) {
        side.requestKinds = kinds_before;
        c.valid = false;  // not where the model says: made again
        return false;
      }
    }
    list.insert(pos, ch->t);
    if (ch->group != nullptr) {
      if (auto it = c.counts.find(ch->group); it != c.counts.end()) {
        const Color now = threadStatus(a, *ch->t).first;
        countColor(a.th.p, it->second.n, now, +1);
        it->second.colors.insert(it->second.colors.begin() + std::ptrdiff_t(i), now);
      }
    }
    if (shown) {
      std::vector<sidebarListEntry> rows;
      appendThreadEntries(a, rename_key, rows, ch->t, false);
      c.entries.insert(c.entries.begin() + std::ptrdiff_t(at), rows.begin(), rows.end());
      shiftRecent(ptrdiff_t(rows.size()));
    }
  }
  for (const Changed& ch : changed) {
    if (ch.group == nullptr || ch.t == nullptr || ch.was == nullptr || ch.moves()) continue;
    auto it = c.counts.find(ch.group);
    if (it == c.counts.end()) continue;
    const size_t i = size_t(std::find(ch.group->threads.begin(), ch.group->threads.end(), ch.t) - ch.group->threads.begin());
    Color& was = it->second.colors.at(i);
    const Color now = threadStatus(a, *ch.t).first;
    countColor(a.th.p, it->second.n, was, -1);
    countColor(a.th.p, it->second.n, now, +1);
    was = now;
  }

  // Rows of the groups before the recent section, made again in one pass
  // when many moved or the groups changed.
  bool remake = batch;
  if (batch) {
    // Groups left empty go unless a full making lists them empty.
    std::vector<projectGroup>& all = c.groups.groups;
    std::vector<char> keep(all.size(), 1);
    bool drops = false;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].threads.empty() && !listedEmpty(a, all[i])) keep[i] = 0, drops = true;
    }
    if (drops) {
      std::vector<std::pair<size_t, SidebarListCache::GroupCounts>> counts;
      for (auto& [g, n] : c.counts) counts.emplace_back(size_t(g - all.data()), std::move(n));
      std::vector<size_t> now(all.size());
      size_t n = 0;
      for (size_t i = 0; i < all.size(); ++i) {
        now[i] = n;
        if (keep[i]) {
          if (n != i) all[n] = std::move(all[i]);
          ++n;
        }
      }
      all.resize(n);
      c.counts.clear();
      for (auto& [i, g] : counts) {
        if (keep[i]) c.counts.emplace(&all[now[i]], std::move(g));
      }
    }
  }
  // A group the stored order does not hold moves with its first dialogue,
  // or to the empty projects once it has none.
  bool unsaved = false;
  const std::optional<bool> moved = settleGroups(a, c, order, marks, unsaved);
  if (!moved) {
    side.requestKinds = kinds_before;
    c.valid = false;
    return false;
  }
  if (*moved) remake = true;
  if (unsaved) {
    std::vector<std::string> groupKeys;
    groupKeys.reserve(c.groups.groups.size());
    for (const projectGroup& g : c.groups.groups) groupKeys.push_back(g.Key());
    storeProjectKeys(a, std::move(groupKeys));
  }
  if (remake) {
    // The rows before the recent section, made again from the groups.
    std::vector<sidebarListEntry> head;
    head.reserve(c.entries.size() + changed.size());
    appendListHead(a, rename_key, head, c.groups);
    head.push_back({"header", nullptr, nullptr, kTitleRecent});
    if (c.recentShown) {
      c.recentFrom = head.size();
    } else {
      head.push_back({"newchatspace"});
    }
    c.entries = std::move(head);
  }

  if (c.recentShown) {
    // The activity order: newest stamp first, ties in the time order. Each
    // one is placed in the order without the others, then all go in at once.
    if (changed.size() > kFewChanged) {
      if (!touched.empty()) std::erase_if(c.activity, [&](const auto& e) { return touched.contains(e.second); });
    } else {
      // Few: each is taken out at the stamp its mark holds, found by a
      // search (or by a look at the addresses when that stamp moved).
      for (const Changed& ch : changed) {
        if (ch.was == nullptr) continue;  // not in the model before
        auto at = c.activity.end();
        if (const auto* m = marks.find(*ch.key); m != nullptr && m->mark.stamped) {
          const int64_t stamp = m->mark.stamp;
          at = std::partition_point(c.activity.begin(), c.activity.end(),
                                    [&](const auto& e) { return e.first > stamp; });
          while (at != c.activity.end() && at->second != ch.was && at->first == stamp) ++at;
          if (at != c.activity.end() && at->second != ch.was) at = c.activity.end();
        }
        if (at == c.activity.end()) {
          at = std::find_if(c.activity.begin(), c.activity.end(), [&](const auto& e) { return e.second == ch.was; });
        }
        if (at != c.activity.end()) c.activity.erase(at);
      }
    }
    std::unordered_map<const core::Thread*, size_t> place;  // in the time order, made on a wide tie
    auto placeOf = [&](const core::Thread* t) {
      if (!place.empty()) return place.at(t);
      return sortedPlace(t);
    };
    struct Stamp {
      size_t at;
      int64_t stamp;
      size_t place;
      const core::Thread* t;
    };
    std::vector<Stamp> stamps;
    for (const Changed& ch : changed) {
      if (ch.t == nullptr) continue;
      const int64_t stamp = activityStamp(side, *ch.t, *ch.key);
      auto lo = std::partition_point(c.activity.begin(), c.activity.end(),
                                     [&](const auto& e) { return e.first > stamp; });
      auto hi = std::partition_point(lo, c.activity.end(), [&](const auto& e) { return e.first == stamp; });
      if (hi - lo > 8 && place.empty()) {
        for (size_t i = 0; i < c.sorted.size(); ++i) place.emplace(c.sorted[i], i);
      }
      const size_t mine = placeOf(ch.t);
      if (lo != hi) lo = std::partition_point(lo, hi, [&](const auto& e) { return placeOf(e.second) < mine; });
      stamps.push_back({size_t(lo - c.activity.begin()), stamp, mine, ch.t});
    }
    std::sort(stamps.begin(), stamps.end(), [](const Stamp& x, const Stamp& y) {
      if (x.at != y.at) return x.at < y.at;
      if (x.stamp != y.stamp) return x.stamp > y.stamp;
      return x.place < y.place;
    });
    if (!stamps.empty() && stamps.size() <= kFewChanged) {
      for (size_t j = stamps.size(); j-- > 0;) {
        c.activity.insert(c.activity.begin() + std::ptrdiff_t(stamps[j].at), {stamps[j].stamp, stamps[j].t});
      }
    } else if (!stamps.empty()) {
      Stamped merged;
      merged.reserve(c.activity.size() + stamps.size());
      size_t from = 0;
      for (const Stamp& s : stamps) {
        merged.insert(merged.end(), c.activity.begin() + std::ptrdiff_t(from), c.activity.begin() + std::ptrdiff_t(s.at));
        from = s.at;
        merged.emplace_back(s.stamp, s.t);
      }
      merged.insert(merged.end(), c.activity.begin() + std::ptrdiff_t(from), c.activity.end());
      c.activity = std::move(merged);
    }
    c.entries.resize(c.recentFrom);
    appendRecentEntries(a, rename_key, c.entries, c.activity);
    c.entries.push_back({"newchatspace"});
  }
  side.requestKinds = kinds_before;
  c.pins = std::move(pins);
  return true;
}

// The counts of every group of a model just made, with the colour of each of
// its dialogues. Only a few dialogues have a status that their running alone
// does not tell (a pending request, approval or desktop session, a turn in
// their history, an unread mark): their statuses are read; the others are
// running or done, as the store's facts tell without their records.
void countGroups(App& a, SidebarListCache& c, const SidebarState::SortedFacts& facts) {
  const core::Core& core = a.core;
  const Palette& p = a.th.p;
  std::vector<std::pair<const core::Thread*, Color>> told;
  auto note = [&](const std::string& key) {
    if (auto it = core.Threads.find(key); it != core.Threads.end()) told.emplace_back(&it->second, Color{});
  };
  for (const auto& [key, kind] : c.kinds) note(key);
  for (const auto& s : core.PendingGUISessions()) note(core.dialogueKeyLocked(s->ServerID, s->Session.ThreadID));
  for (const core::ExecutorApproval* ap : core.PendingExecutorApprovals()) {
    note(core.dialogueKeyLocked(ap->ServerID, ap->Job.ThreadID));
  }
  for (const auto& [key, h] : core.Histories) {
    if (!h.Turns.empty()) note(key);
  }
  for (const auto& [key, unread] : core.Unread) {
    if (unread) note(key);
  }
  auto byRecord = [](const auto& x, const auto& y) { return std::less<const core::Thread*>()(x.first, y.first); };
  std::sort(told.begin(), told.end(), byRecord);
  told.erase(std::unique(told.begin(), told.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
             told.end());
  for (auto& [t, color] : told) color = threadStatus(a, *t).first;
  auto toldOf = [&](const core::Thread* t) -> const Color* {
    auto it = std::lower_bound(told.begin(), told.end(), std::pair<const core::Thread*, Color>{t, Color{}}, byRecord);
    return it != told.end() && it->first == t ? &it->second : nullptr;
  };
  c.counts.clear();
  const std::vector<std::vector<uint32_t>>& members = facts.groupMembers;
  for (size_t gi = 0; gi < c.groups.groups.size(); ++gi) {
    const projectGroup& g = c.groups.groups[gi];
    const std::vector<uint32_t>* places = gi < members.size() ? &members[gi] : nullptr;
    if (places != nullptr && places->size() != g.threads.size()) places = nullptr;
    SidebarListCache::GroupCounts n;
    n.colors.reserve(g.threads.size());
    for (size_t i = 0; i < g.threads.size(); ++i) {
      const core::Thread* t = g.threads[i];
      const uint32_t at = places != nullptr ? (*places)[i] : 0;
      const bool stored = places != nullptr && facts.store[at] != nullptr;
      Color color = p.Muted;
      if (!stored && t->Runtime == core::kClaudeRuntime) {
        color = threadStatus(a, *t).first;
      } else {
        color = (stored ? facts.active[at] != 0 : t->Data.Active()) ? p.Link : p.Muted;
        if (!told.empty()) {
          if (const Color* known = toldOf(t)) color = *known;
        }
      }
      n.colors.push_back(color);
      countColor(p, n.n, color, +1);
    }
    c.counts.emplace(&g, std::move(n));
  }
}

// A list of this many rows, made again, hands the blocks it let go of back
// to the system once no remaking has come for kReleaseAfterRemake: each
// remaking frees as many again.
constexpr size_t kReleaseAfterRows = 1'000;
constexpr Duration kReleaseAfterRemake = std::chrono::seconds(2);

void releaseOnceRemakesStop(SidebarListCache& c, Clock& clock) {
  if (c.release) {
    c.release->Reset(kReleaseAfterRemake);
    return;
  }
  c.release = clock.AfterFunc(kReleaseAfterRemake, [] { platform::ReleaseFreedMemory(); });
}

}  // namespace

const SidebarListCache& sidebarListModel(App& a) {
  SidebarState& side = sideOf(a);
  std::string rename_key;
  {
    std::lock_guard lock(a.mu);
    rename_key = a.renameKey;
  }
  SidebarListCache::Inputs in = sidebarListInputs(a, std::move(rename_key));
  if (!side.listCache) side.listCache = std::make_shared<SidebarListCache>();
  SidebarListCache& c = *side.listCache;
  if (c.valid && c.inputs == in) return c;
  if (c.valid) {
    // Only the core's revision moved, by changes to single dialogues: the
    // model is updated for them.
    SidebarListCache::Inputs same = in;
    same.rev = c.inputs.rev;
    std::vector<std::string> keys;
    same.threads = c.inputs.threads;  // dialogues that came or went are noted
    same.archived = c.inputs.archived;
    same.requests = c.inputs.requests;
    same.pinned = c.inputs.pinned;  // pins that turn are noted
    same.order = c.inputs.order;    // the groups are put in the stored order again
    if (same == c.inputs && a.core.DialoguesChangedSince(c.inputs.rev, keys) &&
        updateInPlace(a, c, std::move(keys), in.renameKey, in)) {
      c.inputs.rev = in.rev;
      c.inputs.threads = in.threads;
      c.inputs.archived = in.archived;
      c.inputs.requests = in.requests;
      c.inputs.pinned = in.pinned;
      c.inputs.order = in.order;
      c.updates += 1;
      return c;
    }
  }
  c.valid = false;
  c.counts.clear();
  c.activity.clear();
  c.recentShown = false;
  c.kinds = pendingRequestKinds(a);
  c.pins = std::unordered_set<std::string>(a.core.state.Pinned.begin(), a.core.state.Pinned.end());
  // What the making reads of each dialogue comes from the core store's
  // facts, dense, and from each record only for the Claude dialogues: the
  // making visits none of 20,000 scattered records.
  SidebarState::SortedFacts facts;
  c.sorted = a.core.SortedThreads("", &facts.store);
  const size_t n = c.sorted.size();
  facts.keys.reserve(n);
  facts.marks.reserve(n);
  facts.active.reserve(n);
  const bool stamped = !isCollapsed(a, kSectionRecent);
  if (stamped) facts.stamps.reserve(n);
  // Entries of the core's map, which come and go, and the Claude dialogues,
  // whose pins turn: the time order holds nothing else. Their index by key
  // is filled by the first update that reads it.
  c.byKey.clear();
  c.byKeyFilled = false;
  c.hidden.clear();
  MarkFinder markOf(side);
  side.madeMarks.reserve(n);
  side.rowMarks.reserve(n);
  facts.projects.reserve(n);
  // The projects met last, the latest first: most dialogues share one.
  std::vector<uint32_t> recentProjects;
  std::unordered_map<std::string, uint32_t> projectIndex;
  std::string project;
  // The store's projects as numbered here.
  std::vector<uint32_t> storeProjects;
  for (size_t i = 0; i < n; ++i) {
    const core::Thread* t = c.sorted[i];
    // A Claude record is read as those outside the store are.
    if (facts.store[i] != nullptr && facts.store[i]->claude) facts.store[i] = nullptr;
    const core::ThreadFacts* f = facts.store[i];
    auto& [key, mark] = markOf(*t, f);
    facts.keys.push_back(&key);
    facts.marks.push_back(&mark);
    facts.active.push_back(f != nullptr && f->active);
    if (f != nullptr) {
      if (storeProjects.size() <= f->project) storeProjects.resize(f->project + 1, uint32_t(-1));
      uint32_t& p = storeProjects[f->project];
      if (p == uint32_t(-1)) {
        const std::string& k = a.core.Threads.Projects()[f->project];
        auto [it, fresh] = projectIndex.try_emplace(k, uint32_t(facts.projectKeys.size()));
        if (fresh) facts.projectKeys.push_back(k);
        p = it->second;
      }
      facts.projects.push_back(p);
      if (stamped) facts.stamps.push_back(stampOf(side, mark, f->active, f->looseUpdatedAt));
      continue;
    }
    const std::string_view folder = folderView(*t);
    uint32_t p = uint32_t(-1);
    for (size_t r = 0; r < recentProjects.size(); ++r) {
      const std::string& k = facts.projectKeys[recentProjects[r]];
      if (k.size() != t->ServerID.size() + 1 + folder.size() || !k.ends_with(folder) || !k.starts_with(t->ServerID)) continue;
      p = recentProjects[r];
      std::rotate(recentProjects.begin(), recentProjects.begin() + std::ptrdiff_t(r),
                  recentProjects.begin() + std::ptrdiff_t(r) + 1);
      break;
    }
    if (p == uint32_t(-1)) {
      project.assign(t->ServerID);
      project += '\0';
      project += folder;
      auto [it, fresh] = projectIndex.try_emplace(project, uint32_t(facts.projectKeys.size()));
      if (fresh) facts.projectKeys.push_back(project);
      p = it->second;
      if (recentProjects.size() < 4) recentProjects.push_back(0);
      std::copy_backward(recentProjects.begin(), recentProjects.end() - 1, recentProjects.end());
      recentProjects.front() = p;
    }
    facts.projects.push_back(p);
    if (stamped) facts.stamps.push_back(stampOf(side, mark, *t));
  }
  if (!a.core.state.Hidden.empty()) {
    std::unordered_set<std::string_view> listed;
    listed.reserve(facts.keys.size());
    for (const SharedText* k : facts.keys) listed.insert(k->view());
    for (const auto& [key, t] : a.core.Threads) {
      if (!listed.contains(key)) c.hidden.emplace(key.view());
    }
  }
  // The groups, the recent section and the statuses read the lists made here.
  const auto* kinds_before = std::exchange(side.requestKinds, &c.kinds);
  const auto* sorted_before = std::exchange(side.sortedThreads, &c.sorted);
  const auto* facts_before = std::exchange(side.sortedFacts, &facts);
  side.building = &c;
  {
    std::lock_guard lock(a.mu);
    side.buildingLinks = !a.runtimeHandoff.links.empty();
  }
  c.groups = groups(a);
  c.entries = sidebarEntries(a, c.groups);
  countGroups(a, c, facts);
  side.building = nullptr;
  side.requestKinds = kinds_before;
  side.sortedThreads = sorted_before;
  side.sortedFacts = facts_before;
  c.madeKeys = std::move(facts.keys);
  c.inputs = std::move(in);
  c.valid = true;
  c.builds += 1;
  if (n >= kReleaseAfterRows) releaseOnceRemakesStop(c, a.clock());
  return c;
}

groupActivity cachedGroupCounts(App& a, const projectGroup& g) {
  SidebarState& side = sideOf(a);
  if (!side.listCache || !side.listCache->valid) return groupCounts(a, g);
  SidebarListCache& c = *side.listCache;
  const std::vector<projectGroup>& all = c.groups.groups;
  const std::less<const projectGroup*> before;
  if (all.empty() || before(&g, all.data()) || !before(&g, all.data() + all.size())) return groupCounts(a, g);
  if (auto it = c.counts.find(&g); it != c.counts.end()) return it->second.n;
  SidebarListCache::GroupCounts counts;
  counts.colors.reserve(g.threads.size());
  for (const core::Thread* t : g.threads) {
    counts.colors.push_back(threadStatus(a, *t).first);
    countColor(a.th.p, counts.n, counts.colors.back(), +1);
  }
  return c.counts.emplace(&g, std::move(counts)).first->second.n;
}

std::string entryKey(const sidebarListEntry& e) {
  std::string key(e.kind);
  key += ':';
  if (e.thread != nullptr) {
    key += e.thread->Key();
  } else if (e.group != nullptr) {
    key += e.group->Key();  // also the note of an empty group, one per group
  } else {
    key += e.title;
  }
  return key;
}

// [SECTION] Status and time

std::pair<Color, std::string> threadStatus(App& a, const core::Thread& t) {
  SidebarState& side = sideOf(a);
  const Palette& p = a.th.p;
  const std::string key = t.Key();
  if (t.Runtime == core::kClaudeRuntime) {
    return claudeThreadStatus(a, key);
  }
  if (a.core.HasPendingGUISession(key)) {
    return {p.Amber, "Ждёт разрешения на управление ПК"};
  }
  if (const core::ExecutorApproval* ap = a.core.HasPendingExecutorApproval(key)) {
    return {p.Amber, "Ждёт подтверждения команды на ПК «" + core::Shown(ap->Executor.Name, false) + "»"};
  }
  if (side.requestKinds != nullptr) {
    if (auto it = side.requestKinds->find(key); it != side.requestKinds->end()) {
      return {p.Amber, "Нужен ответ · " + it->second};
    }
  } else {
    for (const core::Request* r : a.core.PendingRequests()) {
      if (a.core.dialogueKeyLocked(r->ServerID, StrAt(r->Params, "threadId")) == key) {
        return {p.Amber, "Нужен ответ · " + requestKind(*r)};
      }
    }
  }
  if (t.Data.Active()) return {p.Link, "Выполняется"};
  if (auto h = a.core.Histories.find(key); h != a.core.Histories.end() && !h->second.Turns.empty()) {
    const Json* status = Member(h->second.Turns.back(), "status");
    const std::string last = status != nullptr && status->is_string() ? status->get<std::string>() : "";
    if (last == "failed") return {p.Red, "Ошибка выполнения"};
    if (last == "interrupted") return {p.Amber, "Ответ прерван"};
  }
  if (auto u = a.core.Unread.find(key); u != a.core.Unread.end() && u->second) {
    return {p.Green, "Ответ готов · не прочитан"};
  }
  return {p.Muted, "Ответ завершён"};
}

std::string timeLabel(int64_t ts, TimePoint now) {
  static constexpr const char* kWeekdays[] = {"вс", "пн", "вт", "ср", "чт", "пт", "сб"};
  if (ts <= 0) return {};
  if (ts > 1'000'000'000'000) ts /= 1000;
  const time_t at = time_t(ts);
  const time_t now_s = std::chrono::system_clock::to_time_t(now);
  const std::tm m = platform::LocalTime(at), n = platform::LocalTime(now_s);
  char buf[32];
  if (m.tm_year == n.tm_year && m.tm_yday == n.tm_yday) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", m.tm_hour, m.tm_min);
  } else if (int64_t(now_s) - ts >= 604800) {
    std::snprintf(buf, sizeof buf, "%02d.%02d", m.tm_mday, m.tm_mon + 1);
  } else {
    std::snprintf(buf, sizeof buf, "%s %02d:%02d", kWeekdays[m.tm_wday], m.tm_hour, m.tm_min);
  }
  return buf;
}

}  // namespace nolt::ui
