/*
 * Serves HTTP on one accepted connection with blocking Beast calls, over TLS or plain TCP.
 * ServeConnection does the TLS handshake when TLS is configured. ServeHttp then loops ServeOne
 * until keep-alive ends or the server context is done. ServeOne reads a message, builds and
 * records a Request, and routes it. It then sends a middleware, 404 or 405 answer, or passes the
 * request to RunHandler. Plain handlers return one buffered Response, stream handlers write
 * through ChunkedStream, and WebSocket routes go to RunWebSocket. Connection::Close half-closes
 * the socket and drains it before closing.
 */
#include <poll.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "testing/fakeservice/core.h"
#include "testing/fakeservice/websocket.h"

namespace cvql::fakeservice::internal {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;

// A code outside 100..999 does not fit a three-digit status line, so for example 42 or 1000 is
// sent as 500.
int ValidStatus(int status) { return status >= 100 && status <= 999 ? status : 500; }

void ApplyHeaders(http::fields& fields, const Headers& headers) {
  // insert, not set, so a repeated header name goes out as separate fields.
  for (const Headers::Field& f : headers.fields()) fields.insert(f.name, f.value);
}

// Returns whether the write succeeded. head_only writes only the header, still carrying the
// Content-Length that prepare_payload derived from the body, which is what a HEAD answer needs.
template <class Stream>
bool WriteResponse(Stream& stream, const Response& response, unsigned version, bool keep_alive,
                   bool head_only = false) {
  try {
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(ValidStatus(response.status)));
    ApplyHeaders(res.base(), response.headers);
    res.body() = response.body;
    res.keep_alive(keep_alive);
    // A handler that sets its own length (e.g. to send a short body on
    // purpose) keeps it.
    if (!response.headers.Has("Content-Length") && !response.headers.Has("Transfer-Encoding")) {
      res.prepare_payload();
    }
    error_code ec;
    if (head_only) {
      http::response_serializer<http::string_body> sr(res);
      http::write_header(stream, sr, ec);
    } else {
      http::write(stream, res, ec);
    }
    return !ec;
  } catch (const std::exception& e) {
    // An answer Beast refuses to frame (a body on a 204, say) is our fault:
    // tell the client plainly instead.
    if (response.status == 500) return false;
    return WriteResponse(
        stream, Response::Text(500, fmt::format("fake service: cannot send the answer: {}", e.what())),
        version, false);
  }
}

// ResponseStream for stream handlers: either Begin followed by chunked Writes, or a single
// Respond, never both. began_ and responded_ keep the two paths exclusive. mu_ serialises callers
// on different threads, and failed_ is atomic so Alive can read it without the lock. The
// connection never stays open after it.
template <class Stream>
class ChunkedStream final : public ResponseStream {
 public:
  ChunkedStream(Stream& stream, unsigned version, const Context& ctx)
      : stream_(stream), version_(version), ctx_(ctx) {}

  bool Begin(int status, Headers headers) override {
    std::lock_guard lock(mu_);
    return BeginLocked(status, std::move(headers));
  }

  bool Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    // Writing before Begin implicitly starts a 200 response with no extra headers.
    if (!began_ && !BeginLocked(200, {})) return false;
    if (failed_ || responded_) return false;
    // An empty write sends nothing and only reports whether the stream is still usable.
    if (data.empty()) return Alive();
    error_code ec;
    net::write(stream_, http::make_chunk(net::const_buffer(data.data(), data.size())), ec);
    if (ec) failed_ = true;
    return !failed_;
  }

  bool Respond(Response response) override {
    std::lock_guard lock(mu_);
    // A Respond after Begin, or a second Respond, is refused. The answer goes out as one response
    // that closes the connection.
    if (began_ || responded_) return false;
    responded_ = true;
    if (!WriteResponse(stream_, response, version_, false)) failed_ = true;
    return !failed_;
  }

  bool Alive() const override { return !failed_ && !ctx_.Done(); }
  const Context& context() const override { return ctx_; }

  // After the handler: ends the chunked body (or sends an empty answer).
  void Finish() {
    std::lock_guard lock(mu_);
    if (responded_ || failed_) return;
    if (!began_ && !BeginLocked(200, {})) return;
    error_code ec;
    net::write(stream_, http::make_chunk_last(), ec);
  }

  // Also true after Respond, so callers know a status line has already gone out.
  bool began() const { return began_ || responded_; }

 private:
  // Caller must hold mu_. began_ is set before writing, so even a failed header blocks any later
  // Begin or Respond.
  bool BeginLocked(int status, Headers headers) {
    if (began_ || responded_) return false;
    began_ = true;
    try {
      http::response<http::empty_body> res;
      res.version(version_);
      res.result(static_cast<unsigned>(ValidStatus(status)));
      ApplyHeaders(res.base(), headers);
      res.keep_alive(false);
      res.chunked(true);
      http::response_serializer<http::empty_body> sr(res);
      error_code ec;
      http::write_header(stream_, sr, ec);
      if (ec) failed_ = true;
    } catch (const std::exception&) {
      failed_ = true;
    }
    return !failed_;
  }

  Stream& stream_;
  unsigned version_;
  const Context& ctx_;
  std::mutex mu_;
  bool began_ = false;
  bool responded_ = false;
  std::atomic<bool> failed_ = false;
};

std::string HandlerFailure(const char* what) { return fmt::format("fake service: handler failed: {}", what); }

// Fills `out` from the parsed message; fails on an undecodable path or query.
Status BuildRequest(const UpgradeRequest& msg, bool tls, uint64_t connection_id, Request& out,
                    std::vector<std::string>& segments) {
  out.method = std::string(msg.method_string());
  out.target = std::string(msg.target());
  out.tls = tls;
  out.connection_id = connection_id;
  for (const auto& field : msg) {
    out.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = msg.body();
  // out.path first holds the raw path, so a request recorded after a decode failure still shows
  // it. The decoded form replaces it only on success.
  std::string_view target = out.target;
  std::size_t q = target.find('?');
  // With no '?', q is npos and substr keeps the whole target.
  std::string_view raw_path = target.substr(0, q);
  out.path = std::string(raw_path);
  if (q != std::string_view::npos) out.raw_query = std::string(target.substr(q + 1));
  auto path = PercentDecode(raw_path);
  if (!path) return Unexpected(Wrap(path.error(), "malformed request path"));
  out.path = std::move(*path);
  auto query = ParseQuery(out.raw_query);
  if (!query) return Unexpected(Wrap(query.error(), "malformed query"));
  out.query = std::move(*query);
  // SplitPath gets the still-encoded raw_path, not the decoded out.path.
  auto split = SplitPath(raw_path);
  if (!split) return Unexpected(Wrap(split.error(), "malformed request path"));
  segments = std::move(*split);
  return {};
}

// Runs a request's handler with a context that ends at Stop or when the
// client hangs up.
template <class Fn>
void WithHandlerContext(ServerCore& core, Connection& conn, Request& request, Fn&& fn) {
  // The watcher calls cancel when control_fd shows the peer gone. After the handler, Unwatch and
  // then cancel end the context even if the client stayed.
  auto [ctx, cancel] = WithCancel(core.base_context);
  uint64_t watch = core.watcher.Watch(conn.control_fd, cancel);
  request.context = ctx;
  fn();
  core.watcher.Unwatch(watch);
  cancel();
}

// Reads one request; on failure answers what can be answered and gives
// nothing, and the connection ends.
template <class Stream>
std::optional<UpgradeRequest> ReadMessage(ServerCore& core, Connection& conn, Stream& stream,
                                          boost::beast::flat_buffer& buffer, bool tls) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(core.options.body_limit);
  // Header block capped at 64 KiB (64 * 1024 bytes); the body cap comes from options.
  parser.header_limit(64 * 1024);
  error_code ec;
  http::read_header(stream, buffer, parser, ec);
  // 100 Continue is sent only after the header parsed cleanly.
  if (!ec && parser.get()[http::field::expect] == "100-continue") {
    // Without this, clients hold large bodies back for a second or so.
    http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
    http::write(stream, go_on, ec);
  }
  // read_header may already have buffered the whole message; is_done skips the second read then.
  if (!ec && !parser.is_done()) http::read(stream, buffer, parser, ec);
  if (!ec) return parser.release();
  if (ec == http::error::body_limit) {
    // Recorded without its body, so that tests can see what was refused.
    Request refused;
    std::vector<std::string> ignored;
    // The parsed header is rebuilt into a request with an empty body. BuildRequest's result is
    // ignored because method, target, headers and raw path are filled in before any decode step
    // can fail.
    UpgradeRequest head(parser.get().base());
    (void)BuildRequest(head, tls, conn.id, refused, ignored);
    core.recorder.AddRequest(std::move(refused));
    // Error answers here are sent as HTTP/1.1 (11) and always close the connection.
    WriteResponse(stream, Response::Text(413, "request body too large"), 11, false);
  } else if (ec == http::error::header_limit) {
    WriteResponse(stream, Response::Text(431, "request header too large"), 11, false);
  } else if (parser.got_some() && ec != http::error::partial_message) {
    WriteResponse(stream, Response::Text(400, "malformed request: " + ec.message()), 11, false);
  }
  return std::nullopt;
}

// The answer given before any handler runs: a middleware's, or the
// router's 404 / 405.
std::optional<Response> EarlyAnswer(ServerCore& core, const Request& request, const Router::Match& match) {
  std::optional<Response> early;
  try {
    // Middlewares run before the route check, so their answer wins even over 404 or 405. A
    // middleware exception becomes a 500.
    early = core.RunMiddlewares(request);
  } catch (const std::exception& e) {
    early = Response::Text(500, HandlerFailure(e.what()));
  }
  if (early) return early;
  if (match.kind == Router::Match::Kind::kNotFound) {
    return Response::Text(404, fmt::format("no route for {} {}", request.method, request.path));
  }
  if (match.kind == Router::Match::Kind::kMethodNotAllowed) {
    early = Response::Text(405, fmt::format("method {} not allowed for {}", request.method, request.path));
    std::string allow;
    // Joins the allowed methods, e.g. {GET, POST} gives the header "Allow: GET, POST".
    for (const std::string& m : match.allowed) allow += (allow.empty() ? "" : ", ") + m;
    early->headers.Set("Allow", allow);
  }
  return early;
}

// Runs the route's handler; true when the connection can take another request.
template <class Stream>
bool RunHandler(ServerCore& core, Connection& conn, Stream& stream, UpgradeRequest& msg, Request& request,
                const Router::Match& match) {
  const unsigned version = msg.version();
  const bool keep_alive = msg.keep_alive();
  if (const auto* handler = std::get_if<Handler>(&match.target)) {
    Response response;
    WithHandlerContext(core, conn, request, [&] {
      try {
        response = (*handler)(request);
      } catch (const std::exception& e) {
        response = Response::Text(500, HandlerFailure(e.what()));
      } catch (...) {
        response = Response::Text(500, HandlerFailure("unknown exception"));
      }
    });
    // The connection stays open only if the write succeeded and the client asked for keep-alive.
    return WriteResponse(stream, response, version, keep_alive, request.method == "HEAD") && keep_alive;
  }
  if (const auto* streamer = std::get_if<StreamHandler>(&match.target)) {
    // A handler exception after output has started cannot change the status, so it only ends the
    // stream. Finish closes the chunked body in every case. Streamed and WebSocket answers always
    // end the connection.
    WithHandlerContext(core, conn, request, [&] {
      ChunkedStream<Stream> out(stream, version, request.context);
      try {
        (*streamer)(request, out);
      } catch (const std::exception& e) {
        if (!out.began()) out.Respond(Response::Text(500, HandlerFailure(e.what())));
      } catch (...) {
        if (!out.began()) out.Respond(Response::Text(500, HandlerFailure("unknown exception")));
      }
      out.Finish();
    });
    return false;
  }
  if (const auto* ws = std::get_if<WebSocketHandler>(&match.target)) {
    RunWebSocket(core, conn, stream, msg, request, *ws);
  }
  return false;
}

// Serves one request; true when another may follow on the connection.
template <class Stream>
bool ServeOne(ServerCore& core, Connection& conn, Stream& stream, boost::beast::flat_buffer& buffer,
              bool tls) {
  std::optional<UpgradeRequest> msg = ReadMessage(core, conn, stream, buffer, tls);
  if (!msg) return false;
  const unsigned version = msg->version();
  const bool keep_alive = msg->keep_alive();
  const bool upgrade = boost::beast::websocket::is_upgrade(*msg);

  Request request;
  std::vector<std::string> segments;
  // A request with an undecodable path or query is still recorded before the 400 is sent.
  if (auto built = BuildRequest(*msg, tls, conn.id, request, segments); !built) {
    core.recorder.AddRequest(request);
    WriteResponse(stream, Response::Text(400, built.error().message()), version, false);
    return false;
  }
  // upgrade is passed so the router can tell WebSocket routes from plain ones for the same path.
  Router::Match match = core.router.Find(request.method, segments, upgrade);
  request.params = match.params;
  // True only for a found route whose target is a WebSocketHandler.
  request.websocket =
      match.kind == Router::Match::Kind::kFound && std::holds_alternative<WebSocketHandler>(match.target);
  core.recorder.AddRequest(request);

  if (std::optional<Response> early = EarlyAnswer(core, request, match)) {
    // After an early answer to an upgrade request, the connection never stays open.
    return WriteResponse(stream, *early, version, keep_alive && !upgrade) && keep_alive && !upgrade;
  }
  return RunHandler(core, conn, stream, *msg, request, match);
}

template <class Stream>
void ServeHttp(ServerCore& core, Connection& conn, Stream& stream, bool tls) {
  boost::beast::flat_buffer buffer;
  // Stop is noticed only between requests; a running request ends through its own handler context.
  while (!core.base_context.Done() && ServeOne(core, conn, stream, buffer, tls)) {
  }
}

}  // namespace

void ServeConnection(ServerCore& core, Connection& conn) {
  if (core.tls) {
    TlsStream stream(conn.socket, *core.tls);
    error_code ec;
    // The handshake runs before any HTTP is read; on failure the connection is only closed.
    stream.handshake(net::ssl::stream_base::server, ec);
    // A client that does not trust us hangs up here: nothing to answer.
    if (!ec) ServeHttp(core, conn, stream, true);
  } else {
    ServeHttp(core, conn, conn.socket, false);
  }
  // Close runs on both paths, including a failed handshake.
  conn.Close();
}

}  // namespace cvql::fakeservice::internal

namespace cvql::fakeservice::internal {

void Connection::Close() {
  if (control_fd >= 0) {
    ::shutdown(control_fd, SHUT_WR);
    // Bounded: at most ~1 s and 1 MiB; Shutdown() from Stop ends it at once.
    char buf[16384];
    std::size_t drained = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Stops after 1 MiB (1 << 20 bytes), after one second, or at EOF or error. Each poll waits 100
    // ms, so the deadline is checked about ten times a second.
    while (drained < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{control_fd, POLLIN, 0};
      // A poll timeout or interruption just rechecks the limits.
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(control_fd, buf, sizeof buf, 0);
      // Zero means the peer sent its FIN; after Shutdown, recv also returns at once.
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }
  boost::system::error_code ec;
  // Close errors are ignored; control_fd stays open until the destructor.
  socket.close(ec);
}

}  // namespace cvql::fakeservice::internal
