/*
 * Builds the tray menu's snapshot from the model: servers become lines and counts, while dialogues
 * get a stamp, are sorted by it and are dealt into sections. The activity map is the only state
 * carried from one call to the next; a call reads the previous one and leaves behind a new one.
 * Titles are counted over the whole list before the first row is made, because a row must know
 * whether another dialogue has the same title.
 */
#include "core/tray/tray_model.h"

#include <algorithm>
#include <unordered_map>

#include "base/json/json.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"

namespace nolt::core {
namespace {

struct Listed {
  const Thread* thread;
  std::string key;
  bool running;
  int64_t stamp;
};

bool isRunning(const Thread& t) {
  return t.Data.Active();
}

// text whole when it has at most max runes, else its first max-1 and "…".
std::string shorten(std::string_view text, size_t max) {
  if (RuneCount(text) <= max) return std::string(text);
  // The ellipsis counts as a rune: with max 42, a text of 43 runes becomes its first 41 and "…",
  // 42 in all.
  return std::string(CutRunes(text, max - 1)) + "…";
}

}  // namespace

std::string TrayServerLine(const TrayServer& server) {
  std::string state;
  switch (server.Host) {
    case TrayHost::kConnecting: state = "подключение…"; break;
    case TrayHost::kOnline: state = "в сети"; break;
    case TrayHost::kReconnecting:
      state = "переподключение · попытка " + std::to_string(server.Attempt);
      break;
    case TrayHost::kNone:
    case TrayHost::kOffline: state = "отключён"; break;
  }
  return server.Name + " · " + state;
}

tray::Snapshot TraySnapshot(const TrayModel& model, TrayActivityMap& activity) {
  tray::Snapshot snap;
  snap.Pending = model.Pending;
  snap.Autostart = model.Autostart;

  std::unordered_map<std::string, const TrayServer*, SharedTextHash, std::equal_to<>> servers;
  for (const TrayServer& s : model.Servers) {
    // Points into model.Servers, so the map is good only while the model stands. With a repeated
    // ID the first server is kept for lookups, though each one still gets its line and counts in
    // Total.
    servers.emplace(s.ID, &s);
    if (s.Host == TrayHost::kOnline) ++snap.Online;
    ++snap.Total;
    snap.Servers.push_back(TrayServerLine(s));
  }

  std::vector<Listed> list;
  list.reserve(model.Threads.size());
  TrayActivityMap next;
  for (const Thread* t : model.Threads) {
    Listed d{t, t->Key(), isRunning(*t), 0};
    const auto prev = activity.find(d.key);
    // Running both last time and now: the old stamp stays, so updates during a run don't shuffle
    // the menu. Seen running at 100 and updated at 130, a dialogue still sorts by 100; once it
    // stops it takes 130.
    if (prev != activity.end() && prev->second.Running && d.running) {
      d.stamp = prev->second.Stamp;
    } else {
      d.stamp = t->Data.UpdatedAt();
    }
    next[d.key] = {d.stamp, d.running};
    list.push_back(std::move(d));
  }
  // Replaced only after the loop, which looks up the previous stamps in it.
  activity = std::move(next);

  std::sort(list.begin(), list.end(), [](const Listed& a, const Listed& b) {
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    // Keys settle equal stamps, so the order is the same on each rebuild.
    return a.key < b.key;
  });

  std::vector<std::string> titles;
  titles.reserve(list.size());
  std::unordered_map<std::string, int> count;
  for (const Listed& d : list) {
    // Filled after the sort: titles[i] belongs to list[i], and the row loop relies on that.
    titles.push_back(d.thread->Title());
    ++count[titles.back()];
  }

  enum { kRunning, kUnread, kPinned, kRecent, kSections };
  static constexpr const char* kTitles[kSections] = {"В работе", "Непрочитанные", "Закреплённые",
                                                     "Недавние"};
  std::vector<tray::Dialogue> rows[kSections];
  std::unordered_map<std::string, int> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    const Listed& d = list[i];
    const std::string& title = titles[i];
    tray::Dialogue row{d.key, shorten(title, kTrayTitleRunes), title};
    // Dialogues with the same title are told apart by project, server and a number given in list
    // order: of two, the newer stamp gets (1) and the other (2).
    if (count[title] > 1) {
      std::string cwd = std::string(d.thread->Data.Text("cwd"));
      if (cwd.empty()) cwd = "/";
      std::string label = model.ProjectTitle ? model.ProjectTitle(std::string(d.thread->ServerID.view()), cwd) : cwd;
      const auto server = servers.find(d.thread->ServerID);
      if (server != servers.end()) label += " · " + server->second->Name;
      label = std::string(Trim(label, " ·"));
      const std::string suffix = " (" + std::to_string(++seen[title]) + ")";
      // The number is added after the label is cut, so a long label can't push it out; the tooltip
      // has the label whole.
      row.Title += " — " + shorten(label, kTrayLabelRunes) + suffix;
      row.Tooltip += " — " + label + suffix;
    }

    const auto server = servers.find(d.thread->ServerID);
    const bool online = server != servers.end() && server->second->Host == TrayHost::kOnline;
    // One dialogue may get a row in several sections. A running one whose server isn't online is
    // left out of this section but can still appear in the others.
    if (d.running && online) rows[kRunning].push_back(row);
    if (model.IsUnread && model.IsUnread(d.key)) rows[kUnread].push_back(row);
    if (model.IsPinned && model.IsPinned(d.key)) rows[kPinned].push_back(row);
    if (i < kTrayRecent) rows[kRecent].push_back(row);
  }
  for (int s = 0; s < kSections; ++s) {
    if (!rows[s].empty()) snap.Sections.push_back({kTitles[s], std::move(rows[s])});
  }
  return snap;
}

}  // namespace nolt::core
