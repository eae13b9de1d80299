// The tray's menu, tooltip and change signature, built from a snapshot.
#include "platform/tray.h"

#include <algorithm>
#include <atomic>

#include "base/json/json.h"
#include "platform/tray_os.h"

namespace nolt::tray {
namespace {

// The click holds its own copies of the callback and the key, so the item stays usable after the
// snapshot and the Callbacks it was built from are gone. Without OpenThread the Click stays empty
// while the item remains enabled.
MenuItem dialogueItem(const Dialogue& row, const Callbacks& cb) {
  MenuItem item;
  item.Label = row.Title;
  item.Tooltip = row.Tooltip;
  if (cb.OpenThread) {
    item.Click = [open = cb.OpenThread, key = row.Key] { open(key); };
  }
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.Kind = ItemKind::kSeparator;
  return item;
}

MenuItem plain(std::string label, std::string tooltip, std::function<void()> click) {
  MenuItem item;
  item.Label = std::move(label);
  item.Tooltip = std::move(tooltip);
  item.Click = std::move(click);
  return item;
}

MenuItem disabled(std::string label) {
  MenuItem item;
  item.Label = std::move(label);
  item.Enabled = false;
  return item;
}

}  // namespace

// changedSnapshot compares this text with the one before, so a field added to Snapshot has to be
// added here too; otherwise a change in that field alone would leave the old menu on show.
std::string Signature(const Snapshot& snap) {
  Json sections = Json::array();
  for (const Section& s : snap.Sections) {
    Json rows = Json::array();
    for (const Dialogue& d : s.Rows) {
      rows.push_back(Json{{"Key", d.Key}, {"Title", d.Title}, {"Tooltip", d.Tooltip}});
    }
    sections.push_back(Json{{"Title", s.Title}, {"Rows", std::move(rows)}});
  }
  const Json doc{{"Sections", std::move(sections)}, {"Servers", snap.Servers},
                 {"Pending", snap.Pending},         {"Online", snap.Online},
                 {"Total", snap.Total},             {"Autostart", snap.Autostart}};
  // Invalid UTF-8 is shown repaired, so it may be compared repaired.
  return DumpJson(doc);
}

// Online 2, Total 3 and Pending 1 give "Nolt · 2 из 3 серверов в сети · нужен ответ: 1"; with
// Pending 0 the text stops after the server count.
std::string TooltipText(const Snapshot& snap) {
  std::string text = "Nolt · " + std::to_string(snap.Online) + " из " +
                     std::to_string(snap.Total) + " серверов в сети";
  if (snap.Pending > 0) text += " · нужен ответ: " + std::to_string(snap.Pending);
  return text;
}

std::vector<MenuItem> Render(const Snapshot& snap, const Callbacks& cb) {
  std::vector<MenuItem> menu;
  for (const Section& section : snap.Sections) {
    menu.push_back(disabled(section.Title));
    // With five rows the first three stand in the menu itself and the other two go under "Ещё ·
    // 2". Exactly three rows make no submenu.
    const size_t shown = std::min(section.Rows.size(), kRowsPerSection);
    for (size_t i = 0; i < shown; ++i) menu.push_back(dialogueItem(section.Rows[i], cb));
    if (section.Rows.size() > kRowsPerSection) {
      MenuItem more;
      more.Label = "Ещё · " + std::to_string(section.Rows.size() - kRowsPerSection);
      for (size_t i = kRowsPerSection; i < section.Rows.size(); ++i) {
        more.Children.push_back(dialogueItem(section.Rows[i], cb));
      }
      menu.push_back(std::move(more));
    }
    // Each section closes with its own separator, so a menu without sections starts straight at
    // the requests item.
    menu.push_back(separator());
  }

  // The item keeps its place when nothing is pending: the label says so and Enabled turns false,
  // while Click stays bound.
  MenuItem requests = plain(snap.Pending > 0 ? "Нужен ответ · " + std::to_string(snap.Pending)
                                             : "Нужен ответ · нет запросов",
                            "Открыть запросы подтверждений", cb.OpenRequests);
  requests.Enabled = snap.Pending > 0;
  menu.push_back(std::move(requests));
  // The new-dialogue form is offered only where the program has one.
  if (cb.NewChat) menu.push_back(plain("Новый чат", "Создать диалог", cb.NewChat));
  menu.push_back(plain("Открыть Nolt", "Показать окно", cb.Open));

  MenuItem servers;
  servers.Label = "Серверы и автозапуск";
  for (const std::string& line : snap.Servers) servers.Children.push_back(disabled(line));
  if (snap.Servers.empty()) servers.Children.push_back(disabled("Нет подключённых серверов"));
  servers.Children.push_back(separator());
  MenuItem autostart;
  autostart.Kind = ItemKind::kCheck;
  autostart.Label = "Запускать при входе";
  autostart.Checked = snap.Autostart;
  if (cb.SetAutostart) {
    // The new value is fixed when the menu is built, as the opposite of the state shown. A second
    // click on the same menu asks for the same value again instead of toggling back; Autostart is
    // part of the signature, so a changed setting leads to a new menu.
    autostart.Click = [set = cb.SetAutostart, on = !snap.Autostart] { set(on); };
  }
  servers.Children.push_back(std::move(autostart));
  menu.push_back(std::move(servers));

  menu.push_back(separator());
  menu.push_back(plain("Выход", "Закрыть Nolt", cb.Quit));
  return menu;
}

namespace os {
namespace {

std::atomic<int> g_tray_count{0};  // numbers the service names of this process

}  // namespace

// Prefix "x-", process 812 and the second tray of the process give "x-812-2". The atomic increment
// keeps the names distinct even when trays are made on several threads.
TrayCore::TrayCore(Tray::SnapshotFn snapshot, Callbacks cb, Icon idle, Icon alert, Tray::Options options,
                   const std::string& prefix, unsigned long pid)
    : snapshot(std::move(snapshot)),
      cb(std::move(cb)),
      idle(std::move(idle)),
      alert_icon(std::move(alert)),
      options(std::move(options)),
      service(prefix + std::to_string(pid) + "-" + std::to_string(++g_tray_count)) {}

// The test and the set share one lock, so of two simultaneous calls one at most gets true.
bool TrayCore::startRun() {
  std::lock_guard lock(state_mu);
  if (quit || running) return false;
  running = true;
  return true;
}

// The last signature starts empty and a signature never is, so the first call once ready is set
// returns a snapshot. The new signature is stored before the caller has shown anything: a caller
// that drops the result will not be handed the same state again.
std::optional<Snapshot> TrayCore::changedSnapshot() {
  if (!ready) return std::nullopt;
  Snapshot snap = snapshot ? snapshot() : Snapshot{};
  std::string sig = Signature(snap);
  if (sig == last_sig) return std::nullopt;
  last_sig = std::move(sig);
  return snap;
}

}  // namespace os

}  // namespace nolt::tray
