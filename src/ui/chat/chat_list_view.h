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
#include <vector>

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
  // The scroll bar's sums over the rows, for the identities of version
  // sumsIDs: the height each row is counted with (-1: not known), and trees
  // of partial sums (rows counted from 1) of those heights and of how many
  // are known. A frame updates only the rows whose identity or height
  // changed, each in log time, so its pass does not grow with the rows.
  uint64_t sumsIDs = 0;
  std::vector<int> sumsRow;
  std::vector<int64_t> sumsHeight;
  std::vector<int32_t> sumsCount;
  std::vector<size_t> noted;  // rows whose height was noted anew this frame
  size_t summed = 0;          // rows updated in the last frame (tests, benchmarks)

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
    sumsRow.clear();
    sumsHeight.clear();
    sumsCount.clear();
    noted.clear();
  }
};

// Lays out the rows ids names (one identity per row, in order) through row;
// fills the constraints' maximum. The wheel over the list and a drag of its
// scroll indicator scroll it; scrolling down to the end makes it follow again.
// idsVersion, when not 0, moves whenever ids change, and the first idsKept
// of ids are those of version st.sumsIDs: the scroll bar's sums over them
// are kept.
Dims endList(Ctx& ctx, endListState& st, std::span<const std::string> ids,
             const std::function<Dims(Ctx&, size_t)>& row, uint64_t idsVersion = 0, size_t idsKept = 0);

}  // namespace nolt::ui
