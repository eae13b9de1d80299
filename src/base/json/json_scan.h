// Internal: the one JSON scanner behind the parser, the raw splitters and the
// writer's raw copy. Go's grammar; positions are byte offsets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"

namespace nolt::json_detail {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  std::string_view text() const { return text_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The byte at pos, or 0 at the end.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void SkipSpace();
  // Refuses anything but white space after the value.
  Status Finish();
  // Consumes c after white space, else an error.
  Status Expect(char c);

  // A string literal at pos; decoded into out unless out is null (then only
  // checked). Invalid UTF-8 and lone surrogates decode to U+FFFD.
  Status ScanString(std::string* out);
  // A number literal at pos; its bytes in literal.
  Status ScanNumber(std::string_view* literal);
  // One whole value at pos (after white space), checked without building it.
  // open: the containers around it, which count toward the nesting limit.
  Status SkipValue(size_t open = 0);
  // One whole value at pos (after white space) that an earlier pass checked:
  // only its end is found. Input that is not one value still ends in bounds.
  // When elements is given, an array's elements are counted on the way (0
  // for any other value).
  Status SkipChecked(size_t* elements = nullptr);
  // One whole value at pos (after white space), built.
  Result<Json> ParseValue();

  Error Unexpected() const;
  Error ErrorAt(std::string_view what, size_t pos) const;

 private:
  Status ScanLiteral(std::string_view word);
  Status ScanScalar(Json* out);

  std::string_view text_;
  size_t pos_ = 0;
};

// The number for a checked literal, by the parser's rules (int64, uint64,
// else double); out-of-range doubles are an error.
Result<Json> NumberValue(std::string_view literal);

}  // namespace nolt::json_detail
