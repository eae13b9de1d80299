// Widgets laid out once and placed later, and widgets flowed into lines.
#pragma once

#include <span>

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

// A widget laid out into a recording, with the size it reported.
struct recorded {
  Recording rec;
  Dims dims;
  // Adds the recording here, shifted by at (pixels).
  void Place(Ctx& ctx, Point at) const;
};

// Lays the widget out with the minimum constraints at zero and the maximum
// unchanged, into a recording.
recorded recordWidget(Ctx& ctx, const Widget& w);

// Flows the widgets into lines of the available width, gap dp apart both
// ways; a widget wider than a line stands alone at its start, not shrunk.
// Returns the available width by the height of the block.
Dims wrapRow(Ctx& ctx, float gap_dp, std::span<const Widget> widgets);

}  // namespace nolt::ui
