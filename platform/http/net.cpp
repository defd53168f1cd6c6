#include "platform/http/net.h"
#include "platform/strings/escape.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <stdexcept>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http/empty_body.hpp>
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

class AnswerCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "cvql.answer"; }
  std::string message(int ev) const override {
    switch (static_cast<AnswerErrc>(ev)) {
      case AnswerErrc::field_too_large: return fmt::format("field larger than {} bytes", kMaxFieldBytes);
      case AnswerErrc::framing_too_large: return "chunk header or trailer too large";
      case AnswerErrc::parser_failure: return "the answer could not be parsed";
    }
    return "unknown failure";
  }
};

}  // namespace

boost::system::error_code MakeError(AnswerErrc e) {
  static const AnswerCategory category;
  return {static_cast<int>(e), category};
}

StatusLineShape ShapeOfStatusLine(std::string_view bytes) {
  // "HTTP/" DIGIT "." DIGIT SP 3DIGIT CRLF, compared as far as it came.
  constexpr std::string_view kShape = "HTTP/9.9 999\r\n";
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (i == bytes.size()) return StatusLineShape::kPartial;
    const char c = bytes[i];
    const bool ok = kShape[i] == '9' ? c >= '0' && c <= '9' : c == kShape[i];
    if (!ok) return StatusLineShape::kOther;
  }
  return StatusLineShape::kNoReason;
}

Result<std::shared_ptr<asio::ssl::context>> NewTlsContext(bool insecure, const std::string& ca_pem) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
    return Unexpected(Error("tls: cannot set TLS 1.2 as the lowest version"));
  }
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

Status PrepareTls(TlsSocket& stream, const std::string& host, bool insecure) {
  SSL* ssl = stream.native_handle();
  const bool ip = IsIPLiteral(host);
  if (!insecure) {
    // OpenSSL's own check, so that a mismatch shows in the verify result.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    const int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (set != 1)
      return Unexpected(Errorf("tls: cannot check the certificate for host {}", strings::Quote(host)));
  }
  if (!ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return Unexpected(Errorf("tls: cannot send the host name {}", strings::Quote(host)));
  }
  return {};
}

std::string TlsFailure(TlsSocket& stream, const std::string& host, bool insecure,
                       std::exception_ptr failure) {
  const long result = SSL_get_verify_result(stream.native_handle());
  if (insecure || result == X509_V_OK) return Message(failure);
  if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return fmt::format("certificate verify failed: certificate does not match host name {}",
                       strings::Quote(host));
  }
  return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(result));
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

Result<std::string> ConnectRequest(const URL& proxy, const std::string& authority) {
  // The authority is checked as the Host field's value, which covers the
  // request line too.
  std::string req = "CONNECT " + authority + " HTTP/1.1\r\n";
  CVQL_RETURN_IF_ERROR(AppendHeaderField(req, "Host", authority));
  if (std::string auth = ProxyAuthorization(proxy); !auth.empty()) {
    CVQL_RETURN_IF_ERROR(AppendHeaderField(req, "Proxy-Authorization", auth));
  }
  req += "\r\n";
  return req;
}

ConnectAnswer ReadConnectAnswer(ConnectAnswerReader& reader, bool at_end) {
  auto failed = [](const boost::system::error_code& ec) {
    ConnectAnswer out;
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      out.failure = fmt::format("proxy's answer to CONNECT larger than {}", SizeText(kConnectHeaderLimit));
    } else if (ec == bhttp::error::end_of_stream) {
      out.failure = Message(ec);  // no answer at all
    } else {
      out.failure = "reading the proxy's answer to CONNECT: " + Message(ec);
    }
    return out;
  };
  boost::system::error_code ec = at_end ? reader.PutEof() : reader.Put(false);
  if (!ec && reader.parser().is_header_done()) {
    int status = reader.parser().get().result_int();
    if (status == 200) return {};
    return {.failure = fmt::format("proxy refused CONNECT: {} {}", status,
                                   std::string(reader.parser().get().reason()))};
  }
  if (at_end) return failed(ec ? ec : bhttp::error::partial_message);
  if (ec && ec != bhttp::error::need_more) return failed(ec);
  if (reader.Room() == 0) return failed(bhttp::error::header_limit);
  return {.need_more = true};
}

asio::awaitable<void> ProxyConnect(tcp::socket& sock, const URL& proxy, std::string authority) {
  auto req = ConnectRequest(proxy, authority);
  if (!req) throw std::runtime_error(req.error().message());
  co_await asio::async_write(sock, asio::buffer(*req), asio::use_awaitable);
  beast::flat_buffer buf(kConnectHeaderLimit);
  ConnectAnswerReader reader = NewConnectAnswerReader(buf);
  ConnectAnswer answer = ReadConnectAnswer(reader, false);
  while (answer.need_more) {
    boost::system::error_code read_ec;
    size_t n = co_await sock.async_read_some(buf.prepare(std::min<size_t>(reader.Room(), 4096)),
                                             asio::redirect_error(asio::use_awaitable, read_ec));
    buf.commit(n);
    if (read_ec && read_ec != asio::error::eof) throw boost::system::system_error(read_ec);
    answer = ReadConnectAnswer(reader, read_ec == asio::error::eof);
  }
  if (answer.failure) throw std::runtime_error(*answer.failure);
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
