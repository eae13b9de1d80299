// Fuzz target for the block split of message Markdown: fences, pipe tables
// and chat image links, then the cells of each table.
//
// Input: the message text itself (up to 256 KiB, see markdown_split.options).
// Every split must hold its own promises: text blocks trimmed and never
// empty, tables of at most the column cap with every row as wide as the
// header, all tables together within the cell budget, image matches inside
// the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <string_view>

#include "ui/content/content_markdown.h"

namespace nolt::ui {
namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "markdown fuzz: %s: %.*s\n", what, static_cast<int>(std::min<size_t>(detail.size(), 200)),
               detail.data());
  std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void CheckTextBlock(const std::string& text, std::string_view src) {
  if (text.empty()) Die("empty text block");
  if (isBlank(text.front()) || isBlank(text.back())) Die("text block not trimmed", text);
  if (text.size() > src.size()) Die("text block longer than the source", text);
}

void CheckMatches(std::string_view text) {
  size_t last = 0;
  for (const mdImageMatch& m : markdownImageMatches(text)) {
    if (m.begin < last || m.begin >= m.end || m.end > text.size()) Die("image match out of order", text);
    if (m.srcBegin < m.begin || m.srcBegin > m.srcEnd || m.srcEnd > m.end) Die("source outside its match", text);
    if (text.substr(m.begin, 2) != "![") Die("match does not start an image link", text.substr(m.begin));
    last = m.begin;
  }
}

void CheckCell(const std::string& cell) {
  if (cell.empty()) return;  // the padding: no blocks
  for (const mdBlock& b : tableCellBlocks(cell)) {
    if (b.isTable()) Die("table inside a cell", cell);
    if (b.isText()) CheckTextBlock(b.text, cell);
    if (b.isImage() && b.image.empty()) Die("empty image source in a cell", cell);
  }
}

void Split(std::string_view src) {
  const std::vector<mdBlock> blocks = splitMarkdown(src);
  size_t cells = 0;
  for (const mdBlock& b : blocks) {
    const int kinds = int(b.isTable()) + int(b.isImage()) + int(b.isText());
    if (kinds != 1) Die("block of no single kind");
    if (b.isText()) {
      CheckTextBlock(b.text, src);
      continue;
    }
    if (b.isImage()) {
      if (b.image.size() > src.size()) Die("image source longer than the text", b.image);
      continue;
    }
    const mdTable& t = *b.table;
    const size_t n = t.head.size();
    if (n == 0 || n > kMarkdownTableColumnCap) Die("table column count", std::to_string(n));
    if (t.align.size() != n) Die("one alignment per column");
    size_t here = n;
    for (const auto& row : t.rows) {
      if (row.size() != n) Die("row not as wide as the header");
      here += n;
    }
    if (here > kMarkdownTableCellCap) Die("table past the cell cap", std::to_string(here));
    cells += here;
    for (const std::string& c : t.head) CheckCell(c);
    for (const auto& row : t.rows) {
      for (const std::string& c : row) CheckCell(c);
    }
  }
  if (cells > src.size() + kMarkdownTableCellCap) Die("tables past the split's cell budget", std::to_string(cells));
  CheckMatches(src);
  // The gallery and the copy text split the same text again: the same blocks.
  const std::vector<mdBlock> again = splitMarkdown(src);
  if (again.size() != blocks.size()) Die("a second split differs");
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].text != again[i].text || blocks[i].image != again[i].image ||
        blocks[i].isTable() != again[i].isTable() || (blocks[i].isTable() && !(*blocks[i].table == *again[i].table))) {
      Die("a second split differs");
    }
  }
}

}  // namespace
}  // namespace nolt::ui

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nolt::ui::Split(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
