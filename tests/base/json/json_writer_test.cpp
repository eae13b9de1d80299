/*
 * Pins the writer's output byte for byte, from lone strings and numbers up to whole trees and
 * streamed records. Trees usually come from ParseJson, so those expectations cover reading and
 * writing together. RawJson text skips the number formatting, which is why the two routes give
 * different digits for the same input. Where two paths must agree, one is compared with the other:
 * a streamed record with its tree, a cut text with the whole one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/json/json.h"
#include "base/json/json_writer.h"
#include "base/json/raw_json.h"

namespace nolt {
namespace {

// The result includes the surrounding quotes. AppendJsonString adds to the string it is given, so
// each call starts from an empty one.
std::string Quote(std::string_view s, const WriteOptions& o = {}) {
  std::string out;
  AppendJsonString(out, s, o);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  // The NUL is added as a char because a string built from a plain literal would end at it.
  const std::string s = std::string("q\"b\\s/\n\r\t\b\f") + '\0' + "\x01\x1f\x7f<a>&b\xE2\x80\xA8\xE2\x80\xA9 \xC3\xA9\xF0\x9F\x98\x80";
  // The slash, 0x7F and valid multi-byte characters pass through as they are; control bytes
  // without a short form become four lowercase hex digits.
  EXPECT_EQ(Quote(s), "\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0000\\u0001\\u001f\x7f\\u003ca\\u003e\\u0026b\\u2028\\u2029 "
                      "\xC3\xA9\xF0\x9F\x98\x80\"");
  // Without HTML escaping only <, > and & change; U+2028/U+2029 stay escaped.
  EXPECT_EQ(Quote("<a>&\xE2\x80\xA8", {.escape_html = false}), "\"<a>&\\u2028\"");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacement) {
  // Each invalid byte on its own: a lone byte, a cut sequence, an overlong
  // form, an encoded surrogate, a value above U+10FFFF.
  EXPECT_EQ(Quote("a\xFF" "b"), "\"a\\ufffdb\"");
  // One replacement for each byte, not one for the whole cut sequence.
  EXPECT_EQ(Quote("\xE2\x82"), "\"\\ufffd\\ufffd\"");
  EXPECT_EQ(Quote("\xC0\xAF"), "\"\\ufffd\\ufffd\"");
  // These three bytes would decode to U+D800, the first surrogate.
  EXPECT_EQ(Quote("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");
  // These would decode to U+110000, one past the last code point.
  EXPECT_EQ(Quote("\xF4\x90\x80\x80"), "\"\\ufffd\\ufffd\\ufffd\\ufffd\"");
  // The canonical digest form writes the character itself.
  EXPECT_EQ(Quote("a\xFF" "b", {.escape_invalid_utf8 = false}), "\"a\xEF\xBF\xBD" "b\"");
  // A valid U+FFFD is not an escape.
  EXPECT_EQ(Quote("\xEF\xBF\xBD"), "\"\xEF\xBF\xBD\"");
}

TEST(JsonWriter, SortedKeysByBytes) {
  auto v = *ParseJson(R"({"b":1,"a":{"d":1,"c":[{"z":0,"y":0}]},"B":0,"é":1,"aa":1,"":2})");
  // Byte order puts B (0x42) before a (0x61) and é (first byte 0xC3) last; a prefix such as a goes
  // before aa. Objects inside arrays are sorted too.
  EXPECT_EQ(WriteJson(v, {.sort_keys = true}), R"({"":2,"B":0,"a":{"c":[{"y":0,"z":0}],"d":1},"aa":1,"b":1,"é":1})");
  EXPECT_EQ(WriteJson(v), R"({"b":1,"a":{"d":1,"c":[{"z":0,"y":0}]},"B":0,"é":1,"aa":1,"":2})");
}

// Integers that fit 64 bits, signed or unsigned, keep their digits. Other numbers go through a
// double: 18446744073709551616 is one past the unsigned range, so it comes back as the shortest
// digits, 18446744073709552, and three zeros. Trailing zeros and the spelling of the exponent are
// lost, as in 1.0 and 1e-07.
TEST(JsonWriter, NumbersFromRawTextWrittenBack) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"0.1", "0.1"},
      {"1e21", "1e+21"},
      {"1e-7", "1e-7"},
      {"1e-07", "1e-7"},
      {"100", "100"},
      {"9007199254740993", "9007199254740993"},  // 2^53+1, kept as an integer
      {"1.5e300", "1.5e+300"},
      {"1.0", "1"},
      {"1e2", "100"},
      {"-2.5", "-2.5"},
      {"0.000001", "0.000001"},
      {"1.5e-10", "1.5e-10"},
      {"1e-100", "1e-100"},
      {"5e-324", "5e-324"},
      {"1e20", "100000000000000000000"},
      {"1.23456789e20", "123456789000000000000"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"123.456", "123.456"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709552000"},
      {"1E+2", "100"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(WriteJson(*v), c.out) << c.in;
  }
}

TEST(JsonWriter, FormatGoFloat) {
  EXPECT_EQ(FormatGoFloat(0.0), "0");
  EXPECT_EQ(FormatGoFloat(-0.0), "-0");
  EXPECT_EQ(FormatGoFloat(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(FormatGoFloat(-1e-7), "-1e-7");
  EXPECT_EQ(FormatGoFloat(1e-6), "0.000001");
  // Just below 1e-6, where plain decimals give way to an exponent; at the other end the change
  // comes at 1e21.
  EXPECT_EQ(FormatGoFloat(9.999999e-7), "9.999999e-7");
  EXPECT_EQ(FormatGoFloat(1e21), "1e+21");
  EXPECT_EQ(FormatGoFloat(123456789.0), "123456789");
  EXPECT_EQ(FormatGoFloat(std::pow(2.0, 63)), "9223372036854776000");  // shortest digits, then zeros
  // Go refuses these; the writer puts null.
  EXPECT_EQ(WriteJson(Json(std::nan(""))), "null");
  EXPECT_EQ(WriteJson(Json(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWriter, IndentedLikeMarshalIndent) {
  auto v = *ParseJson(R"({"a":1,"b":[1,{"c":"x"}],"e":{},"f":[],"g":null,"h":[[]]})");
  // Empty objects and arrays stay on one line at any depth.
  EXPECT_EQ(WriteJson(v, {.indent = 2}),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": \"x\"\n"
            "    }\n"
            "  ],\n"
            "  \"e\": {},\n"
            "  \"f\": [],\n"
            "  \"g\": null,\n"
            "  \"h\": [\n"
            "    []\n"
            "  ]\n"
            "}");
  EXPECT_EQ(WriteJson(Json::object(), {.indent = 2}), "{}");
  EXPECT_EQ(WriteJson(Json(5), {.indent = 2}), "5");
  // A limit keeps the start of the text, and at least the limit when cut.
  for (const int indent : {0, 2}) {
    const std::string whole = WriteJson(v, {.sort_keys = true, .indent = indent});
    // The limit is not a hard cap: at whole.size() - 1 the check already demands the whole text,
    // and at 12 at least 13 bytes. So a result longer than its limit shows that the text did not
    // fit.
    for (const size_t limit : {size_t{1}, size_t{12}, whole.size() - 1, whole.size()}) {
      const std::string part = WriteJson(v, {.sort_keys = true, .indent = indent, .max_bytes = limit});
      EXPECT_EQ(part, whole.substr(0, part.size())) << limit;
      EXPECT_GT(part.size(), std::min(limit, whole.size() - 1)) << limit;
    }
  }
}

TEST(JsonWriter, RecordInDeclaredOrderWithOmitEmpty) {
  // The same empty values appear with and without kOmitEmpty: exitCode 0, done false and data null
  // are written, while timeoutSeconds, wait and extra vanish with their names. The size is the
  // largest unsigned 64-bit value, which a signed path could not carry.
  JsonWriter w;
  w.BeginObject()
      .StringField("kind", "run")
      .StringField("guiSessionId", "", kOmitEmpty)
      .IntField("timeoutSeconds", 0, kOmitEmpty)
      .IntField("exitCode", 0)
      .UintField("size", 18446744073709551615ull, kOmitEmpty)
      .BoolField("wait", false, kOmitEmpty)
      .BoolField("done", false)
      .DoubleField("ratio", 0, kOmitEmpty)
      .DoubleField("share", 0.25)
      .RawField("result", RawJson(), kOmitEmpty)
      .RawField("data", RawJson())
      .ValueField("extra", Json(), kOmitEmpty)
      .Key("args")
      .BeginArray()
      .String("a<b")
      .Int(-1)
      .Null()
      .EndArray()
      .Key("nested")
      .BeginObject()
      .EndObject()
      .EndObject();
  EXPECT_EQ(w.str(),
            R"({"kind":"run","exitCode":0,"size":18446744073709551615,"done":false,"share":0.25,"data":null,)"
            R"("args":["a\u003cb",-1,null],"nested":{}})");
}

TEST(JsonWriter, StreamedIndentMatchesTreeIndent) {
  JsonWriter w({.indent = 2});
  // Whether b is empty is known only at EndObject, yet it must still come out as {} with no line
  // break inside.
  w.BeginObject().Key("a").BeginArray().Int(1).Int(2).EndArray().Key("b").BeginObject().EndObject().EndObject();
  EXPECT_EQ(w.str(), WriteJson(*ParseJson(R"({"a":[1,2],"b":{}})"), {.indent = 2}));
}

TEST(JsonWriter, RawValuesKeepTheirTokens) {
  auto raw = *RawJson::From(R"( { "x" : [ 1.0 , 2e3 ] , "y" : "<\u00e9>" , "z":{ } } )");
  JsonWriter w;
  w.BeginObject().RawField("r", raw).EndObject();
  // Compacted; numbers and escapes kept; <, > escaped as Go does for a RawMessage.
  EXPECT_EQ(w.str(), R"({"r":{"x":[1.0,2e3],"y":"\u003c\u00e9\u003e","z":{}}})");

  JsonWriter plain({.escape_html = false});
  plain.Raw(raw);
  EXPECT_EQ(plain.str(), R"({"x":[1.0,2e3],"y":"<\u00e9>","z":{}})");

  JsonWriter indented({.indent = 2});
  // Raw text is laid out again from the depth where it stands, so the members of r start at four
  // spaces, but 1.0 and 2e3 keep their spelling.
  indented.BeginObject().Key("r").Raw(raw).Key("n").Raw(*RawJson::From("7")).EndObject();
  EXPECT_EQ(indented.str(),
            "{\n"
            "  \"r\": {\n"
            "    \"x\": [\n"
            "      1.0,\n"
            "      2e3\n"
            "    ],\n"
            "    \"y\": \"\\u003c\\u00e9\\u003e\",\n"
            "    \"z\": {}\n"
            "  },\n"
            "  \"n\": 7\n"
            "}");
  // A raw U+2028 and a raw name with < are escaped too.
  JsonWriter sep;
  sep.Raw(*RawJson::From("{\"<k>\":\"\xE2\x80\xA8\"}"));
  EXPECT_EQ(sep.str(), R"({"\u003ck\u003e":"\u2028"})");
}

TEST(JsonWriter, RawJsonOfUsesTheGoWriter) {
  // Of writes a parsed value, so 1.50 becomes 1.5, unlike text taken in by From; the keys keep
  // their order.
  EXPECT_EQ(RawJson::Of(*ParseJson(R"({"b":"<", "a":1.50})")).bytes(), R"({"b":"\u003c","a":1.5})");
}

}  // namespace
}  // namespace nolt
