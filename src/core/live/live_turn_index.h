// Side index of a dialogue's live turns and items by "id", kept by the live
// turn model (live_turns.cpp) so that an event finds its turn and item in
// constant time. The turns stay JSON as received; the index never owns them.
// Every entry is checked against the turns before use, and the index is
// rebuilt when the turns changed behind it (a history load, a direct edit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/open_table.h"

namespace nolt::core {

struct TurnIndex {
  // The items of one turn.
  struct Items {
    const void* array = nullptr;  // the "items" array indexed (its identity)
    size_t covered = 0;           // items [0, covered) are indexed
    // First position of each "id": (hash of the id, position + 1; 0 is
    // empty), the id itself read from the item, so a turn of many items
    // holds no copy of their ids and no node per item.
    struct Slot {
      uint32_t hash = 0;
      uint32_t at = 0;
      bool operator==(const Slot&) const = default;
    };
    OpenTable<Slot> at;
    std::unordered_map<std::string, size_t> clients;  // user messages by "clientId"
    bool duplicates = false;  // an "id" appears twice: lookups scan instead
    bool nonObjects = false;  // an element is not an object
    bool fold = false;        // two user messages share a "clientId"
    // Items the events changed in place, for readers that keep what they
    // made of them: (revision, lowest position changed at or after it), both
    // increasing. Changes before `since` are not known; appends are not noted.
    int64_t since = 0;
    std::vector<std::pair<int64_t, size_t>> edits;
  };

  int64_t revision = -1;  // the history revision the index holds for
  size_t covered = 0;     // turns [0, covered) are indexed
  std::unordered_map<std::string, size_t> turns;  // first position of each turn "id"
  std::set<size_t> active;  // positions of indexed turns last seen "inProgress" (checked when read)
  std::unordered_map<std::string, Items> items;   // by turn "id"
  int64_t textBytes = 0;  // bytes of the items' streamed text members, all turns

  TurnIndex() = default;
  // A copy indexes nothing: its entries would name the original's arrays.
  TurnIndex(const TurnIndex&) {}
  TurnIndex& operator=(const TurnIndex&) {
    *this = TurnIndex();
    return *this;
  }
  TurnIndex(TurnIndex&&) = default;
  TurnIndex& operator=(TurnIndex&&) = default;
};

}  // namespace nolt::core
