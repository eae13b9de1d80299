#include "core/core.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "base/task.h"
#include "core/core_log.h"
#include "platform/heap.h"
#include "platform/local_time.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// Least time from one start of the change callback to the next while changes
// keep coming: a stream of events then wakes the callback (which reads the
// model under Mu) a few hundred times a second, not once per event. Well
// under one frame, so nothing on screen waits for it.
constexpr auto kChangeSpacing = std::chrono::milliseconds(4);
// A save of the read marks of this many dialogues or more hands the memory
// its copy and text took back to the system.
constexpr size_t kReleaseAfterMarks = 1'000;

}  // namespace

std::string_view String(HostStatus status) {
  switch (status) {
    case HostConnecting: return "Подключение…";
    case HostOnline: return "В сети";
    case HostReconnecting: return "Переподключение";
    default: return "Отключено";
  }
}

Core::Core(std::string path, State st, ChangeFn on_change, std::shared_ptr<Notifier> notifier_in, Clock& clock)
    : state(std::move(st)),
      path_(std::move(path)),
      clock_(&clock),
      notice_(on_change ? std::make_shared<ChangeNotice>(std::move(on_change)) : nullptr),
      notifier(std::move(notifier_in)) {
  std::tie(ctx, cancel) = Context::WithCancel(Context::Background(clock));
}

Core::~Core() {
  {
    std::unique_lock lock(Mu);
    if (saveTimer) saveTimer->Stop();
    stopBackgroundTimerLocked();
    stopSyncRetriesLocked();
  }
  {
    std::unique_lock lock(gate_->mu);
    gate_->closed = true;
    gate_->idle.wait(lock, [&] { return gate_->running == 0; });
  }
  closeDraftTasks();
  cancel();
  waitDraftTasks();
  tasks_.Wait();  // connection tasks end with the core's context
}

Result<std::unique_ptr<Core>> Core::Open(ChangeFn on_change, std::shared_ptr<Notifier> notifier,
                                         OpenOptions options) {
  std::string dir = options.data_dir;
  if (dir.empty()) {
    auto resolved = DataDir();
    if (!resolved) return Fail(resolved.error());
    dir = std::move(*resolved);
  }
  const std::string path = StatePath(dir);
  auto loaded = loadState(path);
  if (!loaded) return Fail(loaded.error());
  Clock& clock = options.clock != nullptr ? *options.clock : RealClock();
  std::unique_ptr<Core> core(new Core(path, std::move(*loaded), std::move(on_change), std::move(notifier), clock));
  std::unique_lock lock(core->Mu);
  core->buildModelLocked();
  return core;
}

std::unique_ptr<Core> Core::NewDetached(State st, ChangeFn on_change, Clock* clock) {
  std::unique_ptr<Core> core(
      new Core(std::string(), std::move(st), std::move(on_change), nullptr, clock != nullptr ? *clock : RealClock()));
  std::unique_lock lock(core->Mu);
  core->buildModelLocked();
  return core;
}

void Core::buildModelLocked() {
  createLiveWorkspacesLocked();
  createLiveTasksLocked();
  // Unread marks without a read record yet carry their flag into the record
  // that the library sync shares.
  std::vector<SharedText> shared;
  for (const auto& [key, mark] : state.Marks) {
    if (!mark.UnreadMark()) continue;
    Unread[std::string(key.view())] = true;
    if (!mark.Has(ReadMark::kVersion) && mark.UnreadTurns().empty()) shared.push_back(key);
  }
  for (const SharedText& key : shared) state.Marks.Edit(key.view()).SetReadUnread(true);
  for (const Server& s : state.Servers) hosts[s.ID] = std::make_shared<Host>();
  rebuildClaudeNavLocked();
}

void Core::Start() {
  SetWindowVisible(false);
  sweepDraftCopies();
  std::vector<Server> servers;
  {
    std::unique_lock lock(Mu);
    servers = state.Servers;
  }
  for (const Server& s : servers) {
    if (s.Disabled) continue;
    startHost(s.ID);
    StartClaude(s.ID);
  }
  spawn([this] { monitorLimits(); });  // ends with the core's context
}

void Core::Shutdown() {
  StopAllClaude();
  FlushDrafts();
  cancel();
  std::vector<std::shared_ptr<rpc::Client>> clients;
  State snapshot;
  {
    std::unique_lock lock(Mu);
    stopped = true;
    for (auto& [key, timer] : draftTimers) {
      if (timer) timer->Stop();
    }
    stopBackgroundTimerLocked();
    stopSyncRetriesLocked();
    if (saveTimer) saveTimer->Stop();
    backgroundEpoch += 1;
    for (auto& [id, host] : hosts) {
      if (host->cancel) host->cancel();
      host->cancel = nullptr;
      host->run.reset();
      stopExecutorTimerLocked(*host);
      if (host->client) clients.push_back(std::exchange(host->client, nullptr));
    }
    snapshot = snapshotStateLocked();
  }
  for (const auto& client : clients) client->Close();
  if (!path_.empty()) {
    std::lock_guard save(saveMu);
    (void)saveState(path_, snapshot);  // the process ends next; nothing to report to
  }
  // The connection tasks end with their contexts; none outlives the core.
  tasks_.Wait();
}

void Core::changedDialogue(const std::string& key, bool save) {
  Mu.AssertWriteHeld();
  if (stopped) return;
  // The join changedDialogues makes, without a note made and dropped for
  // each event of a burst.
  if (!changeNotes.empty()) {
    ChangeNote& last = changeNotes.back();
    if (last.dialogues && last.rev == Rev.load(std::memory_order_relaxed) && last.keys.size() == 1 &&
        last.keys.front() == key) {
      last.rev += 1;
      announceLocked(save);
      return;
    }
  }
  changedDialogues({SharedText(key)}, save);
}

void Core::changedDialogues(std::vector<SharedText> keys, bool save) {
  Mu.AssertWriteHeld();
  if (stopped) return;
  changed(save);
  ChangeNote& note = changeNotes.back();
  // A change of the same dialogues as the one before it joins that note: a
  // burst of events to one dialogue stays one note, which readers between
  // two frames can still follow.
  if (changeNotes.size() >= 2) {
    ChangeNote& before = changeNotes[changeNotes.size() - 2];
    if (before.dialogues && before.rev + 1 == note.rev && before.keys == keys) {
      before.rev = note.rev;  // the note now covers revisions before.from to note.rev
      changeNotes.pop_back();
      return;
    }
  }
  note.dialogues = true;
  note.keys = std::move(keys);
}

bool Core::DialoguesChangedSince(uint64_t rev, std::vector<std::string>& keys) const {
  Mu.AssertHeld();
  keys.clear();
  const uint64_t now = Rev.load(std::memory_order_relaxed);
  if (now == rev) return true;
  if (now < rev || changeNotes.empty() || changeNotes.front().from > rev + 1) return false;
  for (const ChangeNote& note : changeNotes) {
    if (note.rev <= rev) continue;
    if (!note.dialogues) return false;
    keys.insert(keys.end(), note.keys.begin(), note.keys.end());
  }
  return true;
}

void Core::markPromptLocked() {
  Mu.AssertWriteHeld();
  if (stopped) return;
  PromptRev.store(Rev.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void Core::changed(bool save) {
  Mu.AssertWriteHeld();
  if (stopped) return;
  const uint64_t rev = Rev.load(std::memory_order_relaxed) + 1;
  // Readers catch up once a frame; a burst of events between two frames
  // (one note each) still fits.
  if (changeNotes.size() >= 64) changeNotes.pop_front();
  changeNotes.push_back({rev, rev, false, {}});
  announceLocked(save);
}

void Core::announceLocked(bool save) {
  Threads.Settle();
  Rev.fetch_add(1, std::memory_order_relaxed);
  if (save) armSave();
  if (!notice_) return;
  int st = notice_->state.load(std::memory_order_acquire);
  for (;;) {
    if (st == ChangeNotice::kRunningAgain) return;  // the owed run sees this change too
    const int next = st == ChangeNotice::kIdle ? ChangeNotice::kRunning : ChangeNotice::kRunningAgain;
    if (notice_->state.compare_exchange_weak(st, next, std::memory_order_acq_rel)) break;
  }
  if (st != ChangeNotice::kIdle) return;
  if (holdWake_) {
    wakeOwed_ = true;  // started once Mu is released
    return;
  }
  startChangeNotice();
}

void Core::startChangeNotice() { Go([n = notice_] { ChangeNotice::Run(n); }); }

void Core::ChangeNotice::Run(const std::shared_ptr<ChangeNotice>& n) {
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    n->fn();
    int st = kRunning;
    if (n->state.compare_exchange_strong(st, kIdle, std::memory_order_acq_rel)) return;
    // Changes came during the run: one more run sees them all, and those
    // made while it waits out the spacing too.
    std::this_thread::sleep_until(started + kChangeSpacing);
    n->state.exchange(kRunning, std::memory_order_acq_rel);
  }
}

void Core::armSave() {
  Mu.AssertWriteHeld();
  bool arm = false;
  {
    std::lock_guard lock(gate_->mu);
    gate_->due = clock_->Now() + kSaveDelay;
    arm = !std::exchange(gate_->armed, true);
  }
  if (!arm) return;
  if (saveTimer) {
    saveTimer->Reset(kSaveDelay);
    return;
  }
  std::weak_ptr<SaveGate> gate = gate_;
  Clock* clock = clock_;
  saveTimer = clock_->AfterFunc(kSaveDelay, [this, gate, clock] {
    // The gate outlives a destroyed core; a closed gate starts nothing.
    auto g = gate.lock();
    if (!g) return;
    std::shared_ptr<Timer> again;
    Duration left{};
    {
      std::lock_guard lock(g->mu);
      if (g->closed) return;
      left = g->due - clock->Now();
      if (left > Duration::zero() && g->timer) {
        again = g->timer;
      } else {
        g->armed = false;
        g->running += 1;
      }
    }
    if (again) {
      again->Reset(left);  // a later change moved the save
      return;
    }
    startSave();
  });
  std::lock_guard lock(gate_->mu);
  gate_->timer = saveTimer;
}

void Core::startSave() {
  Go([this, gate = gate_] {
    flush();
    std::lock_guard lock(gate->mu);
    gate->running -= 1;
    gate->idle.notify_all();
  });
}

void Core::waitSaves() {
  std::unique_lock lock(gate_->mu);
  gate_->idle.wait(lock, [&] { return gate_->running == 0; });
}

void Core::flush() {
  if (path_.empty()) return;
  std::lock_guard save(saveMu);
  State snapshot;
  {
    std::shared_lock lock(Mu);
    if (stopped) return;
    snapshot = snapshotStateLocked();
  }
  const Status st = saveState(path_, snapshot);
  if (!st) LogLine("save state: " + st.error().Message());
  // The copy of a large document and its text, let go of, sit amid the heap.
  const bool large = snapshot.Marks.Count(ReadMark::kReadAt) >= kReleaseAfterMarks;
  snapshot = State{};
  if (large) platform::ReleaseFreedMemory();
  // Shown in the interface, so a user learns that nothing is kept.
  std::string error = st ? std::string() : st.error().Message();
  std::unique_lock lock(Mu);
  if (SaveError == error) return;
  SaveError = std::move(error);
  changed(false);
}

void Core::logf(const char* format, ...) {
  Mu.AssertWriteHeld();
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);

  const std::time_t now = std::chrono::system_clock::to_time_t(clock_->Now());
  const std::tm tm = platform::LocalTime(now);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The file's line carries its own date and time; the ring keeps the time,
  // and holds the message as the file does: one line, cut.
  LogLine(message);
  Log.push_back(stamp + LogText(message));
  while (Log.size() > kLogRingSize) Log.pop_front();
}

core::Settings Core::Settings() const { return state.Settings; }

void Core::UpdateSettings(const std::function<void(core::Settings&)>& change) {
  std::unique_lock lock(Mu);
  change(state.Settings);
  changed(true);
}

State Core::snapshotStateLocked() const {
  Mu.AssertHeld();
  State out = CopyStateForSave(state);
  rebuildWorkspaceSnapshotsLocked(out);
  out.Marks.ClearAll(ReadMark::kUnreadMark);
  // In key order: the records they lack are made in one pass.
  std::vector<std::string_view> marked;
  for (const auto& [key, on] : Unread) {
    if (on) marked.push_back(key);
  }
  out.Marks.Make(marked);
  for (std::string_view key : marked) out.Marks.Edit(key).SetUnreadMark(true);
  return out;
}

}  // namespace nolt::core
