// A hash table of small slots by open addressing with linear probing, for
// entries that live elsewhere and are named by their slots (a place, a hash
// beside it). A slot equal to Slot{} is free. The table is a power of two
// long, at most three quarters full, and gives half its room back when it
// empties to an eighth; an erased slot's run moves back over it (no marks
// of erased slots). The caller says how a held slot hashes (hashOf) when the
// table must move slots: the table keeps no hashes of its own.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace nolt {

template <class Slot, size_t kMinSlots = 16>
class OpenTable {
  static_assert(std::has_single_bit(kMinSlots), "a table is a power of two long");

 public:
  size_t size() const noexcept { return count_; }

  // Visits the slots of hash's run from its home, in probe order, until
  // visit(slot) returns true: that slot, or null at the run's end.
  template <class Visit>
  Slot* Find(uint64_t hash, Visit&& visit) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(hash);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s == Slot{}) return nullptr;
      if (visit(std::as_const(s))) return &s;
    }
  }
  template <class Visit>
  const Slot* Find(uint64_t hash, Visit&& visit) const {
    return const_cast<OpenTable*>(this)->Find(hash, std::forward<Visit>(visit));
  }

  // Room for n slots without growing (growing is done whole or not at all).
  template <class HashOf>
  void Reserve(size_t n, HashOf&& hashOf) {
    size_t size = std::max(kMinSlots, slots_.size());
    while (n * 4 > size * 3) size *= 2;
    if (size != slots_.size()) resize(size, hashOf);
  }

  // Adds slot (not free, not held yet) under hash.
  template <class HashOf>
  void Insert(uint64_t hash, const Slot& slot, HashOf&& hashOf) {
    Reserve(count_ + 1, hashOf);
    place(hash, slot);
    count_ += 1;
  }

  // Removes the slot at (one Find gave): each later slot of the run that may
  // stand at the gap (its home is not between the two) moves there, so no
  // search stops short.
  template <class HashOf>
  void Erase(Slot* at, HashOf&& hashOf) {
    size_t i = size_t(at - slots_.data());
    for (size_t j = (i + 1) & mask(); !(slots_[j] == Slot{}); j = (j + 1) & mask()) {
      const size_t h = home(hashOf(std::as_const(slots_[j])));
      if (((j - h) & mask()) >= ((j - i) & mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    count_ -= 1;
    if (slots_.size() > kMinSlots && count_ * 8 < slots_.size()) {
      try {
        resize(slots_.size() / 2, hashOf);
      } catch (const std::bad_alloc&) {
      }
    }
  }

 private:
  size_t mask() const { return slots_.size() - 1; }
  // Fibonacci hashing: the high bits of the product, as many as the table needs.
  size_t home(uint64_t hash) const { return size_t((hash * 0x9E3779B97F4A7C15ull) >> shift_); }

  void place(uint64_t hash, const Slot& slot) {
    size_t i = home(hash);
    while (!(slots_[i] == Slot{})) i = (i + 1) & mask();
    slots_[i] = slot;
  }

  template <class HashOf>
  void resize(size_t size, HashOf& hashOf) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    shift_ = unsigned(64 - std::countr_zero(size));
    for (const Slot& s : old) {
      if (!(s == Slot{})) place(hashOf(s), s);
    }
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  size_t count_ = 0;
};

}  // namespace nolt
