#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
  const char* first = nullptr;
  {
    SharedText a(key);
    SharedText b{std::string_view(key)};
    SharedText c = b;
    first = a.view().data();
    EXPECT_EQ(b.view().data(), first);
    EXPECT_EQ(c.view().data(), first);
    EXPECT_EQ(a.view(), key);
    EXPECT_EQ(a, b);
    SharedText moved = std::move(c);
    EXPECT_EQ(moved.view().data(), first);
    EXPECT_EQ(c, SharedText());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    a = SharedText("other");
    EXPECT_EQ(a, "other");
    EXPECT_EQ(SharedText(key).view().data(), first) << "still held by b and moved";
  }
  // Freed with the last holder: a new one is a copy of its own, equal still.
  SharedText again(key);
  EXPECT_EQ(again.view(), key);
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
  EXPECT_EQ(marks.find(key)->first.view().data(), reads.begin()->first.view().data());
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
  EXPECT_EQ(SharedText(key).view().data(), marks.find(key)->first.view().data()) << "the table still holds it";
}

// Thousands of texts held and let go in a shuffled order, the table growing
// and shrinking: each text still held is found as its one copy, and one let
// go is made anew.
TEST(SharedText, ManyTextsComeAndGo) {
  std::mt19937 rng(3);
  std::vector<SharedText> held;
  std::vector<const char*> copies;
  for (int i = 0; i < 5000; ++i) {
    held.emplace_back("k" + std::to_string(i));
    copies.push_back(held.back().view().data());
  }
  std::vector<size_t> order(held.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t n = 0; n < order.size(); ++n) {
    held[order[n]] = SharedText();
    if (n % 97 != 0) continue;
    for (size_t i = 0; i < held.size(); ++i) {
      const std::string text = "k" + std::to_string(i);
      if (!held[i].empty()) {
        ASSERT_EQ(SharedText(text).view().data(), copies[i]) << text << " after " << n;
      }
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
    std::set<const char*> copies;
    for (const auto& [text, copy] : held) {
      ASSERT_EQ(copy.view(), text) << "round " << round;
      ASSERT_EQ(SharedText(text).view().data(), copy.view().data()) << text;
      ASSERT_TRUE(copies.insert(copy.view().data()).second) << text;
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
        if (a.view().data() != c.view().data() || b.view() != text) ok[size_t(t)] = 0;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[size_t(t)]) << "thread " << t;
}

// A text of n bytes that differs from others of its length by seed.
std::string textOf(size_t n, int seed) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + size_t(seed) * 13) % 26);
  if (n >= 4) std::memcpy(s.data(), &seed, 4);  // bytes of every value, NUL too
  return s;
}

// Texts of every short length, some long ones and many of each, filling
// many blocks: each reads as itself, equal ones share a copy, and no two
// copies overlap (so none that meets a block's end runs over it).
TEST(SharedText, TextsOfManyLengthsStayWholeAndApart) {
  std::vector<std::pair<std::string, SharedText>> held;
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 480; ++n) lengths.push_back(n);
  for (size_t n : {1021u, 4096u, 16384u, 16389u, 100000u}) lengths.push_back(n);
  for (int seed = 0; seed < 6; ++seed) {
    for (size_t n : lengths) {
      std::string text = textOf(n, seed);
      SharedText copy(text);
      held.emplace_back(std::move(text), std::move(copy));
    }
  }
  std::vector<std::pair<const char*, size_t>> spans;
  for (const auto& [text, copy] : held) {
    ASSERT_EQ(copy.view(), text);
    ASSERT_EQ(copy.size(), text.size());
    ASSERT_EQ(copy.empty(), text.empty());
    ASSERT_EQ(SharedText(text), copy);
    if (!text.empty()) spans.emplace_back(copy.view().data(), text.size());
  }
  std::sort(spans.begin(), spans.end());
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());  // texts equal by chance share one
  for (size_t i = 1; i < spans.size(); ++i) {
    ASSERT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first) << "copies overlap";
  }
}

// Dialogues coming and going in rounds: the texts of a round take the places
// the last round freed, so the room stays what the first round took; and a
// freed longer place serves shorter texts.
TEST(SharedText, FreedPlacesAreTakenAgain) {
  // Keys of 32 to 35 bytes, as many of each length in every round.
  const auto keyOf = [](int n) {
    const std::string number = std::to_string(1000000 + n);
    return std::string("a1b2c3d4e5f60718\0", 17) + "019b6c1e-" + number + std::string(size_t(n % 4), 'x');
  };
  std::set<const char*> room;
  std::vector<SharedText> held;
  for (int round = 0; round < 20; ++round) {
    held.clear();
    for (int i = 0; i < 1000; ++i) {
      held.emplace_back(keyOf(round * 1000 + i));
      ASSERT_EQ(held.back().view(), keyOf(round * 1000 + i));
      if (round == 0) room.insert(held.back().view().data());
      else ASSERT_TRUE(room.contains(held.back().view().data())) << "round " << round << " grew at " << i;
    }
  }
  held.clear();

  // Freed places of 500 bytes take texts of 484 (lengths no other test
  // here frees, so that the places taken can only be these).
  std::vector<SharedText> longer;
  for (int i = 0; i < 50; ++i) longer.emplace_back(textOf(500, 1000 + i));
  std::vector<std::pair<const char*, const char*>> freed;
  for (const SharedText& t : longer) freed.emplace_back(t.view().data(), t.view().data() + 500);
  std::sort(freed.begin(), freed.end());
  longer.clear();
  for (int i = 0; i < 50; ++i) {
    held.emplace_back(textOf(484, 2000 + i));
    const char* at = held.back().view().data();
    const auto starts = [](const char* x, const auto& r) { return x < r.first; };
    auto it = std::upper_bound(freed.begin(), freed.end(), at, starts);
    ASSERT_NE(it, freed.begin()) << i;
    ASSERT_LT(at, std::prev(it)->second) << "text " << i << " not in a freed place";
    ASSERT_EQ(held.back().view(), textOf(484, 2000 + i));
  }
}

// Threads making, copying and letting go of texts of many lengths (short
// ones that share blocks, long ones of their own), equal across threads:
// each holder reads its text whole and equal ones are one copy.
TEST(SharedText, TextsOfManyLengthsOnManyThreads) {
  constexpr int kThreads = 6, kRounds = 1500;
  std::vector<std::thread> threads;
  std::vector<int> ok(kThreads, 1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ok] {
      std::mt19937 rng{unsigned(t)};
      std::vector<SharedText> kept(16);
      for (int i = 0; i < kRounds; ++i) {
        const size_t n = rng() % 8 == 0 ? 600 + rng() % 3000 : rng() % 120;  // not 481 to 500: see above
        const std::string text = textOf(n, int(rng() % 5));
        SharedText a(text);
        SharedText b = kept[rng() % kept.size()];
        kept[rng() % kept.size()] = a;
        if (a.view() != text || SharedText(text).view().data() != a.view().data()) ok[size_t(t)] = 0;
        if (!b.empty() && SharedText(std::string(b.view())) != b) ok[size_t(t)] = 0;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[size_t(t)]) << "thread " << t;
}

}  // namespace
}  // namespace nolt
