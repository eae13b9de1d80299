// The state of the jump to the user's own last message and of the dialogue
// actions menu: one for the window, following the dialogue being viewed.
// Frame task only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_tooltip.h"

namespace nolt::ui {

// What the search found: the turn id and the item, neither when nothing.
struct OwnMessageResult {
  std::string turn;
  std::optional<Json> item;
  std::optional<Error> err;
};

// The found message held as a "user" row: the row points into turn and item.
struct FetchedOwnMessage;

struct OwnMessageState {
  Clickable moreBtn, jumpBtn;
  hoverTip tip;
  bool open = false;
  std::string thread;    // the dialogue the state belongs to
  int headerHeight = 0;  // px: the dialogue header's height in the last frame
  char menuTag = 0, buttonTag = 0, dismissTag = 0, readTag = 0;  // their addresses tag the areas
  bool allHistory = false;
  std::string highlightID;
  TimePoint highlightUntil{};
  std::shared_ptr<FetchedOwnMessage> fetched;
  std::shared_ptr<Chan<OwnMessageResult>> pending;  // set while a search runs
  CancelFunc cancel;
  bool searchedEmpty = false;
  // The menu item that holds the keyboard focus; the kit's focus request
  // lasts one frame, so the menu asks for it again every frame.
  const Clickable* focused = nullptr;
};

}  // namespace nolt::ui
