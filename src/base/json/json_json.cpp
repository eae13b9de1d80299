/*
 * Builds a Json tree from text with the Scanner, and reads trees without failing: a value of an
 * unexpected type gives an empty text, zero, false or nullptr. The readers of one member go
 * through Member first, so an absent member and one of the wrong type look the same to the caller.
 * Pointers and views handed out point into the tree that was passed in.
 */
#include "base/json/json.h"

#include <cmath>
#include <limits>

#include "base/json/json_scan.h"
#include "base/text/strings.h"

namespace nolt {

Result<Json> ParseJson(std::string_view text) {
  json_detail::Scanner scan(text);
  auto v = scan.ParseValue();
  if (!v) return v;
  // ParseValue stops right after the first value, so it is Finish that refuses text such as "{}
  // x".
  if (auto st = scan.Finish(); !st) return Fail(st.error());
  return v;
}

std::string Str(const Json& v) { return v.is_string() ? v.get_ref<const std::string&>() : std::string(); }

int64_t Num(const Json& v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  switch (v.type()) {
    case Json::value_t::number_integer:
      return v.get<int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<uint64_t>();
      // Compared before the cast, which would turn 2^63 into a negative number.
      return u > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: {
      double f = v.get<double>();
      // NaN compares false with both bounds below and would reach the cast, which is undefined for
      // it.
      if (std::isnan(f)) return 0;
      // 2^63 is exact as a double; everything at or above it clamps.
      if (f >= 9223372036854775808.0) return kMax;
      if (f <= -9223372036854775808.0) return kMin;
      // The bounds above leave only values that fit, so -2.9 gives -2.
      return static_cast<int64_t>(f);  // truncates toward zero
    }
    default:
      return 0;
  }
}

bool Bool(const Json& v) { return v.is_boolean() && v.get<bool>(); }

const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // The members themselves, compared in place: no iterator proxies, no copies.
  for (const auto& [name, value] : obj.get_ref<const Json::object_t&>()) {
    if (name.size() == key.size() && std::string_view(name) == key) return &value;
  }
  return nullptr;
}

const Json* MemberFold(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // An exact match wins over an earlier folded one: in {"ID":1,"id":2} the key "id" finds 2, while
  // "Id" finds 1.
  if (const Json* m = Member(obj, key)) return m;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::string_view StrView(const Json& v) {
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

std::string_view StrViewAt(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m ? StrView(*m) : std::string_view();
}

std::string StrAt(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m ? Str(*m) : std::string();
}

int64_t NumAt(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m ? Num(*m) : 0;
}

bool BoolAt(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m && Bool(*m);
}

const Json* ObjAt(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m && m->is_object() ? m : nullptr;
}

const Json* ArrAt(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m && m->is_array() ? m : nullptr;
}

const Json* Obj(const Json& v) { return v.is_object() ? &v : nullptr; }
const Json* Arr(const Json& v) { return v.is_array() ? &v : nullptr; }

}  // namespace nolt
