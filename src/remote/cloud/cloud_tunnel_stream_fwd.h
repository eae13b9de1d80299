// The names of the tunnel stream's types without the WebSocket and TLS
// headers behind them, for headers that only hold or pass streams.
#pragma once

#include <boost/beast/websocket/stream_fwd.hpp>

namespace nolt::cloud {

class RelayTls;
using RelayTlsStream = RelayTls;
// The desktop's WebSocket, which owns its connection.
using WsStream = boost::beast::websocket::stream<RelayTlsStream>;
// A WebSocket over a connection that someone else owns (the test relay's).
using WsStreamRef = boost::beast::websocket::stream<RelayTlsStream&>;

template <class Ws>
class BasicTunnelStream;
using TunnelStream = BasicTunnelStream<WsStream>;
using TunnelStreamRef = BasicTunnelStream<WsStreamRef>;

}  // namespace nolt::cloud
