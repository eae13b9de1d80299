// Values nested far deeper than the parser allows, walked on a thread whose
// stack holds a few thousand frames: every walk over a value must keep its
// path on the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/json/json_walk.h"
#include "base/json/json_writer.h"
#include "base/json/raw_json.h"
#include "support/deep_json.h"
#include "support/small_stack.h"

namespace nolt {
namespace {

// Counts the containers around the leaf. A walk that used one stack frame per level would need
// 100,000 frames, far more than the small stack holds.
constexpr int kDeep = 100'000;

Json Nested(bool objects) { return testing::DeepJson(kDeep, objects, "x"); }

// Gives the innermost value by reference, so a test can make two values differ at the very bottom.
Json& Leaf(Json& v) { return testing::DeepLeaf(v); }

// Nested's compact text.
std::string NestedText(bool objects) {
  // At depth 2 this would give [["x"]] for arrays and {"k":{"k":"x"}} for objects. It is built by
  // plain loops, so it can also run on the small stack.
  std::string out;
  for (int i = 0; i < kDeep; ++i) out += objects ? "{\"k\":" : "[";
  out += "\"x\"";
  out.append(kDeep, objects ? '}' : ']');
  return out;
}

// One operation to run on the small stack. The deep value is shared by all entries, so an entry
// that changes something works on a copy.
struct Walk {
  const char* name;
  std::function<void(const Json& deep, bool objects)> run;
};

const std::vector<Walk>& Walks() {
  static const std::vector<Walk> walks = {
      {"copy and compare",
       [](const Json& deep, bool) {
         Json copy = deep;
         EXPECT_TRUE(copy == deep);
         // The change sits below every container, so the comparisons that follow must go all the
         // way down to see it.
         Leaf(copy) = "y";
         EXPECT_FALSE(copy == deep);
         EXPECT_TRUE(copy != deep);
       }},
      {"assign over a deep value",
       [](const Json& deep, bool) {
         Json target = deep;
         // Makes the target differ from the source at the leaf; reading "x" afterwards shows that
         // the assignment replaced the value down to the bottom.
         Leaf(target) = "y";
         target = deep;
         EXPECT_EQ(Leaf(target), "x");
       }},
      {"copy inside a list",
       [](const Json& deep, bool) {
         std::vector<Json> list(2, deep);
         EXPECT_TRUE(list[0] == list[1]);
       }},
      {"destroy",
       [](const Json& deep, bool) {
         Json copy = deep;
         // Drops the whole nested value at once, so its destruction also has to manage without
         // recursion.
         copy = nullptr;
         EXPECT_TRUE(copy.is_null());
       }},
      {"write compact", [](const Json& deep, bool objects) { EXPECT_EQ(WriteJson(deep), NestedText(objects)); }},
      {"write sorted",
       [](const Json& deep, bool objects) { EXPECT_EQ(WriteJson(deep, {.sort_keys = true}), NestedText(objects)); }},
      {"write as a field",
       [](const Json& deep, bool objects) {
         JsonWriter w;
         w.BeginObject().ValueField("v", deep).EndObject();
         EXPECT_EQ(w.str(), "{\"v\":" + NestedText(objects) + "}");
       }},
      {"raw value", [](const Json& deep, bool objects) { EXPECT_EQ(RawJson::Of(deep).str(), NestedText(objects)); }},
      {"dump", [](const Json& deep, bool objects) { EXPECT_EQ(DumpJson(deep), NestedText(objects)); }},
      {"dump sorted",
       [](const Json& deep, bool objects) { EXPECT_EQ(DumpJson(deep, {.sort_keys = true}), NestedText(objects)); }},
      {"walk every value",
       [](const Json& deep, bool) {
         int values = 0;
         WalkJson(deep, [&](const std::string*, const Json&) { ++values; });
         // 100,000 containers and the string inside them make 100,001 visits.
         EXPECT_EQ(values, kDeep + 1);
       }},
  };
  return walks;
}

TEST(JsonDeep, WalksKeepToASmallStack) {
  for (const bool objects : {false, true}) {
    // Built here on the test's ordinary stack, so a failure inside a walk is not mixed up with
    // building the value; the next test covers that.
    const Json deep = Nested(objects);
    for (const Walk& walk : Walks()) {
      SCOPED_TRACE(std::string(walk.name) + (objects ? " (objects)" : " (arrays)"));
      testing::OnSmallStack([&] { walk.run(deep, objects); });
    }
  }
}

// Building and dropping a deep value on the small stack, too.
TEST(JsonDeep, BuiltAndDroppedOnASmallStack) {
  testing::OnSmallStack([] {
    // The temporary from Nested dies at the end of this statement, still on the small stack, so
    // building, writing and destroying are all covered.
    for (const bool objects : {false, true}) EXPECT_EQ(WriteJson(Nested(objects)), NestedText(objects));
  });
}


// Comparison keeps Json's rules: numbers by value across kinds, members in
// their order, containers by kind.
TEST(JsonDeep, ComparisonRules) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The last row holds the same numbers in the same order and differs in where the inner list
  // ends, so a walk that compared just the leaves would wrongly call it equal.
  const Case cases[] = {
      {R"([1,"s",{"a":[true,null]}])", R"([1,"s",{"a":[true,null]}])", true},
      {"[1]", "[1.0]", true},
      {R"({"a":[1]})", R"({"a":[1,2]})", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
      {R"({"a":"x"})", R"({"b":"x"})", false},
      {"[{}]", "[[]]", false},
      {"[[]]", "[[null]]", false},
      {"[[1,[2]]]", "[[1,[3]]]", false},
      {"[[1,2]]", "[[1],2]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = ParseJson(c.a);
    auto b = ParseJson(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.equal);
    // Checked both ways round, as [1] against [1,2] runs out of items first on the left in one
    // order and on the right in the other.
    EXPECT_EQ(*b == *a, c.equal);
  }
}

// DumpJson writes what Json's own dump writes, at any indent.
TEST(JsonDeep, DumpMatchesTheLibrary) {
  const char* docs[] = {
      R"({"a":[1,2,{"b":null,"c":"x\u0001\"\u00e9"}],"d":{"e":1.5,"f":[],"g":{}},"z":[[[]],[{}],-0.0,1e300,18446744073709551615,-5,true]})",
      "[]", "{}", "3", R"("s")", "[[1],[2,[3]]]"};
  for (const char* doc : docs) {
    auto v = ParseJson(doc);
    ASSERT_TRUE(v) << doc;
    // These bytes are not valid UTF-8, so the string is added after parsing. DumpJson must
    // substitute them as the library does with its replace handler; the library's default handler
    // would throw.
    if (v->is_object()) (*v)["bad"] = std::string("\xff\xfe x");
    // -1 writes everything on one line, 0 breaks lines without indenting, and 2 indents by two
    // spaces per level.
    for (const int indent : {-1, 0, 2}) {
      SCOPED_TRACE(std::string(doc) + " indent " + std::to_string(indent));
      EXPECT_EQ(DumpJson(*v, {.indent = indent}), v->dump(indent, ' ', false, Json::error_handler_t::replace));
    }
  }
  auto unsorted = ParseJson(R"({"b":1,"a":{"d":[{"f":1,"e":2}],"c":3}})");
  auto sorted = ParseJson(R"({"a":{"c":3,"d":[{"e":2,"f":1}]},"b":1})");
  ASSERT_TRUE(unsorted && sorted);
  // The object inside the list is out of order too, so sorting has to reach every level and not
  // just the top.
  EXPECT_EQ(DumpJson(*unsorted, {.indent = 2, .sort_keys = true}), sorted->dump(2));
  // A limit keeps the start of the text, and at least the limit when cut.
  const std::string whole = DumpJson(*unsorted, {.indent = 2});
  for (const size_t limit : {size_t{1}, size_t{10}, whole.size() - 1, whole.size()}) {
    const std::string part = DumpJson(*unsorted, {.indent = 2, .max_bytes = limit});
    EXPECT_EQ(part, whole.substr(0, part.size())) << limit;
    // With a whole text of N bytes, limit 10 asks for at least 11 bytes, while limits N-1 and N
    // both ask for all N.
    EXPECT_GT(part.size(), std::min(limit, whole.size() - 1)) << limit;
  }
}

}  // namespace
}  // namespace nolt
