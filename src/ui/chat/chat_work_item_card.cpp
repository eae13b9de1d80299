// The drawing of work-item cards and of the information divider.
#include <algorithm>

#include "ui/chat/chat_work_items.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

constexpr float kCardIndent = 26;
constexpr float kCardMax = 760;

// Takes up a square of dp units turned into pixels; the size returned is that square, whatever
// DrawIcon reports.
Dims iconBox(Ctx& ctx, const Icon& icon, float dp, Color c) {
  const int side = ctx.Dp(dp);
  Ctx x = ctx.With(Constraints::Exact({side, side}));
  DrawIcon(x, icon, side, c);
  return Dims{{side, side}};
}

}  // namespace

Dims workItemCard(App& app, Ctx& ctx, const std::string& id, Clickable& toggle, bool open, const workItemView& v) {
  const bool content = !v.err.empty() || !v.sections.empty() || !v.text.empty();
  // A chevron and a click area need both an expandable item and something to show. A "sleep" item
  // is never expandable, and a card with only a title and a status stays a plain line.
  const bool openable = v.expandable && content;
  // A stored open state has no effect on a card that has nothing to open.
  const bool shown = openable && open;
  const Palette& p = ctx.kit->p;
  Widget card = [&](Ctx& c) {
    Ctx full = c;
    // The least width is raised to the greatest, so the card fills its line even when its title is
    // short.
    full.cs.min.w = full.cs.max.w;
    return surface(full, p.Panel, 8, Edges{8, 8, 10, 10}, [&](Ctx& x) {
      std::vector<Widget> parts;
      parts.push_back([&](Ctx& y) {
        std::vector<FlexChild> head = {Rigid([&](Ctx& z) { return iconBox(z, v.icon, 14, p.Muted); }),
                                       Rigid([&](Ctx& z) { return Spacer(z, 8, 0); }),
                                       Flexed(1, [&](Ctx& z) {
                                         LabelStyle l = label(z, v.title, p.Muted, 12);
                                         l.maxLines = 1;
                                         return l.Layout(z);
                                       })};
        if (!v.status.empty()) {
          head.push_back(Rigid([&](Ctx& z) { return Spacer(z, 8, 0); }));
          head.push_back(Rigid([&](Ctx& z) { return label(z, v.status, v.failed ? p.Red : p.Muted, 12).Layout(z); }));
        }
        if (openable) {
          head.push_back(Rigid([&](Ctx& z) { return Spacer(z, 6, 0); }));
          head.push_back(
              Rigid([&](Ctx& z) { return iconBox(z, shown ? iconChevronDown : iconChevronRight, 14, p.Muted); }));
        }
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(y, head);
      });
      if (shown) {
        if (!v.err.empty()) {
          parts.push_back([&](Ctx& y) {
            return Inset(y, Edges{6, 0, 0, 0}, [&](Ctx& z) { return label(z, v.err, p.Red, 12).Layout(z); });
          });
        }
        // The widgets hold references to s, v and id. That works because column below lays them
        // out before this call returns.
        for (const itemSection& s : v.sections) {
          parts.push_back([&](Ctx& y) {
            return Inset(y, Edges{8, 0, 0, 0}, [&](Ctx& z) {
              std::vector<Widget> sec;
              if (!s.label.empty()) {
                sec.push_back([&](Ctx& q) {
                  return Inset(q, Edges{0, 3, 0, 0}, [&](Ctx& r) { return label(r, s.label, p.Muted, 11).Layout(r); });
                });
              }
              // prettyJSON stops writing on the strength of this same cut by kSectionLines. A
              // section that showed more lines would run out of text early.
              sec.push_back([&](Ctx& q) { return mono(q, headLines(s.body, kSectionLines), p.Fg).Layout(q); });
              return column(z, 0, sec);
            });
          });
        }
        if (!v.text.empty()) {
          parts.push_back([&](Ctx& y) {
            return Inset(y, Edges{6, 0, 0, 0}, [&](Ctx& z) {
              // The prefix keeps this key apart from a text laid out under the bare item id.
              // Without a markdown view the text is drawn as a plain label.
              if (app.md) return app.md->Layout(z, "work-item:" + id, v.text, p.Fg);
              return label(z, v.text, p.Fg, 14).Layout(z);
            });
          });
        }
      }
      return column(x, 0, parts);
    });
  };
  return Inset(ctx, Edges{0, 0, kCardIndent, 0}, [&](Ctx& c) {
    Ctx w = c;
    w.cs.max.w = std::min(w.cs.max.w, c.Dp(kCardMax));
    // Keeps the least width within the new limit: with 760 pixels as the cap, a minimum of 900
    // comes down to 760.
    w.cs.min.w = std::min(w.cs.min.w, w.cs.max.w);
    if (!openable) return card(w);
    // The whole card opens and closes; no hand pointer over it.
    const Recording r = Record(w, card);
    // The card is recorded first because the click area needs its final size.
    Place(w, r, {0, 0});
    // In a disabled context the area is still added, but marked as disabled.
    w.ops->AddArea(Rect::Of({0, 0}, r.dims.size), &toggle, uint8_t(w.disabled ? kAreaDisabled : 0));
    return r.dims;
  });
}

// The two rules have equal weight, so they share the width left by the text and keep it centred.
Dims infoDivider(Ctx& ctx, std::string_view text) {
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges{4, 4, 0, 0}, [&](Ctx& c) {
    Ctx full = c;
    full.cs.min.w = full.cs.max.w;
    auto rule = [&p](Ctx& x) {
      const int w = x.cs.max.w;
      // The line is one pixel high at every scale, as the height does not go through Dp.
      x.ops->FillRect(Rect{0, 0, float(w), 1}, p.Line);
      return Dims{{w, 1}};
    };
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        full, {Flexed(1, rule), Rigid([&](Ctx& x) { return Spacer(x, 10, 0); }),
               Rigid([&](Ctx& x) { return label(x, text, p.Muted, 12).Layout(x); }),
               Rigid([&](Ctx& x) { return Spacer(x, 10, 0); }), Flexed(1, rule)});
  });
}

}  // namespace nolt::ui
