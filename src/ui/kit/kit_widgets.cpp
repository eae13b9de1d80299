/*
 * Builds the kit's surfaces, containers, pointer areas and controls as functions that lay out
 * content, add drawing and input operations to ctx.ops and return the size taken. Boxes that need
 * a background record their content first, paint behind it at the measured size and then place the
 * recording. Controls are nested from these pieces, with clickable outermost around the painted
 * box so that the padding reacts too. The address of a Clickable or Editor serves as its tag, so
 * it has to stay put between frames.
 */
#include "ui/kit/kit_widgets.h"

#include <algorithm>
#include <vector>

#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"

namespace nolt::ui {

namespace {

// A rounded box with a 1 px border: the border colour over the whole box,
// then the fill inside it with the radius one pixel smaller.
void Outline(Ctx& ctx, Size s, Color border, Color fill_color, float radius) {
  ctx.ops->FillRect(Rect::Of({0, 0}, s), border, radius);
  // A 100 by 40 box gets its fill from (1, 1) to (99, 39). The clamp keeps a radius below 1 from
  // turning negative.
  ctx.ops->FillRect(Rect{1, 1, float(s.w - 1), float(s.h - 1)}, fill_color, std::max(0.f, radius - 1));
}

// Gaps are rigid children of their own between the widgets, so three widgets make five children
// and no gap comes before the first or after the last. Rows centre their children across the axis;
// columns align them at the start.
Dims Gapped(Ctx& ctx, Axis axis, float gap, std::span<const Widget> widgets) {
  std::vector<FlexChild> children;
  children.reserve(widgets.size() * 2);
  for (size_t i = 0; i < widgets.size(); ++i) {
    if (i > 0) {
      children.push_back(Rigid([axis, gap](Ctx& c) {
        const int g = c.Dp(gap);
        return Dims{axis == Axis::kHorizontal ? Size{g, 0} : Size{0, g}};
      }));
    }
    children.push_back(Rigid(widgets[i]));
  }
  Flex flex{axis, axis == Axis::kHorizontal ? Align::kMiddle : Align::kStart, Spacing::kEnd};
  return flex.Layout(ctx, children);
}

}  // namespace

// [SECTION] Surfaces and containers

Dims surface(Ctx& ctx, Color c, float radius, Edges inset, const Widget& content) {
  // The size is known only after layout, yet the fill must be painted first to lie underneath,
  // hence the recording.
  const Recording r = Record(ctx, [&](Ctx& c2) { return Inset(c2, inset, content); });
  ctx.ops->FillRect(Rect::Of({0, 0}, r.dims.size), c, float(ctx.Dp(radius)));
  Place(ctx, r, {0, 0});
  return r.dims;
}

// Works on a copy of the context so that the caller's constraints stay as they were. The minimum
// width is raised twice, once for the card and once inside the padding, so both the box and its
// content fill the width. Needs ctx.kit for the palette.
Dims card(Ctx& ctx, const Widget& content) {
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  const Recording r = Record(wide, [&](Ctx& c) {
    return Inset(c, Edges{14, 14, 16, 16}, [&](Ctx& inner) {
      inner.cs.min.w = inner.cs.max.w;
      return content(inner);
    });
  });
  Outline(ctx, r.dims.size, ctx.kit->p.Line, ctx.kit->p.Card, float(ctx.Dp(12)));
  Place(ctx, r, {0, 0});
  return r.dims;
}

Dims column(Ctx& ctx, float gap, std::span<const Widget> widgets) { return Gapped(ctx, Axis::kVertical, gap, widgets); }

// The span points into the initializer list's own array, which lives only as long as the call, so
// it must not be kept.
Dims column(Ctx& ctx, float gap, std::initializer_list<Widget> widgets) {
  return column(ctx, gap, std::span<const Widget>(widgets.begin(), widgets.size()));
}

Dims row(Ctx& ctx, float gap, std::span<const Widget> widgets) { return Gapped(ctx, Axis::kHorizontal, gap, widgets); }

Dims row(Ctx& ctx, float gap, std::initializer_list<Widget> widgets) {
  return row(ctx, gap, std::span<const Widget>(widgets.begin(), widgets.size()));
}

// [SECTION] Pointer areas

Dims clickable(Ctx& ctx, Clickable& click, const Widget& content) {
  // The content goes first because the area and the node take its size. A disabled control still
  // registers both, marked as disabled.
  const Dims d = content(ctx);
  ctx.ops->AddArea(Rect::Of({0, 0}, d.size), &click, uint8_t(ctx.disabled ? kAreaDisabled : 0), Cursor::kHand);
  ctx.ops->AddNode(Rect::Of({0, 0}, d.size), &click, {}, true, ctx.disabled);
  return d;
}

Dims semantic(Ctx& ctx, const void* tag, Semantics sem, const Widget& content) {
  const Dims d = content(ctx);
  describe(ctx, tag, d.size, std::move(sem));
  return d;
}

Dims pointerArea(Ctx& ctx, const void* tag, const Widget& content, bool pass_through) {
  const Dims d = content(ctx);
  uint8_t flags = pass_through ? kAreaPassThrough : 0;
  if (ctx.disabled) flags |= kAreaDisabled;
  ctx.ops->AddArea(Rect::Of({0, 0}, d.size), tag, flags);
  return d;
}

void passThroughArea(Ctx& ctx, const void* tag, Size window) {
  ctx.ops->AddArea(Rect::Of({0, 0}, window), tag, uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
}

// Several secondary presses in one frame count as one click. The call takes whatever events the
// tag has, so another reader of the same tag should share this result instead of taking events
// again.
bool secondaryClicked(const void* tag, Ctx& ctx) {
  if (ctx.input == nullptr) return false;
  bool hit = false;
  for (const PointerEvent& e : ctx.input->Take(tag)) {
    if (e.kind == PointerEvent::kPress && e.button == Button::kSecondary) hit = true;
  }
  return hit && !ctx.disabled;
}

// The content runs right here and only its drawing is put off, so the callback may capture the
// caller's locals by reference. The offset is pushed inside the macro and so is replayed with it.
// The view range is opened because deferred content may lie outside the caller's.
void deferAt(Ctx& ctx, Point pos, Constraints cs, const Widget& content) {
  Ctx inner = ctx.With(cs);
  inner.viewTop = -Ctx::kUnboundedView;
  inner.viewBottom = Ctx::kUnboundedView;
  const int32_t macro = ctx.ops->BeginMacro();
  ctx.ops->PushOffset(pos);
  content(inner);
  ctx.ops->PopOffset();
  ctx.ops->EndMacro(macro);
  ctx.ops->Defer(macro);
}

// [SECTION] Controls

Dims button(Ctx& ctx, Clickable& click, std::string_view label_text, bool primary, bool danger) {
  const Palette& p = ctx.kit->p;
  Color bg = p.Card2, fg = p.Fg;
  // primary wins when both flags are set.
  if (primary) {
    bg = p.Accent;
    fg = p.AccentInk;
  } else if (danger) {
    bg = p.Card;
    fg = p.Red;
  }
  if (click.Hovered(ctx)) bg = BlendHover(bg, fg);
  return clickable(ctx, click, [&](Ctx& c) {
    // Centred in a button given more room than its label takes.
    return surface(c, bg, 10, Edges{8, 8, 14, 14}, [&](Ctx& inner) {
      return Stack(inner, Direction::kCenter,
                   {Stacked([&](Ctx& l) { return medium(l, label_text, fg, 13).Layout(l); })});
    });
  });
}

// The returned widget refers to click, which must outlive it, but holds its own copies of the
// icon, the colour and the overlay. Despite its name, the overlay runs first, so what it draws
// directly lies beneath the hover fill and the icon; its size is ignored.
Widget iconBtnContent(Clickable& click, const Icon& ic, Color c, Widget overlay) {
  return [&click, ic, c, overlay = std::move(overlay)](Ctx& ctx) {
    if (overlay) overlay(ctx);
    const int side = ctx.Dp(32);
    const Size sz{side, side};
    if (click.Hovered(ctx)) ctx.ops->FillRect(Rect::Of({0, 0}, sz), ctx.kit->p.Card2, float(ctx.Dp(8)));
    const int in = ctx.Dp(7);
    ctx.ops->PushOffset(Point{float(in), float(in)});
    // The icon takes what the padding leaves: at one pixel per dp, 32 - 2 * 7 = 18.
    DrawIcon(ctx, ic, side - 2 * in, c);
    ctx.ops->PopOffset();
    return Dims{sz};
  };
}

Dims iconBtn(Ctx& ctx, Clickable& click, const Icon& ic, Color c) {
  return clickable(ctx, click, iconBtnContent(click, ic, c));
}

// Uses the same tag as the clickable inside, so the role and name belong to the node that takes
// the clicks.
Dims iconBtn(Ctx& ctx, Clickable& click, const Icon& ic, Color c, std::string_view name) {
  return semantic(ctx, &click, {.role = Role::kButton, .name = std::string(name)},
                  [&](Ctx& x) { return iconBtn(x, click, ic, c); });
}

Dims outlinedPill(Ctx& ctx, Clickable& click, bool selected, Edges inset, const Widget& content) {
  const Palette& p = ctx.kit->p;
  // Selection takes precedence over hover, so a selected pill does not change under the pointer.
  const Color bg = selected ? p.Card2 : click.Hovered(ctx) ? p.Card : p.Panel;
  return clickable(ctx, click, [&](Ctx& c) {
    const Recording r = Record(c, [&](Ctx& c2) { return Inset(c2, inset, content); });
    // Half the height rounds the ends fully; the integer division turns a height of 25 into a
    // radius of 12.
    Outline(c, r.dims.size, p.Line, bg, float(r.dims.size.h / 2));
    Place(c, r, {0, 0});
    return r.dims;
  });
}

Dims pill(Ctx& ctx, Clickable& click, std::string_view label_text, bool selected) {
  return outlinedPill(ctx, click, selected, Edges{5, 5, 11, 11},
                      [&](Ctx& c) { return label(c, label_text, c.kit->p.Fg, 12).Layout(c); });
}

Dims status(Ctx& ctx, Color c, std::string_view label_text) {
  return row(ctx, 5, {[&](Ctx& x) { return dot(x, c, 6); },
                      [&](Ctx& x) {
                        // One line, cut where the room ends: a status never stacks its letters.
                        LabelStyle l = label(x, label_text, c, 12);
                        l.maxLines = 1;
                        l.wrap = false;
                        return l.Layout(x);
                      }});
}

// The hint doubles as the caption here, so no separate description is set.
Dims field(Ctx& ctx, Editor& editor, std::string_view hint, bool monospaced, float min_height) {
  return field(ctx, editor, hint, monospaced, min_height, hint);
}

Dims field(Ctx& ctx, Editor& editor, std::string_view hint, bool monospaced, float min_height,
           std::string_view caption) {
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  const Palette& p = ctx.kit->p;
  const Dims d = surface(wide, p.Card2, 8, Edges{8, 8, 10, 10}, [&](Ctx& inner) {
    inner.cs.min.w = inner.cs.max.w;
    // Capped at the maximum so that the constraints stay consistent: a requested 80 px with room
    // for 60 gives 60.
    if (min_height > 0) inner.cs.min.h = std::min(std::max(inner.cs.min.h, inner.Dp(min_height)), inner.cs.max.h);
    LabelStyle style = monospaced ? mono(inner, "", p.Fg) : label(inner, "", p.Fg, 13);
    LabelStyle hint_style = style;
    hint_style.text = hint;
    hint_style.color = p.Muted;
    const int min_h = inner.cs.min.h;
    // Captures locals of this callback by reference, so editorWithMenu has to call it before
    // returning and must not store it.
    const Widget lay = [&](Ctx& c) { return editor.Layout(c, style, hint_style, min_h); };
    if (inner.kit->editorWithMenu) return inner.kit->editorWithMenu(inner, editor, lay);
    return lay(inner);
  });
  focusIfRequested(ctx, editor);
  Semantics sem = editorSemantics(editor, std::string(caption));
  if (caption != hint) sem.description = hint;
  describe(ctx, &editor, d.size, std::move(sem));
  return d;
}

// A request is used up by the field it names, even a disabled one, so it cannot take the focus
// later when that field is enabled. A request for another editor is left for that editor's field.
void focusIfRequested(Ctx& ctx, Editor& editor) {
  if (ctx.kit == nullptr || ctx.kit->focusNext != &editor) return;
  if (!ctx.disabled) editor.RequestFocus();
  ctx.kit->focusNext = nullptr;
}

}  // namespace nolt::ui
