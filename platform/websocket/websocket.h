// WebSocket client over Boost.Beast.
//
//   websocket::DialOptions opts;               // 45 s handshake, verify TLS
//   CVQL_ASSIGN_OR_RETURN(auto ws, websocket::Dial(ctx, "wss://h/stream", headers, opts));
//   CVQL_RETURN_IF_ERROR(ws->WriteJSON(ctx, frame));
//   CVQL_ASSIGN_OR_RETURN(nlohmann::json msg, ws->ReadJSON(ctx));
//
// Each connection runs its own I/O thread; every operation is carried out
// there, so Read, Write and Close may be called from different threads.
// Close() (or the cancellation of the Context of a blocked Read/Write) ends
// the socket at once, without the closing handshake, and wakes every
// blocked call. Reads have no time-out of their own; only the closing
// handshake that a server's close or a protocol fault starts is bounded.
//
// Proxies: HTTP CONNECT through the proxy that the environment names, with
// the HTTP client's rules (see http::ProxyFromEnvironment): ws uses `http_proxy` (lower case only), wss
// `https_proxy` or `HTTPS_PROXY`, then `all_proxy` / `ALL_PROXY`;
// `no_proxy` / `NO_PROXY` exempt hosts. Proxy URLs are http:// (or have no
// scheme); user information in them is sent as Basic proxy authorization.
#ifndef CVQL_PLATFORM_WEBSOCKET_WEBSOCKET_H_
#define CVQL_PLATFORM_WEBSOCKET_WEBSOCKET_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/json/limits.h"

namespace cvql::websocket {

struct DialOptions {
  // Bounds TCP connect, proxy CONNECT, TLS and the upgrade together.
  std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(45);
  // Bounds the wait for the server to end the connection once a close
  // frame has been answered or a protocol fault answered with one; the
  // read then ends with that close or fault.
  std::chrono::steady_clock::duration close_timeout = std::chrono::seconds(5);
  // Skip the certificate and host-name checks of wss.
  bool insecure_skip_verify = false;
  // Certificate authorities (PEM text) trusted instead of the system's.
  std::string ca_pem;
  bool proxy_from_environment = true;
  // Largest message accepted by reads.
  size_t max_message_size = json::kMaxMessageBytes;
  // TCP keep-alive, so that a stream whose link a NAT or firewall forgot
  // ends with an error instead of waiting for rows for ever; zero: off.
  std::chrono::seconds keep_alive = std::chrono::seconds(15);
};

// Attached to the error of a Dial whose upgrade the server answered, with
// something other than 101 or with a 101 that failed the handshake: find it
// with As<HandshakeResponse>(err). Also attached when the answer's head came
// whole and its body did not: `body` then holds what came of it.
struct HandshakeResponse {
  int status_code = 0;
  http::Header header;
  std::string body;
  // Why the body could not be read whole (cut short, too large, too slow).
  std::optional<Error> body_error;
};

// "websocket: connection closed": operations after Close().
const Error& ErrClosed();
// "websocket: handshake timed out".
const Error& ErrHandshakeTimeout();

// Messages received together, in one buffer: no allocation per message,
// and the buffers are reused from batch to batch.
class Messages {
 public:
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  size_t bytes() const { return bytes_.size(); }
  // Keeps the capacity.
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  void Append(std::string_view message) {
    bytes_.append(message);
    ends_.push_back(bytes_.size());
  }
  // Bytes of messages [i, size()).
  size_t BytesFrom(size_t i) const { return bytes_.size() - (i == 0 ? 0 : ends_[i - 1]); }
  void swap(Messages& other) noexcept {
    bytes_.swap(other.bytes_);
    ends_.swap(other.ends_);
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;
};

class Conn {
 public:
  virtual ~Conn() = default;

  // One text message. A cancelled `ctx` closes the connection and gives
  // the context's error.
  virtual Status WriteText(const Context& ctx, std::string_view text) = 0;
  // `value` as compact JSON followed by "\n", as one text message.
  Status WriteJSON(const Context& ctx, const nlohmann::json& value);

  // The next message (text or binary) as bytes. Blocks until one arrives,
  // the peer closes, Close() is called or `ctx` ends (which closes the
  // connection and gives the context's error).
  virtual Result<std::string> ReadText(const Context& ctx) = 0;
  // Appends every message received so far to `out` (at least one),
  // blocking and ending like ReadText: many messages for one wake-up.
  virtual Status ReadMessages(const Context& ctx, Messages& out) = 0;
  // The next message parsed as JSON.
  Result<nlohmann::json> ReadJSON(const Context& ctx);

  // Closes the socket at once. Safe from any thread, idempotent.
  virtual Status Close() = 0;
};

// Opens a connection to a ws:// or wss:// URL with the extra request
// `headers`. `ctx` bounds the handshake too (besides handshake_timeout).
Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view url, const http::Header& headers,
                                   const DialOptions& options);

}  // namespace cvql::websocket

#endif  // CVQL_PLATFORM_WEBSOCKET_WEBSOCKET_H_
