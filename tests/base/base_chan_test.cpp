/*
 * Exercises a bounded channel shared between threads: what sends and receives give when the queue
 * is full, empty or closed, or when the context has ended. Sends that may have to wait run on
 * other threads, and flags they write are read after join(). Those flags start out opposite to the
 * expected outcome, so one left unwritten fails the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"

namespace nolt {
namespace {

TEST(Chan, BoundedTrySendAndBlockingSend) {
  auto ch = std::make_shared<Chan<std::unique_ptr<int>>>(2);
  EXPECT_TRUE(ch->TrySend(std::make_unique<int>(1)));
  EXPECT_TRUE(ch->TrySend(std::make_unique<int>(2)));
  EXPECT_FALSE(ch->TrySend(std::make_unique<int>(3)));
  EXPECT_EQ(ch->size(), 2u);

  // A sender blocked on the full channel goes through once a slot frees.
  bool sent = false;
  std::thread sender([&] { sent = ch->Send(Context(), std::make_unique<int>(3)); });
  // The third receive may have to wait for the sender's 3; the order 1, 2, 3 shows that a waiting
  // item goes behind the queued ones.
  for (int want = 1; want <= 3; ++want) {
    auto v = ch->Recv(Context());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(**v, want);
  }
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(ch->TryRecv());
}

TEST(Chan, CloseWakesWaitersAndDrainsFirst) {
  auto full = std::make_shared<Chan<int>>(1);
  ASSERT_TRUE(full->TrySend(7));
  auto empty = std::make_shared<Chan<int>>(1);
  bool sent = true;
  Result<int> got = 0;
  std::thread sender([&] { sent = full->Send(Context(), 8); });
  std::thread receiver([&] { got = empty->Recv(Context()); });
  // Close may run before or after either thread blocks. Neither call can succeed earlier, as
  // nobody drains the one channel or fills the other, so the results are the same.
  full->Close();
  empty->Close();
  sender.join();
  receiver.join();
  EXPECT_FALSE(sent);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(IsChanClosed(got.error()));

  // Items sent before Close are still received, then the closed error.
  EXPECT_FALSE(full->TrySend(9));
  EXPECT_FALSE(full->Send(Context(), 9));
  auto v = full->Recv(Context());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 7);
  // The refused 8 and 9 were not queued, so after 7 this receive meets the closed end.
  auto end = full->Recv(Context());
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(IsChanClosed(end.error()));
  EXPECT_TRUE(IsChanClosed(Error::Wrap("чтение", end.error())));
  EXPECT_FALSE(IsChanClosed(Error::Canceled()));
  full->Close();  // idempotent
}

TEST(Chan, ContextEndsBlockedSend) {
  FakeClock clock;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(clock), std::chrono::seconds(1));
  auto ch = std::make_shared<Chan<int>>(1);
  ASSERT_TRUE(ch->TrySend(1));
  bool sent = true;
  std::thread sender([&, ctx = ctx] { sent = ch->Send(ctx, 2); });
  // The deadline may pass before or after the sender reaches Send; the queued 1 fills the channel
  // either way, so the 2 is refused.
  clock.Advance(std::chrono::seconds(1));
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch->size(), 1u);
  // An ended context still receives what is queued.
  EXPECT_EQ(ch->Recv(ctx).value_or(0), 1);
  EXPECT_TRUE(ch->Recv(ctx).error().Is(ErrorKind::kDeadline));
}

TEST(Chan, ManyProducersOneConsumerKeepEachProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 500;
  auto ch = std::make_shared<Chan<std::pair<int, int>>>(3);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([ch, p] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ch->Send(Context(), {p, i}));
    });
  }
  std::vector<int> next(kProducers, 0);
  for (int n = 0; n < kProducers * kEach; ++n) {
    auto v = ch->Recv(Context());
    ASSERT_TRUE(v.has_value());
    // next[p] is the number due from producer p: {2, 0} matches 0 and raises next[2] to 1, so {2,
    // 1} must come before {2, 2}. How the producers interleave is left open.
    EXPECT_EQ(v->second, next[v->first]++);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(ch->size(), 0u);
}

}  // namespace
}  // namespace nolt
