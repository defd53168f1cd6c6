#include "platform/http/net.h"

#include <openssl/ssl.h>

#include <stdexcept>

#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>

namespace cvql::http::net {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

std::string Base64(std::string_view in) {
  std::string out;
  out.resize(beast::detail::base64::encoded_size(in.size()));
  out.resize(beast::detail::base64::encode(out.data(), in.data(), in.size()));
  return out;
}

}  // namespace

Result<std::shared_ptr<asio::ssl::context>> NewTlsContext(bool insecure, const std::string& ca_pem) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  if (insecure) {
    ctx->set_verify_mode(asio::ssl::verify_none, ec);
  } else {
    if (!ca_pem.empty()) {
      ctx->add_certificate_authority(asio::buffer(ca_pem), ec);
    } else {
      ctx->set_default_verify_paths(ec);
    }
    if (!ec) ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  }
  if (ec) return Unexpected(Errorf("tls: {}", Message(ec)));
  return ctx;
}

void PrepareTls(TlsSocket& stream, const std::string& host, bool insecure) {
  if (!insecure) stream.set_verify_callback(asio::ssl::host_name_verification(host));
  if (!IsIPLiteral(host)) SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
}

bool IsIPLiteral(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::string Authority(const URL& url, std::string_view default_port) {
  if (!url.Port().empty()) return url.host;
  std::string host = url.Hostname();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::string(default_port);
}

std::string ProxyAuthorization(const URL& proxy) {
  if (!proxy.user) return "";
  return "Basic " + Base64(proxy.user->username + ":" + proxy.user->password);
}

asio::awaitable<void> ProxyConnect(tcp::socket& sock, const URL& proxy, std::string authority) {
  std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (std::string auth = ProxyAuthorization(proxy); !auth.empty()) {
    req += "Proxy-Authorization: " + auth + "\r\n";
  }
  req += "\r\n";
  co_await asio::async_write(sock, asio::buffer(req), asio::use_awaitable);
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body
  co_await bhttp::async_read_header(sock, buf, parser, asio::use_awaitable);
  int status = parser.get().result_int();
  if (status != 200) {
    throw std::runtime_error(
        fmt::format("proxy refused CONNECT: {} {}", status, std::string(parser.get().reason())));
  }
}

std::string SizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

std::string Message(const boost::system::error_code& ec) { return ec.message(); }

std::string Message(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return Message(e.code());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace cvql::http::net
