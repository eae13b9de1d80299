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

struct mdStyles {
  std::vector<SelectableSpan> spans;
  uint64_t revision = NewStyledRevision();  // the spans never change
};

namespace {

float toPx(Fixed v) { return float(v) / float(kFixedOne); }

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
  std::optional<FontShaper> own;
  Shaper* use = nullptr;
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
    return LayoutStyled(c, sel, *shaper.use, spans, style, selColor, revision);
  });
  trackMessageSelection(env.menus, key, sel);
  return d;
}

// The rectangles of runes [start, end) in the layout, one per line.
std::vector<Rect> runeRects(const StyledLayout& layout, size_t start, size_t end) {
  std::vector<Rect> rects;
  std::optional<Rect> cur;
  // Glyphs stand in text order.
  const auto from = std::lower_bound(layout.glyph_rune.begin(), layout.glyph_rune.end(), start);
  for (size_t k = size_t(from - layout.glyph_rune.begin()); k < layout.glyphs.size(); ++k) {
    const Glyph& g = layout.glyphs[k];
    const size_t at = layout.glyph_rune[k];
    if (at >= end) break;
    if (!g.paragraph_break) {
      const Rect r{toPx(g.x), toPx(g.y - g.ascent), toPx(g.x + g.advance), toPx(g.y + g.descent)};
      if (!cur) {
        cur = r;
      } else {
        cur->x0 = std::min(cur->x0, r.x0);
        cur->x1 = std::max(cur->x1, r.x1);
        cur->y0 = std::min(cur->y0, r.y0);
        cur->y1 = std::max(cur->y1, r.y1);
      }
    }
    if (g.line_break && cur) {
      rects.push_back(*cur);
      cur.reset();
    }
  }
  if (cur) rects.push_back(*cur);
  return rects;
}

}  // namespace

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
    return LayoutStyled(x, sel, *shaper.use, std::span<const SelectableSpan>(&span, 1), style, selColor);
  });
  trackMessageSelection(env.menus, key, sel);
  return d;
}

int measureMarkdownLabel(Ctx& ctx, Shaper* given, Face face, float sp, const std::string& text, int max_w) {
  ShaperRef shaper(ctx, given);
  if (shaper.use == nullptr) return 0;
  const SelectableSpan span{face, sp, Color{}, text};
  const StyledLayout l = LayoutStyledSpans(Constraints{{0, 0}, {max_w, 1 << 20}}, ctx.metric, *shaper.use,
                                           std::span<const SelectableSpan>(&span, 1), StyledTextStyle{});
  return l.width;
}

void describeMarkdownText(Ctx& ctx, const mdDrawEnv& env, const std::string& key, const mdEntry& e, Size box) {
  if (ctx.ops == nullptr || e.nodes.empty()) return;
  const StyledLayout& layout = selectableOf(env.menus, key).Layout();
  // One pass over the glyphs: each falls in at most one node (they are in order).
  std::vector<std::optional<Rect>> rects(e.nodes.size());
  for (size_t k = 0; k < layout.glyphs.size(); ++k) {
    const Glyph& g = layout.glyphs[k];
    const size_t at = layout.glyph_rune[k];
    auto it = std::upper_bound(e.nodes.begin(), e.nodes.end(), at,
                               [](size_t v, const markdownTextNode& n) { return v < n.start; });
    if (it == e.nodes.begin() || g.paragraph_break) continue;
    --it;
    if (at >= it->end) continue;
    const Rect r{toPx(g.x), toPx(g.y - g.ascent), toPx(g.x + g.advance), toPx(g.y + g.descent)};
    std::optional<Rect>& cur = rects[size_t(it - e.nodes.begin())];
    if (!cur) {
      cur = r;
    } else {
      cur = Rect{std::min(cur->x0, r.x0), std::min(cur->y0, r.y0), std::max(cur->x1, r.x1), std::max(cur->y1, r.y1)};
    }
  }
  const Rect whole = Rect::Of({0, 0}, box);
  for (size_t i = 0; i < e.nodes.size(); ++i) {
    if (!rects[i]) continue;
    const markdownTextNode& n = e.nodes[i];
    Semantics sem{.role = n.level > 0 ? Role::kHeading : Role::kParagraph, .text = n.text, .level = n.level};
    if (n.level > 0) sem.name = n.text;
    ctx.ops->AddNode(rects[i]->Intersect(whole), &n, std::move(sem), false, ctx.disabled);
  }
}

Dims drawMarkdownStyled(Ctx& ctx, const mdDrawEnv& env, const std::string& key, mdEntry& e) {
  static const mdStyles kNone;
  const mdStyles& styles = e.styles ? *e.styles : kNone;
  SelectableText* sel = nullptr;
  const Dims d = drawSpans(ctx, env, key, styles.spans, styles.revision, sel);
  describeMarkdownText(ctx, env, key, e, d.size);
  const bool selected = sel->SelectionStart() != sel->SelectionStop();
  const uint8_t flags = uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0));
  for (markdownLink& link : e.links) {
    const int clicks = link.click.Clicks(ctx);
    if (clicks > 0 && !selected && env.open) {
      ctx.Redraw();
      for (int k = 0; k < clicks; ++k) env.open(link.href);
    }
    if (link.rectsOf != sel->LayoutNumber()) {
      link.rects = runeRects(sel->Layout(), link.start, link.end);
      link.rectsOf = sel->LayoutNumber();
    }
    bool first = true;
    for (const Rect& r : link.rects) {
      const Rect clip = r.Intersect(Rect::Of({0, 0}, d.size));
      if (clip.Empty()) continue;
      ctx.ops->AddArea(clip, &link.click, flags, Cursor::kHand);
      // A link on assistive technology: its text and target; "do action" follows it.
      if (first) ctx.ops->AddNode(clip, &link.click, {.role = Role::kLink, .name = link.text, .uri = link.href}, false, ctx.disabled);
      ctx.ops->AddNode(clip, &link.click, {}, true, ctx.disabled);
      first = false;
    }
  }
  return d;
}

}  // namespace nolt::ui
