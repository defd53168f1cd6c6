// The HTTP/1.1 transport over Beast. Each connection owns an io_context
// that only the thread using the connection runs, one operation at a time,
// so an exchange stays on its caller's thread. A cancelled context posts a
// socket close to that io_context: the pending operation ends at once, and
// an operation started later finds the exchange cancelled.
#include <sys/socket.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>

#include "platform/error/out_of_memory.h"
#include "platform/http/http.h"
#include "platform/http/net.h"
#include "platform/strings/escape.h"

namespace cvql::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Reader = net::AnswerReader<bhttp::buffer_body>;

constexpr uint32_t kHeaderLimit = net::kAnswerHeaderLimit;
constexpr size_t kUploadChunk = 64 * 1024;
constexpr size_t kReadRoom = net::kAnswerReadRoom;
constexpr size_t kBufferLimit = net::kAnswerBufferLimit;

// One connection to a server (or a tunnel through a proxy to it).
struct Conn {
  asio::io_context ioc{1};
  tcp::socket sock{ioc};
  std::shared_ptr<asio::ssl::context> tls_ctx;
  std::unique_ptr<net::TlsSocket> tls;
  tcp::resolver* resolver = nullptr;  // while resolving, for Abort
  beast::flat_buffer buf = [] {
    beast::flat_buffer b(kBufferLimit);
    b.reserve(kReadRoom);
    return b;
  }();
  std::string key;
  bool reused = false;
  bool aborted = false;  // io_context only
  std::chrono::steady_clock::time_point idle_since;

  // Closed here, not by the socket's destructor: Asio's destructor turns
  // off a linger the socket was given, and with it the reset.
  ~Conn() {
    error_code ec;
    Socket().close(ec);
  }
  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  tcp::socket& Socket() { return tls ? tls->next_layer() : sock; }

  // Runs on the io_context: ends whatever is pending. Closing a socket
  // that is not open yet ends nothing, so the set-up looks at `aborted`
  // before each step that opens one.
  void Abort() {
    aborted = true;
    if (resolver != nullptr) resolver->cancel();
    error_code ec;
    Socket().close(ec);
  }
  void ThrowIfAborted() const {
    if (aborted) throw boost::system::system_error(asio::error::operation_aborted);
  }

  // While a request waits for its answer, a close throws away what the
  // socket still queues and resets the connection: on a cut link those
  // bytes would reach the server once it heals, after the caller gave the
  // request up, and so would those of a process a Ctrl+C ended. Best
  // effort: a socket that refuses keeps its graceful close.
  void SetAbortiveClose(bool on) {
    error_code ec;
    Socket().set_option(asio::socket_base::linger(on, 0), ec);
  }

  // Runs the io_context on this thread until `done()` holds.
  template <typename Done>
  void RunUntil(Done done) {
    ioc.restart();
    while (!done()) {
      if (ioc.run_one() == 0) ioc.restart();
    }
  }
  void RunUntil(const bool& done) {
    RunUntil([&] { return done; });
  }

  // A kept connection the server has closed, or that has unasked-for
  // bytes waiting, is not used again. Under TLS a readable socket is
  // enough (a close_notify too), and so is anything the TLS engine took in
  // and has not handed on.
  bool StillIdle() {
    if (buf.size() != 0 || !Socket().is_open()) return false;
    if (tls) {
      SSL* ssl = tls->native_handle();
      if (SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) != 0) return false;
    }
    char byte;
    ssize_t n = ::recv(Socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  template <typename Fn>
  auto WithStream(Fn&& fn) {
    return tls ? fn(*tls) : fn(sock);
  }
};

// Where a request goes and how.
struct Route {
  bool tls = false;
  std::string host;  // without port or brackets
  std::string port;
  std::optional<URL> proxy;
  bool insecure = false;
  std::string key;  // connections with the same key are interchangeable
};

// A set-up that failed for the machine's limits, not the network's: Asio
// starts its resolver's thread at the first look-up, and that thread or an
// allocation may fail.
std::optional<Error> OutOfMemoryOf(const std::exception_ptr& failure, const std::string& doing) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::system::errc::resource_unavailable_try_again) return std::nullopt;
    return Error::WithDetail(OutOfMemoryDetail{},
                             OutOfMemory(doing).message() + ": could not start a thread");
  } catch (...) {
    return OutOfMemoryOfCurrent(doing);
  }
}

// "250ms", "10s", "1m0s", "1.5s": how a bound reads in an error.
std::string DurationText(std::chrono::milliseconds d) {
  const int64_t ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string out = ms >= 60'000 ? fmt::format("{}m", ms / 60'000) : "";
  out += fmt::format("{}", ms / 1000 % 60);
  if (ms % 1000 != 0) {
    std::string frac = fmt::format("{:03}", ms % 1000);
    out += "." + frac.substr(0, frac.find_last_not_of('0') + 1);
  }
  return out + "s";
}

// The steps of setting a connection up, each bounded on its own.
enum class SetUpStep { kDial, kProxyAnswer, kTlsHandshake };

// Bounds the step under way with a timer on the connection's io_context:
// one that overruns aborts the connection and is kept as the one that
// timed out. A wait that a later step replaced finds its generation gone.
class StepClock {
 public:
  StepClock(Conn& c, const TransportOptions& options)
      : c_(c), options_(options), timer_(c.ioc), state_(std::make_shared<State>()) {}

  void Begin(SetUpStep step) {
    Stop();
    state_->step = step;
    const std::chrono::milliseconds limit = Limit(step);
    if (limit.count() <= 0) return;
    timer_.expires_after(limit);
    timer_.async_wait([state = state_, gen = state_->gen, c = &c_](error_code ec) {
      if (ec || gen != state->gen) return;
      state->expired = state->step;
      c->Abort();
    });
  }
  void Stop() {
    ++state_->gen;
    timer_.cancel();
  }

  std::optional<SetUpStep> Expired() const { return state_->expired; }

  std::string ExpiredText() const {
    const SetUpStep step = *state_->expired;
    const std::string limit = DurationText(Limit(step));
    switch (step) {
      case SetUpStep::kDial: return "dial timed out after " + limit;
      case SetUpStep::kProxyAnswer: return "proxy did not answer CONNECT within " + limit;
      case SetUpStep::kTlsHandshake: return "TLS handshake timed out after " + limit;
    }
    return "timed out";
  }

 private:
  struct State {
    uint64_t gen = 0;
    SetUpStep step = SetUpStep::kDial;
    std::optional<SetUpStep> expired;
  };

  std::chrono::milliseconds Limit(SetUpStep step) const {
    switch (step) {
      case SetUpStep::kDial: return options_.dial_timeout;
      case SetUpStep::kProxyAnswer: return options_.proxy_answer_timeout;
      case SetUpStep::kTlsHandshake: return options_.tls_handshake_timeout;
    }
    return {};
  }

  Conn& c_;
  const TransportOptions& options_;
  asio::steady_timer timer_;
  // Shared with the waits, which may run after the clock has gone.
  std::shared_ptr<State> state_;
};

asio::awaitable<void> Connect(Conn& c, const Route& r, const URL& url, const TransportOptions& options,
                              StepClock& clock) {
  std::string host = r.proxy ? r.proxy->Hostname() : r.host;
  std::string port = r.proxy ? (r.proxy->Port().empty() ? "80" : r.proxy->Port()) : r.port;
  c.ThrowIfAborted();
  clock.Begin(SetUpStep::kDial);
  if (net::IsIPLiteral(host)) {
    tcp::endpoint ep(asio::ip::make_address(host), static_cast<uint16_t>(std::stoi(port)));
    co_await c.sock.async_connect(ep, asio::use_awaitable);
  } else {
    tcp::resolver resolver(c.ioc);
    c.resolver = &resolver;
    struct Unhook {
      Conn& c;
      ~Unhook() { c.resolver = nullptr; }
    } unhook{c};
    auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    c.resolver = nullptr;
    c.ThrowIfAborted();  // an abort between the look-up's end and this
    co_await asio::async_connect(c.sock, endpoints, asio::use_awaitable);
  }
  c.sock.set_option(tcp::no_delay(true));
  net::SetKeepAlive(c.sock, options.keep_alive);
  if (!r.tls) co_return;
  if (r.proxy) {
    clock.Begin(SetUpStep::kProxyAnswer);
    // A named argument: GCC 12 destroys temporaries in a co_await twice.
    std::string authority = net::Authority(url, "443");
    co_await net::ProxyConnect(c.sock, *r.proxy, authority);
  }
  clock.Begin(SetUpStep::kTlsHandshake);
  c.tls = std::make_unique<net::TlsSocket>(std::move(c.sock), *c.tls_ctx);
  if (Status prepared = net::PrepareTls(*c.tls, r.host, r.insecure); !prepared) {
    throw std::runtime_error(prepared.error().message());
  }
  co_await c.tls->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
}

// Methods a client may send again on its own: the server doing one twice
// leaves the same state as doing it once.
bool Idempotent(const std::string& method) {
  for (std::string_view m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"}) {
    if (method == m) return true;
  }
  return false;
}

// The failure of a request that its context stopped before any answer.
// For a method that is not safe to run twice it says what is known: not
// one byte went out, or some did and the server may have carried it out.
Error StoppedBeforeAnswer(const std::string& method, Error cause, size_t sent, bool whole) {
  if (Idempotent(method)) return cause;
  if (sent == 0) return Wrap(std::move(cause), "http: the request was not sent");
  if (!whole) {
    return Wrap(std::move(cause),
                "http: stopped while the request was being sent; it may have been carried out");
  }
  return Wrap(std::move(cause),
              "http: stopped before any answer came; the request was sent and may have been carried out");
}

bool SendsBody(const Request& req) {
  return req.body_reader || !req.body.empty() || req.method == "POST" || req.method == "PUT" ||
         req.method == "PATCH";
}

// Request line and header fields, in the order DumpRequestOut shows them,
// each field checked before it goes in; `proxy_auth` comes last.
Result<std::string> RequestHead(const Request& req, bool absolute_target, const std::string& proxy_auth) {
  std::string target = req.url.RequestURI();
  if (absolute_target) target = req.url.scheme + "://" + req.url.host + target;
  if (!net::IsToken(req.method)) return Unexpected(Errorf("invalid method {}", strings::Quote(req.method)));
  if (target.find_first_of(std::string_view(" \r\n\0", 4)) != std::string::npos) {
    return Unexpected(Error("invalid request target"));
  }
  std::string out = req.method + " " + target + " HTTP/1.1\r\n";
  if (!req.header.Has("Host")) CVQL_RETURN_IF_ERROR(net::AppendHeaderField(out, "Host", req.url.host));
  if (!req.header.Has("User-Agent")) out += "User-Agent: cvql\r\n";
  if (SendsBody(req)) {
    if (req.body_reader && req.content_length < 0) {
      out += "Transfer-Encoding: chunked\r\n";
    } else {
      int64_t n = req.body_reader ? req.content_length : static_cast<int64_t>(req.body.size());
      out += "Content-Length: " + std::to_string(n) + "\r\n";
    }
  }
  for (const auto& [key, value] : req.header.fields()) {
    CVQL_RETURN_IF_ERROR(net::AppendHeaderField(out, key, value));
  }
  if (!proxy_auth.empty())
    CVQL_RETURN_IF_ERROR(net::AppendHeaderField(out, "Proxy-Authorization", proxy_auth));
  out += "\r\n";
  return out;
}

}  // namespace

struct HttpTransport::Impl {
  TransportOptions options;

  std::mutex mu;
  std::vector<std::unique_ptr<Conn>> idle;  // oldest first
  std::shared_ptr<asio::ssl::context> verifying, trusting_all;

  std::unique_ptr<Conn> TakeIdle(const std::string& key) {
    std::vector<std::unique_ptr<Conn>> stale;  // closed outside the lock
    std::unique_ptr<Conn> found;
    {
      std::lock_guard lock(mu);
      if (options.idle_conn_timeout.count() > 0) {
        const auto oldest = std::chrono::steady_clock::now() - options.idle_conn_timeout;
        auto expired = idle.begin();
        while (expired != idle.end() && (*expired)->idle_since <= oldest) ++expired;
        std::move(idle.begin(), expired, std::back_inserter(stale));
        idle.erase(idle.begin(), expired);
      }
      for (size_t i = idle.size(); i-- > 0;) {
        if (idle[i]->key != key) continue;
        std::unique_ptr<Conn> c = std::move(idle[i]);
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
        if (c->StillIdle()) {
          found = std::move(c);
          break;
        }
        stale.push_back(std::move(c));
      }
    }
    return found;
  }

  void GiveBack(std::unique_ptr<Conn> c) {
    std::unique_ptr<Conn> dropped;
    std::lock_guard lock(mu);
    size_t max_idle = static_cast<size_t>(std::max(0, options.max_idle_conns));
    if (max_idle == 0) return;
    if (idle.size() >= max_idle) {
      dropped = std::move(idle.front());
      idle.erase(idle.begin());
    }
    c->reused = true;
    c->idle_since = std::chrono::steady_clock::now();
    idle.push_back(std::move(c));
  }

  // Built on first use: loading the trusted authorities costs time that a
  // process which never speaks https should not pay.
  Result<std::shared_ptr<asio::ssl::context>> TlsContext(bool insecure) {
    std::lock_guard lock(mu);
    auto& slot = insecure ? trusting_all : verifying;
    if (slot == nullptr) {
      CVQL_ASSIGN_OR_RETURN(slot, net::NewTlsContext(insecure, options.ca_pem));
    }
    return slot;
  }
};

namespace {

// One request and its answer, from the first byte sent to the last read.
class Exchange {
 public:
  Exchange(std::shared_ptr<HttpTransport::Impl> pool, Context ctx)
      : pool_(std::move(pool)), ctx_(std::move(ctx)) {}
  ~Exchange() { Drop(); }

  // Sends the request and reads the answer's head, over a kept
  // connection when there is one. A kept connection that fails before any
  // answer arrives was most likely closed by the server meanwhile, but the
  // server may also have read the request and carried it out: it goes
  // again, once and over a new connection, only when that is harmless (an
  // idempotent method with a body that can be sent twice) or when not one
  // byte of it went out.
  Result<Response> Start(Request& req, const Route& route) {
    const bool via_proxy = route.proxy && !route.tls;
    auto head = RequestHead(req, via_proxy, via_proxy ? net::ProxyAuthorization(*route.proxy) : "");
    if (!head) return Unexpected(Wrap(head.error(), "http"));
    std::unique_ptr<Conn> c = pool_->TakeIdle(route.key);
    while (true) {
      bool fresh = c == nullptr;
      if (fresh) {
        c = std::make_unique<Conn>();
        c->key = route.key;
      }
      Attach(std::move(c));
      Attempt at;
      if (fresh) {
        Status opened = Open(route, req.url);
        if (!opened) return Unexpected(Stopped(req, at, opened.error()));
      }
      auto resp = Send(req, *head, at);
      if (!resp && cancelled_.load()) return Unexpected(Stopped(req, at, resp.error()));
      if (resp || fresh || at.answered) return resp;
      const bool harmless = Idempotent(req.method) && !req.body_reader;
      if (at.sent != 0 && !harmless) return resp;
      failure_.reset();
    }
  }

  Result<size_t> Read(std::span<char> out) {
    if (failure_) return Unexpected(*failure_);
    if (done_) return 0;
    if (cancelled_.load()) return Fail(*ctx_.Err());
    if (out.empty()) return 0;
    size_t n = 0;
    error_code ec = net::ReadAnswerBody(*reader_, out, n, [this] { return Fill(); });
    if (ec) {
      Error err = ReadError(ec);
      failure_ = err;
      Drop();
      if (n > 0) return n;  // the bytes that came, then the failure
      return Unexpected(err);
    }
    if (reader_->parser().is_done()) Finish();
    return n;
  }

 private:
  void Attach(std::unique_ptr<Conn> c) {
    conn_ = std::move(c);
    Conn* raw = conn_.get();
    reg_ = ctx_.OnCancel([this, raw] {
      cancelled_.store(true);
      asio::post(raw->ioc, [raw] { raw->Abort(); });
    });
  }

  // Forgets the connection without keeping it.
  void Drop() {
    reg_ = CancelRegistration();
    conn_.reset();
  }

  // The answer is complete: a connection both sides keep open goes back
  // to the pool.
  void Finish() {
    done_ = true;
    reg_ = CancelRegistration();
    bool keep = reader_->parser().keep_alive() && !cancelled_.load() && !stopped_ && !cut_short_ &&
                watch_.state == Watch::kOff;
    reader_.reset();
    if (keep && conn_ != nullptr) pool_->GiveBack(std::move(conn_));
    conn_.reset();
  }

  std::unexpected<Error> Fail(Error err) {
    failure_ = err;
    Drop();
    return Unexpected(std::move(err));
  }

  // Starts an operation through `start(handler)` and runs the connection
  // until it completes. A library call that throws ends the operation with
  // a failure; the connection is not used again.
  template <typename Start>
  error_code Await(Start start, size_t* transferred = nullptr) {
    if (cancelled_.load()) return asio::error::operation_aborted;
    bool done = false;
    error_code result;
    try {
      start([&](error_code ec, size_t n) {
        result = ec;
        if (transferred != nullptr) *transferred = n;
        done = true;
      });
      conn_->RunUntil(done);
    } catch (...) {
      return net::MakeError(net::AnswerErrc::parser_failure);
    }
    return result;
  }

  // Reads more of the answer into the connection's buffer; the buffer full
  // with bytes the parser cannot take yet is a failure. The first read is
  // the watch's, when one was started.
  error_code Fill() {
    if (watch_.state != Watch::kOff) {
      conn_->RunUntil([this] { return watch_.state == Watch::kDone; });
      return TakeWatch();
    }
    auto& buf = conn_->buf;
    size_t want = std::min(kReadRoom, reader_->Room());
    if (want == 0) return reader_->FullError();
    auto room = buf.prepare(want);
    size_t n = 0;
    error_code ec = Await(
        [&](auto handler) { conn_->WithStream([&](auto& s) { s.async_read_some(room, handler); }); }, &n);
    buf.commit(n);
    return ec;
  }

  Error CancelledOr(Error err) const {
    if (cancelled_.load()) {
      if (auto ctx_err = ctx_.Err()) return *ctx_err;
    }
    return err;
  }

  Error ReadError(const error_code& ec) const {
    if (ec == bhttp::error::body_limit) {
      return Errorf("http: answer body larger than {}", net::SizeText(pool_->options.max_body_bytes));
    }
    if (ec == bhttp::error::header_limit) {
      return Errorf("http: answer header larger than {}", net::SizeText(kHeaderLimit));
    }
    if (ec == net::MakeError(net::AnswerErrc::framing_too_large)) {
      return Errorf("http: chunk header or trailer of the answer larger than {}",
                    net::SizeText(kHeaderLimit));
    }
    return CancelledOr(Errorf("http: reading the answer: {}", net::Message(ec)));
  }

  Status Open(const Route& route, const URL& url) {
    if (cancelled_.load()) return Fail(*ctx_.Err());
    if (route.tls) {
      CVQL_ASSIGN_OR_RETURN(conn_->tls_ctx, pool_->TlsContext(route.insecure));
    }
    Conn& c = *conn_;
    bool done = false;
    std::exception_ptr failure;
    std::optional<StepClock> clock(std::in_place, c, pool_->options);
    try {
      asio::co_spawn(c.ioc, Connect(c, route, url, pool_->options, *clock), [&](std::exception_ptr e) {
        failure = e;
        done = true;
        clock->Stop();
      });
      c.RunUntil(done);
    } catch (...) {
      // Thrown by a library call outside the coroutine's own frame: the
      // connection and whatever was pending on it go.
      if (!failure) failure = std::current_exception();
      c.Abort();
    }
    const bool timed_out = clock->Expired().has_value();
    const std::string timeout_text = timed_out ? clock->ExpiredText() : "";
    clock.reset();  // before a failure drops the io_context its timer uses
    // A step that ended as its bound passed may have finished on a socket
    // the timer closed: it failed too.
    if (!failure && !timed_out) return {};
    std::string where = route.proxy ? "proxy " + route.proxy->host : route.host + ":" + route.port;
    if (timed_out) return Fail(CancelledOr(Errorf("http: connect to {}: {}", where, timeout_text)));
    if (auto oom = OutOfMemoryOf(failure, "connecting to " + where)) return Fail(std::move(*oom));
    std::string text =
        c.tls ? net::TlsFailure(*c.tls, route.host, route.insecure, failure) : net::Message(failure);
    return Fail(CancelledOr(Errorf("http: connect to {}: {}", where, text)));
  }

  // What one attempt of sending the request came to: the bytes written,
  // whether all of them, and whether any byte of an answer came.
  struct Attempt {
    size_t sent = 0;
    bool whole = false;
    bool answered = false;
  };

  // The failure of an attempt that the context stopped, with what is
  // known of the request; any other failure as it is.
  Error Stopped(const Request& req, const Attempt& at, Error err) const {
    auto ctx_err = ctx_.Err();
    if (!ctx_err || !Is(err, *ctx_err)) return err;
    return StoppedBeforeAnswer(req.method, std::move(err), at.sent, at.whole || at.answered);
  }

  // The read that watches the answer side while the request goes out: a
  // server may answer (413, 401) and stop reading before the body is all
  // sent, and a client that only writes would wait on a full socket for
  // ever. What it reads goes to the connection's buffer.
  struct Watch {
    enum State { kOff, kRunning, kDone } state = kOff;
    error_code ec;
    size_t n = 0;
    std::array<char, 16 * 1024> bytes;
  };

  void StartWatch() {
    size_t room = std::min(watch_.bytes.size(), reader_->Room());
    watch_.state = Watch::kRunning;
    conn_->WithStream([&](auto& s) {
      s.async_read_some(asio::buffer(watch_.bytes.data(), room), [this](error_code ec, size_t n) {
        watch_.ec = ec;
        watch_.n = n;
        watch_.state = Watch::kDone;
      });
    });
  }

  // Moves what the ended watch read into the buffer; gives its failure.
  error_code TakeWatch() {
    auto& buf = conn_->buf;
    buf.commit(asio::buffer_copy(buf.prepare(watch_.n), asio::buffer(watch_.bytes.data(), watch_.n)));
    if (watch_.n != 0) answered_early_ = true;
    watch_.state = Watch::kOff;
    return watch_.ec;
  }

  // The watch ended while the request goes out: whether it may go on.
  // Interim answers (100 Continue, unasked for) and the start of one let
  // it, with a new watch; so does a success, which wants the rest, without
  // one. Any other answer, a close or a failure end it.
  bool GoOnAfterWatch() {
    if (watch_.ec || watch_.n == 0) return false;  // left for the first Fill
    TakeWatch();
    while (true) {
      error_code ec = reader_->Put(false);
      if (!ec && reader_->parser().is_header_done()) {
        int code = reader_->parser().get().result_int();
        if (code >= 200) return code < 300;
        if (code == 101) return false;
        reader_->Next();
        continue;
      }
      if (ec != bhttp::error::need_more) {
        early_failure_ = ec;
        return false;
      }
      // A head not complete yet: its status line tells ("HTTP/1.1 1").
      auto data = conn_->buf.data();
      std::string_view bytes(static_cast<const char*>(data.data()), data.size());
      if (bytes.size() >= 10 && (!bytes.starts_with("HTTP/") || bytes[9] != '1')) return false;
      if (reader_->Room() == 0) return false;
      StartWatch();
      return true;
    }
  }

  // Writes `bufs` while the watch runs; `sent` counts what went out. A
  // watch that ends the sending (`stopped_`) stops the write too, and then
  // no error is given: `cut_short_` tells whether it stopped before its end.
  error_code Write(std::initializer_list<asio::const_buffer> bufs, Attempt& at) {
    if (cancelled_.load()) return asio::error::operation_aborted;
    if (!stopped_ && watch_.state == Watch::kDone && !GoOnAfterWatch()) stopped_ = true;
    if (stopped_) {
      cut_short_ = true;
      return {};
    }
    std::vector<asio::const_buffer> seq(bufs);
    bool done = false;
    error_code result;
    size_t n = 0;
    // A cancel of the socket would miss a write between two of its pieces;
    // the signal also stops it there.
    asio::cancellation_signal stop;
    try {
      conn_->WithStream([&](auto& s) {
        asio::async_write(s, seq, asio::bind_cancellation_slot(stop.slot(), [&](error_code ec, size_t k) {
                            result = ec;
                            n = k;
                            done = true;
                          }));
      });
      while (true) {
        conn_->RunUntil([&] { return done || watch_.state == Watch::kDone; });
        if (done) break;
        if (GoOnAfterWatch()) continue;
        stopped_ = true;
        stop.emit(asio::cancellation_type::terminal);
        conn_->RunUntil(done);
        break;
      }
    } catch (...) {
      return net::MakeError(net::AnswerErrc::parser_failure);
    }
    at.sent += n;
    if (cancelled_.load()) return asio::error::operation_aborted;
    if (stopped_ && result == asio::error::operation_aborted) {
      cut_short_ = true;
      return {};
    }
    return result;
  }

  // Writes the request and reads the answer's head.
  Result<Response> Send(Request& req, const std::string& head, Attempt& at) {
    auto write_failed = [&](const error_code& ec) {
      return Fail(CancelledOr(Errorf("http: sending the request: {}", net::Message(ec)))).error();
    };
    watch_.state = Watch::kOff;
    stopped_ = cut_short_ = answered_early_ = false;
    early_failure_ = {};
    reader_.emplace(conn_->buf, kHeaderLimit, pool_->options.max_body_bytes, req.method == "HEAD");
    try {
      StartWatch();
    } catch (...) {
      return Fail(Error("http: sending the request: the answer cannot be watched"));
    }
    conn_->SetAbortiveClose(true);
    error_code write_ec;
    if (!req.body_reader) {
      write_ec = Write({asio::buffer(head), asio::buffer(req.body)}, at);
    } else {
      write_ec = Write({asio::buffer(head)}, at);
      if (!write_ec) {
        auto uploaded = Upload(req, at);
        if (!uploaded) return Unexpected(uploaded.error());
        write_ec = *uploaded;
      }
    }
    // A connection broken while the request went out may still hold the
    // answer of a server that refused it and closed: it is read first.
    if (write_ec && (cancelled_.load() || write_ec.category() != boost::system::system_category())) {
      return Unexpected(write_failed(write_ec));
    }
    const bool all_sent = !write_ec && !cut_short_;
    at.whole = all_sent;

    bool answered = false;
    error_code ec = early_failure_;
    if (!ec)
      ec = net::ReadAnswerHead(
          *reader_, [this] { return Fill(); }, answered);
    at.answered = answered || answered_early_;
    if (ec) {
      if (at.answered) return Fail(ReadError(ec));
      const bool closed = ec == bhttp::error::end_of_stream;
      if (!all_sent) {
        if (write_ec) return Unexpected(write_failed(write_ec));
        return Fail(CancelledOr(Errorf("http: sending the request: {}",
                                       closed ? "the server closed the connection" : net::Message(ec))));
      }
      if (!Idempotent(req.method)) {
        Error cause = closed ? Error("the server closed the connection") : Error(net::Message(ec));
        return Fail(CancelledOr(Wrap(std::move(cause),
                                     "http: the connection closed before any answer came; the request "
                                     "was sent and may have been carried out")));
      }
      if (closed) return Fail(CancelledOr(Error("http: server closed the connection before answering")));
      return Fail(ReadError(ec));
    }
    conn_->SetAbortiveClose(false);  // answered: a kept connection ends gracefully

    const auto& msg = reader_->parser().get();
    Response r;
    r.status_code = msg.result_int();
    std::string reason(msg.reason());
    r.status = std::to_string(r.status_code) + " " +
               (reason.empty() ? std::string(StatusText(r.status_code)) : reason);
    r.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& field : msg) r.header.Add(field.name_string(), field.value());
    if (auto len = reader_->parser().content_length()) r.content_length = static_cast<int64_t>(*len);
    if (reader_->parser().is_done()) Finish();
    return r;
  }

  // Pulls the body from its reader and writes it, until its end or until
  // the watch ends the sending; gives the write's failure.
  Result<error_code> Upload(Request& req, Attempt& at) {
    bool chunked = req.content_length < 0;
    int64_t left = req.content_length;
    std::string chunk(kUploadChunk, '\0');
    while (chunked || left > 0) {
      if (stopped_) {
        cut_short_ = true;
        return error_code{};
      }
      size_t want = chunked ? chunk.size() : static_cast<size_t>(std::min<int64_t>(left, chunk.size()));
      auto got = req.body_reader(std::span<char>(chunk.data(), want));
      if (!got) return Fail(got.error());
      size_t n = std::min(*got, want);
      if (n == 0) break;
      error_code ec;
      if (chunked) {
        std::string size_line = fmt::format("{:x}\r\n", n);
        ec = Write({asio::buffer(size_line), asio::buffer(chunk.data(), n), asio::buffer("\r\n", 2)}, at);
      } else {
        left -= static_cast<int64_t>(n);
        ec = Write({asio::buffer(chunk.data(), n)}, at);
      }
      if (ec) return ec;
    }
    if (chunked) return Write({asio::buffer("0\r\n\r\n", 5)}, at);
    if (left > 0) return Fail(Errorf("http: request body ended {} bytes short of its length", left));
    return error_code{};
  }

  std::shared_ptr<HttpTransport::Impl> pool_;
  Context ctx_;
  std::unique_ptr<Conn> conn_;
  CancelRegistration reg_;  // after conn_: unregistered before it goes
  std::atomic<bool> cancelled_{false};
  std::optional<Reader> reader_;
  bool done_ = false;
  std::optional<Error> failure_;
  Watch watch_;
  bool stopped_ = false;         // the answer side ended the sending
  bool cut_short_ = false;       // and the request did not all go out
  bool answered_early_ = false;  // the watch read some of an answer
  error_code early_failure_;     // of the answer the watch read
};

class ExchangeBody : public BodySource {
 public:
  explicit ExchangeBody(std::unique_ptr<Exchange> x) : x_(std::move(x)) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (x_ == nullptr) return Unexpected(ErrBodyClosed());
    return x_->Read(buf);
  }
  void Close() override { x_.reset(); }

 private:
  std::unique_ptr<Exchange> x_;
};

}  // namespace

HttpTransport::HttpTransport(TransportOptions options)
    : options_(std::move(options)), insecure_(options_.insecure_skip_verify) {
  impl_ = std::make_shared<Impl>();
  impl_->options = options_;
}

HttpTransport::~HttpTransport() = default;

Result<Response> HttpTransport::RoundTrip(Request& req) {
  const URL& url = req.url;
  if (url.scheme != "http" && url.scheme != "https") {
    return Unexpected(Errorf("unsupported protocol scheme \"{}\"", url.scheme));
  }
  if (url.host.empty()) return Unexpected(Error("http: no Host in request URL"));
  if (auto host = CheckHost(url.host); !host) return Unexpected(Wrap(host.error(), "http: invalid host"));
  if (auto err = req.context.Err()) return Unexpected(StoppedBeforeAnswer(req.method, *err, 0, false));

  Route route;
  route.tls = url.scheme == "https";
  route.host = url.Hostname();
  route.port = url.Port().empty() ? (route.tls ? "443" : "80") : url.Port();
  if (options_.proxy_from_environment) {
    CVQL_ASSIGN_OR_RETURN(route.proxy, ProxyFromEnvironment(url));
    if (route.proxy && route.proxy->scheme != "http") {
      return Unexpected(Errorf("http: unsupported proxy scheme \"{}\"", route.proxy->scheme));
    }
  }
  route.insecure = route.tls && insecure_.load();
  route.key = fmt::format("{}|{}|{}|{}|{}", url.scheme, route.host, route.port,
                          route.proxy ? route.proxy->String() : "", route.insecure);

  auto x = std::make_unique<Exchange>(impl_, req.context);
  CVQL_ASSIGN_OR_RETURN(Response resp, x->Start(req, route));
  resp.body = Body(std::make_unique<ExchangeBody>(std::move(x)));
  return resp;
}

}  // namespace cvql::http
