// Runtime records of the core's model: the connection entry of a server and
// the loaded history of a dialogue. Each holds the fields the core object
// needs; the connection life and history loading add theirs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/json/json.h"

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
  std::set<std::string> subscribed;  // dialogues resumed or read on this connection
  CancelFunc cancel;                 // of the running connection task; empty when none runs
  std::optional<Context> run;        // that task's context
  std::shared_ptr<rpc::Client> client;

  // Draft mirror (core_draft_sync.cpp). A new connection clears the two
  // support marks so that the next pass probes again.
  std::shared_ptr<Chan<int>> draftDone;  // closed when the running sync pass ends
  bool draftBusy = false;                // a sync pass runs
  bool draftAgain = false;               // another pass was asked for meanwhile
  bool draftSupported = false;           // a draft list succeeded on this connection
  bool draftUnsupported = false;         // the agent lacks the draft methods (this connection)
};

// The loaded turns of one dialogue. Guarded by Core::Mu.
struct History {
  std::vector<Json> Turns;  // turn objects as received, oldest first
  int64_t Revision = 0;
  bool Loaded = false;
};

}  // namespace nolt::core
