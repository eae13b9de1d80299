// CommonMark (no extensions) through cmark-gfm: styled spans of a text, and
// the image links that lie outside code.
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <tuple>

#include "base/text/regex.h"
#include "ui/content/content_markdown.h"

namespace nolt::ui {
namespace {

struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using Doc = std::unique_ptr<cmark_node, NodeFree>;

Doc parse(std::string_view text) {
  return Doc(cmark_parse_document(text.data(), text.size(), CMARK_OPT_SOURCEPOS));
}

// Byte offsets of the start of every line as the parser counts lines (LF,
// CR LF or a lone CR end one); 1-based line l starts at at[l - 1].
std::vector<size_t> lineStarts(std::string_view text) {
  std::vector<size_t> at{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') at.push_back(i + 1);
  }
  return at;
}

// The style of a run while the tree is walked.
struct RunStyle {
  Face font = Face::kRegular;
  bool italic = false;
  float size = 14;
  Color color;
  bool link = false;
  std::string url;
  int heading = 0;  // the level inside a heading
};

class SpanBuilder {
 public:
  SpanBuilder(const mdRenderer& r, bool after) : r_(r), after_(after) {
    base_.font = r.face;
    base_.size = r.textSize;
    base_.color = r.color;
  }

  std::vector<mdSpan> Take() { return std::move(out_); }
  // How much of the output stands: the spans and the length of the last.
  std::pair<size_t, size_t> Mark() const { return {out_.size(), out_.empty() ? 0 : out_.back().content.size()}; }

  // Blocks of a container: sep goes before the first when something came
  // before it, prefix starts its first line, indent every later line.
  void Block(cmark_node* n, const std::string& sep, const std::string& prefix, const std::string& indent) {
    if (started()) pending_ = sep;
    prefix_ = prefix;
    indent_ = indent;
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        Inlines(n, base_);
        break;
      case CMARK_NODE_HEADING: {
        RunStyle st = base_;
        const int level = std::clamp(cmark_node_get_heading_level(n), 1, 6);
        st.size = r_.headingSizes[level - 1];
        st.font = Face::kSemiBold;
        st.heading = level;
        Inlines(n, st);
        break;
      }
      case CMARK_NODE_CODE_BLOCK: {
        RunStyle st = base_;
        st.font = r_.mono;
        st.size = r_.textSize - 1;
        Lines(literal(n), st);
        break;
      }
      case CMARK_NODE_HTML_BLOCK:
        Lines(literal(n), base_);
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        Emit("———", base_);
        break;
      case CMARK_NODE_BLOCK_QUOTE: {
        const std::string bar = "│ ";
        Children(n, sep, prefix + bar, indent + bar, "\n");
        break;
      }
      case CMARK_NODE_LIST:
        List(n, sep, prefix, indent);
        break;
      default:
        Children(n, sep, prefix, indent, "\n\n");
        break;
    }
  }

  void Children(cmark_node* n, const std::string& sep, const std::string& prefix, const std::string& indent,
                const std::string& between) {
    bool first = true;
    for (cmark_node* c = cmark_node_first_child(n); c != nullptr; c = cmark_node_next(c)) {
      Block(c, first ? sep : between, first ? prefix : indent, indent);
      first = false;
    }
    if (first && !prefix.empty()) {
      // An empty container still shows its marks.
      if (started()) pending_ = sep;
      prefix_ = prefix;
      Emit("", base_);
    }
  }

  void List(cmark_node* n, const std::string& sep, const std::string& prefix, const std::string& indent) {
    const bool tight = cmark_node_get_list_tight(n) != 0;
    const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    const char* delim = cmark_node_get_list_delim(n) == CMARK_PAREN_DELIM ? ")" : ".";
    int number = cmark_node_get_list_start(n);
    const std::string between = tight ? "\n" : "\n\n";
    bool first = true;
    for (cmark_node* item = cmark_node_first_child(n); item != nullptr; item = cmark_node_next(item), ++number) {
      const std::string marker = ordered ? std::to_string(number) + delim + " " : std::string("• ");
      const std::string inner = indent + "   ";
      Children(item, first ? sep : between, (first ? prefix : indent) + marker, inner, between);
      first = false;
    }
  }

  void Inlines(cmark_node* n, const RunStyle& st) {
    for (cmark_node* c = cmark_node_first_child(n); c != nullptr; c = cmark_node_next(c)) Inline(c, st);
  }

  void Inline(cmark_node* n, const RunStyle& st) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        Emit(literal(n), st);
        break;
      case CMARK_NODE_SOFTBREAK:
        Emit(" ", st);
        break;
      case CMARK_NODE_LINEBREAK:
        Emit("\n" + indent_, st);
        break;
      case CMARK_NODE_CODE: {
        RunStyle code = st;
        code.font = r_.mono;
        code.italic = false;
        code.size = st.size - 1;
        Emit(literal(n), code);
        break;
      }
      case CMARK_NODE_EMPH: {
        RunStyle em = st;
        em.italic = true;
        if (em.font == Face::kRegular) em.font = Face::kMedium;
        Inlines(n, em);
        break;
      }
      case CMARK_NODE_STRONG: {
        RunStyle strong = st;
        if (strong.font != r_.mono) strong.font = Face::kBold;
        Inlines(n, strong);
        break;
      }
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        RunStyle link = st;
        link.link = true;
        const char* url = cmark_node_get_url(n);
        link.url = url != nullptr ? url : "";
        link.color = r_.linkColor;
        Inlines(n, link);
        break;
      }
      default:
        Inlines(n, st);
        break;
    }
  }

 private:
  // Whether blocks came before: the text's own, or those it follows.
  bool started() const { return after_ || !out_.empty(); }

  static std::string literal(cmark_node* n) {
    const char* s = cmark_node_get_literal(n);
    return s != nullptr ? s : "";
  }

  // A code or HTML block's lines, each later one after the indent.
  void Lines(std::string text, const RunStyle& st) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string out;
    for (char c : text) {
      out += c;
      if (c == '\n') out += indent_;
    }
    Emit(out, st);
  }

  void Emit(const std::string& text, const RunStyle& st) {
    if (!pending_.empty()) {
      push(pending_, base_);
      pending_.clear();
    }
    if (!prefix_.empty()) {
      push(prefix_, base_);
      prefix_.clear();
    }
    push(text, st);
  }

  void push(const std::string& text, const RunStyle& st) {
    if (text.empty()) return;
    if (!out_.empty() && !st.link) {
      mdSpan& last = out_.back();
      if (!last.link && last.font == st.font && last.italic == st.italic && last.size == st.size &&
          last.color == st.color && last.heading == st.heading) {
        last.content += text;
        return;
      }
    }
    mdSpan s;
    s.font = st.font;
    s.italic = st.italic;
    s.size = st.size;
    s.color = st.color;
    s.content = text;
    s.link = st.link;
    s.heading = st.heading;
    if (st.link) s.meta["url"] = st.url;
    out_.push_back(std::move(s));
  }

  const mdRenderer& r_;
  bool after_ = false;
  RunStyle base_;
  std::vector<mdSpan> out_;
  std::string pending_, prefix_, indent_;
};

const Regex& imagePattern() {
  static const Regex re(R"re(!\[[^\]]*\]\(<?([^)\s>]+)>?(?:\s+"[^"]*")?\))re");
  return re;
}

}  // namespace

Result<std::vector<mdSpan>> mdRenderer::Render(std::string_view text) const {
  Result<mdRendered> r = RenderGrowing(text, false);
  if (!r) return std::unexpected(r.error());
  return std::move(r->spans);
}

Result<mdRendered> mdRenderer::RenderGrowing(std::string_view text, bool after, std::string_view open) const {
  std::string joined;
  if (!open.empty()) {
    joined.reserve(open.size() + text.size());
    joined.append(open).append(text);
  }
  const std::string_view doc = open.empty() ? text : std::string_view(joined);
  Doc parsed = parse(doc);
  if (!parsed) return std::unexpected(Error::New("не удалось разобрать Markdown"));
  SpanBuilder b(*this, after);
  mdRendered out;
  size_t stable = 0;  // of doc
  std::vector<size_t> starts;
  cmark_node* last = cmark_node_last_child(parsed.get());
  bool first = true;
  for (cmark_node* c = cmark_node_first_child(parsed.get()); c != nullptr; c = cmark_node_next(c)) {
    if (c == last && !first) {
      // The blocks before the last one stand when a blank line parts them
      // from it: whatever follows, its first line has closed them, and it
      // reads the same as a text of its own. Only a list goes on past a
      // blank line, with a line that its first one may still become (an
      // item): after a list, that line is whole. A fenced code block that
      // another block follows has been closed: it stands as it is.
      starts = lineStarts(doc);
      const int line = cmark_node_get_start_line(c);
      cmark_node* prev = cmark_node_previous(c);
      const bool whole = size_t(line) < starts.size() || cmark_node_get_type(prev) != CMARK_NODE_LIST;
      int run = 0, indent = 0;
      char ch = 0;
      const bool closed = cmark_node_get_type(prev) == CMARK_NODE_CODE_BLOCK &&
                          cmark_node_get_fenced(prev, &run, &indent, &ch) != 0;
      if (line >= 2 && size_t(line) <= starts.size() && whole) {
        const std::string_view before =
            doc.substr(starts[size_t(line) - 2], starts[size_t(line) - 1] - starts[size_t(line) - 2]);
        // (A byte order mark is dropped at the start of a text only: not at
        // a line that starts with its first byte.)
        if ((closed || before.find_first_not_of(" \t\r\n") == std::string_view::npos) &&
            !doc.substr(starts[size_t(line) - 1]).starts_with('\xEF')) {
          stable = starts[size_t(line) - 1];
          std::tie(out.stableSpans, out.stableLast) = b.Mark();
        }
      }
    }
    // A text that goes on inside a fenced code block continues its lines.
    b.Block(c, first && (!after || !open.empty()) ? "" : "\n\n", "", "");
    int run = 0, indent = 0;
    char ch = 0;
    if (c == last && cmark_node_get_type(c) == CMARK_NODE_CODE_BLOCK &&
        cmark_node_get_fenced(c, &run, &indent, &ch) != 0) {
      // A fenced code block: its lines up to the last whole one in it stand
      // (the text that continues them starts with that one, after the
      // opening line). Its content holds its lines from the one after the
      // opening line, each whole one with its line feed: a line past them
      // (its closing line, a blank one after it) or one that may still
      // become its closing line is not whole in it.
      const std::string_view literal = [&]() -> std::string_view {
        const char* s = cmark_node_get_literal(c);
        return s != nullptr ? s : "";
      }();
      const std::vector<size_t> lines = lineStarts(literal);
      if (starts.empty()) starts = lineStarts(doc);
      const size_t opening = size_t(cmark_node_get_start_line(c));
      if (opening < starts.size()) out.code = starts[opening] - std::min(starts[opening], open.size());
      // The last whole line's index in the content (the lines before it) and its start.
      size_t kept = 0, cut = 0;
      if (opening + 1 < starts.size() && lines.size() >= 2) {
        kept = std::min(starts.size() - 1 - opening, lines.size() - 1) - 1;
        cut = starts[opening + kept];
      }
      if (kept > 0) {
        const size_t shown = literal.size() - (literal.ends_with('\n') ? 1 : 0);  // as Lines draws it
        const auto [spans, length] = b.Mark();
        if (spans > 0 && shown <= length && length - shown + lines[kept] > 0) {
          stable = cut;
          out.stableSpans = spans;
          out.stableLast = length - shown + lines[kept];
          if (starts[opening - 1] >= open.size()) {
            out.openBegin = starts[opening - 1] - open.size();
            out.openEnd = starts[opening] - open.size();
          } else {
            out.openInLead = true;
          }
        }
      }
    }
    first = false;
  }
  if (stable > 0) out.stableBytes = stable - open.size();
  out.spans = b.Take();
  return out;
}

std::vector<mdImageMatch> markdownImageMatches(std::string_view text) {
  std::vector<mdImageMatch> out;
  if (text.find("![") == std::string_view::npos) return out;

  std::vector<bool> code(text.size(), false);
  if (Doc doc = parse(text)) {
    const std::vector<size_t> starts = lineStarts(text);
    auto offset = [&](int line, int col) -> size_t {
      if (line < 1 || size_t(line) > starts.size()) return text.size();
      return std::min(text.size(), starts[size_t(line) - 1] + size_t(std::max(col, 1)) - 1);
    };
    auto lineEnd = [&](int line) -> size_t {
      if (line < 1) return 0;
      return size_t(line) < starts.size() ? starts[size_t(line)] : text.size();
    };
    cmark_iter* it = cmark_iter_new(doc.get());
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      if (ev != CMARK_EVENT_ENTER) continue;
      cmark_node* n = cmark_iter_get_node(it);
      size_t from = 0, to = 0;
      if (cmark_node_get_type(n) == CMARK_NODE_CODE) {
        from = offset(cmark_node_get_start_line(n), cmark_node_get_start_column(n));
        to = offset(cmark_node_get_end_line(n), cmark_node_get_end_column(n)) + 1;
      } else if (cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK) {
        from = offset(cmark_node_get_start_line(n), 1);
        to = lineEnd(cmark_node_get_end_line(n));
      } else {
        continue;
      }
      for (size_t k = from; k < std::min(to, text.size()); ++k) code[k] = true;
    }
    cmark_iter_free(it);
  }

  for (const std::vector<Regex::Span>& m : imagePattern().FindAllSubmatchIndex(text)) {
    const size_t begin = size_t(m[0].begin);
    if (code[begin]) continue;
    size_t slashes = 0;
    while (slashes < begin && text[begin - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) continue;
    out.push_back(mdImageMatch{begin, size_t(m[0].end), size_t(m[1].begin), size_t(m[1].end)});
  }
  return out;
}

}  // namespace nolt::ui
