/*
 * Runs the notifier against a fake notification server on a private D-Bus and checks what arrives
 * there and which signals reach a reminder's callback. The test thread calls the notifier while
 * the server answers on a thread of its own, and a mutex guards the recorded calls, the script and
 * the id counter they share. A script plays the user: it runs on the server thread after the reply
 * has gone out, and emits a click or a close. The tests share one bus daemon, so a server gives up
 * the service name when destroyed and the next one can take it.
 */
#include "platform/notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/platform_private_bus.h"

namespace nolt::notify {
namespace {

// Same text as kInterface but another role: this name is owned on the bus, the interface qualifies
// methods and signals.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// One Notify call as the server received it.
struct Received {
  std::string app, icon, summary, body;
  // 0 asks for a new notification instead of replacing an earlier one.
  uint32_t replaces = 0;
  // A flat list of pairs: key, label, key, label.
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // key -> "y:2", "b:1", "s:text"
  // In milliseconds; -1 leaves the time to the server and 0 means it does not expire.
  int32_t expire = 0;
};

// A notification server on the private bus, served on a thread of its own.
class FakeServer {
 public:
  // What the server does on its thread after answering a Notify.
  using Script = std::function<void(FakeServer&, uint32_t id, const std::string& client)>;

  FakeServer(const std::string& address, std::vector<std::string> caps)
      : caps_(std::move(caps)),
        bus_(test::ConnectBus(address)),
        forger_(test::ConnectBus(address)) {
    // ok_ stays false here, which serve() reports as a test failure.
    if (!bus_ || !forger_) return;
    // The object is registered before the name is taken, so a client that finds the name also
    // finds the methods. The loop starts last, because from then on the connection belongs to its
    // thread.
    sd_bus_add_object(bus_.get(), nullptr, kPath, &FakeServer::onCall, this);
    ok_ = sd_bus_request_name(bus_.get(), kService, 0) >= 0;
    loop_.Start(bus_.get());
  }
  ~FakeServer() {
    // Joins the server thread first, as the connection must not be used from two threads at once.
    loop_.Stop();
    if (bus_) sd_bus_release_name(bus_.get(), kService);
  }

  bool ok() const { return ok_; }
  // Applies from the next Notify on; a call already being handled keeps the script it copied.
  void SetScript(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }
  // Returns a copy, so the caller can inspect it while the server thread appends.
  std::vector<Received> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Server thread only, from a script.
  void Emit(const char* member, uint32_t id, const char* key_or_null, uint32_t reason = 2) {
    // A key selects the ActionInvoked form (id, key), and without one the NotificationClosed form
    // (id, reason) is sent.
    if (key_or_null) {
      sd_bus_emit_signal(bus_.get(), kPath, kInterface, member, "us", id, key_or_null);
    } else {
      sd_bus_emit_signal(bus_.get(), kPath, kInterface, member, "uu", id, reason);
    }
    // Sends the signal now, since the loop that would write it out is busy running the script.
    sd_bus_flush(bus_.get());
  }
  // A signal that claims to be about the notification, sent by another peer,
  // both addressed to the client and broadcast; returns once the bus has
  // routed them.
  void Forge(uint32_t id, const std::string& client) {
    sd_bus_message* m = nullptr;
    sd_bus_message_new_signal(forger_.get(), &m, kPath, kInterface, "ActionInvoked");
    // A signal addressed to the client is delivered even without a matching subscription, so the
    // client has to check the sender itself.
    sd_bus_message_set_destination(m, client.c_str());
    sd_bus_message_append(m, "us", id, "default");
    sd_bus_send(forger_.get(), m, nullptr);
    sd_bus_message_unref(m);
    sd_bus_emit_signal(forger_.get(), kPath, kInterface, "ActionInvoked", "us", id, "default");
    sd_bus_message* reply = nullptr;
    // A round trip to the daemon. It handles one connection's messages in order, so its answer
    // means both signals have been passed on.
    sd_bus_call_method(forger_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "GetId", nullptr, &reply, "");
    sd_bus_message_unref(reply);
  }

 private:
  // Returning 1 marks the message as handled; 0 leaves it to sd-bus, which answers unknown methods
  // with an error.
  static int onCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeServer*>(userdata);
    if (sd_bus_message_is_method_call(m, kInterface, "GetCapabilities")) {
      sd_bus_message* reply = nullptr;
      sd_bus_message_new_method_return(m, &reply);
      sd_bus_message_open_container(reply, 'a', "s");
      for (const std::string& c : self->caps_) sd_bus_message_append(reply, "s", c.c_str());
      sd_bus_message_close_container(reply);
      // With a null bus, sd-bus uses the connection the message belongs to.
      sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return 1;
    }
    if (sd_bus_message_is_method_call(m, kInterface, "Notify")) return self->onNotify(m);
    return 0;
  }

  // Reading moves a cursor through the message, so the arguments must be taken in the order of the
  // signature and each container left before the next is entered.
  int onNotify(sd_bus_message* m) {
    Received r;
    const char *app, *icon, *summary, *body;
    sd_bus_message_read(m, "susss", &app, &r.replaces, &icon, &summary, &body);
    // The pointers refer to memory inside m, so the texts are copied to outlive it.
    r.app = app;
    r.icon = icon;
    r.summary = summary;
    r.body = body;
    sd_bus_message_enter_container(m, 'a', "s");
    const char* action;
    while (sd_bus_message_read(m, "s", &action) > 0) r.actions.emplace_back(action);
    sd_bus_message_exit_container(m);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key;
      sd_bus_message_read(m, "s", &key);
      char type;
      const char* contents;
      // A variant can be entered only with its own signature, which peeking puts into contents. It
      // also becomes the prefix of the stored value, as in "y:2".
      sd_bus_message_peek_type(m, &type, &contents);
      sd_bus_message_enter_container(m, 'v', contents);
      std::string value = std::string(contents) + ":";
      if (contents[0] == 'y') {
        uint8_t y;
        sd_bus_message_read(m, "y", &y);
        value += std::to_string(y);
      } else if (contents[0] == 'b') {
        // sd-bus writes a boolean as an int, so a bool would be too small here.
        int b;
        sd_bus_message_read(m, "b", &b);
        value += std::to_string(b);
      } else if (contents[0] == 's') {
        const char* s;
        sd_bus_message_read(m, "s", &s);
        value += s;
      }
      // Leaves the variant, then the dictionary entry around it.
      sd_bus_message_exit_container(m);
      sd_bus_message_exit_container(m);
      r.hints[key] = value;
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_read(m, "i", &r.expire);

    // Copied out so that the script runs without mu_ held and can take its time or use the locking
    // methods.
    Script script;
    uint32_t id;
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply, so once the client's call has returned, calls() is sure to
      // contain it.
      calls_.push_back(r);
      script = script_;
      id = ++next_id_;
    }
    sd_bus_reply_method_return(m, "u", id);
    // The reply has to leave before the script's signals, or the client would hear about an id it
    // does not know yet.
    sd_bus_flush(bus_.get());
    if (script) script(*this, id, sd_bus_message_get_sender(m));
    return 1;
  }

  std::vector<std::string> caps_;
  test::TestBus bus_;
  test::TestBus forger_;  // another peer on the bus, for signals the client must ignore
  bool ok_ = false;
  // Declared after the connections and so destroyed before them.
  test::BusLoop loop_;
  std::mutex mu_;
  std::vector<Received> calls_;  // guarded by mu_
  Script script_;                // guarded by mu_
  // Incremented before use, so the first notification gets id 41.
  uint32_t next_id_ = 40;        // guarded by mu_
};

class NotifierTest : public ::testing::Test {
 protected:
  // One daemon serves the whole suite. Deleting it at the end is what stops the process and
  // removes its folder.
  static void SetUpTestSuite() { bus_ = new test::PrivateBus(); }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    if (bus_->address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
  }

  // A server with the given capabilities and a notifier that talks to it.
  std::unique_ptr<FakeServer> serve(std::vector<std::string> caps = {"body", "actions"}) {
    // The caller owns the server, and dropping it frees the service name.
    auto s = std::make_unique<FakeServer>(bus_->address(), std::move(caps));
    // Not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(s->ok());
    return s;
  }
  Notifier notifier() {
    Notifier n("Nolt");
    // Directs the notifier to the private bus, so that no test shows up on the user's desktop.
    n.BusAddress = bus_->address();
    return n;
  }

  static test::PrivateBus* bus_;
};

test::PrivateBus* NotifierTest::bus_ = nullptr;

TEST_F(NotifierTest, EachKindAsItsNotification) {
  auto server = serve();
  Notifier n = notifier();
  struct Case {
    const char* name;
    std::function<void()> send;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
    int32_t expire;
  };
  const Case cases[] = {
      {"plain", [&] { n.Notify("Готово", "Ответ получен"); }, {}, {{"urgency", "y:1"}}, -1},
      {"quiet",
       [&] { n.NotifyQuiet("Готово", "Ответ получен"); },
       {},
       {{"urgency", "y:1"}, {"suppress-sound", "b:1"}},
       -1},
      {"urgent",
       [&] { n.NotifyUrgent("Готово", "Ответ получен"); },
       {"dismiss", "Закрыть"},
       {{"urgency", "y:2"}, {"sound-name", "s:alarm-clock-elapsed"}},
       0},
  };
  for (const Case& c : cases) {
    c.send();
    const std::vector<Received> calls = server->calls();
    ASSERT_FALSE(calls.empty()) << c.name;
    // The newest call belongs to this case, because the server records a call before answering it.
    const Received& r = calls.back();
    EXPECT_EQ(r.app, "Nolt") << c.name;
    EXPECT_EQ(r.summary, "Готово") << c.name;
    EXPECT_EQ(r.body, "Ответ получен") << c.name;
    EXPECT_EQ(r.replaces, 0u) << c.name;
    EXPECT_EQ(r.actions, c.actions) << c.name;
    // Compares the whole map, so an unexpected extra hint fails as well.
    EXPECT_EQ(r.hints, c.hints) << c.name;
    EXPECT_EQ(r.expire, c.expire) << c.name;
  }
  // One call per case: nothing was sent twice.
  EXPECT_EQ(server->calls().size(), 3u);
}

TEST_F(NotifierTest, ReminderActionReachesItsCallback) {
  auto server = serve();
  Notifier n = notifier();
  struct Case {
    const char* name;
    FakeServer::Script script;
    bool clicked;
  };
  // NotifyReminder waits for the outcome, so a script has to end in a signal that concerns its
  // notification. The cases with a foreign id or sender therefore close it afterwards, and a
  // wrongly accepted click would arrive before that close.
  const Case cases[] = {
      {"clicked",
       [](FakeServer& s, uint32_t id, const std::string&) {
         s.Emit("ActionInvoked", id, "default");
       },
       true},
      {"dismissed with its button",
       [](FakeServer& s, uint32_t id, const std::string&) {
         s.Emit("ActionInvoked", id, "dismiss");
       },
       false},
      {"closed", [](FakeServer& s, uint32_t id, const std::string&) { s.Emit("NotificationClosed", id, nullptr); },
       false},
      {"another notification clicked",
       [](FakeServer& s, uint32_t id, const std::string&) {
         s.Emit("ActionInvoked", id + 1, "default");
         s.Emit("NotificationClosed", id, nullptr);
       },
       false},
      {"a click forged by another peer",
       [](FakeServer& s, uint32_t id, const std::string& client) {
         s.Forge(id, client);
         s.Emit("NotificationClosed", id, nullptr);
       },
       false},
  };
  for (const Case& c : cases) {
    // Set before the call, since the server picks up the script while handling Notify.
    server->SetScript(c.script);
    // Needs no lock: the callback is expected on this thread, before NotifyReminder returns.
    bool clicked = false;
    std::thread::id ran_on;
    n.NotifyReminder("Напоминание", "Проверить сборку", [&] {
      clicked = true;
      ran_on = std::this_thread::get_id();
    });
    EXPECT_EQ(clicked, c.clicked) << c.name;
    if (clicked) {
      EXPECT_EQ(ran_on, std::this_thread::get_id()) << "runs on the calling task";
    }
    const Received r = server->calls().back();
    EXPECT_EQ(r.summary, "Напоминание");
    EXPECT_EQ(r.body, "Проверить сборку");
    EXPECT_EQ(r.actions, (std::vector<std::string>{"default", "Открыть", "dismiss", "Закрыть"}));
    EXPECT_EQ(r.hints, (std::map<std::string, std::string>{{"urgency", "y:2"}}));
    EXPECT_EQ(r.expire, 0);
  }
}

TEST_F(NotifierTest, TextsArriveAsData) {
  // One notifier meets three servers in turn, so it cannot hold on to the capabilities of the
  // first: the body is escaped for the second alone.
  Notifier n = notifier();
  const std::string title = "it's \"$(rm -rf ~)\"; `id` <b>";
  const std::string body = "строка 1\nстрока 2 & <i>x</i>";
  {
    auto server = serve({"body"});
    n.Notify(title, body);
    const Received r = server->calls().at(0);
    EXPECT_EQ(r.summary, title);
    EXPECT_EQ(r.body, body);
  }
  {
    auto server = serve({"body", "body-markup"});
    n.Notify(title, body);
    const Received r = server->calls().at(0);
    EXPECT_EQ(r.summary, title) << "a summary is never markup";
    EXPECT_EQ(r.body, "строка 1\nстрока 2 &amp; &lt;i&gt;x&lt;/i&gt;") << "shown as written";
  }
  {
    auto server = serve({"body"});
    // The explicit lengths carry the NUL through, where a plain literal would end at it. D-Bus
    // strings must be valid UTF-8 without NUL, so such bytes have to be replaced before sending.
    n.Notify(std::string("bad \xff byte", 10), std::string("nul \0 bell \a tab\t", 17));
    const Received r = server->calls().at(0);
    EXPECT_EQ(r.summary, "bad \uFFFD byte");
    // NUL and bell become the replacement character, while the tab stays.
    EXPECT_EQ(r.body, "nul \uFFFD bell \uFFFD tab\t");
  }
}

TEST_F(NotifierTest, NoServerMeansSilence) {
  Notifier n = notifier();
  // The private bus is configured without service folders, so no server can be started on demand.
  n.Notify("a", "b");  // nobody owns the name
  bool clicked = false;
  n.NotifyReminder("a", "b", [&] { clicked = true; });
  // The call must return without waiting for a click that cannot come.
  EXPECT_FALSE(clicked);
  Notifier nowhere("Nolt");
  nowhere.BusAddress = "unix:path=/nonexistent/nolt/bus";
  nowhere.NotifyUrgent("a", "b");
}

TEST(NotifierChime, KindsMapToChimes) {
  std::vector<chime::Kind> played;
  Notifier n("Nolt");
  // Stands in for the sound output and records what would be played.
  n.PlayChime = [&](chime::Kind k) { played.push_back(k); };
  // Of these kinds just "done" has a chime of its own; the others share the request chime.
  for (const char* kind : {"done", "request", "other", ""}) n.Chime(kind);
  EXPECT_EQ(played, (std::vector<chime::Kind>{chime::kDone, chime::kRequest, chime::kRequest,
                                              chime::kRequest}));
}

}  // namespace
}  // namespace nolt::notify
