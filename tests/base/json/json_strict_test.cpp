/*
 * Reads JSON text into C++ structs and writes them back through tables that tie member names to
 * struct fields. Each struct returns its table from JsonFieldsOf; DecodeJson looks names up in it
 * and EncodeJson follows it in the order of the Add calls. Flags on a field govern required, null
 * and empty values, while DecodeOptions govern name folding, unknown members and duplicates for a
 * whole read, nested structs included. Decoding updates the object it is given, so what the target
 * held before can survive a read. Errors from nested fields gain the outer field's name in front.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json/json_strict.h"

namespace nolt {
namespace {

// A nested record whose fields carry no flags: both may be missing on reading, and both are
// written even when they hold "" and 0.
struct Target {
  std::string window_id;
  int64_t x = 0;
  // The table is built on the first call and shared by later ones. Being a function-local static,
  // it is initialized once even with several threads, and the returned reference stays good while
  // the program runs.
  static const JsonFields<Target>& JsonFieldsOf() {
    static const JsonFields<Target> f =
        JsonFields<Target>().Add("windowId", &Target::window_id).Add("x", &Target::x);
    return f;
  }
};

// Holds one field for each kind of value under test, so a single read exercises them together.
// Only kind is required. The flags decide what an empty field writes: kFieldOmitEmpty leaves it
// out, kFieldNullIfEmpty gives null, and codes, with no flag, gives [].
struct Op {
  std::string kind;
  std::string session;
  int64_t timeout = 0;
  uint64_t size = 0;
  int32_t small = 0;
  bool wait = false;
  double ratio = 0;
  std::vector<std::string> args;
  std::vector<int64_t> codes;
  std::optional<Target> target;
  std::map<std::string, int64_t> env;
  // Keeps the received bytes, so a number such as 1.0 retains its spelling, whereas extra below is
  // parsed into a tree.
  RawJson result;
  Json extra;
  static const JsonFields<Op>& JsonFieldsOf() {
    static const JsonFields<Op> f = JsonFields<Op>()
                                        .Add("kind", &Op::kind, kFieldRequired)
                                        .Add("guiSessionId", &Op::session, kFieldOmitEmpty)
                                        .Add("timeoutSeconds", &Op::timeout, kFieldOmitEmpty)
                                        .Add("size", &Op::size, kFieldOmitEmpty)
                                        .Add("small", &Op::small, kFieldOmitEmpty)
                                        .Add("wait", &Op::wait, kFieldOmitEmpty)
                                        .Add("ratio", &Op::ratio, kFieldOmitEmpty)
                                        .Add("args", &Op::args, kFieldNullIfEmpty)
                                        .Add("codes", &Op::codes)
                                        .Add("target", &Op::target, kFieldOmitEmpty)
                                        .Add("env", &Op::env, kFieldOmitEmpty)
                                        .Add("result", &Op::result, kFieldOmitEmpty)
                                        .Add("extra", &Op::extra, kFieldOmitEmpty);
    return f;
  }
};

TEST(JsonStrict, DecodesAndWritesInDeclaredOrder) {
  Op op;
  // The members come in the reverse of the table's order, so the output below can only match if
  // writing follows the table and not the input.
  auto st = DecodeJson(R"( {"extra":{"z":1,"a":[true]},"result": {"b" : 1.0},"env":{"b":2,"a":1},
      "target":{"x":-3,"windowId":"w"},"codes":[1,2],"args":["-l","<a>"],"ratio":0.5,"wait":true,
      "small":-7,"size":18446744073709551615,"timeoutSeconds":30,"guiSessionId":"s","kind":"run"} )",
                       op);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(op.kind, "run");
  EXPECT_EQ(op.size, UINT64_MAX);
  EXPECT_EQ(op.small, -7);
  ASSERT_TRUE(op.target);
  EXPECT_EQ(op.target->window_id, "w");
  // Reading keeps the blanks around the colon, but writing compacts them: the output has
  // {"b":1.0}, with the number's spelling intact.
  EXPECT_EQ(op.result.bytes(), R"({"b" : 1.0})");
  EXPECT_EQ(EncodeJson(op),
            R"({"kind":"run","guiSessionId":"s","timeoutSeconds":30,"size":18446744073709551615,"small":-7,)"
            R"("wait":true,"ratio":0.5,"args":["-l","\u003ca\u003e"],"codes":[1,2],"target":{"windowId":"w","x":-3},)"
            R"("env":{"a":1,"b":2},"result":{"b":1.0},"extra":{"z":1,"a":[true]}})");
}

TEST(JsonStrict, OmitEmptyAndNullIfEmpty) {
  Op op;
  op.kind = "k";
  // Omitted: every marked member that is empty; args writes null, codes [].
  EXPECT_EQ(EncodeJson(op), R"({"kind":"k","args":null,"codes":[]})");
  // An optional is empty only when it holds nothing. A default Target counts as present, so it is
  // written with its own empty values.
  op.target = Target{};
  EXPECT_EQ(EncodeJson(op), R"({"kind":"k","args":null,"codes":[],"target":{"windowId":"","x":0}})");
  EXPECT_EQ(EncodeJson(op, {.indent = 2}),
            "{\n  \"kind\": \"k\",\n  \"args\": null,\n  \"codes\": [],\n  \"target\": {\n"
            "    \"windowId\": \"\",\n    \"x\": 0\n  }\n}");
}

// Each text breaks one rule and the whole message is compared, so wording, field path and position
// are all part of the contract. Positions count from zero: {"kind":"a"} takes up 0 to 11, so an x
// right after it is at 12, and a { after one blank is at 13. The number limits are probed one past
// the edge, with 2147483648 being 2^31 for an int32_t and 9223372036854775808 being 2^63 for an
// int64_t. A bad list element is reported under the field's name without its index.
TEST(JsonStrict, Refusals) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"kind":"a","zzz":1})", "неизвестное поле \"zzz\""},
      {R"({"kind":"a","target":{"windowId":"w","q":1}})", "поле \"target\": неизвестное поле \"q\""},
      {R"({"Kind":"a"})", "неизвестное поле \"Kind\""},  // exact names in strict mode
      {R"({"kind":1})", "поле \"kind\": ожидается строка"},
      {R"({"kind":"a","timeoutSeconds":1.5})", "поле \"timeoutSeconds\": ожидается целое число"},
      {R"({"kind":"a","timeoutSeconds":1e2})", "поле \"timeoutSeconds\": ожидается целое число"},
      {R"({"kind":"a","timeoutSeconds":"30"})", "поле \"timeoutSeconds\": ожидается целое число"},
      {R"({"kind":"a","timeoutSeconds":9223372036854775808})", "поле \"timeoutSeconds\": число вне допустимого диапазона"},
      {R"({"kind":"a","small":2147483648})", "поле \"small\": ожидается целое число в допустимом диапазоне"},
      {R"({"kind":"a","size":-1})", "поле \"size\": ожидается целое число без знака"},
      {R"({"kind":"a","wait":"true"})", "поле \"wait\": ожидается логическое значение"},
      {R"({"kind":"a","ratio":"0.5"})", "поле \"ratio\": ожидается число"},
      {R"({"kind":"a","args":"x"})", "поле \"args\": ожидается массив"},
      {R"({"kind":"a","args":[1]})", "поле \"args\": ожидается строка"},
      {R"({"kind":"a","target":[]})", "поле \"target\": ожидается объект"},
      {R"({"kind":"a","env":{"x":"1"}})", "поле \"env\": поле \"x\": ожидается целое число"},
      {R"({})", "нет поля \"kind\""},
      {R"([])", "ожидается объект"},
      {R"({"kind":"a"} {})", "некорректный JSON: лишние данные после значения в позиции 13"},
      {R"({"kind":"a"}x)", "некорректный JSON: лишние данные после значения в позиции 12"},
      {R"({"kind":"a",})", "некорректный JSON: неожиданный символ '}' в позиции 12"},
  };
  for (const auto& c : cases) {
    // A fresh target for each case, since decoding leaves absent members as they were and values
    // from an earlier case would linger.
    Op op;
    auto st = DecodeJson(c.json, op);
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().Message(), c.error) << c.json;
  }
}

TEST(JsonStrict, Duplicates) {
  Op op;
  ASSERT_TRUE(DecodeJson(R"({"kind":"a","kind":"b"})", op));
  EXPECT_EQ(op.kind, "b");  // the last wins, as in Go
  // The default accepts a repeated name, so refusal has to be asked for.
  DecodeOptions refuse{.refuse_duplicates = true};
  auto st = DecodeJson(R"({"kind":"a","kind":"b"})", op, refuse);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "поле \"kind\" указано дважды");
  // Under folding two spellings are the same member.
  DecodeOptions fold_refuse{.fold_names = true, .refuse_duplicates = true};
  // Without folding, KIND would be refused as an unknown member; with it, both names reach the
  // same field, and that is what makes them duplicates.
  EXPECT_FALSE(DecodeJson(R"({"kind":"a","KIND":"b"})", op, fold_refuse));
  // An unknown member given twice is not a duplicate field.
  DecodeOptions lenient_refuse{.fold_names = true, .allow_unknown = true, .refuse_duplicates = true};
  // allow_unknown is needed here, or the first u would already fail as unknown and say nothing
  // about duplicates.
  EXPECT_TRUE(DecodeJson(R"({"kind":"a","u":1,"u":2})", op, lenient_refuse));
}

TEST(JsonStrict, GoLenientMode) {
  // The values set before the read differ from the defaults, so a field left alone can be told
  // from one reset to 0 or "".
  Op op;
  op.timeout = 7;
  op.session = "kept";
  auto st = DecodeJson(R"({"KIND":"x","Unknown":{"deep":[1,{"a":2}]},"TimeoutSECONDS":null,
                           "TARGET":{"WINDOWID":"w","extra":1}})",
                       op, kGoDecode);
  // The options reach into nested records: WINDOWID is matched by folding and the unknown extra is
  // skipped inside target as well.
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(op.kind, "x");
  EXPECT_EQ(op.timeout, 7);  // null leaves a scalar unchanged
  EXPECT_EQ(op.session, "kept");  // absent leaves the value
  ASSERT_TRUE(op.target);
  EXPECT_EQ(op.target->window_id, "w");
  // Folded names with unknown members refused.
  EXPECT_FALSE(DecodeJson(R"({"KIND":"x","other":1})", op, kGoStrictDecode));
  // A folded spelling also satisfies the required kind.
  EXPECT_TRUE(DecodeJson(R"({"KIND":"x"})", op, kGoStrictDecode));
  // Wrong types stay errors in the lenient mode, as in Go.
  EXPECT_FALSE(DecodeJson(R"({"kind":"x","wait":1})", op, kGoDecode));
}

// What null does depends on the field's type. Scalars keep their value, lists and maps become
// empty, an optional loses its content, a Json becomes null, and a RawJson stores the four bytes
// of the word.
TEST(JsonStrict, NullClearsListsAndOptionals) {
  Op op;
  op.kind = "k";
  op.args = {"a"};
  op.target = Target{"w", 1};
  op.env = {{"a", 1}};
  op.result = *RawJson::From("5");
  op.extra = Json::object();
  // The required kind is given as null and the read still succeeds: the flag asks for the name to
  // be present, not for a value.
  ASSERT_TRUE(DecodeJson(R"({"kind":null,"args":null,"target":null,"env":null,"result":null,"extra":null})", op));
  EXPECT_EQ(op.kind, "k");
  EXPECT_TRUE(op.args.empty());
  EXPECT_FALSE(op.target);
  EXPECT_TRUE(op.env.empty());
  EXPECT_EQ(op.result.bytes(), "null");  // kept as received, as Go's RawMessage
  EXPECT_TRUE(op.extra.is_null());
}

// A map keeps entries that the text does not mention, while a list is emptied first: {9, 9, 9}
// read from [1] ends as {1}, not {1, 9, 9}.
TEST(JsonStrict, MapsMergeAndListsReplace) {
  Op op;
  op.kind = "k";
  op.env = {{"old", 1}};
  op.codes = {9, 9, 9};
  ASSERT_TRUE(DecodeJson(R"({"kind":"k","env":{"new":2},"codes":[1]})", op));
  EXPECT_EQ(op.env, (std::map<std::string, int64_t>{{"new", 2}, {"old", 1}}));
  EXPECT_EQ(op.codes, (std::vector<int64_t>{1}));
}

// Keys in any order, a key given twice (the last one stands) and keys the map
// already holds before, between and after the new ones.
TEST(JsonStrict, MapKeysInAnyOrderEndInKeyOrder) {
  using Env = std::map<std::string, int64_t>;
  // The last case mixes all positions: over a, m and z, the new "0" goes in front, b lands between
  // a and m, and z is overwritten with 2. Keys a and m keep their 0.
  const struct {
    Env before;
    const char* text;
    Env want;
  } cases[] = {
      {{}, R"({"a":1,"b":2,"c":3})", {{"a", 1}, {"b", 2}, {"c", 3}}},
      {{}, R"({"c":3,"a":1,"b":2})", {{"a", 1}, {"b", 2}, {"c", 3}}},
      {{}, R"({"b":1,"a":2,"b":3})", {{"a", 2}, {"b", 3}}},
      {{{"a", 0}, {"m", 0}, {"z", 0}}, R"({"b":1,"z":2,"0":3})", {{"0", 3}, {"a", 0}, {"b", 1}, {"m", 0}, {"z", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Op op;
    op.env = c.before;
    // The kind member is there only because Op requires it; without it each read would fail.
    ASSERT_TRUE(DecodeJson(std::string(R"({"kind":"k","env":)") + c.text + "}", op));
    EXPECT_EQ(op.env, c.want);
  }
}

// A hashed map reads as the ordered map does and writes the same text.
TEST(JsonStrict, HashedMapsReadAndWriteAsOrderedOnes) {
  // The two local structs differ in the map type alone, so any difference in result comes from the
  // container.
  struct Ordered {
    std::map<std::string, int64_t> env;
    static const JsonFields<Ordered>& JsonFieldsOf() {
      static const JsonFields<Ordered> f = JsonFields<Ordered>().Add("env", &Ordered::env, kFieldOmitEmpty);
      return f;
    }
  };
  struct Hashed {
    std::unordered_map<std::string, int64_t> env;
    static const JsonFields<Hashed>& JsonFieldsOf() {
      static const JsonFields<Hashed> f = JsonFields<Hashed>().Add("env", &Hashed::env, kFieldOmitEmpty);
      return f;
    }
  };
  // Besides order and repeats, the texts cover an empty key, null, a key with an embedded NUL, a
  // non-ASCII key that sorts after "~" because std::string compares bytes as unsigned, and two
  // reads that must fail.
  const struct {
    std::map<std::string, int64_t> before;
    const char* text;
  } cases[] = {
      {{}, R"({"env":{"c":3,"a":1,"b":2,"ab":4,"":5}})"},
      {{}, R"({"env":{"b":1,"a":2,"b":3}})"},
      {{{"a", 0}, {"m", 0}, {"z", 0}}, R"({"env":{"b":1,"z":2,"0":3}})"},
      {{{"a", 0}}, R"({"env":null})"},
      {{{"a", 0}}, R"({"env":{"\u0000x":1,"\u00e9":2,"~":3}})"},
      {{{"a", 0}}, R"({"env":[1]})"},
      {{{"a", 0}}, R"({"env":{"a":"1"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ordered ordered{c.before};
    Hashed hashed{{c.before.begin(), c.before.end()}};
    auto want = DecodeJson(c.text, ordered);
    auto got = DecodeJson(c.text, hashed);
    ASSERT_EQ(got.has_value(), want.has_value());
    // After a refusal only the messages are compared; what a failed read leaves in the target is
    // not looked at.
    if (!want) {
      EXPECT_EQ(got.error().Message(), want.error().Message());
      continue;
    }
    // Copied into an ordered map, since the two container types have no common comparison.
    const std::map<std::string, int64_t> read(hashed.env.begin(), hashed.env.end());
    EXPECT_EQ(read, ordered.env);
    // An unordered_map iterates in no fixed order, so equal output requires the writer to sort the
    // keys itself.
    EXPECT_EQ(EncodeJson(hashed), EncodeJson(ordered));
  }
}

// Values nested in records, lists and maps are found once the whole text is
// checked: texts that hold brackets, quotes, backslashes and escapes end
// where they end at every level, and a fault deep inside is still refused.
TEST(JsonStrict, NestedValuesEndWhereTheirTextsEnd) {
  const struct {
    const char* text;
    std::string kind;
    std::vector<std::string> args;
    std::map<std::string, int64_t> env;
    const char* extra;
  } cases[] = {
      {R"({"kind":"}]\"","args":["[{","\\","\"]}"],"env":{"}\"{":1,"a]":2},"extra":{"x":["]}\"",{"y":"{["}]}})",
       "}]\"", {"[{", "\\", "\"]}"}, {{"}\"{", 1}, {"a]", 2}}, R"({"x":["]}\"",{"y":"{["}]})"},
      {R"( { "kind" : "\u005b" , "args" : [ ] , "env" : { } , "extra" : [ [ ] , { } , "\\" ] } )", "[", {}, {},
       R"([[],{},"\\"])"},
      {R"({"kind":"k","args":["a\nb","\u0442\u0435\u043a\u0441\u0442"],"env":{"\u0000":-1},"extra":-1.5e3})",
       "k", {"a\nb", "текст"}, {{std::string(1, '\0'), -1}}, "-1500.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Op op;
    auto st = DecodeJson(c.text, op);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(op.kind, c.kind);
    EXPECT_EQ(op.args, c.args);
    EXPECT_EQ(op.env, c.env);
    // Compared as parsed values and not as text, so -1.5e3 equals -1500.0.
    EXPECT_EQ(op.extra, Json::parse(c.extra));
  }
  // Syntax faults carry no field name, unlike type errors, and positions are offsets in the whole
  // text even when the fault is deep inside: the stray } after [1, is at 32. The last text closes
  // target but not the outer object.
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {R"({"kind":"k","env":{"a":1,"b":[1,}})", "некорректный JSON: неожиданный символ '}' в позиции 32"},
      {R"({"kind":"k","args":["\x"]})", "некорректный JSON: неверная escape-последовательность в позиции 21"},
      {R"({"kind":"k","target":{"windowId":"w","x":1})", "некорректный JSON: неожиданный конец данных"},
  };
  for (const auto& c : refused) {
    Op op;
    auto st = DecodeJson(c.text, op);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().Message(), c.error) << c.text;
  }
}

// Two fields whose names differ only in case, so a folded match is ambiguous and the order of the
// Add calls decides it. A null for n is an error instead of leaving the value unchanged.
struct Strict {
  std::string id;
  std::string ID;
  int64_t n = 0;
  static const JsonFields<Strict>& JsonFieldsOf() {
    static const JsonFields<Strict> f = JsonFields<Strict>()
                                            .Add("id", &Strict::id)
                                            .Add("ID", &Strict::ID)
                                            .Add("n", &Strict::n, kFieldNotNull);
    return f;
  }
};

TEST(JsonStrict, ExactNameBeforeFoldedAndNotNull) {
  Strict s;
  // "ID" and "id" each match exactly and fill their own fields. "Id" matches neither, folds to id,
  // which was added first, and replaces "lower".
  ASSERT_TRUE(DecodeJson(R"({"ID":"upper","id":"lower","Id":"folded"})", s, kGoDecode));
  EXPECT_EQ(s.ID, "upper");
  EXPECT_EQ(s.id, "folded");  // "Id" folds to the first field, after the exact "id"
  auto st = DecodeJson(R"({"n":null})", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "поле \"n\" не может быть null");
}

TEST(JsonStrict, CustomFieldAndPlainValues) {
  struct Mode {
    int level = 0;
  };
  // The table is built on the spot here and used directly through Decode and Write, so Mode needs
  // no JsonFieldsOf.
  JsonFields<Mode> fields;
  // Custom takes a name, a reader and a writer, for fields whose JSON form differs from the C++
  // one: here a word stands for a number.
  fields.Custom(
      "level",
      [](std::string_view raw, Mode& m, const DecodeOptions&) -> Status {
        // The reader receives the value's raw text, quotes included, so it has to decode the
        // string itself and pass on any failure.
        auto s = DecodeJsonString(raw);
        if (!s) return Fail(s.error());
        if (*s == "high") m.level = 2;
        else if (*s == "low") m.level = 1;
        else return Fail("неизвестный уровень");
        return Ok();
      },
      [](JsonWriter& w, const Mode& m) { w.String(m.level == 2 ? "high" : "low"); });
  Mode m;
  ASSERT_TRUE(fields.Decode(R"({"level":"high"})", m, kStrictDecode));
  EXPECT_EQ(m.level, 2);
  // The reader reports only its own fault; the table puts the field's name in front of it.
  EXPECT_EQ(fields.Decode(R"({"level":"mid"})", m, kStrictDecode).error().Message(),
            "поле \"level\": неизвестный уровень");
  JsonWriter w;
  fields.Write(w, m);
  EXPECT_EQ(w.str(), R"({"level":"high"})");

  // Inside a list, null becomes an empty optional and keeps its place, so 3 stays the third
  // element and null is written back.
  std::vector<std::optional<int64_t>> list;
  ASSERT_TRUE(DecodeJson("[1,null,3]", list));
  EXPECT_EQ(EncodeJson(list), "[1,null,3]");
  std::map<std::string, std::string> names;
  // This entry point starts from an already parsed tree instead of text. The tree has b first, but
  // the std::map puts a first on writing.
  ASSERT_TRUE(DecodeJsonValue(Json::object({{"b", "<"}, {"a", "x"}}), names));
  EXPECT_EQ(EncodeJson(names), R"({"a":"x","b":"\u003c"})");
}

// Maps keyed by shared texts and lists of texts read and write as the maps
// and arrays of texts they stand for.
TEST(JsonStrict, SharedKeysAndTextListsAsPlainMapsAndArrays) {
  // The first key contains a NUL character, so the lookups below pass a length of 4; a plain
  // literal would be cut to "a".
  const std::string text = R"({"a\u0000t1":["x","","\u003cy"],"b":[],"c":null})";
  std::map<SharedText, TextList, std::less<>> marks;
  ASSERT_TRUE(DecodeJson(text, marks));
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks.at(std::string("a\0t1", 4)).Texts(), (std::vector<std::string>{"x", "", "<y"}));
  EXPECT_TRUE(marks.at("c").empty());
  // The null of c was read as an empty list and is written as [], so this round trip keeps the
  // meaning for a reader of lists but not the text.
  EXPECT_EQ(EncodeJson(marks), R"({"a\u0000t1":["x","","\u003cy"],"b":[],"c":[]})");
  std::map<std::string, std::vector<std::string>> plain;
  // Reading the output into ordinary strings and vectors shows that nothing in it depends on the
  // shared types.
  ASSERT_TRUE(DecodeJson(EncodeJson(marks), plain));
  EXPECT_EQ(plain.at(std::string("a\0t1", 4)), (std::vector<std::string>{"x", "", "<y"}));
  // The element types are checked as for plain containers: a number is no text, and an array is no
  // map.
  EXPECT_FALSE(DecodeJson(R"({"a":[1]})", marks));
  EXPECT_FALSE(DecodeJson(R"(["a"])", marks));
}

}  // namespace
}  // namespace nolt
