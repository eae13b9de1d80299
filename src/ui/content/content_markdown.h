// The Markdown renderer of message content: splits a text into text, table
// and image blocks, renders text blocks (CommonMark, no extensions) into
// styled spans drawn as one selectable text with clickable links, and makes
// the plain copy text of a message. Work is cached per key and redone only
// when the key's source text changes.
//
// This header stays free of the styled-text header (its TextAlign clashes
// with the label family's), so any frame code can include it.
//
// Index
// [SECTION] Blocks
// [SECTION] Spans and the renderer
// [SECTION] Cache
// [SECTION] Splitting
// [SECTION] Wiring
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/text/shared_text.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_fonts.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

class App;
class Shaper;

// Bounds of the two trimmed maps of a cache.
inline constexpr size_t kMarkdownEntryCap = 800;
inline constexpr size_t kMarkdownSelectionCap = 800;
// Cells a frame lays out of a table's rows not measured yet, those in view
// first, then those within a view's height above and below it: the first
// layout of a wide view spreads over frames. Rows never near the view are
// not laid out at all.
inline constexpr size_t kTableCellsPerFrame = 600;
// The cells of the first rows whose mean height stands for the rows not
// measured yet (at least one row).
inline constexpr size_t kTableEstimateCells = 64;
// Column widths are taken from the header and the rows up to this many cells.
inline constexpr size_t kTableMeasuredCells = 4096;
// Vertical gap between the blocks of a split text (dp).
inline constexpr float kMarkdownBlockGapDp = 12;

// [SECTION] Blocks

enum class mdAlign : uint8_t { kStart, kEnd, kCentre };

// One pipe table: head's length is the column count; every row has exactly
// that many cells.
struct mdTable {
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> rows;
  std::vector<mdAlign> align;
  friend bool operator==(const mdTable&, const mdTable&) = default;
};

// Exactly one of text (trimmed, never empty), table or image (the link's
// source as written) is set.
struct mdBlock {
  std::string text;
  std::shared_ptr<const mdTable> table;
  std::string image;

  bool isTable() const { return table != nullptr; }
  bool isImage() const { return !isTable() && !image.empty(); }
  bool isText() const { return !isTable() && image.empty(); }
  static mdBlock Text(std::string t) { return mdBlock{std::move(t), nullptr, {}}; }
  static mdBlock Image(std::string src) { return mdBlock{{}, nullptr, std::move(src)}; }
  static mdBlock Table(mdTable t) { return mdBlock{{}, std::make_shared<const mdTable>(std::move(t)), {}}; }
};

// The split of one source text.
struct mdSplit {
  std::string src;
  std::vector<mdBlock> blocks;
  uint64_t revision = 0;  // the caller's, when it gave one
};

// [SECTION] Spans and the renderer

// One styled run of rendered Markdown.
struct mdSpan {
  Face font = Face::kRegular;
  bool italic = false;  // emphasis; drawn in the medium weight (no italic face)
  float size = 14;      // sp
  Color color;
  std::string content;
  bool link = false;
  int heading = 0;  // the level of the heading it lies in; 0 outside headings
  std::map<std::string, std::string> meta;  // link metadata: "url" holds the target
  friend bool operator==(const mdSpan&, const mdSpan&) = default;
};

// A link of a rendered block: runes [start, end) of the joined span contents.
struct markdownLink {
  size_t start = 0, end = 0;
  std::string href;
  std::string text;  // what the link reads
  Clickable click;
  std::vector<Rect> rects;  // its lines in the layout numbered rectsOf
  uint64_t rectsOf = 0;
};

// The selectable spans of an entry (defined with the drawing code).
struct mdStyles;

// A paragraph or heading of a rendered block, for assistive technology:
// runes [start, end) of the joined span contents.
struct markdownTextNode {
  size_t start = 0, end = 0;
  int level = 0;  // a heading's level; 0 for a paragraph
  std::string text;  // with the spaces and line feeds after it, which it does not read
  SharedText reads;  // text without them, made when it is read; a frame passes it on
};

// One rendered text block.
struct mdEntry {
  std::string src;
  std::vector<mdSpan> spans;  // tabs expanded
  std::shared_ptr<mdStyles> styles;  // uniform spans: one span of their joined text
  std::vector<markdownLink> links;
  std::vector<markdownTextNode> nodes;  // in order; blank lines part them
  std::vector<std::optional<Rect>> nodeRects;  // each node's box in the layout numbered nodeRectsOf
  uint64_t nodeRectsOf = 0;
  // Of that layout: the box of node settledNode over the glyphs before
  // settledGlyph (the first of its last three lines), which a layout that
  // continues it keeps.
  size_t settledNode = SIZE_MAX, settledGlyph = 0;
  std::optional<Rect> settledRect;
  // What a text that continues src keeps: the spans of its first
  // stableBytes bytes, which no text continuing it renders otherwise, are
  // spans' first stableSpans (the last of them stableLast bytes long, and
  // stableRunes runes in all).
  // When stableBytes lies inside a fenced code block: src's bytes
  // [openBegin, openEnd) are its opening line. The paragraph node open
  // there, if any (openNode), then held openBytes bytes and ended at
  // openNodeEnd, and breaks line feeds in a row stood before it.
  Color color;
  size_t stableBytes = 0, stableSpans = 0, stableLast = 0, stableRunes = 0;
  size_t openBegin = 0, openEnd = 0;
  size_t openNode = SIZE_MAX, openBytes = 0, openNodeEnd = 0, breaks = 0;
  bool references = false;  // src may define a link reference: rendered whole
};

// The spans of a text rendered to grow, and where a text that continues it
// may start rendering (stableBytes, 0: nowhere) because none renders what
// lies before otherwise: the start of its last top-level block, or of a
// line inside it when it is an open fenced code block; how much of the
// spans stands before it (stableSpans spans, the last of them stableLast
// bytes long). Inside a fenced code block, the text from there is rendered
// after the block's opening line: bytes [openBegin, openEnd) of the text,
// or the opening line it was itself rendered after (openInLead).
struct mdRendered {
  std::vector<mdSpan> spans;
  size_t stableBytes = 0, stableSpans = 0, stableLast = 0;
  size_t openBegin = 0, openEnd = 0;
  bool openInLead = false;
  // When the last block is a fenced code block, where its content starts
  // (0: in the opening line rendered after); no link reference lies past it.
  size_t code = SIZE_MAX;
};

// The Markdown parser and renderer: CommonMark without extensions, turned
// into styled spans. Configured anew before each render.
struct mdRenderer {
  Face face = Face::kRegular;
  Face mono = Face::kMono;
  float textSize = 14;
  float headingSizes[6] = {20, 18, 16, 15, 14, 14};
  Color color;      // default colour
  Color linkColor;  // the palette's Link

  // The spans of a text; an error when the parser fails.
  Result<std::vector<mdSpan>> Render(std::string_view text) const;
  // Those of a text whose link references are all its own; after: it
  // follows blocks that rendered to spans, from which its first block is
  // parted as the blocks of one text are. open: the text goes on inside a
  // fenced code block from the start of one of its lines, and this is the
  // block's opening line (with its line feed); its lines continue the
  // spans before them.
  Result<mdRendered> RenderGrowing(std::string_view text, bool after, std::string_view open = {}) const;
};

// Horizontal scroll state of one table that does not fit.
struct mdTableList {
  float offset = 0;  // px scrolled from the start
  int tag = 0;       // its address tags the scroll area
  int barTag = 0;    // its address tags the scroll indicator
  bool dragging = false;  // the indicator is held
  float dragX = 0;        // the pointer's last x while it is held
  float barRatio = 0;     // px of offset per px of indicator travel
};

// The column measures of one table (minimum widths and weights), kept while
// the table and the scale stay: measuring every word of every cell is the
// bulk of a table's layout. A table that grows (a streamed message split
// again) keeps what its unchanged rows gave: the measures of the header and
// the sampled rows but the last are kept apart, and only the rows after
// them are measured.
struct mdTableMeasure {
  std::shared_ptr<const mdTable> table;  // held, so the next split is compared with it
  float pxPerDp = 0;
  std::vector<int> minimum;
  std::vector<float> weights;
  size_t baseRows = 0;             // rows [0, baseRows) are folded into the base
  std::vector<int> baseMinimum;    // of the header and those rows
  std::vector<size_t> baseRunes;   // the longest cell text of each column, in runes
  std::unordered_map<std::string, int> words;  // measured word widths by face, size and text
};

// The rows of one table laid out at its column widths, kept while the
// table, the widths, the scale and the fonts stay. Only the rows that came
// in or near view are measured; the others stand at the estimate, fixed
// while the widths stay, so measuring a row moves only the rows below it.
struct mdTableRows {
  std::weak_ptr<const mdTable> table;
  std::vector<int> widths;
  Metric metric;
  uint64_t fonts = 0;
  int estimate = 0;          // px of a row not measured, its rule included; 0: not reckoned yet
  std::vector<int> heights;  // px of each row with the rule under it, the header first; -1: not measured
  size_t measured = 0;       // rows of heights measured
  // Partial sums of the heights (rows counted from 1), the estimate standing
  // for the rows not measured: a top or the row at a place is found in log time.
  std::vector<int64_t> sums;

  // The top of row r (r == heights.size(): the bottom of the table).
  int top(size_t r) const;
  // The row whose box holds y: the first above the table, the last below it.
  size_t rowAt(float y) const;
  // Row r is h px high; the rows below it move.
  void set(size_t r, int h);
  // count rows, those from keep on not measured.
  void reshape(size_t count, size_t keep);
};

// [SECTION] Cache

// The Markdown cache of one view. UI thread only, inside the frame; no lock
// of its own.
class mdCache {
 public:
  explicit mdCache(App& app) : a(app) {}
  mdCache(const mdCache&) = delete;
  mdCache& operator=(const mdCache&) = delete;

  App& a;
  std::string serverID;    // empty: the selected dialogue's server and folder
  std::string cwd;
  std::string imageScope;  // occurrence id prefix; set by the caller around a layout
  std::function<void(const std::string&)> follow;  // unset: openConversationLink
  std::map<std::string, mdEntry> entries;          // at most kMarkdownEntryCap after a rebuild
  std::map<std::string, mdSplit> blocks;           // never trimmed
  std::map<std::string, std::string> selection;    // copy text by source; at most kMarkdownSelectionCap
  std::map<std::string, std::unique_ptr<mdTableList>> tableLists;
  std::map<std::string, mdTableMeasure> tableMeasures;  // by table key; cleared with blocks
  std::map<std::string, mdTableRows> tableRows;         // by table key; cleared with blocks
  mdRenderer r;
  Shaper* shaper = nullptr;  // null: the interface's fonts (tests set their own)

  // The text as a column of blocks under the key, in colour c. Reads
  // imageScope. A revision that the caller moves whenever the text changes
  // spares comparing the text each frame (0: compared).
  Dims Layout(Ctx& ctx, const std::string& key, const std::string& text, Color c, uint64_t revision = 0);
  // One text block under the key: a plain selectable label when its spans
  // are uniform, else styled selectable text with clickable links. same:
  // the caller knows the text is the one of the key's entry, if it has one.
  Dims layoutText(Ctx& ctx, const std::string& key, const std::string& text, Color c, bool same = false);
  // The plain copy text of a source: text blocks rendered, tables as
  // tab-separated lines, images left out, blocks joined by blank lines.
  std::string selectionText(const std::string& src);
  // One table block under its key; occurrence is the block's occurrence id.
  Dims layoutTable(Ctx& ctx, const std::string& key, const std::shared_ptr<const mdTable>& table, Color c,
                   const std::string& occurrence = {});
  // A table cell that holds images: its text and image blocks stacked.
  Dims tableCell(Ctx& ctx, const std::string& key, const std::string& text, Color c, const std::string& occurrence = {});

  // The entry rendered for a key, or null (tests and the table cells).
  const mdEntry* entry(const std::string& key) const;
  // The rendered spans of a text in the default colour c (no caching);
  // on failure or no span: one plain span of the whole text.
  std::vector<mdSpan> renderSpans(std::string_view text, Color c);

  // Any thread: empties the cache before its next use from the frame (a
  // theme switch: every block is rendered anew in the new colours).
  void Reset() { reset_.store(true); }

 private:
  void resetIfAsked();
  mdEntry& rebuild(const std::string& key, const std::string& text, Color c, mdEntry* was);
  void configure(Color c);
  std::atomic<bool> reset_{false};
  int depth_ = 0;  // nesting of layouts in progress; the reset waits for 0
};

// [SECTION] Splitting

// A fence line: its character ('`' or '~') and run length.
struct mdFence {
  char ch = 0;
  size_t run = 0;
  friend bool operator==(const mdFence&, const mdFence&) = default;
};
std::optional<mdFence> markdownFence(std::string_view line);
// The opening line (with its line feed) of the fenced code block open after
// the whole lines of text, as the split reads fences, when they follow the
// opening line open of one still open (empty: none); empty when none is.
// read: the bytes of those lines.
std::string_view markdownOpenFence(std::string_view text, std::string_view open, size_t& read);

// The cells of one table line (at least one).
std::vector<std::string> splitRow(std::string_view line);

// Bounds of the tables of one split, far above any written table: they keep a
// crafted text (a wide header over many short rows, each padded to the
// header) from costing memory out of proportion to its size. A header wider
// than kMarkdownTableColumnCap makes no table; a table ends before the row
// that would take it past kMarkdownTableCellCap cells (header included), and
// the rows left over are read on as text. All tables of a split together
// hold at most the text's length in bytes plus kMarkdownTableCellCap cells.
inline constexpr size_t kMarkdownTableColumnCap = 64;
inline constexpr size_t kMarkdownTableCellCap = 16384;

// Text, table and image blocks of a source text, in source order.
std::vector<mdBlock> splitMarkdown(std::string_view src);

// One kept image link: byte ranges [begin, end) of the whole link and of its source.
struct mdImageMatch {
  size_t begin = 0, end = 0;
  size_t srcBegin = 0, srcEnd = 0;
  friend bool operator==(const mdImageMatch&, const mdImageMatch&) = default;
};
// The image links outside code spans and code blocks and not escaped, in text order.
std::vector<mdImageMatch> markdownImageMatches(std::string_view text);
// Text and image blocks: chat image links cut out, other links left in the text.
std::vector<mdBlock> imageBlocks(std::string_view text, const std::vector<mdImageMatch>& matches);
// The text and image blocks of one table cell ("<br>" forms become line feeds).
std::vector<mdBlock> tableCellBlocks(std::string_view cell);

// The text of a plain table cell: "**" and "__" removed, "<br>" and "<br/>"
// as one space, code spans as their content.
std::string plainCellText(std::string_view cell);
// Whether a cell holds nothing but code spans and white space (one at least).
bool codeOnlyCell(std::string_view cell);
// Column widths (px): each its minimum plus a share of the spare width of
// avail by weight, the last column taking the rounding remainder.
std::vector<int> tableColumnWidths(const std::vector<int>& minimum, const std::vector<float>& weights, int avail);
// Keys and ids of a table's cells; row -1 is the header.
std::string tableCellKey(const std::string& table, int row, int col);            // "%s#%d,%d"
std::string tableCellOccurrence(const std::string& block, int row, int col);     // block "/cell:%d:%d", "" without block

// The joined contents of spans, whether they are uniform (at least one, no
// link, all in the first one's face, style, size and colour), and that style.
struct mdUniform {
  std::string text;
  bool uniform = false;
  mdSpan style;  // the first span with empty content
};
mdUniform uniformMarkdownText(const std::vector<mdSpan>& spans);

// Keys and occurrence ids of the pieces of a split text.
std::string markdownBlockKey(const std::string& key, size_t i);  // "%s#%d"
std::string markdownTableKey(const std::string& key, size_t i);  // "%s#table%d"
std::string markdownBlockOccurrence(const std::string& scope, size_t i);  // scope "/block:%d", "" without scope

// [SECTION] Wiring

// The chat image of one image block (drawn by the chat images); server and
// folder resolve relative sources.
Dims chatImageView(App& a, Ctx& ctx, const std::string& server, const std::string& cwd, const std::string& src,
                   const std::string& occurrence);

// Makes the conversation's cache (App::md), the theme-switch reset and the
// message menu's copy text.
void WireMarkdown(App& a);

}  // namespace nolt::ui
