// A small HTTP/1.1 + WebSocket server on the loopback interface, used as the
// stand-in of the hosted service in tests and by `scripts/run`.
//
//   fakeservice::Server server;                       // 127.0.0.1, kernel port
//   server.Handle("GET", "/v2/version", [](const fakeservice::Request&) {
//     return fakeservice::Response::Json(200, R"({"version":"1"})");
//   });
//   server.Handle("GET", "/v2/statements/{id}", [](const fakeservice::Request& r) {
//     return fakeservice::Response::Text(200, r.Param("id"));
//   });
//   if (auto st = server.Start(); !st) { ... st.error().message() ... }
//   std::string url = server.BaseUrl() + "/v2";      // "http://127.0.0.1:41234/v2"
//   ...
//   auto got = server.WaitForRequest([](const auto& r) { return r.path == "/v2/version"; },
//                                    std::chrono::seconds(5));
//
// Handlers run on the connection's own thread; they may block (use
// `Request::context` to learn that the server stops or the client went
// away). Every thread is joined by Stop() and by the destructor.
#ifndef CVQL_TESTING_FAKESERVICE_FAKESERVICE_H_
#define CVQL_TESTING_FAKESERVICE_FAKESERVICE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/error/error.h"

namespace cvql::fakeservice {

// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  void Add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);

  bool Has(std::string_view name) const;
  // First value of that name, if any.
  std::optional<std::string> Get(std::string_view name) const;
  // First value of that name, or "".
  std::string Value(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// One received request, as handlers see it and as the record keeps it.
struct Request {
  std::string method;                                      // "GET", "POST", ...
  std::string target;                                      // as sent: path and query, undecoded
  std::string path;                                        // percent-decoded path, no query
  std::string raw_query;                                   // undecoded text after '?', or ""
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  Headers headers;
  std::string body;
  bool tls = false;            // came over the TLS listener
  bool websocket = false;      // an upgrade request to a WebSocket route
  uint64_t connection_id = 0;  // same value for requests of one connection
  // Values of the route's `{name}` segments.
  std::vector<std::pair<std::string, std::string>> params;
  // Ends when the server stops or the client closes the connection while the
  // handler runs. Not meaningful in the record.
  Context context = Context::Background();

  // First decoded query value of that key.
  std::optional<std::string> Query(std::string_view key) const;
  // Every decoded query value of that key, in order.
  std::vector<std::string> QueryAll(std::string_view key) const;
  // Route parameter, or "" when the route has no such segment.
  std::string Param(std::string_view name) const;
  // Value of the Authorization header after "Bearer ", or "".
  std::string BearerToken() const;
};

// A whole answer.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // text/plain; charset=utf-8
  static Response Text(int status, std::string body);
  // application/json
  static Response Json(int status, std::string body);
  // No body.
  static Response Empty(int status);
};

// The answer of a streaming handler: chunked transfer, each Write flushed at
// once. Every call returns false once the client has gone away or the server
// is stopping; the handler should then return. When the handler returns the
// stream is ended (terminating chunk) and the connection closed.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;

  // Sends status line and headers. Write/WriteEvent call Begin(200) first
  // when it has not been called. Call at most once.
  virtual bool Begin(int status = 200, Headers headers = {}) = 0;
  // Begin for server-sent events: 200, text/event-stream, no-cache.
  bool BeginEvents();
  // One chunk with exactly these bytes; empty data sends nothing.
  virtual bool Write(std::string_view data) = 0;
  // A server-sent event: "event: <event>\n" (left out when `event` is empty),
  // one "data: <line>\n" per line of `data`, then a blank line; one chunk.
  bool WriteEvent(std::string_view event, std::string_view data);
  // A whole, non-streamed answer instead (e.g. a refusal); only before Begin.
  virtual bool Respond(Response response) = 0;
  // False once the client is gone or the server stops.
  virtual bool Alive() const = 0;
  // Waits up to `d`; false (early) when the stream ends first.
  bool Sleep(std::chrono::steady_clock::duration d) const { return context().Wait(d) && Alive(); }
  virtual const Context& context() const = 0;
};

// The server side of one WebSocket, text frames only. Safe to use from any
// thread: frames received are queued, writes are serialised.
class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;

  // Answers the upgrade request with an HTTP answer instead of switching
  // protocols (e.g. 401 with a body). Only before the first other call.
  virtual Status Refuse(Response response) = 0;
  // Completes the upgrade, adding these headers to the 101 answer. Read,
  // Write and Close accept implicitly when this was not called.
  virtual Status Accept(Headers headers = {}) = 0;

  // Next text frame. Fails when the peer closed (the text holds the close
  // code and reason), on a protocol fault (a binary frame counts as one),
  // when the server stops, or, with a time-out, with "timed out" after it.
  virtual Result<std::string> Read(
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) = 0;
  // Sends one text frame.
  virtual Status Write(std::string_view text) = 0;
  // Sends text frames in order, sharing socket writes.
  virtual Status WriteFrames(std::span<const std::string> texts) = 0;
  // Sends a close frame (1000 = normal) and waits briefly for the peer's.
  virtual Status Close(uint16_t code = 1000, std::string_view reason = {}) = 0;
  // Drops the TCP connection without a close frame (abrupt failure tests).
  virtual void Abort() = 0;

  // Close code and reason of the peer, once it closed.
  virtual std::optional<std::pair<uint16_t, std::string>> PeerClose() const = 0;
  // Ends when the session ends or the server stops.
  virtual const Context& context() const = 0;
};

using Handler = std::function<Response(const Request&)>;
using StreamHandler = std::function<void(const Request&, ResponseStream&)>;
// The session lives until the handler returns; when it returns without
// closing, the server closes normally.
using WebSocketHandler = std::function<void(const Request&, WebSocketSession&)>;
// Runs before routing for every request (WebSocket upgrades included); an
// answer stops the request there (e.g. a 401 or 503 for every path).
using Middleware = std::function<std::optional<Response>(const Request&)>;

// One text frame received on a WebSocket.
struct WebSocketFrame {
  uint64_t connection_id = 0;  // the upgrade request's connection_id
  std::string path;            // the upgrade request's path
  std::string text;
};

struct Options {
  // Loopback only: "127.0.0.1", "::1" or "localhost"; anything else is refused.
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: chosen by the kernel
  // Serve HTTPS/WSS with a self-signed certificate made at Start for
  // 127.0.0.1, ::1 and localhost.
  bool tls = false;
  // Largest request body accepted (a larger one gets 413).
  std::size_t body_limit = 64u << 20;
  // Largest WebSocket message accepted.
  std::size_t websocket_message_limit = 16u << 20;
};

// Route patterns: an exact path ("/v2/statements"), with `{name}` segments
// matching one non-empty segment ("/v2/statements/{id}"), and a last segment
// `{name...}` matching the rest of the path, one or more segments
// ("/files/{rest...}"). Method "" (or "*") matches every method. An exact
// route wins over a pattern; among patterns the one with more literal
// segments wins, then the earlier registered. Re-registering the same method
// and pattern replaces the handler. Registration may happen before or after
// Start, from any thread.
//
// Unknown path: 404 "no route for <METHOD> <path>". Known path, other
// method: 405. A handler that throws: 500 with the exception's text.
class Server {
 public:
  explicit Server(Options options = {});
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Handle(std::string method, std::string pattern, Handler handler);
  void HandleStream(std::string method, std::string pattern, StreamHandler handler);
  // WebSocket upgrade requests to a matching path (any method).
  void HandleWebSocket(std::string pattern, WebSocketHandler handler);
  void Use(Middleware middleware);

  // Binds and starts serving. Fails on a non-loopback host, a busy port or a
  // TLS set-up failure. Call once.
  Status Start();
  // Stops accepting, ends every connection and handler context and joins all
  // threads. Handlers still blocked are waited for: honour `context`.
  void Stop();

  uint16_t port() const;
  // "http://127.0.0.1:PORT" or "https://..." (no trailing slash).
  std::string BaseUrl() const;
  // "ws://127.0.0.1:PORT" or "wss://...".
  std::string WebSocketBaseUrl() const;
  // PEM of the self-signed certificate, "" without TLS. Trust it to verify
  // the server; leave it out to see verification fail.
  const std::string& CertificatePem() const;

  // The record: every request as received (before its handler ran), every
  // text frame received on any WebSocket. Thread-safe; copies.
  std::vector<Request> Requests() const;
  std::vector<Request> RequestsTo(std::string_view path) const;
  std::vector<WebSocketFrame> WebSocketFrames() const;
  void ClearRecord();

  // First recorded request matching `pred`, waiting up to `timeout` for it.
  // `pred` runs with the record locked: it must not call back into the server.
  std::optional<Request> WaitForRequest(std::function<bool(const Request&)> pred,
                                        std::chrono::steady_clock::duration timeout) const;
  // True once at least `count` requests (or frames) are recorded.
  bool WaitForRequestCount(std::size_t count, std::chrono::steady_clock::duration timeout) const;
  bool WaitForFrameCount(std::size_t count, std::chrono::steady_clock::duration timeout) const;

  // Connections open now (for leak checks of clients).
  std::size_t OpenConnections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// One part of a multipart/form-data body.
struct MultipartPart {
  Headers headers;
  std::string name;                     // from Content-Disposition
  std::optional<std::string> filename;  // from Content-Disposition, when given
  std::string content_type;             // "" when the part has none
  std::string content;                  // the part's body, byte for byte
  std::string raw;                      // headers, blank line and body as sent
};

// Parses a multipart/form-data body; `content_type` is the request's
// Content-Type header (the boundary comes from it). Fails with a clear
// message on a missing boundary, a missing closing delimiter, a part without
// a header end or without a Content-Disposition name.
Result<std::vector<MultipartPart>> ParseMultipart(std::string_view content_type, std::string_view body);
// Same, from a request.
Result<std::vector<MultipartPart>> ParseMultipart(const Request& request);

// Percent-decoding ("+" stays "+" unless `plus_is_space`); fails on a bad escape.
Result<std::string> PercentDecode(std::string_view text, bool plus_is_space = false);
// Decodes "a=1&b=2" (form and query encoding, "+" is a space).
Result<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view text);

}  // namespace cvql::fakeservice

#endif  // CVQL_TESTING_FAKESERVICE_FAKESERVICE_H_
