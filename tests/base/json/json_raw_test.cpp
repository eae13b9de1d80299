/*
 * Cuts JSON text into the exact bytes of its parts and checks what those cuts keep, refuse and
 * report. SplitObject and SplitArray return lists of RawJson pieces, while the ForEach walks hand
 * views to a callback whose failure stops the walk. A RawJson holds one checked value as text:
 * KindOf tells its type and Parse turns it into a tree, while the DecodeJson functions read a
 * single scalar from text. Numbers stay as they were written until they are decoded, so no digits
 * are lost on the way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json_checked.h"
#include "base/json/raw_json.h"

namespace nolt {
namespace {

TEST(SplitObject, KeepsValueBytes) {
  auto members = SplitObject(
      " { \"id\" : 1.0 , \"b\":\"7\", \"c\" : 12345678901234567890 ,\n"
      "\"d\": {\"x\": [1, 2]} , \"e\":\"\\u00e9\" , \"n\\u0061me\" : null,\"f\":-0e-0,\"d\":[] } ");
  ASSERT_TRUE(members) << members.error().Message();
  // Asserted, not just expected, because the loop below indexes eight members.
  ASSERT_EQ(members->size(), 8u);
  const std::pair<const char*, const char*> want[] = {
      {"id", "1.0"},
      {"b", "\"7\""},
      {"c", "12345678901234567890"},
      {"d", "{\"x\": [1, 2]}"},
      {"e", "\"\\u00e9\""},
      {"name", "null"},  // names decoded
      {"f", "-0e-0"},
      {"d", "[]"},  // a repeated name appears again
  };
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*members)[i].first, want[i].first);
    EXPECT_EQ((*members)[i].second.bytes(), want[i].second);
  }
  auto empty = SplitObject("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SplitObject, RefusesGarbage) {
  // The faults sit at several levels: a wrong outer type, a missing value or comma, trailing text,
  // and broken values such as 01 or tru. Splitting therefore has to check the grammar of the
  // values it cuts out, not just find their ends.
  const char* bad[] = {"",          "  ",         "[]",           "1",         "\"{}\"",       "{",
                       "{\"a\"}",   "{\"a\":}",   "{\"a\":1,}",   "{,}",       "{\"a\":1} x",  "{\"a\":[1,}",
                       "{a:1}",     "{\"a\":1}{}", "{\"a\":1 \"b\":2}", "{\"a\":tru}", "{\"a\":\"\x01\"}",
                       "{\"a\":01}", "{\"a\":1]"};
  for (const char* text : bad) EXPECT_FALSE(SplitObject(text)) << "accepted: " << text;
}

// The values are views into the text; a failure of the callback ends the
// walk with that failure, as does a fault in the text after the members seen.
TEST(ForEachMember, ViewsInOrderAndTheFirstFailureEnds) {
  const std::string text = R"({"a":[1, 2],"b":{"c":3},"d":4})";
  std::vector<std::string> seen;
  auto st = ForEachMember(text, [&](std::string& name, std::string_view value) -> Status {
    // A value copied into a buffer of its own would point outside text and fail here.
    EXPECT_TRUE(value.data() >= text.data() && value.data() + value.size() <= text.data() + text.size());
    seen.push_back(name + "=" + std::string(value));
    if (name == "b") return Fail(Error::New("стоп"));
    return Ok();
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "стоп");
  EXPECT_EQ(seen, (std::vector<std::string>{"a=[1, 2]", "b={\"c\":3}"}));
  seen.clear();
  // Member a reaches the callback before the missing value of b is found. A caller that acts on
  // members during the walk must be ready for a failure after some were handled.
  EXPECT_FALSE(ForEachMember(R"({"a":1,"b":})", [&](std::string& name, std::string_view) {
    seen.push_back(name);
    return Ok();
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  std::vector<std::string> items;
  EXPECT_TRUE(ForEachElement(" [ 1 , \"x\" ,[]] ", [&](std::string_view v) {
    items.emplace_back(v);
    return Ok();
  }));
  EXPECT_EQ(items, (std::vector<std::string>{"1", "\"x\"", "[]"}));
}

// A member's value nests inside the object: the whole is held to the limit,
// as a check of the whole text holds it.
TEST(ForEachMember, HoldsTheNestingOfTheWholeText) {
  // The object adds one level to the arrays, so the text is depth + 1 levels deep: kMaxJsonDepth -
  // 1 lands exactly on the limit and kMaxJsonDepth one level past it.
  auto nested = [](size_t depth) {
    return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  const auto none = [](std::string&, std::string_view) { return Ok(); };
  const std::string at_limit = nested(kMaxJsonDepth - 1), past = nested(kMaxJsonDepth);
  EXPECT_TRUE(ValidateJson(at_limit));
  EXPECT_TRUE(ForEachMember(at_limit, none));
  ASSERT_FALSE(ValidateJson(past));
  const Status walked = ForEachMember(past, none);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().Message(), "некорректный JSON: слишком глубокая вложенность");
  // One array around a text already at the limit is enough to pass it.
  EXPECT_FALSE(SplitArray("[" + nested(kMaxJsonDepth - 1) + "]"));
}

// The counted walk gives each array member its elements, found in the one
// pass that skips it; other values count 0.
TEST(ForEachCheckedMemberCounted, CountsTheElementsOfArrays) {
  // The five elements of d are 1, [2,3], the object, "[,]" and null. Commas inside nested
  // containers or strings do not count, and the blank between the brackets of b is not an element.
  const std::string text =
      R"({"a":[],"b":[ ],"c":[ 7 ],"d":[1,[2,3],{"x":[4,5],"y":"6,7"},"[,]",null],"e":{"f":[1,2]},"g":"[1,2]","h":3})";
  std::vector<std::string> seen;
  const Status walked =
      json_detail::ForEachCheckedMemberCounted(text, [&](std::string& name, std::string_view, size_t elements) {
        seen.push_back(name + "=" + std::to_string(elements));
        return Ok();
      });
  ASSERT_TRUE(walked) << walked.error().Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"a=0", "b=0", "c=1", "d=5", "e=0", "g=0", "h=0"}));
}

TEST(SplitArray, KeepsElementBytes) {
  auto items = SplitArray(R"([ 1.0, "7" ,{"a" : 1}, [ ], null ])");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 5u);
  EXPECT_EQ((*items)[0].bytes(), "1.0");
  EXPECT_EQ((*items)[1].bytes(), "\"7\"");
  EXPECT_EQ((*items)[2].bytes(), "{\"a\" : 1}");
  EXPECT_EQ((*items)[3].bytes(), "[ ]");
  EXPECT_TRUE((*items)[4].IsNull());
  EXPECT_FALSE(SplitArray("[1,]"));
  EXPECT_FALSE(SplitArray("{}"));
  EXPECT_FALSE(SplitArray("[1] 2"));
}

TEST(RawJson, FromChecksAndTrims) {
  // This number is beyond int64 and has no exact double, so only keeping the text preserves all
  // its digits.
  auto r = RawJson::From(" \n12345678901234567890 ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes(), "12345678901234567890");
  EXPECT_EQ(KindOf(*r), RawKind::kNumber);
  EXPECT_FALSE(RawJson::From("1 2"));
  EXPECT_FALSE(RawJson::From(""));
  EXPECT_FALSE(RawJson::From("{\"a\":}"));
  // Equality is by bytes: the number 7 and the text "7" differ, as do 1 and 1.0.
  EXPECT_EQ(*RawJson::From("7"), *RawJson::From(" 7"));
  EXPECT_NE(*RawJson::From("7"), *RawJson::From("\"7\""));
  EXPECT_NE(*RawJson::From("1"), *RawJson::From("1.0"));
  EXPECT_TRUE(RawJson().empty());
  // A default RawJson also answers as null, so IsNull alone cannot tell it from a received null;
  // empty() can.
  EXPECT_TRUE(RawJson().IsNull());
  EXPECT_FALSE(RawJson().Parse());
  auto parsed = RawJson::From(R"({"a":[1,2]})")->Parse();
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"][1], 2);
}

TEST(RawJson, Kinds) {
  // No text at all has a kind of its own, distinct from a received null.
  EXPECT_EQ(KindOf(""), RawKind::kAbsent);
  EXPECT_EQ(KindOf("null"), RawKind::kNull);
  EXPECT_EQ(KindOf("false"), RawKind::kBool);
  EXPECT_EQ(KindOf("-1"), RawKind::kNumber);
  EXPECT_EQ(KindOf("\"\""), RawKind::kString);
  EXPECT_EQ(KindOf("[]"), RawKind::kArray);
  EXPECT_EQ(KindOf("{}"), RawKind::kObject);
}

TEST(RawScalars, DecodeByGoFieldRules) {
  EXPECT_EQ(*DecodeJsonString(R"("a\nb\u00e9")"), "a\nb\xC3\xA9");
  EXPECT_FALSE(DecodeJsonString("\"a\" x"));
  EXPECT_EQ(*DecodeJsonInt("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(DecodeJsonInt("9223372036854775808"));
  // Integers are judged by spelling and not by value: 1.0 and 1e3 are whole numbers, yet both are
  // refused.
  EXPECT_FALSE(DecodeJsonInt("1.0"));
  EXPECT_FALSE(DecodeJsonInt("1e3"));
  EXPECT_FALSE(DecodeJsonInt("\"1\""));
  EXPECT_EQ(*DecodeJsonUint("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(DecodeJsonUint("-1"));
  EXPECT_FALSE(DecodeJsonUint("18446744073709551616"));
  EXPECT_EQ(*DecodeJsonDouble("1e3"), 1000.0);
  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53. Lost precision is
  // accepted here, while overflow, as in 1e400, is an error.
  EXPECT_EQ(*DecodeJsonDouble("9007199254740993"), 9007199254740992.0);
  EXPECT_FALSE(DecodeJsonDouble("1e400"));
  EXPECT_TRUE(*DecodeJsonBool("true"));
  EXPECT_FALSE(DecodeJsonBool("1"));
}

}  // namespace
}  // namespace nolt
