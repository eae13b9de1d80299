#include "base/text/shared_text.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace nolt {
namespace {

uint32_t hashOf(std::string_view s) { return static_cast<uint32_t>(std::hash<std::string_view>{}(s)); }

// The copies kept, by linear probing: a slot per power of two, filled to at
// most three quarters, with each copy's hash beside its number so that a
// probe reads no text but the one it finds. The copies themselves sit in
// chunks of kChunk, which never move: a freed place is taken by the next new
// copy, and the room is kept for later texts. An entry leaves it under mu,
// where new holders of it are made, so one that a release is about to free
// is never handed out.
class Table {
 public:
  std::mutex mu;

  SharedText::Entry* Find(std::string_view text, uint32_t hash) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash & mask(); slots_[i].at != 0; i = (i + 1) & mask()) {
      if (slots_[i].hash == hash) {
        SharedText::Entry& e = entry(slots_[i].at - 1);
        if (e.text == text) return &e;
      }
    }
    return nullptr;
  }

  // A new copy of text, one holder.
  SharedText::Entry* Insert(std::string_view text, uint32_t hash) {
    if ((count_ + 1) * 4 > slots_.size() * 3) resize(slots_.empty() ? 64 : slots_.size() * 2);
    if (free_ == kNone) {
      if (places_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<SharedText::Entry[]>(kChunk));
      free_ = uint32_t(places_++);
      entry(free_).hash = kNone;
    }
    const uint32_t n = free_;
    SharedText::Entry& e = entry(n);
    e.text.assign(text);
    free_ = e.hash;
    e.hash = hash;
    e.refs.store(1, std::memory_order_relaxed);
    place(n + 1, hash);
    count_ += 1;
    return &e;
  }

  void Erase(SharedText::Entry* e) {
    size_t i = e->hash & mask();
    while (slots_[i].hash != e->hash || &entry(slots_[i].at - 1) != e) i = (i + 1) & mask();
    // Its place is the first free one now.
    std::string().swap(e->text);
    e->hash = free_;
    free_ = slots_[i].at - 1;
    // Later entries of the run move back over the gap when their home slot
    // is not between the gap and them.
    for (size_t j = (i + 1) & mask(); slots_[j].at != 0; j = (j + 1) & mask()) {
      const size_t home = slots_[j].hash & mask();
      if (((j - home) & mask()) >= ((j - i) & mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    count_ -= 1;
    // A table that emptied gives its room back (keeps it when that fails).
    if (slots_.size() > 64 && count_ * 8 < slots_.size()) {
      try {
        resize(slots_.size() / 2);
      } catch (const std::bad_alloc&) {
      }
    }
  }

 private:
  // Entries a chunk holds: about 10 KiB, one allocation for 256 texts.
  static constexpr size_t kChunk = 256;
  static constexpr uint32_t kNone = uint32_t(-1);
  struct Slot {
    uint32_t at = 0;  // the copy's place + 1; 0: a free slot
    uint32_t hash = 0;
  };

  size_t mask() const { return slots_.size() - 1; }
  SharedText::Entry& entry(uint32_t n) const { return chunks_[n / kChunk][n % kChunk]; }

  void place(uint32_t at, uint32_t hash) {
    size_t i = hash & mask();
    while (slots_[i].at != 0) i = (i + 1) & mask();
    slots_[i] = Slot{at, hash};
  }

  // Either done whole or, when the room cannot be had, not at all.
  void resize(size_t size) {
    std::vector<Slot> slots(size);
    slots.swap(slots_);
    for (const Slot& s : slots) {
      if (s.at != 0) place(s.at, s.hash);
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<SharedText::Entry[]>> chunks_;
  size_t places_ = 0;      // places of chunks_ ever taken
  uint32_t free_ = kNone;  // the last place freed; a free entry's hash is the one freed before it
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
  entry_ = t.Insert(text, hash);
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
}

}  // namespace nolt
