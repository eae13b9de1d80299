// The reminders and archive screens against the loopback test peer: a
// reminder created from the form, fired by the agent and shown as a toast on
// a private session bus whose click opens it, another one cancelled from its
// card; an archived dialogue restored from the archive screen.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "platform/notifications.h"
#include "platform/platform_private_bus.h"
#include "support/peer_desktop.h"
#include "ui/chat/chat_router.h"
#include "ui/screens/ui_archive_pane.h"
#include "ui/screens/ui_reminders_state.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui_test_util.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
// Serves as both the bus name to own and the interface of the calls, as the desktop notification
// specification has it.
constexpr const char* kNotifyInterface = "org.freedesktop.Notifications";

// A notification server on the private bus: keeps every toast's title and
// body and "clicks" each one as soon as it is shown.
class ClickingNotifications {
 public:
  // The object is added before the name is requested, so a caller that finds the name also finds
  // the object. Without a connection the constructor stops early and ok() stays false.
  explicit ClickingNotifications(const std::string& address) : bus_(nolt::test::ConnectBus(address)) {
    if (!bus_) return;
    sd_bus_add_object(bus_.get(), nullptr, kNotifyPath, &ClickingNotifications::onCall, this);
    // With no flags the request is not queued: it fails if another connection owns the name. Each
    // test's server must therefore be gone before the next one starts on the shared bus.
    ok_ = sd_bus_request_name(bus_.get(), kNotifyInterface, 0) >= 0;
    loop_.Start(bus_.get());
  }
  ~ClickingNotifications() {
    // Members are destroyed in reverse order, shown_ and mu_ before loop_, so the loop has to stop
    // here, while onCall can still use them.
    loop_.Stop();
  }
  bool ok() const { return ok_; }
  std::vector<std::pair<std::string, std::string>> Shown() {
    // Returns a copy, since the bus loop may append a toast while the test reads.
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static int onCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClickingNotifications*>(userdata);
    // Announces support for actions, which the click sent back below depends on.
    if (sd_bus_message_is_method_call(m, kNotifyInterface, "GetCapabilities")) {
      sd_bus_message* reply = nullptr;
      sd_bus_message_new_method_return(m, &reply);
      sd_bus_message_append(reply, "as", 2, "body", "actions");
      sd_bus_send(nullptr, reply, nullptr);
      // sd_bus_send keeps its own reference, so the one made here is released.
      sd_bus_message_unref(reply);
      return 1;
    }
    // Returning 0 leaves the message to sd-bus's other handling; 1 means it has been answered.
    if (!sd_bus_message_is_method_call(m, kNotifyInterface, "Notify")) return 0;
    const char *app, *icon, *summary, *body;
    uint32_t replaces = 0;
    // Reads just the first five arguments and leaves the rest of the message alone. The strings
    // point into the message, so they are copied into shown_ before the handler returns.
    sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    uint32_t id;
    {
      std::lock_guard lock(self->mu_);
      self->shown_.emplace_back(summary, body);
      // The count after the append is the identifier, so the first toast gets 1; the specification
      // does not allow 0.
      id = uint32_t(self->shown_.size());
    }
    // The reply goes out before the signal on the same connection, so the sender knows the
    // identifier by the time a click names it.
    sd_bus_reply_method_return(m, "u", id);
    sd_bus_emit_signal(self->bus_.get(), kNotifyPath, kNotifyInterface, "ActionInvoked", "us", id, "default");
    // Writes both messages out now instead of leaving them queued for the loop.
    sd_bus_flush(self->bus_.get());
    return 1;
  }

  nolt::test::TestBus bus_;
  bool ok_ = false;
  nolt::test::BusLoop loop_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> shown_;  // guarded by mu_
};

// The agent's reminder store: each method answers with the whole list.
class AgentReminders {
 public:
  // The handlers capture this, so the store must live until the peer has stopped; the fixture's
  // TearDown stops the peer before its members are destroyed.
  void Attach(testpeer::TestAgent& agent) {
    agent.Handle("nolt/reminders/list", [this](const rpc::Message&) { return reply(); });
    agent.Handle("nolt/reminders/put", [this](const rpc::Message& m) {
      const Json p = m.Params.Parse().value();
      // mu_ is not recursive: with the lock taken here the handler must answer through
      // snapshotLocked, as reply would lock again and hang.
      std::lock_guard lock(mu_);
      Json* r = find(StrAt(p, "id"));
      if (r == nullptr) {
        // A new reminder starts at revision 0 and is raised with the rest below, so its first
        // stored revision is 1. The pointer is taken after push_back, which may move the elements.
        list_.push_back(Json{{"id", StrAt(p, "id")}, {"status", "pending"}, {"revision", 0}});
        r = &list_.back();
      }
      (*r)["text"] = p["text"];
      // A reminder without a dialogue is stored with no threadId key at all.
      if (!StrAt(p, "threadId").empty()) (*r)["threadId"] = p["threadId"];
      (*r)["dueAt"] = p["dueAt"];
      (*r)["offsetMinutes"] = p["offsetMinutes"];
      (*r)["operationId"] = p["operationId"];
      (*r)["revision"] = NumAt(*r, "revision") + 1;
      // This counts changes of the list and is separate from each reminder's own revision.
      ++revision_;
      return snapshotLocked();
    });
    agent.Handle("nolt/reminders/cancel", [this](const rpc::Message& m) {
      const Json p = m.Params.Parse().value();
      std::lock_guard lock(mu_);
      if (Json* r = find(StrAt(p, "id"))) {
        (*r)["status"] = "cancelled";
        (*r)["operationId"] = p["operationId"];
        (*r)["revision"] = NumAt(*r, "revision") + 1;
      }
      ++revision_;
      return snapshotLocked();
    });
  }
  // The agent's own firing of a reminder.
  void Fire(const std::string& id, int64_t at) {
    // The lock is needed because the test thread calls this while the agent may be answering.
    // Nobody is told of the change: the test sends the notice itself. The operation becomes
    // "fire-" plus the identifier, which the test later looks for among the notified ones.
    std::lock_guard lock(mu_);
    Json* r = find(id);
    ASSERT_NE(r, nullptr);
    (*r)["status"] = "fired";
    (*r)["firedAt"] = at;
    (*r)["operationId"] = "fire-" + id;
    (*r)["revision"] = NumAt(*r, "revision") + 1;
    ++revision_;
  }
  Json Get(const std::string& id) {
    std::lock_guard lock(mu_);
    Json* r = find(id);
    // The result is a copy, or a null value for an unknown identifier.
    return r != nullptr ? *r : Json();
  }

 private:
  // The caller holds mu_, and the pointer is good only until list_ grows.
  Json* find(const std::string& id) {
    for (Json& r : list_) {
      if (StrAt(r, "id") == id) return &r;
    }
    return nullptr;
  }
  testpeer::AgentReply reply() {
    std::lock_guard lock(mu_);
    return snapshotLocked();
  }
  // The caller holds mu_, so the revision and the list in one answer belong together.
  testpeer::AgentReply snapshotLocked() {
    return testpeer::AgentReply::Result(Json{{"revision", revision_}, {"reminders", list_}});
  }

  std::mutex mu_;
  int64_t revision_ = 1;
  std::vector<Json> list_;
};

// Joins a whole application to the loopback peer and to a private bus. The test thread draws the
// frames, while answers and bus signals arrive on their own time, so tests wait with FramesUntil
// instead of checking right after a click.
class RemindersPeerTest : public core::testing::DataDirTest {
 protected:
  // One bus serves the whole suite; each test puts its own notification server on it.
  static void SetUpTestSuite() { bus_ = new nolt::test::PrivateBus(); }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    DataDirTest::SetUp();
    // After this skip core_ and toasts_ are still empty, which is why TearDown tests core_ before
    // shutting it down.
    if (bus_->address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    server_ = peer_.AddServer();
    store_.Attach(peer_.agent());
    toasts_ = std::make_unique<ClickingNotifications>(bus_->address());
    ASSERT_TRUE(toasts_->ok());
    auto notifier = std::make_shared<notify::Notifier>("Nolt");
    // The address is set before the core receives the notifier, so toasts go to the private bus
    // and not to the desktop of whoever runs the test.
    notifier->BusAddress = bus_->address();
    core_ = core::testing::OpenDesktop(dir_, {.notifier = notifier});
    ASSERT_TRUE(core_);
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireScreenCore(*app_);
    WireReminders(*app_);
    app_->hooks.mainWithDocument = [this](Ctx& c) { return mainPane(*app_, c); };
    serverID_ = core::testing::PairWithPeer(*core_, peer_, server_);
    ASSERT_FALSE(serverID_.empty());
    // A save needs a connected server, so the tests start only once pairing has led to an online
    // host.
    ASSERT_TRUE(FramesUntil([&] { return Online(); }));
  }
  void TearDown() override {
    // The core is shut down while the app still exists, and the app goes before the core because
    // it was built on a reference to it. The peer and the toast server go last.
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    toasts_.reset();
    DataDirTest::TearDown();
  }

  void Frame(std::vector<PointerEvent> pointer = {}) { app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), {}); }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  bool ClickTag(const void* tag) {
    return testing::ClickTag(*app_, tag, [&](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  }
  bool FramesUntil(const std::function<bool()>& cond) {
    return testing::FramesUntil(cond, [&](std::vector<PointerEvent> p) { Frame(std::move(p)); }, 60s);
  }
  // Text for failure messages: what the screen shows, then the core's log. It locks core_->Mu, so
  // it must not be called with that mutex held; gtest evaluates it only when a check fails.
  std::string Dump() const {
    std::string out;
    for (const std::string& t : testing::Texts(*app_)) out += t + " | ";
    std::shared_lock lock(core_->Mu);
    for (const auto& l : core_->Log) out += "\n" + l;
    return out;
  }
  static Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }
  bool Online() {
    // FramesUntil runs this between frames, so the lock is released before the next frame is
    // drawn.
    std::shared_lock lock(core_->Mu);
    auto it = core_->hosts.find(serverID_);
    return it != core_->hosts.end() && it->second->Status == core::HostOnline;
  }
  bool Busy() {
    std::lock_guard lock(app_->mu);
    return app_->reminders.busy;
  }
  std::vector<Json> Calls(std::string_view method) {
    std::vector<Json> out;
    for (const rpc::Message& m : peer_.agent().Received()) {
      // Calls stay in the order received, so back() is the latest; parameters that do not parse
      // become a null value.
      if (m.Method == method) out.push_back(m.Params.Parse().value_or(Json()));
    }
    return out;
  }
  // Creates a reminder from the form; returns its identifier.
  std::string CreateFromTheForm(const std::string& text) {
    app_->screen = std::string(kScreenReminders);
    // The button can be clicked only after a frame has laid it out on the new screen.
    Frame();
    EXPECT_TRUE(ClickTag(&app_->reminders.add));
    // EXPECT does not stop the helper, so a missing form ends it here; callers assert that the
    // identifier is not empty.
    if (!app_->reminders.form) return "";
    ReminderForm& f = *app_->reminders.form;
    // Both identifiers are copied, because f refers into the form and the form is gone once the
    // save succeeds.
    const std::string id = f.value.ID;
    const std::string op = f.value.OperationID;
    f.text.SetText(text);
    Frame();
    EXPECT_TRUE(ClickTag(&app_->reminders.save));
    // The form closes only on success, so this waits for the peer's answer to be taken in.
    EXPECT_TRUE(FramesUntil([&] { return !app_->reminders.form; })) << Dump();
    const std::vector<Json> puts = Calls("nolt/reminders/put");
    EXPECT_FALSE(puts.empty());
    if (!puts.empty()) {
      const Json& p = puts.back();
      EXPECT_EQ(StrAt(p, "id"), id);
      EXPECT_EQ(StrAt(p, "text"), text);
      EXPECT_EQ(StrAt(p, "threadId"), "");
      // Revision 0 marks a reminder the server has not stored yet.
      EXPECT_EQ(NumAt(p, "revision"), 0);
      EXPECT_EQ(StrAt(p, "operationId"), op);
    }
    return id;
  }

  static nolt::test::PrivateBus* bus_;
  testpeer::TestPeer peer_;
  testpeer::PeerServer server_;
  AgentReminders store_;
  std::unique_ptr<ClickingNotifications> toasts_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string serverID_;
};

nolt::test::PrivateBus* RemindersPeerTest::bus_ = nullptr;

TEST_F(RemindersPeerTest, CreatedFiredAsAToastOpenedAndAnotherCancelled) {
  // Created: the form's put, the list it returns shown in the upcoming tab.
  const std::string first = CreateFromTheForm("Проверить релиз");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(FramesUntil([&] { return Shows("Проверить релиз"); })) << Dump();
  EXPECT_TRUE(Shows("Предстоящие · 1"));

  // Fired by the agent: its notice reloads the list, the toast goes to the
  // session bus, and its click opens the reminder on the fired tab.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The store changes before the notice goes out, so the list call the notice causes already finds
  // the reminder fired.
  store_.Fire(first, now);
  // Leaving the reminders screen makes the later check meaningful: the toast's click has to bring
  // it back.
  app_->screen = std::string(kScreenChats);
  auto session = peer_.agent().WaitCodexSession(Patience());
  ASSERT_TRUE(session);
  // The notice has empty parameters; the change itself comes with the list fetched afterwards.
  ASSERT_TRUE(session->Notify("nolt/reminders/updated", Json::object()));
  ASSERT_TRUE(FramesUntil([&] { return !toasts_->Shown().empty(); })) << Dump();
  const Json fired = store_.Get(first);
  // The due time comes from the form's default and depends on the clock, so the expected text is
  // built from the stored values.
  const std::string when = core::ReminderDate(NumAt(fired, "dueAt"), NumAt(fired, "offsetMinutes")) + " " +
                           core::ReminderTime(NumAt(fired, "dueAt"), NumAt(fired, "offsetMinutes"));
  EXPECT_EQ(toasts_->Shown()[0].first, "Напоминание Nolt");
  EXPECT_EQ(toasts_->Shown()[0].second,
            "Проверить релиз\nСтенд · " + when + " · " + core::ReminderZone(NumAt(fired, "offsetMinutes")));
  const std::string key = reminderKey(serverID_, first);
  ASSERT_TRUE(FramesUntil([&] { return app_->reminders.target == key; })) << Dump();
  EXPECT_EQ(app_->screen, kScreenReminders);
  EXPECT_TRUE(app_->reminders.history);
  ASSERT_TRUE(FramesUntil([&] { return Shows("Проверить релиз"); })) << Dump();
  {
    std::shared_lock lock(core_->Mu);
    // The entry joins the reminder's key and the operation that Fire set. With it on record, the
    // same firing listed again raises no second toast.
    EXPECT_TRUE(core_->state.ReminderNotified.contains(key + ":fire-" + first));
  }
  // The same list again raises nothing. The calls are counted before the
  // notice, whose list call may reach the peer at once.
  const size_t lists = Calls("nolt/reminders/list").size();
  ASSERT_TRUE(session->Notify("nolt/reminders/updated", Json::object()));
  ASSERT_TRUE(FramesUntil([&] { return Calls("nolt/reminders/list").size() > lists; }));
  Frame();
  EXPECT_EQ(toasts_->Shown().size(), 1u);

  // Cancelled from its card: the row's operation, the listed revision.
  const std::string second = CreateFromTheForm("Созвон с командой");
  ASSERT_FALSE(second.empty());
  // The toast left the fired tab selected, where a pending reminder is not listed.
  app_->reminders.history = false;
  ASSERT_TRUE(FramesUntil([&] { return Shows("Созвон с командой"); })) << Dump();
  ReminderRow& row = *app_->reminders.rows.at(reminderKey(serverID_, second));
  // The cancel button appears only once this menu is open, hence a click, a wait and a second
  // click.
  ASSERT_TRUE(ClickTag(&row.more));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Отменить"); }));
  ASSERT_TRUE(ClickTag(&row.cancel));
  // Both conditions are needed: a received call alone may still be waiting for its answer, and an
  // idle state alone does not show that a call was made.
  ASSERT_TRUE(FramesUntil([&] { return !Busy() && !Calls("nolt/reminders/cancel").empty(); })) << Dump();
  const Json cancel = Calls("nolt/reminders/cancel").back();
  // The put raised the new reminder from 0 to 1, and the cancel has to send that listed revision
  // along with the operation kept in its row.
  EXPECT_EQ(cancel, (Json{{"id", second}, {"revision", 1}, {"operationId", row.operation}}));
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->reminders.err, "");
  }
  // The second tab holds cancelled reminders as well as fired ones.
  ASSERT_TRUE(ClickTag(&app_->reminders.tabs[1]));
  ASSERT_TRUE(FramesUntil([&] { return Shows("Стенд · Отменено"); })) << Dump();
  EXPECT_TRUE(Shows("Предстоящие · 0"));
}

TEST_F(RemindersPeerTest, AnArchivedDialogueIsRestored) {
  // The answer carries the whole thread, with its identifier taken from the request.
  peer_.agent().Handle("thread/unarchive", [](const rpc::Message& m) {
    const Json p = m.Params.Parse().value();
    return testpeer::AgentReply::Result(
        Json{{"thread", Json{{"id", StrAt(p, "threadId")}, {"name", "Разбор логов"}, {"cwd", "/srv/app"}}}});
  });
  const std::string key = core::ThreadKey(serverID_, "t-arch");
  {
    // The entry is put straight into the core's map, so the test needs no archive listing from the
    // peer.
    std::unique_lock lock(core_->Mu);
    core::Thread t;
    t.ServerID = serverID_;
    t.Data = Json{{"id", "t-arch"}, {"name", "Разбор логов"}, {"cwd", "/srv/app"}, {"updatedAt", 1'700'000'000}};
    core_->Archived[key] = t;
  }
  app_->screen = std::string(kScreenArchive);
  // Rows exist only after the list has been drawn, so the lookup by key below has to follow this
  // wait.
  ASSERT_TRUE(FramesUntil([&] { return Shows("Разбор логов"); })) << Dump();
  ArchiveState& s = archiveState(*app_);
  ASSERT_TRUE(ClickTag(&s.archiveRows.at(key)->restore));
  ASSERT_TRUE(FramesUntil([&] {
    std::shared_lock lock(core_->Mu);
    // Both maps are read under one lock, so the dialogue's move is seen as a whole and not
    // halfway.
    return !core_->Archived.contains(key) && core_->Threads.contains(key);
  })) << Dump();
  const std::vector<Json> calls = Calls("thread/unarchive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(StrAt(calls[0], "threadId"), "t-arch");
  ASSERT_TRUE(FramesUntil([&] { return Shows("Архив пуст"); })) << Dump();
  EXPECT_EQ(archiveError(*app_), "");
}

}  // namespace
}  // namespace nolt::ui
