// Tab expansion of shown text: a tab advances to the next multiple of four
// columns, counted in characters.
#pragma once

#include <string>
#include <string_view>

namespace nolt::ui {

// Writes text to out with tabs expanded; column is carried in and out.
void writeExpanded(std::string& out, std::string_view text, size_t& column);
// The text with its tabs expanded from column 0; unchanged without a tab.
std::string expandTabs(std::string_view text);

}  // namespace nolt::ui
