#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/task.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "support/eventually.h"

namespace nolt::platform {
namespace {

using nolt::testing::Eventually;

class ProcessCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tmp = TempFolder();
    ASSERT_TRUE(tmp) << tmp.error().Message();
    auto made = MakePrivateFolder(*tmp, "nolt-счёт-");
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
    file_ = JoinPath(dir_, "файл");
    ASSERT_TRUE(WriteNewFile(file_, "x"));
    // Whatever the first open sets up for itself is there before counting.
    ASSERT_TRUE(ReadHandle::Open(file_));
  }
  void TearDown() override { RemoveTree(dir_); }

  static size_t Handles() {
    auto n = CountOpenHandles();
    EXPECT_TRUE(n) << n.error().Message();
    return n ? *n : 0;
  }

  std::string dir_;
  std::string file_;
};

TEST_F(ProcessCounts, HandlesFollowOpenFilesAndPipes) {
  const size_t before = Handles();
  EXPECT_GT(before, 0u);
  {
    std::vector<ReadHandle> open;
    for (int i = 0; i < 3; ++i) {
      auto file = ReadHandle::Open(file_);
      ASSERT_TRUE(file) << file.error().Message();
      open.push_back(std::move(*file));
    }
    EXPECT_EQ(Handles(), before + 3);
    open.pop_back();
    EXPECT_EQ(Handles(), before + 2);
    auto pipe = MakePipe();
    ASSERT_TRUE(pipe) << pipe.error().Message();
    EXPECT_GE(Handles(), before + 4);  // both ends, and whatever wakes their waits
  }
  EXPECT_EQ(Handles(), before);
}

// Sockets are handles too; where the system tells them apart, they are
// counted apart from files as well.
TEST_F(ProcessCounts, SocketsAreHandlesCountedApartFromFiles) {
  namespace asio = boost::asio;
  asio::io_context io;
  const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  asio::ip::tcp::acceptor(io, loopback).close();  // the reactor's own handles made first
  const Result<size_t> sockets = CountOpenSockets();
  const size_t handles = Handles();
  {
    asio::ip::tcp::acceptor a(io, loopback);
    asio::ip::tcp::acceptor b(io, loopback);
    auto file = ReadHandle::Open(file_);
    ASSERT_TRUE(file) << file.error().Message();
    EXPECT_EQ(Handles(), handles + 3);
    if (sockets) {
      EXPECT_EQ(*CountOpenSockets(), *sockets + 2);
    }
  }
  EXPECT_EQ(Handles(), handles);
  if (!sockets) GTEST_SKIP() << "sockets not counted apart: " << sockets.error().Message();
  EXPECT_EQ(*CountOpenSockets(), *sockets);
}

// Waiting threads hold no open handles of their own: what their locks need
// is not counted.
TEST(ProcessThreads, CountFollowsThreads) {
  auto before = CountThreads();
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_GE(*before, 1u);
  auto handles = CountOpenHandles();
  ASSERT_TRUE(handles) << handles.error().Message();
  WaitGroup hold, waiting;
  hold.Add();
  waiting.Add(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      waiting.Done();
      hold.Wait();
    });
  }
  waiting.Wait();
  EXPECT_EQ(*CountThreads(), *before + 2);
  EXPECT_EQ(*CountOpenHandles(), *handles);
  hold.Done();
  for (std::thread& t : threads) t.join();
  // A joined thread's last steps out of the system may trail the join.
  EXPECT_TRUE(Eventually([&] { return *CountThreads() == *before; })) << *CountThreads();
}

}  // namespace
}  // namespace nolt::platform
