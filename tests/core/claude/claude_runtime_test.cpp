// The runtime per server on a fake clock with in-memory connections: keys,
// reconnect waits, saves, and the record a connection is made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/core_test_util.h"
#include "remote/cloud/cloud_identity.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::MemoryAgentLink;
using testing::PingMode;

// A key is a fixed prefix, a server and a session. The session is all that follows the server, so
// "srv:a:b" gives session "a:b", while a server starting with "cloud:" takes two parts, so
// "cloud:abc:s1" gives "cloud:abc" and "s1". A key that does not fit gives two empty strings,
// never half a result.
TEST(ClaudeKeys, Split) {
  struct Case {
    std::string key, server, session;
  };
  // The last key is given its length, 5, because a plain literal would end at the NUL inside it.
  const Case cases[] = {
      {"claude-sdk-v1:srv:s1", "srv", "s1"},
      {"claude-sdk-v1:srv:a:b", "srv", "a:b"},
      {"claude-sdk-v1:cloud:abc:s1", "cloud:abc", "s1"},
      {"claude-sdk-v1:srv", "", ""},
      {"claude-sdk-v1:", "", ""},
      {std::string("srv\0t", 5), "", ""},
  };
  for (const Case& c : cases) {
    const auto [server, session] = SplitClaudeKey(c.key);
    EXPECT_EQ(server, c.server) << c.key;
    EXPECT_EQ(session, c.session) << c.key;
  }
  EXPECT_EQ(ClaudeKey("cloud:abc", "s1"), "claude-sdk-v1:cloud:abc:s1");
}

// The Claude agent behind every dial: capabilities, catalogs, one session.
std::optional<std::string> ClaudeReplies(const std::string& method) {
  // Each reply is only the "result" member without braces around it, so it has to be placed inside
  // an outer object before it is valid JSON.
  if (method == "nolt/claude/capabilities") {
    return R"("result":{"modelSelection":1,"projectSelection":1,"schema":1,"configured":true,"status":"configured","executor":"claude","sdkVersion":"1"})";
  }
  if (method == "nolt/claude/models/list") {
    return R"("result":{"schema":1,"runtime":"claude-sdk-v1","data":[{"model":"m1","isDefault":true}]})";
  }
  if (method == "nolt/claude/projects/list") {
    return R"("result":{"schema":1,"runtime":"claude-sdk-v1","data":[{"cwd":"/srv/app"}]})";
  }
  // List and read share this one text, at sequence 0 and with no events, so every poll after the
  // first brings the same session. PollsSaveOnlyOnChange depends on that.
  const std::string session = R"({"id":"s1","cwd":"/srv/app","title":"T","status":"ready","epoch":1,"sequence":0})";
  if (method == "nolt/claude/sessions/list") return R"("result":{"sessions":[)" + session + "]}";
  if (method == "nolt/claude/sessions/read") {
    return R"("result":{"session":)" + session + R"(,"events":[],"nextSequence":0,"gap":false,"pending":[]})";
  }
  return std::nullopt;
}

class ClaudeRuntimeTest : public testing::DataDirTest {
 protected:
  // The server is written straight into the state under an exclusive lock on Mu, and the lock ends
  // with this method, before a test starts the runtime.
  void SetUp() override {
    DataDirTest::SetUp();
    auto opened = Core::Open(nullptr, nullptr, OpenOptions{.clock = &clock_, .data_dir = dir_});
    ASSERT_TRUE(opened);
    core_ = std::move(*opened);
    std::unique_lock lock(core_->Mu);
    Server s;
    s.ID = "srv";
    s.Relay = "https://relay.test";
    s.ServerID = "sid";
    s.PublicKey = "key-1";
    s.Seed = cloud::GenerateIdentity().Seed();
    core_->state.Servers.push_back(s);
    core_->WindowVisible = true;
  }
  // core_ is null when Open failed in SetUp, hence the check. The core goes before links_, because
  // the transports it was given came from them.
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    links_.clear();
    DataDirTest::TearDown();
  }
  // Dials that fail, or connect to a fresh in-memory Claude agent.
  void UseDialer(bool fail) {
    // A dial is recorded before it can fail, so Dials() counts failed attempts too. The key is the
    // one in the record passed to the dialer, which lets a test see which record was used.
    core_->SetClaudeDialer([this, fail](const Context&, const cloud::Server& server, const cloud::Identity&,
                                        const cloud::Invitation*, const DialStep&)
                               -> Result<std::shared_ptr<rpc::Transport>> {
      std::lock_guard lock(mu_);
      dials_.push_back({clock_.Now(), server.PublicKey});
      if (fail) return Fail(Error::Transport("нет связи"));
      links_.push_back(std::make_unique<MemoryAgentLink>([] { return PingMode::kAnswer; }, [] { return false; },
                                                         ClaudeReplies));
      return std::shared_ptr<rpc::Transport>(links_.back()->transport());
    });
  }
  // Takes mu_, which is not recursive, so a test must not call this while holding mu_; the tests
  // lock it only after their last wait.
  size_t Dials() {
    std::lock_guard lock(mu_);
    return dials_.size();
  }
  // Gives an empty string while the server has no runtime, so it can be polled from the start. It
  // takes Mu, so the caller must not hold it.
  std::string Status() {
    std::shared_lock lock(core_->Mu);
    auto it = core_->Claude.find("srv");
    return it == core_->Claude.end() ? "" : it->second->Status;
  }

  // Declared before core_, which keeps a pointer to it, so that it is destroyed after the core.
  FakeClock clock_;
  std::unique_ptr<Core> core_;
  std::mutex mu_;
  std::vector<std::pair<TimePoint, std::string>> dials_;
  std::vector<std::unique_ptr<MemoryAgentLink>> links_;
};

// Failed connections are retried 5 s, then 10 s, then 20 s later.
TEST_F(ClaudeRuntimeTest, ReconnectsBackOff) {
  UseDialer(true);
  core_->StartClaude("srv");
  // Four dials give the three gaps checked below.
  for (size_t n = 1; n <= 4; ++n) {
    ASSERT_TRUE(Eventually([&] { return Dials() >= n; })) << n;
    if (n == 4) break;
    // The retry timer must be set before time moves; otherwise the first steps would pass
    // unnoticed and the measured gap would be too long.
    clock_.BlockUntilTimers(1);
    while (Dials() == n) {
      clock_.Advance(1s);
      // After each step either the timer is still pending or the dial must have happened. Without
      // this wait the clock could run on while a due dial is still starting, and its recorded time
      // would be late.
      ASSERT_TRUE(Eventually([&] { return Dials() > n || clock_.PendingTimers() > 0; }));
    }
  }
  std::lock_guard lock(mu_);
  // With the first dial at 0 s the others fall at 5, 15 and 35 s. One-second steps hit these times
  // exactly.
  EXPECT_EQ(dials_[1].first - dials_[0].first, 5s);
  EXPECT_EQ(dials_[2].first - dials_[1].first, 10s);
  EXPECT_EQ(dials_[3].first - dials_[2].first, 20s);
}

// A connect that ends with the agent not knowing the Claude methods (Codex's
// own "unknown variant", an older agent's -32601) is tried again only ten
// minutes later, each time; other failures keep their short back-off.
TEST_F(ClaudeRuntimeTest, AnAgentWithoutClaudeIsAskedAgainTenMinutesLater) {
  for (const Error& refusal :
       {Error::Rpc(-32600, "Invalid request: unknown variant `nolt/claude/capabilities`, expected one of `initialize`"),
        Error::Rpc(-32601, "method not found")}) {
    // Both refusals run on the same core, so the previous round's runtime is stopped before its
    // dials are cleared and the dialer is replaced.
    core_->StopClaude("srv");
    {
      std::lock_guard lock(mu_);
      dials_.clear();
    }
    core_->SetClaudeDialer([this, refusal](const Context&, const cloud::Server& server, const cloud::Identity&,
                                           const cloud::Invitation*, const DialStep&)
                               -> Result<std::shared_ptr<rpc::Transport>> {
      std::lock_guard lock(mu_);
      dials_.push_back({clock_.Now(), server.PublicKey});
      return Fail(refusal);
    });
    core_->StartClaude("srv");
    // Three dials give two gaps; the second shows that the wait neither grows nor falls back to
    // the short one.
    for (size_t n = 1; n <= 3; ++n) {
      ASSERT_TRUE(Eventually([&] { return Dials() >= n; })) << n;
      if (n == 3) break;
      clock_.BlockUntilTimers(1);
      while (Dials() == n) {
        // Ten minutes is a whole number of these steps, so the gap can be compared exactly.
        clock_.Advance(1min);
        ASSERT_TRUE(Eventually([&] { return Dials() > n || clock_.PendingTimers() > 0; }));
      }
    }
    std::lock_guard lock(mu_);
    EXPECT_EQ(dials_[1].first - dials_[0].first, 10min) << refusal.Message();
    EXPECT_EQ(dials_[2].first - dials_[1].first, 10min) << refusal.Message();
  }
}

// Polls that change nothing ask for no save of the state file.
TEST_F(ClaudeRuntimeTest, PollsSaveOnlyOnChange) {
  UseDialer(false);
  {
    std::unique_lock lock(core_->Mu);
    // The test below counts reads of this session, so it is made the viewed one before the runtime
    // starts.
    core_->Viewing = ClaudeKey("srv", "s1");
  }
  core_->StartClaude("srv");
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->state.ClaudeSessions.contains(ClaudeKey("srv", "s1"));
  }));
  // The first sight of the session is saved.
  clock_.Advance(1s);
  core_->waitSaves();
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(path_); }));
  // With the file gone, any later save shows up as the file coming back.
  std::filesystem::remove(path_);
  auto reads = [&] { return links_.empty() ? 0 : links_.back()->Count("nolt/claude/sessions/read"); };
  for (int tick = 0; tick < 3; ++tick) {
    const int before = reads();
    // The clock moves until one more read is counted, so three rounds mean three real polls. The
    // short real sleep lets the other threads run between steps.
    while (reads() == before) {
      clock_.Advance(500ms);
      std::this_thread::sleep_for(1ms);
    }
  }
  // The first save needed the same second to pass, so an unwanted one would also be written by
  // now.
  clock_.Advance(1s);
  core_->waitSaves();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A runtime started again connects with the server's record as it is now
// (a server paired again with a new key), not the one it was made with.
TEST_F(ClaudeRuntimeTest, ConnectsWithTheCurrentRecord) {
  UseDialer(false);
  core_->StartClaude("srv");
  ASSERT_TRUE(Eventually([&] { return Status() == "connected"; }));
  core_->StopClaude("srv");
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Servers[0].PublicKey = "key-2";
    core_->state.Servers[0].Seed = cloud::GenerateIdentity().Seed();
  }
  core_->StartClaude("srv");
  // The status alone could not tell the second connection from the first; the dial count shows
  // that a new dial was made.
  ASSERT_TRUE(Eventually([&] { return Dials() == 2 && Status() == "connected"; }));
  std::lock_guard lock(mu_);
  EXPECT_EQ(dials_[1].second, "key-2");
}

// Removing a server forgets its runtime, saved sessions and drafts.
TEST_F(ClaudeRuntimeTest, RemoveForgetsEverything) {
  UseDialer(false);
  core_->StartClaude("srv");
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(core_->Mu);
    return core_->state.ClaudeSessions.size() == 1 && core_->ClaudeNavigationLocked("srv").size() == 1;
  }));
  // An empty draft still makes an entry, which the removal then has to clear.
  core_->SetClaudeDraft(ClaudeKey("srv", "s1"), "");
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_TRUE(core_->state.ClaudeDrafts.contains(ClaudeKey("srv", "s1")));
    const auto rows = core_->ModelChoicesLocked("srv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(StrAt(rows[0], "runtime"), "claude-sdk-v1");
  }
  core_->Remove("srv");
  std::shared_lock lock(core_->Mu);
  EXPECT_FALSE(core_->Claude.contains("srv"));
  EXPECT_TRUE(core_->state.ClaudeSessions.empty());
  EXPECT_TRUE(core_->state.ClaudeDrafts.empty());
  EXPECT_TRUE(core_->ClaudeNavigationLocked("").empty());
}

}  // namespace
}  // namespace nolt::core
