// Typed decoding and encoding of records through one field table per record.
//
// A record lists its members once, in written order:
//
//   struct Job {
//     std::string id;
//     int64_t timeout_seconds = 0;
//     RawJson result;
//     static const JsonFields<Job>& JsonFieldsOf() {
//       static const JsonFields<Job> f = JsonFields<Job>()
//           .Add("id", &Job::id, kFieldRequired)
//           .Add("timeoutSeconds", &Job::timeout_seconds, kFieldOmitEmpty)
//           .Add("result", &Job::result, kFieldOmitEmpty);
//       return f;
//     }
//   };
//
//   Job job;
//   Status st = DecodeJson(text, job, kGoDecode);
//   std::string out = EncodeJson(job);
//
// Decoding follows Go's encoding/json for typed fields: absent members leave
// the field unchanged; null leaves scalars and records unchanged, clears lists
// and maps, resets optionals, and is kept as "null" by RawJson fields; a
// string field takes only a string, an integer field only a number without
// fraction or exponent that fits its type, a flag only true or false; lists are
// replaced, maps gain the decoded keys (as Go's maps do). Options apply at every
// nesting level. Trailing data after the value is refused.
//
// Field types: std::string, bool, integral types, double, RawJson, Json,
// std::vector<E>, std::optional<E>, std::map<std::string, E>,
// std::map<SharedText, E, std::less<>>, TextList, TextNumbers,
// std::unordered_map<std::string, E> (written in key order, as the ordered map
// is), records with JsonFieldsOf(), and any type with a JsonCodec
// specialisation.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/json/json_writer.h"
#include "base/json/raw_json.h"
#include "base/text/shared_text.h"
#include "base/text/text_list.h"
#include "base/text/text_numbers.h"

namespace nolt {

struct DecodeOptions {
  bool fold_names = false;         // names matched exactly first, else without regard to letter case
  bool allow_unknown = false;      // members the record lacks are skipped instead of refused
  bool refuse_duplicates = false;  // a member given twice (after folding) is refused
};
// Exact names; unknown members refused.
inline constexpr DecodeOptions kStrictDecode{};
// Go's json.Unmarshal: names folded, unknown members ignored.
inline constexpr DecodeOptions kGoDecode{.fold_names = true, .allow_unknown = true};
// Go's Decoder with DisallowUnknownFields: names folded, unknown refused.
inline constexpr DecodeOptions kGoStrictDecode{.fold_names = true};

// Per-field flags of JsonFields::Add.
enum FieldFlag : unsigned {
  kFieldOmitEmpty = 1u << 0,    // left out when written if empty ("", 0, false, empty list or map, absent)
  kFieldRequired = 1u << 1,     // decoding fails when the member is absent
  kFieldNotNull = 1u << 2,      // decoding fails when the member is null
  kFieldNullIfEmpty = 1u << 3,  // an empty list or map is written as null (Go's nil slice)
};

// Codec of one field type:
//   static Status Decode(std::string_view raw, T& out, const DecodeOptions&);
//   static void Write(JsonWriter&, const T&);
//   static bool IsEmpty(const T&);
// raw is one checked JSON value without white space around it.
template <class T, class Enable = void>
struct JsonCodec;

template <class T>
class JsonFields;

// A record type: has a static JsonFieldsOf() returning its field table.
template <class T>
concept JsonRecord = requires {
  { T::JsonFieldsOf() } -> std::same_as<const JsonFields<T>&>;
};

namespace json_detail {
Error TypeError(std::string_view expected);
Error FieldError(std::string_view name, const Error& cause);
Error UnknownField(std::string_view name);
Error DuplicateField(std::string_view name);
Error MissingField(std::string_view name);
Error NullField(std::string_view name);
bool NameFold(std::string_view a, std::string_view b);
// ForEachMember and ForEachElement over a value that DecodeJson checked
// whole: the values are only skipped, not checked again at every level.
Status ForEachCheckedMember(std::string_view raw,
                            const std::function<Status(std::string& name, std::string_view value)>& fn);
Status ForEachCheckedElement(std::string_view raw, const std::function<Status(std::string_view value)>& fn);
}  // namespace json_detail

// The field table of record T: decode, encode, and member order.
template <class T>
class JsonFields {
 public:
  using DecodeFn = std::function<Status(std::string_view raw, T& out, const DecodeOptions& options)>;
  using WriteFn = std::function<void(JsonWriter& w, const T& v)>;
  using EmptyFn = std::function<bool(const T& v)>;

  struct Field {
    std::string name;
    unsigned flags = 0;
    DecodeFn decode;
    WriteFn write;
    EmptyFn is_empty;  // may be empty: never empty
  };

  // A member bound to a data member of T; members are written in Add order.
  template <class M>
  JsonFields& Add(std::string name, M T::*member, unsigned flags = 0) {
    Field f;
    f.name = std::move(name);
    f.flags = flags;
    f.decode = [member](std::string_view raw, T& out, const DecodeOptions& options) {
      return JsonCodec<M>::Decode(raw, out.*member, options);
    };
    f.write = [member, flags](JsonWriter& w, const T& v) {
      if ((flags & kFieldNullIfEmpty) && JsonCodec<M>::IsEmpty(v.*member)) {
        w.Null();
      } else {
        JsonCodec<M>::Write(w, v.*member);
      }
    };
    f.is_empty = [member](const T& v) { return JsonCodec<M>::IsEmpty(v.*member); };
    fields_.push_back(std::move(f));
    return *this;
  }

  // A member with its own decode and write (is_empty may be null).
  JsonFields& Custom(std::string name, DecodeFn decode, WriteFn write, EmptyFn is_empty = nullptr,
                     unsigned flags = 0) {
    fields_.push_back(Field{std::move(name), flags, std::move(decode), std::move(write), std::move(is_empty)});
    return *this;
  }
  // A member read and written by Codec's static Decode, Write and IsEmpty.
  template <class Codec>
  JsonFields& Custom(std::string name, unsigned flags = 0) {
    return Custom(std::move(name), Codec::Decode, Codec::Write, Codec::IsEmpty, flags);
  }

  // Decodes a checked JSON value (an object, or null which changes nothing).
  Status Decode(std::string_view raw, T& out, const DecodeOptions& options) const {
    RawKind kind = KindOf(raw);
    if (kind == RawKind::kNull) return Ok();
    if (kind != RawKind::kObject) return Fail(json_detail::TypeError("объект"));
    std::vector<char> seen(fields_.size(), 0);
    auto st = json_detail::ForEachCheckedMember(raw, [&](std::string& name, std::string_view value) -> Status {
      const Field* f = Find(name, options.fold_names);
      if (f == nullptr) {
        if (options.allow_unknown) return Ok();
        return Fail(json_detail::UnknownField(name));
      }
      size_t index = static_cast<size_t>(f - fields_.data());
      if (seen[index] && options.refuse_duplicates) return Fail(json_detail::DuplicateField(f->name));
      seen[index] = 1;
      if ((f->flags & kFieldNotNull) && KindOf(value) == RawKind::kNull) return Fail(json_detail::NullField(f->name));
      if (auto st = f->decode(value, out, options); !st) {
        return Fail(json_detail::FieldError(f->name, st.error()));
      }
      return Ok();
    });
    if (!st) return st;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if ((fields_[i].flags & kFieldRequired) && !seen[i]) return Fail(json_detail::MissingField(fields_[i].name));
    }
    return Ok();
  }

  // Writes v as an object: members in Add order, empty ones left out where marked.
  void Write(JsonWriter& w, const T& v) const {
    w.BeginObject();
    for (const Field& f : fields_) {
      if ((f.flags & kFieldOmitEmpty) && f.is_empty && f.is_empty(v)) continue;
      w.Key(f.name);
      f.write(w, v);
    }
    w.EndObject();
  }

  const std::vector<Field>& fields() const { return fields_; }

  // The field named name exactly, else (fold) the first whose name folds to it.
  const Field* Find(std::string_view name, bool fold) const {
    for (const Field& f : fields_) {
      if (f.name == name) return &f;
    }
    if (!fold) return nullptr;
    for (const Field& f : fields_) {
      if (json_detail::NameFold(f.name, name)) return &f;
    }
    return nullptr;
  }

 private:
  std::vector<Field> fields_;
};

// Decodes text (one JSON value, white space around it allowed) into out.
template <class T>
Status DecodeJson(std::string_view text, T& out, const DecodeOptions& options = kStrictDecode) {
  auto span = JsonValueSpan(text);
  if (!span) return Fail(span.error());
  return JsonCodec<T>::Decode(*span, out, options);
}

// Decodes an already parsed value (written out and decoded again).
template <class T>
Status DecodeJsonValue(const Json& v, T& out, const DecodeOptions& options = kStrictDecode) {
  return DecodeJson(WriteJson(v), out, options);
}

// Encodes v with the Go-compatible writer.
template <class T>
std::string EncodeJson(const T& v, const WriteOptions& options = {}) {
  JsonWriter w(options);
  JsonCodec<T>::Write(w, v);
  return w.Take();
}

// [SECTION] Codecs

template <>
struct JsonCodec<std::string> {
  static Status Decode(std::string_view raw, std::string& out, const DecodeOptions&) {
    RawKind kind = KindOf(raw);
    if (kind == RawKind::kNull) return Ok();
    if (kind != RawKind::kString) return Fail(json_detail::TypeError("строка"));
    auto s = DecodeJsonString(raw);
    if (!s) return Fail(s.error());
    out = std::move(*s);
    return Ok();
  }
  static void Write(JsonWriter& w, const std::string& v) { w.String(v); }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
};

template <>
struct JsonCodec<bool> {
  static Status Decode(std::string_view raw, bool& out, const DecodeOptions&) {
    RawKind kind = KindOf(raw);
    if (kind == RawKind::kNull) return Ok();
    if (kind != RawKind::kBool) return Fail(json_detail::TypeError("логическое значение"));
    auto b = DecodeJsonBool(raw);
    if (!b) return Fail(b.error());
    out = *b;
    return Ok();
  }
  static void Write(JsonWriter& w, bool v) { w.Bool(v); }
  static bool IsEmpty(bool v) { return !v; }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Status Decode(std::string_view raw, T& out, const DecodeOptions&) {
    RawKind kind = KindOf(raw);
    if (kind == RawKind::kNull) return Ok();
    if (kind != RawKind::kNumber) return Fail(json_detail::TypeError("целое число"));
    if constexpr (std::is_signed_v<T>) {
      auto v = DecodeJsonInt(raw);
      if (!v) return Fail(v.error());
      if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
        return Fail(json_detail::TypeError("целое число в допустимом диапазоне"));
      }
      out = static_cast<T>(*v);
    } else {
      auto v = DecodeJsonUint(raw);
      if (!v) return Fail(v.error());
      if (*v > std::numeric_limits<T>::max()) {
        return Fail(json_detail::TypeError("целое число в допустимом диапазоне"));
      }
      out = static_cast<T>(*v);
    }
    return Ok();
  }
  static void Write(JsonWriter& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
  }
  static bool IsEmpty(T v) { return v == 0; }
};

template <>
struct JsonCodec<double> {
  static Status Decode(std::string_view raw, double& out, const DecodeOptions&) {
    RawKind kind = KindOf(raw);
    if (kind == RawKind::kNull) return Ok();
    if (kind != RawKind::kNumber) return Fail(json_detail::TypeError("число"));
    auto v = DecodeJsonDouble(raw);
    if (!v) return Fail(v.error());
    out = *v;
    return Ok();
  }
  static void Write(JsonWriter& w, double v) { w.Double(v); }
  static bool IsEmpty(double v) { return v == 0; }
};

template <>
struct JsonCodec<RawJson> {
  static Status Decode(std::string_view raw, RawJson& out, const DecodeOptions&) {
    out = RawJson::FromValid(std::string(raw));
    return Ok();
  }
  static void Write(JsonWriter& w, const RawJson& v) { w.Raw(v); }
  static bool IsEmpty(const RawJson& v) { return v.empty(); }
};

template <>
struct JsonCodec<Json> {
  static Status Decode(std::string_view raw, Json& out, const DecodeOptions&) {
    auto v = ParseJson(raw);
    if (!v) return Fail(v.error());
    out = std::move(*v);
    return Ok();
  }
  static void Write(JsonWriter& w, const Json& v) { w.Value(v); }
  static bool IsEmpty(const Json& v) { return v.is_null(); }
};

template <class E>
struct JsonCodec<std::vector<E>> {
  static Status Decode(std::string_view raw, std::vector<E>& out, const DecodeOptions& options) {
    RawKind kind = KindOf(raw);
    if (kind == RawKind::kNull) {
      out.clear();
      return Ok();
    }
    if (kind != RawKind::kArray) return Fail(json_detail::TypeError("массив"));
    std::vector<E> result;
    auto st = json_detail::ForEachCheckedElement(raw, [&](std::string_view item) {
      E e{};
      if (auto st = JsonCodec<E>::Decode(item, e, options); !st) return st;
      result.push_back(std::move(e));
      return Ok();
    });
    if (!st) return st;
    out = std::move(result);
    return Ok();
  }
  static void Write(JsonWriter& w, const std::vector<E>& v) {
    w.BeginArray();
    for (const E& e : v) JsonCodec<E>::Write(w, e);
    w.EndArray();
  }
  static bool IsEmpty(const std::vector<E>& v) { return v.empty(); }
};

template <class E>
struct JsonCodec<std::optional<E>> {
  static Status Decode(std::string_view raw, std::optional<E>& out, const DecodeOptions& options) {
    if (KindOf(raw) == RawKind::kNull) {
      out.reset();
      return Ok();
    }
    if (!out) out.emplace();
    return JsonCodec<E>::Decode(raw, *out, options);
  }
  static void Write(JsonWriter& w, const std::optional<E>& v) {
    if (v) {
      JsonCodec<E>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static bool IsEmpty(const std::optional<E>& v) { return !v.has_value(); }
};

namespace json_detail {
// A map's members: null clears it, anything but an object is refused, and each
// member is decoded and handed to insert (which keeps the last of a repeated key).
// insert copies the name: its buffer is used again for the next one, and a
// name moved out would keep the room its decoding grew.
template <class E, class Map, class Insert>
Status DecodeMap(std::string_view raw, Map& out, const DecodeOptions& options, Insert insert) {
  RawKind kind = KindOf(raw);
  if (kind == RawKind::kNull) {
    out.clear();
    return Ok();
  }
  if (kind != RawKind::kObject) return Fail(TypeError("объект"));
  return ForEachCheckedMember(raw, [&](std::string& name, std::string_view value) -> Status {
    E e{};
    if (auto st = JsonCodec<E>::Decode(value, e, options); !st) return Fail(FieldError(name, st.error()));
    insert(std::as_const(name), std::move(e));
    return Ok();
  });
}
}  // namespace json_detail

template <class E>
struct JsonCodec<std::map<std::string, E>> {
  static Status Decode(std::string_view raw, std::map<std::string, E>& out, const DecodeOptions& options) {
    // Written in key order, so each key goes at the end without a search.
    return json_detail::DecodeMap<E>(raw, out, options, [&out](const std::string& name, E&& e) {
      out.insert_or_assign(out.end(), name, std::move(e));
    });
  }
  // Keys in byte order, as Go writes maps.
  static void Write(JsonWriter& w, const std::map<std::string, E>& v) {
    w.BeginObject();
    for (const auto& [name, e] : v) {
      w.Key(name);
      JsonCodec<E>::Write(w, e);
    }
    w.EndObject();
  }
  static bool IsEmpty(const std::map<std::string, E>& v) { return v.empty(); }
};

// Read and written as an array of strings.
template <>
struct JsonCodec<TextList> {
  static Status Decode(std::string_view raw, TextList& out, const DecodeOptions& options) {
    std::vector<std::string> texts;
    if (auto st = JsonCodec<std::vector<std::string>>::Decode(raw, texts, options); !st) return st;
    out = TextList(texts);
    return Ok();
  }
  static void Write(JsonWriter& w, const TextList& v) {
    w.BeginArray();
    for (std::string_view t : v) w.String(t);
    w.EndArray();
  }
  static bool IsEmpty(const TextList& v) { return v.empty(); }
};

// Read and written as an object of integers, in key order. The members are
// appended as read and put in order once.
template <>
struct JsonCodec<TextNumbers> {
  static Status Decode(std::string_view raw, TextNumbers& out, const DecodeOptions& options) {
    Status st = json_detail::DecodeMap<int64_t>(
        raw, out, options, [&out](const std::string& name, int64_t&& v) { out.Append(name, v); });
    out.Settle();
    return st;
  }
  static void Write(JsonWriter& w, const TextNumbers& v) {
    w.BeginObject();
    for (const auto& [name, n] : v) {
      w.Key(name);
      w.Int(n);
    }
    w.EndObject();
  }
  static bool IsEmpty(const TextNumbers& v) { return v.empty(); }
};

// A map keyed by shared texts: written and read as the map of texts.
template <class E>
struct JsonCodec<std::map<SharedText, E, std::less<>>> {
  static Status Decode(std::string_view raw, std::map<SharedText, E, std::less<>>& out, const DecodeOptions& options) {
    return json_detail::DecodeMap<E>(raw, out, options, [&out](const std::string& name, E&& e) {
      out.insert_or_assign(out.end(), SharedText(name), std::move(e));
    });
  }
  static void Write(JsonWriter& w, const std::map<SharedText, E, std::less<>>& v) {
    w.BeginObject();
    for (const auto& [name, e] : v) {
      w.Key(name.view());
      JsonCodec<E>::Write(w, e);
    }
    w.EndObject();
  }
  static bool IsEmpty(const std::map<SharedText, E, std::less<>>& v) { return v.empty(); }
};

template <class E>
struct JsonCodec<std::unordered_map<std::string, E>> {
  static Status Decode(std::string_view raw, std::unordered_map<std::string, E>& out, const DecodeOptions& options) {
    return json_detail::DecodeMap<E>(raw, out, options, [&out](const std::string& name, E&& e) {
      out.insert_or_assign(name, std::move(e));
    });
  }
  // Keys in byte order, so the text is the one the ordered map writes.
  static void Write(JsonWriter& w, const std::unordered_map<std::string, E>& v) {
    std::vector<const typename std::unordered_map<std::string, E>::value_type*> entries;
    entries.reserve(v.size());
    for (const auto& entry : v) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    w.BeginObject();
    for (const auto* entry : entries) {
      w.Key(entry->first);
      JsonCodec<E>::Write(w, entry->second);
    }
    w.EndObject();
  }
  static bool IsEmpty(const std::unordered_map<std::string, E>& v) { return v.empty(); }
};

template <JsonRecord T>
struct JsonCodec<T> {
  static Status Decode(std::string_view raw, T& out, const DecodeOptions& options) {
    return T::JsonFieldsOf().Decode(raw, out, options);
  }
  static void Write(JsonWriter& w, const T& v) { T::JsonFieldsOf().Write(w, v); }
  static bool IsEmpty(const T&) { return false; }  // Go never omits a struct value
};

}  // namespace nolt
