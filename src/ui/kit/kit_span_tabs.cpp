/*
 * Expands a span's tabs and tracks the column in characters, not bytes.
 */
#include "ui/kit/kit_span_tabs.h"

#include <string_view>

#include "base/text/utf8.h"
#include "ui/ui_tabs.h"

namespace nolt::ui {

void expandSpanContent(std::string& content, size_t& column) {
  if (content.find('\t') == std::string::npos) {
    // Without a tab only the column moves: "abc" takes 4 to 7, "ab\ncde" sets it to 3.
    const size_t nl = content.rfind('\n');
    if (nl == std::string::npos) {
      column += RuneCount(content);
    } else {
      column = RuneCount(std::string_view(content).substr(nl + 1));
    }
    return;
  }
  std::string out;
  out.reserve(content.size() + 8);
  writeExpanded(out, content, column);
  content = std::move(out);
}

}  // namespace nolt::ui
