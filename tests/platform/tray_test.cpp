/*
 * Tests the tray at two levels: first the menu, tooltip and icons as plain data, then the running
 * item on a private D-Bus. In the bus tests the tray's loop has its own thread, a fake watcher
 * records registrations on another, and a client reads and clicks the menu from the test thread.
 * Menus from both levels are turned into the same indented lines, so they can be compared with a
 * readable list. Results that cross threads are awaited through condition variables, and a changed
 * snapshot shows only after Update.
 */
#include "platform/tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/platform_private_bus.h"

namespace nolt::tray {
namespace {

using std::chrono::seconds;
// An upper limit for anything that happens on another thread; a wait ends as soon as its condition
// holds.
constexpr auto kWait = seconds(10);

// [SECTION] The menu built from a snapshot

// The menu as lines: "-" for a separator, "[off]" for a disabled item, "[x]"
// or "[ ]" for a check item, children indented under their item.
void describe(const std::vector<MenuItem>& items, const std::string& indent,
              std::vector<std::string>& out) {
  for (const MenuItem& item : items) {
    if (item.Kind == ItemKind::kSeparator) {
      out.push_back(indent + "-");
      continue;
    }
    std::string line = indent + item.Label;
    if (item.Kind == ItemKind::kCheck) line += item.Checked ? " [x]" : " [ ]";
    if (!item.Enabled) line += " [off]";
    out.push_back(line);
    // Each level adds two spaces, so the position of a line tells which item it belongs to.
    describe(item.Children, indent + "  ", out);
  }
}

std::vector<std::string> describe(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  describe(items, "", out);
  return out;
}

// Callbacks of a program that has the new-dialogue form.
Callbacks withNewChat() {
  Callbacks cb;
  // An empty body is enough: Render offers the item when the callback is set, and drops it
  // otherwise.
  cb.NewChat = [] {};
  return cb;
}

// Keys and labels differ on purpose, "r1" and "r 1", so a test can tell which of them a click
// passes on.
std::vector<Dialogue> rows(int n, const std::string& prefix) {
  std::vector<Dialogue> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({prefix + std::to_string(i), prefix + " " + std::to_string(i), "tip"});
  }
  return out;
}

TEST(TrayRender, SectionsMoreItemAndFixedItems) {
  Snapshot snap;
  // The first section has exactly three rows and needs no extra item. The second has five, so
  // three stay in the menu and two move under "Ещё · 2".
  snap.Sections = {{"В работе", rows(3, "r")}, {"Недавние", rows(5, "d")}};
  snap.Servers = {"alpha · в сети", "beta · отключён"};
  snap.Pending = 2;
  snap.Online = 1;
  snap.Total = 2;
  snap.Autostart = true;
  const std::vector<std::string> want = {
      "В работе [off]",
      "r 1",
      "r 2",
      "r 3",
      "-",
      "Недавние [off]",
      "d 1",
      "d 2",
      "d 3",
      "Ещё · 2",
      "  d 4",
      "  d 5",
      "-",
      "Нужен ответ · 2",
      "Новый чат",
      "Открыть Nolt",
      "Серверы и автозапуск",
      "  alpha · в сети [off]",
      "  beta · отключён [off]",
      "  -",
      "  Запускать при входе [x]",
      "-",
      "Выход",
  };
  EXPECT_EQ(describe(Render(snap, withNewChat())), want);
  EXPECT_EQ(TooltipText(snap), "Nolt · 1 из 2 серверов в сети · нужен ответ: 2");
}

TEST(TrayRender, NothingStoredNothingPending) {
  // With no sections there are no headings and no leading separator. The item for pending requests
  // stays but is disabled, and the tooltip leaves requests out.
  const Snapshot snap;
  const std::vector<std::string> want = {
      "Нужен ответ · нет запросов [off]",
      "Новый чат",
      "Открыть Nolt",
      "Серверы и автозапуск",
      "  Нет подключённых серверов [off]",
      "  -",
      "  Запускать при входе [ ]",
      "-",
      "Выход",
  };
  EXPECT_EQ(describe(Render(snap, withNewChat())), want);
  // Without the new-dialogue form the menu does not offer it.
  std::vector<std::string> without = want;
  // Only this line may differ: the rest of the menu has to stay the same.
  std::erase(without, "Новый чат");
  EXPECT_EQ(describe(Render(snap, {})), without);
  EXPECT_EQ(TooltipText(snap), "Nolt · 0 из 0 серверов в сети");
}

TEST(TrayRender, ClicksReachTheirCallbacks) {
  std::vector<std::string> calls;
  Callbacks cb;
  cb.Open = [&] { calls.push_back("open"); };
  cb.OpenRequests = [&] { calls.push_back("requests"); };
  cb.OpenThread = [&](const std::string& key) { calls.push_back("thread " + key); };
  cb.NewChat = [&] { calls.push_back("new"); };
  cb.Quit = [&] { calls.push_back("quit"); };
  cb.SetAutostart = [&](bool on) { calls.push_back(on ? "autostart on" : "autostart off"); };

  Snapshot snap;
  // The fourth row lands in the submenu, so clicking "k 4" checks that nested items have their own
  // action and key.
  snap.Sections = {{"Недавние", rows(4, "k")}};
  snap.Pending = 1;
  snap.Autostart = true;
  // by_label points into this vector, so it must neither change nor go away while the map is used.
  const std::vector<MenuItem> menu = Render(snap, cb);
  std::map<std::string, const MenuItem*> by_label;
  // A lambda can't name itself, so it receives itself as an argument in order to recurse. Items
  // with equal labels replace each other in the map, so the labels clicked below must be unique.
  auto index = [&](auto& self, const std::vector<MenuItem>& items) -> void {
    for (const MenuItem& item : items) {
      by_label[item.Label] = &item;
      self(self, item.Children);
    }
  };
  index(index, menu);
  for (const char* label : {"k 1", "k 4", "Нужен ответ · 1", "Новый чат", "Открыть Nolt",
                            "Запускать при входе", "Выход"}) {
    // count() comes first because operator[] would insert a null pointer for an unknown label.
    // Click is checked because calling an empty std::function throws.
    ASSERT_TRUE(by_label.count(label) && by_label[label]->Click) << label;
    by_label[label]->Click();
  }
  EXPECT_FALSE(by_label["Недавние"]->Click);
  // The snapshot has autostart on, so clicking the item asks for the opposite, "autostart off".
  EXPECT_EQ(calls, (std::vector<std::string>{"thread k1", "thread k4", "requests", "new", "open",
                                             "autostart off", "quit"}));

  // Absent callbacks leave their items without an action.
  for (const MenuItem& item : Render(snap, {})) EXPECT_FALSE(item.Click) << item.Label;
}

TEST(TrayIcons, FourSizesAndTheAlertDot) {
  const Icon idle = IdleIcon();
  const Icon alert = AlertIcon();
  ASSERT_EQ(idle.size(), 4u);
  ASSERT_EQ(alert.size(), 4u);
  const int sizes[] = {16, 24, 32, 48};
  for (size_t i = 0; i < 4; ++i) {
    const int n = sizes[i];
    ASSERT_EQ(idle[i].Size, n);
    ASSERT_EQ(idle[i].ARGB.size(), static_cast<size_t>(n * n * 4));
    // Four bytes per pixel in the order alpha, red, green, blue, row by row. With n = 16, the
    // ring's point (8, 11) starts at byte (11 * 16 + 8) * 4 = 736.
    auto pixel = [n](const Pixmap& p, int x, int y) { return &p.ARGB[(y * n + x) * 4]; };
    // The centre of the ring's band is light blue and opaque in both.
    const uint8_t* ring = pixel(idle[i], n / 2, n * 72 / 100);
    EXPECT_EQ(ring[0], 255);
    EXPECT_GT(ring[3], ring[1]) << "blue over red";
    // Upper right: dark blue when idle, amber with the alert.
    const uint8_t* idle_corner = pixel(idle[i], n * 80 / 100, n * 20 / 100);
    const uint8_t* alert_corner = pixel(alert[i], n * 80 / 100, n * 20 / 100);
    EXPECT_LT(idle_corner[1], idle_corner[3]);
    // Much red with little blue is amber; the idle icon has more blue than red at the same spot.
    EXPECT_GT(alert_corner[1], 200);
    EXPECT_LT(alert_corner[3], 100);
    // The corners outside the rounded square are transparent.
    EXPECT_EQ(pixel(idle[i], 0, 0)[0], 0);
  }
}

// [SECTION] The item and its menu on a private bus

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// A StatusNotifierWatcher that records the items registered with it.
class FakeWatcher {
 public:
  // The object is added before the name is requested, so whoever sees the name also finds the
  // object. The loop starts last, because from then on its thread uses the connection. Without a
  // connection ok() stays false.
  explicit FakeWatcher(const std::string& address) : bus_(test::ConnectBus(address)) {
    if (!bus_) return;
    sd_bus_add_object_vtable(bus_.get(), nullptr, "/StatusNotifierWatcher", kWatcherName, kVtable,
                             this);
    ok_ = sd_bus_request_name(bus_.get(), kWatcherName, 0) >= 0;
    loop_.Start(bus_.get());
  }
  ~FakeWatcher() {
    // Members are destroyed in reverse order, so the mutex, the condition variable and the list
    // would go before loop_. Stopping here makes sure that no callback still uses them.
    loop_.Stop();
  }
  bool ok() const { return ok_; }

  // Waits until service has registered; false after kWait.
  bool WaitFor(const std::string& service) {
    std::unique_lock lock(mu_);
    // The predicate searches all registrations so far, so one that arrived before the call counts
    // too.
    return cv_.wait_for(lock, kWait, [&] {
      for (const std::string& s : registered_) {
        if (s == service) return true;
      }
      return false;
    });
  }

 private:
  // Runs on the loop's thread, hence the lock. The service string belongs to the message, and
  // push_back makes a copy that outlives it.
  static int onRegister(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeWatcher*>(userdata);
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) >= 0) {
      std::lock_guard lock(self->mu_);
      self->registered_.push_back(service);
      self->cv_.notify_all();
    }
    return sd_bus_reply_method_return(m, "");
  }
  // sd-bus keeps a pointer to the table instead of a copy, so it has to live as long as the
  // registration; a static member does.
  static const sd_bus_vtable kVtable[];

  test::TestBus bus_;
  bool ok_ = false;
  test::BusLoop loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> registered_;
};

const sd_bus_vtable FakeWatcher::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", FakeWatcher::onRegister, 0),
    SD_BUS_VTABLE_END,
};

// One node of a GetLayout reply.
struct Node {
  int32_t id = 0;
  std::map<std::string, std::string> props;  // texts; booleans and integers in decimal
  std::vector<Node> children;
};

// Reads one (ia{sv}av) structure: the id, the properties, then the children, each a structure of
// the same form inside a variant. Returns a negative value on the first error, and the node may
// then be partly filled. Every container entered has to be left again before the next field can be
// read.
int readNode(sd_bus_message* m, Node& node) {
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r < 0 || (r = sd_bus_message_read(m, "i", &node.id)) < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
  // Entering returns 1 for an entry, 0 at the end of the array and a negative value on an error,
  // which is checked after the loop.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    const char* contents = nullptr;
    char type = 0;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    // A variant can only be entered with its content type, which has to be looked up first.
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
    if (contents[0] == 's') {
      const char* s = nullptr;
      r = sd_bus_message_read(m, "s", &s);
      node.props[key] = s ? s : "";
    } else if (contents[0] == 'b') {
      // sd-bus stores a D-Bus boolean in an int, not in a bool. A false "enabled" becomes "0" in
      // props, which describe() looks for.
      int b = 0;
      r = sd_bus_message_read(m, "b", &b);
      node.props[key] = std::to_string(b);
    } else {
      // Any other type is read as a 32-bit integer; if it is something else, the read fails and
      // the error is returned below.
      int32_t i = 0;
      r = sd_bus_message_read(m, "i", &i);
      node.props[key] = std::to_string(i);
    }
    // The first exit leaves the variant, the second the dictionary entry.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "v")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    node.children.emplace_back();
    // The child is filled in place. The recursion adds only to the child's own vector, so the
    // reference stays valid.
    if ((r = readNode(m, node.children.back())) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_exit_container(m);
}

// The same line form as describe() above, from the bus.
void describe(const Node& node, const std::string& indent, std::vector<std::string>& out) {
  // The node passed in gets no line of its own; for the root this leaves just the visible menu.
  for (const Node& c : node.children) {
    // A property that was not sent reads as an empty string, so an item without "enabled" counts
    // as enabled and gets no "[off]".
    auto prop = [&](const char* k) {
      const auto it = c.props.find(k);
      return it == c.props.end() ? std::string() : it->second;
    };
    if (prop("type") == "separator") {
      out.push_back(indent + "-");
      continue;
    }
    std::string line = indent + prop("label");
    if (prop("toggle-type") == "checkmark") line += prop("toggle-state") == "1" ? " [x]" : " [ ]";
    if (prop("enabled") == "0") line += " [off]";
    // This mark appears in no expected list, so children that are not announced as a submenu make
    // the comparison fail.
    if (!c.children.empty() && prop("children-display") != "submenu") line += " [no submenu]";
    out.push_back(line);
    describe(c, indent + "  ", out);
  }
}

// A client of the tray on the bus.
class TrayClient {
 public:
  TrayClient(const std::string& address, std::string service)
      : bus_(test::ConnectBus(address)), service_(std::move(service)) {}

  // The revision and the whole layout; revision 0 when the call failed.
  std::pair<uint32_t, Node> Layout() {
    test::BusError err;
    sd_bus_message* reply = nullptr;
    Node root;
    uint32_t revision = 0;
    // The arguments ask for parent 0, which is the root, for depth -1, which is all levels, and
    // for an empty list of property names, which means all properties.
    if (sd_bus_call_method(bus_.get(), service_.c_str(), "/MenuBar", kMenuInterface, "GetLayout",
                           &err.e, &reply, "iias", 0, -1, 0) < 0) {
      return {0, root};
    }
    // The revision precedes the tree in the reply. A reply that can't be read is reported like a
    // failed call, with revision 0.
    if (sd_bus_message_read(reply, "u", &revision) < 0 || readNode(reply, root) < 0) revision = 0;
    // The nodes hold copies of the strings, so the reply can be released.
    sd_bus_message_unref(reply);
    return {revision, root};
  }

  // Waits until the first menu is published.
  std::pair<uint32_t, Node> FirstLayout() {
    // Calls fail until the tray has its name on the bus, and these failures show up as revision 0.
    // After the deadline the last layout is returned as it is, so the caller has to check the
    // revision.
    const auto until = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      auto layout = Layout();
      if (layout.first > 0 || std::chrono::steady_clock::now() > until) return layout;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Sends a click on item id; false when the tray refused it.
  bool Click(int32_t id) {
    test::BusError err;
    // In the argument list "v" takes two entries, the content type "i" and the value 0. The last
    // 0u is the event's time.
    return sd_bus_call_method(bus_.get(), service_.c_str(), "/MenuBar", kMenuInterface, "Event",
                              &err.e, nullptr, "isvu", id, "clicked", "i", 0, 0u) >= 0;
  }

  bool Activate() {
    test::BusError err;
    return sd_bus_call_method(bus_.get(), service_.c_str(), "/StatusNotifierItem",
                              kItemInterface, "Activate", &err.e, nullptr, "ii", 0, 0) >= 0;
  }

  // The pixmaps of IconPixmap, each as its size and bytes.
  std::vector<std::pair<int, std::string>> IconPixmap() {
    test::BusError err;
    sd_bus_message* reply = nullptr;
    std::vector<std::pair<int, std::string>> out;
    if (sd_bus_get_property(bus_.get(), service_.c_str(), "/StatusNotifierItem", kItemInterface,
                            "IconPixmap", &err.e, &reply, "a(iiay)") < 0) {
      return out;
    }
    sd_bus_message_enter_container(reply, 'a', "(iiay)");
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      int w = 0, h = 0;
      const void* data = nullptr;
      size_t size = 0;
      sd_bus_message_read(reply, "ii", &w, &h);
      sd_bus_message_read_array(reply, 'y', &data, &size);
      // The data points into the message and is copied here, before the reply is released. Only
      // the width is kept as the size.
      out.emplace_back(w, std::string(static_cast<const char*>(data), size));
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    return out;
  }

  std::string ToolTipTitle() {
    test::BusError err;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus_.get(), service_.c_str(), "/StatusNotifierItem", kItemInterface,
                            "ToolTip", &err.e, &reply, "(sa(iiay)ss)") < 0) {
      return {};
    }
    const char *icon = nullptr, *title = nullptr, *text = nullptr;
    sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
    sd_bus_message_read(reply, "s", &icon);
    // Fields can only be read in order, so the pixmaps between the icon name and the title have to
    // be skipped.
    sd_bus_message_skip(reply, "a(iiay)");
    sd_bus_message_read(reply, "ss", &title, &text);
    std::string out = title ? title : "";
    sd_bus_message_unref(reply);
    return out;
  }

  // Whether the tray's bus name has an owner.
  bool Owned() {
    test::BusError err;
    sd_bus_message* reply = nullptr;
    int has = 0;
    // Asks the bus daemon rather than the tray, so there is an answer even after the tray has
    // gone. A failed call also counts as not owned.
    if (sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &err.e, &reply, "s",
                           service_.c_str()) < 0) {
      return false;
    }
    sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    return has != 0;
  }

 private:
  test::TestBus bus_;
  std::string service_;
};

// What the menu's callbacks were called with.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;

  void Add(std::string what) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(what));
    cv.notify_all();
  }
  // Searches everything recorded so far. A call made before the wait is found, but a second call
  // with the same text can't be told from the first.
  bool WaitFor(const std::string& what) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kWait, [&] {
      return std::find(seen.begin(), seen.end(), what) != seen.end();
    });
  }
};

// The id of the first item with this label, searched depth first; -1 if none.
int32_t findId(const Node& node, const std::string& label) {
  for (const Node& c : node.children) {
    const auto it = c.props.find("label");
    if (it != c.props.end() && it->second == label) return c.id;
    if (const int32_t id = findId(c, label); id >= 0) return id;
  }
  return -1;
}

// A tray on a private bus, its loop on a thread of its own.
class TrayOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
  }

  void StartTray() {
    Callbacks cb;
    cb.Open = [this] { calls_.Add("open"); };
    cb.OpenThread = [this](const std::string& key) { calls_.Add("thread " + key); };
    cb.NewChat = [this] { calls_.Add("new"); };
    cb.SetAutostart = [this](bool on) { calls_.Add(on ? "autostart on" : "autostart off"); };
    tray_ = std::make_unique<Tray>(
        [this] {
          // The test changes snap_ while the tray may be reading it, so both sides take the lock.
          // The counter shows how often the tray asked for a snapshot.
          std::lock_guard lock(snap_mu_);
          ++snapshots_;
          return snap_;
        },
        cb, IdleIcon(), AlertIcon(), Tray::Options{bus_.address()});
    loop_ = std::thread([this] {
      // Written on the loop's thread, so run_result_ may be read only after loop_ has been joined.
      run_result_ = tray_->Run([this] { calls_.Add("exit"); });
    });
  }

  void TearDown() override {
    // Run returns only after Quit, so the join would otherwise not end. Both checks are needed: a
    // skipped test has no tray, and a test may have joined the thread itself. A thread that is
    // still joinable when destroyed would terminate the program.
    if (tray_) tray_->Quit();
    if (loop_.joinable()) loop_.join();
  }

  // Changes only what the next request for a snapshot returns; the tray takes it up on Update().
  void SetSnapshot(Snapshot s) {
    std::lock_guard lock(snap_mu_);
    snap_ = std::move(s);
  }

  // Declared first and so destroyed last, after the tray that is connected to it.
  test::PrivateBus bus_;
  Calls calls_;
  std::mutex snap_mu_;
  Snapshot snap_;      // guarded by snap_mu_
  int snapshots_ = 0;  // guarded by snap_mu_
  std::unique_ptr<Tray> tray_;
  std::thread loop_;
  Status run_result_;
};

// The explicit length 4 keeps the zero byte, where a plain C string would end after "srv". The
// click test thus also shows that keys with a zero byte come back whole: key("t4") has 6 bytes.
std::string key(const char* thread) { return std::string("srv\0", 4) + thread; }

Snapshot modelSnapshot() {
  Snapshot s;
  // Threads repeat across sections, as each section is listed in full. The last one has four rows,
  // so one goes under "Ещё · 1", and "fix_parser" brings an underscore into the menu.
  s.Sections = {
      {"В работе", {{key("t1"), "Сборка релиза", "Сборка релиза"}}},
      {"Непрочитанные", {{key("t2"), "fix_parser", "fix_parser"}}},
      {"Закреплённые", {{key("t3"), "План", "План"}}},
      {"Недавние",
       {{key("t1"), "Сборка релиза", "Сборка релиза"},
        {key("t2"), "fix_parser", "fix_parser"},
        {key("t3"), "План", "План"},
        {key("t4"), "Заметки", "Заметки"}}},
  };
  s.Servers = {"alpha · в сети"};
  s.Pending = 2;
  s.Online = 1;
  s.Total = 1;
  s.Autostart = true;
  return s;
}

TEST_F(TrayOnBus, RegistersAndServesTheMenuAndItsClicks) {
  FakeWatcher watcher(bus_.address());
  ASSERT_TRUE(watcher.ok());
  SetSnapshot(modelSnapshot());
  StartTray();
  // The watcher was on the bus before the tray, so this is registration at startup.
  ASSERT_TRUE(watcher.WaitFor(tray_->ServiceName()));

  TrayClient client(bus_.address(), tray_->ServiceName());
  auto [revision, root] = client.FirstLayout();
  ASSERT_GT(revision, 0u);
  EXPECT_EQ(root.props["children-display"], "submenu");
  std::vector<std::string> lines;
  describe(root, "", lines);
  const std::vector<std::string> want = {
      "В работе [off]",
      "Сборка релиза",
      "-",
      "Непрочитанные [off]",
      "fix__parser",  // "_" marks access keys in menus; a literal one is doubled
      "-",
      "Закреплённые [off]",
      "План",
      "-",
      "Недавние [off]",
      "Сборка релиза",
      "fix__parser",
      "План",
      "Ещё · 1",
      "  Заметки",
      "-",
      "Нужен ответ · 2",
      "Новый чат",
      "Открыть Nolt",
      "Серверы и автозапуск",
      "  alpha · в сети [off]",
      "  -",
      "  Запускать при входе [x]",
      "-",
      "Выход",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(client.ToolTipTitle(), "Nolt · 1 из 1 серверов в сети · нужен ответ: 2");
  const Icon alert = AlertIcon();
  auto pixmaps = client.IconPixmap();
  ASSERT_EQ(pixmaps.size(), 4u);
  // Two requests are pending, so the alert icon must be served, with its bytes unchanged and its
  // smallest size first.
  EXPECT_EQ(pixmaps[0].second, std::string(alert[0].ARGB.begin(), alert[0].ARGB.end()));

  // Clicks reach their actions; a left click on the icon shows the window.
  const int32_t new_chat = findId(root, "Новый чат");
  ASSERT_TRUE(client.Click(new_chat));
  // The reply to a click does not prove that the callback has run, so its effect is awaited
  // separately.
  EXPECT_TRUE(calls_.WaitFor("new"));
  ASSERT_TRUE(client.Click(findId(root, "Заметки")));
  EXPECT_TRUE(calls_.WaitFor("thread " + key("t4")));
  ASSERT_TRUE(client.Click(findId(root, "Запускать при входе")));
  EXPECT_TRUE(calls_.WaitFor("autostart off"));
  ASSERT_TRUE(client.Activate());
  EXPECT_TRUE(calls_.WaitFor("open"));

  // A change of the model that leaves the snapshot alone rebuilds nothing.
  tray_->Update();
  // An unchanged revision shows that the tray compared the new snapshot with the old one and kept
  // its menu.
  EXPECT_EQ(client.Layout().first, revision);

  // No request waits any more: a new menu, the idle icon, the plain tooltip.
  Snapshot calm = modelSnapshot();
  calm.Pending = 0;
  SetSnapshot(calm);
  tray_->Update();
  // There is no wait here: a call made after Update() has returned must already see the new menu.
  auto [calm_revision, calm_root] = client.Layout();
  // Exactly one step up, since the earlier Update() changed nothing.
  EXPECT_EQ(calm_revision, revision + 1);
  EXPECT_GE(findId(calm_root, "Нужен ответ · нет запросов"), 0);
  EXPECT_EQ(client.ToolTipTitle(), "Nolt · 1 из 1 серверов в сети");
  const Icon idle = IdleIcon();
  pixmaps = client.IconPixmap();
  ASSERT_EQ(pixmaps.size(), 4u);
  EXPECT_EQ(pixmaps[3].first, 48);
  EXPECT_EQ(pixmaps[3].second, std::string(idle[3].ARGB.begin(), idle[3].ARGB.end()));
  // Items of the old menu are gone with it.
  EXPECT_FALSE(client.Click(new_chat));

  tray_->Quit();
  // Joined here rather than in TearDown, because the result and the released name can be checked
  // only after the loop has ended. TearDown then calls Quit again and finds nothing to join.
  loop_.join();
  EXPECT_TRUE(run_result_) << run_result_.error().Message();
  EXPECT_TRUE(calls_.WaitFor("exit"));
  EXPECT_FALSE(client.Owned()) << "the icon is removed";
  tray_->Update();  // after the loop: nothing to do, nothing built
  std::lock_guard lock(snap_mu_);
  // The three are the first menu, the Update() without a change and the one with no pending
  // requests. The Update() after the loop adds none.
  EXPECT_EQ(snapshots_, 3) << "one snapshot per Update while the icon is shown";
}

TEST_F(TrayOnBus, RegistersWithAWatcherThatComesLater) {
  StartTray();
  TrayClient client(bus_.address(), tray_->ServiceName());
  ASSERT_GT(client.FirstLayout().first, 0u) << "the menu is served without a watcher";
  // Created only after the tray has served a menu, so the tray must notice a watcher that appears
  // while it runs.
  FakeWatcher watcher(bus_.address());
  ASSERT_TRUE(watcher.ok());
  EXPECT_TRUE(watcher.WaitFor(tray_->ServiceName()));
}

TEST(Tray, UpdateBeforeRunAndQuitBeforeRun) {
  int snapshots = 0;
  // The comma expression counts the call and then returns an empty snapshot.
  Tray tray([&] { return ++snapshots, Snapshot{}; }, {}, IdleIcon(), AlertIcon(),
            Tray::Options{"unix:path=/nonexistent/bus"});
  tray.Update();
  EXPECT_EQ(snapshots, 0) << "nothing is built before the icon is shown";
  tray.Quit();
  // A second Quit has to be harmless; TearDown above relies on that too.
  tray.Quit();
  EXPECT_TRUE(tray.Run()) << "Run after Quit returns at once";
}

}  // namespace
}  // namespace nolt::tray
