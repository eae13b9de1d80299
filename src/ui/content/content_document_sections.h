// The text rules of the document panel: a text cut into sections at heading
// lines, the anchor id of a heading, which files are Markdown, and the
// section an anchor link names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::ui {

// The sections of a text, at least one: a new one starts at every line that
// begins with "#" (after white space) outside a ``` or ~~~ fence; lines keep
// their text, joined by "\n" within a section.
std::vector<std::string> documentSections(std::string_view text);

// The anchor id of a heading line: "#" and white space trimmed at both ends,
// lower case; letters, decimal digits, "_" and "-" kept, white space as "-",
// anything else dropped.
std::string headingID(std::string_view line);

// Whether the path's last element ends in .md, .mdown or .markdown (any case).
bool isMarkdownPath(std::string_view path);

// The index of the section of body that an anchor ("#id", %XX escapes
// allowed) names: the n-th heading with the same id counts as "id-n" after
// the first. None when the anchor is empty, badly escaped or matches no heading.
std::optional<size_t> anchorSection(std::string_view body, std::string_view anchor);

// What a section's height is guessed from before it is laid out: the text's
// width, the height of one line and the width of one character in pixels,
// and the space around the text.
struct SectionEstimate {
  int width = 0;
  float line = 0, glyph = 0;
  int padding = 0;
};
// The guessed height in pixels of a section: its lines, each wrapped by its
// character count, at least one line.
int estimatedSectionHeight(std::string_view text, const SectionEstimate& e);

}  // namespace nolt::ui
