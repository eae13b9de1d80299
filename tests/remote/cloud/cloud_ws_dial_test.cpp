#include "remote/cloud/cloud_ws_dial.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/wait.h>

#include <condition_variable>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/timer.h"

#include "peer/peer_relay.h"
#include "support/eventually.h"
#include "support/self_child.h"

namespace nolt::cloud {
namespace {

class ProxyEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testpeer::ClearProxyVariables();
  }
  void TearDown() override {
    testpeer::ClearProxyVariables();
  }
};

TEST_F(ProxyEnvTest, NoneWithoutTheVariable) {
  auto p = ProxyFromEnvironment("relay.example", "443");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->has_value());
}

TEST_F(ProxyEnvTest, ProxyUrlForms) {
  struct Case {
    const char* value;
    const char* host;
    const char* port;
    const char* authorization;
  };
  for (const Case& c : {Case{"http://proxy.lan:3128", "proxy.lan", "3128", ""},
                        Case{"proxy.lan:8080", "proxy.lan", "8080", ""},
                        Case{"http://proxy.lan", "proxy.lan", "80", ""},
                        Case{"HTTP://[::1]:3128/", "::1", "3128", ""},
                        Case{"http://user:p%40ss@proxy.lan:3128", "proxy.lan", "3128", "Basic dXNlcjpwQHNz"}}) {
    SCOPED_TRACE(c.value);
    setenv("https_proxy", c.value, 1);
    auto p = ProxyFromEnvironment("relay.example", "443");
    ASSERT_TRUE(p) << p.error().Message();
    ASSERT_TRUE(p->has_value());
    EXPECT_EQ((*p)->host, c.host);
    EXPECT_EQ((*p)->port, c.port);
    EXPECT_EQ((*p)->authorization, c.authorization);
  }
  // The upper-case name wins, as libcurl and Go read them.
  setenv("HTTPS_PROXY", "http://upper:1", 1);
  auto p = ProxyFromEnvironment("relay.example", "443");
  ASSERT_TRUE(p && p->has_value());
  EXPECT_EQ((*p)->host, "upper");

  setenv("HTTPS_PROXY", "socks5://proxy.lan:1080", 1);
  EXPECT_FALSE(ProxyFromEnvironment("relay.example", "443"));
  setenv("HTTPS_PROXY", "http://proxy.lan:99999", 1);
  EXPECT_FALSE(ProxyFromEnvironment("relay.example", "443"));
}

TEST_F(ProxyEnvTest, NoProxyNamesHostsDomainsAndPorts) {
  setenv("https_proxy", "http://proxy.lan:3128", 1);
  struct Case {
    const char* no_proxy;
    const char* host;
    const char* port;
    bool proxied;
  };
  for (const Case& c : {Case{"*", "relay.example", "443", false},
                        Case{"relay.example", "relay.example", "443", false},
                        Case{"example", "relay.example", "443", false},  // a parent domain
                        Case{"lay.example", "relay.example", "443", true},  // not on a dot
                        Case{".example", "example", "443", true},        // subdomains only
                        Case{".example", "relay.example", "443", false},
                        Case{"*.example", "relay.example", "443", false},
                        Case{" other.org , RELAY.example ", "relay.example", "443", false},
                        Case{"relay.example:8443", "relay.example", "443", true},
                        Case{"relay.example:8443", "relay.example", "8443", false},
                        Case{"127.0.0.1", "127.0.0.1", "443", false},
                        Case{"10.0.0.1", "127.0.0.1", "443", true}}) {
    SCOPED_TRACE(std::string(c.no_proxy) + " / " + c.host + ":" + c.port);
    setenv("NO_PROXY", c.no_proxy, 1);
    auto p = ProxyFromEnvironment(c.host, c.port);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->has_value(), c.proxied);
  }
}

// The last owner of an I/O thread may let go from inside one of its handlers,
// while a name resolution has started the context's own resolver thread: the
// context must stay until run() has returned, and the thread counts until then.
TEST(CloudIoThread, ALastOwnerInsideAHandlerLeavesTheContextToItsThread) {
  for (int round = 0; round < 20; ++round) {
    auto io = std::make_shared<IoThread>();
    auto resolver = std::make_shared<boost::asio::ip::tcp::resolver>(io->executor());
    resolver->async_resolve("127.0.0.1", "9", [](auto, auto) {});
    std::weak_ptr<IoThread> weak = io;
    auto executor = io->executor();
    std::promise<void> posted;
    boost::asio::post(executor, [owner = std::move(io), resolver = std::move(resolver),
                                 ready = posted.get_future()]() mutable {
      ready.wait();  // the post has returned: nothing outside holds the context
      resolver.reset();
      owner.reset();  // the last reference, dropped on the thread itself
    });
    posted.set_value();
    ASSERT_TRUE(nolt::testing::Eventually([&] { return weak.expired() && IoThread::Live() == 0; }));
  }
}

// A clock whose timers never fire and keep their functions until told: a
// dial's deadline that fired late, still held by the clock's thread.
class HoldingClock : public Clock {
 public:
  TimePoint Now() override { return RealClock().Now(); }
  std::shared_ptr<Timer> AfterFunc(Duration, std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    held_.push_back(std::move(fn));
    return std::make_shared<Held>();
  }
  void Release() {
    std::vector<std::function<void()>> gone;
    {
      std::lock_guard lk(mu_);
      gone.swap(held_);
    }
  }

 private:
  struct Held : Timer {
    bool Stop() override { return false; }
    bool Reset(Duration) override { return false; }
  };
  std::mutex mu_;
  std::vector<std::function<void()>> held_;
};

// A failed dial whose state outlives the call (held by its deadline) keeps
// the I/O context it ran on until that state is gone, which closes the
// WebSocket and the resolver first.
TEST(CloudDial, StateHeldPastTheCallKeepsItsContext) {
  testpeer::ClearProxyVariables();
  boost::asio::io_context probe;
  boost::asio::ip::tcp::acceptor closed(probe, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(closed.local_endpoint().port());
  closed.close();  // refused from here on

  HoldingClock clock;
  auto io = std::make_shared<IoThread>();
  DialRequest req;
  req.url = "wss://127.0.0.1:" + port + "/t";
  auto r = DialRelay(Context::Background(clock), io->executor(), io, req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with(kRelayUnreachable)) << r.error().Message();
  io.reset();
  EXPECT_EQ(IoThread::Live(), 1u);  // the deadline's function holds the dial
  clock.Release();
  EXPECT_TRUE(nolt::testing::Eventually([] { return IoThread::Live() == 0; })) << IoThread::Live();
}

TEST(CloudWssUrl, Parts) {
  auto u = ParseWssUrl("wss://relay.example/v2/servers/x/tunnel");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->authority, "relay.example");
  EXPECT_EQ(u->host, "relay.example");
  EXPECT_EQ(u->port, "443");
  EXPECT_EQ(u->target, "/v2/servers/x/tunnel");

  u = ParseWssUrl("wss://[::1]:8443/t");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->authority, "[::1]:8443");
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "8443");

  for (const char* bad : {"ws://relay.example/t", "wss:///t", "wss://user@relay.example/t", "wss://relay:0/t",
                          "wss://::1/t"}) {
    SCOPED_TRACE(bad);
    auto r = ParseWssUrl(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "некорректный адрес Relay");
  }
}

constexpr const char* kExitChildEnv = "NOLT_CLOUD_EXIT_CHILD";

// The process the test below runs: a thread holding OpenSSL's state of its
// own (random bytes drawn, an error queued) ends only once the process's
// exit handlers run, as a pool worker whose idle time runs out then would.
TEST(CloudExitChild, AThreadEndsAsTheProcessEnds) {
  if (std::getenv(kExitChildEnv) == nullptr) GTEST_SKIP() << "runs inside CloudExit only";
  static std::mutex mu;
  static std::condition_variable cv;
  static bool ready = false, end = false;
  static std::thread* worker = nullptr;
  // Registered before OpenSSL's first use here: runs after any handler it sets.
  std::atexit([] {
    {
      std::lock_guard lock(mu);
      end = true;
    }
    cv.notify_all();
    worker->join();
  });
  worker = new std::thread([] {
    unsigned char bytes[16];
    ASSERT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
    ERR_raise_data(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR, "queued");
    std::unique_lock lock(mu);
    ready = true;
    cv.notify_all();
    cv.wait(lock, [] { return end; });
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [] { return ready; });
}

// Under the leak checker a process whose last thread with OpenSSL state ends
// at exit ends cleanly: nothing of that thread is found unreachable.
TEST(CloudExit, AThreadEndingAtExitLeavesNoOpenSslState) {
  const pid_t pid = core::testing::SpawnSelf("CloudExitChild.*", {std::string(kExitChildEnv) + "=1"});
  ASSERT_NE(pid, -1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace nolt::cloud
