// Connection set-up shared by the HTTP transport and the WebSocket dialer:
// client TLS contexts, SNI and the host-name check, HTTP CONNECT through a
// proxy, the check of every header field written, the bounded reading of
// answers, and user-facing texts of Asio failures. Internal to platform/.
#ifndef CVQL_PLATFORM_HTTP_NET_H_
#define CVQL_PLATFORM_HTTP_NET_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include "platform/error/error.h"
#include "platform/http/url.h"

namespace cvql::http::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsSocket = asio::ssl::stream<tcp::socket>;

// A client context that verifies peers against `ca_pem` (PEM text; the
// system's authorities when empty), or nothing when `insecure`. Any
// trusted certificate is an anchor, a root or not. A file or folder that
// SSL_CERT_FILE or SSL_CERT_DIR names and that cannot be used fails it,
// naming the variable, the path and why. TLS 1.2 is its floor, whatever
// the system's OpenSSL configuration allows.
Result<std::shared_ptr<asio::ssl::context>> NewTlsContext(bool insecure, const std::string& ca_pem);

// SNI for names (not addresses) and, unless `insecure`, the check that the
// certificate is for `host`.
Status PrepareTls(TlsSocket& stream, const std::string& host, bool insecure);

// Why a TLS handshake with `host` failed: the reason OpenSSL's verification
// gives when it refused the certificate ("certificate verify failed:
// certificate has expired"), else the text of `failure`.
std::string TlsFailure(TlsSocket& stream, const std::string& host, bool insecure, std::exception_ptr failure);

// Whether `name` is an HTTP token (a valid field name or method).
bool IsToken(std::string_view name);

// The one check of every header field written on the wire: the name is a
// token, and neither name nor value holds CR, LF or NUL, so that no field
// can end the head early or add one of its own. The error names the field
// (escaped), never its value.
Status CheckHeaderField(std::string_view name, std::string_view value);

// Appends "name: value\r\n" to `head` once the field passed the check.
Status AppendHeaderField(std::string& head, std::string_view name, std::string_view value);

bool IsIPLiteral(const std::string& host);

// TCP keep-alive, first probe and interval both `period` (none when it is
// zero), so that a connection a NAT or firewall forgot ends instead of
// waiting for ever. Best effort: a socket that refuses still carries the
// exchange.
void SetKeepAlive(tcp::socket& sock, std::chrono::seconds period);

// "host:port" of `url` as a CONNECT line names it, with `default_port`
// when the URL has none.
std::string Authority(const URL& url, std::string_view default_port);

// "Basic …" for the user information of a proxy URL, "" without any.
std::string ProxyAuthorization(const URL& proxy);

// The CONNECT request for a tunnel to `authority` through `proxy`, every
// field checked.
Result<std::string> ConnectRequest(const URL& proxy, const std::string& authority);

// Asks the proxy at the other end of `sock` for a tunnel to `authority`.
// Throws on failure (a refusal names the proxy's status).
asio::awaitable<void> ProxyConnect(tcp::socket& sock, const URL& proxy, std::string authority);

// Failures of reading an answer that Beast has no code for.
enum class AnswerErrc {
  field_too_large = 1,  // a field beyond what Beast's fields can hold
  framing_too_large,    // a chunk header or trailer beyond the read buffer
  parser_failure,       // anything else the parser threw
};
boost::system::error_code MakeError(AnswerErrc e);

// Limits of the transport's answers: the head, what each read asks for,
// and the read buffer, which holds what the parser has not taken yet (a
// head up to its limit and the read that completes it, or a chunk header
// or trailer as large). Beyond that an answer is refused, not buffered.
inline constexpr uint32_t kAnswerHeaderLimit = 1 << 20;
inline constexpr size_t kAnswerReadRoom = 64 * 1024;
inline constexpr size_t kAnswerBufferLimit = kAnswerHeaderLimit + kAnswerReadRoom;

// The largest field name or value Beast's fields hold (16-bit offsets).
inline constexpr size_t kMaxFieldBytes = 65532;

// How the first bytes of an answer stand against a status line without a
// reason phrase ("HTTP/1.1 200\r\n"), which Beast refuses.
enum class StatusLineShape { kOther, kPartial, kNoReason };
StatusLineShape ShapeOfStatusLine(std::string_view bytes);

// Reads one answer (and the interim ones before it) with Beast's parser
// from bytes its caller receives into `buffer`: explicit header and body
// limits, a status line without a reason phrase taken as one with an empty
// reason, and whatever the parser throws turned into an error code. The
// caller owns the I/O: it calls Put after each read, reads more on
// need_more (or fails when Room() is 0) and calls PutEof at the end of the
// stream.
template <class Body>
class AnswerReader {
 public:
  using Parser = boost::beast::http::response_parser<Body>;

  AnswerReader(boost::beast::flat_buffer& buffer, uint32_t header_limit, uint64_t body_limit, bool head_only)
      : buf_(buffer), header_limit_(header_limit), body_limit_(body_limit), head_only_(head_only) {
    Next();
  }

  // Forgets the answer read so far (an interim one): the next follows.
  void Next() {
    parser_.emplace();
    parser_->header_limit(header_limit_);
    parser_->body_limit(body_limit_);
    if (head_only_) parser_->skip(true);
    line_checked_ = false;
  }

  Parser& parser() { return *parser_; }

  // Bytes the buffer may still take.
  size_t Room() const { return buf_.max_size() - buf_.size(); }
  size_t Buffered() const { return buf_.size(); }
  // The failure of a buffer full of bytes the parser cannot take yet.
  boost::system::error_code FullError() const {
    return parser_->is_header_done() ? MakeError(AnswerErrc::framing_too_large)
                                     : boost::beast::http::error::header_limit;
  }

  // Offers the buffered bytes to the parser and consumes what it took.
  // `eager` goes on past the header into the body.
  boost::system::error_code Put(bool eager) {
    boost::system::error_code ec;
    parser_->eager(eager);
    try {
      if (!line_checked_) {
        auto data = buf_.data();
        std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        switch (ShapeOfStatusLine(bytes)) {
          case StatusLineShape::kPartial: return boost::beast::http::error::need_more;
          case StatusLineShape::kNoReason: {
            // The same line with the empty reason Beast takes; the fields
            // follow from the buffer on the next call.
            char line[15];
            std::copy_n(bytes.data(), 12, line);
            std::copy_n(" \r\n", 3, line + 12);
            size_t used = parser_->put(asio::buffer(line, sizeof line), ec);
            if (used != sizeof line) return ec ? ec : boost::beast::http::error::bad_status;
            buf_.consume(14);
            line_checked_ = true;
            if (ec && ec != boost::beast::http::error::need_more) return ec;
            if (buf_.size() == 0) return boost::beast::http::error::need_more;
            break;
          }
          case StatusLineShape::kOther: line_checked_ = true; break;
        }
      }
      buf_.consume(parser_->put(buf_.data(), ec));
    } catch (const std::length_error&) {
      return MakeError(AnswerErrc::field_too_large);
    } catch (...) {
      return MakeError(AnswerErrc::parser_failure);
    }
    return ec;
  }

  // The stream ended. end_of_stream when no byte of an answer came.
  boost::system::error_code PutEof() {
    boost::system::error_code ec;
    try {
      if (buf_.size() != 0) {
        // A status line cut short: what came goes to the parser as it is.
        line_checked_ = true;
        buf_.consume(parser_->put(buf_.data(), ec));
        if (ec && ec != boost::beast::http::error::need_more) return ec;
        ec = {};
      }
      if (!parser_->got_some()) return boost::beast::http::error::end_of_stream;
      parser_->put_eof(ec);
    } catch (...) {
      return MakeError(AnswerErrc::parser_failure);
    }
    return ec;
  }

 private:
  boost::beast::flat_buffer& buf_;
  uint32_t header_limit_;
  uint64_t body_limit_;
  bool head_only_;
  std::optional<Parser> parser_;
  bool line_checked_ = false;
};

// "256 MiB" for whole MiB, else "1000 bytes": for texts naming a limit.
std::string SizeText(size_t bytes);

// What a user reads for a failure: the error code's message only, never
// the library's source location.
std::string Message(const boost::system::error_code& ec);
std::string Message(std::exception_ptr failure);

// Reads up to the head of the real answer, interim answers skipped.
// `fill()` reads more into the reader's buffer (asio::error::eof at the end
// of the stream); `answered` tells whether any byte of an answer came. A
// head the reader has parsed already is taken as it is.
template <class Body, class Fill>
boost::system::error_code ReadAnswerHead(AnswerReader<Body>& reader, Fill&& fill, bool& answered) {
  namespace bhttp = boost::beast::http;
  while (true) {
    boost::system::error_code ec;
    if (!reader.parser().is_header_done()) ec = reader.Put(false);
    answered = answered || reader.parser().got_some() || reader.Buffered() != 0;
    if (!ec && reader.parser().is_header_done()) {
      int code = reader.parser().get().result_int();
      if (code >= 200 || code == 101) return {};
      reader.Next();  // an interim answer: the real one follows
      continue;
    }
    if (ec && ec != bhttp::error::need_more) return ec;
    ec = fill();
    if (ec == asio::error::eof) {
      ec = reader.PutEof();
      return ec ? ec : bhttp::error::partial_message;
    }
    if (ec) return ec;
  }
}

// Reads body bytes into `out`, `n` of them: parses what is buffered and
// reads more only when that gave nothing (the eager parser leaves bytes
// behind only when it needs more of them).
template <class Fill>
boost::system::error_code ReadAnswerBody(AnswerReader<boost::beast::http::buffer_body>& reader,
                                         std::span<char> out, size_t& n, Fill&& fill) {
  namespace bhttp = boost::beast::http;
  auto& body = reader.parser().get().body();
  body.data = out.data();
  body.size = out.size();
  body.more = true;
  boost::system::error_code ec;
  while (true) {
    ec = reader.Put(true);
    if (ec == bhttp::error::need_buffer || ec == bhttp::error::need_more) ec = {};
    if (ec || body.size != out.size() || reader.parser().is_done()) break;
    ec = fill();
    if (ec == asio::error::eof) {
      ec = reader.PutEof();
      break;
    }
    if (ec) break;
  }
  n = out.size() - body.size;
  body.data = nullptr;
  return ec;
}

// The proxy's answer to CONNECT is read with this header limit, below the
// largest field Beast can hold, and without a body, into a buffer no larger.
inline constexpr uint32_t kConnectHeaderLimit = 64 * 1024;
using ConnectAnswerReader = AnswerReader<boost::beast::http::empty_body>;
inline ConnectAnswerReader NewConnectAnswerReader(boost::beast::flat_buffer& buffer) {
  return ConnectAnswerReader(buffer, kConnectHeaderLimit, 0, true);
}

// Where the proxy's answer to CONNECT stands after the bytes buffered so
// far (`at_end`: and the end of the stream): more bytes needed, the tunnel
// open (neither field set), or why there is none.
struct ConnectAnswer {
  bool need_more = false;
  std::optional<std::string> failure;
};
ConnectAnswer ReadConnectAnswer(ConnectAnswerReader& reader, bool at_end);

}  // namespace cvql::http::net

#endif  // CVQL_PLATFORM_HTTP_NET_H_
