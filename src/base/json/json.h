// JSON values as received, the parser and the loose readers of server objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace nolt {

namespace json_detail {
// The walks behind copies and comparisons of nested values, defined for Json
// alone (json_tree.cpp). They keep their own stack: outside data may nest
// deeper than a thread's stack holds.
template <class J>
struct Tree {
  static void Copy(typename J::array_t& to, const typename J::array_t& from);
  static void Copy(typename J::object_t& to, const typename J::object_t& from);
  static bool Equal(const typename J::array_t& a, const typename J::array_t& b);
  static bool Equal(const typename J::object_t& a, const typename J::object_t& b);
};
}  // namespace json_detail

// The array of a Json value: a vector whose copy and comparison walk nested
// values without recursion.
template <class V, class Alloc>
class JsonArray : public std::vector<V, Alloc> {
  using Base = std::vector<V, Alloc>;

 public:
  using Base::Base;
  JsonArray() = default;
  JsonArray(const JsonArray& other) : Base() { json_detail::Tree<V>::Copy(*this, other); }
  JsonArray(JsonArray&&) noexcept = default;
  JsonArray& operator=(const JsonArray& other) {
    if (this != &other) {
      JsonArray copy(other);
      this->swap(copy);
    }
    return *this;
  }
  JsonArray& operator=(JsonArray&&) noexcept = default;
  friend bool operator==(const JsonArray& a, const JsonArray& b) { return json_detail::Tree<V>::Equal(a, b); }
};

// The object of a Json value: members in received order, copied and compared
// like JsonArray.
template <class K, class V, class Less, class Alloc>
class JsonObject : public nlohmann::ordered_map<K, V, Less, Alloc> {
  using Base = nlohmann::ordered_map<K, V, Less, Alloc>;

 public:
  using Base::Base;
  JsonObject() = default;
  JsonObject(const JsonObject& other) : Base() { json_detail::Tree<V>::Copy(*this, other); }
  JsonObject(JsonObject&&) noexcept = default;
  JsonObject& operator=(const JsonObject& other) {
    if (this != &other) {
      JsonObject copy(other);
      this->swap(copy);
    }
    return *this;
  }
  JsonObject& operator=(JsonObject&&) noexcept = default;
  friend bool operator==(const JsonObject& a, const JsonObject& b) { return json_detail::Tree<V>::Equal(a, b); }
};

// Objects keep their members in received order. Copies, comparisons and
// destruction hold no stack frame per level of nesting.
using Json = nlohmann::basic_json<JsonObject, JsonArray>;

// Nesting deeper than this is refused (the same limit as Go's decoder).
inline constexpr int kMaxJsonDepth = 10000;
// At most this many objects and arrays in one value: each costs allocations,
// so 16 MiB of "[[[[…" would otherwise take seconds to build. Ordinary data
// holds one per 50 bytes or more (16 MiB of items: about 350,000).
inline constexpr size_t kMaxJsonContainers = 2'000'000;

// Parses one JSON value; white space around it is allowed, anything else after
// it is refused. Go decoding rules: integers that fit int64 are kept as
// integers, larger ones that fit uint64 as unsigned, the rest (and every number
// with a fraction or exponent) as double; a number outside the double range is
// refused. Invalid UTF-8 and unpaired surrogate escapes inside texts become
// U+FFFD. A name given twice keeps its first position and its last value.
// More than kMaxJsonContainers objects and arrays are refused.
// Errors are Russian texts that start with "некорректный JSON: ".
Result<Json> ParseJson(std::string_view text);

struct DumpOptions {
  int indent = -1;         // spaces per level; below 0 writes compact text
  bool sort_keys = false;  // object members sorted by the bytes of their names
  // When not 0, writing stops once the text is longer: what is written is
  // then the start of the whole text.
  size_t max_bytes = 0;
};

// v as Json's own dump(indent) writes it, invalid UTF-8 replaced by U+FFFD:
// for display, where Go's encoding is not asked for (that is WriteJson).
std::string DumpJson(const Json& v, const DumpOptions& options = {});

// Loose readers: they never fail.
// The text when v is a string, else "".
std::string Str(const Json& v);
// Integers as they are (unsigned above INT64_MAX clamp to INT64_MAX); floats
// truncated toward zero and clamped to the int64 range (NaN gives 0); any
// other value 0.
int64_t Num(const Json& v);
// True only for the boolean true.
bool Bool(const Json& v);

// The member named key, or nullptr unless obj is an object holding key.
const Json* Member(const Json& obj, std::string_view key);
// The member whose name equals key exactly, else the first whose name equals
// it without regard to letter case (Go's EqualFold); nullptr when none.
const Json* MemberFold(const Json& obj, std::string_view key);

// The text when v is a string, else ""; a view into v, valid while v is unchanged.
std::string_view StrView(const Json& v);

// Readers of one member: absent members read as "", 0, false, nullptr.
std::string StrAt(const Json& obj, std::string_view key);
// StrAt without the copy: a view into obj, valid while obj is unchanged.
std::string_view StrViewAt(const Json& obj, std::string_view key);
int64_t NumAt(const Json& obj, std::string_view key);
bool BoolAt(const Json& obj, std::string_view key);
// The member when it is an object (or an array), else nullptr.
const Json* ObjAt(const Json& obj, std::string_view key);
const Json* ArrAt(const Json& obj, std::string_view key);

// v itself when it is an object (an array), else nullptr.
const Json* Obj(const Json& v);
const Json* Arr(const Json& v);

}  // namespace nolt
