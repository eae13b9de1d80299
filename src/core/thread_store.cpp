#include "core/thread_store.h"

#include <algorithm>

namespace nolt::core {
namespace {

// Past this many notes between two announcements, and past half the records,
// every record is read again: a walk of all of them then costs no more than
// reading the noted ones.
constexpr size_t kMaxNotes = 1024;
// Up to this many projects are numbered before one no record names any more
// is cleared and its number given to the next new one.
constexpr size_t kProjectsKept = 64;
constexpr uint32_t kNoProject = uint32_t(-1);

bool before(const ThreadFacts* x, const ThreadFacts* y) {
  if (x->updatedAt != y->updatedAt) return x->updatedAt > y->updatedAt;
  return x->key() < y->key();
}

template <class T>
void setIfChanged(T& field, const T& value) {
  if (field != value) field = value;
}

}  // namespace

// [SECTION] Writing

// A record noted again before it is read adds nothing: the records a frame
// looks up again and again stay a few notes.
void ThreadStore::note(iterator it) {
  std::lock_guard lock(syncMu_);
  const Thread* t = &it->second;
  const size_t most = std::max(kMaxNotes, map_.size() / 2);
  if (!pendingAll_ && pendingSet_.insert(t).second) {
    pending_.push_back(it);
    if (pending_.size() > most) pendingAll_ = true, pending_.clear(), pendingSet_.clear();
  }
  if (!sectionAll_ && sectionSet_.insert(t).second) {
    section_.push_back(it);
    if (section_.size() > most) sectionAll_ = true, section_.clear(), sectionSet_.clear();
  }
  dirty_.store(true, std::memory_order_release);
}

ThreadStore::iterator ThreadStore::find(const std::string& key) {
  auto it = map_.find(key);
  if (it != map_.end()) note(it);
  return it;
}

Thread& ThreadStore::at(const std::string& key) {
  auto it = map_.find(key);
  if (it == map_.end()) return map_.at(key);  // throws as the map does
  note(it);
  return it->second;
}

Thread& ThreadStore::operator[](const std::string& key) {
  auto it = map_.find(key);
  if (it == map_.end()) it = map_.try_emplace(it, SharedText(key));
  note(it);
  return it->second;
}

ThreadStore::Map::insert_return_type ThreadStore::insert(node_type&& node) {
  auto r = map_.insert(std::move(node));
  if (r.position != map_.end()) note(r.position);
  return r;
}

ThreadStore::iterator ThreadStore::erase(const_iterator it) {
  forget(it);
  return map_.erase(it);
}

size_t ThreadStore::erase(const std::string& key) {
  auto it = map_.find(key);
  if (it == map_.end()) return 0;
  erase(it);
  return 1;
}

ThreadStore::node_type ThreadStore::extract(const std::string& key) {
  auto it = map_.find(key);
  if (it == map_.end()) return {};
  forget(it);
  return map_.extract(it);
}

void ThreadStore::forget(const_iterator it) {
  std::lock_guard lock(syncMu_);
  if (pendingSet_.erase(&it->second) != 0) std::erase(pending_, it);
  if (sectionSet_.erase(&it->second) != 0) std::erase(section_, it);
  uint32_t* slot = slotOf(&it->second);
  if (slot == nullptr) return;
  const uint32_t at = *slot - 1;
  ThreadFacts& f = slab_[at];
  unplace(&f);
  indexDrop(slot);
  f = ThreadFacts{};
  free_.push_back(at);
}

// [SECTION] Index of the facts

uint64_t ThreadStore::slotHash(const Thread* t) { return uint64_t(reinterpret_cast<uintptr_t>(t)); }

uint32_t* ThreadStore::slotOf(const Thread* t) const {
  return index_.Find(slotHash(t), [&](uint32_t slot) { return slab_[slot - 1].thread() == t; });
}

ThreadFacts* ThreadStore::factsOf(const Thread* t) const {
  const uint32_t* slot = slotOf(t);
  return slot == nullptr ? nullptr : &slab_[*slot - 1];
}

void ThreadStore::indexAdd(const Thread* t, uint32_t place) const {
  index_.Insert(slotHash(t), place + 1, [&](uint32_t slot) { return slotHash(slab_[slot - 1].thread()); });
}

void ThreadStore::indexDrop(uint32_t* slot) const {
  index_.Erase(slot, [&](uint32_t s) { return slotHash(slab_[s - 1].thread()); });
}

// [SECTION] Facts

uint32_t ThreadStore::projectOf(const Thread& t) const {
  projectBuf_.assign(t.ServerID);
  projectBuf_ += '\0';
  projectBuf_ += t.Data.Folder();
  if (auto it = projectIndex_.find(projectBuf_); it != projectIndex_.end()) return it->second;
  // A dialogue moving through many folders, or folders whose dialogues go,
  // leave numbers no record names: past kProjectsKept those are reclaimed,
  // so the table holds about as many as are named at once. A key that is
  // not named is cleared (a key is never empty).
  uint32_t p = kNoProject;
  if (projects_.size() >= kProjectsKept) {
    auto cleared = [&] {
      auto at = std::find_if(projects_.begin(), projects_.end(), [](const std::string& k) { return k.empty(); });
      return at == projects_.end() ? kNoProject : uint32_t(at - projects_.begin());
    };
    // Every key the index lacks is a cleared one.
    if (projectIndex_.size() < projects_.size()) p = cleared();
    // The sweep reads every record's facts: only while the table stands at
    // a power of two, so a table that grows is swept a few times in all.
    if (p == kNoProject && std::has_single_bit(projects_.size())) {
      std::vector<char> named(projects_.size(), 0);
      for (const ThreadFacts& f : slab_) {
        if (f.entry != nullptr) named[f.project] = 1;  // a freed one, or the record being read now, has none
      }
      for (size_t i = 0; i < named.size(); ++i) {
        if (named[i] != 0) continue;
        projectIndex_.erase(projects_[i]);
        projects_[i] = std::string();
      }
      p = cleared();
    }
  }
  if (p == kNoProject) {
    p = uint32_t(projects_.size());
    projects_.push_back(projectBuf_);
  } else {
    projects_[p] = projectBuf_;
  }
  projectIndex_.emplace(projectBuf_, p);
  return p;
}

size_t ThreadStore::placeOf(int64_t updated, std::string_view key) const {
  auto pos = std::partition_point(order_.begin(), order_.end(), [&](const ThreadFacts* x) {
    if (x->updatedAt != updated) return x->updatedAt > updated;
    return x->key() < key;
  });
  return size_t(pos - order_.begin());
}

void ThreadStore::unplace(const ThreadFacts* f) const {
  size_t at = placeOf(f->updatedAt, f->key());
  while (at < order_.size() && order_[at] != f) ++at;  // keys are unique: at most one step
  if (at < order_.size()) order_.erase(order_.begin() + std::ptrdiff_t(at));
}

void ThreadStore::place(const ThreadFacts* f) const {
  order_.insert(order_.begin() + std::ptrdiff_t(placeOf(f->updatedAt, f->key())), f);
}

// Reads the facts of one record again. Only what differs is written: a
// reader that reads again an unchanged record writes nothing.
void ThreadStore::refresh(const_iterator it) const {
  const Thread& t = it->second;
  ThreadFacts* known = factsOf(&t);
  if (known == nullptr) {
    uint32_t at = 0;
    if (!free_.empty()) {
      at = free_.back();
      free_.pop_back();
    } else {
      at = uint32_t(slab_.size());
      slab_.emplace_back();
    }
    ThreadFacts* f = &slab_[at];
    *f = ThreadFacts{&*it,
                     ++nextNumber_,
                     t.Data.UpdatedAt(),
                     t.Data.LooseUpdatedAt(),
                     projectOf(t),
                     t.Data.Active(),
                     t.Runtime == kClaudeRuntime};
    indexAdd(&t, at);
    place(f);
    return;
  }
  ThreadFacts& f = *known;
  if (f.updatedAt != t.Data.UpdatedAt()) {
    unplace(&f);
    f.updatedAt = t.Data.UpdatedAt();
    place(&f);
  }
  setIfChanged(f.looseUpdatedAt, t.Data.LooseUpdatedAt());
  setIfChanged(f.active, t.Data.Active());
  setIfChanged(f.claude, t.Runtime == kClaudeRuntime);
  const std::string_view folder = t.Data.Folder();
  const std::string& project = projects_[f.project];
  if (project.size() != t.ServerID.size() + 1 + folder.size() || !project.starts_with(t.ServerID) ||
      !project.ends_with(folder)) {
    f.project = projectOf(t);
  }
}

void ThreadStore::rebuild() const {
  // Each record in place: the order is sorted once at the end when many moved.
  size_t moved = 0;
  for (auto it = map_.cbegin(); it != map_.cend(); ++it) {
    const ThreadFacts* f = factsOf(&it->second);
    if (f != nullptr && f->updatedAt != it->second.Data.UpdatedAt()) ++moved;
  }
  if (moved > 64) {
    for (auto it = map_.cbegin(); it != map_.cend(); ++it) {
      if (ThreadFacts* f = factsOf(&it->second)) f->updatedAt = it->second.Data.UpdatedAt();
    }
    std::sort(order_.begin(), order_.end(), before);
  }
  for (auto it = map_.cbegin(); it != map_.cend(); ++it) refresh(it);
}

void ThreadStore::apply(std::vector<const_iterator>& notes, bool& all) const {
  if (all) {
    rebuild();
  } else {
    for (const_iterator it : notes) refresh(it);
  }
  notes.clear();
  all = false;
}

void ThreadStore::sync() const {
  if (!dirty_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(syncMu_);
  if (!dirty_.load(std::memory_order_relaxed)) return;
  apply(pending_, pendingAll_);
  pendingSet_.clear();
  dirty_.store(false, std::memory_order_release);
}

void ThreadStore::Settle() {
  std::lock_guard lock(syncMu_);
  if (sectionAll_) {
    pending_.clear();
    pendingAll_ = true;
  } else if (!pendingAll_) {
    pending_.insert(pending_.end(), section_.begin(), section_.end());
  }
  apply(pending_, pendingAll_);
  pendingSet_.clear();
  section_.clear();
  sectionSet_.clear();
  sectionAll_ = false;
  dirty_.store(false, std::memory_order_release);
}

const std::vector<const ThreadFacts*>& ThreadStore::Ordered() const {
  sync();
  return order_;
}

}  // namespace nolt::core
