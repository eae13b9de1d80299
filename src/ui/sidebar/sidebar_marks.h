// What the sidebar's list keeps of each dialogue it met, for the life of the
// window: a flat table by dialogue key that only grows.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "base/open_table.h"
#include "base/text/shared_text.h"

namespace nolt::ui {

// The stable rank of a dialogue once ranked, and its activity stamp and
// whether it was running when the list last saw it.
struct SidebarRowMark {
  int64_t rank = 0;
  int64_t stamp = 0;
  bool ranked = false;
  bool stamped = false;  // cleared once the dialogue is gone from the list
  bool running = false;
};

// The marks by dialogue key. An entry is never removed, and its address
// stays while the table grows: makings keep pointers to entries and to their
// keys' texts. The entries lie end to end in blocks; the index holds their
// places.
class SidebarRowMarks {
 public:
  struct Entry {
    SharedText key;
    SidebarRowMark mark;
  };

  // The entry of key, or null.
  Entry* find(std::string_view key);
  const Entry* find(std::string_view key) const;
  // The entry of key, made on first need.
  Entry& get(std::string_view key);
  // Makes room for n entries in all.
  void reserve(size_t n);
  size_t size() const { return entries_.size(); }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  // A place in entries_ plus one (0: empty) and the low half of its key's
  // hash, so that a probe reads no other key.
  struct Slot {
    uint32_t place = 0;
    uint32_t hash = 0;
    bool operator==(const Slot&) const = default;
  };
  static uint64_t slotHash(const Slot& s) { return s.hash; }
  Entry* find(std::string_view key, uint32_t h);

  std::deque<Entry> entries_;
  OpenTable<Slot> index_;
};

}  // namespace nolt::ui
