// Waking the test servers' threads blocked on their sockets, on both systems.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace nolt::testpeer {

// A socket as the system names it, kept for shutting it down from another
// thread.
using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// Shuts both directions of a socket: the peer reads the end of the stream.
// A thread of ours blocked reading the socket wakes at once on Linux; on
// Windows (where shutting a socket down wakes no waiting read) once the peer
// closes its end.
void ShutdownSocket(NativeSocket socket);

// Wakes a thread blocked accepting on acceptor, a listener on 127.0.0.1:port:
// shuts the listener down (which wakes it on Linux) and connects to it once
// (which Windows needs). The woken thread must take whatever it accepted then
// as the stop.
void WakeAcceptor(boost::asio::ip::tcp::acceptor& acceptor, unsigned short port);

}  // namespace nolt::testpeer
