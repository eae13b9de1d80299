// Executor approval cards: the request card with its countdown, hidden-
// character warning, scope box and three decisions; the expired card; the
// outcome card that opens on the full operation and, for a SYSTEM PowerShell
// job, its output and the revoke icon; the auto-run card. One record per
// approval, shared by its dialogue card and its queue card. Also the places
// of a dialogue's cards among its turn items.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "remote/executor/executor_records.h"
#include "ui/chat/chat_rows.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/ui_theme.h"

namespace nolt::core {
struct ExecutorApproval;
struct SystemPowerShellResult;
struct GUISession;
}

namespace nolt::ui {

class App;

// The interface state of one approval card. Clickables and the open flags
// belong to the frame; the other fields are shared with the decision and
// revocation tasks under App::mu.
struct execApprovalButtons {
  Clickable approve, always, reject, open, details, full, outcome, revoke, revokeYes, revokeNo;
  bool detailsOpen = false;
  bool fullOpen = false;
  bool outcomeOpen = false;
  hoverTip outcomeTip;  // the outcome toggle's tip
  hoverTip revokeTip;   // the SYSTEM revoke icon's tip
  // The loaded SYSTEM PowerShell result: the server, generation, job and job
  // revision it belongs to, its text or the load's error.
  std::string systemResultKey;
  std::string systemResultText;
  std::string systemResultError;
  bool systemResultLoading = false;
  bool busy = false;
  bool busyAlways = false;
  bool alwaysUnknown = false;  // an "approve always" ended unconfirmed; only reject stays
  std::string err;
  bool revokeAsk = false;
  bool revokeBusy = false;
  bool revokeDone = false;
  std::string revokeErr;
};

// A monospaced text in a panel box; maxLines 0 for no limit.
Widget execMonoBox(std::string text, int maxLines);
// The words of a command flowing like text in a panel box, the word at
// marked (none when out of range) in Amber and bold.
Dims execCommandFlow(Ctx& ctx, const std::vector<std::string>& words, size_t marked);

// A card sized by its content with a 3 dp stripe in accent on its left edge.
Dims accentCard(Ctx& ctx, Color accent, const Widget& content);
// A card button; a disabled one takes no input and is drawn flat.
Dims execButton(Ctx& ctx, Clickable& click, const std::string& text, bool primary, bool enabled);

// Draws the approval in its current form and takes this frame's clicks. The
// caller holds the core's read lock.
Dims executorApprovalCard(App& a, Ctx& ctx, const core::ExecutorApproval& approval, bool inQueue);
// Starts a decision on a task unless one runs; after an unconfirmed "approve
// always" only a rejection is sent.
void decideExecutorApproval(App& a, const core::ExecutorApproval& approval, const std::string& decision);

// The five lines behind a card's details link: job and request revision,
// executor, creation and expiry times (local), request hash, operation.
std::string executorApprovalDetails(const core::ExecutorApproval& approval);
// The status of a job run by a permanent rule, and its colour.
struct execStatus {
  std::string text;
  Color color;
};
execStatus execAutoStatus(const Palette& p, const executor::Job& job);
// The local time of day as HH:MM; empty for 0 or less.
std::string execClock(int64_t unix_seconds);
// What a loaded SYSTEM PowerShell result shows: exit code and flags on one
// line, then stdout and stderr (shown safely).
std::string systemPowerShellResultText(const core::SystemPowerShellResult& r);

// Drops the records of approvals the store no longer holds, except those a
// task still works on and those of an unconfirmed "approve always". The
// caller holds the core's read lock.
void pruneExecApprovalButtons(App& a);

// The words of a command line: quotes and backslash escapes as a shell reads
// them, words ended by white space and by & ( ) ; | < >; never an empty word.
std::vector<std::string> executorCommandTokens(std::string_view text);

// The anchor of every approval among the kept turns: after the command item
// that carries its operation id, else at its creation time.
anchorMap<core::ExecutorApproval> executorTimelineBefore(const std::vector<const Json*>& turns,
                                                         const std::vector<const core::ExecutorApproval*>& approvals);

// The anchor of every desktop control session: at its creation time.
anchorMap<core::GUISession> guiTimelineBefore(const std::vector<const Json*>& turns,
                                             const std::vector<std::shared_ptr<const core::GUISession>>& sessions);

// Fills the dialogue rows' and the queue's executor hooks from the core.
void WireExecutorCards(App& app);

}  // namespace nolt::ui
