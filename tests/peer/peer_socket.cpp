/*
 * Ends blocking socket calls from another thread by shutting descriptors down and, for a listener,
 * making one short loopback connection.
 */
#include "peer/peer_socket.h"

#include <boost/asio/io_context.hpp>

namespace nolt::testpeer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void ShutdownSocket(NativeSocket socket) { ::shutdown(socket, asio::socket_base::shutdown_both); }

void WakeAcceptor(tcp::acceptor& acceptor, unsigned short port) {
  ShutdownSocket(acceptor.native_handle());
  // A private context is enough, because the connect is blocking.
  asio::io_context ioc;
  tcp::socket poke(ioc);
  boost::system::error_code ec;
  poke.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);  // refused once shut: fine
}

}  // namespace nolt::testpeer
