/*
 * Builds JSON text by appending to one string, while a stack of open containers decides where
 * commas, line breaks and indentation go. A value passes through BeforeValue, which separates
 * array elements or uses up the pending name that Key left in an object. Value walks a parsed tree
 * and drives the same Begin, Key and End calls a caller would make. Raw first validates its bytes,
 * then replays their tokens through the same stack, so both kinds of input can be nested inside a
 * hand-written record. Strings and floats are formatted by free functions that keep no state.
 */
#include "base/json/json_writer.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/json/json_scan.h"
#include "base/json/json_stack.h"
#include "base/text/utf8.h"

namespace nolt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends the bytes of a checked string literal (quotes included) as Go's
// compaction of a RawMessage does: unchanged, except <, >, & and
// U+2028/U+2029 escaped when escape_html.
void AppendLiteralString(std::string& out, std::string_view lit, bool escape_html) {
  if (!escape_html) {
    out.append(lit);
    return;
  }
  // start is the first byte not yet copied: plain bytes are passed over and appended as one run
  // when an escape or the end is reached.
  size_t start = 0;
  for (size_t i = 0; i < lit.size(); ++i) {
    const auto c = static_cast<unsigned char>(lit[i]);
    if (c == '<' || c == '>' || c == '&') {
      out.append(lit.substr(start, i - start));
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. Masking the low bit matches both,
      // and the low four bits of the last byte, 8 or 9, are the final hex digit.
      start = i + 1;
    } else if (c == 0xE2 && i + 2 < lit.size() && static_cast<unsigned char>(lit[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(lit[i + 2]) & 0xFE) == 0xA8) {
      out.append(lit.substr(start, i - start));
      out.append("\\u202");
      out.push_back(kHex[static_cast<unsigned char>(lit[i + 2]) & 0xF]);
      // Two here and one from the loop pass over all three bytes of the character.
      i += 2;
      start = i + 1;
    }
  }
  out.append(lit.substr(start));
}

}  // namespace

// Text that needs no escape stays in a run beginning at start; each escape first flushes that run,
// then moves start past the replaced bytes. Bytes from 0x80 up are decoded as whole characters so
// that invalid ones can be replaced.
void AppendJsonString(std::string& out, std::string_view s, const WriteOptions& options) {
  out.push_back('"');
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool html = b == '<' || b == '>' || b == '&';
      if (b >= 0x20 && b != '"' && b != '\\' && !(html && options.escape_html)) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      start = i;
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(i));
    // A correctly encoded U+FFFD takes three bytes, so size 1 singles out a byte that could not be
    // decoded. Stepping by one byte gives each such byte its own replacement.
    if (r.rune == kRuneError && r.size == 1) {
      out.append(s.substr(start, i - start));
      out.append(options.escape_invalid_utf8 ? "\\ufffd" : "\xEF\xBF\xBD");
      ++i;
      start = i;
      continue;
    }
    // Escaped whatever escape_html says, unlike in AppendLiteralString, where these two depend on
    // it.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out.append(r.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

std::string FormatGoFloat(double f) {
  if (std::isnan(f) || std::isinf(f)) return "null";
  // Zero has to leave here: it is below 1e-6 and would otherwise take the exponent form.
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  // Shortest round-trip digits and exponent, then laid out as Go's 'f' or 'e'.
  char buf[64];
  // Without a precision argument to_chars gives the shortest text that reads back as the same
  // double. 1234.5 gives "1.2345e+03", which is split below into digits "12345" and exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  const size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view es = sci.substr(epos + 1);
  const bool exp_negative = es[0] == '-';
  // from_chars does not accept a plus sign, so the sign is skipped here and applied afterwards.
  std::from_chars(es.data() + 1, es.data() + es.size(), exp);
  if (exp_negative) exp = -exp;

  std::string out;
  if (negative) out.push_back('-');
  const double abs = std::fabs(f);
  if (abs < 1e-6 || abs >= 1e21) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp_negative ? '-' : '+');
    const int e = std::abs(exp);
    if (e < 10 && !exp_negative) out.push_back('0');  // Go pads to two digits; "e-07" becomes "e-7"
    out.append(std::to_string(e));
    return out;
  }
  const int nd = static_cast<int>(digits.size());
  // For 1234.5 dp is 4: "1234", then ".5". For 0.00012 the digits are "12" and the exponent -4, so
  // dp is -3: after "0." the indexes -3 to -1 give three zeros, then "12" follows.
  const int dp = exp + 1;  // digits before the decimal point
  if (dp > 0) {
    // Places beyond the known digits are filled with zeros: 1e20 has one digit and dp 21, so
    // twenty zeros follow the 1.
    for (int i = 0; i < dp; ++i) out.push_back(i < nd ? digits[static_cast<size_t>(i)] : '0');
  } else {
    out.push_back('0');
  }
  if (nd > dp) {
    out.push_back('.');
    for (int i = dp; i < nd; ++i) out.push_back(i < 0 ? '0' : digits[static_cast<size_t>(i)]);
  }
  return out;
}

std::string WriteJson(const Json& v, const WriteOptions& options) {
  JsonWriter w(options);
  w.Value(v);
  return w.Take();
}

JsonWriter::JsonWriter(const WriteOptions& options) : options_(options) {}

// Callers check that indent is above 0 first; a negative one would turn into a huge count in the
// cast.
void JsonWriter::NewLine(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(options_.indent), ' ');
}

// Runs before anything of a value is written. In an object the comma, line break and count were
// already handled with the name, so only the pending mark is cleared; in an array they are handled
// here.
void JsonWriter::BeforeValue() {
  if (stack_.empty()) {
    assert(out_.empty() && "JsonWriter: a second top-level value");
    return;
  }
  Level& top = stack_.back();
  if (top.object) {
    assert(key_pending_ && "JsonWriter: a member value without Key");
    key_pending_ = false;
    return;
  }
  if (top.count > 0) out_.push_back(',');
  if (options_.indent > 0) NewLine(stack_.size());
  ++top.count;
}

JsonWriter& JsonWriter::BeginObject() {
  // Must come before the push, so that the separator and indentation are those of the parent
  // container.
  BeforeValue();
  out_.push_back('{');
  stack_.push_back({true, 0});
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  assert(!stack_.empty() && stack_.back().object && !key_pending_ && "JsonWriter: EndObject out of place");
  // Read before the pop discards it. The line break comes after the pop, which puts the bracket at
  // the parent's depth; an empty container stays "{}" on one line.
  const bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (any && options_.indent > 0) NewLine(stack_.size());
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back({false, 0});
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  assert(!stack_.empty() && !stack_.back().object && "JsonWriter: EndArray out of place");
  const bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (any && options_.indent > 0) NewLine(stack_.size());
  out_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  assert(!stack_.empty() && stack_.back().object && !key_pending_ && "JsonWriter: Key out of place");
  Level& top = stack_.back();
  if (top.count > 0) out_.push_back(',');
  if (options_.indent > 0) NewLine(stack_.size());
  ++top.count;
  AppendJsonString(out_, name, options_);
  out_.push_back(':');
  if (options_.indent > 0) out_.push_back(' ');
  // Lets the next value pass BeforeValue; until then another Key or an EndObject trips its assert.
  key_pending_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJsonString(out_, s, options_);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  BeforeValue();
  out_.append(std::to_string(v));
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  BeforeValue();
  out_.append(std::to_string(v));
  return *this;
}

JsonWriter& JsonWriter::Double(double v) {
  BeforeValue();
  out_.append(FormatGoFloat(v));
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  BeforeValue();
  out_.append(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_.append("null");
  return *this;
}

// Re-emits one checked value token by token: strings and numbers keep their
// bytes, structure follows this writer's layout.
void JsonWriter::WriteRawValue(std::string_view& in) {
  // Scan results are ignored below because Raw has already validated these bytes. Members keep
  // their order here, even with sort_keys set.
  json_detail::Scanner scan(in);
  // Counts only the containers opened by this call, since stack_ may already hold levels of the
  // surrounding record.
  int depth = 0;
  for (;;) {
    scan.SkipSpace();
    const size_t start = scan.pos();
    const char c = scan.Peek();
    if (c == '{' || c == '[') {
      scan.set_pos(start + 1);
      c == '{' ? BeginObject() : BeginArray();
      ++depth;
      scan.SkipSpace();
      // An empty container is closed at once and then handled like any finished value. Otherwise
      // an object's first name is written here, without a comma, before its value is read.
      if (scan.Peek() == (c == '{' ? '}' : ']')) {
        scan.set_pos(scan.pos() + 1);
        c == '{' ? EndObject() : EndArray();
        --depth;
      } else {
        if (c == '{') {
          const size_t key_start = scan.pos();
          (void)scan.ScanString(nullptr);
          // Key() would re-escape a decoded name; the literal is copied instead.
          Level& top = stack_.back();
          if (options_.indent > 0) NewLine(stack_.size());
          ++top.count;
          AppendLiteralString(out_, in.substr(key_start, scan.pos() - key_start), options_.escape_html);
          (void)scan.Expect(':');
          out_.push_back(':');
          if (options_.indent > 0) out_.push_back(' ');
          key_pending_ = true;
        }
        continue;
      }
    } else {
      BeforeValue();
      if (c == '"') {
        (void)scan.ScanString(nullptr);
        AppendLiteralString(out_, in.substr(start, scan.pos() - start), options_.escape_html);
      } else if (c == 't' || c == 'f' || c == 'n') {
        const size_t len = c == 'f' ? 5 : 4;
        out_.append(in.substr(start, len));
        scan.set_pos(start + len);
      } else {
        std::string_view lit;
        (void)scan.ScanNumber(&lit);
        // The number is copied as spelled, so 1.0 or 1e2 stays that way instead of being
        // reformatted as Double would.
        out_.append(lit);
      }
    }
    // After a value: closers, or a separator and the next key.
    for (;;) {
      // The outermost value is complete, at once for a scalar. The bytes it used are removed from
      // the caller's view.
      if (depth == 0) {
        in.remove_prefix(scan.pos());
        return;
      }
      scan.SkipSpace();
      const char n = scan.Peek();
      scan.set_pos(scan.pos() + 1);
      if (n == '}') {
        // A closed container is itself a finished value, so the loop looks again: in [[1]] both
        // brackets are taken here before depth reaches 0.
        EndObject();
        --depth;
        continue;
      }
      if (n == ']') {
        EndArray();
        --depth;
        continue;
      }
      // n == ','
      if (stack_.back().object) {
        scan.SkipSpace();
        const size_t key_start = scan.pos();
        (void)scan.ScanString(nullptr);
        Level& top = stack_.back();
        // Only object members get their comma here; between array elements BeforeValue writes it
        // on the next round.
        out_.push_back(',');
        if (options_.indent > 0) NewLine(stack_.size());
        ++top.count;
        AppendLiteralString(out_, in.substr(key_start, scan.pos() - key_start), options_.escape_html);
        (void)scan.Expect(':');
        out_.push_back(':');
        if (options_.indent > 0) out_.push_back(' ');
        key_pending_ = true;
      }
      break;
    }
  }
}

JsonWriter& JsonWriter::Raw(const RawJson& raw) {
  // Null goes through BeforeValue, so a name already written still gets a value; the same holds
  // for the refused bytes below.
  if (raw.empty()) return Null();
  // RawJson holds one checked value; anything else would break the output.
  if (!ValidateJson(raw.bytes())) {
    assert(false && "JsonWriter::Raw: not one JSON value");
    return Null();
  }
  std::string_view in = raw.bytes();
  WriteRawValue(in);
  return *this;
}

void JsonWriter::Scalar(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      Bool(v.get<bool>());
      return;
    case Json::value_t::number_integer:
      Int(v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      Uint(v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      Double(v.get<double>());
      return;
    case Json::value_t::string:
      String(v.get_ref<const std::string&>());
      return;
    default:  // null, discarded, binary (containers never come here)
      Null();
      return;
  }
}

JsonWriter& JsonWriter::Value(const Json& v) {
  // The containers open along the current path, each with its next child:
  // nesting costs heap, not stack.
  json_detail::NearStack<json_detail::OpenValue> open;
  const Json* at = &v;
  while (at != nullptr) {
    if (at->is_array()) {
      BeginArray();
      open.push_back({at, false});
    } else if (at->is_object()) {
      BeginObject();
      open.push_back({at, options_.sort_keys});
    } else {
      Scalar(*at);
    }
    // The next value to write: the following child of the innermost open
    // container, once those it finished are closed.
    at = nullptr;
    while (!open.empty()) {
      // Leaves at null, which ends the outer loop with the containers still unclosed. The check
      // falls between values, so the text may overrun the limit by a whole string, and it counts
      // what was written before this call too.
      if (options_.max_bytes != 0 && out_.size() > options_.max_bytes) break;
      json_detail::OpenValue& top = open.back();
      if (top.Done()) {
        top.value->is_array() ? EndArray() : EndObject();
        open.pop_back();
        // Closing this container may have been the last step of its parent, so the parent is
        // checked next.
        continue;
      }
      const std::string* key = nullptr;
      at = top.Next(key);
      if (key != nullptr) Key(*key);
      break;
    }
  }
  return *this;
}

JsonWriter& JsonWriter::StringField(std::string_view name, std::string_view v, bool omit_empty) {
  // Returning before Key leaves no trace of the member: no comma, no count and no pending name.
  if (omit_empty && v.empty()) return *this;
  return Key(name).String(v);
}

JsonWriter& JsonWriter::IntField(std::string_view name, int64_t v, bool omit_empty) {
  if (omit_empty && v == 0) return *this;
  return Key(name).Int(v);
}

JsonWriter& JsonWriter::UintField(std::string_view name, uint64_t v, bool omit_empty) {
  if (omit_empty && v == 0) return *this;
  return Key(name).Uint(v);
}

JsonWriter& JsonWriter::DoubleField(std::string_view name, double v, bool omit_empty) {
  // Negative zero equals 0 and is left out too, while NaN compares unequal and is written as null.
  if (omit_empty && v == 0) return *this;
  return Key(name).Double(v);
}

JsonWriter& JsonWriter::BoolField(std::string_view name, bool v, bool omit_empty) {
  if (omit_empty && !v) return *this;
  return Key(name).Bool(v);
}

JsonWriter& JsonWriter::RawField(std::string_view name, const RawJson& v, bool omit_empty) {
  // Only absent bytes are left out; a raw literal null is still written.
  if (omit_empty && v.empty()) return *this;
  return Key(name).Raw(v);
}

JsonWriter& JsonWriter::ValueField(std::string_view name, const Json& v, bool omit_empty) {
  // Only null is left out: an empty string, array or object is still written.
  if (omit_empty && v.is_null()) return *this;
  return Key(name).Value(v);
}

}  // namespace nolt
