// The approvals mode of a dialogue on the interface side: a per-dialogue
// state machine that reads the mode from the agent once per connection,
// follows its expiry, retries a failed read after 5 s, serialises changes and
// drops results of an older connection; and the amber indicator of the
// composer while the mode is not "ask" or is uncertain.
//
// All maps are keyed by dialogue key and guarded by App::mu. Lock order as
// everywhere: Core::Mu before App::mu; approvalsGeneration takes Core::Mu and
// is never called with App::mu held.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "core/core.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

enum ApprovalsState : int {
  kApprovalsUnknown = 0,     // never read, or the last read failed
  kApprovalsLoading = 1,     // first read running
  kApprovalsAsk = 2,
  kApprovalsAuto = 3,
  kApprovalsTooOld = 4,      // the agent lacks the approvals methods
  kApprovalsUncertain = 5,   // must be read again
  kApprovalsReloading = 6,   // read running after uncertainty
  kApprovalsFull = 7,
};

inline constexpr std::string_view kApprovalsNotLoaded = "режим подтверждений ещё не загружен";
inline constexpr std::string_view kApprovalsBusy = "изменение уже применяется";
inline constexpr std::string_view kApprovalsRecheck = "соединение изменилось: проверяем режим на сервере";
inline constexpr Duration kApprovalsRetry = std::chrono::seconds(5);

// Guarded by App::mu (the state itself is App::approvals).
struct ApprovalsModes {
  std::map<std::string, core::DialogueAccessSnapshot> snapshots;
  std::map<std::string, uint64_t> revision;
  std::map<std::string, bool> pending;
  std::map<std::string, TimePoint> retry;
};

// Any thread without App::mu; takes Core::Mu for reading. The connection
// generation of the key's server, 0 without a runtime entry.
int64_t approvalsGeneration(App& app, const std::string& key);
// Takes App::mu. The state after the expiry check.
int approvalsState(App& app, const std::string& key);
// Takes App::mu. A failed read waits for its retry time.
bool approvalsRetrying(App& app, const std::string& key);
// Caller holds App::mu: stores a snapshot, sets the state from its mode and
// arms a redraw at its expiry.
void applyApprovalsLocked(App& app, const std::string& key, const core::DialogueAccessSnapshot& snap);
// Starts a read when one is due (state unknown or uncertain, no retry
// waiting); a snapshot of another generation turns the state uncertain first.
void ensureApprovalsGeneration(App& app, const std::string& key, bool online, int64_t generation);
// Frame code, caller holds Core::Mu: ensureApprovalsGeneration with the
// server's current generation.
void ensureApprovalsLocked(App& app, const std::string& key, bool online);
// Forces a fresh read (after the user allowed a request for the dialogue).
void markApprovalsUncertain(App& app, const std::string& key);
// Changes the mode on the agent; blocks until it answers, so callers run it
// on a background task.
Status setApprovalsMode(App& app, const std::string& key, const std::string& mode);
// The indicator's click: the workspace panel's "context" section.
void openApprovalsSettings(App& app, const std::string& key);
// The indicator of the dialogue, or nothing (states other than 3, 5, 6, 7).
Dims approvalsIndicator(App& app, Ctx& ctx, const core::Thread& t);

}  // namespace nolt::ui
