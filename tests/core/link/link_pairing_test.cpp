// Pairing from an invitation link and the server actions, over a scripted
// dialer: the seed on disk before the claim, the pairing channel used for the
// first connection, re-pairing, removal, renaming.
#include <gtest/gtest.h>

#include "core/core_conn_fixture.h"
#include "core/link/link_pairing.h"
#include "core/core_test_util.h"
#include "core/core_vault.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::TestServer;

// Each call makes a new identity and returns just its public half, so two calls give two different
// keys. A test that needs the same server twice has to keep the value.
std::string Key() { return cloud::GenerateIdentity().PublicKey(); }

// An invitation of relay.test for a server with this key.
std::string Link(std::string_view uuid, const std::string& public_key) {
  // The token and the pair secret are new on each call as well. Two links with the same uuid and
  // key lead to the same stored server but are different invitations, which lets a test tell a
  // newly kept link from an earlier one.
  return "https://relay.test/pair#v=1&transport=tls13&serverId=" + std::string(uuid) + "&publicKey=" + public_key +
         "&token=" + Key() + "&pairSecret=" + Key();
}

constexpr std::string_view kUUID = "0e9c6f3a-2b7d-4e1f-8a5c-3d6e9f0a1b2c";

// Each test runs a Core whose vault lies in the test's own directory, on a clock that moves only
// when told to and over a relay that answers from a script. Tests act through Core's calls, then
// look at hosts and state under Mu, or at the vault file once Saved has run.
class PairingTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    auto opened = Core::Open(nullptr, nullptr, OpenOptions{.clock = &clock_, .data_dir = dir_});
    ASSERT_TRUE(opened);
    core_ = std::move(*opened);
    // Both dialers are in place before the window is shown, so a connection started from then on
    // goes to the scripted side and not to the network.
    core_->SetDialer(relay_->dialer());
    core_->SetClaudeDialer(testing::IdleClaudeDialer());
    core_->SetWindowVisible(true);
  }
  void TearDown() override {
    // If Open fails, SetUp stops early but gtest still calls TearDown, here with core_ null. Core
    // goes before the relay closes, so its tasks are gone before the dialer they use.
    if (core_) core_->Shutdown();
    core_.reset();
    relay_->Close();
    DataDirTest::TearDown();
  }

  Result<Server> Pair(const std::string& link, std::string_view name = "") {
    return core_->Pair(Context::Background(clock_), link, name, [this](std::string_view s) {
      // The callback may run on a thread other than the test's, so the list is filled under mu_.
      // Nothing clears it: a second Pair in the same test adds to the steps of the first.
      std::lock_guard lock(mu_);
      steps_.emplace_back(s);
    });
  }
  // Returns a copy made under the shared lock, so a test can poll it inside Eventually without
  // holding Mu. An id with no host gives a default Host, which lets a wait begin before the host
  // exists.
  Host HostOf(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    auto it = core_->hosts.find(id);
    return it == core_->hosts.end() ? Host{} : *it->second;
  }
  // Also a copy under the lock, or nullopt when no record has this id. The caller must not hold
  // Mu, since the lock is taken here.
  std::optional<Server> Stored(const std::string& id) {
    std::shared_lock lock(core_->Mu);
    for (const Server& s : core_->state.Servers) {
      if (s.ID == id) return s;
    }
    return std::nullopt;
  }
  // Lets the debounced save run.
  void Saved() {
    // The save is timed by the fake clock, so it does not come due until time is moved. Waiting
    // afterwards makes sure the file is written before a test reads the vault.
    clock_.Advance(1s);
    core_->waitSaves();
  }

  // Declared before core_, which holds a pointer to it: members are destroyed in reverse order, so
  // the clock outlives its user.
  FakeClock clock_;
  std::shared_ptr<testing::FakeRelay> relay_ = std::make_shared<testing::FakeRelay>();
  std::unique_ptr<Core> core_;
  std::mutex mu_;
  std::vector<std::string> steps_;
};

// The seed and the pending link are in the vault when the claim goes out; the
// channel of the pairing carries the first connection.
TEST_F(PairingTest, PairWritesTheVaultBeforeTheClaimAndConnectsOnItsChannel) {
  const std::string link = Link(kUUID, Key());
  // The id follows from the link alone, so the test knows before pairing under which key the vault
  // will hold the seed and the invitation.
  const std::string id = cloud::ParseInvitation(link)->ProfileID();
  std::string seed_on_disk;
  std::string invitation_on_disk;
  // Runs at the moment of the dial and reads the vault file as it is then. A failed ASSERT leaves
  // just this lambda; the two strings then stay empty and the comparisons after Pair fail.
  relay_->OnDial([&](const cloud::Server&) {
    auto vault = readVault(path_);
    ASSERT_TRUE(vault);
    seed_on_disk = vault->Seeds[id];
    invitation_on_disk = vault->Invitations[id];
  });

  // A name of blanks counts as no name, so the record gets the default one checked below.
  auto paired = Pair(link, "   ");
  ASSERT_TRUE(paired) << paired.error().Message();
  EXPECT_EQ(paired->ID, id);
  EXPECT_EQ(paired->Name, "Сервер");
  EXPECT_EQ(paired->ServerID, kUUID);
  EXPECT_TRUE(paired->PendingInvitation.empty());
  EXPECT_FALSE(paired->PairedAt.IsZero());
  EXPECT_EQ(seed_on_disk, paired->Seed);
  EXPECT_EQ(invitation_on_disk, cloud::ParseInvitation(link)->URL);

  // Pair can return before the host is online, as the connection is carried on by a task, hence
  // the wait.
  ASSERT_TRUE(Eventually([&] { return HostOf(id).Status == HostOnline; }));
  EXPECT_EQ(relay_->DialCount(), 1u);  // the task used the pairing channel
  EXPECT_TRUE(relay_->Dials()[0].invitation);
  EXPECT_EQ(relay_->LastLink(std::string(kUUID))->Count("initialize"), 1);
  {
    std::lock_guard lock(mu_);
    // The scripted dialer reports no steps between these two. Over the full channel,
    // link_peer_test.cpp sees five: relay, invite, server, secure, confirm.
    EXPECT_EQ(steps_, (std::vector<std::string>{"relay", "confirm"}));
  }
  EXPECT_EQ(core_->DeviceID(id), cloud::NewIdentity(paired->Seed)->DeviceID());

  Saved();
  auto vault = readVault(path_);
  ASSERT_TRUE(vault);
  // Both entries were on disk at the dial. After a successful claim the seed has to stay, being
  // the device's identity for this server, while the used invitation goes.
  EXPECT_EQ(vault->Seeds[id], paired->Seed);
  EXPECT_FALSE(vault->Invitations.contains(id));
  relay_->OnDial(nullptr);  // it holds this test's locals
}

// A failed claim leaves the server listed as disconnected with its link; the
// connect action claims again with it.
TEST_F(PairingTest, FailedClaimIsRetriedByConnect) {
  const std::string link = Link(kUUID, Key());
  const std::string id = cloud::ParseInvitation(link)->ProfileID();
  // Scripts the outcome of one dial for this server. The dial after it succeeds, which is what
  // lets Connect below go through.
  relay_->Next(std::string(kUUID), {.error = "приглашение уже использовано"});
  auto paired = Pair(link, "Стенд");
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().Message(), "приглашение уже использовано");
  EXPECT_EQ(HostOf(id).Status, HostDisconnected);
  EXPECT_EQ(HostOf(id).Error, "приглашение уже использовано");
  ASSERT_TRUE(Stored(id));
  EXPECT_EQ(Stored(id)->PendingInvitation, cloud::ParseInvitation(link)->URL);

  // No link is passed here: the claim is made with the one kept in the record. Its success clears
  // PendingInvitation, and the name given to the failed Pair survives.
  core_->Connect(id);
  ASSERT_TRUE(Eventually([&] { return HostOf(id).Status == HostOnline; }));
  ASSERT_EQ(relay_->DialCount(), 2u);
  EXPECT_TRUE(relay_->Dials()[1].invitation);
  EXPECT_TRUE(Stored(id)->PendingInvitation.empty());
  EXPECT_EQ(Stored(id)->Name, "Стенд");
}

// Pairing again with the link of a stored server keeps its name and seed and
// enables it; a link with another key for it changes nothing.
TEST_F(PairingTest, PairAgainKeepsTheRecordAndAnotherKeyIsRefused) {
  const std::string key = Key();
  const std::string link = Link(kUUID, key);
  const std::string id = cloud::ParseInvitation(link)->ProfileID();
  auto first = Pair(link, "Первый");
  ASSERT_TRUE(first);
  ASSERT_TRUE(Eventually([&] { return HostOf(id).Status == HostOnline; }));
  core_->Disconnect(id);
  EXPECT_TRUE(Stored(id)->Disabled);
  EXPECT_EQ(HostOf(id).Status, HostDisconnected);
  // The generation counts on through both events: 1 for the first connection, 2 after Disconnect,
  // 3 once the server is online again below.
  EXPECT_EQ(HostOf(id).Generation, 2);

  // Same uuid and key but a new token and secret, so this is another invitation for the stored
  // server. The name passed with it is ignored in favour of the stored one.
  auto again = Pair(Link(kUUID, key), "Другое имя");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Name, "Первый");
  EXPECT_EQ(again->Seed, first->Seed);
  EXPECT_FALSE(again->Disabled);
  ASSERT_TRUE(Eventually([&] { return HostOf(id).Status == HostOnline; }));
  EXPECT_EQ(HostOf(id).Generation, 3);

  // Here the key differs while the uuid is the same. The refusal must leave the stored key and the
  // running connection as they were.
  auto other = Pair(Link(kUUID, Key()), "Чужой");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), kServerKeyChanged);
  EXPECT_EQ(Stored(id)->PublicKey, key);
  EXPECT_EQ(HostOf(id).Status, HostOnline);

  auto bad = Pair("https://relay.test/pair#v=2");
  ASSERT_FALSE(bad);
  // Held to the end of the test body and released before TearDown, which shuts Core down. The
  // count of one shows that neither refused link left a record.
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Servers.size(), 1u);
}

// A stored server whose seed is damaged: the error, nothing dialled, the new
// link and the enabling kept.
TEST_F(PairingTest, DamagedSeedOfAStoredServer) {
  const std::string key = Key();
  const std::string id = cloud::ParseInvitation(Link(kUUID, key))->ProfileID();
  ASSERT_TRUE(Pair(Link(kUUID, key)));
  // Disconnecting sets Disabled, without which the later check that pairing enables the server
  // would prove nothing.
  core_->Disconnect(id);
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Servers[0].Seed = "повреждён";
  }
  // Its token differs from that of the first link, so finding this URL in the record shows that
  // the new invitation was stored despite the error.
  const std::string link = Link(kUUID, key);
  auto r = Pair(link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "повреждён ключ устройства");
  EXPECT_EQ(HostOf(id).Status, HostDisconnected);
  EXPECT_EQ(HostOf(id).Error, "повреждён ключ устройства");
  EXPECT_FALSE(Stored(id)->Disabled);
  EXPECT_EQ(Stored(id)->PendingInvitation, cloud::ParseInvitation(link)->URL);
  // The one dial is that of the first Pair. The damaged seed is noticed before the relay is
  // contacted.
  EXPECT_EQ(relay_->DialCount(), 1u);
}

// Removal forgets what is kept for the server and keeps pins, read marks,
// the archive and the desktop control sessions; pairing it again starts clean.
TEST_F(PairingTest, RemoveForgetsTheServerButKeepsPinsAndArchive) {
  const std::string key = Key();
  const std::string id = cloud::ParseInvitation(Link(kUUID, key))->ProfileID();
  ASSERT_TRUE(Pair(Link(kUUID, key)));
  ASSERT_TRUE(Eventually([&] { return HostOf(id).Status == HostOnline; }));
  const std::string dialogue = ThreadKey(id, "t1");
  const std::string project = ProjectKey(id, "/srv/app");
  // The same path on another server. Its entries must survive, which shows that removal goes by
  // server and not by path.
  const std::string other_project = ProjectKey("other", "/srv/app");
  {
    // Fills the maps directly, one entry or more for each kind of data, instead of producing them
    // through the agent. The scope ends before Remove, which works on the same state.
    std::unique_lock lock(core_->Mu);
    core_->Threads[dialogue] = Thread{.ServerID = id, .Data = ThreadData(Json{{"id", "t1"}})};
    core_->Histories[dialogue] = History{};
    core_->Archived[ThreadKey(id, "t0")] = Thread{.ServerID = id, .Data = ThreadData(Json{{"id", "t0"}})};
    core_->state.Pinned = {dialogue};
    core_->state.PendingPins[dialogue] = true;
    core_->state.Marks.Edit(dialogue).SetReadAt(5);
    core_->state.Names[project] = "Приложение";
    core_->state.Names[other_project] = "Чужое";
    core_->state.PendingProjectNames[project] = "Приложение";
    core_->state.Hidden = {other_project, project};
    core_->state.HiddenThreadProjects[dialogue] = "/srv/app";
    core_->state.Drafts[dialogue].Text = "черновик";
    core_->state.Reminders[id] = Json::object();
    core_->state.ReminderNotified[ThreadKey(id, "r1:op")] = true;
    core_->Models[id] = {Json{{"model", "m"}}};
    auto session = std::make_shared<GUISession>();
    session->ServerID = id;
    core_->GUISessions["gui-1"] = session;
  }
  core_->Remove(id);
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->state.Servers.empty());
    EXPECT_FALSE(core_->hosts.contains(id));
    EXPECT_TRUE(core_->Threads.empty());
    EXPECT_TRUE(core_->Histories.empty());
    // The entry left is t0. The live thread t1 is dropped and not moved to the archive, or there
    // would be two.
    EXPECT_EQ(core_->Archived.size(), 1u);
    EXPECT_EQ(core_->state.Pinned, std::vector<std::string>{dialogue});
    EXPECT_TRUE(core_->state.PendingPins.contains(dialogue));
    EXPECT_TRUE(core_->state.Marks.Find(dialogue) != nullptr);
    EXPECT_EQ(core_->state.Names.size(), 1u);
    EXPECT_TRUE(core_->state.Names.contains(other_project));
    EXPECT_TRUE(core_->state.PendingProjectNames.empty());
    EXPECT_EQ(core_->state.Hidden, std::vector<std::string>{other_project});
    EXPECT_TRUE(core_->state.HiddenThreadProjects.empty());
    EXPECT_TRUE(core_->state.Drafts.empty());
    EXPECT_TRUE(core_->state.Reminders.empty());
    EXPECT_TRUE(core_->state.ReminderNotified.empty());
    EXPECT_FALSE(core_->Models.contains(id));
    EXPECT_TRUE(core_->GUISessions.contains("gui-1"));  // desktop control sessions stay
  }
  Saved();
  auto vault = readVault(path_);
  ASSERT_TRUE(vault);
  EXPECT_FALSE(vault->Seeds.contains(id));

  // With the record gone the given name is taken, unlike when pairing again with a stored server.
  auto again = Pair(Link(kUUID, key), "Снова");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Name, "Снова");
  ASSERT_TRUE(Eventually([&] { return HostOf(id).Status == HostOnline; }));
  // Counting starts over at 1, so the host is a new one and not the removed one revived.
  EXPECT_EQ(HostOf(id).Generation, 1);
}

TEST_F(PairingTest, RenameAndRefreshArchive) {
  const std::string link = Link(kUUID, Key());
  const std::string id = cloud::ParseInvitation(link)->ProfileID();
  ASSERT_TRUE(Pair(link, "Старое"));
  // Names are trimmed first. One that is blank after that changes nothing, and an unknown id,
  // tried below, is passed over without an error.
  core_->RenameServer(id, "   ");
  EXPECT_EQ(Stored(id)->Name, "Старое");
  core_->RenameServer(id, "  Новое имя ");
  EXPECT_EQ(Stored(id)->Name, "Новое имя");
  core_->RenameServer("нет такого", "Имя");
  {
    std::unique_lock lock(core_->Mu);
    // Any value but 0 would do; it makes the reset by RefreshArchive visible.
    core_->hosts.at(id)->archiveGen = 4;
  }
  core_->RefreshArchive(id);
  EXPECT_EQ(HostOf(id).archiveGen, 0);
}

// Connect on a server that waits 60 s between attempts retries at once and
// never starts a second task.
TEST(PairingActions, ConnectWakesAWaitingServer) {
  FakeClock clock;
  auto relay = std::make_shared<testing::FakeRelay>();
  State st;
  st.Servers = {TestServer("a", "Альфа")};
  auto core = Core::NewDetached(std::move(st), nullptr, &clock);
  core->SetDialer(relay->dialer());
  core->SetClaudeDialer(testing::IdleClaudeDialer());
  // Unlike Next, this makes each dial to the server fail until changed, so the back-off can grow
  // over several attempts.
  relay->SetFailing("relay-a", "нет связи");
  core->SetWindowVisible(true);
  auto attempt = [&] {
    std::shared_lock lock(core->Mu);
    return core->hosts.at("a")->Attempt;
  };
  for (int n = 1; n <= 6; ++n) {
    ASSERT_TRUE(Eventually([&] { return attempt() == n; }));
    // The clock may move only once the wait is armed. A timer set after the advance would count
    // from the later time, and the loop would stall. After the sixth attempt time stands still, so
    // the task is left inside its wait.
    ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
    if (n < 6) clock.Advance(RetryDelay(n));
  }
  core->Connect("a");
  ASSERT_TRUE(relay->WaitDials(7));
  ASSERT_TRUE(Eventually([&] { return attempt() == 7; }));
  // One task, one wait (and the save the connect asked for).
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 2; }));
  const auto dials = relay->Dials();
  // Index 6 is the seventh dial, made by Connect, and index 5 the sixth. Equal times show that the
  // wait was cut short, not run out.
  EXPECT_EQ(dials[6].at, dials[5].at);
  core->Shutdown();
  relay->Close();
}

}  // namespace
}  // namespace nolt::core
