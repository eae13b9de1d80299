// The sidebar's list model, made from the core's model once per change: the
// filter test, stable ranks, project groups and their counts, the activity
// order of the recent section, the flat list of entries, the status of a
// dialogue and the compact time label. Frame task; the frame holds Core::Mu
// for reading.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/text/shared_text.h"
#include "ui/ui_theme.h"

namespace nolt::core {
struct Thread;
struct Request;
}

namespace nolt::ui {

class App;
struct SidebarState;

inline constexpr std::string_view kSectionPinned = "home:pinned";
inline constexpr std::string_view kSectionProjects = "home:projects";
inline constexpr std::string_view kSectionRecent = "home:recent";
inline constexpr std::string_view kTitlePinned = "Закреплённые";
inline constexpr std::string_view kTitleProjects = "Проекты";
inline constexpr std::string_view kTitleRecent = "Недавние";
// The recent section lists at most this many dialogues.
inline constexpr size_t kRecentLimit = 20;

// The sidebar's state of the interface object, made on first use.
SidebarState& sideOf(App& a);

// One project group: its server, folder ("/" for dialogues without one) and
// its dialogues that pass the filters, in list order.
struct projectGroup {
  std::string serverID;
  std::string path;
  std::vector<const core::Thread*> threads;
  std::string Key() const;
};

// One row of the flat sidebar list.
struct sidebarListEntry {
  std::string_view kind;  // a literal
  const projectGroup* group = nullptr;
  const core::Thread* thread = nullptr;
  std::string_view title;  // "header" only: one of the section titles above
};

// Counts of a group's dialogues by their status colour.
struct groupActivity {
  int waiting = 0, running = 0, unread = 0;
};

struct sidebarGroups {
  std::vector<const core::Thread*> pinned;
  std::vector<projectGroup> groups;
};

// The folder of a dialogue: its "cwd", "/" when missing or empty.
std::string threadFolder(const core::Thread& t);
// The search query: the editor's text trimmed, in lower case (Unicode).
std::string searchQuery(std::string_view text);
// Whether the searched text of a dialogue holds the query (both lowered by Unicode rules).
bool searchMatches(std::string_view searched, std::string_view query);

bool matchesSidebarThread(App& a, const core::Thread& t);
sidebarGroups groups(App& a);
groupActivity groupCounts(App& a, const projectGroup& g);
std::vector<const core::Thread*> activityOrdered(App& a, std::vector<const core::Thread*> threads);
std::vector<const core::Thread*> recentThreads(App& a);
std::vector<sidebarListEntry> sidebarEntries(App& a, const sidebarGroups& g);
// The identity of an entry for the scroll anchor.
std::string entryKey(const sidebarListEntry& e);
// Whether entryKey(e) == key, without building the key.
bool entryKeyIs(const sidebarListEntry& e, std::string_view key);

// The list model of the last drawing of the list, kept while nothing it is
// made from changed: the core's model (its revision, and the sizes of what
// the list reads, for changes made without a change note) and the inputs of
// the list (filters, search, collapsed groups, open menus and renames).
// Pointers refer to the core's model and hold while the revision does, or
// while it moves by changes the core notes as touching single dialogues:
// those update the model for the dialogues they name, as making it again
// would.
struct SidebarListCache {
  struct Inputs {
    uint64_t rev = 0;
    size_t threads = 0, archived = 0, requests = 0, pinned = 0, hidden = 0, servers = 0, order = 0;
    size_t listing = 0;  // servers whose list read is under way
    std::string serverFilter, statusFilter;
    uint64_t queryRevision = 0;
    uint64_t handoffLinks = 0;  // which dialogues are former segments
    uint64_t projectNames = 0;  // their revision while a search reads them, else 0
    std::set<std::string> collapsed;
    std::string renameKey, threadMenuKey, projRenameKey, projMenuKey;
    bool threadMenuRecent = false, renameRecent = false;
    bool operator==(const Inputs&) const = default;
  };
  // The counts of a group and the status colour of each of its dialogues,
  // in the group's order.
  struct GroupCounts {
    groupActivity n;
    std::vector<Color> colors;
  };
  bool valid = false;
  uint64_t builds = 0;   // times the model was made
  uint64_t updates = 0;  // times it was updated for changed dialogues alone
  // Hands the freed pages back once the remakings of a large list stop;
  // each remaking sets it off again.
  std::shared_ptr<Timer> release;
  Inputs inputs;
  std::unordered_map<std::string, std::string> kinds;
  // The pinned keys the model was made or updated with.
  std::unordered_set<std::string> pins;
  std::vector<const core::Thread*> sorted;
  // The dialogues of the core's map and the Claude dialogues in sorted, by
  // key: the address of one that left the map is found here. Filled from
  // madeKeys (the keys of sorted as made) when an update first needs it.
  std::unordered_map<SharedText, const core::Thread*, SharedTextHash, std::equal_to<>> byKey;
  std::vector<const SharedText*> madeKeys;  // into the sidebar's rowMarks
  bool byKeyFilled = false;
  // The keys of the core's map that hidden projects keep out of sorted.
  std::unordered_set<std::string> hidden;
  sidebarGroups groups;
  std::vector<sidebarListEntry> entries;
  // The activity order of the recent section (stamp, dialogue), when drawn;
  // its entries start at recentFrom.
  std::vector<std::pair<int64_t, const core::Thread*>> activity;
  bool recentShown = false;
  size_t recentFrom = 0;
  // Counts of the project rows drawn so far, by group.
  std::unordered_map<const projectGroup*, GroupCounts> counts;
};

// The inputs of the list model as they are now; rename_key is App::renameKey.
SidebarListCache::Inputs sidebarListInputs(App& a, std::string rename_key);
// The list model of this frame: the cached one while its inputs hold, else
// made again (sorting and grouping once per change). The frame holds Mu.
const SidebarListCache& sidebarListModel(App& a);
// groupCounts of a group of the cached model, counted once per model.
groupActivity cachedGroupCounts(App& a, const projectGroup& g);

// The kind of a request in lower case ("вопрос", "изменения файлов", "команда").
std::string requestKind(const core::Request& r);
// Dialogue key -> the kind of its oldest pending request.
std::unordered_map<std::string, std::string> pendingRequestKinds(App& a);
// The status colour and text of a dialogue.
std::pair<Color, std::string> threadStatus(App& a, const core::Thread& t);
// A compact local time: "HH:MM" today, "вт HH:MM" within 7 days (or ahead),
// else "DD.MM"; empty for ts <= 0. ts in seconds, or milliseconds above 10^12.
std::string timeLabel(int64_t ts, TimePoint now);
// A loosely typed number: integers, truncated floats, decimal number texts; else 0.
int64_t looseNum(const Json& v);

}  // namespace nolt::ui
