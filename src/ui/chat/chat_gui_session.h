// Desktop control sessions in the interface: the session card (in its
// dialogue and in the queue of requests), the dialogue header's status rows
// with their stop buttons, and the two starters of background work. The
// frame holds the core's read lock; the widget states belong to the frame.
#pragma once

#include <memory>
#include <string>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"

namespace nolt::core {
struct GUISession;
}

namespace nolt::ui {

class App;

// The widget state of one card or one header row, under the session key
// followed by "/chat", "/respond" or "/status".
struct guiSessionButtons {
  Clickable approve, reject, stop, retry, open, details;
  bool detailsOpen = false;
  hoverTip stopTip;
};

// What a card shows of a record at one moment.
struct guiSessionLook {
  bool current = false;
  bool mayDecide = false;
  enum class Tone { kGreen, kAmber, kMuted } tone = Tone::kMuted;
  std::string status;
  bool requestBlock = false;   // the explanation, scope, countdown and decisions
  bool unconfirmed = false;    // the note with "Проверить снова"
};
guiSessionLook guiSessionLookOf(const core::GUISession& s, bool current, int64_t now);
// The header row's text of a session.
std::string guiStatusText(const core::GUISession& s, bool current);

Dims guiSessionCard(App& a, Ctx& ctx, const core::GUISession& s, bool inQueue);
Dims guiSessionStatus(App& a, Ctx& ctx, const std::string& key);
// Starts the decision on a task, then asks for a redraw; the record carries
// what the user sees.
void guiDecision(App& a, const core::GUISession& s, const std::string& decision);
// Reloads the session's server on a task.
void guiRetry(App& a, const core::GUISession& s);

// Fills the dialogue's card and header hooks.
void WireGUISessions(App& app);

}  // namespace nolt::ui
