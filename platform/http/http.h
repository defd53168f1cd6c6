// HTTP/1.1 client.
//
//   CVQL_ASSIGN_OR_RETURN(auto req, http::NewRequest(ctx, "POST", url, body));
//   req.header.Set("Content-Type", "application/json");
//   CVQL_ASSIGN_OR_RETURN(http::Response resp, http::DefaultClient()->Do(req));
//   CVQL_ASSIGN_OR_RETURN(std::string text, resp.body.ReadAll());
//
// Requests carry their Context: cancelling it ends the transfer at once,
// also while the caller is reading the body (Do and every body read then
// fail with the context's error). A request given up before its answer
// came, by a cancel or by the process ending, leaves with a reset, so that
// what the socket still queued never reaches the server. For a method that
// is not idempotent the error then says whether the request was not sent
// or may have been carried out. Hooks are Transports that wrap another
// Transport; the chain ends at an HttpTransport.
//
// Every transfer speaks http and https only (also on redirects, which are
// never followed: a 3xx answer is returned as it is).
//
// Proxies come from the environment: for an http URL
// `http_proxy` (lower case only: the upper-case form is ignored because CGI
// servers set HTTP_PROXY from a request header), for https `https_proxy`
// or `HTTPS_PROXY`, then `all_proxy` / `ALL_PROXY`; `no_proxy` / `NO_PROXY`
// lists hosts (comma-separated, domain suffixes match, "*" matches all)
// that go direct. websocket::Dial follows the same rules. https goes through
// a proxy by CONNECT, http by the absolute URL.
//
// Answer bodies larger than json::kMaxMessageBytes (unless the transport is
// given another limit) end with an error that names the limit.
//
// A request that a kept connection loses before any answer (the server
// closed it meanwhile) goes again over a new connection only when that is
// harmless: an idempotent method with its body in memory, or none of it
// sent. Otherwise the exchange fails with an error that says the request
// may have been carried out. An answer that comes while the body goes out
// ends the sending (unless it is a success, or interim) and is returned.
#ifndef CVQL_PLATFORM_HTTP_HTTP_H_
#define CVQL_PLATFORM_HTTP_HTTP_H_

#include <atomic>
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
#include "platform/http/multipart.h"
#include "platform/http/url.h"
#include "platform/json/limits.h"

namespace cvql::http {

// "Content-type" -> "Content-Type" (the first letter and every letter after
// "-" upper case, the rest lower case). Keys that are not HTTP tokens are
// kept as they are.
std::string CanonicalHeaderKey(std::string_view key);

// Header fields in the order added, keys matched without regard to case and
// stored in canonical form.
class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  void Add(std::string_view key, std::string_view value);
  // Replaces every value of `key` with this one.
  void Set(std::string_view key, std::string_view value);
  // First value, "" when missing.
  std::string Get(std::string_view key) const;
  std::vector<std::string> Values(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Del(std::string_view key);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// Pulls a request body: fills `buf`, gives the count, 0 at the end.
using BodyReader = std::function<Result<size_t>(std::span<char> buf)>;

struct Request {
  std::string method = "GET";
  URL url;
  Header header;
  // Body in memory (used when body_reader is empty).
  std::string body;
  // Streamed body, with its size in content_length (-1: unknown, sent
  // chunked). content_length is not used for `body`.
  BodyReader body_reader;
  int64_t content_length = -1;
  // Bounds the whole exchange, body reading included.
  Context context = Context::Background();

  // Reads a body_reader into `body` (for hooks that need the bytes).
  Status BufferBody();
};

// A request for `url` bound to `ctx`; fails when the URL does not parse or
// the method is not a token.
Result<Request> NewRequest(const Context& ctx, std::string_view method, std::string_view url,
                           std::string body = {});

// Where the bytes of an answer body come from.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to buf.size() bytes; 0 at the end. May block.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  virtual void Close() = 0;
};

// "http: line too long" from Body::ReadLine.
const Error& ErrLineTooLong();
// "http: read on closed response body".
const Error& ErrBodyClosed();

// An answer body read incrementally. Move-only; closes on destruction
// (closing before the end stops the transfer).
class Body {
 public:
  Body() = default;
  explicit Body(std::unique_ptr<BodySource> source) : source_(std::move(source)) {}
  static Body FromString(std::string data);
  Body(Body&&) noexcept = default;
  Body& operator=(Body&&) noexcept;
  ~Body();

  Result<size_t> Read(std::span<char> buf);
  // The next line without its "\n" (a "\r" before it is kept); nullopt at
  // the end. The last line may lack its "\n". A line that with its "\n"
  // would exceed `max_bytes` gives ErrLineTooLong().
  Result<std::optional<std::string>> ReadLine(size_t max_bytes = 1 << 20);
  // The rest of the body.
  Result<std::string> ReadAll();
  void Close();

 private:
  Result<bool> Fill();
  std::unique_ptr<BodySource> source_;
  std::string buffered_;  // read ahead by ReadLine
  size_t pos_ = 0;
  bool eof_ = false;
};

struct Response {
  int status_code = 0;
  std::string status;  // "200 OK"
  std::string proto;   // "HTTP/1.1", "HTTP/1.0"
  Header header;
  int64_t content_length = -1;  // -1: unknown
  Body body;
};

// One exchange. Implementations are used from several threads at once.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> RoundTrip(Request& req) = 0;
};

// A Transport from a function, for hooks:
//   auto hook = std::make_shared<TransportFunc>([next](Request& r) {
//     r.header.Add("X", "y"); return next->RoundTrip(r); });
class TransportFunc : public Transport {
 public:
  explicit TransportFunc(std::function<Result<Response>(Request&)> fn) : fn_(std::move(fn)) {}
  Result<Response> RoundTrip(Request& req) override { return fn_(req); }

 private:
  std::function<Result<Response>(Request&)> fn_;
};

struct TransportOptions {
  bool insecure_skip_verify = false;
  // Every exchange is HTTP/1.1; kept for callers that ask for it.
  bool http1_only = false;
  // Idle connections kept open for reuse.
  int max_idle_conns = 100;
  // A kept connection idle this long is closed, not used again (a NAT or
  // firewall may have forgotten it); the next request dials anew. Zero: no
  // limit.
  std::chrono::milliseconds idle_conn_timeout = std::chrono::seconds(90);
  // TCP keep-alive on every connection: the first probe after this much
  // silence, then one as often. Zero: off.
  std::chrono::seconds keep_alive = std::chrono::seconds(15);
  bool proxy_from_environment = true;
  // Certificate authorities (PEM text) trusted instead of the system's.
  std::string ca_pem;
  // Largest answer body; a longer one ends the read with an error.
  size_t max_body_bytes = json::kMaxMessageBytes;
  // Bounds of setting a connection up, each step on its own: the dial
  // (name look-up and TCP connect, every address of the name together),
  // a proxy's answer to CONNECT (from sending it) and the TLS handshake.
  // Zero: none besides the request's context. Once the connection is set
  // up nothing but the context bounds an exchange.
  std::chrono::milliseconds dial_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds proxy_answer_timeout = std::chrono::minutes(1);
  std::chrono::milliseconds tls_handshake_timeout = std::chrono::seconds(10);
};

// HTTP/1.1 over TCP, with TLS (certificate and host-name checks, SNI) for
// https. Idle connections are kept for reuse, at most max_idle_conns, each
// for at most idle_conn_timeout (one found older when the transport is next
// used is closed then).
class HttpTransport : public Transport {
 public:
  explicit HttpTransport(TransportOptions options = {});
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  Result<Response> RoundTrip(Request& req) override;

  // Read by every request when it starts, so a change holds for all users
  // of this transport from then on.
  void SetInsecureSkipVerify(bool skip) { insecure_.store(skip); }
  bool InsecureSkipVerify() const { return insecure_.load(); }

  const TransportOptions& options() const { return options_; }

  struct Impl;

 private:
  TransportOptions options_;
  std::atomic<bool> insecure_;
  std::shared_ptr<Impl> impl_;
};

// The process-wide shared transport, built on first use.
const std::shared_ptr<HttpTransport>& DefaultTransport();

class Client {
 public:
  // Uses DefaultTransport(); no time-out.
  Client() = default;
  explicit Client(std::shared_ptr<Transport> transport,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(0))
      : transport_(std::move(transport)), timeout_(timeout) {}

  // Sends `req` through the transport. Transport failures read
  //   <Method> "<url>": <cause>     (e.g. Get "http://h/x": context canceled)
  // with the cause kept. A non-zero time-out bounds the whole exchange,
  // body reading included.
  Result<Response> Do(Request req) const;
  // Do() with `req` bound to `ctx`.
  Result<Response> Do(const Context& ctx, Request req) const;
  Result<Response> Get(const Context& ctx, std::string_view url) const;
  Result<Response> Post(const Context& ctx, std::string_view url, std::string_view content_type,
                        std::string body) const;
  // POST of form.Encode() as application/x-www-form-urlencoded.
  Result<Response> PostForm(const Context& ctx, std::string_view url, const Values& form) const;

  // The transport set at construction; null means DefaultTransport().
  const std::shared_ptr<Transport>& transport() const { return transport_; }
  // The transport requests go through.
  std::shared_ptr<Transport> EffectiveTransport() const;
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::shared_ptr<Transport> transport_;
  std::chrono::milliseconds timeout_{0};
};

// The process-wide default client (a Client over DefaultTransport() until
// set). Thread-safe.
std::shared_ptr<Client> DefaultClient();
void SetDefaultClient(std::shared_ptr<Client> client);

// The proxy for `url` (scheme http, https, ws or wss) under the
// environment's rules above; nullopt to go direct. A proxy value without
// scheme is taken as http://. Errors when the value does not parse.
Result<std::optional<URL>> ProxyFromEnvironment(const URL& url);

// Text of a status code ("Not Found"), "" when unknown.
std::string_view StatusText(int code);

// The request as it goes on the wire: request line, Host, the headers the
// transport adds (User-Agent, Content-Length or Transfer-Encoding) and the
// caller's, and the body when `with_body`. A body_reader is buffered first.
Result<std::string> DumpRequestOut(Request& req, bool with_body);
// The answer: status line, headers and, when `with_body`, the body, which
// is read whole and put back so the caller can still read it.
Result<std::string> DumpResponse(Response& resp, bool with_body);

}  // namespace cvql::http

#endif  // CVQL_PLATFORM_HTTP_HTTP_H_
