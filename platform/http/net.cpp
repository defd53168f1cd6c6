/*
 * Implements connection set-up: a client TLS context trusting explicit PEM text or the system's
 * locations, per-connection SNI and host checks, and a CONNECT tunnel exchange. ProxyConnect
 * writes the request built by ConnectRequest. It then alternates reads into a buffer capped at
 * kConnectHeaderLimit with ReadConnectAnswer, until that call reports success or failure instead
 * of need_more. TlsFailure depends on PrepareTls having set the expected host on the SSL object,
 * so that a mismatch shows in the verify result. Failures become Status values or exceptions
 * carrying user-facing text from Message.
 */
#include "platform/http/net.h"
#include "platform/file/file.h"
#include "platform/strings/escape.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// Sizes the output for the encoded length, then trims it to the count that encode reports writing.
std::string Base64(std::string_view in) {
  std::string out;
  out.resize(beast::detail::base64::encoded_size(in.size()));
  out.resize(beast::detail::base64::encode(out.data(), in.data(), in.size()));
  return out;
}

// Gives AnswerErrc values a category name and message texts; MakeError pairs every code with one
// static instance, so codes it makes compare equal to each other.
class AnswerCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "cvql.answer"; }
  std::string message(int ev) const override {
    switch (static_cast<AnswerErrc>(ev)) {
      case AnswerErrc::field_too_large: return fmt::format("field larger than {} bytes", kMaxFieldBytes);
      case AnswerErrc::framing_too_large: return "chunk header or trailer too large";
      case AnswerErrc::parser_failure: return "the answer could not be parsed";
    }
    // Reached for values that are outside the enum.
    return "unknown failure";
  }
};

}  // namespace

boost::system::error_code MakeError(AnswerErrc e) {
  static const AnswerCategory category;
  return {static_cast<int>(e), category};
}

// Walks the template one position at a time, where '9' stands for any digit. "HTTP/1.1 200\r\n"
// matches all 14 positions and gives kNoReason. "HTTP/1.1 200 OK" fails at position 12, a space
// against '\r', and gives kOther. "HTTP/1." runs out of bytes and gives kPartial.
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

namespace {

// Far beyond any bundle of authorities.
constexpr size_t kTrustFileLimit = size_t{64} << 20;

// The authorities of the file SSL_CERT_FILE names, as OpenSSL reads that
// file (PEM certificates and revocation lists), and an error that names it
// when there are none.
Status LoadTrustFile(SSL_CTX* ctx, const std::string& path) {
  // The path is escaped for control characters so that it cannot corrupt the message.
  auto fail = [&](std::string_view why) {
    return Unexpected(Errorf("tls: SSL_CERT_FILE: {}: {}", strings::EscapeControls(path, false), why));
  };
  // ReadFile caps the read at kTrustFileLimit; its own error is wrapped so that it names the
  // variable.
  auto contents = file::ReadFile(path, kTrustFileLimit);
  if (!contents) return Unexpected(Wrap(contents.error(), "tls: SSL_CERT_FILE"));
  if (contents->text.empty()) return fail("the file is empty");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(contents->text.data(), static_cast<int>(contents->text.size())), BIO_free);
  // With no BIO or no parsed objects, infos stays null and the loop below counts nothing.
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int certs = 0;
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    // Only certificates the store accepted count towards the result.
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++certs;
    // Revocation lists are added but never counted, so a file holding only lists still fails.
    if (info->crl != nullptr) X509_STORE_add_crl(store, info->crl);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();  // a certificate the store held already
  if (certs == 0) return fail("holds no certificate that can be read");
  return {};
}

// The folders SSL_CERT_DIR names (separated by ":") must be there: one
// that is not would leave its authorities out without a word.
Status CheckTrustFolders(const std::string& dirs) {
  // Splits on ':' and keeps empty pieces, skipping them below: "a::b" visits "a", "" and "b". The
  // <= lets a piece after the last colon be reached; once end is dirs.size(), start passes it and
  // the loop stops.
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    struct stat st {};
    std::string why;
    if (::stat(dir.c_str(), &st) != 0) {
      why = SystemCause(errno);
    } else if (!S_ISDIR(st.st_mode)) {
      why = "not a directory";
    } else {
      continue;
    }
    return Unexpected(Errorf("tls: SSL_CERT_DIR: {}: {}", strings::EscapeControls(dir, false), why));
  }
  return {};
}

// The system's authorities where OpenSSL looks for them, SSL_CERT_FILE and
// SSL_CERT_DIR first; a file or folder they name that cannot be used is an
// error rather than an authority silently missing.
Status LoadSystemAuthorities(SSL_CTX* ctx) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  // The folders are checked before anything is loaded, so a bad folder fails the context at once.
  if (dirs != nullptr) CVQL_RETURN_IF_ERROR(CheckTrustFolders(dirs));
  bool loaded = true;
  if (file == nullptr) {
    // Unset: OpenSSL's default file and directory, which OpenSSL resolves itself.
    loaded = SSL_CTX_set_default_verify_paths(ctx) == 1;
  } else {
    // Set but empty, it names no file, as OpenSSL reads it.
    if (*file != '\0') CVQL_RETURN_IF_ERROR(LoadTrustFile(ctx, file));
    // Only the default directory is added here: the file was loaded above, or none was named.
    loaded = SSL_CTX_set_default_verify_dir(ctx) == 1;
  }
  if (!loaded) return Unexpected(Error("tls: cannot load the system's certificate authorities"));
  return {};
}

}  // namespace

Result<std::shared_ptr<asio::ssl::context>> NewTlsContext(bool insecure, const std::string& ca_pem) {
  // OpenSSL frees its state in an atexit handler unless its first start says
  // otherwise, while threads that the program did not join may still be in a
  // handshake: like the transport, it is never torn down.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    return Unexpected(Error("tls: cannot start OpenSSL"));
  }
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // This floor holds whatever minimum version the system's configuration sets.
  if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
    return Unexpected(Error("tls: cannot set TLS 1.2 as the lowest version"));
  }
  boost::system::error_code ec;
  if (insecure) {
    // No authorities are loaded: peers are not verified at all.
    ctx->set_verify_mode(asio::ssl::verify_none, ec);
  } else {
    if (!ca_pem.empty()) {
      // Errors land in ec; each later step runs only while ec is clear, so the first error is the
      // one reported.
      ctx->add_certificate_authority(asio::buffer(ca_pem), ec);
    } else {
      CVQL_RETURN_IF_ERROR(LoadSystemAuthorities(ctx->native_handle()));
    }
    // Every trusted certificate is an anchor, an issuing authority as well
    // as a root: trust files often hold a company's issuing CA alone. The
    // chain still has to reach one of them.
    if (!ec && X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx->native_handle()),
                                           X509_V_FLAG_PARTIAL_CHAIN) != 1) {
      return Unexpected(Error("tls: cannot trust issuing authorities"));
    }
    // Verification is switched on last, once trust is fully set up.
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
    // IP literals are matched as addresses and names as host names, each with default flags.
    const int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (set != 1)
      return Unexpected(Errorf("tls: cannot check the certificate for host {}", strings::Quote(host)));
  }
  // SNI carries names only; an IP literal sends no server name.
  if (!ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return Unexpected(Errorf("tls: cannot send the host name {}", strings::Quote(host)));
  }
  return {};
}

std::string TlsFailure(TlsSocket& stream, const std::string& host, bool insecure,
                       std::exception_ptr failure) {
  // The verify result explains only a refused certificate; X509_V_OK, or an insecure context,
  // means the failure lies elsewhere, so the exception's text is used.
  const long result = SSL_get_verify_result(stream.native_handle());
  if (insecure || result == X509_V_OK) return Message(failure);
  if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return fmt::format("certificate verify failed: certificate does not match host name {}",
                       strings::Quote(host));
  }
  return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(result));
}

void SetKeepAlive(tcp::socket& sock, std::chrono::seconds period) {
  // A zero or negative period leaves keep-alive off.
  if (period.count() <= 0) return;
  constexpr int64_t kMostSeconds = 32767;  // the kernel's largest
  const int secs = static_cast<int>(std::min(period.count(), kMostSeconds));
  const int on = 1;
  const int fd = sock.native_handle();
  // If keep-alive itself is refused the timing options are skipped; failures of those options are
  // ignored.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

bool IsIPLiteral(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::string Authority(const URL& url, std::string_view default_port) {
  // A URL with an explicit port returns its host field unchanged. Otherwise the hostname gets
  // default_port, and an IPv6 address regains its brackets: hostname ::1 and port 443 give
  // [::1]:443.
  if (!url.Port().empty()) return url.host;
  std::string host = url.Hostname();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::string(default_port);
}

std::string ProxyAuthorization(const URL& proxy) {
  if (!proxy.user) return "";
  // Username and password are joined by a colon and base64-encoded; a user with an empty password
  // still yields credentials.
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
    // Both codes mean the head outgrew its limit or the buffer.
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      out.failure = fmt::format("proxy's answer to CONNECT larger than {}", SizeText(kConnectHeaderLimit));
    } else if (ec == bhttp::error::end_of_stream) {
      out.failure = Message(ec);  // no answer at all
    } else {
      out.failure = "reading the proxy's answer to CONNECT: " + Message(ec);
    }
    return out;
  };
  // Not eager: parsing stops at the end of the head.
  boost::system::error_code ec = at_end ? reader.PutEof() : reader.Put(false);
  if (!ec && reader.parser().is_header_done()) {
    int status = reader.parser().get().result_int();
    // Only 200 opens the tunnel; every other status, other 2xx ones included, is a refusal naming
    // status and reason.
    if (status == 200) return {};
    return {.failure = fmt::format("proxy refused CONNECT: {} {}", status,
                                   std::string(reader.parser().get().reason()))};
  }
  // At the end of the stream without a complete head, a PutEof that raised no error still counts
  // as a partial message.
  if (at_end) return failed(ec ? ec : bhttp::error::partial_message);
  if (ec && ec != bhttp::error::need_more) return failed(ec);
  // A full buffer without a complete head cannot progress, so it is reported as too large.
  if (reader.Room() == 0) return failed(bhttp::error::header_limit);
  return {.need_more = true};
}

// authority is taken by value so that it outlives the coroutine's suspensions.
asio::awaitable<void> ProxyConnect(tcp::socket& sock, const URL& proxy, std::string authority) {
  auto req = ConnectRequest(proxy, authority);
  if (!req) throw std::runtime_error(req.error().message());
  co_await asio::async_write(sock, asio::buffer(*req), asio::use_awaitable);
  beast::flat_buffer buf(kConnectHeaderLimit);
  ConnectAnswerReader reader = NewConnectAnswerReader(buf);
  ConnectAnswer answer = ReadConnectAnswer(reader, false);
  while (answer.need_more) {
    boost::system::error_code read_ec;
    // Each read asks for at most 4096 bytes and never more than the buffer's room, which
    // ReadConnectAnswer has shown is non-zero.
    size_t n = co_await sock.async_read_some(buf.prepare(std::min<size_t>(reader.Room(), 4096)),
                                             asio::redirect_error(asio::use_awaitable, read_ec));
    // Committed before the error is checked, so bytes from a read that also reported eof still
    // reach the parser.
    buf.commit(n);
    // eof is not thrown; it becomes the at_end argument below.
    if (read_ec && read_ec != asio::error::eof) throw boost::system::system_error(read_ec);
    answer = ReadConnectAnswer(reader, read_ec == asio::error::eof);
  }
  // Once need_more is false, a missing failure means the tunnel is open.
  if (answer.failure) throw std::runtime_error(*answer.failure);
}

std::string SizeText(size_t bytes) {
  // Whole multiples of 1 MiB print in MiB: 2097152 gives "2 MiB", while 65536 gives "65536 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

std::string Message(const boost::system::error_code& ec) { return ec.message(); }

std::string Message(std::exception_ptr failure) {
  try {
    // Rethrows to recover the dynamic type: system_error gives its code's message, any other
    // std::exception its what(), and anything else a fixed text.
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
