// The Markdown cache of a view: laying out split texts block by block,
// rebuilding a text block's entry only when its source changes, and the
// plain copy text of a message.
#include "ui/content/content_markdown.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "ui/content/content_images.h"
#include "ui/content/content_markdown_draw.h"
#include "ui/kit/kit_span_tabs.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_edit_kit.h"

namespace nolt::ui {
namespace {

// The selected dialogue's server and folder ("/" when it has none).
std::pair<std::string, std::string> selectedServerFolder(App& a) {
  if (const core::Thread* t = a.selectedThread()) {
    return {std::string(t->ServerID.view()), dialogueFolder(std::string(t->Data.Text("cwd")))};
  }
  return {};
}

// Runs the cache's layouts with the nesting counted.
struct Depth {
  int& d;
  explicit Depth(int& depth) : d(depth) { ++d; }
  ~Depth() { --d; }
};

}  // namespace

void mdCache::resetIfAsked() {
  if (depth_ > 0 || !reset_.exchange(false)) return;
  entries.clear();
  blocks.clear();
  tableMeasures.clear();
  tableRows.clear();
  selection.clear();
  tableLists.clear();
  r = mdRenderer{};
}

void mdCache::configure(Color c) {
  const Palette& p = a.th.p;
  r = mdRenderer{};
  r.color = c;
  r.linkColor = p.Link;
}

std::vector<mdSpan> mdCache::renderSpans(std::string_view text, Color c) {
  configure(c);
  Result<std::vector<mdSpan>> spans = r.Render(text);
  if (spans && !spans->empty()) return std::move(*spans);
  mdSpan plain;
  plain.font = Face::kRegular;
  plain.size = 14;
  plain.color = c;
  plain.content = std::string(text);
  return {std::move(plain)};
}

namespace {

bool sameStyle(const mdSpan& a, const mdSpan& b) {
  return !a.link && !b.link && a.font == b.font && a.italic == b.italic && a.size == b.size && a.color == b.color &&
         a.heading == b.heading;
}

// Spans appended as the renderer joins its runs: into the last one when
// neither is a link and their styles match.
void appendSpans(std::vector<mdSpan>& to, std::vector<mdSpan>&& from) {
  for (mdSpan& s : from) {
    if (!to.empty() && sameStyle(to.back(), s)) {
      to.back().content += s.content;
    } else {
      to.push_back(std::move(s));
    }
  }
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (const char ch : s) n += (uint8_t(ch) & 0xC0) != 0x80;
  return n;
}

// Where reading the nodes stands: the node open (an index of the nodes;
// SIZE_MAX: none) and the line feeds in a row before the next rune.
struct nodeReading {
  size_t open = SIZE_MAX;
  size_t breaks = 0;
};

// Paragraphs, headings and links of spans from span i's byte at (rune base
// runes), read on from r; a link of span i is already read when at is past
// its start.
void readNodes(mdEntry& e, size_t i, size_t at, size_t runes, nodeReading& r) {
  for (; i < e.spans.size(); ++i, at = 0) {
    const mdSpan& s = e.spans[i];
    const size_t from = at;
    size_t n = 0;
    for (size_t k = from; k < s.content.size(); ++k) {
      const unsigned char ch = uint8_t(s.content[k]);
      if ((ch & 0xC0) == 0x80) {
        if (r.open != SIZE_MAX) e.nodes[r.open].text += char(ch);
        continue;
      }
      const size_t pos = runes + n++;
      if (ch == '\n') {
        if (++r.breaks == 2) r.open = SIZE_MAX;  // a blank line ends it
        if (r.open != SIZE_MAX) e.nodes[r.open].text += '\n';
        continue;
      }
      r.breaks = 0;
      if (r.open == SIZE_MAX || e.nodes[r.open].level != s.heading) {
        if (ch == ' ') continue;
        e.nodes.push_back(markdownTextNode{pos, pos, s.heading, {}});
        r.open = e.nodes.size() - 1;
      }
      markdownTextNode& open = e.nodes[r.open];
      open.text += char(ch);
      open.end = pos + 1;
    }
    if (s.link && from == 0) {
      const auto url = s.meta.find("url");
      if (url != s.meta.end() && !url->second.empty()) {
        markdownLink& l = e.links.emplace_back();
        l.start = runes;
        l.end = runes + n;
        l.href = url->second;
        l.text = s.content;
      }
    }
    runes += n;
  }
}

// What nodes [from, ...) read: their texts without the spaces and line
// feeds after them.
void finishNodes(mdEntry& e, size_t from) {
  for (size_t k = from; k < e.nodes.size(); ++k) {
    const std::string& t = e.nodes[k].text;
    const size_t n = t.find_last_not_of(" \n");
    e.nodes[k].reads = SharedText(std::string_view(t).substr(0, n == std::string::npos ? 0 : n + 1));
  }
}

}  // namespace

mdEntry& mdCache::rebuild(const std::string& key, const std::string& text, Color c, mdEntry* was) {
  mdEntry e;
  e.src = text;
  e.color = c;
  // A text that continues the last one renders only what follows the
  // blocks that stand; link references reach across blocks, so a text that
  // may define one is rendered whole: one with "]:" in the text it adds,
  // but for inside the content of a fenced code block it ends with.
  const bool continues = was != nullptr && was->color == c && text.starts_with(was->src);
  const bool grows = continues && !was->references;
  const size_t mark = text.find("]:", grows && !was->src.empty() ? was->src.size() - 1 : 0);
  e.references = continues && was->references;
  bool done = false;
  if (!e.references) {
    const size_t from = grows ? was->stableBytes : 0;
    const bool after = grows && was->stableSpans > 0;
    configure(c);
    const std::string_view open =
        grows ? std::string_view(text).substr(was->openBegin, was->openEnd - was->openBegin) : std::string_view{};
    Result<mdRendered> tail = r.RenderGrowing(std::string_view(text).substr(from), after, open);
    e.references = mark != std::string::npos && (!tail || tail->code == SIZE_MAX || mark < from + tail->code);
    if (tail && !e.references) {
      // The spans that come to stand, and those after them.
      std::vector<mdSpan> head, rest = std::move(tail->spans);
      if (tail->stableBytes > 0) {
        head.assign(std::make_move_iterator(rest.begin()),
                    std::make_move_iterator(rest.begin() + std::ptrdiff_t(tail->stableSpans)));
        rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(tail->stableSpans));
        if (!head.empty() && head.back().content.size() > tail->stableLast) {
          mdSpan more = head.back();
          more.content.erase(0, tail->stableLast);
          head.back().content.resize(tail->stableLast);
          rest.insert(rest.begin(), std::move(more));
        }
      }
      // Each part starts a line: its tabs expand from column 0.
      expandSpanTabs(head, [](mdSpan& s) -> std::string& { return s.content; });
      expandSpanTabs(rest, [](mdSpan& s) -> std::string& { return s.content; });
      size_t resumeSpan = 0, resumeAt = 0;
      nodeReading reading;
      size_t touched = 0;  // the first node read on
      if (grows) {
        e.spans = std::move(was->spans);
        e.spans.resize(was->stableSpans);
        if (!e.spans.empty()) {
          e.spans.back().content.resize(was->stableLast);
          resumeSpan = e.spans.size() - 1;
          resumeAt = was->stableLast;
        }
        e.stableBytes = was->stableBytes;
        e.stableSpans = was->stableSpans;
        e.stableLast = was->stableLast;
        e.stableRunes = was->stableRunes;
        e.openBegin = was->openBegin;
        e.openEnd = was->openEnd;
        e.openNode = was->openNode;
        e.openBytes = was->openBytes;
        e.openNodeEnd = was->openNodeEnd;
        e.breaks = was->breaks;
        // Nodes and links stand in text order; the node open where the
        // spans kept end goes on as it stood there.
        const size_t kept = was->stableRunes;
        e.nodes = std::move(was->nodes);
        e.nodes.erase(std::partition_point(e.nodes.begin(), e.nodes.end(),
                                           [&](const markdownTextNode& n) { return n.start < kept; }),
                      e.nodes.end());
        touched = e.nodes.size();
        if (e.openNode < e.nodes.size()) {
          e.nodes[e.openNode].text.resize(e.openBytes);
          e.nodes[e.openNode].end = e.openNodeEnd;
          reading.open = e.openNode;
          touched = e.openNode;
        }
        reading.breaks = e.breaks;
        // Their boxes, for the layout that the next one continues.
        if (was->nodeRects.size() >= e.nodes.size()) {
          e.nodeRects.assign(was->nodeRects.begin(), was->nodeRects.begin() + std::ptrdiff_t(e.nodes.size()));
          e.nodeRectsOf = was->nodeRectsOf;
          e.settledNode = was->settledNode;
          e.settledGlyph = was->settledGlyph;
          e.settledRect = was->settledRect;
        }
        e.links = std::move(was->links);
        e.links.erase(std::partition_point(e.links.begin(), e.links.end(),
                                           [&](const markdownLink& l) { return l.start < kept; }),
                      e.links.end());
      }
      if (tail->stableBytes > 0) {
        const size_t runes = e.stableRunes;
        for (const mdSpan& s : head) e.stableRunes += runeCount(s.content);
        appendSpans(e.spans, std::move(head));
        readNodes(e, resumeSpan, resumeAt, runes, reading);
        if (!e.spans.empty()) {
          resumeSpan = e.spans.size() - 1;
          resumeAt = e.spans.back().content.size();
        }
        e.stableBytes = from + tail->stableBytes;
        e.stableSpans = e.spans.size();
        e.stableLast = e.spans.empty() ? 0 : e.spans.back().content.size();
        if (!tail->openInLead) {
          e.openBegin = tail->openEnd > 0 ? from + tail->openBegin : 0;
          e.openEnd = tail->openEnd > 0 ? from + tail->openEnd : 0;
        }
        e.openNode = reading.open;
        e.openBytes = reading.open != SIZE_MAX ? e.nodes[reading.open].text.size() : 0;
        e.openNodeEnd = reading.open != SIZE_MAX ? e.nodes[reading.open].end : 0;
        e.breaks = reading.breaks;
      }
      appendSpans(e.spans, std::move(rest));
      if (!e.spans.empty()) {
        readNodes(e, resumeSpan, resumeAt, e.stableRunes, reading);
        finishNodes(e, touched);
        done = true;
      }
    }
  }
  if (!done) {
    // No spans, or the parser failed: one plain span of the whole text.
    const bool references = e.references;
    e = mdEntry{};
    e.src = text;
    e.color = c;
    e.references = references;
    e.spans = renderSpans(text, c);
    expandSpanTabs(e.spans, [](mdSpan& s) -> std::string& { return s.content; });
    nodeReading reading;
    readNodes(e, 0, 0, 0, reading);
    finishNodes(e, 0);
  }
  if (const mdUniform u = uniformMarkdownText(e.spans); u.uniform) {
    mdSpan one = u.style;
    one.content = u.text;
    e.styles = markdownStyles({one});
  } else {
    e.styles = markdownStyles(e.spans);
  }
  mdEntry& slot = entries[key];
  slot = std::move(e);
  if (entries.size() > kMarkdownEntryCap) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->first != key) {
        entries.erase(it);
        break;
      }
    }
  }
  return slot;
}

const mdEntry* mdCache::entry(const std::string& key) const {
  const auto it = entries.find(key);
  return it != entries.end() ? &it->second : nullptr;
}

Dims mdCache::layoutText(Ctx& ctx, const std::string& key, const std::string& text, Color c, bool same) {
  resetIfAsked();
  Depth depth(depth_);
  auto it = entries.find(key);
  mdEntry& e = it != entries.end() && (same || it->second.src == text)
                   ? it->second
                   : rebuild(key, text, c, it != entries.end() ? &it->second : nullptr);
  const mdDrawEnv env{a.menus, shaper, [this](const std::string& href) {
                        if (follow) {
                          follow(href);
                        } else {
                          openConversationLink(a, href);
                        }
                      }};
  return drawMarkdownStyled(ctx, env, key, e);
}

Dims mdCache::Layout(Ctx& ctx, const std::string& key, const std::string& text, Color c, uint64_t revision) {
  resetIfAsked();
  Depth depth(depth_);
  mdSplit& split = blocks[key];
  // A block's entry holds the block's text while the split stays.
  bool same = revision != 0 && split.revision == revision;
  if (!same && split.src != text) {
    split.src = text;
    split.blocks = splitMarkdown(text);
  } else {
    same = true;
  }
  split.revision = revision;
  if (split.blocks.size() == 1 && split.blocks.front().isText()) {
    return layoutText(ctx, key, split.blocks.front().text, c, same);
  }
  std::vector<Widget> widgets;
  widgets.reserve(split.blocks.size());
  for (size_t i = 0; i < split.blocks.size(); ++i) {
    const mdBlock& b = split.blocks[i];
    const std::string occurrence = markdownBlockOccurrence(imageScope, i);
    if (b.isImage()) {
      widgets.push_back([this, &b, occurrence](Ctx& cx) {
        std::string server = serverID, folder = cwd;
        if (server.empty()) std::tie(server, folder) = selectedServerFolder(a);
        return chatImageView(a, cx, server, folder, b.image, occurrence);
      });
    } else if (b.isTable()) {
      widgets.push_back([this, &b, &key, i, c, occurrence](Ctx& cx) {
        return layoutTable(cx, markdownTableKey(key, i), b.table, c, occurrence);
      });
    } else {
      widgets.push_back(
          [this, &b, &key, i, c, same](Ctx& cx) { return layoutText(cx, markdownBlockKey(key, i), b.text, c, same); });
    }
  }
  return column(ctx, kMarkdownBlockGapDp, widgets);
}

std::string mdCache::selectionText(const std::string& src) {
  resetIfAsked();
  Depth depth(depth_);
  if (const auto it = selection.find(src); it != selection.end()) return it->second;
  const Color fg = a.th.p.Fg;
  auto plain = [&](const std::string& text) {
    configure(fg);
    Result<std::vector<mdSpan>> spans = r.Render(text);
    if (!spans) return text;
    std::string out;
    for (const mdSpan& s : *spans) out += s.content;
    return out;
  };
  std::string out;
  bool first = true;
  for (const mdBlock& b : splitMarkdown(src)) {
    if (b.isImage()) continue;
    std::string part;
    if (b.isText()) {
      part = plain(b.text);
    } else {
      auto line = [&](const std::vector<std::string>& cells) {
        std::string l;
        for (size_t j = 0; j < cells.size(); ++j) {
          if (j > 0) l += '\t';
          l += plain(cells[j]);
        }
        return l;
      };
      part = line(b.table->head);
      for (const std::vector<std::string>& row : b.table->rows) part += "\n" + line(row);
    }
    if (!first) out += "\n\n";
    out += part;
    first = false;
  }
  if (selection.size() >= kMarkdownSelectionCap) selection.erase(selection.begin());
  selection[src] = out;
  return out;
}

void WireMarkdown(App& a) {
  if (!a.md) a.md = std::make_shared<mdCache>(a);
  App* app = &a;
  a.hooks.resetMarkdown = [app] {
    if (app->md) app->md->Reset();
  };
  a.menus.selectionText = [app](std::string_view text) {
    return app->md ? app->md->selectionText(std::string(text)) : std::string(text);
  };
  WireChatImages(a);
}

}  // namespace nolt::ui
