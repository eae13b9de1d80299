// The Go-compatible JSON writer: byte for byte what Go's encoding/json writes.
//
// Texts: \" \\ \b \f \n \r \t as short escapes, other bytes below 0x20 as
// \u00xx (lowercase hex), <, > and & as \u003c \u003e \u0026 when escape_html,
// U+2028 and U+2029 always as \u2028 \u2029, each invalid UTF-8 byte as U+FFFD.
// Numbers: integers as digits; floats as Go formats float64 (FormatGoFloat).
// Indented output is Go's MarshalIndent(v, "", indent spaces).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/json/raw_json.h"

namespace nolt {

struct WriteOptions {
  bool sort_keys = false;   // object members sorted by the bytes of their names (Go maps)
  int indent = 0;           // spaces per level; 0 writes compact JSON
  bool escape_html = true;  // <, > and & as \u003c \u003e \u0026
  // An invalid UTF-8 byte as the six characters \ufffd (Go's encoder); false
  // writes the three bytes of U+FFFD instead (the canonical digest form).
  bool escape_invalid_utf8 = true;
  // When not 0, WriteJson (and Value) stop once the text is longer: what is
  // written is then the start of the whole text.
  size_t max_bytes = 0;
};

// v written by Go's rules. NaN and infinities (which Go refuses) are written
// as null.
std::string WriteJson(const Json& v, const WriteOptions& options = {});

// A float64 as Go's encoding/json writes it: the shortest digits that read
// back exactly, in 'f' form, or in 'e' form when |f| < 1e-6 or |f| >= 1e21
// with the exponent's leading zero dropped when negative ("1e-7", "1e+21",
// "1.5e-10"); integral values without ".0"; -0 as "-0".
std::string FormatGoFloat(double f);

// Appends text as a JSON string literal (with quotes) by the rules above.
void AppendJsonString(std::string& out, std::string_view text, const WriteOptions& options = {});

// Marker for the omit_empty argument of the *Field helpers.
inline constexpr bool kOmitEmpty = true;

// Streams JSON by Go's rules, for records written in declared member order.
// Calls must form one well-nested value (checked by asserts).
class JsonWriter {
 public:
  explicit JsonWriter(const WriteOptions& options = {});

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The next member's name; only inside an object, before each value.
  JsonWriter& Key(std::string_view name);

  JsonWriter& String(std::string_view s);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Double(double v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // The raw bytes as Go writes a RawMessage: compacted, with <, >, & and
  // U+2028/U+2029 escaped when escape_html, indented like the rest; an empty
  // value as null.
  JsonWriter& Raw(const RawJson& raw);
  // A whole value (objects sorted when sort_keys).
  JsonWriter& Value(const Json& v);

  // Members, left out when omit_empty and the value is empty ("", 0, false,
  // an empty raw value, a null Json).
  JsonWriter& StringField(std::string_view name, std::string_view v, bool omit_empty = false);
  JsonWriter& IntField(std::string_view name, int64_t v, bool omit_empty = false);
  JsonWriter& UintField(std::string_view name, uint64_t v, bool omit_empty = false);
  JsonWriter& DoubleField(std::string_view name, double v, bool omit_empty = false);
  JsonWriter& BoolField(std::string_view name, bool v, bool omit_empty = false);
  JsonWriter& RawField(std::string_view name, const RawJson& v, bool omit_empty = false);
  JsonWriter& ValueField(std::string_view name, const Json& v, bool omit_empty = false);

  // The text written so far; complete once the outermost value is closed.
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  const WriteOptions& options() const { return options_; }

 private:
  struct Level {
    bool object;
    int count;
  };
  void BeforeValue();
  void NewLine(size_t depth);
  void WriteRawValue(std::string_view& in);
  // A value that is not an array or object.
  void Scalar(const Json& v);

  WriteOptions options_;
  std::string out_;
  std::vector<Level> stack_;
  bool key_pending_ = false;
};

}  // namespace nolt
