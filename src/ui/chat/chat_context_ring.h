// The context indicator of the composer's selector row: how full the
// model's context window was at the dialogue's last request, as a ring and
// a short text in a pill, with the details in its tip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

class App;

// A token count: an integer, or a number without a fraction, in 0..2^53-1.
std::optional<int64_t> workspaceCount(const Json& v);
// A count written compactly: "1,5 тыс.", "2 млн", plain digits below 1000.
std::string workspaceNumber(int64_t n);
// The share of the window the last request used, at most 1; none without a
// positive window or a valid count.
std::optional<double> ContextFraction(const ContextUsage& usage);

struct ContextIndicatorText {
  std::string label;  // the pill's short text
  std::string tip;    // the tip's lines joined with "\n"
  std::optional<double> fraction;
  bool shown = false;
};
ContextIndicatorText contextIndicatorText(const std::optional<ContextUsage>& usage);

// The arc's colour for a fraction: Red above 0.9, Amber from 0.7, else Accent.
Color contextRingColor(const Palette& p, double fraction);
// The ring: a Line track of size dp and the used share from the top, clockwise.
Dims contextRing(Ctx& ctx, float size_dp, double fraction);
// Opens the context section on a click of the last frame, then lays the
// pill out (with its 8 dp left gap), or nothing without a usage report.
// Frame code.
Dims contextIndicator(App& app, Ctx& ctx, const std::string& key);

}  // namespace nolt::ui
