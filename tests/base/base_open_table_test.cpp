#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/open_table.h"

namespace nolt {
namespace {

// A slot that holds its entry: a key (+1; 0 is free) and a value.
struct Slot {
  uint32_t key = 0;
  uint32_t value = 0;
  bool operator==(const Slot&) const = default;
};

// Random inserts, erases and lookups against std::unordered_map, with hashes
// that collide in long runs (so erasing moves runs back across the table's
// end) and with the table growing and shrinking through many sizes.
TEST(OpenTable, MatchesAMapThroughGrowthAndShrinking) {
  struct Case {
    const char* name;
    uint64_t (*hash)(uint32_t key);
    uint32_t keys;  // drawn from [0, keys)
  };
  const std::vector<Case> cases = {
      {"spread", [](uint32_t key) { return uint64_t(key); }, 2000},
      {"eight homes", [](uint32_t key) { return uint64_t(key % 8); }, 2000},
      {"one home", [](uint32_t) { return uint64_t(7); }, 300},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(11);
    OpenTable<Slot> table;
    std::unordered_map<uint32_t, uint32_t> want;
    const auto hashOf = [&](const Slot& s) { return c.hash(s.key - 1); };
    const auto find = [&](uint32_t key) {
      return table.Find(c.hash(key), [&](const Slot& s) { return s.key == key + 1; });
    };
    // Grow to a peak, drain to a few, grow again, drain to none.
    for (const size_t target : {600, 5, 400, 0}) {
      for (int step = 0; step < 4000 && want.size() != target; ++step) {
        const uint32_t key = uint32_t(rng() % c.keys);
        const bool grow = want.size() < target;
        Slot* s = find(key);
        ASSERT_EQ(s != nullptr, want.contains(key)) << c.name << " key " << key;
        if (grow && s == nullptr) {
          const uint32_t value = uint32_t(rng());
          table.Insert(c.hash(key), Slot{key + 1, value}, hashOf);
          want[key] = value;
        } else if (!grow && s != nullptr) {
          table.Erase(s, hashOf);
          want.erase(key);
        }
      }
      ASSERT_EQ(table.size(), want.size()) << c.name;
      for (uint32_t key = 0; key < c.keys; ++key) {
        const Slot* s = find(key);
        auto it = want.find(key);
        ASSERT_EQ(s != nullptr, it != want.end()) << c.name << " key " << key << " at " << want.size();
        if (s != nullptr) {
          EXPECT_EQ(s->value, it->second) << c.name;
        }
      }
    }
  }
}

// A visit sees the whole run of its hash in probe order and the first slot
// it accepts is given; a reserved table takes that many without moving.
TEST(OpenTable, FindVisitsTheRunAndReserveKeepsSlotsInPlace) {
  OpenTable<Slot> table;
  const auto hashOf = [](const Slot&) { return uint64_t(3); };
  table.Reserve(100, hashOf);
  std::vector<const Slot*> at;
  for (uint32_t k = 1; k <= 100; ++k) {
    table.Insert(3, Slot{k, k * 10}, hashOf);
    at.push_back(table.Find(3, [&](const Slot& s) { return s.key == k; }));
  }
  std::vector<uint32_t> seen;
  EXPECT_EQ(table.Find(3, [&](const Slot& s) { return seen.push_back(s.key), false; }), nullptr);
  ASSERT_EQ(seen.size(), 100u);
  for (uint32_t k = 1; k <= 100; ++k) {
    EXPECT_EQ(seen[k - 1], k) << "probe order";
    EXPECT_EQ(table.Find(3, [&](const Slot& s) { return s.key == k; }), at[k - 1]) << "moved";
  }
}

}  // namespace
}  // namespace nolt
