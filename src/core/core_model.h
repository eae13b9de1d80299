// Runtime records of the core's model: the connection entry of a server and
// the loaded history of a dialogue. Each holds the fields the core object
// needs; the connection life and history loading add theirs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/clock.h"
#include "base/timer.h"
#include "core/live/live_turn_index.h"

namespace nolt::rpc {
class Client;
}

namespace nolt::core {

// Connection status of a server. Any other value reads as disconnected.
enum HostStatus : int {
  HostDisconnected = 0,
  HostConnecting = 1,
  HostOnline = 2,
  HostReconnecting = 3,
};

// The text shown for a status: "Отключено", "Подключение…", "В сети",
// "Переподключение"; "Отключено" for any other value.
std::string_view String(HostStatus status);

// The runtime entry of one paired server. Guarded by Core::Mu.
struct Host {
  HostStatus Status = HostDisconnected;
  // One value ends the connection task's current wait at once.
  std::shared_ptr<Chan<int>> wake = std::make_shared<Chan<int>>(1);
  std::set<std::string, std::less<>> subscribed;  // dialogues resumed or read on this connection
  CancelFunc cancel;                 // of the running connection task; empty when none runs
  std::optional<Context> run;        // that task's context
  std::shared_ptr<rpc::Client> client;

  // Connection life (link/link_connection.cpp, link/link_background.cpp).
  std::string Step;        // last dialling step; "codex" once online
  std::string Error;       // last failure; empty while online
  int Attempt = 0;         // last failed attempt of the current outage; 0 while online
  TimePoint NextRetry{};   // when the next attempt starts
  int64_t Generation = 0;  // +1 at every handshake and every stop
  TimePoint LostAt{};      // start of the current outage; zero while online
  Duration Latency{0};     // shown beside the online status (load gauge)
  std::shared_ptr<const Json> Load;  // last load sample (load gauge)
  TimePoint NextLoadAt{};
  bool loadBusy = false;
  std::optional<Context> localCtx;  // local-PC calls of this connection
  CancelFunc localCancel;
  std::string LocalError;
  bool executorUnsupported = false;
  bool guiUnsupported = false;
  // Methods the agent refused as unknown on this connection, with the refusal.
  std::map<std::string, nolt::Error, std::less<>> refused;
  int64_t executorRevision = 0;
  // Executor approvals (executor/executor_store.cpp): one load at a time, a
  // loop and its repeat mark, the one reload timer, and when a load's reply
  // was last applied and last received on this connection.
  std::shared_ptr<std::mutex> executorSync = std::make_shared<std::mutex>();
  bool executorLoading = false;
  bool executorDirty = false;
  std::shared_ptr<Timer> executorTimer;
  TimePoint executorReadAt{};
  TimePoint executorReadTried{};
  // Desktop control sessions (executor/gui_sessions.cpp): one load or
  // decision at a time, and the one armed reload.
  std::shared_ptr<std::mutex> guiSync = std::make_shared<std::mutex>();
  std::shared_ptr<Timer> guiTimer;
  std::shared_ptr<rpc::Client> visibilityProbe;  // the client being probed after a show
  int64_t archiveGen = 0;  // generation of the last archive pass; 0 forces the next

  // Live model (live/live_refresh.cpp, live/live_archive.cpp, live/live_events.cpp).
  // One listing at a time; the connection of the last one begun, read and
  // written under its mutex (a host copied under Mu shares it).
  struct IndexSync {
    std::mutex mu;
    int64_t listedGeneration = 0;
  };
  std::shared_ptr<IndexSync> indexSync = std::make_shared<IndexSync>();
  std::shared_ptr<std::mutex> archiveSync = std::make_shared<std::mutex>();  // one archive pass at a time
  TimePoint archiveAt{};  // end of the last applied archive pass
  TimePoint SyncedAt{};   // end of the last complete dialogue list
  // A list read has merged pages and is not whole yet (Mu). The sidebar ranks
  // the dialogues it brings once it is whole, as one arrival.
  bool Listing = false;
  TimePoint limitsAt{};   // last limits reload asked for by an event
  std::map<std::string, CancelFunc> localCalls;  // running local PC calls by request id
  std::shared_ptr<std::mutex> localRegister = std::make_shared<std::mutex>();  // one registration at a time
  std::shared_ptr<std::mutex> reminderSync = std::make_shared<std::mutex>();   // one reminder call at a time
  std::shared_ptr<std::mutex> pinSync = std::make_shared<std::mutex>();          // one pin exchange at a time
  std::shared_ptr<std::mutex> projectNamesSync = std::make_shared<std::mutex>(); // one name exchange at a time
  size_t eventDialogues = 0;        // dialogues first named by an event, not by a list
  bool eventDialoguesFull = false;  // their limit was reached (logged once)
  bool requestsFull = false;        // a request was refused for the pending limit (logged once)

  // Draft mirror (drafts/drafts_sync.cpp). A new connection clears the two
  // support marks so that the next pass probes again.
  std::shared_ptr<Chan<int>> draftDone;  // closed when the running sync pass ends
  bool draftBusy = false;                // a sync pass runs
  bool draftAgain = false;               // another pass was asked for meanwhile
  bool draftSupported = false;           // a draft list succeeded on this connection
  bool draftUnsupported = false;         // the agent lacks the draft methods (this connection)

  // Library sync (macros/macros_library.cpp): one exchange at a time.
  bool libraryBusy = false;    // an exchange runs
  bool libraryAgain = false;   // another was asked for meanwhile
  bool libraryQueued = false;  // one is asked for and has not started yet
};

// A pending executor approval (executor requests); its record lives there.
struct ExecutorApproval;  // core/executor/executor.h


// The dialogue a slash action or task form was opened for; every change the
// form starts checks it again (Core::ValidateSlashScopeLocked).
struct SlashScope {
  std::string Key;
  std::string ServerID;
  std::string Folder;
  std::string Session;
  std::string Executor;
  int64_t Generation = 0;
  std::shared_ptr<core::Host> Host;
  std::function<bool()> Current;  // optional extra check; false: the scope no longer holds
};

// A number no History made before in this process has.
inline uint64_t newHistorySerial() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The loaded turns of one dialogue. Guarded by Core::Mu.
//
// Every writer of Turns moves Revision. The live events move it through
// advanceRevision, which moves eventRevisions too, and each names the turn it
// changes in turnRevisions (a turn without an "id" is named nowhere); so does
// a history load that names every turn it placed anew (new, or moved); any
// other writer moves Revision alone. So while Revision - eventRevisions
// stays, a turn whose mark is not past a revision has not changed since.
struct History {
  std::map<std::string, int64_t> turnRevisions;  // Revision at the last event naming each turn
  std::vector<Json> Turns;  // turn objects as received, oldest first
  int64_t Revision = 0;
  int64_t eventRevisions = 0;  // the part of Revision the live events made
  uint64_t serial = newHistorySerial();  // kept by copies: another value is other turns
  bool Loaded = false;
  std::string Diff;           // last "turn/diff/updated"
  int64_t syncedUpdated = 0;  // dialogue update time (Unix s) the history is current for
  bool Loading = false;
  bool HasOlder = false;
  std::string Error;  // last failed load
  // The pending retry's error text, shown while Error is empty. It may be as
  // long as a frame: made before the write lock and shared, never copied.
  std::string retryTurnID;
  std::shared_ptr<const std::string> retryMessage;
  std::string Model;
  std::string Effort;
  bool awaitingFirstInput = false;
  int64_t createdGeneration = 0;
  int64_t loadedGeneration = 0;
  TurnIndex index;  // the live event road's lookups into Turns (live/live_turns.cpp)
  // Memory the live events took since the last load, and whether they passed
  // its limit: then nothing more is stored and the next load replaces Turns.
  int64_t liveBytes = 0;
  bool liveFull = false;
  // An event started a reload (LoadHistory) that has not yet begun.
  bool reloadOwed = false;

  // The "id" of the last "inProgress" turn; empty when none (or not a text).
  std::string ActiveTurnID() const;
  // The pending retry's text, empty when none.
  std::string_view RetryText() const { return retryMessage ? std::string_view(*retryMessage) : std::string_view(); }
  // What clearing the retry error let go of: the caller frees it after the unlock.
  struct RetryLeft {
    std::shared_ptr<const std::string> text;
    Json error;  // the turn's error the retry had placed
  };
  // Clears the pending retry error when it belongs to turn_id.
  RetryLeft clearRetryError(const std::string& turn_id);
  // Clears the pending retry error once its turn has ended.
  RetryLeft reconcileRetryError();
};

}  // namespace nolt::core
