// The work timeline: a turn's runs of work items folded into one card that
// counts them and, while the agent works, shows a pulse, the elapsed time
// and the current stage; unfolded, a header over one row per stage hung on
// a rail, each stage opening to its details and its own tool rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/timer.h"
#include "ui/chat/chat_rows.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// Widest timeline row (dp).
inline constexpr float kTimelineMaxDp = 786;

// "3 этапа · 1 действие", "4 действия".
std::string workCounts(const workSummary& s);
// Time since started (Unix seconds) at now: "59 с", "1 мин 00 с",
// "1 ч 00 мин"; empty when started is 0 or below.
std::string elapsedLabel(int64_t started, TimePoint now);
// The lines of a reasoning summary after its title line, trimmed.
std::string stageDetails(std::string_view text);

// Flips the fold of the row's group on a click of its button.
void toggleWork(App& a, Ctx& ctx, const chatRow& row);
// The header of an unfolded group, its folded card, a stage row, and a tool
// row inside a stage.
Dims workHeader(App& a, Ctx& ctx, const chatRow& row);
Dims workFolded(App& a, Ctx& ctx, const chatRow& row);
Dims stageRow(App& a, Ctx& ctx, const chatRow& row);
Dims stageTool(App& a, Ctx& ctx, const chatRow& row);
// The rail beside content laid out 26 dp in, with or without a stage dot.
Dims timelineRail(Ctx& ctx, bool dot, bool active, const Widget& content);
// The animated marks of an active folded card.
Dims pulseDot(Ctx& ctx);
Dims progressStripe(Ctx& ctx);

}  // namespace nolt::ui
