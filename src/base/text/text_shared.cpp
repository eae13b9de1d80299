#include "base/text/shared_text.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace nolt {
namespace {

uint32_t hashOf(std::string_view s) { return static_cast<uint32_t>(std::hash<std::string_view>{}(s)); }

// The copies kept, by linear probing: a slot per power of two, filled to at
// most three quarters, with each copy's hash beside it so that a probe reads
// no text but the one it finds. An entry leaves it under mu, where new
// holders of it are made, so one that a release is about to free is never
// handed out.
class Table {
 public:
  std::mutex mu;

  SharedText::Entry* Find(std::string_view text, uint32_t hash) const {
    if (entries_.empty()) return nullptr;
    for (size_t i = hash & mask(); entries_[i] != nullptr; i = (i + 1) & mask()) {
      if (hashes_[i] == hash && entries_[i]->text == text) return entries_[i];
    }
    return nullptr;
  }

  void Insert(SharedText::Entry* e) {
    if ((count_ + 1) * 4 > entries_.size() * 3) resize(entries_.empty() ? 64 : entries_.size() * 2);
    place(e);
    count_ += 1;
  }

  void Erase(const SharedText::Entry* e) {
    size_t i = e->hash & mask();
    while (entries_[i] != e) i = (i + 1) & mask();
    // Later entries of the run move back over the gap when their home slot
    // is not between the gap and them.
    for (size_t j = (i + 1) & mask(); entries_[j] != nullptr; j = (j + 1) & mask()) {
      const size_t home = hashes_[j] & mask();
      if (((j - home) & mask()) >= ((j - i) & mask())) {
        entries_[i] = entries_[j];
        hashes_[i] = hashes_[j];
        i = j;
      }
    }
    entries_[i] = nullptr;
    count_ -= 1;
    // A table that emptied gives its room back (keeps it when that fails).
    if (entries_.size() > 64 && count_ * 8 < entries_.size()) {
      try {
        resize(entries_.size() / 2);
      } catch (const std::bad_alloc&) {
      }
    }
  }

 private:
  size_t mask() const { return entries_.size() - 1; }

  void place(SharedText::Entry* e) {
    size_t i = e->hash & mask();
    while (entries_[i] != nullptr) i = (i + 1) & mask();
    entries_[i] = e;
    hashes_[i] = e->hash;
  }

  // Either done whole or, when the room cannot be had, not at all.
  void resize(size_t slots) {
    std::vector<SharedText::Entry*> entries(slots, nullptr);
    std::vector<uint32_t> hashes(slots, 0);
    entries.swap(entries_);
    hashes.swap(hashes_);
    for (SharedText::Entry* e : entries) {
      if (e != nullptr) place(e);
    }
  }

  std::vector<SharedText::Entry*> entries_;  // null: a free slot
  std::vector<uint32_t> hashes_;
  size_t count_ = 0;
};

Table& table() {
  static Table* t = new Table;  // outlives every static holder
  return *t;
}

const std::string& emptyText() {
  static const std::string* empty = new std::string;
  return *empty;
}

}  // namespace

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  const uint32_t hash = hashOf(text);
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (Entry* e = t.Find(text, hash); e != nullptr) {
    entry_ = e;
    entry_->refs.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  auto* e = new Entry;
  e->hash = hash;
  e->text.assign(text);
  t.Insert(e);
  entry_ = e;
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  if (entry_ != other.entry_) {
    other.hold();
    release();
    entry_ = other.entry_;
  }
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

const std::string& SharedText::str() const noexcept { return entry_ != nullptr ? entry_->text : emptyText(); }

void SharedText::release() noexcept {
  Entry* e = std::exchange(entry_, nullptr);
  if (e == nullptr) return;
  uint32_t n = e->refs.load(std::memory_order_relaxed);
  while (n > 1) {
    if (e->refs.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return;
  }
  // Maybe the last holder: decided where new holders are made.
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (e->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  t.Erase(e);
  delete e;
}

}  // namespace nolt
