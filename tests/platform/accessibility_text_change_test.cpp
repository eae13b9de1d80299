// The change of a node's text as the accessibility bus tells it.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/accessibility.h"

namespace nolt::access {
namespace {

TEST(AccessibilityTextChange, OneDeletionAndOneInsertionBetweenWholeCodePoints) {
  const struct {
    const char* name;
    std::string before, after;
    int at, gone, added;
    std::string goneText, addedText;
  } cases[] = {
      {"grown", "абв", "абвгд", 3, 0, 2, "", "гд"},
      {"same", "абв", "абв", 3, 0, 0, "", ""},
      {"middle replaced", "один два три", "один ДВА три", 5, 3, 3, "два", "ДВА"},
      {"shrunk", "abc", "a", 1, 2, 0, "bc", ""},
      {"from empty", "", "ж", 0, 0, 1, "", "ж"},
      // The bytes in common end or start inside a code point.
      {"same first byte", "ё", "я", 0, 1, 1, "ё", "я"},
      {"same last byte", "xö", "xж", 1, 1, 1, "ö", "ж"},
      {"emoji", "a😀b", "a😁b", 1, 1, 1, "😀", "😁"},
      {"cut sequence completed", "a\xE2\x82", "a\xE2\x82\xAC", 1, 2, 1, "\uFFFD\uFFFD", "€"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextChange got = TextChangeOf(c.before, c.after);
    EXPECT_EQ(std::tie(got.at, got.gone, got.added, got.goneText, got.addedText),
              std::tie(c.at, c.gone, c.added, c.goneText, c.addedText));
  }
}

}  // namespace
}  // namespace nolt::access
