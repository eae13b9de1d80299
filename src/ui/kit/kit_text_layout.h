// Text as code points for the editors: conversion, grapheme and word steps,
// and the soft-wrapping line layout with caret geometry. No ImGui here; the
// glyph advances come in as a function, so everything is testable headless.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/kit/kit_geom.h"

namespace nolt::ui {

// UTF-8 to code points; each invalid byte becomes U+FFFD.
std::u32string ToRunes(std::string_view utf8);
// Code points to UTF-8; surrogates and values above U+10FFFF become U+FFFD.
std::string FromRunes(std::u32string_view runes);
// Byte offset of the code point at index pos (clamped to the text).
size_t RuneToByte(std::string_view utf8, size_t pos);

// Caret steps. Positions count code points; a step never stops inside a
// grapheme cluster (a letter with its combining marks, CR LF, an emoji
// sequence), so the caret never lands between a base and its mark.
size_t NextCluster(std::u32string_view text, size_t pos);
size_t PrevCluster(std::u32string_view text, size_t pos);
// Word steps: skip white space, then one run of word characters (letters,
// digits, marks, '_') or one run of other visible characters.
size_t NextWord(std::u32string_view text, size_t pos);
size_t PrevWord(std::u32string_view text, size_t pos);
// The run of one class (white space, word characters, other) around pos:
// the double-click selection.
std::pair<size_t, size_t> WordSpan(std::u32string_view text, size_t pos);
// Start of the hard line (after the last '\n' before pos) and its end (the
// first '\n' at or after pos, or the length).
size_t HardLineStart(std::u32string_view text, size_t pos);
size_t HardLineEnd(std::u32string_view text, size_t pos);

// Width of one code point in pixels.
using AdvanceFn = std::function<float(char32_t)>;

// One visual line of a laid-out text.
struct WrappedLine {
  size_t start = 0;  // first code point
  size_t end = 0;    // one past the last shown code point (line break excluded)
  size_t next = 0;   // where the following line starts: after "\n" or "\r\n", or end
  float width = 0;   // width of [start, end) without trailing white space
  float full = 0;    // width of [start, end) with it
  bool hard = true;  // ends at a line break or at the end of the text
};

// A text broken into lines at white space to fit a width; a word wider than
// the width is broken between grapheme clusters. max_width <= 0 means no
// soft wrapping (a single-line field scrolls instead).
class TextLayout {
 public:
  TextLayout() = default;
  static TextLayout Build(std::u32string_view text, float max_width, float line_height,
                          const AdvanceFn& advance);

  const std::vector<WrappedLine>& lines() const { return lines_; }
  float line_height() const { return line_height_; }
  // Widest line and total height (at least one line, also for empty text).
  float Width() const { return width_; }
  float Height() const { return line_height_ * static_cast<float>(lines_.size()); }
  size_t size() const { return xs_.empty() ? 0 : xs_.size() - 1; }

  // The visual line that shows the caret at pos. At a soft break the caret
  // belongs to the start of the following line.
  size_t LineOf(size_t pos) const;
  // Top-left of the caret at pos, in layout coordinates.
  Point CaretPoint(size_t pos) const;
  // x of the caret before code point pos within its own line.
  float XOf(size_t pos) const { return xs_[pos < xs_.size() ? pos : xs_.size() - 1]; }
  // The caret position nearest to a point (cluster boundaries only).
  size_t HitTest(float x, float y) const;
  // Position on line `line` nearest to x.
  size_t PosInLine(size_t line, float x) const;
  // The last caret position shown on a line (before the hanging space of a
  // soft line, whose end shows on the next line).
  size_t LineEndPos(size_t line) const;
  bool IsBoundary(size_t pos) const { return pos < bounds_.size() && bounds_[pos]; }

 private:
  std::vector<WrappedLine> lines_;
  std::vector<float> xs_;      // caret x before each code point, relative to its line
  std::vector<bool> bounds_;   // cluster boundary before each position (size n + 1)
  float line_height_ = 0;
  float width_ = 0;
};

}  // namespace nolt::ui
