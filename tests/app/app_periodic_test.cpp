// The periodic task's three tickers on a fake clock.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_periodic.h"
#include "base/clock.h"
#include "base/context.h"

namespace nolt::app {
namespace {

class PeriodicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [ctx, cancel] = Context::WithCancel(Context::Background(clock_));
    cancel_ = cancel;
    actions_.redraw = [this] { ++redraws_; };
    actions_.refresh = [this] { ++refreshes_; };
    actions_.questions = [this] { ++questions_; };
    thread_ = std::thread([this, ctx] { Periodic(ctx, actions_); });
    clock_.BlockUntilTimers(1);
  }
  void TearDown() override {
    cancel_();
    thread_.join();
  }
  // Moves time on by d and waits until the task sleeps again.
  void advance(Duration d) {
    clock_.Advance(d);
    clock_.BlockUntilTimers(1);
  }

  FakeClock clock_;
  CancelFunc cancel_;
  PeriodicActions actions_;
  std::atomic<int> redraws_{0}, refreshes_{0}, questions_{0};
  std::thread thread_;
};

TEST_F(PeriodicTest, EachTickerKeepsItsPeriod) {
  for (int s = 1; s <= 40; ++s) {
    advance(std::chrono::seconds(1));
    EXPECT_EQ(redraws_, s);
    EXPECT_EQ(questions_, s / 5);
    EXPECT_EQ(refreshes_, s / 20);
  }
}

}  // namespace
}  // namespace nolt::app
