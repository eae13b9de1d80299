// The revision counter orders everything here: each start of a read, each
// start of a change and each forced uncertainty raises it under App::mu, and
// only the holder of the latest value applies its result. A change that a
// newer revision overtook clears its pending mark, so later changes are not
// refused as "already applying" until the mode expires.
#include "ui/chat/chat_approvals.h"

#include <mutex>
#include <shared_mutex>

#include "core/live/live_events.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {

namespace {

constexpr float kCorner = 10;
constexpr uint8_t kOutlineAlpha = 150;

int64_t unixNow(App& app) {
  return std::chrono::duration_cast<std::chrono::seconds>(app.clock().Now().time_since_epoch()).count();
}

ApprovalsModes& modes(App& app) { return chatState(app).approvalsModes; }

// Caller holds App::mu: forgets what was read and asks for a new read.
void forgetLocked(App& app, const std::string& key) {
  // The raised revision makes a read or change still under way drop its result, and
  // kApprovalsUncertain lets the next ensureApprovalsGeneration start a read.
  ApprovalsModes& m = modes(app);
  m.snapshots.erase(key);
  m.retry.erase(key);
  m.pending.erase(key);
  app.approvals[key] = kApprovalsUncertain;
  m.revision[key] += 1;
}

// Caller holds App::mu.
int stateLocked(App& app, const std::string& key) {
  ApprovalsModes& m = modes(app);
  // Looking at the state can change it. With ExpiresAt 1000, second 999 keeps the mode and second
  // 1000 forgets it; a value of 0 or less never expires.
  if (auto it = m.snapshots.find(key); it != m.snapshots.end() && it->second.ExpiresAt > 0 &&
                                       unixNow(app) >= it->second.ExpiresAt) {
    forgetLocked(app, key);
  }
  auto it = app.approvals.find(key);
  return it == app.approvals.end() ? kApprovalsUnknown : it->second;
}

// Expiry and retry times are noticed only when something asks for the state, so a redraw is
// scheduled for the moment they pass.
void redrawAfter(App& app, Duration d) {
  (void)app.clock().AfterFunc(d, [&app] { app.Invalidate(); });
}

void readTask(App& app, const std::string& key, uint64_t revision, int64_t generation, int before) {
  const auto [server_id, thread_id] = core::SplitKey(key);
  auto snap = app.core.DialogueAccess(std::string(server_id), std::string(thread_id));
  // Read before app.mu is taken: it locks core.Mu, and ensureApprovalsLocked takes app.mu while
  // its caller holds core.Mu, so the opposite order here could deadlock.
  const int64_t now_generation = approvalsGeneration(app, key);
  {
    std::lock_guard lock(app.mu);
    ApprovalsModes& m = modes(app);
    if (m.revision[key] != revision) return;  // a newer read, a change or a forced uncertainty owns the state
    // The answer belongs to an earlier Generation of the host, so it is dropped and a new read
    // becomes possible.
    if (now_generation != generation) {
      forgetLocked(app, key);
    } else {
      m.retry.erase(key);
      if (!snap && snap.error().Message() == core::kAccessUnsupported) {
        // No retry is set, and this state starts no read in ensureApprovalsGeneration, so nothing
        // is read again until the host's Generation changes or the key is marked uncertain.
        app.approvals[key] = kApprovalsTooOld;
      } else if (!snap) {
        // before is kApprovalsUnknown or kApprovalsUncertain, the two states that allow a read, so
        // the key can be read again once the retry time passes.
        app.approvals[key] = before;
        m.retry[key] = app.clock().Now() + kApprovalsRetry;
        redrawAfter(app, kApprovalsRetry);
      } else {
        applyApprovalsLocked(app, key, *snap);
      }
    }
  }
  app.Invalidate();
}

}  // namespace

// Locks core.Mu itself, so callers must not hold it. An unknown or null host gives 0.
int64_t approvalsGeneration(App& app, const std::string& key) {
  const auto [server_id, thread_id] = core::SplitKey(key);
  std::shared_lock lock(app.core.Mu);
  auto it = app.core.hosts.find(std::string(server_id));
  return it == app.core.hosts.end() || !it->second ? 0 : it->second->Generation;
}

int approvalsState(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  return stateLocked(app, key);
}

bool approvalsRetrying(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  auto it = modes(app).retry.find(key);
  return it != modes(app).retry.end() && it->second > app.clock().Now();
}

void applyApprovalsLocked(App& app, const std::string& key, const core::DialogueAccessSnapshot& snap) {
  modes(app).snapshots[key] = snap;
  if (snap.ExpiresAt > 0) {
    // With ExpiresAt 1060 at second 1000 a redraw comes after 60 seconds, and stateLocked then
    // finds the mode expired.
    const int64_t left = snap.ExpiresAt - unixNow(app);
    if (left > 0) redrawAfter(app, std::chrono::seconds(left));
  }
  // A mode other than auto or full counts as asking.
  app.approvals[key] = snap.Mode == "auto" ? kApprovalsAuto : snap.Mode == "full" ? kApprovalsFull : kApprovalsAsk;
}

void ensureApprovalsGeneration(App& app, const std::string& key, bool online, int64_t generation) {
  if (!online) return;
  uint64_t revision = 0;
  int before = 0;
  {
    std::lock_guard lock(app.mu);
    ApprovalsModes& m = modes(app);
    (void)stateLocked(app, key);
    if (auto it = m.snapshots.find(key); it != m.snapshots.end() && it->second.Generation != generation) {
      forgetLocked(app, key);
    }
    // Read again, since forgetLocked may just have turned a settled state into
    // kApprovalsUncertain.
    before = stateLocked(app, key);
    // Loading and reloading stop here too, so repeated calls start one read, not one each.
    if (before != kApprovalsUnknown && before != kApprovalsUncertain) return;
    if (auto it = m.retry.find(key); it != m.retry.end() && it->second > app.clock().Now()) return;
    // Records the Generation the read runs for: calls with the same one leave it alone, and a
    // different one forgets it and starts over.
    core::DialogueAccessSnapshot placeholder;
    placeholder.Generation = generation;
    m.snapshots[key] = placeholder;
    app.approvals[key] = before == kApprovalsUncertain ? kApprovalsReloading : kApprovalsLoading;
    revision = ++m.revision[key];
  }
  // Run as a task because the caller may hold core.Mu, which readTask locks through
  // approvalsGeneration.
  app.Go([&app, key, revision, generation, before] { readTask(app, key, revision, generation, before); });
}

void ensureApprovalsLocked(App& app, const std::string& key, bool online) {
  // Call with core.Mu held: the lookup is repeated here because approvalsGeneration would lock it
  // again.
  const auto [server_id, thread_id] = core::SplitKey(key);
  int64_t generation = 0;
  if (auto it = app.core.hosts.find(std::string(server_id)); it != app.core.hosts.end() && it->second) {
    generation = it->second->Generation;
  }
  ensureApprovalsGeneration(app, key, online, generation);
}

void markApprovalsUncertain(App& app, const std::string& key) {
  {
    std::lock_guard lock(app.mu);
    app.approvals[key] = kApprovalsUncertain;
    // A retry time still ahead would make the call below return without a read.
    modes(app).retry.erase(key);
  }
  app.Invalidate();
  ensureApprovalsGeneration(app, key, true, approvalsGeneration(app, key));
}

Status setApprovalsMode(App& app, const std::string& key, const std::string& mode) {
  uint64_t revision = 0;
  {
    std::lock_guard lock(app.mu);
    // stateLocked runs first, so a mode that has just expired is refused as not loaded.
    const int state = stateLocked(app, key);
    if (state != kApprovalsAsk && state != kApprovalsAuto && state != kApprovalsFull) {
      return Fail(std::string(kApprovalsNotLoaded));
    }
    ApprovalsModes& m = modes(app);
    if (m.pending[key]) return Fail(std::string(kApprovalsBusy));
    m.pending[key] = true;
    revision = ++m.revision[key];
  }
  app.Invalidate();
  const auto [server_id, thread_id] = core::SplitKey(key);
  // The change rests on the mode as the agent reports it now.
  auto set = app.core.DialogueAccess(std::string(server_id), std::string(thread_id));
  // If the read failed, its error stays in set and no change is sent.
  if (set) set = app.core.setDialogueAccess(std::string(server_id), std::string(thread_id), mode, *set);
  const int64_t now_generation = approvalsGeneration(app, key);
  Status out = Ok();
  {
    std::lock_guard lock(app.mu);
    ApprovalsModes& m = modes(app);
    if (m.revision[key] != revision) {
      m.pending.erase(key);  // overtaken: the mark must not outlive its change
      return Fail(std::string(kApprovalsRecheck));
    }
    m.pending.erase(key);
    if (!set || now_generation != set->Generation) {
      // A failed change may still have reached the agent, so the old mode is not restored; the
      // call after the lock reads it anew.
      app.approvals[key] = kApprovalsUncertain;
      m.retry.erase(key);
      out = set ? Fail(std::string(kApprovalsRecheck)) : Fail(set.error());
    } else {
      applyApprovalsLocked(app, key, *set);
    }
  }
  app.Invalidate();
  if (!out) ensureApprovalsGeneration(app, key, true, approvalsGeneration(app, key));
  return out;
}

void openApprovalsSettings(App& app, const std::string& key) {
  openWorkspace(app, "context", key);
  // The form may be absent or belong to another key, and then it is left as it is.
  if (app.workspace.form && app.workspace.form->key == key) app.workspace.form->scrollTo = "approvals";
}

Dims approvalsIndicator(App& app, Ctx& ctx, const core::Thread& t) {
  const int state = approvalsState(app, t.Key());
  const Icon* icon = nullptr;
  std::string_view text;
  switch (state) {
    case kApprovalsAuto:
      icon = &iconShieldCheck;
      text = "Автоподтверждение";
      break;
    case kApprovalsFull:
      icon = &iconWarning;
      text = "Полный доступ";
      break;
    case kApprovalsUncertain:
    case kApprovalsReloading:
      icon = &iconWarning;
      text = "Разрешения: неизвестно";
      break;
    default:
      // Asking, unknown, loading and too old draw nothing.
      return Dims{};
  }
  ChatState& st = chatState(app);
  Semantics sem{.role = Role::kButton, .name = std::string(text) + " — открыть «Контекст и режим»"};
  return semantic(ctx, &st.approvalsBtn, std::move(sem), [&](Ctx& sc) { return wsClickable(sc, st.approvalsBtn, [&](Ctx& c) {
    const Palette& p = c.kit->p;
    // Recorded first, because the frame below needs the size of the content and must be drawn
    // under it.
    const Recording r = Record(c, [&](Ctx& x) {
      return Inset(x, Edges{4, 4, 8, 10}, [&](Ctx& y) {
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
            y, {Rigid([&](Ctx& z) {
                  const int side = z.Dp(15);
                  DrawIcon(z, *icon, side, p.Amber);
                  return Dims{{side, side}};
                }),
                Rigid([](Ctx& z) { return Spacer(z, 6, 0); }),
                Rigid([&](Ctx& z) { return medium(z, text, p.Amber, 12.5f).Layout(z); })});
      });
    });
    const Size sz = r.dims.size;
    const float radius = float(c.Dp(kCorner));
    // The amber sheet is covered by one a pixel smaller on each side, which leaves a one-pixel
    // outline. An opaque Amber (255) gives alpha 150, and 128 gives 75.
    c.ops->FillRect(Rect::Of({0, 0}, sz), p.Amber.WithAlpha(uint8_t(unsigned(p.Amber.a) * kOutlineAlpha / 255)), radius);
    c.ops->FillRect(Rect{1, 1, float(sz.w - 1), float(sz.h - 1)}, st.approvalsBtn.Hovered(c) ? p.Card2 : p.Panel,
                    std::max(0.f, radius - 1));
    Place(c, r, {0, 0});
    return r.dims;
  }); });
}

}  // namespace nolt::ui
