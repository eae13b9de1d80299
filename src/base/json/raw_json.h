// Raw JSON values: bytes exactly as received, split without re-encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace nolt {

// One JSON value kept as its exact bytes (no white space around it). Empty
// means absent; it is written as null.
class RawJson {
 public:
  RawJson() = default;

  // Checks that bytes are one JSON value (white space around it is dropped).
  static Result<RawJson> From(std::string_view bytes);
  // For bytes already known to be one JSON value without surrounding white
  // space (checked in debug builds).
  static RawJson FromValid(std::string bytes);
  // v written compactly with the Go-compatible writer.
  static RawJson Of(const Json& v);

  std::string_view bytes() const { return bytes_; }
  const std::string& str() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  // True when the value is the literal null (or absent).
  bool IsNull() const { return bytes_.empty() || bytes_ == "null"; }

  // Parses the bytes; an empty value is an error.
  Result<Json> Parse() const;

  friend bool operator==(const RawJson&, const RawJson&) = default;

 private:
  explicit RawJson(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

using RawMember = std::pair<std::string, RawJson>;

// Calls fn with each top-level member of a JSON object text in order: the
// name decoded (fn may move from it) and the value's exact bytes, a view into
// text. Malformed input, a value that is not an object, and trailing data are
// refused (fn has then seen the members before the fault); a failure of fn
// ends the walk and is returned.
Status ForEachMember(std::string_view text, const std::function<Status(std::string& name, std::string_view value)>& fn);
// The same over the elements of a JSON array text.
Status ForEachElement(std::string_view text, const std::function<Status(std::string_view value)>& fn);

// Splits a JSON object text into its top-level members in order: names
// decoded, values as their exact bytes. Malformed input, a value that is not an
// object, and trailing data are refused. A name given twice appears twice.
Result<std::vector<RawMember>> SplitObject(std::string_view text);

// Splits a JSON array text into its elements as exact bytes.
Result<std::vector<RawJson>> SplitArray(std::string_view text);

// Checks that text is one JSON value with only white space around it.
Status ValidateJson(std::string_view text);
// The value inside text without the white space around it, once checked.
Result<std::string_view> JsonValueSpan(std::string_view text);

// The raw value's kind, from its first byte.
enum class RawKind { kAbsent, kNull, kBool, kNumber, kString, kArray, kObject };
RawKind KindOf(std::string_view raw);
inline RawKind KindOf(const RawJson& raw) { return KindOf(raw.bytes()); }

// Decoders of one raw scalar value (no white space around it), by Go's rules
// for typed fields: a string literal (with its quotes) into UTF-8 text; true or
// false; a number without fraction or exponent into int64 or uint64 (out of
// range refused); any number into double (outside the double range refused).
Result<std::string> DecodeJsonString(std::string_view raw);
Result<bool> DecodeJsonBool(std::string_view raw);
Result<int64_t> DecodeJsonInt(std::string_view raw);
Result<uint64_t> DecodeJsonUint(std::string_view raw);
Result<double> DecodeJsonDouble(std::string_view raw);

}  // namespace nolt
