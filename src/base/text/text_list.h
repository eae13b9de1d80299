// A short list of texts kept end to end in one block, each after its length:
// a list that a map holds for every dialogue (the turns read in it) costs one
// allocation instead of one per text and one for the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

class TextList {
 public:
  // Reads the texts in order; yields views into the list.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    Iterator() = default;
    std::string_view operator*() const { return current_; }
    const std::string_view* operator->() const { return &current_; }
    Iterator& operator++() {
      at_ = next_;
      read();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    friend class TextList;
    Iterator(const char* at, const char* end) : at_(at), end_(end) { read(); }
    void read();

    const char* at_ = nullptr;
    const char* end_ = nullptr;
    const char* next_ = nullptr;
    std::string_view current_;
  };

  using iterator = Iterator;
  using const_iterator = Iterator;
  using value_type = std::string_view;

  TextList() = default;
  TextList(std::initializer_list<std::string_view> texts);
  TextList(const std::vector<std::string>& texts);  // NOLINT(google-explicit-constructor)
  // first, then the texts of [from, to), in one block of its exact size; the
  // texts may be views into another list.
  TextList(std::string_view first, Iterator from, Iterator to);

  Iterator begin() const { return Iterator(bytes_.data(), bytes_.data() + bytes_.size()); }
  Iterator end() const { return Iterator(bytes_.data() + bytes_.size(), bytes_.data() + bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  bool contains(std::string_view text) const;
  void push_back(std::string_view text);
  // The texts as a vector of their own.
  std::vector<std::string> Texts() const;

  friend bool operator==(const TextList& a, const TextList& b) { return a.bytes_ == b.bytes_; }

 private:
  std::string bytes_;  // per text: its length in 7-bit groups, low first, then its bytes
};

}  // namespace nolt
