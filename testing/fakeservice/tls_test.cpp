/*
 * Tests the server in TLS mode using one server shared by the whole suite. The tests check that
 * libcurl trusts the server only when given its own generated PEM, and that verification works for
 * both the IP address and the name localhost. They also check that each server generates its own
 * certificate and that a plain server has none. A Boost.Beast client with full peer and hostname
 * verification then exchanges one WebSocket message over TLS.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "testing/fakeservice/fakeservice.h"
#include "testing/fakeservice/test_client.h"

namespace cvql::fakeservice {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using ::testing::HasSubstr;

class TlsTest : public ::testing::Test {
 protected:
  // One server is created for all tests in the suite. It is kept as a raw static pointer and
  // deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    Options options;
    options.tls = true;
    server_ = new Server(options);
    server_->Handle("GET", "/v2/version",
                    [](const Request& r) { return Response::Text(200, r.tls ? "over tls" : "plain"); });
    server_->HandleWebSocket("/ws", [](const Request&, WebSocketSession& s) {
      // Echoes a single message back with a prefix, and ignores whether the write succeeded.
      if (auto text = s.Read()) (void)s.Write("secure " + *text);
    });
    ASSERT_TRUE(server_->Start().has_value());
  }
  static void TearDownTestSuite() { delete server_; }
  static Server* server_;
};
Server* TlsTest::server_ = nullptr;

TEST_F(TlsTest, TrustedOnlyWithTheGeneratedCertificate) {
  const std::string& pem = server_->CertificatePem();
  ASSERT_THAT(pem, HasSubstr("-----BEGIN CERTIFICATE-----"));
  EXPECT_THAT(server_->BaseUrl(), ::testing::StartsWith("https://127.0.0.1:"));
  // Connecting by host name checks that the certificate covers localhost as well as 127.0.0.1.
  std::string by_name = "https://localhost:" + std::to_string(server_->port()) + "/v2/version";
  struct Case {
    std::string url;
    std::string ca;
    CURLcode code;
  };
  // The third case uses no PEM, so libcurl falls back to system trust, which must reject the
  // server's own certificate.
  std::vector<Case> cases = {
      {server_->BaseUrl() + "/v2/version", pem, CURLE_OK},
      {by_name, pem, CURLE_OK},
      {server_->BaseUrl() + "/v2/version", "", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.ca.empty() ? " (system trust)" : " (trusting the PEM)"));
    testing::FetchOptions opt;
    opt.ca_pem = c.ca;
    auto res = testing::Fetch(c.url, opt);
    EXPECT_EQ(res.code, c.code) << res.error;
    if (c.code == CURLE_OK) {
      EXPECT_EQ(res.body, "over tls");
    }
  }
  // Each server makes its own certificate.
  Options options;
  options.tls = true;
  Server other(options);
  ASSERT_TRUE(other.Start().has_value());
  EXPECT_NE(other.CertificatePem(), pem);
  // This server is never started and not in TLS mode, so it has no certificate.
  Server plain;
  EXPECT_EQ(plain.CertificatePem(), "");
}

TEST_F(TlsTest, SecureWebSocketWithVerifiedPeer) {
  net::io_context ioc;
  net::ssl::context ctx(net::ssl::context::tls_client);
  // Trusts only the server's PEM and requires both the peer check and the hostname check to pass.
  ctx.add_certificate_authority(net::buffer(server_->CertificatePem()));
  ctx.set_verify_mode(net::ssl::verify_peer);
  websocket::stream<net::ssl::stream<tcp::socket>> ws(ioc, ctx);
  ws.next_layer().set_verify_callback(net::ssl::host_name_verification("localhost"));
  beast::error_code ec;
  // Connects by IP address while verifying the name localhost, so the hostname check really runs.
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()), ec);
  ASSERT_FALSE(ec);
  // The TLS handshake must finish before the WebSocket upgrade, because the upgrade request
  // travels inside TLS.
  ws.next_layer().handshake(net::ssl::stream_base::client, ec);
  ASSERT_FALSE(ec) << ec.message();
  ws.handshake("localhost", "/ws", ec);
  ASSERT_FALSE(ec) << ec.message();
  ws.write(net::buffer(std::string("hello")), ec);
  beast::flat_buffer buf;
  ws.read(buf, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "secure hello");
}

}  // namespace
}  // namespace cvql::fakeservice
