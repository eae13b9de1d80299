// A vertical list that lays out only the rows in view, anchored at its end:
// while it follows the end, the newest row stays at the bottom as rows grow
// and arrive; scrolled up, it keeps its first visible row (by identity) in
// place. Heights of rows seen are cached to size the scroll bar.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

struct endListState {
  bool followEnd = true;  // at the end, following new rows
  // The position while not following: the first visible row and the pixels
  // of it scrolled out above.
  std::string firstID;
  size_t first = 0;
  float offset = 0;
  // Heights in pixels by row identity, at width.
  std::unordered_map<std::string, int> heights;
  int width = 0;
  size_t laidOut = 0;  // rows laid out in the last frame (tests, benchmarks)
  int tag = 0;         // its address tags the wheel area
  // The scroll indicator: its address tags its area; a drag moves the list
  // by the pixels of content one pixel of the track stands for.
  int barTag = 0;
  bool dragging = false;
  float dragY = 0;
  float barRatio = 0;
  // The scroll bar's sums over the rows (known heights, their count, and
  // the heights above the first row), kept while the identities (by their
  // version), the first row and the heights stay.
  uint64_t heightsVersion = 0;  // moves when a height is noted anew
  uint64_t sumsIDs = 0, sumsHeights = 0;
  size_t sumsRows = 0, sumsFirst = 0, sumsKnown = 0;
  float sumsTotal = 0, sumsBefore = 0, sumsUnknownBefore = 0;

  // Back at the end, following.
  void toEnd() {
    followEnd = true;
    firstID.clear();
    first = 0;
    offset = 0;
  }
  // Forgets the cached heights (another dialogue).
  void forget() {
    heights.clear();
    ++heightsVersion;
  }
};

// Lays out the rows ids names (one identity per row, in order) through row;
// fills the constraints' maximum. The wheel over the list and a drag of its
// scroll indicator scroll it; scrolling down to the end makes it follow again.
// idsVersion, when not 0, moves whenever ids change: the scroll bar's sums
// are kept while it stays.
Dims endList(Ctx& ctx, endListState& st, std::span<const std::string> ids,
             const std::function<Dims(Ctx&, size_t)>& row, uint64_t idsVersion = 0);

}  // namespace nolt::ui
