#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json/json.h"
#include "base/json/json_checked.h"
#include "base/json/json_writer.h"
#include "base/json/raw_json.h"

namespace nolt {
namespace {

TEST(ParseJson, AcceptsValuesWithSurroundingSpace) {
  auto v = ParseJson(" \t\r\n{ \"a\" : [ 1 , -2.5 , true , false , null , \"x\" ] , \"b\" : { } }\n ");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(WriteJson(*v), R"({"a":[1,-2.5,true,false,null,"x"],"b":{}})");
}

TEST(ParseJson, RefusesMalformedAndTrailingData) {
  const char* bad[] = {
      "",        "   ",         "{",         "}",           "[1,]",       "{\"a\":1,}",  "{\"a\" 1}", "{'a':1}",
      "{a:1}",   "[1 2]",       "01",        "-01",         "1.",         ".5",          "-",         "+1",
      "1e",      "1e+",         "0x10",      "tru",         "nul",        "NaN",         "Infinity",  "\"abc",
      "\"a\x01\"", "\"a\nb\"",  "\"\\x\"",   "\"\\u12\"",   "\"\\u12g4\"", "{} x",       "1 2",       "[1]]",
      "{}{}",    "\"a\" \"b\"", "[1e400]",   "-1e400",      "{\"a\":1]",  "[}",
  };
  for (const char* text : bad) {
    auto v = ParseJson(text);
    EXPECT_FALSE(v) << "accepted: " << text;
    if (!v) {
      EXPECT_EQ(v.error().Message().rfind("некорректный JSON: ", 0), 0u) << v.error().Message();
    }
  }
}

TEST(ParseJson, ErrorTextsNameTheFault) {
  EXPECT_EQ(ParseJson("{} x").error().Message(), "некорректный JSON: лишние данные после значения в позиции 3");
  EXPECT_EQ(ParseJson("[1,").error().Message(), "некорректный JSON: неожиданный конец данных");
  EXPECT_EQ(ParseJson("[1;2]").error().Message(), "некорректный JSON: неожиданный символ ';' в позиции 2");
}

TEST(ParseJson, KeepsMemberOrderAndLastDuplicate) {
  auto v = ParseJson(R"({"z":1,"a":2,"m":{"y":1,"b":2},"z":3})");
  ASSERT_TRUE(v);
  // The repeated "z" keeps its first place and takes the last value.
  EXPECT_EQ(WriteJson(*v), R"({"z":3,"a":2,"m":{"y":1,"b":2}})");
  auto dup_container = ParseJson(R"({"a":[1],"b":0,"a":{"c":1}})");
  ASSERT_TRUE(dup_container);
  EXPECT_EQ(WriteJson(*dup_container), R"({"a":{"c":1},"b":0})");
}

// Objects large enough to merge repeated names through the sorted index, and
// objects around the size where the merge changes method.
TEST(ParseJson, LargeObjectsKeepOrderAndMergeRepeatedNames) {
  constexpr int kMembers = 160'000;
  auto name = [](int i) { return "k" + std::to_string(i); };
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += (i ? ",\"" : "\"") + name(i) + "\":" + std::to_string(i);
  const std::string distinct = text + "}";
  // Every 1000th name again, twice, with nested values; the last one wins.
  for (int i = 0; i < kMembers; i += 1000) {
    text += ",\"" + name(i) + "\":{\"x\":1,\"x\":2}";
    text += ",\"" + name(i) + "\":[" + std::to_string(-i) + "]";
  }
  text += "}";

  auto plain = ParseJson(distinct);
  ASSERT_TRUE(plain) << plain.error().Message();
  ASSERT_EQ(plain->size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(WriteJson(*plain), distinct);  // order as received

  auto merged = ParseJson(text);
  ASSERT_TRUE(merged) << merged.error().Message();
  ASSERT_EQ(merged->size(), static_cast<size_t>(kMembers));
  int at = 0;
  for (const auto& [key, value] : merged->items()) {
    ASSERT_EQ(key, name(at));
    if (at % 1000 == 0) {
      ASSERT_EQ(WriteJson(value), "[" + std::to_string(-at) + "]");
    } else {
      ASSERT_EQ(value, at);
    }
    ++at;
  }
  EXPECT_EQ(NumAt(*merged, name(159'999)), 159'999);
  EXPECT_EQ(Member(*merged, "k160000"), nullptr);

  // Sizes on both sides of the pairwise merge; the repeated name first, last and
  // three times.
  for (int n : {2, 15, 16, 17, 40}) {
    SCOPED_TRACE(n);
    std::string in = "{", want = "{";
    for (int i = 0; i < n - 1; ++i) {
      in += "\"" + name(i) + "\":" + std::to_string(i) + ",";
      want += "\"" + name(i) + "\":" + (i == 0 ? "\"last\"" : i == n - 2 ? "\"end\"" : std::to_string(i)) + ",";
    }
    in += "\"k0\":\"mid\",\"" + name(n - 2) + "\":\"end\",\"k0\":\"last\"}";
    want.back() = '}';
    auto v = ParseJson(in);
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(WriteJson(*v), want);
  }
}

TEST(ParseJson, NumberKinds) {
  auto v = ParseJson("[1, -1, 9223372036854775807, 9223372036854775808, 18446744073709551615, "
                     "18446744073709551616, 1.0, 1e2, -0]");
  ASSERT_TRUE(v);
  const Json& a = *v;
  EXPECT_TRUE(a[0].is_number_integer() && !a[0].is_number_float());
  EXPECT_EQ(a[2].type(), Json::value_t::number_integer);
  EXPECT_EQ(a[3].type(), Json::value_t::number_unsigned);
  EXPECT_EQ(a[4].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(a[5].type(), Json::value_t::number_float);  // beyond uint64
  EXPECT_EQ(a[6].type(), Json::value_t::number_float);
  EXPECT_EQ(a[7].type(), Json::value_t::number_float);
  EXPECT_TRUE(a[8].is_number_float() && std::signbit(a[8].get<double>()));
  // Below the double range reads as zero, as Go's ParseFloat does.
  auto tiny = ParseJson("[1e-400, -1e-400, 0.0000e-999999999999]");
  ASSERT_TRUE(tiny);
  EXPECT_EQ((*tiny)[0].get<double>(), 0.0);
  EXPECT_TRUE(std::signbit((*tiny)[1].get<double>()));
}

TEST(ParseJson, TextsDecodeLikeGo) {
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      // Unpaired surrogates and invalid bytes become U+FFFD.
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(v->get<std::string>(), c.text) << c.json;
  }
}

// Texts are read several bytes at a time between the bytes that need a
// look: each such byte is put at every place of a run and past its end.
TEST(ParseJson, TextsReadTheSameWhereverTheirSpecialBytesFall) {
  struct Kind {
    std::string raw;   // as it stands in the JSON text
    std::string text;  // as read; unused when refused
    bool refused;
  } kinds[] = {
      {"\\\"", "\"", false},
      {"\\\\", "\\", false},
      {"\\u00e9", "\xC3\xA9", false},
      {"\xC3\xA9", "\xC3\xA9", false},
      {"\xFF", "\xEF\xBF\xBD", false},
      {"\x7F", "\x7F", false},
      {"\x01", "", true},
      {"\x1F", "", true},
  };
  for (const Kind& k : kinds) {
    for (size_t before = 0; before <= 19; ++before) {
      for (size_t after : {size_t(0), size_t(1), size_t(9)}) {
        const std::string a(before, 'a'), b(after, 'b');
        const std::string json = "[\"" + a + k.raw + b + "\",\"" + a + "\"," + std::to_string(before) + "]";
        auto v = ParseJson(json);
        const bool checked = bool(RawJson::From(json));
        EXPECT_EQ(checked, !k.refused) << json;
        if (k.refused) {
          EXPECT_FALSE(v) << json;
          continue;
        }
        ASSERT_TRUE(v) << json << ": " << v.error().Message();
        EXPECT_EQ((*v)[0].get<std::string>(), a + k.text + b) << json;
        EXPECT_EQ((*v)[1].get<std::string>(), a) << json;
        EXPECT_EQ((*v)[2], before) << json;
        // The walk of checked members skips the text whole.
        const std::string object = "{\"k\":\"" + a + k.raw + b + "\",\"n\":1}";
        std::string last;
        const Status walked = json_detail::ForEachCheckedMemberCounted(
            object, [&](std::string& name, std::string_view value, size_t) {
              last = name + "=" + std::string(value);
              return Ok();
            });
        EXPECT_TRUE(walked) << object;
        EXPECT_EQ(last, "n=1") << object;
      }
    }
  }
  // A text that ends within the last bytes of the input is unfinished.
  for (size_t n = 0; n <= 17; ++n) EXPECT_FALSE(ParseJson("\"" + std::string(n, 'a'))) << n;
}

TEST(ParseJson, DepthLimit) {
  std::string ok(kMaxJsonDepth, '[');
  ok += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ParseJson(ok));
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  auto v = ParseJson(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message(), "некорректный JSON: слишком глубокая вложенность");
}

// Members after a nested value land in their own container at every depth,
// on both sides of the levels the parser holds in place.
TEST(ParseJson, DeepNestKeepsEachLevel) {
  for (int depth : {1, 15, 16, 17, 40}) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "[" + std::to_string(i) + "," : "{\"k" + std::to_string(i) + "\":";
    text += "null";
    for (int i = depth - 1; i >= 0; --i) {
      text += i % 2 ? ",\"after" + std::to_string(i) + "\"]" : ",\"z" + std::to_string(i) + "\":true}";
    }
    auto v = ParseJson(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, Json::parse(text)) << depth;
  }
}

// Objects and arrays are counted at every depth; scalars are not.
TEST(ParseJson, ContainerLimit) {
  // n containers: the outer array, one array holding an object, then empty
  // arrays and objects by turns.
  const auto values = [](size_t n) {
    std::string s = "[[{}]";
    for (size_t i = 3; i < n; ++i) s += i % 2 ? ",[]" : ",{}";
    return s + "]";
  };
  for (size_t n : {kMaxJsonContainers, kMaxJsonContainers + 1}) {
    auto v = ParseJson(values(n));
    EXPECT_EQ(v.has_value(), n <= kMaxJsonContainers) << n;
    if (!v) {
      EXPECT_EQ(v.error().Message(), "некорректный JSON: слишком много объектов и массивов");
    }
  }
  std::string numbers = "[0";
  for (size_t i = 0; i < kMaxJsonContainers; ++i) numbers += ",0";
  EXPECT_TRUE(ParseJson(numbers + "]"));
}

TEST(JsonReaders, NumTable) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    Json v;
    int64_t want;
  } cases[] = {
      {Json(), 0},
      {Json(42), 42},
      {Json(-42), -42},
      {Json(uint64_t{42}), 42},
      {Json(uint64_t{9223372036854775807ull}), kMax},
      {Json(uint64_t{9223372036854775808ull}), kMax},
      {Json(std::numeric_limits<uint64_t>::max()), kMax},
      {Json(kMin), kMin},
      {Json(3.9), 3},
      {Json(-3.9), -3},
      {Json(0.5), 0},
      {Json(-0.0), 0},
      {Json(9223372036854775808.0), kMax},
      {Json(-9223372036854775808.0), kMin},
      {Json(1e300), kMax},
      {Json(-1e300), kMin},
      {Json(std::numeric_limits<double>::infinity()), kMax},
      {Json(std::nan("")), 0},
      {Json("12"), 0},
      {Json(true), 0},
      {Json::array({1}), 0},
      {Json::object({{"a", 1}}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Num(c.v), c.want) << c.v.dump();
  // From parsed text: the float 9007199254740993.0 is 2^53 after rounding.
  EXPECT_EQ(Num(*ParseJson("9007199254740993")), 9007199254740993);
  EXPECT_EQ(Num(*ParseJson("9007199254740993.0")), 9007199254740992);
  EXPECT_EQ(Num(*ParseJson("1e2")), 100);
}

TEST(JsonReaders, StrBoolAndMembers) {
  EXPECT_EQ(Str(Json("x")), "x");
  EXPECT_EQ(Str(Json(1)), "");
  EXPECT_EQ(Str(Json()), "");
  EXPECT_EQ(Str(Json(true)), "");
  EXPECT_TRUE(Bool(Json(true)));
  EXPECT_FALSE(Bool(Json("true")));
  EXPECT_FALSE(Bool(Json(1)));

  auto obj = *ParseJson(R"({"Name":"first","name":"exact","n":7.9,"o":{},"a":[],"f":true,"s":"x"})");
  EXPECT_EQ(StrAt(obj, "name"), "exact");
  EXPECT_EQ(Str(*MemberFold(obj, "name")), "exact");  // exact name wins
  EXPECT_EQ(Str(*MemberFold(obj, "NAME")), "first");  // else the first folded match
  EXPECT_EQ(MemberFold(obj, "nam"), nullptr);
  EXPECT_EQ(NumAt(obj, "n"), 7);
  EXPECT_EQ(NumAt(obj, "missing"), 0);
  EXPECT_TRUE(BoolAt(obj, "f"));
  EXPECT_FALSE(BoolAt(obj, "s"));
  EXPECT_NE(ObjAt(obj, "o"), nullptr);
  EXPECT_EQ(ObjAt(obj, "a"), nullptr);
  EXPECT_NE(ArrAt(obj, "a"), nullptr);
  EXPECT_EQ(ArrAt(obj, "o"), nullptr);
  EXPECT_EQ(Member(Json::array({1}), "0"), nullptr);
  EXPECT_EQ(Member(Json("name"), "name"), nullptr);
  EXPECT_EQ(StrAt(Json(), "x"), "");
}

}  // namespace
}  // namespace nolt
