#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/text/shared_text.h"

namespace nolt {
namespace {

TEST(SharedText, EqualTextsShareOneCopyUntilTheLastGoes) {
  const std::string key = std::string("a1b2c3d4e5f60718", 16) + '\0' + "019b6c1e-1000000-7c3a-9f1e-4b2d8a6c";
  const std::string* first = nullptr;
  {
    SharedText a(key);
    SharedText b{std::string_view(key)};
    SharedText c = b;
    first = &a.str();
    EXPECT_EQ(&b.str(), first);
    EXPECT_EQ(&c.str(), first);
    EXPECT_EQ(a.str(), key);
    EXPECT_EQ(a, b);
    SharedText moved = std::move(c);
    EXPECT_EQ(&moved.str(), first);
    EXPECT_EQ(c, SharedText());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    a = SharedText("other");
    EXPECT_EQ(a, "other");
    EXPECT_EQ(&SharedText(key).str(), first) << "still held by b and moved";
  }
  // Freed with the last holder: a new one is a copy of its own, equal still.
  SharedText again(key);
  EXPECT_EQ(again.str(), key);
  EXPECT_EQ(SharedText(""), SharedText());
}

TEST(SharedText, OrdersByBytesAndLooksUpMapsByPlainText) {
  struct Case {
    std::string a, b;
    bool less;
  };
  const std::vector<Case> cases = {
      {"a", "b", true}, {"b", "a", false}, {"a", "a", false}, {"", "a", true},
      {std::string("s\0t", 3), std::string("s\1", 2), true}, {"\xD0\x90", "z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharedText(c.a) < SharedText(c.b), c.less) << c.a << " < " << c.b;
    EXPECT_EQ(SharedText(c.a) < c.b, c.less) << c.a << " < " << c.b;
    EXPECT_EQ(c.a < SharedText(c.b), c.less) << c.a << " < " << c.b;
    EXPECT_EQ(SharedText(c.a) == c.b, c.a == c.b);
  }
  std::map<SharedText, int, std::less<>> m;
  m[std::string("k1")] = 1;
  m["k2"] = 2;
  const std::string k1 = "k1";
  ASSERT_NE(m.find(k1), m.end());
  EXPECT_EQ(m.find(k1)->second, 1);
  EXPECT_TRUE(m.contains(std::string_view("k2")));
  EXPECT_FALSE(m.contains(std::string("k3")));
  EXPECT_EQ(m.lower_bound(std::string("k10"))->first, "k2");
}

// A hashed table keyed by shared texts is searched by plain text without a
// key made, and holds the one copy another table holds.
TEST(SharedText, HashedTablesShareTheKeyAndFindByPlainText) {
  const std::string key = std::string("srv", 3) + '\0' + "dlg-1";
  std::map<SharedText, int, std::less<>> reads;
  reads[key] = 1;
  std::unordered_map<SharedText, int, SharedTextHash, std::equal_to<>> marks;
  marks.try_emplace(reads.begin()->first, 2);
  marks.try_emplace(SharedText("other"), 3);
  EXPECT_EQ(&marks.find(key)->first.str(), &reads.begin()->first.str());
  EXPECT_EQ(marks.find(key)->second, 2);
  EXPECT_EQ(marks.find(std::string_view(key))->second, 2);
  EXPECT_EQ(marks.find(SharedText(key))->second, 2);
  EXPECT_EQ(marks.find(std::string("other"))->second, 3);
  EXPECT_EQ(marks.find(std::string_view(key).substr(0, 3)), marks.end());
  EXPECT_EQ(SharedTextHash{}(SharedText(key)), SharedTextHash{}(key));
  EXPECT_FALSE(SharedText(key).empty());
  EXPECT_TRUE(SharedText("").empty());
  EXPECT_EQ(SharedText(key).size(), key.size());
  reads.clear();
  EXPECT_EQ(&SharedText(key).str(), &marks.find(key)->first.str()) << "the table still holds it";
}

// Thousands of texts held and let go in a shuffled order, the table growing
// and shrinking: each text still held is found as its one copy, and one let
// go is made anew.
TEST(SharedText, ManyTextsComeAndGo) {
  std::mt19937 rng(3);
  std::vector<SharedText> held;
  std::vector<const std::string*> copies;
  for (int i = 0; i < 5000; ++i) {
    held.emplace_back("k" + std::to_string(i));
    copies.push_back(&held.back().str());
  }
  std::vector<size_t> order(held.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t n = 0; n < order.size(); ++n) {
    held[order[n]] = SharedText();
    if (n % 97 != 0) continue;
    for (size_t i = 0; i < held.size(); ++i) {
      const std::string text = "k" + std::to_string(i);
      if (!held[i].empty()) ASSERT_EQ(&SharedText(text).str(), copies[i]) << text << " after " << n;
    }
  }
  for (int i = 0; i < 3; ++i) {
    SharedText again("k" + std::to_string(i));
    EXPECT_EQ(again, "k" + std::to_string(i));
    EXPECT_EQ(again, SharedText("k" + std::to_string(i)));
  }
}

// Texts let go in rounds while new ones come, taking the places they left:
// every text still held reads as itself and is still the one copy, and texts
// that differ never share a copy.
TEST(SharedText, NewTextsTakeFreedPlacesOnly) {
  std::mt19937 rng(5);
  std::vector<std::pair<std::string, SharedText>> held;
  int next = 0;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 700; ++i, ++next) {
      std::string text = std::string("srv\0", 4) + "dialogue-" + std::to_string(next);
      SharedText copy(text);
      held.emplace_back(std::move(text), std::move(copy));
    }
    std::shuffle(held.begin(), held.end(), rng);
    held.resize(held.size() / 3);
    std::set<const std::string*> copies;
    for (const auto& [text, copy] : held) {
      ASSERT_EQ(copy.str(), text) << "round " << round;
      ASSERT_EQ(&SharedText(text).str(), &copy.str()) << text;
      ASSERT_TRUE(copies.insert(&copy.str()).second) << text;
    }
  }
}

// Holders made, copied and dropped on many threads at once keep each text
// whole and shared (run under the thread sanitizer too).
TEST(SharedText, HoldersOnManyThreads) {
  constexpr int kThreads = 6, kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<int> ok(kThreads, 1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ok] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string text = "dialogue-" + std::to_string(i % 7);
        SharedText a(text);
        SharedText b = a;
        SharedText c(text);
        if (&a.str() != &c.str() || b.str() != text) ok[size_t(t)] = 0;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[size_t(t)]) << "thread " << t;
}

}  // namespace
}  // namespace nolt
