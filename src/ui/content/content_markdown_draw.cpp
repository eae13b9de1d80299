// Rendered Markdown blocks as selectable text: plain labels, styled text,
// and the click areas of links over the text.
#include "ui/content/content_markdown_draw.h"

#include <algorithm>
#include <optional>

#include "ui/chat/chat_selectable.h"
#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_selection_clipboard.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_styled_text.h"

namespace nolt::ui {

// Lays out rendered spans as selectable text and gives links and paragraphs their click areas and
// nodes. Selection and clipboard state live in the ContextMenus maps under the block's key, so
// calls with the same key share one SelectableText. drawMarkdownStyled must lay the text out
// first: clicks are then judged against the current selection, link boxes are taken from the new
// layout, and describeMarkdownText reads that layout back by the key. Link and node boxes are kept
// in the entry with the layout number they were made for, and are made again when it changes.
struct mdStyles {
  std::vector<SelectableSpan> spans;
  uint64_t revision = NewStyledRevision();  // the spans never change
};

namespace {

// Both sides become float before the division, so the fraction survives: one and a half times
// kFixedOne gives 1.5.
float toPx(Fixed v) { return float(v) / float(kFixedOne); }

// Made on first use of the key. The map holds a pointer, so the returned object stays put even if
// its map entry moves.
SelectableText& selectableOf(ContextMenus& menus, const std::string& key) {
  std::unique_ptr<SelectableText>& sel = menus.messageSelections[key];
  if (!sel) sel = std::make_unique<SelectableText>();
  return *sel;
}

Color selectionColor(const Ctx& ctx) {
  const Palette& p = ctx.kit != nullptr ? ctx.kit->p : kDarkPalette;
  return p.Accent.WithAlpha(kSelectionAlpha);
}

// The shaper of the block: the caller's, else one over the kit's fonts.
struct ShaperRef {
  // Filled only when the shaper is made here; use then points into this object, so a ShaperRef
  // must stay a local and not be copied or moved.
  std::optional<FontShaper> own;
  Shaper* use = nullptr;
  // With neither a given shaper nor kit fonts, use stays null, and callers must test it: the draws
  // then return empty Dims, the measuring 0.
  ShaperRef(Ctx& ctx, Shaper* given) {
    if (given != nullptr) {
      use = given;
    } else if (ctx.kit != nullptr && ctx.kit->fonts != nullptr) {
      own.emplace(*ctx.kit->fonts);
      use = &*own;
    }
  }
};

Dims drawSpans(Ctx& ctx, const mdDrawEnv& env, const std::string& key, std::span<const SelectableSpan> spans,
               uint64_t revision, SelectableText*& out) {
  SelectableText& sel = selectableOf(env.menus, key);
  out = &sel;
  selectionClipboardState& clip = env.menus.messageMenuTags[key];
  ShaperRef shaper(ctx, env.shaper);
  StyledTextStyle style;
  style.PaintSelectionWhenUnfocused = true;
  const Color selColor = selectionColor(ctx);
  const Dims d = clip.selectable(ctx, sel, [&](Ctx& c) -> Dims {
    if (shaper.use == nullptr) return Dims{};
    // The revision stands for the content of the spans, so it may be passed again only with the
    // same spans.
    return LayoutStyled(c, sel, *shaper.use, spans, style, selColor, revision);
  });
  trackMessageSelection(env.menus, key, sel);
  return d;
}

}  // namespace

// Gives one span for one span, in order and with the whole content, so the offsets of links and
// nodes still fit the laid-out text. The link flag and address are left behind: clicks work from
// the entry's links.
std::shared_ptr<mdStyles> markdownStyles(const std::vector<mdSpan>& spans) {
  auto s = std::make_shared<mdStyles>();
  s->spans.reserve(spans.size());
  for (const mdSpan& sp : spans) s->spans.push_back(SelectableSpan{sp.font, sp.size, sp.color, sp.content});
  return s;
}

Dims drawMarkdownCell(Ctx& ctx, const mdDrawEnv& env, const std::string& key, Face face, float sp, Color c,
                      const std::string& text, mdAlign align) {
  SelectableText& sel = selectableOf(env.menus, key);
  selectionClipboardState& clip = env.menus.messageMenuTags[key];
  ShaperRef shaper(ctx, env.shaper);
  StyledTextStyle style;
  style.PaintSelectionWhenUnfocused = true;
  style.Alignment = align == mdAlign::kEnd ? TextAlign::kEnd : align == mdAlign::kCentre ? TextAlign::kMiddle
                                                                                           : TextAlign::kStart;
  const SelectableSpan span{face, sp, c, text};
  const Color selColor = selectionColor(ctx);
  // The label spans the whole cell, so the alignment has room to act.
  Ctx full = ctx.With(Constraints{{ctx.cs.max.w, ctx.cs.min.h}, ctx.cs.max});
  const Dims d = clip.selectable(full, sel, [&](Ctx& x) -> Dims {
    if (shaper.use == nullptr) return Dims{};
    // No revision is passed here, as the span is built anew on every call.
    return LayoutStyled(x, sel, *shaper.use, std::span<const SelectableSpan>(&span, 1), style, selColor);
  });
  trackMessageSelection(env.menus, key, sel);
  return d;
}

// Works without a key, so measuring leaves no selection state behind. The colour is left at its
// default because only the width is wanted.
int measureMarkdownLabel(Ctx& ctx, Shaper* given, Face face, float sp, const std::string& text, int max_w) {
  ShaperRef shaper(ctx, given);
  if (shaper.use == nullptr) return 0;
  const SelectableSpan span{face, sp, Color{}, text};
  const StyledLayout l = LayoutStyledSpans(Constraints{{0, 0}, {max_w, 1 << 20}}, ctx.metric, *shaper.use,
                                           std::span<const SelectableSpan>(&span, 1), StyledTextStyle{});
  return l.width;
}

namespace {

// A link's pointer area and node over each of its lines; the first line's
// node tells its text, its target and its place in the paragraph's text.
void placeLink(Ctx& ctx, markdownLink& link, Rect box, size_t paragraph_start, uint8_t flags) {
  // Stays true until a line is visible: if the first line is clipped away, the named node goes on
  // the next one that shows.
  bool first = true;
  for (const Rect& r : link.rects) {
    const Rect clip = r.Intersect(box);
    if (clip.Empty()) continue;
    ctx.ops->AddArea(clip, &link.click, flags, Cursor::kHand);
    // "Do action" follows it.
    if (first) {
      Semantics sem{.role = Role::kLink, .name = link.text, .uri = link.href};
      // SIZE_MAX marks a link outside any paragraph box. Otherwise the place is relative: a link
      // at 14 to 18 in a paragraph starting at 10 gives 4 and 8.
      if (paragraph_start != SIZE_MAX) {
        sem.linkFrom = int(link.start - paragraph_start);
        sem.linkTo = int(link.end - paragraph_start);
      }
      ctx.ops->AddNode(clip, &link.click, std::move(sem), false, ctx.disabled);
    }
    // Added for the first visible line too, so a link over three visible lines has three areas and
    // four nodes.
    ctx.ops->AddNode(clip, &link.click, {}, true, ctx.disabled);
    first = false;
  }
}

}  // namespace

void describeMarkdownText(Ctx& ctx, const mdDrawEnv& env, const std::string& key, mdEntry& e, Size box,
                          uint8_t link_flags) {
  if (ctx.ops == nullptr) return;
  const Rect whole = Rect::Of({0, 0}, box);
  // The text must already be drawn under this key; otherwise selectableOf makes a new object here,
  // not the one that was laid out.
  const SelectableText& sel = selectableOf(env.menus, key);
  const StyledLayout& layout = sel.Layout();
  // One pass over the glyphs of each new layout: each falls in at most one
  // node (they are in order). Of a layout that continues the one the boxes
  // were made for, the boxes of the nodes that end before the glyphs laid
  // out anew stay (those of the nodes kept with them, see rebuild); the node
  // that goes on past them keeps its box over the glyphs kept.
  std::vector<std::optional<Rect>>& rects = e.nodeRects;
  if (e.nodeRectsOf != sel.LayoutNumber() || rects.size() != e.nodes.size()) {
    size_t keep = 0, from = 0;
    std::optional<Rect> carried;
    // Zero is ruled out first, so that two zeros do not pass for a continued layout.
    if (e.nodeRectsOf != 0 && e.nodeRectsOf == sel.GrewFrom()) {
      // The text offset of the first glyph laid out anew; SIZE_MAX when all glyphs were kept,
      // which lets every old node keep its box.
      const size_t anew = layout.kept < layout.glyph_rune.size() ? layout.glyph_rune[layout.kept] : SIZE_MAX;
      const size_t n = std::min(rects.size(), e.nodes.size());
      while (keep < n && e.nodes[keep].end <= anew) ++keep;
      // The first node not kept can resume from its saved partial box if that was taken at exactly
      // this glyph. With nodes 0 to 10 and 11 to 30 and new glyphs from 20, node 1 resumes at 20;
      // without the saved box it is measured again from 11.
      if (keep < e.nodes.size() && keep == e.settledNode && layout.kept == e.settledGlyph) {
        from = layout.kept;
        carried = e.settledRect;
      } else if (keep < e.nodes.size()) {
        from = size_t(std::lower_bound(layout.glyph_rune.begin(), layout.glyph_rune.end(), e.nodes[keep].start) -
                      layout.glyph_rune.begin());
      } else {
        from = layout.glyphs.size();
      }
    }
    e.nodeRectsOf = sel.LayoutNumber();
    // Cut first, then grown: a single resize would leave old boxes past keep, and the loop below
    // would only widen them.
    rects.resize(keep);
    rects.resize(e.nodes.size(), std::nullopt);
    if (keep < rects.size()) rects[keep] = carried;
    // The first glyph of the third line from the end, lines[2] of five. The box saved there serves
    // a later layout that keeps exactly the glyphs before it.
    const size_t settle = layout.lines.size() > 3 ? layout.lines[layout.lines.size() - 3].first : SIZE_MAX;
    e.settledNode = SIZE_MAX;
    for (size_t k = from; k < layout.glyphs.size() && !e.nodes.empty(); ++k) {
      const Glyph& g = layout.glyphs[k];
      const size_t at = layout.glyph_rune[k];
      // Finds the first node starting after the glyph, so the one before it is the only candidate.
      auto it = std::upper_bound(e.nodes.begin(), e.nodes.end(), at,
                                 [](size_t v, const markdownTextNode& n) { return v < n.start; });
      // Saved before this glyph is added and before the skips below, so the box covers only glyphs
      // ahead of settle.
      if (k == settle && it != e.nodes.begin()) {
        e.settledNode = size_t(it - e.nodes.begin()) - 1;
        e.settledGlyph = settle;
        e.settledRect = rects[e.settledNode];
      }
      if (it == e.nodes.begin() || g.paragraph_break) continue;
      --it;
      // Text between two nodes belongs to neither.
      if (at >= it->end) continue;
      const Rect r{toPx(g.x), toPx(g.y - g.ascent), toPx(g.x + g.advance), toPx(g.y + g.descent)};
      std::optional<Rect>& cur = rects[size_t(it - e.nodes.begin())];
      if (!cur) {
        cur = r;
      } else {
        cur = Rect{std::min(cur->x0, r.x0), std::min(cur->y0, r.y0), std::max(cur->x1, r.x1), std::max(cur->y1, r.y1)};
      }
    }
  }
  // Links stand in text order like the nodes: each goes inside the paragraph holding it.
  size_t li = 0;
  // li only moves forward, so each link is placed once. A link belongs to the node its start lies
  // in.
  for (size_t i = 0; i < e.nodes.size(); ++i) {
    const markdownTextNode& n = e.nodes[i];
    for (; li < e.links.size() && e.links[li].start < n.start; ++li) placeLink(ctx, e.links[li], whole, SIZE_MAX, link_flags);
    size_t to = li;
    while (to < e.links.size() && e.links[to].start < n.end) ++to;
    // Without a box there is no paragraph node, but its links are still placed, on their own.
    if (!rects[i]) {
      for (; li < to; ++li) placeLink(ctx, e.links[li], whole, SIZE_MAX, link_flags);
      continue;
    }
    Semantics sem{.role = n.level > 0 ? Role::kHeading : Role::kParagraph, .text = n.reads, .level = n.level};
    if (n.level > 0) sem.name = sem.text;
    const Rect r = rects[i]->Intersect(whole);
    if (li == to) {
      ctx.ops->AddNode(r, &n, std::move(sem), false, ctx.disabled);
      continue;
    }
    // Nodes added before EndGroup go inside the paragraph, so its links must be placed between the
    // two calls.
    const int32_t at = ctx.ops->BeginGroup(&n, std::move(sem), ctx.disabled);
    for (; li < to; ++li) placeLink(ctx, e.links[li], whole, n.start, link_flags);
    ctx.ops->EndGroup(at, r);
  }
  // Links after the last node, or all of them when the entry has no nodes.
  for (; li < e.links.size(); ++li) placeLink(ctx, e.links[li], whole, SIZE_MAX, link_flags);
}

Dims drawMarkdownStyled(Ctx& ctx, const mdDrawEnv& env, const std::string& key, mdEntry& e) {
  // Static, so entries without styles share one revision instead of taking a new one per draw.
  static const mdStyles kNone;
  const mdStyles& styles = e.styles ? *e.styles : kNone;
  SelectableText* sel = nullptr;
  const Dims d = drawSpans(ctx, env, key, styles.spans, styles.revision, sel);
  // Read after the draw, so a selection made by this very press or drag counts and keeps the link
  // from opening.
  const bool selected = sel->SelectionStart() != sel->SelectionStop();
  for (markdownLink& link : e.links) {
    const int clicks = link.click.Clicks(ctx);
    if (clicks > 0 && !selected && env.open) {
      ctx.Redraw();
      // Opens once per counted click: two clicks since the last read call open twice.
      for (int k = 0; k < clicks; ++k) env.open(link.href);
    }
    // Must come before describeMarkdownText, which places areas from these boxes.
    if (link.rectsOf != sel->LayoutNumber()) {
      link.rects = sel->Layout().RuneRects(link.start, link.end);
      link.rectsOf = sel->LayoutNumber();
    }
  }
  describeMarkdownText(ctx, env, key, e, d.size, uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return d;
}

}  // namespace nolt::ui
