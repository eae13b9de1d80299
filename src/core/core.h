// Core: the controller of the program. It owns the persisted document, one
// runtime entry per paired server and the live model, all guarded by Mu.
// Every mutation holds Mu for writing and ends with changed(), which asks for
// a debounced save of the state file and runs the change callback on a new
// task.
//
// Lock order: per-server mutexes and saveMu before Mu; Mu before the
// interface's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/rwmutex.h"
#include "base/timer.h"
#include "core/core_keys.h"
#include "core/core_model.h"
#include "core/core_state.h"
#include "platform/notifications.h"

namespace nolt::core {

// Debounce of saves: a save follows the latest change that asks for one by this much.
inline constexpr Duration kSaveDelay = std::chrono::milliseconds(400);
// Lines kept in Core::Log.
inline constexpr size_t kLogRingSize = 200;
// Turn identifiers kept per dialogue in "readTurnIds" (and "unreadTurnIds").
inline constexpr size_t kMaxReadTurnIDs = 2000;
// Entries kept in "incomingMessageTimes".
inline constexpr size_t kMaxIncomingTimes = 4096;

struct OpenOptions {
  Clock* clock = nullptr;  // null: the real clock
  std::string data_dir;    // empty: DataDir()
};

class Core {
 public:
  using ChangeFn = std::function<void()>;

  // Reads the state file and the vault of the data directory and builds the
  // model; starts no task. Errors are those of DataDir and loadState.
  static Result<std::unique_ptr<Core>> Open(ChangeFn on_change, std::shared_ptr<Notifier> notifier,
                                            OpenOptions options = {});
  // A core without a state file (nothing is ever written), for tests of the
  // model.
  static std::unique_ptr<Core> NewDetached(State state, ChangeFn on_change = nullptr, Clock* clock = nullptr);

  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Any thread, without Mu.

  // Starts the background grace period, the connection task and the Claude
  // runtime of every enabled server, and the limits monitor.
  void Start();
  // Stops everything and writes the final state file. Called once, at quit.
  void Shutdown();
  // Writes the state file now (snapshot and save) unless stopped.
  void flush();
  // The settings change under Mu, then a save is asked for.
  void UpdateSettings(const std::function<void(core::Settings&)>& change);
  // This device's identifier for a server (64 hexadecimal digits), or empty
  // text for an unknown server or a seed that makes no identity.
  std::string DeviceID(const std::string& server_id);

  // Caller holds Mu for writing.

  // Notes one change of the model: the save (when asked) is moved to 400 ms
  // from now, and the change callback starts on a new task. Nothing once
  // stopped.
  void changed(bool save);
  // Logs one line, "HH:MM:SS message", to the log file and to Log.
  void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Records that the user has read the dialogue now.
  void recordReadLocked(const std::string& key);
  // Records the arrival time of the agent messages an event carries; true
  // when a new time was stored.
  bool noteIncomingEvent(const std::string& key, std::string_view method, const Json& params, int64_t now);

  // Caller holds Mu (reading or writing).

  // A copy of the settings record.
  core::Settings Settings() const;
  // The document as it is saved, sharing nothing with the model.
  State snapshotStateLocked() const;
  // When an agent message arrived (Unix seconds): the recorded time, else the
  // item's own, else 0.
  int64_t IncomingMessageTime(const std::string& key, const Json& item) const;

  // Tests: waits until no save started by the debounce timer is running.
  void waitSaves();
  Clock& clock() const { return *clock_; }
  const std::string& path() const { return path_; }

  // [SECTION] Fields guarded by Mu

  mutable RWMutex Mu;
  // Changes noted by changed(); read without Mu.
  std::atomic<uint64_t> Rev{0};
  State state;
  std::deque<std::string> Log;  // the last 200 logf lines, oldest first

  std::map<std::string, std::shared_ptr<Host>> hosts;  // by server identifier
  std::map<std::string, Thread> Threads;               // by dialogue key
  std::map<std::string, TimePoint> localNew;           // dialogues created on this device
  std::map<std::string, Thread> Archived;
  std::map<std::string, History> Histories;
  std::map<std::string, Request> Requests;  // by request key
  std::map<std::string, bool> Unread;       // dialogues marked unread; saved as "unreadMarks"
  std::map<std::string, std::vector<Json>> Models;
  std::string Viewing;

  // Window visibility and background mode.
  bool WindowVisible = false;
  TimePoint backgroundDeadline{};
  std::shared_ptr<Timer> backgroundTimer;
  int64_t backgroundEpoch = 0;
  bool backgroundExpired = false;
  int64_t archiveRevision = 0;

  // Drafts: debounce timers by dialogue key.
  std::map<std::string, std::shared_ptr<Timer>> draftTimers;

 private:
  // Shared with the save timer's function and the save tasks, which may
  // outlive a core in tests.
  struct SaveGate {
    std::mutex mu;
    std::condition_variable idle;
    bool closed = false;  // guarded by mu
    int running = 0;      // guarded by mu
  };

  Core(std::string path, State state, ChangeFn on_change, std::shared_ptr<Notifier> notifier, Clock& clock);
  void buildModelLocked();
  void startSave();

  // Hooks of other subsystems (core_hooks.cpp holds their neutral forms).
  void createLiveWorkspacesLocked();
  void createLiveTasksLocked();
  void rebuildWorkspaceSnapshotsLocked(State& out) const;
  void StopAllClaude();
  void StartClaude(const std::string& server_id);
  void FlushDrafts();
  void startHost(const std::string& server_id);
  void monitorLimits();
  void SetWindowVisible(bool visible);
  void markReceiptChangedLocked(const std::string& key, bool unread);
  void queueLibraryLocked(const std::string& server_id);

  const std::string path_;
  Clock* const clock_;
  const ChangeFn onChange;
  const std::shared_ptr<Notifier> notifier;
  Context ctx;
  CancelFunc cancel;
  std::shared_ptr<Timer> saveTimer;  // guarded by Mu
  bool stopped = false;              // guarded by Mu
  std::mutex saveMu;                 // held for the whole of one save; before Mu
  const std::shared_ptr<SaveGate> gate_ = std::make_shared<SaveGate>();

  friend class CoreTestPeer;
};

}  // namespace nolt::core
