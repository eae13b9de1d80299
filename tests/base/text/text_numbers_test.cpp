#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/text/text_numbers.h"

namespace nolt {
namespace {

std::vector<std::pair<std::string, int64_t>> entries(const TextNumbers& m) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& [key, value] : m) out.emplace_back(key, value);
  return out;
}

std::vector<std::pair<std::string, int64_t>> entries(const std::map<std::string, int64_t>& m) {
  return {m.begin(), m.end()};
}

// Random additions, changes and removals (with enough removals to make the
// texts' block be packed again) leave the map as an ordered map holds it.
TEST(TextNumbers, AgreesWithAnOrderedMap) {
  std::mt19937 rng(7);
  TextNumbers m;
  std::map<std::string, int64_t> want;
  for (int step = 0; step < 20000; ++step) {
    const std::string key = "k" + std::to_string(rng() % 300) + std::string(rng() % 3, '\0');
    switch (rng() % 4) {
      case 0:
      case 1:
        m[key] = step;
        want[key] = step;
        break;
      case 2:
        EXPECT_EQ(m.erase(key), want.erase(key));
        break;
      default:
        ASSERT_EQ(m.Find(key) != nullptr, want.contains(key));
        if (want.contains(key)) EXPECT_EQ(*m.Find(key), want.at(key));
    }
  }
  EXPECT_EQ(entries(m), entries(want));
  EXPECT_EQ(m.Find("absent"), nullptr);
  // A key that is a view into the map's own texts, added as the texts are
  // packed again.
  TextNumbers own;
  own["kept"] = 1;
  own[std::string(100, 'x')] = 2;
  own.erase(std::string(100, 'x'));
  own[(*own.begin()).first.substr(0, 2)] = 3;
  EXPECT_EQ(entries(own), (std::vector<std::pair<std::string, int64_t>>{{"ke", 3}, {"kept", 1}}));
}

// Appended entries out of order, with repeats, come out in key order with the
// number given last; an entry already held counts as given first.
TEST(TextNumbers, AppendedEntriesSettleInOrderLastWins) {
  TextNumbers m;
  m["held"] = 1;
  m["kept"] = 2;
  m.Append("b", 1);
  m.Append("held", 5);
  m.Append("a", 2);
  m.Append("b", 3);
  m.Append("", 4);
  m.Settle();
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, int64_t>>{
                            {"", 4}, {"a", 2}, {"b", 3}, {"held", 5}, {"kept", 2}}));
  m.erase("a");
  m.erase("b");
  m.erase("held");
  m.erase("kept");
  m.erase("");
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.begin(), m.end());
  m["x"] = 9;
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, int64_t>>{{"x", 9}}));
}

}  // namespace
}  // namespace nolt
