// Server side of a WebSocket after the upgrade request was read.
#ifndef CVQL_TESTING_FAKESERVICE_WEBSOCKET_H_
#define CVQL_TESTING_FAKESERVICE_WEBSOCKET_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "testing/fakeservice/core.h"

namespace cvql::fakeservice::internal {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;
using PlainStream = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;

// Runs `handler` on its own thread with a session over `stream`, while this
// thread serves the session's I/O; returns when both are done.
template <class Stream>
void RunWebSocket(ServerCore& core, Connection& conn, Stream& stream, UpgradeRequest& upgrade,
                  const Request& request, const WebSocketHandler& handler);

extern template void RunWebSocket<PlainStream>(ServerCore&, Connection&, PlainStream&, UpgradeRequest&,
                                               const Request&, const WebSocketHandler&);
extern template void RunWebSocket<TlsStream>(ServerCore&, Connection&, TlsStream&, UpgradeRequest&,
                                             const Request&, const WebSocketHandler&);

}  // namespace cvql::fakeservice::internal

#endif  // CVQL_TESTING_FAKESERVICE_WEBSOCKET_H_
