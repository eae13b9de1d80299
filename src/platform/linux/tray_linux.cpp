// The tray as a StatusNotifierItem with a com.canonical.dbusmenu menu over
// sd-bus. One loop thread (Run) owns the bus connection; Update publishes a
// new layout under a small lock and wakes the loop, which emits the signals.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/task.h"
#include "base/text/utf8.h"
#include "platform/linux/bus_linux.h"
#include "platform/tray.h"
#include "platform/tray_os.h"

namespace nolt::tray {
namespace {

using platform::BusPtr;
using platform::BusSlotPtr;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Hosts learn this path from the item's Menu property, so the menu has to be registered at the
// same one.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

constexpr uint32_t kMenuVersion = 3;  // the dbusmenu protocol version served
// Item ids start from 1 and so never collide with the root.
constexpr int32_t kRootId = 0;
// Item ids grow with every rebuild so that a click on an item of an older
// menu finds nothing; they start again from 1 long before int32 runs out.
constexpr int32_t kMaxItemId = 1 << 30;

// The menu as published: the items and their dbusmenu ids.
struct Layout {
  // Children are kept as ids, in menu order, and looked up in the nodes of the same layout.
  struct Node {
    const MenuItem* item = nullptr;  // nullptr for the root
    std::vector<int32_t> children;
  };
  // Sent both in LayoutUpdated and in the GetLayout reply, so that a host can match the two.
  uint32_t revision = 0;
  std::vector<MenuItem> items;  // owns what the nodes point at
  std::unordered_map<int32_t, Node> nodes;
};

// Numbers the items depth first, continuing from the caller's next_id. With next_id 5, an item A
// holding B, followed by C, gets A 5, B 6 and C 7; the root lists 5 and 7, and next_id ends at 8.
std::shared_ptr<Layout> buildLayout(std::vector<MenuItem> items, int32_t& next_id) {
  auto layout = std::make_shared<Layout>();
  // Moved in before any address is taken: the nodes point into this vector, so it must not change
  // afterwards.
  layout->items = std::move(items);
  layout->nodes[kRootId] = {};
  // A lambda can't name itself, so it receives itself as an argument in order to recurse.
  auto add = [&](auto& self, const std::vector<MenuItem>& list, int32_t parent) -> void {
    for (const MenuItem& item : list) {
      // The highest id handed out is 1073741823; the one after it is 1.
      if (next_id >= kMaxItemId) next_id = 1;
      const int32_t id = next_id++;
      layout->nodes[id] = {&item, {}};
      // The parent's node exists already: the root is made first, and an item is added before its
      // children.
      layout->nodes[parent].children.push_back(id);
      self(self, item.Children, id);
    }
  };
  add(add, layout->items, kRootId);
  return layout;
}

// dbusmenu labels mark access keys with "_"; a literal one is doubled.
std::string menuLabel(std::string_view label) {
  std::string out;
  // D-Bus strings have to be valid UTF-8, hence the repair. Going byte by byte is fine because "_"
  // never occurs inside a multibyte character. "a_b" becomes "a__b".
  for (char c : RepairUtf8(label)) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// One dbusmenu property of an item.
struct Prop {
  const char* name;
  // Selects which field below holds the value and is also the D-Bus signature of the variant.
  char type;  // 's', 'b' or 'i'
  std::string text;
  int32_t number = 0;  // 'b' and 'i'
};

// GetLayout, GetGroupProperties and GetProperty all take their properties from here, so they can't
// disagree. The root has no item and gets only "children-display".
std::vector<Prop> itemProps(const Layout::Node& node) {
  std::vector<Prop> props;
  if (!node.children.empty() || !node.item) props.push_back({"children-display", 's', "submenu"});
  if (!node.item) return props;
  const MenuItem& item = *node.item;
  if (item.Kind == ItemKind::kSeparator) {
    props.push_back({"type", 's', "separator"});
    // A separator has no label, state or toggle, so the rest is left out.
    return props;
  }
  props.push_back({"label", 's', menuLabel(item.Label)});
  props.push_back({"enabled", 'b', {}, item.Enabled ? 1 : 0});
  props.push_back({"visible", 'b', {}, 1});
  if (item.Kind == ItemKind::kCheck) {
    props.push_back({"toggle-type", 's', "checkmark"});
    props.push_back({"toggle-state", 'i', {}, item.Checked ? 1 : 0});
  }
  return props;
}

int appendVariant(sd_bus_message* m, const Prop& p) {
  const char type[2] = {p.type, 0};
  int r = sd_bus_message_open_container(m, 'v', type);
  if (r < 0) return r;
  if (p.type == 's') {
    r = sd_bus_message_append(m, "s", p.text.c_str());
  } else if (p.type == 'b') {
    // sd-bus takes a boolean as an int in its argument list, which is why number serves both
    // types.
    r = sd_bus_message_append(m, "b", p.number);
  } else {
    r = sd_bus_message_append(m, "i", p.number);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

bool wanted(const std::vector<std::string>& names, const char* name) {
  // An empty list from the host asks for every property.
  if (names.empty()) return true;
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// a{sv} of the node's properties, limited to names when it is not empty.
int appendProps(sd_bus_message* m, const Layout::Node& node, const std::vector<std::string>& names) {
  // Properties are dictionary entries, each holding a name and a variant. The entry has to be
  // closed before the next one opens.
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  for (const Prop& p : itemProps(node)) {
    if (!wanted(names, p.name)) continue;
    if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", p.name)) < 0) return r;
    if ((r = appendVariant(m, p)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// (ia{sv}av) of one node; depth < 0 takes every level, 0 none below it.
int appendNode(sd_bus_message* m, const Layout& layout, int32_t id, int depth,
               const std::vector<std::string>& names) {
  // at throws for an unknown id. getLayout checks the requested one first, and child ids come from
  // the same layout.
  const Layout::Node& node = layout.nodes.at(id);
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(m, "i", id)) < 0) return r;
  if ((r = appendProps(m, node, names)) < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "v")) < 0) return r;
  // Depth 1 calls the children with 0, which gives them properties but no children of their own;
  // -1 is passed on unchanged and never runs out. The array is opened and closed even when empty,
  // because the signature requires it.
  if (depth != 0) {
    for (int32_t child : node.children) {
      if ((r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return r;
      if ((r = appendNode(m, layout, child, depth < 0 ? depth : depth - 1, names)) < 0) return r;
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
  }
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return sd_bus_message_close_container(m);
}

// sd-bus allocates the array and each string in it, and the caller has to free both. The pointer
// may stay null for an empty list.
int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
  char** strv = nullptr;
  const int r = sd_bus_message_read_strv(m, &strv);
  if (r < 0) return r;
  for (char** s = strv; s && *s; ++s) {
    out.emplace_back(*s);
    free(*s);
  }
  free(strv);
  return r;
}

// The pictures are square, so one size is sent as both width and height. An empty icon yields an
// empty array, which is still a valid value for the property.
int appendPixmaps(sd_bus_message* m, const Icon& icon) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  if (r < 0) return r;
  for (const Pixmap& p : icon) {
    if ((r = sd_bus_message_open_container(m, 'r', "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(m, "ii", p.Size, p.Size)) < 0) return r;
    if ((r = sd_bus_message_append_array(m, 'y', p.ARGB.data(), p.ARGB.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

}  // namespace

// Two locks split the work: mu lets one Update run at a time, and state_mu covers what the bus
// handlers read. Update takes mu first and state_mu inside it; no code here takes them the other
// way round.
struct Tray::Impl : os::TrayCore {
  using TrayCore::TrayCore;
  // An eventfd that interrupts the loop's wait; -1 if it could not be created, which Run reports.
  int wake_fd = -1;

  // Update's state, one call at a time.
  bool alert = false;    // guarded by mu
  // Carried from one layout to the next, which is what keeps ids of an old menu from matching
  // items of a new one.
  int32_t next_id = 1;   // guarded by mu
  uint32_t revision = 0; // guarded by mu

  // What the loop serves (state_mu); shared with Update.
  std::shared_ptr<const Layout> layout;  // guarded by state_mu
  std::string tooltip;                   // guarded by state_mu
  // The loop's copy of alert, readable without taking mu.
  bool show_alert = false;               // guarded by state_mu
  // Update sets these flags and emitChanges clears them, so several updates before the loop wakes
  // end in one signal of each kind.
  bool layout_dirty = false;             // guarded by state_mu
  bool tooltip_dirty = false;            // guarded by state_mu
  bool icon_dirty = false;               // guarded by state_mu

  void wake() {
    const uint64_t one = 1;
    // The result can be ignored when the counter is full: the descriptor is readable then, and the
    // loop wakes anyway.
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  }

  // Returns a share of the layout, so a handler can keep using its items after Update has
  // published another one.
  std::shared_ptr<const Layout> currentLayout() {
    std::lock_guard lock(state_mu);
    return layout;
  }

  // Runs the click of the item with this id, if that item still exists.
  bool click(int32_t id) {
    const auto l = currentLayout();
    if (!l) return false;
    const auto it = l->nodes.find(id);
    // The root counts as unknown, since it has no item to click.
    if (it == l->nodes.end() || !it->second.item) return false;
    const MenuItem& item = *it->second.item;
    if (item.Click && item.Enabled) Go(item.Click);
    // Also true for a disabled item or one without a callback: the item exists, and the click
    // simply does nothing.
    return true;
  }

  // The call is asynchronous and names no reply handler, so the loop doesn't wait for the watcher
  // and an error reply is dropped.
  void registerItem(sd_bus* bus) {
    // Without a watcher this fails; the watcher's arrival registers again.
    sd_bus_call_method_async(bus, nullptr, kWatcherService, kWatcherPath, kWatcherInterface,
                             "RegisterStatusNotifierItem", nullptr, nullptr, "s",
                             service.c_str());
  }

  // Emits what Update changed since the last call. Loop thread.
  void emitChanges(sd_bus* bus) {
    bool layout_changed, tooltip_changed, icon_changed;
    uint32_t rev = 0;
    {
      // The flags are read and cleared in one step, and the signals go out after the lock is
      // released. A change published in between sets its flag again and wakes the loop, so it
      // isn't lost.
      std::lock_guard lock(state_mu);
      layout_changed = std::exchange(layout_dirty, false);
      tooltip_changed = std::exchange(tooltip_dirty, false);
      icon_changed = std::exchange(icon_dirty, false);
      if (layout) rev = layout->revision;
    }
    if (layout_changed) {
      // Naming the root as the parent tells the host that the whole menu has changed.
      sd_bus_emit_signal(bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", rev, kRootId);
    }
    if (tooltip_changed) sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", "");
    if (icon_changed) sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewIcon", "");
  }

  // [SECTION] org.kde.StatusNotifierItem

  static int itemProperty(sd_bus*, const char*, const char*, const char* property,
                          sd_bus_message* reply, void* userdata, sd_bus_error*) {
    // One getter answers all item properties by name. userdata is the Impl that Run passes when it
    // registers the table.
    auto* self = static_cast<Impl*>(userdata);
    const std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", "nolt");
    if (p == "Title") return sd_bus_message_append(reply, "s", "Nolt");
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    // False, so that a host calls Activate on a click instead of only showing the menu.
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (p == "IconPixmap") {
      bool alert;
      {
        // The flag is copied so that the lock isn't held while the pictures are written into the
        // reply.
        std::lock_guard lock(self->state_mu);
        alert = self->show_alert;
      }
      return appendPixmaps(reply, alert ? self->alert_icon : self->idle);
    }
    // The declared type is an array, so "none" has to be sent as an empty array, not as an empty
    // string.
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return appendPixmaps(reply, {});
    if (p == "ToolTip") {
      std::string text;
      {
        std::lock_guard lock(self->state_mu);
        text = self->tooltip;
      }
      // The fields are icon name, icon pictures, title and description; only the title is filled.
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r < 0) return r;
      if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
      if ((r = appendPixmaps(reply, {})) < 0) return r;
      // The repaired string is a temporary that lives until the call ends, long enough for sd-bus
      // to copy it.
      if ((r = sd_bus_message_append(reply, "ss", RepairUtf8(text).c_str(), "")) < 0) return r;
      return sd_bus_message_close_container(reply);
    }
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName, IconThemePath.
    return sd_bus_message_append(reply, "s", "");
  }

  // The click position in the message isn't read. The caller gets its empty reply whether or not
  // an Open callback is set.
  static int activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    if (self->cb.Open) Go(self->cb.Open);
    return sd_bus_reply_method_return(m, "");
  }

  // Answers the calls that have no effect here, so that a host gets a reply instead of an
  // unknown-method error.
  static int ignoreCall(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }

  // [SECTION] com.canonical.dbusmenu

  static int menuProperty(sd_bus*, const char*, const char*, const char* property,
                          sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", kMenuVersion);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    // A null list is written as an empty array, matching the declared type "as".
    return sd_bus_message_append_strv(reply, nullptr);  // IconThemePath
  }

  static int getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    int32_t parent = 0, depth = 0;
    std::vector<std::string> names;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0 || (r = readStrings(m, names)) < 0) return r;
    // Held for the whole reply, so the revision and the nodes come from the same layout even if
    // Update runs meanwhile.
    auto layout = self->currentLayout();
    // Before the first Update a bare root with revision 0 is served; published layouts start from
    // revision 1.
    if (!layout) layout = std::make_shared<Layout>(Layout{0, {}, {{kRootId, {}}}});
    if (!layout->nodes.contains(parent)) {
      // sd_bus_error_set returns a negative code, and a negative result from a handler makes
      // sd-bus send the error as the reply.
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item");
    }
    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    // Owns the message from here on, so the early returns below release it.
    platform::BusMessagePtr reply(raw);
    if ((r = sd_bus_message_append(raw, "u", layout->revision)) < 0) return r;
    if ((r = appendNode(raw, *layout, parent, depth, names)) < 0) return r;
    // With a null bus the message goes out on the connection it was created for.
    return sd_bus_send(nullptr, raw, nullptr);
  }

  static int getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const int32_t* ids = nullptr;
    size_t size = 0;
    std::vector<std::string> names;
    int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
    if (r < 0 || (r = readStrings(m, names)) < 0) return r;
    // The size is in bytes: 12 bytes hold 3 ids.
    const size_t count = size / sizeof(int32_t);
    std::vector<int32_t> wanted_ids(ids, ids + count);
    const auto layout = self->currentLayout();
    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    platform::BusMessagePtr reply(raw);
    if ((r = sd_bus_message_open_container(raw, 'a', "(ia{sv})")) < 0) return r;
    for (int32_t id : wanted_ids) {
      if (!layout) break;
      const auto it = layout->nodes.find(id);
      // The host may still ask about an older menu, so ids that are gone are left out rather than
      // failing the whole call.
      if (it == layout->nodes.end()) continue;
      if ((r = sd_bus_message_open_container(raw, 'r', "ia{sv}")) < 0) return r;
      if ((r = sd_bus_message_append(raw, "i", id)) < 0) return r;
      if ((r = appendProps(raw, it->second, names)) < 0) return r;
      if ((r = sd_bus_message_close_container(raw)) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(raw)) < 0) return r;
    return sd_bus_send(nullptr, raw, nullptr);
  }

  static int getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    const auto layout = self->currentLayout();
    if (layout) {
      if (const auto it = layout->nodes.find(id); it != layout->nodes.end()) {
        // A property that the item doesn't carry, such as "toggle-state" on an ordinary item, ends
        // in the same error as an unknown id.
        for (const Prop& p : itemProps(it->second)) {
          if (std::strcmp(p.name, name) != 0) continue;
          sd_bus_message* raw = nullptr;
          if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
          platform::BusMessagePtr reply(raw);
          if ((r = appendVariant(raw, p)) < 0) return r;
          return sd_bus_send(nullptr, raw, nullptr);
        }
      }
    }
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item property");
  }

  static int event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    int32_t id = 0;
    const char* kind = nullptr;
    uint32_t timestamp = 0;
    int r = sd_bus_message_read(m, "is", &id, &kind);
    // The fields have to be taken in the order of the signature "isvu". The variant is skipped,
    // and the timestamp is read but not used.
    if (r < 0 || (r = sd_bus_message_skip(m, "v")) < 0 ||
        (r = sd_bus_message_read(m, "u", &timestamp)) < 0) {
      return r;
    }
    // Other kinds of event, such as hovering, need no action and get the empty reply, even for an
    // unknown id.
    if (std::string_view(kind) == "clicked" && !self->click(id)) {
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item");
    }
    return sd_bus_reply_method_return(m, "");
  }

  // The batch form of event: one unknown id doesn't stop the others, and such ids are returned in
  // the reply instead of an error.
  static int eventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    std::vector<int32_t> unknown;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    // Entering returns 0 at the end of the array and a negative value on failure; the check after
    // the loop tells them apart.
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
      int32_t id = 0;
      const char* kind = nullptr;
      uint32_t timestamp = 0;
      if ((r = sd_bus_message_read(m, "is", &id, &kind)) < 0) return r;
      if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
      if ((r = sd_bus_message_read(m, "u", &timestamp)) < 0) return r;
      // The struct has to be left before the next one can be entered.
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      if (std::string_view(kind) == "clicked" && !self->click(id)) unknown.push_back(id);
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    platform::BusMessagePtr reply(raw);
    // The length is given in bytes. With no unknown ids this writes an empty array.
    if ((r = sd_bus_message_append_array(raw, 'i', unknown.data(),
                                         unknown.size() * sizeof(int32_t))) < 0) {
      return r;
    }
    return sd_bus_send(nullptr, raw, nullptr);
  }

  static int aboutToShow(sd_bus_message* m, void*, sd_bus_error*) {
    // False means no refresh is needed before showing: Update pushes changes through
    // LayoutUpdated.
    return sd_bus_reply_method_return(m, "b", 0);  // the menu is always current
  }

  static int aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(m, &raw);
    if (r < 0) return r;
    platform::BusMessagePtr reply(raw);
    // Each 0 is an array length, so the reply is two empty arrays: no menus to refresh and no
    // unknown ids.
    if ((r = sd_bus_message_append(raw, "aiai", 0, 0)) < 0) return r;
    return sd_bus_send(nullptr, raw, nullptr);
  }

  static int ownerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // The signal comes for every name on the bus, so others are filtered out here. An empty new
    // owner means the watcher has gone, and there is nobody to register with.
    if (std::string_view(name) == kWatcherService && new_owner && *new_owner) {
      self->registerItem(sd_bus_message_get_bus(m));
    }
    return 0;
  }

  Status loop(sd_bus* bus);

  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];
};

// The CONST flag lets clients cache a value for good. IconPixmap and ToolTip go without it because
// Update changes them, and NewIcon and NewToolTip announce that. A property that starts to vary
// must lose the flag.
const sd_bus_vtable Tray::Impl::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", itemProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", itemProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", itemProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", itemProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", itemProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", itemProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignoreCall, 0),
    SD_BUS_METHOD("Activate", "ii", "", activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignoreCall, 0),
    SD_BUS_METHOD("Scroll", "is", "", ignoreCall, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The signatures here have to match what the handlers read and append, or sd-bus rejects the
// message. Of the listed signals only LayoutUpdated is emitted.
const sd_bus_vtable Tray::Impl::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", getProperty, 0),
    SD_BUS_METHOD("Event", "isvu", "", event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

Status Tray::Impl::loop(sd_bus* bus) {
  for (;;) {
    {
      std::lock_guard lock(state_mu);
      // Checked before each wait, so changes still pending when Quit is called are not announced.
      if (quit) return Ok();
    }
    // Runs before the wait, so what Update published before the loop began goes out on the first
    // pass.
    emitChanges(bus);
    if (auto st = platform::ServeBus(bus, wake_fd, "значок в области уведомлений"); !st) return st;
  }
}

Tray::Tray(SnapshotFn snapshot, Callbacks cb, Icon idle, Icon alert, Options options)
    : impl_(std::make_unique<Impl>(std::move(snapshot), std::move(cb), std::move(idle), std::move(alert),
                                   std::move(options), "org.kde.StatusNotifierItem-", getpid())) {
  // Made here rather than in Run so that Quit has something to write to from the start.
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Tray::~Tray() {
  // Run must have returned by then, since its loop waits on this descriptor.
  if (impl_->wake_fd >= 0) close(impl_->wake_fd);
}

std::string Tray::ServiceName() const { return impl_->service; }

// The objects are exported before the name is requested, and the name is taken before
// registration, so a host that hears of the item finds it answering. on_exit runs only if the loop
// was entered, not after the earlier returns.
Status Tray::Run(std::function<void()> on_exit) {
  Impl& d = *impl_;
  if (!d.startRun()) return Ok();
  if (d.wake_fd < 0) return Fail("значок в области уведомлений недоступен");
  BusPtr bus = platform::OpenBus(d.options.BusAddress);
  if (!bus) return Fail("значок в области уведомлений недоступен: нет сессионной шины");

  sd_bus_slot* raw = nullptr;
  if (sd_bus_add_object_vtable(bus.get(), &raw, kItemPath, kItemInterface, Impl::kItemVtable, &d) < 0) {
    return Fail("значок в области уведомлений недоступен");
  }
  // Takes over the slot before raw is reused for the next registration. On a later failure the
  // locals are destroyed in reverse order, slots before the bus.
  BusSlotPtr item_slot(raw);
  if (sd_bus_add_object_vtable(bus.get(), &raw, kMenuPath, kMenuInterface, Impl::kMenuVtable, &d) < 0) {
    return Fail("значок в области уведомлений недоступен");
  }
  BusSlotPtr menu_slot(raw);
  // The watcher may come later, or come back after a restart.
  if (sd_bus_match_signal(bus.get(), &raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameOwnerChanged", Impl::ownerChanged,
                          &d) < 0) {
    return Fail("значок в области уведомлений недоступен");
  }
  BusSlotPtr owner_slot(raw);
  // Without flags the request neither queues nor replaces an owner, so a name already in use is an
  // error.
  if (sd_bus_request_name(bus.get(), d.service.c_str(), 0) < 0) {
    return Fail("значок в области уведомлений недоступен: имя на шине занято");
  }
  d.registerItem(bus.get());

  {
    std::lock_guard lock(d.mu);
    // The lock is released before the Update below, which takes mu itself.
    d.ready = true;
  }
  Update();

  Status result = d.loop(bus.get());

  {
    std::lock_guard lock(d.mu);
    // Lowered under mu, so an Update in progress finishes before the bus is taken down.
    d.ready = false;
  }
  sd_bus_release_name(bus.get(), d.service.c_str());
  // The slots are dropped while their bus still exists, and on_exit comes after the connection is
  // released.
  owner_slot.reset();
  menu_slot.reset();
  item_slot.reset();
  bus.reset();
  if (on_exit) on_exit();
  return result;
}

// mu is held from taking the snapshot to publishing it, so concurrent calls can't publish an older
// state over a newer one.
void Tray::Update() {
  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  const std::optional<Snapshot> snap = d.changedSnapshot();
  if (!snap) return;

  // The menu and the tooltip are built before state_mu is taken, so the bus handlers are held up
  // only for the swap.
  auto layout = buildLayout(Render(*snap, d.cb), d.next_id);
  layout->revision = ++d.revision;
  std::string tip = TooltipText(*snap);
  const bool alert = snap->Pending > 0;
  {
    std::lock_guard state(d.state_mu);
    // A handler still using the previous layout keeps it alive through its own share.
    d.layout = std::move(layout);
    d.layout_dirty = true;
    // The layout is announced on every published change, the tooltip and the icon only when they
    // differ from the last ones.
    if (tip != d.tooltip) {
      d.tooltip = std::move(tip);
      d.tooltip_dirty = true;
    }
    if (alert != d.alert) {
      d.alert = alert;
      d.show_alert = alert;
      d.icon_dirty = true;
    }
  }
  // Woken after state_mu is released, so the loop doesn't run straight into the lock.
  d.wake();
}

void Tray::Quit() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.state_mu);
    if (d.quit) return;
    // Set before the wake, so the loop sees the flag when it comes round. A second Quit returns
    // above without another wake.
    d.quit = true;
  }
  d.wake();
}

}  // namespace nolt::tray
