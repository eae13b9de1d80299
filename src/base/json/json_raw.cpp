/*
 * Works on JSON as text: it finds where values begin and end, walks objects and arrays one level
 * at a time and decodes single scalars, leaving the building of a tree to RawJson::Parse. Text
 * from outside goes through the full check of Scanner::SkipValue, while the Checked walks only
 * look for the end of each value and rely on an earlier pass. The walks pass views into the
 * caller's text, and the Split functions copy these into RawJson values that own their bytes.
 */
#include "base/json/raw_json.h"

#include <cassert>
#include <charconv>

#include "base/json/json_checked.h"
#include "base/json/json_scan.h"
#include "base/json/json_strict.h"
#include "base/json/json_writer.h"

namespace nolt {

using json_detail::Scanner;

Result<std::string_view> JsonValueSpan(std::string_view text) {
  Scanner scan(text);
  scan.SkipSpace();
  const size_t start = scan.pos();
  if (auto st = scan.SkipValue(); !st) return Fail(st.error());
  // Taken before Finish, which moves past trailing white space: for "  [1] " start is 2 and end is
  // 5, so the span is "[1]".
  const size_t end = scan.pos();
  if (auto st = scan.Finish(); !st) return Fail(st.error());
  return text.substr(start, end - start);
}

Status ValidateJson(std::string_view text) {
  auto span = JsonValueSpan(text);
  if (!span) return Fail(span.error());
  return Ok();
}

Result<RawJson> RawJson::From(std::string_view bytes) {
  auto span = JsonValueSpan(bytes);
  if (!span) return Fail(span.error());
  return RawJson(std::string(*span));
}

// The caller vouches for the bytes: exactly one valid value with no white space around it, which
// is what the size comparison tests. With NDEBUG defined nothing is checked.
RawJson RawJson::FromValid(std::string bytes) {
#ifndef NDEBUG
  auto span = JsonValueSpan(bytes);
  assert(span && span->size() == bytes.size() && "RawJson::FromValid: not one JSON value");
#endif
  return RawJson(std::move(bytes));
}

RawJson RawJson::Of(const Json& v) { return RawJson(WriteJson(v)); }

// Can fail even for bytes that passed JsonValueSpan: that check neither converts numbers nor
// counts containers, so 1e999 passes there and is refused here.
Result<Json> RawJson::Parse() const { return ParseJson(bytes_); }

namespace {

// The walks below, over any text (its values checked as parts of the whole,
// nesting included) or (checked) over a value an earlier pass checked, whose
// values then are only skipped. fn takes the name, the value and, in a
// checked walk that counts, the number of elements when the value is an
// array (else 0).
template <bool kCount = false, class Fn>
Status walkMembers(std::string_view text, const Fn& fn, bool checked) {
  Scanner scan(text);
  scan.SkipSpace();
  if (scan.Peek() != '{' || scan.AtEnd()) {
    // Empty or blank text is reported as an unexpected end of data, not as a value of the wrong
    // type.
    if (scan.AtEnd()) return Fail(scan.Unexpected());
    return Fail(Error::New("некорректный JSON: ожидается объект"));
  }
  scan.set_pos(scan.pos() + 1);
  scan.SkipSpace();
  // The empty object is handled apart because the loop demands a name on each round; this is also
  // what refuses the trailing comma in {"a":1,}.
  if (scan.Peek() == '}' && !scan.AtEnd()) {
    scan.set_pos(scan.pos() + 1);
  } else {
    std::string name;
    for (;;) {
      scan.SkipSpace();
      // ScanString appends, and fn may have moved the name away, so it is reset before each
      // member.
      name.clear();
      if (auto st = scan.ScanString(&name); !st) return Fail(st.error());
      if (auto st = scan.Expect(':'); !st) return Fail(st.error());
      scan.SkipSpace();
      const size_t start = scan.pos();
      size_t elements = 0;
      // The 1 counts the enclosing object as an open level, so nesting is limited as if the whole
      // text were scanned at once.
      if (auto st = checked ? scan.SkipChecked(kCount ? &elements : nullptr) : scan.SkipValue(1); !st) {
        return Fail(st.error());
      }
      // fn runs before the rest of the text is checked, so it may have seen several members by the
      // time the walk fails. Its own error ends the walk and is returned unchanged.
      if (auto st = fn(name, text.substr(start, scan.pos() - start), elements); !st) return st;
      scan.SkipSpace();
      if (scan.Peek() == ',' && !scan.AtEnd()) {
        scan.set_pos(scan.pos() + 1);
        continue;
      }
      if (auto st = scan.Expect('}'); !st) return Fail(st.error());
      break;
    }
  }
  return scan.Finish();
}

Status walkElements(std::string_view text, const std::function<Status(std::string_view value)>& fn, bool checked) {
  Scanner scan(text);
  scan.SkipSpace();
  if (scan.Peek() != '[' || scan.AtEnd()) {
    if (scan.AtEnd()) return Fail(scan.Unexpected());
    return Fail(Error::New("некорректный JSON: ожидается массив"));
  }
  scan.set_pos(scan.pos() + 1);
  scan.SkipSpace();
  if (scan.Peek() == ']' && !scan.AtEnd()) {
    scan.set_pos(scan.pos() + 1);
  } else {
    for (;;) {
      scan.SkipSpace();
      const size_t start = scan.pos();
      // As in walkMembers, the enclosing array counts as one level of depth.
      if (auto st = checked ? scan.SkipChecked() : scan.SkipValue(1); !st) return Fail(st.error());
      if (auto st = fn(text.substr(start, scan.pos() - start)); !st) return st;
      scan.SkipSpace();
      if (scan.Peek() == ',' && !scan.AtEnd()) {
        scan.set_pos(scan.pos() + 1);
        continue;
      }
      if (auto st = scan.Expect(']'); !st) return Fail(st.error());
      break;
    }
  }
  return scan.Finish();
}

}  // namespace

Status ForEachMember(std::string_view text, const std::function<Status(std::string& name, std::string_view value)>& fn) {
  return walkMembers(text, [&fn](std::string& name, std::string_view value, size_t) { return fn(name, value); }, false);
}

Status ForEachElement(std::string_view text, const std::function<Status(std::string_view value)>& fn) {
  return walkElements(text, fn, false);
}

namespace json_detail {

Status ForEachCheckedMember(std::string_view raw,
                            const std::function<Status(std::string& name, std::string_view value)>& fn) {
  return walkMembers(raw, [&fn](std::string& name, std::string_view value, size_t) { return fn(name, value); }, true);
}

Status ForEachCheckedMemberCounted(
    std::string_view raw, const std::function<Status(std::string& name, std::string_view value, size_t elements)>& fn) {
  return walkMembers<true>(raw, fn, true);
}

Status ForEachCheckedElement(std::string_view raw, const std::function<Status(std::string_view value)>& fn) {
  return walkElements(raw, fn, true);
}

}  // namespace json_detail

// Repeated names are all kept, in order: {"a":1,"a":2} gives two members, where ParseJson would
// merge them.
Result<std::vector<RawMember>> SplitObject(std::string_view text) {
  std::vector<RawMember> members;
  auto st = ForEachMember(text, [&](std::string& name, std::string_view value) {
    // The walk has just scanned this value and cut it without surrounding white space, as
    // FromValid requires.
    members.emplace_back(std::move(name), RawJson::FromValid(std::string(value)));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return members;
}

Result<std::vector<RawJson>> SplitArray(std::string_view text) {
  std::vector<RawJson> items;
  auto st = ForEachElement(text, [&](std::string_view value) {
    items.push_back(RawJson::FromValid(std::string(value)));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return items;
}

// Looks at the first byte alone, so raw must be a valid value without leading white space; a blank
// in front would read as kNumber.
RawKind KindOf(std::string_view raw) {
  if (raw.empty()) return RawKind::kAbsent;
  switch (raw[0]) {
    case 'n': return RawKind::kNull;
    case 't': case 'f': return RawKind::kBool;
    case '"': return RawKind::kString;
    case '[': return RawKind::kArray;
    case '{': return RawKind::kObject;
    default: return RawKind::kNumber;
  }
}

// White space is accepted after the closing quote but not before the opening one.
Result<std::string> DecodeJsonString(std::string_view raw) {
  Scanner scan(raw);
  std::string out;
  if (auto st = scan.ScanString(&out); !st) return Fail(st.error());
  if (auto st = scan.Finish(); !st) return Fail(st.error());
  return out;
}

Result<bool> DecodeJsonBool(std::string_view raw) {
  if (raw == "true") return true;
  if (raw == "false") return false;
  return Fail(Error::New("ожидается логическое значение"));
}

namespace {

// The literal of a number without fraction or exponent, else an error.
Result<std::string_view> IntegerLiteral(std::string_view raw) {
  Scanner scan(raw);
  std::string_view lit;
  // The form decides, not the value: 1.0 and 1e3 are refused although they are whole. Trailing
  // white space is refused too.
  if (auto st = scan.ScanNumber(&lit); !st || !scan.AtEnd() || lit.find_first_of(".eE") != std::string_view::npos) {
    return Fail(Error::New("ожидается целое число"));
  }
  return lit;
}

}  // namespace

Result<int64_t> DecodeJsonInt(std::string_view raw) {
  auto lit = IntegerLiteral(raw);
  if (!lit) return Fail(lit.error());
  int64_t v = 0;
  auto r = std::from_chars(lit->data(), lit->data() + lit->size(), v);
  // The literal is already known to be well formed, so only its range can fail here:
  // 9223372036854775808 is an error, where Num would clamp.
  if (r.ec != std::errc()) return Fail(Error::New("число вне допустимого диапазона"));
  return v;
}

Result<uint64_t> DecodeJsonUint(std::string_view raw) {
  auto lit = IntegerLiteral(raw);
  if (!lit) return Fail(lit.error());
  // Indexing is valid because ScanNumber accepts no literal without a digit. The sign alone
  // decides, so -0 is refused as well.
  if ((*lit)[0] == '-') return Fail(Error::New("ожидается целое число без знака"));
  uint64_t v = 0;
  auto r = std::from_chars(lit->data(), lit->data() + lit->size(), v);
  if (r.ec != std::errc()) return Fail(Error::New("число вне допустимого диапазона"));
  return v;
}

Result<double> DecodeJsonDouble(std::string_view raw) {
  Scanner scan(raw);
  std::string_view lit;
  if (auto st = scan.ScanNumber(&lit); !st || !scan.AtEnd()) return Fail(Error::New("ожидается число"));
  auto v = json_detail::NumberValue(lit);
  if (!v) return Fail(v.error());
  // NumberValue may hold an integer, which is converted here and can be rounded: 9007199254740993
  // becomes 9007199254740992. A literal too small for a double, such as 1e-400, gives zero, while
  // 1e400 has already failed.
  return v->get<double>();
}

}  // namespace nolt
