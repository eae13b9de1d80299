/*
 * Decodes text rune by rune, padding tabs by a running column that newlines reset, so one line may
 * arrive in pieces.
 */
#include "ui/ui_tabs.h"

#include "base/text/utf8.h"

namespace nolt::ui {

namespace {
constexpr size_t kTabWidth = 4;
}

void writeExpanded(std::string& out, std::string_view text, size_t& column) {
  while (!text.empty()) {
    const auto [rune, size] = DecodeRune(text);
    const std::string_view raw = text.substr(0, size);
    text.remove_prefix(size);
    if (rune == U'\t') {
      // Gives 1 to 4 spaces: column 6 adds 2, column 8 adds 4.
      const size_t n = kTabWidth - column % kTabWidth;
      out.append(n, ' ');
      column += n;
    } else if (rune == U'\n') {
      out.push_back('\n');
      column = 0;
    } else {
      // A genuine U+FFFD takes three bytes in UTF-8, so size 1 singles out decoding failures.
      if (rune == 0xFFFD && size == 1) {  // an invalid byte
        AppendRune(out, 0xFFFD);
      } else {
        out.append(raw);
      }
      ++column;
    }
  }
}

std::string expandTabs(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) return std::string(text);
  std::string out;
  size_t column = 0;
  writeExpanded(out, text, column);
  return out;
}

}  // namespace nolt::ui
