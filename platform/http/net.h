// Connection set-up shared by the HTTP transport and the WebSocket dialer:
// client TLS contexts, SNI and the host-name check, HTTP CONNECT through a
// proxy, and user-facing texts of Asio failures. Internal to platform/.
#ifndef CVQL_PLATFORM_HTTP_NET_H_
#define CVQL_PLATFORM_HTTP_NET_H_

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include "platform/error/error.h"
#include "platform/http/url.h"

namespace cvql::http::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsSocket = asio::ssl::stream<tcp::socket>;

// A client context that verifies peers against `ca_pem` (PEM text; the
// system's authorities when empty), or nothing when `insecure`.
Result<std::shared_ptr<asio::ssl::context>> NewTlsContext(bool insecure, const std::string& ca_pem);

// SNI for names (not addresses) and, unless `insecure`, the check that the
// certificate is for `host`.
void PrepareTls(TlsSocket& stream, const std::string& host, bool insecure);

bool IsIPLiteral(const std::string& host);

// "host:port" of `url` as a CONNECT line names it, with `default_port`
// when the URL has none.
std::string Authority(const URL& url, std::string_view default_port);

// "Basic …" for the user information of a proxy URL, "" without any.
std::string ProxyAuthorization(const URL& proxy);

// Asks the proxy at the other end of `sock` for a tunnel to `authority`.
// Throws on failure (a refusal names the proxy's status).
asio::awaitable<void> ProxyConnect(tcp::socket& sock, const URL& proxy, std::string authority);

// "256 MiB" for whole MiB, else "1000 bytes": for texts naming a limit.
std::string SizeText(size_t bytes);

// What a user reads for a failure: the error code's message only, never
// the library's source location.
std::string Message(const boost::system::error_code& ec);
std::string Message(std::exception_ptr failure);

}  // namespace cvql::http::net

#endif  // CVQL_PLATFORM_HTTP_NET_H_
