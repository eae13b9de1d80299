// A map of texts to numbers kept in two blocks: the texts end to end, and an
// index of (where, length, number) in the texts' byte order. For a map of
// thousands of keys that each cost more as a node of their own than their
// text does (the times of the messages that came in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolt {

class TextNumbers {
  struct Slot {
    uint32_t at = 0;
    uint32_t size = 0;
    int64_t value = 0;
  };

 public:
  // Reads the entries in key order as (key, number); keys are views into the
  // map, good until it next changes.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<std::string_view, int64_t>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    Iterator() = default;
    value_type operator*() const { return {map_->keyOf(*slot_), slot_->value}; }
    Iterator& operator++() {
      ++slot_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++slot_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.slot_ == b.slot_; }

   private:
    friend class TextNumbers;
    Iterator(const TextNumbers* map, const Slot* slot) : map_(map), slot_(slot) {}
    const TextNumbers* map_ = nullptr;
    const Slot* slot_ = nullptr;
  };
  using iterator = Iterator;
  using const_iterator = Iterator;

  Iterator begin() const { return Iterator(this, index_.data()); }
  Iterator end() const { return Iterator(this, index_.data() + index_.size()); }
  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  void clear();

  // The number of key, or null; good until the map next changes.
  const int64_t* Find(std::string_view key) const;
  int64_t* Find(std::string_view key);
  // The number of key, added as 0 when absent.
  int64_t& operator[](std::string_view key);
  // Sets the number of key, added when absent.
  void Set(std::string_view key, int64_t value) { (*this)[key] = value; }
  size_t erase(std::string_view key);

  // Adds an entry without a search: a key given again keeps the number given
  // last. Until Settle, the map is only appended to.
  void Append(std::string_view key, int64_t value);
  // Puts appended entries in key order, keeping the last of each key, and
  // gives back spare room. n log n in the entries.
  void Settle();

 private:
  std::string_view keyOf(const Slot& s) const { return std::string_view(texts_).substr(s.at, s.size); }
  // The first slot whose key is not below key.
  size_t lowerBound(std::string_view key) const;
  void compact();

  std::string texts_;
  std::vector<Slot> index_;
  size_t dead_ = 0;  // bytes of texts_ no slot names
};

}  // namespace nolt
