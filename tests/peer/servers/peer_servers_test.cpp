// The loopback servers stop while clients hold connections open: a stop must
// wake the thread blocked accepting, and end each connection so that its
// client closes it and the thread blocked reading it returns, on both
// systems.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "peer/peer_https.h"
#include "peer/peer_proxy.h"
#include "peer/peer_relay.h"
#include "support/eventually.h"

namespace nolt::testpeer {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

unsigned short PortOf(const std::string& url) {
  return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// Runs stop on a thread of its own; whether it returned within the deadline
// (a stop that never returns is reported before the join waits on).
bool StopsWhileClientsWait(const std::function<void()>& stop) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    stop();
    done.store(true);
  });
  const bool stopped = nolt::testing::Eventually([&] { return done.load(); }, 30s);
  EXPECT_TRUE(stopped) << "the stop is still waiting";
  t.join();
  return stopped;
}

// Reads the socket until its stream ends, then closes it, as the desktop
// does with a connection the server ends.
template <class Stream>
std::thread ReadToTheEnd(Stream& stream, tcp::socket& socket) {
  return std::thread([&stream, &socket] {
    boost::system::error_code ec;
    char byte = 0;
    while (!ec) stream.read_some(asio::buffer(&byte, 1), ec);
    socket.close(ec);
  });
}

// A client that has finished its TLS handshake and then sends nothing: the
// server's thread for it waits reading the first request.
class QuietTlsClient {
 public:
  ~QuietTlsClient() {
    if (reader_.joinable()) reader_.join();
  }
  bool Connect(unsigned short port) {
    boost::system::error_code ec;
    stream_.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (!ec) stream_.handshake(asio::ssl::stream_base::client, ec);
    if (!ec) reader_ = ReadToTheEnd(stream_, stream_.next_layer());
    return !ec;
  }

 private:
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> stream_{io_, tls_};
  std::thread reader_;
};

struct TlsServerCase {
  const char* name;
  // Starts a server; its origin, and how to stop it.
  std::function<std::string(std::shared_ptr<void>& keep, std::function<void()>& stop)> start;
};

TEST(PeerServersTest, TlsServersStopWithQuietClientsAndWithNone) {
  const TlsServerCase cases[] = {
      {"relay",
       [](std::shared_ptr<void>& keep, std::function<void()>& stop) {
         auto relay = std::make_shared<TestRelay>();
         if (!relay->Start()) return std::string();
         keep = relay;
         stop = [relay] { relay->Stop(); };
         return relay->Origin();
       }},
      {"https double",
       [](std::shared_ptr<void>& keep, std::function<void()>& stop) {
         auto https = std::make_shared<TestHttps>();
         if (!https->Start()) return std::string();
         keep = https;
         stop = [https] { https->Stop(); };
         return https->Origin();
       }},
  };
  for (const TlsServerCase& c : cases) {
    for (int clients : {0, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", quiet clients: " + std::to_string(clients));
      std::vector<std::unique_ptr<QuietTlsClient>> quiet;  // outlives the server
      std::shared_ptr<void> keep;
      std::function<void()> stop;
      const std::string origin = c.start(keep, stop);
      ASSERT_FALSE(origin.empty());
      for (int i = 0; i < clients; ++i) {
        quiet.push_back(std::make_unique<QuietTlsClient>());
        ASSERT_TRUE(quiet.back()->Connect(PortOf(origin)));
      }
      StopsWhileClientsWait(stop);
    }
  }
}

TEST(PeerServersTest, ProxyStopsWithAnOpenTunnel) {
  TestRelay relay;  // the tunnel's far end
  ASSERT_TRUE(relay.Start());
  TestProxy proxy;
  ASSERT_TRUE(proxy.Start());
  const std::string target = "127.0.0.1:" + std::to_string(PortOf(relay.Origin()));

  asio::io_context io;
  tcp::socket client(io);
  boost::system::error_code ec;
  client.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), PortOf(proxy.URL())), ec);
  ASSERT_FALSE(ec) << ec.message();
  asio::write(client, asio::buffer("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"), ec);
  ASSERT_FALSE(ec) << ec.message();
  asio::streambuf reply;
  asio::read_until(client, reply, "\r\n\r\n", ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string head(asio::buffers_begin(reply.data()), asio::buffers_end(reply.data()));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
  EXPECT_EQ(proxy.Targets(), std::vector<std::string>{target});

  std::thread reader = ReadToTheEnd(client, client);
  StopsWhileClientsWait([&] { proxy.Stop(); });
  reader.join();  // the tunnel's end reached the client
}

}  // namespace
}  // namespace nolt::testpeer
