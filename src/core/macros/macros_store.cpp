// Text macros in the state file: listing, save and delete with their checks,
// the synchronous write that ends each change, the version stamps and the
// read receipts that carry them.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/macros/macros_library.h"
#include "core/macros/macros_texts.h"

namespace nolt::core {

// Global macros are listed for any project; a project macro needs both its server and its exact
// path. Tombstones are left out.
std::vector<TextMacro> Core::TextMacrosLocked(const std::string& server_id, const std::string& project_path) const {
  Mu.AssertHeld();
  std::string_view path = project_path;
  // The general folder is not a project, so its path is treated as empty and only global macros
  // remain.
  if (const Server* s = findServerLocked(server_id); s != nullptr && path == s->GeneralPath) path = {};
  std::vector<TextMacro> out;
  for (const TextMacro& m : state.TextMacros) {
    if (m.Deleted) continue;
    if (m.Global() || (!path.empty() && m.ServerID == server_id && m.ProjectPath == path)) out.push_back(m);
  }
  return out;
}

std::vector<TextMacro> Core::TextMacros(const std::string& server_id, const std::string& project_path) const {
  std::shared_lock lock(Mu);
  return TextMacrosLocked(server_id, project_path);
}

// Copies only the fields a caller may set, so a Version or Deleted flag passed in has no effect.
// The checks that need no state run before the locks are taken.
Status Core::SaveTextMacro(const TextMacro& in) {
  TextMacro m;
  m.ID = in.ID;
  m.Title = std::string(TrimSpace(in.Title));
  m.Text = in.Text;
  m.ServerID = in.ServerID;
  m.ProjectPath = in.ProjectPath;
  if (m.Title.empty()) return Fail(std::string(kMacroNoTitle));
  if (TrimSpace(m.Text).empty()) return Fail(std::string(kMacroNoText));
  if (m.Title.size() > kMaxMacroTitle || m.Text.size() > kMaxMacroText || m.ProjectPath.size() > kMaxMacroPath) {
    return Fail(std::string(kMacroTooLarge));
  }
  // saveMu comes before Mu here and in DeleteTextMacro; taking them in opposite orders could
  // deadlock.
  std::lock_guard save(saveMu);
  std::unique_lock lock(Mu);
  if (stopped) return Fail(std::string(kMacroClosed));
  // Server and path must be both set (project macro) or both empty (global macro).
  if (m.ServerID.empty() != m.ProjectPath.empty()) return Fail(std::string(kMacroNoScope));
  if (!m.ServerID.empty()) {
    const Server* s = findServerLocked(m.ServerID);
    if (s == nullptr || m.ProjectPath == s->GeneralPath) return Fail(std::string(kMacroNoProject));
  }
  m.Version = nextLibraryVersionLocked();
  // The edits go into a copy, so a failed write leaves the list in memory as it was.
  std::vector<TextMacro> list = state.TextMacros;
  if (m.ID.empty()) {
    m.ID = newID(*clock_);
    list.push_back(std::move(m));
    return persistTextMacrosLocked(std::move(list));
  }
  // A tombstone does not match, so saving cannot bring back a macro that was deleted meanwhile.
  auto held = std::find_if(list.begin(), list.end(), [&](const TextMacro& r) { return r.ID == m.ID && !r.Deleted; });
  if (held == list.end()) return Fail(std::string(kMacroGoneSave));
  if (held->ServerID == m.ServerID && held->ProjectPath == m.ProjectPath) {
    *held = std::move(m);
  } else {
    // A change of scope becomes a deletion plus a new macro under a new ID. The servers that held
    // the old one thereby learn that it is gone there. The tombstone takes its stamp before m is
    // moved into the list.
    held->Deleted = true;
    held->Title.clear();
    held->Text.clear();
    held->Version = m.Version;
    m.ID = newID(*clock_);
    list.push_back(std::move(m));
  }
  return persistTextMacrosLocked(std::move(list));
}

Status Core::DeleteTextMacro(const std::string& id) {
  std::lock_guard save(saveMu);
  std::unique_lock lock(Mu);
  if (stopped) return Fail(std::string(kMacroClosed));
  std::vector<TextMacro> list = state.TextMacros;
  bool any = false;
  // nextLibraryVersionLocked sees only state.TextMacros, not the stamps just given in this copy.
  // Without last, two records deleted in one call could get the same number.
  std::string last;  // each tombstone's stamp follows the one before
  // The walk does not stop at the first match, because the same ID may occur under several
  // servers.
  for (TextMacro& r : list) {
    if (r.ID != id || r.Deleted) continue;
    r.Deleted = true;
    r.Title.clear();
    r.Text.clear();
    r.Version = nextLibraryVersionLocked(last);
    last = r.Version;
    any = true;
  }
  if (!any) return Fail(std::string(kMacroGone));
  return persistTextMacrosLocked(std::move(list));
}

// Does nothing up to the limit and then drops only as many acknowledged tombstones as needed,
// oldest stamp first. With 503 records, a limit of 500 and five such tombstones, the three oldest
// go. Live macros are not touched, so the list may still be too long afterwards and callers check
// again.
void Core::purgeTombstonesLocked(std::vector<TextMacro>& list, size_t limit) const {
  if (list.size() <= limit) return;
  auto acknowledged = [&](const TextMacro& m) {
    const std::string mark = m.ID + '\0' + m.Version;
    auto holds = [&](const std::string& server_id) {
      auto it = libraryAcks.find(server_id);
      return it != libraryAcks.end() && it->second.contains(mark);
    };
    // A project tombstone may go once its server holds it or is no longer configured. A global one
    // needs each configured server; with no servers at all, all_of is true and it may go too.
    if (!m.Global()) return findServerLocked(m.ServerID) == nullptr || holds(m.ServerID);
    return std::all_of(state.Servers.begin(), state.Servers.end(), [&](const Server& s) { return holds(s.ID); });
  };
  std::vector<size_t> drop;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].Deleted && acknowledged(list[i])) drop.push_back(i);
  }
  std::stable_sort(drop.begin(), drop.end(), [&](size_t a, size_t b) { return list[a].Version < list[b].Version; });
  // The early return above guarantees that list.size() - limit does not wrap around.
  drop.resize(std::min(drop.size(), list.size() - limit));
  std::vector<bool> gone(list.size(), false);
  for (size_t i : drop) gone[i] = true;
  size_t at = 0;
  // The predicate sees only the element, so the counter stands in for its index.
  std::erase_if(list, [&](const TextMacro&) { return gone[at++]; });
}

// Writes the file first and replaces the list in memory only on success. A failed write therefore
// queues no exchange and announces no change. Mu stays held during the write, so the saved
// document and the memory cannot drift apart.
Status Core::persistTextMacrosLocked(std::vector<TextMacro> list) {
  Mu.AssertWriteHeld();
  purgeTombstonesLocked(list, kMaxMacros);
  State doc = snapshotStateLocked();
  doc.TextMacros = list;
  if (list.size() > kMaxMacros || !validLibrarySize(doc)) return Fail(std::string(kLibraryTooLarge));
  // Without a path nothing is written and the change lives in memory only.
  if (!path_.empty()) {
    if (auto st = saveState(path_, doc); !st) return Fail(Error::Wrap(std::string(kMacroSaveFailed), st.error()));
  }
  state.TextMacros = std::move(list);
  queueLibraryLocked("");
  changed(false);
  return Ok();
}

// Gathers the stamps of all marks and macros, plus the caller's after, and asks for one above
// them. The views point into the state, so Mu must stay held until the stamp is built. An empty
// after is skipped.
std::string Core::nextLibraryVersionLocked(std::string_view after) const {
  Mu.AssertWriteHeld();
  std::vector<std::string_view> held{after};
  held.reserve(state.Marks.Count(ReadMark::kVersion) + state.TextMacros.size());
  for (const auto& [key, mark] : state.Marks) {
    if (mark.Has(ReadMark::kVersion)) held.push_back(mark.Version());
  }
  for (const TextMacro& m : state.TextMacros) held.push_back(m.Version);
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now().time_since_epoch()).count();
  return nextLibraryVersion(now_ms, held, newID(*clock_));
}

// The fresh stamp is above the one this mark held, so the receipt wins over older copies when
// another device merges it.
void Core::markReceiptChangedLocked(const std::string& key, bool unread) {
  Mu.AssertWriteHeld();
  std::string version = nextLibraryVersionLocked();
  ReadMark& mark = state.Marks.Edit(key);
  mark.SetVersion(std::move(version));
  mark.SetReadUnread(unread);
  changed(true);
  // A key without a NUL byte (a Claude dialogue) names no server.
  if (key.find('\0') != std::string::npos) queueLibraryLocked(std::string(SplitKey(key).first));
}

}  // namespace nolt::core
