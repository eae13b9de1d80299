// The dialogues of the model by key, and beside them, dense, what the lists
// read of each (its number, project, times and running state) and the time
// order of all of them, so that a list of 20,000 dialogues is made without
// a walk of the map or a visit to each scattered record.
//
// Every way to change a record goes through the store: an access that can
// write (a mutable find, at or [], an insert or emplace) notes the record,
// and its facts are read again when the change is announced (Settle) or by
// the next reader; erasing and extracting drop the facts at once. Iterating
// gives const records.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/open_table.h"
#include "core/core_keys.h"

namespace nolt::core {

// A key is shared with the other tables of the dialogue (its read marks,
// the list's marks, change notes).
using ThreadMap = std::map<SharedText, Thread, std::less<>>;

// What the lists read of one dialogue of the store, as its record has it.
struct ThreadFacts {
  const ThreadMap::value_type* entry = nullptr;  // its key and record in the store
  const Thread* thread() const { return &entry->second; }
  std::string_view key() const { return entry->first.view(); }
  // Given once per record in the store: a record that leaves, or another at
  // the same key or address, gets a new one.
  uint64_t number = 0;
  int64_t updatedAt = 0;       // ThreadData::UpdatedAt
  int64_t looseUpdatedAt = 0;  // ThreadData::LooseUpdatedAt
  uint32_t project = 0;        // its (server, folder) in ThreadStore::Projects
  bool active = false;         // ThreadData::Active
  bool claude = false;         // its runtime is Claude's
};

class ThreadStore {
 public:
  using Map = ThreadMap;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;
  using node_type = Map::node_type;
  using value_type = Map::value_type;

  ThreadStore() = default;
  ThreadStore(const ThreadStore&) = delete;
  ThreadStore& operator=(const ThreadStore&) = delete;

  // [SECTION] Reading
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  bool contains(const std::string& key) const { return map_.contains(key); }
  size_t count(const std::string& key) const { return map_.count(key); }
  const_iterator find(const std::string& key) const { return map_.find(key); }
  const Thread& at(const std::string& key) const { return map_.at(key); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  // Iteration is read-only even on a mutable store.
  const_iterator begin() { return map_.cbegin(); }
  const_iterator end() { return map_.cend(); }
  const_iterator cbegin() const { return map_.cbegin(); }
  const_iterator cend() const { return map_.cend(); }

  // [SECTION] Writing (each notes the record it hands out)
  iterator find(const std::string& key);
  Thread& at(const std::string& key);
  Thread& operator[](const std::string& key);
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    auto r = map_.emplace(std::forward<Args>(args)...);
    note(r.first);
    return r;
  }
  // Links the node in, or hands it back with the record held at its key
  // (noted too: it may be written through the iterator).
  Map::insert_return_type insert(node_type&& node);
  iterator erase(const_iterator it);
  size_t erase(const std::string& key);
  node_type extract(const std::string& key);

  // [SECTION] Facts
  // Reads again the facts of every record noted since the last Settle.
  // Caller holds Core::Mu for writing (the change is being announced).
  void Settle();
  // The facts of all records, newest updatedAt first, ties in key order.
  // Caller holds Core::Mu (reading is enough).
  const std::vector<const ThreadFacts*>& Ordered() const;
  // The project keys (server, NUL, folder) facts name by index; a key stays
  // where it is while facts name it (a slot no facts name is reused).
  const std::deque<std::string>& Projects() const { return projects_; }

 private:
  void note(iterator it);
  // Drops the facts of the record of it (about to leave the map).
  void forget(const_iterator it);
  // Reads pending notes (caller holds syncMu_ or Mu for writing).
  void apply(std::vector<const_iterator>& notes, bool& all) const;
  void refresh(const_iterator it) const;
  void rebuild() const;
  // The facts of a record, or null.
  ThreadFacts* factsOf(const Thread* t) const;
  // The slot of index_ that holds the record's place, or null.
  uint32_t* slotOf(const Thread* t) const;
  static uint64_t slotHash(const Thread* t);
  void indexAdd(const Thread* t, uint32_t place) const;
  void indexDrop(uint32_t* slot) const;
  void sync() const;
  uint32_t projectOf(const Thread& t) const;
  // Where f belongs in order_ by (updatedAt desc, key asc).
  size_t placeOf(int64_t updated, std::string_view key) const;
  void unplace(const ThreadFacts* f) const;
  void place(const ThreadFacts* f) const;

  Map map_;
  // Derived from map_; made up to date by const readers too (under syncMu_).
  mutable std::vector<const ThreadFacts*> order_;
  mutable std::deque<std::string> projects_;
  mutable std::unordered_map<std::string, uint32_t> projectIndex_;
  mutable std::string projectBuf_;
  mutable uint64_t nextNumber_ = 0;
  // Records noted and not yet read (pending), and noted since the last
  // Settle (section): a reader between a write and its announcement reads
  // the first, the announcement reads both, so writes made through a
  // reference after such a read are still seen.
  mutable std::vector<const_iterator> pending_, section_;
  mutable std::unordered_set<const Thread*> pendingSet_, sectionSet_;  // their records
  mutable bool pendingAll_ = false, sectionAll_ = false;
  mutable std::atomic<bool> dirty_{false};
  mutable std::mutex syncMu_;
  // The facts records at stable addresses; freed ones (no record) are reused.
  mutable std::deque<ThreadFacts> slab_;
  mutable std::vector<uint32_t> free_;  // places in slab_
  // The place in slab_ of each record's facts, by the record's address: a
  // slot holds a place plus one (0: free).
  mutable OpenTable<uint32_t> index_;
};

}  // namespace nolt::core
