// The block split of a Markdown text: fences, pipe tables and chat image
// links cut out of the text, and the pieces' keys and occurrence ids.
#include <algorithm>
#include <cstdio>

#include "base/text/regex.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_links.h"

namespace nolt::ui {
namespace {

// Cuts Markdown into text, table and image blocks in source order. splitMarkdown walks the lines
// with one fence state, so pipes inside a fence stay text; gathered lines are flushed through
// imageBlocks, which cuts out chat images. markdownOpenFence uses the same fence tests for text
// that arrives in parts, so both agree on where a fence opens and closes. Table cells go through
// the same image cut. Lines are views into the source, while finished blocks own their strings.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into s without copying, so the source must outlive it; blank input gives an empty
// view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Asks for two dashes or more per column: "|:--|--:|" matches, "|-|-|" does not. Outer bars are
// optional, so "--" alone matches too.
const Regex& separatorPattern() {
  static const Regex re(R"(^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$)");
  return re;
}

// Expects a trimmed cell, as splitRow gives: ":--:" is centred, "--:" goes to the end. The size
// test keeps a lone ":" from counting as both colons.
mdAlign alignOf(std::string_view cell) {
  const bool left = !cell.empty() && cell.front() == ':';
  const bool right = !cell.empty() && cell.back() == ':';
  if (left && right && cell.size() >= 2) return mdAlign::kCentre;
  if (right) return mdAlign::kEnd;
  return mdAlign::kStart;
}

// Whether the fence line closes the open fence.
bool closes(const mdFence& open, const std::optional<mdFence>& f, std::string_view line) {
  // The closing run may be longer than the opening one but not shorter: four backticks close
  // three, three do not close four.
  if (!f || f->ch != open.ch || f->run < open.run) return false;
  std::string_view t = trim(line);
  // t starts with the run (the fence strips only spaces, which trim removed too).
  size_t i = 0;
  while (i < t.size() && t[i] == open.ch) ++i;
  // Only blanks may follow the run; "``` cpp" inside an open fence is content.
  return trim(t.substr(i)).empty();
}

void appendBlocks(std::vector<mdBlock>& out, std::vector<mdBlock> more) {
  for (mdBlock& b : more) out.push_back(std::move(b));
}

}  // namespace

std::optional<mdFence> markdownFence(std::string_view line) {
  size_t lead = 0;
  while (lead < line.size() && line[lead] == ' ') ++lead;
  // Four spaces or more rule a fence out. The second test also protects the index below on an
  // empty or all-space line.
  if (lead > 3 || lead == line.size()) return std::nullopt;
  const char c = line[lead];
  if (c != '`' && c != '~') return std::nullopt;
  size_t run = 0;
  while (lead + run < line.size() && line[lead + run] == c) ++run;
  if (run < 3) return std::nullopt;
  return mdFence{c, run};
}

// Counts only lines ended by a line feed; read stops after the last one, so a partial line is left
// for the next call. For "```\nab" read is 4 and the result "```\n". The result is a view into
// text or open.
std::string_view markdownOpenFence(std::string_view text, std::string_view open, size_t& read) {
  std::optional<mdFence> fence = open.empty() ? std::nullopt : markdownFence(open.substr(0, open.size() - 1));
  std::string_view opening = open;
  read = 0;
  for (size_t nl; (nl = text.find('\n', read)) != std::string_view::npos; read = nl + 1) {
    const std::string_view line = text.substr(read, nl - read);
    const std::optional<mdFence> f = markdownFence(line);
    if (fence) {
      if (closes(*fence, f, line)) fence.reset();
    } else if (f) {
      fence = f;
      // Keeps the line feed, because a non-empty open loses its last byte above when it is passed
      // back in.
      opening = text.substr(read, nl + 1 - read);
    }
  }
  return fence ? opening : std::string_view{};
}

// Drops one outer bar per side: "| a | b |" gives "a" and "b", "a||b" has an empty middle cell,
// and an empty line gives one empty cell.
std::vector<std::string> splitRow(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.empty() && t.front() == '|') t.remove_prefix(1);
  if (!t.empty() && t.back() == '|') t.remove_suffix(1);
  std::vector<std::string> cells;
  size_t from = 0;
  while (true) {
    const size_t bar = t.find('|', from);
    cells.emplace_back(trim(t.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from)));
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  return cells;
}

std::vector<mdBlock> splitMarkdown(std::string_view src) {
  std::vector<std::string_view> lines;
  for (size_t from = 0;;) {
    const size_t nl = src.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(src.substr(from));
      break;
    }
    lines.push_back(src.substr(from, nl - from));
    from = nl + 1;
  }

  std::vector<mdBlock> blocks;
  std::vector<std::string_view> pending;
  std::optional<mdFence> fence;
  // Short rows are padded to the full width, so many "|" lines under a wide head could multiply
  // into far more cells than the source has bytes; this bounds the total.
  size_t cells_left = src.size() + kMarkdownTableCellCap;  // cells left for the split's tables
  auto flush = [&] {
    std::string joined;
    for (size_t k = 0; k < pending.size(); ++k) {
      if (k > 0) joined += '\n';
      joined += pending[k];
    }
    pending.clear();
    const std::string_view t = trim(joined);
    if (t.empty()) return;
    appendBlocks(blocks, imageBlocks(t, markdownImageMatches(t)));
  };

  for (size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    const std::optional<mdFence> f = markdownFence(line);
    // Comes before the table test, so a fence left open takes all remaining lines as text.
    if (fence) {
      pending.push_back(line);
      if (closes(*fence, f, line)) fence.reset();
      ++i;
      continue;
    }
    if (f) {
      pending.push_back(line);
      fence = f;
      ++i;
      continue;
    }
    if (line.find('|') != std::string_view::npos && i + 1 < lines.size() &&
        separatorPattern().Match(lines[i + 1])) {
      std::vector<std::string> head = splitRow(line);
      const size_t n = head.size();
      const size_t room = std::min(kMarkdownTableCellCap, cells_left);
      // A head over the limits falls through and stays text; its separator line is then judged as
      // a line of its own.
      if (n <= kMarkdownTableColumnCap && n <= room) {
        mdTable t;
        t.head = std::move(head);
        const std::vector<std::string> sep = splitRow(lines[i + 1]);
        for (size_t j = 0; j < n; ++j) t.align.push_back(j < sep.size() ? alignOf(sep[j]) : mdAlign::kStart);
        size_t cells_used = n;
        size_t k = i + 2;
        // Stops before a row that would pass room: with 3 columns and room for 10, the head and
        // two rows use 9. The lines after that are read as ordinary text.
        for (; k < lines.size() && cells_used + n <= room; ++k) {
          const std::string_view row = lines[k];
          if (row.find('|') == std::string_view::npos || trim(row).empty()) break;
          std::vector<std::string> cells = splitRow(row);
          cells.resize(n);
          t.rows.push_back(std::move(cells));
          cells_used += n;
        }
        // Cannot wrap, since cells_used stays within room, which is at most cells_left.
        cells_left -= cells_used;
        // The text gathered before the table must go out first to keep source order.
        flush();
        blocks.push_back(mdBlock::Table(std::move(t)));
        i = k;
        continue;
      }
    }
    pending.push_back(line);
    ++i;
  }
  flush();
  return blocks;
}

std::vector<mdBlock> imageBlocks(std::string_view text, const std::vector<mdImageMatch>& matches) {
  std::vector<mdBlock> out;
  size_t cut = 0;
  auto textUpTo = [&](size_t end) {
    const std::string_view t = trim(text.substr(cut, end - cut));
    if (!t.empty()) out.push_back(mdBlock::Text(std::string(t)));
  };
  for (const mdImageMatch& m : matches) {
    // Skips a match that overlaps an image already cut or runs past the text.
    if (m.begin < cut || m.end > text.size()) continue;
    const std::string_view src = text.substr(m.srcBegin, m.srcEnd - m.srcBegin);
    // cut stays where it is, so the link remains in the next text block.
    if (!isChatImageLink(src)) continue;
    textUpTo(m.begin);
    out.push_back(mdBlock::Image(std::string(src)));
    cut = m.end;
  }
  textUpTo(text.size());
  return out;
}

std::vector<mdBlock> tableCellBlocks(std::string_view cell) {
  std::string t(cell);
  for (std::string_view br : {"<br />", "<br/>", "<br>"}) {
    // Searching on from at + 1 steps over the line feed just put in.
    for (size_t at = t.find(br); at != std::string::npos; at = t.find(br, at + 1)) t.replace(at, br.size(), "\n");
  }
  return imageBlocks(t, markdownImageMatches(t));
}

mdUniform uniformMarkdownText(const std::vector<mdSpan>& spans) {
  mdUniform u;
  bool uniform = !spans.empty();
  for (const mdSpan& s : spans) {
    u.text += s.content;
    if (s.link) uniform = false;
    // Once false it stays false, but the loop goes on because text must gather every span.
    if (uniform) {
      const mdSpan& f = spans.front();
      uniform = s.font == f.font && s.italic == f.italic && s.size == f.size && s.color == f.color;
    }
  }
  u.uniform = uniform;
  if (!spans.empty()) {
    u.style = spans.front();
    // The style is only a pattern for u.text, so the first span's own content and meta are
    // dropped.
    u.style.content.clear();
    u.style.meta.clear();
  }
  return u;
}

// The two forms keep a block and a table of the same index apart: "m#2" and "m#table2".
std::string markdownBlockKey(const std::string& key, size_t i) { return key + "#" + std::to_string(i); }
std::string markdownTableKey(const std::string& key, size_t i) { return key + "#table" + std::to_string(i); }
std::string markdownBlockOccurrence(const std::string& scope, size_t i) {
  return scope.empty() ? std::string() : scope + "/block:" + std::to_string(i);
}

}  // namespace nolt::ui
