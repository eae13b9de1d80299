// The notification-area icon: a tooltip, an idle and an alert icon, and a
// menu that mirrors the core's model (dialogues, requests, servers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace nolt::tray {

// One dialogue row of the menu.
struct Dialogue {
  std::string Key;      // the dialogue key
  std::string Title;    // the text shown in the menu
  std::string Tooltip;  // the item's tooltip
};

struct Section {
  std::string Title;
  std::vector<Dialogue> Rows;
};

// What one menu shows; also the source of its change signature.
struct Snapshot {
  std::vector<Section> Sections;     // non-empty sections, in their fixed order
  std::vector<std::string> Servers;  // one line per stored server
  int64_t Pending = 0;               // requests waiting for an answer
  int64_t Online = 0;                // servers whose connection is up
  int64_t Total = 0;                 // stored servers
  bool Autostart = false;            // the start-at-login setting
};

// The change signature: every field of the snapshot as JSON text.
std::string Signature(const Snapshot& snap);
// The icon's tooltip: the online count, and the pending count when above 0.
std::string TooltipText(const Snapshot& snap);

// What the menu's items do; an absent one makes its item do nothing.
struct Callbacks {
  std::function<void()> Open;                               // show the window
  std::function<void()> OpenRequests;                       // the requests screen
  std::function<void(const std::string& key)> OpenThread;   // open one dialogue
  std::function<void()> NewChat;                            // the new-dialogue form; no item when empty
  std::function<void()> Quit;                               // quit the program
  std::function<void(bool on)> SetAutostart;                // switch start at login
};

enum class ItemKind { kStandard, kSeparator, kCheck };

// One menu item as built from a snapshot.
struct MenuItem {
  ItemKind Kind = ItemKind::kStandard;
  std::string Label;
  std::string Tooltip;
  bool Enabled = true;
  bool Checked = false;            // for kCheck
  std::function<void()> Click;     // empty: a click does nothing
  std::vector<MenuItem> Children;  // non-empty: the item opens a submenu
};

// Rows shown per section before the rest move into "Ещё · %d".
inline constexpr size_t kRowsPerSection = 3;

// The whole menu for a snapshot, top to bottom, clicks bound to cb.
std::vector<MenuItem> Render(const Snapshot& snap, const Callbacks& cb);

// One square image of an icon: ARGB32, rows top to bottom, each pixel as
// the bytes A, R, G, B.
struct Pixmap {
  int Size = 0;
  std::vector<uint8_t> ARGB;
};
using Icon = std::vector<Pixmap>;

// The program's icons at 16, 24, 32 and 48 pixels: a dark blue rounded square
// with a light blue ring on a white bar; the alert icon adds an amber dot in
// the upper right corner.
Icon IdleIcon();
Icon AlertIcon();

// The icon in the notification area (a StatusNotifierItem with a
// com.canonical.dbusmenu menu on the session bus; on Windows Shell_NotifyIcon
// with a popup menu).
class Tray {
 public:
  // Builds the snapshot from the model. Called under the tray's own mutex,
  // one call at a time, so it may keep state between calls; it takes the
  // model's read lock itself.
  using SnapshotFn = std::function<Snapshot()>;

  struct Options {
    std::string BusAddress;  // empty: the user's session bus
  };

  Tray(SnapshotFn snapshot, Callbacks cb, Icon idle, Icon alert, Options options = {});
  // Run must have returned (Quit, then wait for it).
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Shows the idle icon, builds the first menu and serves the bus until Quit;
  // then removes the icon, calls on_exit and returns. An error when the bus
  // cannot be used; Run after Quit returns at once. Blocks: run it on a task
  // of its own.
  Status Run(std::function<void()> on_exit = {});

  // Rebuilds menu, tooltip and icon when the snapshot changed; does nothing
  // until Run has shown the icon. Any thread.
  void Update();

  // Ends Run's loop, once. Any thread.
  void Quit();

  // The bus name the item is registered under (on Windows the name of its
  // hidden window). Any thread.
  std::string ServiceName() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nolt::tray
