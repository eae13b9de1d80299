// Two desktops share one agent's library through the loopback test peer: a
// macro saved on one reaches the other, and so does its deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <shared_mutex>

#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"
#include "peer/peer_demo_library.h"
#include "peer/peer_testpeer.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// Runs real cores against one test agent. They have separate data directories, so a macro can pass
// from one to the other only through the agent.
class LibraryPeerTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(peer_.Start());
    testpeer::TrustRelayInThisProcess(peer_.relay());
    testpeer::InstallLibrary(peer_.agent());
  }
  void TearDown() override {
    // All cores are shut down before the first is destroyed, and all are gone before the peer
    // stops and the base class ends the data directory.
    for (auto& c : cores_) c->Shutdown();
    cores_.clear();
    peer_.Stop();
    DataDirTest::TearDown();
  }
  // A desktop of its own data directory, paired and online.
  Core& Desktop(const std::string& name) {
    auto opened = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_ + "/" + name});
    EXPECT_TRUE(opened) << opened.error().Message();
    cores_.push_back(std::move(*opened));
    // The reference stays valid when a second desktop is added: the vector may move its pointers,
    // but not the cores they own.
    Core& c = *cores_.back();
    c.SetWindowVisible(true);
    auto paired = c.Pair(Context::Background(), peer_.InvitationLink(peer_.AddServer()), "Стенд", nullptr);
    EXPECT_TRUE(paired) << paired.error().Message();
    // A failed pairing has no result to read, so the wait below simply finds no host and reports a
    // failure.
    const std::string id = paired ? paired->ID : "";
    EXPECT_TRUE(Eventually(
        [&] {
          std::shared_lock lock(c.Mu);
          auto h = c.hosts.find(id);
          return h != c.hosts.end() && h->second->Status == HostOnline;
        },
        60000ms));
    return c;
  }
  // Leaves out tombstones: after the deletion below this list is empty while the state still holds
  // one record.
  static std::vector<TextMacro> Live(Core& c) { return c.TextMacros("", ""); }

  testpeer::TestPeer peer_;
  std::vector<std::unique_ptr<Core>> cores_;
};

TEST_F(LibraryPeerTest, MacroSavedOnOneDesktopReachesTheOther) {
  Core& first = Desktop("first");
  Core& second = Desktop("second");
  TextMacro m;
  m.Title = "Ревью";
  m.Text = "Проверь изменения и перечисли риски.";
  ASSERT_TRUE(first.SaveTextMacro(m));
  ASSERT_TRUE(Eventually([&] { return Live(second).size() == 1; }, 60000ms));
  const TextMacro got = Live(second)[0];
  EXPECT_EQ(got.Title, "Ревью");
  EXPECT_EQ(got.Text, m.Text);
  // Equal identifier and stamp show that the second desktop holds the same record and not a copy
  // with a stamp of its own.
  EXPECT_EQ(got.ID, Live(first)[0].ID);
  EXPECT_EQ(got.Version, Live(first)[0].Version);

  // Deleted on the desktop that did not create it, so the change has to travel in the opposite
  // direction.
  ASSERT_TRUE(second.DeleteTextMacro(got.ID));
  ASSERT_TRUE(Eventually([&] { return Live(first).empty(); }, 60000ms));
  std::shared_lock lock(first.Mu);
  ASSERT_EQ(first.state.TextMacros.size(), 1u);
  EXPECT_TRUE(first.state.TextMacros[0].Deleted);
}

// Changes made while an exchange runs are folded into exactly one more.
TEST_F(LibraryPeerTest, SavesDuringAnExchangeCauseOneMore) {
  std::promise<void> release;
  // A shared future can be waited on by several calls. Once released it stays ready, so the second
  // exchange passes straight through.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  peer_.agent().Handle("nolt/library/sync", [&, released](const rpc::Message&) {
    ++calls;
    // The wait has a limit so that a test that never releases it cannot hold the handler forever.
    released.wait_for(60s);
    return testpeer::AgentReply::Result(Json{{"reads", Json::object()}, {"macros", Json::array()}});
  });
  Core& c = Desktop("only");
  // The first exchange must be inside the handler before anything is saved; otherwise the saves
  // could go out with it and no second one would be needed.
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }, 60000ms));
  TextMacro m;
  m.Title = "Один";
  m.Text = "1";
  ASSERT_TRUE(c.SaveTextMacro(m));
  m.Title = "Два";
  ASSERT_TRUE(c.SaveTextMacro(m));
  // Both flags are read under one lock, so the pair is one moment of the host. This test has a
  // single host, hence begin().
  auto flags = [&] {
    std::shared_lock lock(c.Mu);
    const Host& h = *c.hosts.begin()->second;
    return std::pair{h.libraryBusy, h.libraryAgain};
  };
  // Busy with one exchange and one more wanted: two saves still leave a single flag, not a count.
  ASSERT_TRUE(Eventually([&] { return flags() == std::pair{true, true}; }, 60000ms));
  release.set_value();
  // Uses >= so that a third call would still end the wait and be caught by the exact count below,
  // one held exchange plus one more.
  ASSERT_TRUE(Eventually([&] { return calls.load() >= 2 && flags() == std::pair{false, false}; }, 60000ms));
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace nolt::core
