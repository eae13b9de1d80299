// Tooltips and hover hints that never stay up longer than 3 seconds; each
// schedules one redraw for the moment it must change, so an idle window with
// a tip open draws no extra frames.
#pragma once

#include <chrono>
#include <string>

#include "base/clock.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tip_area.h"

namespace nolt::ui {

// How long a tip or hint stays up at most.
inline constexpr Duration kTipLimit = std::chrono::seconds(3);

// The look of a tip: the desktop tooltip style with its text.
struct TipStyle {
  std::string text;
  // Placed above the widget where it fits: for a widget that opens something
  // below itself, which a tip below would cover.
  bool above = false;
  // Draws the tip at the given opacity (0..1).
  Dims Layout(Ctx& ctx, float alpha) const;
};
// The desktop tooltip style with a text.
TipStyle desktopTip(std::string_view text);

struct hoverTip {
  TipArea area;       // hover delay, fades; its address tags the hover area
  TimePoint shownAt{};  // first seen appearing or visible; zero when not shown

  // Lays out the content inside the tooltip area with the tip and applies
  // the 3-second limit. The tip goes below the content (above when the style
  // asks and it fits, or when below does not fit) and is kept inside the
  // window. Returns the content's dimensions.
  Dims Layout(Ctx& ctx, const TipStyle& tip, const Widget& content);

  // The limit: a tip shown for 3 s starts its fade; one whose fade is over
  // as well (a late frame) disappears at once.
  void expire(TimePoint now);
  // Notes when the tip was first seen and asks for the redraw that ends it.
  void track(Ctx& ctx);
  // Draws the tip, deferred, beside content of the given size.
  void placeTip(Ctx& ctx, const TipStyle& tip, float alpha, Size content);
};

struct hoverReveal {
  TimePoint since{};  // start of the current hover; zero when not hovered

  // True for the first 3 s of a hover, then false until the hover ends and
  // begins again.
  bool Visible(bool hovered, Ctx& ctx);
};

}  // namespace nolt::ui
