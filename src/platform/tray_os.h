// What every platform's tray keeps whatever shows it: what it was made with,
// Update's change check and Run's once-only start. Each body's Tray::Impl
// builds on it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/tray.h"

namespace nolt::tray::os {

struct TrayCore {
  // service: prefix, the process id and the count of trays made in this process.
  TrayCore(Tray::SnapshotFn snapshot, Callbacks cb, Icon idle, Icon alert, Tray::Options options,
           const std::string& prefix, unsigned long pid);

  Tray::SnapshotFn snapshot;
  Callbacks cb;
  Icon idle;
  Icon alert_icon;
  Tray::Options options;
  std::string service;

  // Update's state, one snapshot at a time.
  std::mutex mu;
  bool ready = false;    // guarded by mu: Run has shown the icon
  std::string last_sig;  // guarded by mu

  std::mutex state_mu;
  bool quit = false;     // guarded by state_mu
  bool running = false;  // guarded by state_mu

  // Run's start: false when Run has started before or Quit came first.
  bool startRun();
  // With mu held: the snapshot when the icon is shown and the snapshot's
  // signature changed since the last one taken; nullopt otherwise.
  std::optional<Snapshot> changedSnapshot();
};

}  // namespace nolt::tray::os
