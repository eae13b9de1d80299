// Tab expansion across a run of styled spans: one column runs through all
// of them, so a tab in a later span lines up with the text before it.
#pragma once

#include <cstddef>
#include <string>

namespace nolt::ui {

// One span's content: rewritten only when it holds a tab; column carries on
// to the next span (the characters after the last line feed, or grown by
// the content's character count).
void expandSpanContent(std::string& content, size_t& column);

// Every span's content, reached through content(span) -> std::string&,
// expanded with the column starting at 0.
template <class Spans, class Content>
void expandSpanTabs(Spans& spans, Content content) {
  size_t column = 0;
  for (auto& span : spans) expandSpanContent(content(span), column);
}

}  // namespace nolt::ui
