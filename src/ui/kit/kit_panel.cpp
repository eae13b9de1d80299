/*
 * Lays out the buttons, rows, cards and gauges of the panels by combining the kit's click areas,
 * Flex rows, columns and surfaces. A button's tone becomes a ButtonFace, faceState adjusts it for
 * hover or disabled input, and faceBackground paints it. Where a background depends on the size of
 * its content, the content is recorded first, the background painted next and the recording placed
 * last. Keyboard focus is a tag in ctx.kit compared with the address of the Clickable, so a
 * Clickable has to stay at one address between frames. Builders keep their arguments in the
 * returned closure and read the palette when that closure runs.
 */
#include "ui/kit/kit_panel.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"

namespace nolt::ui {

namespace {

constexpr float kButtonRadius = 9;   // dp
constexpr float kCardRadius = 12;    // dp
constexpr float kRingGap = 2;        // dp, the focus ring's distance and width
constexpr float kRingRadius = 8;     // dp
// Alpha factors out of 255, passed to fade. They scale the alpha a colour already has, so an
// opaque border ends at 120 and a half-transparent one at about half of that. kDisabledText also
// dims radio dots and icon buttons.
constexpr int kDisabledBorder = 120;
constexpr int kDisabledFill = 90;
constexpr int kDisabledText = 110;
constexpr int kDangerBorder = 150;

// A single-line label (cut with an ellipsis when too long).
LabelStyle oneLine(Ctx& ctx, std::string_view s, Color c, float sp, bool bold) {
  LabelStyle st = bold ? medium(ctx, s, c, sp) : label(ctx, s, c, sp);
  st.maxLines = 1;
  st.wrap = false;
  return st;
}

// An icon as a square of side dp in the colour.
Dims iconBox(Ctx& ctx, const Icon& ic, float side, Color c) {
  const int s = ctx.Dp(side);
  DrawIcon(ctx, ic, s, c);
  return Dims{Size{s, s}};
}

// The background of a button face at size s.
void faceBackground(Ctx& ctx, Size s, const ButtonFace& f) {
  const float r = float(ctx.Dp(kButtonRadius));
  // Zero alpha means the part is absent. A border is a full rounded rectangle with a second one
  // painted over it, 1 px in on each side, so a face without a fill still needs an inner colour:
  // without Card there, the border colour would cover the whole button.
  if (f.border.a != 0) {
    ctx.ops->FillRect(Rect::Of({0, 0}, s), f.border, r);
    const Color inner = f.fill.a != 0 ? f.fill : ctx.kit->p.Card;
    ctx.ops->FillRect(Rect{1, 1, float(s.w - 1), float(s.h - 1)}, inner, std::max(0.f, r - 1));
  } else if (f.fill.a != 0) {
    ctx.ops->FillRect(Rect::Of({0, 0}, s), f.fill, r);
  }
}

// The panel button face: background at the content's size, then the content,
// all inside the click area.
Dims panelFace(Ctx& ctx, Clickable& click, const ButtonFace& base, bool enabled, Edges inset,
               const std::function<Dims(Ctx&, Color)>& content) {
  return wsClickable(ctx, click, [&](Ctx& c) {
    // The face is settled before the content is recorded, because the content is given f.text as
    // its colour.
    const ButtonFace f = faceState(c.kit->p, base, click.Hovered(c), enabled);
    // The background needs the size of the content but must lie beneath it. Recording measures the
    // content without painting it, so the background can enter the list first and Place can put
    // the content on top.
    const Recording r = Record(c, [&](Ctx& c2) { return Inset(c2, inset, [&](Ctx& c3) { return content(c3, f.text); }); });
    faceBackground(c, r.dims.size, f);
    Place(c, r, {0, 0});
    return r.dims;
  });
}

Ctx fullWidth(Ctx& ctx) {
  // Works on a copy, so the caller's constraints stay as they were, while the copy still records
  // into the same operation list.
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  return wide;
}

Widget gapW(float dp) {
  return [dp](Ctx& c) { return Dims{Size{c.Dp(dp), 0}}; };
}

}  // namespace

Color fade(Color c, int factor) {
  factor = std::clamp(factor, 0, 255);
  // The product is divided after multiplying, in unsigned arithmetic wider than a byte: alpha 200
  // with factor 120 gives 24000 / 255 = 94. Factor 255 keeps the alpha and 0 clears it.
  return Color{c.r, c.g, c.b, uint8_t(unsigned(c.a) * unsigned(factor) / 255)};
}

// [SECTION] Button faces

ButtonFace wsStyleFace(const Palette& p, int tone) {
  switch (tone) {
    case wsAccent: return {kNoColor, p.Accent, p.AccentInk};
    case wsDanger: return {p.Line, kNoColor, p.Red};
    case wsLink: return {kNoColor, kNoColor, p.Link};
    case wsAmber:
    // Shares the colours of wsAmber; the warning icon that sets it apart is added in wsButtonBox.
    case wsAmberWarning: return {kNoColor, p.Amber, p.AccentInk};
    default: return {p.Line, kNoColor, p.Fg};
  }
}

ButtonFace taskButtonFace(const Palette& p, int tone) {
  // These tones are numbered apart from wsStyle: 3 is wsLink there but falls to the plain face
  // here, and 2 has a faded red border here where wsDanger has the Line colour.
  switch (tone) {
    case 1: return {kNoColor, p.Accent, p.AccentInk};
    case 2: return {fade(p.Red, kDangerBorder), kNoColor, p.Red};
    case 100: return {kNoColor, p.Red, p.AccentInk};
    default: return {p.Line, kNoColor, p.Fg};
  }
}

ButtonFace faceState(const Palette& p, ButtonFace f, bool hovered, bool enabled) {
  if (!enabled) {
    // An absent part stays absent, since fading alpha 0 gives 0 again. Returning from this branch
    // also keeps hover from changing a disabled face.
    f.border = fade(f.border, kDisabledBorder);
    f.fill = fade(f.fill, kDisabledFill);
    f.text = fade(f.text, kDisabledText);
    return f;
  }
  if (hovered) f.fill = f.fill.a != 0 ? BlendHover(f.fill, f.text) : p.Card2;
  return f;
}

bool wsFocused(const Ctx& ctx, const Clickable& click) {
  // Focus is matched by address, so a copy of a Clickable does not count as focused.
  return ctx.kit != nullptr && ctx.kit->focusTag == &click;
}

// [SECTION] Controls

Dims wsButtonBox(Ctx& ctx, Clickable& click, std::string_view text, int tone, bool enabled) {
  const Edges inset = tone == wsLink ? Edges::All(4) : Edges::Sym(7, 13);
  return panelFace(ctx, click, wsStyleFace(ctx.kit->p, tone), enabled, inset, [&](Ctx& c, Color fg) {
    const Widget lab = [&](Ctx& x) { return oneLine(x, text, fg, 13, true).Layout(x); };
    // The other tones return the bare label, without a Flex row around it.
    if (tone != wsAmberWarning) return lab(c);
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        c, {Rigid([&](Ctx& x) { return iconBox(x, iconWarning, 16, fg); }), Rigid(gapW(6)), Rigid(lab)});
  });
}

Dims wsClickable(Ctx& ctx, Clickable& click, const Widget& w) {
  const Dims d = clickable(ctx, click, w);
  // Recorded after the widget, so the ring paints over it. The returned size leaves the ring out:
  // focus does not shift the layout, but a clip drawn tightly around the widget cuts the ring off.
  if (!ctx.disabled && wsFocused(ctx, click)) wsFocusRing(ctx, d.size);
  return d;
}

Dims wsPressArea(Ctx& ctx, const void* tag, const Widget& w) {
  const Dims d = pointerArea(ctx, tag, w, false);
  // The node is implicit and has empty semantics, so what the owner describes under the same tag
  // takes precedence.
  ctx.ops->AddNode(Rect::Of({0, 0}, d.size), tag, {}, true, ctx.disabled);
  if (!ctx.disabled && ctx.kit != nullptr && ctx.kit->focusTag == tag) wsFocusRing(ctx, d.size);
  return d;
}

void wsFocusRing(Ctx& ctx, Size size) {
  if (size.w <= 0 || size.h <= 0) return;
  const float g = float(ctx.Dp(kRingGap));
  const float r = float(ctx.Dp(kRingRadius));
  const uint32_t col = ctx.kit->p.Accent.U32();
  // The callback runs at replay, after this function has returned, so it captures its values by
  // copy and takes the position from ps.origin.
  ctx.ops->Paint([size, g, r, col](const PaintState& ps) {
    if (ps.dl == nullptr) return;
    // The stroke is centred on the path, so the path runs half a stroke
    // inside the ring's outer edge.
    const float h = g / 2;
    // With g = 2 and h = 1 the path runs 1 px outside the box and the stroke covers the band from
    // 2 px outside up to the box's edge, leaving the content uncovered.
    ps.dl->AddRect(ImVec2(ps.origin.x - g + h, ps.origin.y - g + h),
                   ImVec2(ps.origin.x + size.w + g - h, ps.origin.y + size.h + g - h), col, r, 0, g);
  });
}

Dims radioDot(Ctx& ctx, bool selected, bool enabled) {
  const int s = ctx.Dp(16);
  Color c = selected ? ctx.kit->p.Accent : ctx.kit->p.Muted;
  if (!enabled) c = fade(c, kDisabledText);
  const int w = ctx.Dp(2);
  const int h = w / 2;
  // The radius is shortened by half the stroke so the ring stays in its box. At 1 px per dp, s =
  // 16 and w = 2 give radius 7 and a stroke from 6 to 8; the inner dot spans 4 to 12, radius 4,
  // which leaves a 2 px gap.
  ctx.ops->Ring(Point{s / 2.f, s / 2.f}, (s - 2 * h) / 2.f, float(w), c);
  if (selected) {
    const int in = ctx.Dp(4);
    ctx.ops->Ellipse(Rect{float(in), float(in), float(s - in), float(s - in)}, c);
  }
  return Dims{Size{s, s}};
}

// [SECTION] Builders

Widget wsRow(std::vector<Widget> children, float gap) {
  return [children = std::move(children), gap](Ctx& ctx) {
    Ctx wide = fullWidth(ctx);
    std::vector<FlexChild> kids;
    kids.reserve(children.size() * 2);
    for (size_t i = 0; i < children.size(); ++i) {
      // Gaps stand before each child but the first, fillers included, so a row of a, an empty
      // widget and b has a gap on both sides of the filler.
      if (i > 0) kids.push_back(Rigid(gapW(gap)));
      if (children[i]) {
        kids.push_back(Rigid(children[i]));
      } else {
        // An empty std::function marks the filler. Several fillers have the same weight and share
        // the spare width equally.
        kids.push_back(Flexed(1, [](Ctx& c) { return Dims{Size{c.cs.min.w, 0}}; }));
      }
    }
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(wide, kids);
  };
}

Widget wsLine(Widget leading, Widget main, std::vector<Widget> trailing) {
  return [leading = std::move(leading), main = std::move(main), trailing = std::move(trailing)](Ctx& ctx) {
    Ctx wide = fullWidth(ctx);
    std::vector<FlexChild> kids;
    if (leading) {
      kids.push_back(Rigid(leading));
      kids.push_back(Rigid(gapW(10)));
    }
    // This child is added even when main is empty, so the trailing widgets still end up at the
    // right edge.
    kids.push_back(Flexed(1, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      Dims d = main ? main(c) : Dims{};
      d.size.w = std::max(d.size.w, c.cs.min.w);  // the main widget holds the whole share
      return d;
    }));
    for (const Widget& t : trailing) {
      kids.push_back(Rigid(gapW(8)));
      kids.push_back(Rigid(t));
    }
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(wide, kids);
  };
}

Widget wsBadge(std::string text, Color c) {
  return [text = std::move(text), c](Ctx& ctx) {
    Ctx loose = ctx;
    // Dropping the minimum lets the capsule shrink to its text even when the parent asks for a
    // full-width child.
    loose.cs.min = {};
    return surface(loose, ctx.kit->p.Panel, 10, Edges{2, 2, 7, 8}, [&](Ctx& in) {
      return row(in, 5, {[&](Ctx& x) { return dot(x, c, 6); },
                         [&](Ctx& x) { return oneLine(x, text, c, 11.5f, false).Layout(x); }});
    });
  };
}

Widget wsHint(const Icon* ic, std::string text, Color c) {
  std::optional<Icon> icon_copy;
  // The icon is copied because the widget may be laid out after the pointer's target is gone. A
  // null pointer leaves the optional empty, and the icon then takes no room.
  if (ic != nullptr) icon_copy = *ic;
  return [icon_copy, text = std::move(text), c](Ctx& ctx) {
    // Start alignment keeps the icon beside the first line when the text wraps onto several.
    return Flex{Axis::kHorizontal, Align::kStart}.Layout(
        ctx, {Rigid([&](Ctx& x) {
                if (!icon_copy) return Dims{};
                return Inset(x, Edges{1, 0, 0, 7}, [&](Ctx& y) { return iconBox(y, *icon_copy, 15, c); });
              }),
              Flexed(1, [&](Ctx& x) { return label(x, text, c, 12).Layout(x); })});
  };
}

Widget wsEmpty(std::string text) {
  return [text = std::move(text)](Ctx& ctx) {
    Ctx wide = fullWidth(ctx);
    return surface(wide, ctx.kit->p.Panel, 8, Edges::Sym(9, 11), [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      return wsHint(&iconInfo, text, in.kit->p.Muted)(in);
    });
  };
}

Widget wsCardTone(Color border, std::string title, Widget trailing, std::vector<Widget> body) {
  return [border, title = std::move(title), trailing = std::move(trailing), body = std::move(body)](Ctx& ctx) {
    Ctx wide = fullWidth(ctx);
    // The card's height is known once its content has been laid out, so the content is recorded
    // here and placed after both background rectangles.
    const Recording r = Record(wide, [&](Ctx& c) {
      return Inset(c, Edges{13, 14, 16, 16}, [&](Ctx& in) {
        in.cs.min.w = in.cs.max.w;
        std::vector<Widget> items;
        // A trailing widget alone is enough for a header. The empty title then still takes the
        // flexible share and keeps the widget at the right.
        if (!title.empty() || trailing) {
          items.push_back([&](Ctx& x) {
            x.cs.min.w = x.cs.max.w;
            return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                x, {Flexed(1,
                           [&](Ctx& y) {
                             y.cs.min.w = y.cs.max.w;
                             return medium(y, title, y.kit->p.Fg, 14).Layout(y);
                           }),
                    Rigid([&](Ctx& y) { return trailing ? trailing(y) : Dims{}; })});
          });
        }
        for (const Widget& b : body) {
          items.push_back([&b](Ctx& x) {
            x.cs.min.w = x.cs.max.w;
            // Entries of body must hold a callable: unlike the children of wsRow, an empty one is
            // not treated as a filler, and calling an empty std::function throws.
            return b(x);
          });
        }
        // The column's children get no minimum across; give each the full width.
        return column(in, 9, items);
      });
    });
    const float rad = float(ctx.Dp(kCardRadius));
    wide.ops->FillRect(Rect::Of({0, 0}, r.dims.size), border, rad);
    // Painted 1 px inside the border rectangle with a radius 1 px smaller, so that the visible rim
    // follows the corners evenly.
    wide.ops->FillRect(Rect{1, 1, float(r.dims.size.w - 1), float(r.dims.size.h - 1)}, ctx.kit->p.Card, rad - 1);
    Place(wide, r, {0, 0});
    return r.dims;
  };
}

Widget wsSegments(std::map<std::string, Clickable>& buttons, bool busy, std::string prefix,
                  std::vector<SegmentOption> options, std::string selected,
                  std::function<void(const std::string&)> onSelect) {
  // buttons is held by reference and must outlive the widget; the other arguments are owned by the
  // closure.
  return [&buttons, busy, prefix = std::move(prefix), options = std::move(options), selected = std::move(selected),
          onSelect = std::move(onSelect)](Ctx& ctx) {
    Ctx loose = ctx;
    loose.cs.min = {};
    const Palette& p = ctx.kit->p;
    return surface(loose, p.Panel, 10, Edges::All(3), [&](Ctx& in) {
      std::vector<Widget> segs;
      for (const SegmentOption& opt : options) {
        segs.push_back([&](Ctx& x) {
          // The first layout of an option creates its entry. std::map keeps the addresses of
          // existing entries when others are added, so each Clickable still serves as a focus tag.
          Clickable& click = buttons[prefix + opt.first];
          // The loop takes out all pending clicks, also while busy, so they are dropped and not
          // acted on later. onSelect runs in the middle of layout and must not erase entries of
          // buttons, as click is used again below.
          while (click.Clicked(x)) {
            if (!busy && onSelect) onSelect(opt.first);
          }
          // selected is the value given when the widget was built, so a click handled just above
          // shows once the caller builds the switch with the new identifier.
          const bool sel = opt.first == selected;
          return wsClickable(x, click, [&](Ctx& y) {
            const Color fill = sel ? p.Card2 : click.Hovered(y) ? p.Card : kNoColor;
            const Dims d = surface(y, fill, 7, Edges::Sym(5, 12), [&](Ctx& z) {
              return oneLine(z, opt.second, sel ? p.Fg : p.Muted, 12.5f, sel).Layout(z);
            });
            describe(y, &click, d.size,
                     {.role = Role::kButton, .name = opt.second, .states = uint16_t(sel ? kStateSelected : 0)});
            return d;
          });
        });
      }
      return row(in, 2, segs);
    });
  };
}

Widget wsStats(std::vector<Statistic> stats) {
  return [stats = std::move(stats)](Ctx& ctx) {
    if (stats.empty()) return Dims{};
    std::vector<FlexChild> kids;
    for (size_t i = 0; i < stats.size(); ++i) {
      if (i > 0) kids.push_back(Rigid(gapW(10)));
      // i is captured by value because the tiles are laid out after the loop has ended, when a
      // reference to it would dangle.
      kids.push_back(Flexed(1, [&, i](Ctx& c) {
        c.cs.min.w = c.cs.max.w;
        const Palette& p = c.kit->p;
        return surface(c, p.Panel, 8, Edges::Sym(8, 11), [&](Ctx& in) {
          in.cs.min.w = in.cs.max.w;
          return column(in, 3, {[&](Ctx& x) { return label(x, stats[i].first, p.Muted, 11.5f).Layout(x); },
                                [&](Ctx& x) { return medium(x, stats[i].second, p.Fg, 15).Layout(x); }});
        });
      }));
    }
    return Flex{Axis::kHorizontal, Align::kStart}.Layout(ctx, kids);
  };
}

Widget wsBar(double fraction, Color c) {
  return [fraction, c](Ctx& ctx) {
    const int W = ctx.cs.max.w;
    const int h = ctx.Dp(8);
    const float rad = float(h / 2);
    ctx.ops->FillRect(Rect::Of({0, 0}, Size{W, h}), ctx.kit->p.Line, rad);
    if (fraction > 0) {
      const double f = std::min(fraction, 1.0);
      // At least h wide, so that a small value still shows with round ends. With W = 200 and h =
      // 8, a fraction of 0.02 gives 4 px, raised to 8; 0.5 gives 100; 1.4 is capped to 1.0 and
      // gives 200.
      const int fw = std::max(h, int(f * W));
      ctx.ops->FillRect(Rect::Of({0, 0}, Size{fw, h}), c, rad);
    }
    const int over = ctx.Dp(3);
    const int mw = ctx.Dp(2);
    for (double mark : {0.7, 0.9}) {
      const int x = int(W * mark);
      // Drawn after the fill so the marks stay visible across it; for W = 200 they start at x =
      // 140 and 180. They reach 3 dp above and below the bar, which the returned height does not
      // include, so the surroundings must leave that room.
      ctx.ops->FillRect(Rect{float(x), float(-over), float(x + mw), float(h + over)}, ctx.kit->p.Muted);
    }
    return Dims{Size{W, h}};
  };
}

Widget wsLabelled(std::string caption, Widget w) {
  return [caption = std::move(caption), w = std::move(w)](Ctx& ctx) {
    return column(ctx, 5, {[&](Ctx& x) { return label(x, caption, x.kit->p.Muted, 12).Layout(x); },
                           [&](Ctx& x) { return w ? w(x) : Dims{}; }});
  };
}

// [SECTION] Panel buttons

Dims taskButton(Ctx& ctx, Clickable& click, const Icon* ic, std::string_view text, int tone, bool enabled) {
  // The blocked context is made here, so the caller need not prepare one as it must for
  // wsButtonBox.
  Ctx c = enabled ? ctx : ctx.Blocked();
  const Edges inset{7, 7, ic != nullptr ? 10.f : 13.f, 13};
  return panelFace(c, click, taskButtonFace(ctx.kit->p, tone), enabled, inset, [&](Ctx& x, Color fg) {
    const Widget lab = [&](Ctx& y) { return oneLine(y, text, fg, 13, true).Layout(y); };
    if (ic == nullptr) return lab(x);
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        x, {Rigid([&](Ctx& y) { return iconBox(y, *ic, 15, fg); }), Rigid(gapW(6)), Rigid(lab)});
  });
}

Dims taskIconButton(Ctx& ctx, hoverTip& tip, Clickable& click, const Icon& ic, std::string_view tipText,
                    bool enabled) {
  Ctx c = enabled ? ctx : ctx.Blocked();
  const Color col = enabled ? ctx.kit->p.Muted : fade(ctx.kit->p.Muted, kDisabledText);
  const Dims d = tip.Layout(c, desktopTip(tipText), [&](Ctx& x) {
    // The button shows no text of its own, so the tip's text is also its accessible name.
    return semantic(x, &click, {.role = Role::kButton, .name = std::string(tipText)},
                    [&](Ctx& s) { return clickable(s, click, iconBtnContent(click, ic, col)); });
  });
  // This button goes through clickable directly and not wsClickable, so it draws its own ring. The
  // test reads c, the context that is blocked when the button is disabled.
  if (!c.disabled && wsFocused(c, click)) wsFocusRing(c, d.size);
  return d;
}

Dims menuPillButton(Ctx& ctx, Clickable& click, const Icon& ic, std::string_view text,
                    std::string_view description, const Color* dotColor, bool open) {
  return wsClickable(ctx, click, [&](Ctx& c) {
    const Palette& p = c.kit->p;
    const Recording r = Record(c, [&](Ctx& c2) {
      return Inset(c2, Edges{7, 7, 10, 8}, [&](Ctx& in) {
        std::vector<FlexChild> kids;
        kids.push_back(Rigid([&](Ctx& x) { return iconBox(x, ic, 15, p.Link); }));
        kids.push_back(Rigid(gapW(6)));
        kids.push_back(Rigid([&](Ctx& x) { return oneLine(x, text, p.Fg, 13, true).Layout(x); }));
        if (dotColor != nullptr) {
          const Color dc = *dotColor;
          kids.push_back(Rigid(gapW(6)));
          kids.push_back(Rigid([dc](Ctx& x) { return dot(x, dc, 7); }));
        }
        kids.push_back(Rigid(gapW(5)));
        kids.push_back(
            Rigid([&](Ctx& x) { return iconBox(x, open ? iconChevronUp : iconChevronDown, 15, p.Muted); }));
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(in, kids);
      });
    });
    // An open menu keeps its pill highlighted wherever the pointer is. faceBackground reads just
    // the border and fill; the label colour was already set while recording.
    const ButtonFace f{p.Line, open || click.Hovered(c) ? p.Card2 : p.Card, p.Fg};
    faceBackground(c, r.dims.size, f);
    Place(c, r, {0, 0});
    // Described under the same tag as the click area, so these semantics replace its implicit ones
    // and the open state is exposed as expanded or collapsed.
    describe(c, &click, r.dims.size,
             {.role = Role::kButton, .name = std::string(text), .description = std::string(description),
              .states = uint16_t(open ? kStateExpanded : kStateCollapsed)});
    return r.dims;
  });
}

}  // namespace nolt::ui
