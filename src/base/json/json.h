// JSON values as received, the parser and the loose readers of server objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace nolt {

// Objects keep their members in received order.
using Json = nlohmann::ordered_json;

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
