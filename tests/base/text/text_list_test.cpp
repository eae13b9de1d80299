#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/text_list.h"

namespace nolt {
namespace {

// Lengths on both sides of each step of the length's encoding, empty texts
// and NUL bytes come back as they went in.
TEST(TextList, KeepsEveryTextWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", "", "a"},
      {std::string("t\0u", 3), "019b6c1e-7c3a-9f1e-4b2d8a6c-turn-1"},
      {std::string(127, 'a'), std::string(128, 'b'), "c"},
      {std::string(16383, 'x'), std::string(16384, 'y'), std::string(200000, 'z')},
  };
  for (const auto& texts : cases) {
    const TextList list(texts);
    EXPECT_EQ(list.Texts(), texts);
    EXPECT_EQ(list.empty(), texts.empty());
    for (const std::string& t : texts) EXPECT_TRUE(list.contains(t));
    TextList built;
    for (const std::string& t : texts) built.push_back(t);
    EXPECT_EQ(built, list);
    // A text ahead of the texts of another list (views into it).
    if (texts.empty()) continue;
    const TextList joined(texts.back(), list.begin(), list.end());
    built = TextList();
    built.push_back(texts.back());
    for (const std::string& t : texts) built.push_back(t);
    EXPECT_EQ(joined, built);
  }
  const TextList ids = {"t1", "t2"};
  EXPECT_FALSE(ids.contains("t"));
  EXPECT_FALSE(ids.contains(""));
  EXPECT_NE(ids, (TextList{"t1"}));
  EXPECT_NE(ids, (TextList{"t1", "t2", "t3"}));
  EXPECT_NE(ids, (TextList{"t1t2"}));
  EXPECT_EQ(ids, (TextList{"t1", "t2"}));
}

}  // namespace
}  // namespace nolt
