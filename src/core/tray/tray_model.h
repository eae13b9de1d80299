// What the tray's menu shows, computed from the core's model: the dialogue
// sections, the server lines and the counts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_keys.h"
#include "platform/tray.h"

namespace nolt::core {

// Dialogues the recent section holds at most.
inline constexpr size_t kTrayRecent = 20;
// A dialogue title is shown whole up to this many characters.
inline constexpr size_t kTrayTitleRunes = 42;
// A project label is shown whole up to this many characters.
inline constexpr size_t kTrayLabelRunes = 35;

// Connection state of a server as the tray shows it.
enum class TrayHost { kNone, kOffline, kConnecting, kOnline, kReconnecting };

struct TrayServer {
  std::string ID;
  std::string Name;
  TrayHost Host = TrayHost::kNone;  // kNone: the server has no runtime entry
  int64_t Attempt = 0;              // reconnection attempt
};

// The parts of the model the tray reads; filled while the core's read lock
// is held, and read only while it still is.
struct TrayModel {
  std::vector<TrayServer> Servers;      // stored servers, in stored order
  std::vector<const Thread*> Threads;   // the dialogue list of all servers
  int64_t Pending = 0;                  // requests plus executor approvals waiting
  bool Autostart = false;
  std::function<bool(const std::string& key)> IsUnread;  // marked unread
  std::function<bool(const std::string& key)> IsPinned;  // in the stored pinned list
  // The project label of a folder of a server.
  std::function<std::string(const std::string& server_id, const std::string& cwd)> ProjectTitle;
};

// The ordering stamp of one listed dialogue.
struct TrayActivity {
  int64_t Stamp = 0;     // "updatedAt" when taken
  bool Running = false;  // running when taken
};
// By dialogue key; lives as long as the tray.
using TrayActivityMap = std::map<std::string, TrayActivity>;

// The snapshot of the model. A running dialogue keeps the stamp it had when
// it started running; entries of dialogues no longer listed are dropped.
tray::Snapshot TraySnapshot(const TrayModel& model, TrayActivityMap& activity);

// A server's menu line: its name, " · " and its connection state.
std::string TrayServerLine(const TrayServer& server);

}  // namespace nolt::core
