// Painting primitives of the drawing kit.
#pragma once

#include "ui/kit/kit_layout.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

// A rectangle from the origin to the minimum constraint size.
void fill(Ctx& ctx, Color c);
// A rectangle of size px at the origin with all corners rounded by radius px.
void fillRounded(Ctx& ctx, Size size, Color c, float radius);
// A rule 1 px high across the maximum width.
Dims hline(Ctx& ctx, Color c);
// A rule 1 px wide down the maximum height.
Dims vline(Ctx& ctx, Color c);
// A filled circle whose bounding square is the diameter (dp).
Dims dot(Ctx& ctx, Color c, float diameter);
// A widget of that width (dp) and no height.
Widget spacerW(float width);
// A straight stroke 1.5 dp wide (rounded to whole pixels) between two points in px.
void strokeLine(Ctx& ctx, Color c, Point from, Point to);
// The closed outline of a rectangle in whole px, stroke 1.5 dp wide rounded.
void strokeRect(Ctx& ctx, Color c, Rect r);
// A rounded outline of width px just inside a box of size px, corners of radius px.
void roundedOutline(Ctx& ctx, Size size, Color c, float width, float radius);
// The width of the kit's strokes in px at this metric.
int StrokeWidth(const Ctx& ctx);

// A spinner's angle at now (radians, one turn every turn_ms, moving in steps
// of step_ms) and the time of its next step, when the next frame is due.
struct SpinnerPhase {
  float theta = 0;
  TimePoint next;
};
SpinnerPhase SpinnerPhaseAt(TimePoint now, int64_t turn_ms, int64_t step_ms);
// The kit's spinners: one turn in 900 ms, in 15 steps of 60 ms, so a visible
// spinner asks for about 17 frames a second rather than for every frame.
inline constexpr int64_t kSpinnerTurnMs = 900;
inline constexpr int64_t kSpinnerStepMs = 60;

}  // namespace nolt::ui
