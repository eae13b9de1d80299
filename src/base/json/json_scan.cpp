#include "base/json/json_scan.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "base/text/utf8.h"

namespace nolt::json_detail {
namespace {

constexpr std::string_view kPrefix = "некорректный JSON: ";

Error TooDeep() { return Error::New(std::string(kPrefix) + "слишком глубокая вложенность"); }
Error TooMany() { return Error::New(std::string(kPrefix) + "слишком много объектов и массивов"); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes from p (of n) before the first quote or backslash, and, where
// told, before the first control byte or the first byte past ASCII: eight at
// a time while none is met.
size_t plainRun(const char* p, size_t n, bool controls, bool high) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    auto zeroBytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    for (; i + 8 <= n; i += 8) {
      uint64_t v = 0;
      std::memcpy(&v, p + i, 8);
      // A flag on the first matching byte of each test is exact; the lowest
      // flag of all is then the first byte met.
      uint64_t met = zeroBytes(v ^ (kOnes * '"')) | zeroBytes(v ^ (kOnes * '\\'));
      if (controls) met |= (v - kOnes * 0x20) & ~v & kHighs;
      if (high) met |= v & kHighs;
      if (met != 0) return i + size_t(std::countr_zero(met) / 8);
    }
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || (controls && c < 0x20) || (high && c >= 0x80)) break;
  }
  return i;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a literal that from_chars calls out of range is below the double
// range (it then reads as zero, as Go's ParseFloat gives) rather than above.
bool BelowRange(std::string_view lit) {
  size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  // Decimal exponent of the first non-zero digit.
  int64_t mag = 0;
  bool found = false;
  size_t int_digits = 0;
  size_t k = i;
  while (k < lit.size() && IsDigit(lit[k])) ++k;
  int_digits = k - i;
  for (size_t d = i; d < k; ++d) {
    if (lit[d] != '0') {
      mag = static_cast<int64_t>(int_digits - (d - i)) - 1;
      found = true;
      break;
    }
  }
  if (k < lit.size() && lit[k] == '.') {
    size_t f = k + 1;
    size_t j = f;
    while (j < lit.size() && IsDigit(lit[j])) {
      if (!found && lit[j] != '0') {
        mag = -static_cast<int64_t>(j - f) - 1;
        found = true;
      }
      ++j;
    }
    k = j;
  }
  if (!found) return true;
  int64_t exp = 0;
  if (k < lit.size() && (lit[k] == 'e' || lit[k] == 'E')) {
    ++k;
    bool neg = false;
    if (k < lit.size() && (lit[k] == '+' || lit[k] == '-')) neg = lit[k++] == '-';
    for (; k < lit.size(); ++k) {
      if (exp < 1'000'000'000) exp = exp * 10 + (lit[k] - '0');
    }
    if (neg) exp = -exp;
  }
  return mag + exp < 0;
}

using Members = Json::object_t::Container;

// The member list of an object, to append to without the ordered map's search
// for an equal name (a linear search per member).
Members& MembersOf(Json& obj) { return obj.get_ref<Json::object_t&>(); }

// Objects up to this size look for repeated names pair by pair.
constexpr size_t kSmallObject = 16;

// Merges the members of a finished object that share a name: the first keeps
// its position and takes the last one's value; the others go. O(n log n) in
// the member count (names compared through a sorted index), O(n) to rebuild
// only when a name is repeated.
void MergeRepeatedNames(Json& obj) {
  Members& members = MembersOf(obj);
  const size_t n = members.size();
  if (n < 2) return;
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> take;  // per member: the member whose value it keeps, or kNone when it goes
  if (n <= kSmallObject) {
    bool repeated = false;
    for (size_t i = 1; i < n && !repeated; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (members[i].first == members[j].first) {
          repeated = true;
          break;
        }
      }
    }
    if (!repeated) return;
    take.assign(n, kNone);
    for (size_t i = 0; i < n; ++i) {
      size_t first = i;
      for (size_t j = 0; j < i; ++j) {
        if (members[j].first == members[i].first) {
          first = j;
          break;
        }
      }
      take[first] = i;
    }
  } else {
    // The names stay in place: the object no longer grows.
    struct Entry {
      std::string_view name;
      size_t index;
    };
    std::vector<Entry> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = {members[i].first, i};
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
      const int c = a.name.compare(b.name);
      return c < 0 || (c == 0 && a.index < b.index);
    });
    bool repeated = false;
    for (size_t k = 1; k < n && !repeated; ++k) repeated = order[k].name == order[k - 1].name;
    if (!repeated) return;
    take.assign(n, kNone);
    for (size_t k = 0; k < n;) {
      size_t end = k + 1;
      while (end < n && order[end].name == order[k].name) ++end;
      take[order[k].index] = order[end - 1].index;  // a run is in position order
      k = end;
    }
  }
  Members merged;
  merged.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (take[i] != kNone) merged.emplace_back(members[i].first, std::move(members[take[i]].second));
  }
  members.swap(merged);
}

}  // namespace

Error Scanner::ErrorAt(std::string_view what, size_t pos) const {
  std::string text(kPrefix);
  text.append(what);
  text.append(" в позиции ");
  text.append(std::to_string(pos));
  return Error::New(std::move(text));
}

Error Scanner::Unexpected() const {
  if (AtEnd()) return Error::New(std::string(kPrefix) + "неожиданный конец данных");
  const auto c = static_cast<unsigned char>(text_[pos_]);
  char what[64];
  if (c >= 0x20 && c < 0x7F) {
    std::snprintf(what, sizeof what, "неожиданный символ '%c'", c);
  } else {
    std::snprintf(what, sizeof what, "неожиданный байт 0x%02x", c);
  }
  return ErrorAt(what, pos_);
}

void Scanner::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

Status Scanner::Finish() {
  SkipSpace();
  if (!AtEnd()) return Fail(ErrorAt("лишние данные после значения", pos_));
  return Ok();
}

Status Scanner::Expect(char c) {
  SkipSpace();
  if (Peek() != c || AtEnd()) return Fail(Unexpected());
  ++pos_;
  return Ok();
}

Status Scanner::ScanString(std::string* out) {
  if (Peek() != '"') return Fail(Unexpected());
  ++pos_;
  size_t run = pos_;  // start of bytes copied as they are
  auto flush = [&] {
    if (out && pos_ > run) out->append(text_.substr(run, pos_ - run));
  };
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x80 || !out)) {
      // A byte taken as it is, and the run of such bytes after it.
      ++pos_;
      pos_ += plainRun(text_.data() + pos_, text_.size() - pos_, true, out != nullptr);
      continue;
    }
    if (c == '"') {
      flush();
      ++pos_;
      return Ok();
    }
    if (c < 0x20) return Fail(ErrorAt("управляющий символ в строке", pos_));
    if (c == '\\') {
      flush();
      const size_t at = pos_;
      ++pos_;
      if (AtEnd()) return Fail(Unexpected());
      const char e = text_[pos_++];
      char simple = 0;
      switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return Fail(ErrorAt("неверная escape-последовательность", at));
      }
      if (simple) {
        if (out) out->push_back(simple);
        run = pos_;
        continue;
      }
      auto hex4 = [&](size_t p) -> int {
        if (p + 4 > text_.size()) return -1;
        int v = 0;
        for (size_t k = 0; k < 4; ++k) {
          int h = HexValue(text_[p + k]);
          if (h < 0) return -1;
          v = v * 16 + h;
        }
        return v;
      };
      int u = hex4(pos_);
      if (u < 0) return Fail(ErrorAt("неверная escape-последовательность", at));
      pos_ += 4;
      char32_t r = static_cast<char32_t>(u);
      if (r >= 0xD800 && r < 0xDC00) {
        // A high surrogate takes the next escape when it is a low one; alone it is U+FFFD.
        int lo = (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') ? hex4(pos_ + 2) : -1;
        if (lo >= 0xDC00 && lo < 0xE000) {
          r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
          pos_ += 6;
        } else {
          r = kRuneError;
        }
      } else if (r >= 0xDC00 && r < 0xE000) {
        r = kRuneError;
      }
      if (out) AppendRune(*out, r);
      run = pos_;
      continue;
    }
    DecodedRune r = DecodeRune(text_.substr(pos_));
    if (r.rune == kRuneError && r.size == 1) {
      flush();
      AppendRune(*out, kRuneError);
      ++pos_;
      run = pos_;
      continue;
    }
    pos_ += r.size;
  }
  return Fail(Unexpected());
}

Status Scanner::ScanNumber(std::string_view* literal) {
  const size_t start = pos_;
  if (Peek() == '-') ++pos_;
  if (AtEnd()) return Fail(Unexpected());
  if (Peek() == '0') {
    ++pos_;
  } else if (IsDigit(Peek())) {
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  } else {
    return Fail(Unexpected());
  }
  if (!AtEnd() && Peek() == '.') {
    ++pos_;
    if (AtEnd() || !IsDigit(Peek())) return Fail(Unexpected());
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }
  if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
    ++pos_;
    if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
    if (AtEnd() || !IsDigit(Peek())) return Fail(Unexpected());
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }
  if (literal) *literal = text_.substr(start, pos_ - start);
  return Ok();
}

Status Scanner::ScanLiteral(std::string_view word) {
  for (char c : word) {
    if (AtEnd() || text_[pos_] != c) return Fail(Unexpected());
    ++pos_;
  }
  return Ok();
}

// A value that is not an object or array; out may be null (check only).
Status Scanner::ScanScalar(Json* out) {
  switch (Peek()) {
    case '"': {
      if (!out) return ScanString(nullptr);
      std::string s;
      if (auto st = ScanString(&s); !st) return st;
      *out = std::move(s);
      return Ok();
    }
    case 't':
      if (out) *out = true;
      return ScanLiteral("true");
    case 'f':
      if (out) *out = false;
      return ScanLiteral("false");
    case 'n':
      if (out) *out = nullptr;
      return ScanLiteral("null");
    default: {
      const size_t start = pos_;
      std::string_view lit;
      if (auto st = ScanNumber(&lit); !st) return st;
      if (!out) return Ok();
      auto v = NumberValue(lit);
      if (!v) return Fail(ErrorAt("число вне допустимого диапазона", start));
      *out = std::move(*v);
      return Ok();
    }
  }
}

Status Scanner::SkipValue(size_t open) {
  std::vector<char> stack;  // open containers: '{' or '['
  for (;;) {
    // A value is expected here.
    SkipSpace();
    const char c = Peek();
    bool closed_at_once = false;
    if (!AtEnd() && (c == '{' || c == '[')) {
      if (open + stack.size() >= static_cast<size_t>(kMaxJsonDepth)) return Fail(TooDeep());
      ++pos_;
      SkipSpace();
      if (Peek() == (c == '{' ? '}' : ']') && !AtEnd()) {
        ++pos_;
        closed_at_once = true;
      } else {
        stack.push_back(c);
        if (c == '{') {
          if (auto st = ScanString(nullptr); !st) return st;
          if (auto st = Expect(':'); !st) return st;
        }
        continue;
      }
    }
    if (!closed_at_once) {
      if (AtEnd()) return Fail(Unexpected());
      if (auto st = ScanScalar(nullptr); !st) return st;
    }
    // After a value: close containers or go on to the next element.
    for (;;) {
      if (stack.empty()) return Ok();
      SkipSpace();
      const char top = stack.back();
      const char n = Peek();
      if (AtEnd()) return Fail(Unexpected());
      if (n == ',') {
        ++pos_;
        if (top == '{') {
          SkipSpace();
          if (auto st = ScanString(nullptr); !st) return st;
          if (auto st = Expect(':'); !st) return st;
        }
        break;
      }
      if (n == (top == '{' ? '}' : ']')) {
        ++pos_;
        stack.pop_back();
        continue;
      }
      return Fail(Unexpected());
    }
  }
}

Status Scanner::SkipChecked(size_t* elements) {
  SkipSpace();
  if (elements != nullptr) *elements = 0;
  const char* const data = text_.data();
  const size_t n = text_.size();
  size_t p = pos_;
  // Past the string whose opening quote is at p.
  auto skipString = [&] {
    ++p;
    while (p < n) {
      p += plainRun(data + p, n - p, false, false);
      if (p >= n) break;
      const char c = data[p];
      if (c == '"') {
        ++p;
        return true;
      }
      p += c == '\\' ? 2 : 1;
    }
    return false;
  };
  if (p >= n) return Fail(Unexpected());
  const char first = data[p];
  if (first == '"') {
    if (!skipString()) return Fail(Error::New(std::string(kPrefix) + "неожиданный конец данных"));
  } else if (first == '{' || first == '[') {
    // The commas between an array's own elements: one fewer than they.
    const bool count = elements != nullptr && first == '[';
    size_t commas = 0;
    size_t depth = 0;
    while (p < n) {
      const char c = data[p];
      if (c == '"') {
        if (!skipString()) break;
        continue;
      }
      ++p;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        break;
      } else if (count && c == ',' && depth == 1) {
        ++commas;
      }
    }
    if (depth != 0) return Fail(Error::New(std::string(kPrefix) + "неожиданный конец данных"));
    if (count) {
      size_t inside = pos_ + 1;
      while (inside < p && IsSpace(data[inside])) ++inside;
      *elements = data[inside] == ']' ? 0 : commas + 1;
    }
  } else {
    while (p < n && data[p] != ',' && data[p] != '}' && data[p] != ']' && !IsSpace(data[p])) ++p;
  }
  pos_ = std::min(p, n);
  return Ok();
}

namespace {

// The open containers along the current path of a parse. The first levels
// are held in place: a message of ordinary depth allocates nothing for it.
class OpenPath {
 public:
  bool empty() const { return depth_ == 0; }
  size_t size() const { return depth_; }
  Json* back() const { return depth_ <= kNear ? near_[depth_ - 1] : far_.back(); }
  void push_back(Json* v) {
    if (depth_ < kNear) near_[depth_] = v;
    else far_.push_back(v);
    ++depth_;
  }
  void pop_back() {
    --depth_;
    if (depth_ >= kNear) far_.pop_back();
  }

 private:
  static constexpr size_t kNear = 16;
  Json* near_[kNear];
  std::vector<Json*> far_;
  size_t depth_ = 0;
};

}  // namespace

Result<Json> Scanner::ParseValue() {
  Json root;
  // Open containers along the current path; each stays in place while open
  // because only the innermost one grows.
  OpenPath stack;
  std::string key;
  size_t containers = 0;
  for (;;) {
    SkipSpace();
    // Where the value goes.
    Json* slot = &root;
    if (!stack.empty()) {
      Json* top = stack.back();
      if (top->is_array()) {
        top->push_back(nullptr);
        slot = &top->back();
      } else {
        // Repeated names are merged when the object closes.
        Members& members = MembersOf(*top);
        if (members.size() == members.capacity()) {
          // Grown by hand: the member's const name would make the vector copy
          // every value whole, nesting and all, instead of moving it.
          Members grown;
          grown.reserve(std::max<size_t>(4, members.capacity() * 2));
          for (auto& [name, value] : members) grown.emplace_back(name, std::move(value));
          members.swap(grown);
        }
        members.emplace_back(std::move(key), nullptr);
        key.clear();
        slot = &members.back().second;
      }
    }
    const char c = Peek();
    bool open = false;
    if (!AtEnd() && (c == '{' || c == '[')) {
      if (stack.size() >= static_cast<size_t>(kMaxJsonDepth)) return Fail(TooDeep());
      if (++containers > kMaxJsonContainers) return Fail(TooMany());
      ++pos_;
      *slot = c == '{' ? Json::object() : Json::array();
      SkipSpace();
      if (Peek() == (c == '{' ? '}' : ']') && !AtEnd()) {
        ++pos_;
      } else {
        stack.push_back(slot);
        open = true;
        if (c == '{') {
          key.clear();
          if (auto st = ScanString(&key); !st) return Fail(st.error());
          if (auto st = Expect(':'); !st) return Fail(st.error());
        }
      }
    } else {
      if (AtEnd()) return Fail(Unexpected());
      if (auto st = ScanScalar(slot); !st) return Fail(st.error());
    }
    if (open) continue;
    for (;;) {
      if (stack.empty()) return root;
      SkipSpace();
      Json* top = stack.back();
      const char n = Peek();
      if (AtEnd()) return Fail(Unexpected());
      if (n == ',') {
        ++pos_;
        if (top->is_object()) {
          SkipSpace();
          key.clear();
          if (auto st = ScanString(&key); !st) return Fail(st.error());
          if (auto st = Expect(':'); !st) return Fail(st.error());
        }
        break;
      }
      if (n == (top->is_object() ? '}' : ']')) {
        ++pos_;
        if (top->is_object()) MergeRepeatedNames(*top);
        stack.pop_back();
        continue;
      }
      return Fail(Unexpected());
    }
  }
}

Result<Json> NumberValue(std::string_view lit) {
  const char* first = lit.data();
  const char* last = lit.data() + lit.size();
  const bool integral = lit.find_first_of(".eE") == std::string_view::npos;
  if (integral && lit == "-0") return Json(-0.0);  // keeps its sign, as Go's float64
  if (integral) {
    int64_t i = 0;
    auto r = std::from_chars(first, last, i);
    if (r.ec == std::errc() && r.ptr == last) return Json(i);
    if (lit[0] != '-') {
      uint64_t u = 0;
      auto ru = std::from_chars(first, last, u);
      if (ru.ec == std::errc() && ru.ptr == last) return Json(u);
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    if (!BelowRange(lit)) return Fail(Error::New("число вне допустимого диапазона"));
    d = lit[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return Fail(Error::New("неверное число"));
  }
  return Json(d);
}

}  // namespace nolt::json_detail
