// The demo agent serves the task methods beside its dialogues: a demo
// dialogue can be forked and reviewed, and the copy and the review read
// back like any other dialogue.
#include <gtest/gtest.h>

#include "core/tasks/tasks_peer_fixture.h"
#include "peer/peer_demo.h"

namespace nolt::core {
namespace {

using testing::ErrText;
using testing::Eventually;
using testpeer::DemoAgent;
using namespace std::chrono_literals;

// Runs fork, review, goal and skills calls against the demo agent's long dialogue instead of the
// seeded one. The test takes the third turn's id from the loaded history, forks there, and then
// reads the copy and the review dialogue back through LoadHistory. SetUp installs the demo on the
// agent before the desktop is opened.
class TaskDemo : public testing::TaskPeerTest {
 protected:
  void SetUp() override {
    TaskPeerTest::SetUp();
    demo_ = std::make_unique<DemoAgent>(agent(), testpeer::DemoOptions{.piece_delay = 30ms, .approval_delay = 600s});
  }
  void TearDown() override {
    // The core is stopped while the demo still exists, and the base class stops the peer last. The
    // base calls Shutdown again on the same core, so a second call has to be harmless.
    if (core_) core_->Shutdown();
    demo_.reset();
    TaskPeerTest::TearDown();
  }
  std::unique_ptr<DemoAgent> demo_;
};

TEST_F(TaskDemo, ForkAndReviewADemoDialogue) {
  Core& c = Open();
  const std::string key = ThreadKey(server_, DemoAgent::kLongDialogue);
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(c.Mu);
    return c.Threads.contains(key);
  }, 60000ms));
  c.LoadHistory(key, true);
  std::string turn;
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(c.Mu);
    auto h = c.Histories.find(key);
    // Turns[2] is read next, so three turns must have arrived. Forking at the third turn is also
    // why the copy must hold exactly three turns and end with this id.
    if (h == c.Histories.end() || h->second.Turns.size() < 3) return false;
    turn = StrAt(h->second.Turns[2], "id");
    return true;
  }, 60000ms));

  TaskResult fork = c.ForkTask(key, turn, "Копия оплаты", {});
  ASSERT_TRUE(fork.ok()) << ErrText(fork);
  c.LoadHistory(fork.Key, true);
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(c.Mu);
    auto h = c.Histories.find(fork.Key);
    return h != c.Histories.end() && h->second.Error.empty() && h->second.Turns.size() == 3 &&
           StrAt(h->second.Turns.back(), "id") == turn;
  }, 60000ms));

  TaskResult review = c.ReviewTask(key, Json{{"type", "uncommittedChanges"}}, {});
  ASSERT_TRUE(review.ok()) << ErrText(review);
  // The review comes back under its own key, so its history is loaded separately.
  c.LoadHistory(review.Key, true);
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(c.Mu);
    auto h = c.Histories.find(review.Key);
    return h != c.Histories.end() && h->second.Turns.size() == 1 && c.Threads.contains(review.Key) &&
           c.Threads.at(review.Key).Data.Text("name").starts_with("Ревью · ");
  }, 60000ms));

  ASSERT_TRUE(c.ChangeTaskGoal(key, "Довести перенос оплаты", 200000, "", false, true, {}));
  EXPECT_EQ(StrAt(Task(key).Goal, "objective"), "Довести перенос оплаты");
  auto skills = c.LoadCodexSkills(server_, "/srv/shop-backend", true);
  ASSERT_TRUE(skills) << skills.error().Message();
  EXPECT_EQ(skills->Skills.size(), 3u);
}

}  // namespace
}  // namespace nolt::core
