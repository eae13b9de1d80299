// Popovers: a panel opened from a button that closes on a second press of
// the button, on a press anywhere outside it, or when the dialogue it was
// opened for is no longer selected. Outside presses are seen in two steps:
// track registers a window-wide pass-through area after the layout, and
// handle reads what reached it in the next frame before the layout.
#pragma once

#include <span>
#include <string>

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

// Its tags are the addresses of the int members; the numbers mean nothing.
struct popover {
  bool open = false;
  std::string key;  // dialogue key it was opened for
  int inside = 0;   // presses on the panel's content
  int anchor = 0;   // presses on the button that opens it
  int dismiss = 0;  // presses anywhere in the window
  int block = 0;    // presses on the panel's background, which stop there

  // Closes when open for the same key, else opens for the key.
  void toggle(const std::string& k) {
    if (open && key == k) {
      open = false;
    } else {
      open = true;
      key = k;
    }
  }
  void close() { open = false; }

  // Before the layout: drains this frame's presses and closes the popover
  // when it belongs to another key, or when a press landed outside it (a
  // press on the opening button counts as inside: the button's toggle decides).
  void handle(const std::string& k, Ctx& ctx);
  // After the layout, while open: a window-wide area above everything drawn
  // so far that reports presses under dismiss and passes them on.
  void track(Ctx& ctx);
};

// Draws the panel of an open popover: the content inset 12 dp, a two-pass
// shadow, a 1 px Line border around a Panel body with 12 dp corners; presses
// on the background stop at the panel. Returns the panel's size.
Dims popoverPanel(Ctx& ctx, popover& pop, const Widget& content);

// The per-frame closing rules of a set of popovers: handle for each with the
// selected dialogue's key, then all close unless allowed (no task or
// workspace form, no new-task pane, no image viewer, the "chats" screen).
void handlePopovers(std::span<popover* const> pops, const std::string& selected, bool allowed, Ctx& ctx);

}  // namespace nolt::ui
