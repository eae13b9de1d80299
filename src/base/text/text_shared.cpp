#include "base/text/shared_text.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/open_table.h"

namespace nolt {
namespace {

using Entry = SharedText::Entry;

uint32_t hashOf(std::string_view s) { return static_cast<uint32_t>(std::hash<std::string_view>{}(s)); }

// The copies kept. Each is its head and bytes in units of four bytes; the
// short ones (keys) sit one after another in blocks of kBlockUnits that never
// move, a longer one has a block of its own, freed with it. A place is the
// block's number and the unit the copy starts at. A freed short place joins
// the list of free places of its length; a new copy takes one of its length,
// else cuts one that is longer, else takes room at the end of the last
// block. The copies are found by a table of {place + 1, hash} slots, so that
// a probe reads no text but the one it finds. An entry leaves it under mu,
// where new holders of it are made, so one that a release is about to free
// is never handed out.
class Table {
 public:
  std::mutex mu;

  Entry* Find(std::string_view text, uint32_t hash) {
    Entry* found = nullptr;
    slots_.Find(hash, [&](const Slot& s) {
      if (s.hash != hash) return false;
      Entry& e = entry(s.at - 1);
      if (e.size != text.size() || std::memcmp(e.data(), text.data(), text.size()) != 0) return false;
      found = &e;
      return true;
    });
    return found;
  }

  // A new copy of text, one holder.
  Entry* Insert(std::string_view text, uint32_t hash) {
    slots_.Reserve(slots_.size() + 1, slotHash);
    const uint32_t at = take(unitsOf(text.size()));
    Entry* e = new (where(at)) Entry;
    e->hash = hash;
    e->size = uint32_t(text.size());
    std::memcpy(const_cast<char*>(e->data()), text.data(), text.size());
    slots_.Insert(hash, Slot{at + 1, hash}, slotHash);
    return e;
  }

  void Erase(Entry* e) {
    Slot* s = slots_.Find(e->hash, [&](const Slot& s) { return s.hash == e->hash && &entry(s.at - 1) == e; });
    const uint32_t at = s->at - 1;
    slots_.Erase(s, slotHash);
    give(at, unitsOf(e->size));
  }

 private:
  static constexpr size_t kUnit = 4;
  static constexpr uint32_t kOffsetBits = 12;
  // Units of a shared block: 16 KiB, about 240 keys of a dialogue.
  static constexpr uint32_t kBlockUnits = 1u << kOffsetBits;
  // Copies of up to this many units (512 bytes) share blocks.
  static constexpr uint32_t kShortUnits = 128;
  static constexpr uint32_t kHeadUnits = uint32_t(sizeof(Entry) / kUnit);
  // The most blocks a place can name (its slot holds place + 1).
  static constexpr size_t kMaxBlocks = (size_t(1) << (32 - kOffsetBits)) - 1;
  static constexpr uint32_t kNone = uint32_t(-1);
  static_assert(sizeof(Entry) % kUnit == 0 && alignof(Entry) <= kUnit);

  struct Slot {
    uint32_t at = 0;  // the copy's place + 1; 0: a free slot
    uint32_t hash = 0;
    bool operator==(const Slot&) const = default;
  };
  static uint64_t slotHash(const Slot& s) { return s.hash; }

  static uint32_t unitsOf(size_t bytes) {
    if (bytes > UINT32_MAX) throw std::bad_alloc();  // its size is kept in 32 bits
    return uint32_t(kHeadUnits + (bytes + kUnit - 1) / kUnit);
  }
  std::byte* where(uint32_t at) const {
    return blocks_[at >> kOffsetBits].get() + size_t(at & (kBlockUnits - 1)) * kUnit;
  }
  Entry& entry(uint32_t at) const { return *std::launder(reinterpret_cast<Entry*>(where(at))); }

  // A place of units, taken from the free ones or new room.
  uint32_t take(uint32_t units) {
    if (units > kShortUnits) return uint32_t(newBlock(size_t(units) * kUnit)) << kOffsetBits;
    if (free_[units] != kNone) return pop(units);
    // Else the shortest longer free place that leaves a usable one behind.
    if (const uint32_t longer = nextFree(units + kHeadUnits + 1); longer <= kShortUnits) {
      const uint32_t at = pop(longer);
      push(at + units, longer - units);
      return at;
    }
    if (tail_ == kNone || (tail_ & (kBlockUnits - 1)) + units > kBlockUnits) {
      const uint32_t block = newBlock(size_t(kBlockUnits) * kUnit);
      // The end of the last block left over stays for shorter texts.
      if (tail_ != kNone) {
        const uint32_t left = kBlockUnits - (tail_ & (kBlockUnits - 1));
        if (left > kHeadUnits) push(tail_, left);
      }
      tail_ = block << kOffsetBits;
    }
    const uint32_t at = tail_;
    tail_ = (tail_ & (kBlockUnits - 1)) + units == kBlockUnits ? kNone : tail_ + units;
    return at;
  }

  void give(uint32_t at, uint32_t units) {
    if (units <= kShortUnits) {
      push(at, units);
      return;
    }
    const uint32_t block = at >> kOffsetBits;
    blocks_[block].reset();
    spareBlocks_.push_back(block);
  }

  // A block of bytes (a number given by no other block held).
  uint32_t newBlock(size_t bytes) {
    if (spareBlocks_.empty() && blocks_.size() == kMaxBlocks) throw std::bad_alloc();
    std::unique_ptr<std::byte[]> block(new std::byte[bytes]);
    if (spareBlocks_.empty()) {
      blocks_.push_back(std::move(block));
      return uint32_t(blocks_.size() - 1);
    }
    const uint32_t n = spareBlocks_.back();
    spareBlocks_.pop_back();
    blocks_[n] = std::move(block);
    return n;
  }

  // The first length from units on with a free place, or past kShortUnits.
  uint32_t nextFree(uint32_t units) const {
    if (units > kShortUnits) return units;
    for (uint32_t w = units / 64; w < marks_.size(); ++w) {
      const uint64_t bits = w == units / 64 ? marks_[w] & (~uint64_t(0) << (units % 64)) : marks_[w];
      if (bits != 0) return w * 64 + uint32_t(std::countr_zero(bits));
    }
    return kShortUnits + 1;
  }
  void push(uint32_t at, uint32_t units) {
    Entry* e = new (where(at)) Entry;
    e->refs.store(0, std::memory_order_relaxed);
    e->hash = free_[units];
    e->size = units;
    free_[units] = at;
    marks_[units / 64] |= uint64_t(1) << (units % 64);
  }
  uint32_t pop(uint32_t units) {
    const uint32_t at = free_[units];
    free_[units] = entry(at).hash;
    if (free_[units] == kNone) marks_[units / 64] &= ~(uint64_t(1) << (units % 64));
    return at;
  }

  OpenTable<Slot, 64> slots_;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::vector<uint32_t> spareBlocks_;  // numbers of freed long copies' blocks
  uint32_t tail_ = kNone;              // the free room at the end of the last block
  // The free places of each length: the last freed (a free entry's hash is
  // the one freed before it), and a bit for each length that has one.
  std::array<uint32_t, kShortUnits + 1> free_ = [] {
    std::array<uint32_t, kShortUnits + 1> a;
    a.fill(kNone);
    return a;
  }();
  std::array<uint64_t, (kShortUnits + 64) / 64> marks_{};
};

Table& table() {
  static Table* t = new Table;  // outlives every static holder
  return *t;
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
