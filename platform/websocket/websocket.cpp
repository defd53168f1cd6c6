// Each connection owns an io_context and the one thread that runs it; the
// Beast stream is touched only there. Callers post work and wait for its
// completion; closing posts a socket close, which ends whatever is pending.
#include "platform/websocket/websocket.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/http/net.h"
#include "platform/strings/escape.h"

namespace cvql::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Beast reads the answer to the upgrade with a parser of its own, whose
// header limit (8 KiB) and body limit (8 MiB) cannot be set, and which
// leaves chunk headers and trailers unbounded: a trailer field of 64 KiB
// makes it throw from inside the io_context. The stream under the
// WebSocket therefore delivers at most this many bytes while the upgrade is
// read, which keeps every field below what Beast's fields can hold.
constexpr size_t kUpgradeAnswerLimit = 60 * 1024;
static_assert(kUpgradeAnswerLimit < http::net::kMaxFieldBytes);

// The stream under the WebSocket. It can be told to deliver a bounded
// number of bytes (reads beyond end with message_size; unbounded, reads go
// straight through), and it bounds the wait for the server's end of TCP
// once the close frames have been sent (see BoundedTeardown).
template <class Stream>
class Budgeted : public Stream {
 public:
  template <class... Args>
  explicit Budgeted(Args&&... args)
      : Stream(std::forward<Args>(args)...), close_timer_(this->get_executor()) {}

  void SetCloseTimeout(std::chrono::steady_clock::duration timeout) { close_timeout_ = timeout; }
  // Closes the socket once the bound has passed, which ends the teardown.
  void ArmCloseTimer() {
    close_timer_.expires_after(close_timeout_);
    close_timer_.async_wait([this](error_code ec) {
      if (ec) return;
      beast::get_lowest_layer(static_cast<Stream&>(*this)).close(ec);
    });
  }
  void DisarmCloseTimer() { close_timer_.cancel(); }

  void Bound(size_t bytes) {
    bounded_ = true;
    left_ = bytes;
    seen_.clear();
  }
  void Unbound() { bounded_ = false; }
  bool Exhausted() const { return exhausted_; }
  // The bytes delivered while bounded: Beast drops an answer whose body it
  // could not read, so a refusal cut short is read again from these.
  std::string TakeSeen() { return std::move(seen_); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (!bounded_) return Stream::async_read_some(buffers, std::forward<Token>(token));
    return asio::async_compose<Token, void(error_code, size_t)>(BoundedRead<Buffers>{this, buffers}, token,
                                                                static_cast<Stream&>(*this));
  }

 private:
  template <class Buffers>
  struct BoundedRead {
    Budgeted* s;
    Buffers buffers;
    bool started = false;
    bool spent = false;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, size_t n = 0) {
      if (!started) {
        started = true;
        spent = s->left_ == 0;
        // With nothing left this is a read of no bytes, which completes at
        // once (and never inside this call).
        s->Stream::async_read_some(beast::buffers_prefix(s->left_, buffers), std::move(self));
        return;
      }
      if (spent && !ec) {
        s->exhausted_ = true;
        ec = asio::error::message_size;
      }
      s->left_ -= std::min(n, s->left_);
      if (n > 0) {
        const size_t before = s->seen_.size();
        s->seen_.resize(before + n);
        asio::buffer_copy(asio::buffer(s->seen_.data() + before, n), buffers, n);
      }
      self.complete(ec, n);
    }
  };

  bool bounded_ = false;
  bool exhausted_ = false;
  size_t left_ = 0;
  std::string seen_;
  std::chrono::steady_clock::duration close_timeout_ = std::chrono::seconds(5);
  asio::steady_timer close_timer_;
};

// Beast tears the stream down once close frames have gone both ways, or
// after it sent its own close for a protocol fault, and waits there for the
// server to end TCP: for ever, with a server or a path that stays silent.
// The wrapper's teardown is the wrapped stream's, given up after the close
// bound. It always reports success, so that the read ends with what caused
// the close (the server's close frame, or the fault) rather than with how
// the connection went down after it.
template <class Stream>
struct BoundedTeardown {
  beast::role_type role;
  Budgeted<Stream>& stream;
  bool started = false;

  template <class Self>
  void operator()(Self& self, error_code = {}) {
    if (!started) {
      started = true;
      stream.ArmCloseTimer();
      using bws::async_teardown;
      async_teardown(role, static_cast<Stream&>(stream), std::move(self));
      return;
    }
    stream.DisarmCloseTimer();
    self.complete(error_code{});
  }
};

template <class Stream, class Handler>
void async_teardown(beast::role_type role, Budgeted<Stream>& stream, Handler&& handler) {
  asio::async_compose<Handler, void(error_code)>(BoundedTeardown<Stream>{role, stream}, handler, stream);
}
template <class Stream>
void teardown(beast::role_type role, Budgeted<Stream>& stream, error_code& ec) {
  using bws::teardown;
  teardown(role, static_cast<Stream&>(stream), ec);
}

// The plain socket names the io_context's own executor type: no
// type-erased executor copied on every operation of the read loop.
using PlainSocket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
using PlainStream = bws::stream<Budgeted<PlainSocket>>;
using TlsStream = bws::stream<Budgeted<asio::ssl::stream<tcp::socket>>>;

// The io_context and its thread. A handler that throws does not end the
// process: the exception goes to the hook that the current user of the
// thread set (run on the thread), and the loop runs on.
class IoThread {
 public:
  IoThread() : ioc_(1), guard_(asio::make_work_guard(ioc_)), thread_([this] { Run(); }) {}
  ~IoThread() { Stop(); }
  void Stop() {
    guard_.reset();
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  asio::io_context& ioc() { return ioc_; }
  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Only on the io thread.
  void OnThrow(std::function<void(std::exception_ptr)> hook) { on_throw_ = std::move(hook); }

 private:
  void Run() {
    while (true) {
      try {
        ioc_.run();
        return;
      } catch (...) {
        if (on_throw_) on_throw_(std::current_exception());
      }
    }
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::function<void(std::exception_ptr)> on_throw_;
  std::jthread thread_;
};

// Runs `fn` on the io thread and waits for its result.
template <typename T, typename Fn>
T RunOn(IoThread& io, Fn fn) {
  if (io.OnThread()) return fn();
  std::packaged_task<T()> task(std::move(fn));
  auto fut = task.get_future();
  asio::post(io.ioc(), [&task] { task(); });
  return fut.get();
}

Error ErrorFrom(const error_code& ec) { return Error(http::net::Message(ec)); }

template <typename Stream>
class WsConn : public Conn {
 public:
  WsConn(std::unique_ptr<IoThread> io, std::shared_ptr<asio::ssl::context> tls, std::unique_ptr<Stream> ws)
      : io_(std::move(io)), tls_(std::move(tls)), ws_(std::move(ws)) {
    // A library failure on the io thread ends the connection like a
    // failed read; the read loop's pending handler is gone with it.
    RunOn<void>(*io_, [this] {
      io_->OnThrow([this](std::exception_ptr e) {
        error_code ec;
        auto& sock = beast::get_lowest_layer(*ws_);
        sock.close(ec);
        std::lock_guard lock(in_mu_);
        thrown_ = http::net::Message(e);
        if (!read_end_) read_end_ = ReadEnd{asio::error::fault, std::nullopt};
        in_cv_.notify_all();
      });
    });
  }

  ~WsConn() override {
    (void)Close();
    io_->Stop();
    ws_.reset();
  }

  Status WriteText(const Context& ctx, std::string_view text) override {
    std::lock_guard lock(write_mu_);
    if (closed_.load()) return Unexpected(ErrClosed());
    if (auto err = ctx.Err()) return CloseWith(*err);
    auto done = std::make_shared<std::promise<error_code>>();
    auto fut = done->get_future();
    std::string data(text);
    asio::post(io_->ioc(), [this, done, data = std::move(data)]() mutable {
      auto buf = std::make_shared<std::string>(std::move(data));
      ws_->text(true);
      ws_->async_write(asio::buffer(*buf), [done, buf](error_code ec, size_t) { done->set_value(ec); });
    });
    error_code ec = Await(ctx, fut);
    if (auto err = ctx.Err()) return Unexpected(*err);
    if (ec) return Unexpected(closed_.load() ? ErrClosed() : ErrorFrom(ec));
    return {};
  }

  Result<std::string> ReadText(const Context& ctx) override {
    Messages one;
    CVQL_RETURN_IF_ERROR(Take(ctx, one, 1));
    return std::string(one[0]);
  }

  Status ReadMessages(const Context& ctx, Messages& out) override { return Take(ctx, out, kInboxMessages); }

  Status Close() override {
    if (closed_.exchange(true)) return {};
    RunOn<void>(*io_, [this] {
      error_code ec;
      auto& sock = beast::get_lowest_layer(*ws_);
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
    });
    return {};
  }

 private:
  // How the read loop ended.
  struct ReadEnd {
    error_code ec;
    std::optional<bws::close_reason> close;
  };

  // Moves up to `max` received messages to `out`, waiting for the first.
  Status Take(const Context& ctx, Messages& out, size_t max) {
    std::lock_guard read_lock(read_mu_);
    if (closed_.load()) return Unexpected(ErrClosed());
    if (auto err = ctx.Err()) return CloseWith(*err);
    bool start = false;
    {
      std::lock_guard lock(in_mu_);
      start = !reading_;
      reading_ = true;
    }
    if (start) asio::post(io_->ioc(), [this] { ReadNext(); });
    std::unique_lock lock(in_mu_);
    auto queued = [&] { return inbox_.size() - inbox_head_; };
    if (queued() == 0 && !read_end_) {
      lock.unlock();
      auto reg = OnCancelClose(ctx);
      lock.lock();
      in_waiting_ = true;
      in_cv_.wait(lock, [&] { return queued() > 0 || read_end_.has_value(); });
      in_waiting_ = false;
    }
    if (queued() > 0) {
      if (inbox_head_ == 0 && out.empty() && max >= inbox_.size()) {
        // The common case: the two buffers change places.
        out.swap(inbox_);
      } else {
        for (size_t n = std::min(max, queued()); n > 0; --n) out.Append(inbox_[inbox_head_++]);
      }
      if (inbox_head_ == inbox_.size()) {
        inbox_.clear();
        inbox_head_ = 0;
      }
      // A paused loop resumes once half the room is free again.
      bool resume =
          paused_ && queued() <= kInboxMessages / 2 && inbox_.BytesFrom(inbox_head_) <= kInboxBytes / 2;
      if (resume) paused_ = false;
      lock.unlock();
      if (resume) asio::post(io_->ioc(), [this] { ReadNext(); });
      return {};
    }
    ReadEnd end = *read_end_;
    lock.unlock();
    if (auto err = ctx.Err()) return Unexpected(*err);
    if (end.close) {
      std::string text = fmt::format("websocket: close {}", static_cast<int>(end.close->code));
      // The server's words, all of them (NUL included), on the error's one line.
      if (!end.close->reason.empty()) {
        text += ": ";
        text += strings::EscapeControls(std::string_view(end.close->reason.data(), end.close->reason.size()),
                                        /*keep_line_feeds=*/false);
      }
      return Unexpected(Error(text));
    }
    if (closed_.load()) return Unexpected(ErrClosed());
    if (end.ec == bws::error::message_too_big) {
      return Unexpected(Errorf("websocket: message larger than {} bytes", ws_->read_message_max()));
    }
    {
      std::lock_guard in_lock(in_mu_);
      if (thrown_) return Unexpected(Error("websocket: " + *thrown_));
    }
    return Unexpected(ErrorFrom(end.ec));
  }

  // The read loop, on the io thread: reads messages into the inbox until
  // the stream ends or the inbox is full; readers wake only when waiting.
  void ReadNext() {
    ws_->async_read(read_buf_, [this](error_code ec, size_t) {
      std::unique_lock lock(in_mu_);
      bool more = false;
      if (ec) {
        ReadEnd end{ec, std::nullopt};
        if (ec == bws::error::closed) end.close = ws_->reason();
        read_end_ = std::move(end);
      } else {
        auto data = read_buf_.data();
        inbox_.Append(std::string_view(static_cast<const char*>(data.data()), data.size()));
        read_buf_.clear();
        more = inbox_.size() - inbox_head_ < kInboxMessages && inbox_.BytesFrom(inbox_head_) < kInboxBytes;
        paused_ = !more;
      }
      const bool waiting = in_waiting_;
      lock.unlock();
      ++arrived_;
      if (more) ReadNext();
      if (!waiting) return;
      if (more) {
        WakeSoon();
      } else {
        in_cv_.notify_all();
      }
    });
  }

  // Wakes the waiting reader once the messages already received have been
  // taken in: a burst costs one wake-up, a lone message a moment.
  void WakeSoon() {
    if (wake_posted_) return;
    wake_posted_ = true;
    wake_seen_ = arrived_;
    wake_first_ = arrived_;
    asio::post(io_->ioc(), [this] { WakeCheck(); });
  }

  void WakeCheck() {
    if (arrived_ != wake_seen_ && arrived_ - wake_first_ < kWakeBatch) {
      wake_seen_ = arrived_;
      asio::post(io_->ioc(), [this] { WakeCheck(); });
      return;
    }
    wake_posted_ = false;
    in_cv_.notify_all();
  }

  Status CloseWith(const Error& err) {
    (void)Close();
    return Unexpected(err);
  }

  // Waits for `fut`, closing the connection when `ctx` ends first.
  template <typename T>
  T Await(const Context& ctx, std::future<T>& fut) {
    auto reg = OnCancelClose(ctx);
    try {
      return fut.get();
    } catch (const std::future_error&) {
      // The operation's handler went without running (a library failure).
      return asio::error::fault;
    }
  }

  // Closes the socket when `ctx` ends, which ends every pending operation.
  CancelRegistration OnCancelClose(const Context& ctx) {
    return ctx.OnCancel([this] {
      // Not Close(): this may run on any thread, including one that holds
      // no lock of ours; posting is enough to end the pending operation.
      if (closed_.exchange(true)) return;
      asio::post(io_->ioc(), [this] {
        error_code ec;
        auto& sock = beast::get_lowest_layer(*ws_);
        sock.shutdown(tcp::socket::shutdown_both, ec);
        sock.close(ec);
      });
    });
  }

  std::unique_ptr<IoThread> io_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::unique_ptr<Stream> ws_;
  std::mutex read_mu_;
  std::mutex write_mu_;
  std::atomic<bool> closed_{false};

  // Bounds on what the read loop holds for slow readers.
  static constexpr size_t kInboxMessages = 4096;
  static constexpr size_t kInboxBytes = 32u << 20;
  // Messages held back from a waiting reader at most while more arrive.
  static constexpr uint64_t kWakeBatch = 128;
  beast::flat_buffer read_buf_;  // io thread only
  uint64_t arrived_ = 0;         // io thread only, as are the three below
  bool wake_posted_ = false;
  uint64_t wake_seen_ = 0;
  uint64_t wake_first_ = 0;
  std::mutex in_mu_;
  std::condition_variable in_cv_;
  Messages inbox_;
  size_t inbox_head_ = 0;  // messages of inbox_ already taken
  std::optional<ReadEnd> read_end_;
  std::optional<std::string> thrown_;  // what a library call threw
  bool reading_ = false;               // the loop has started
  bool paused_ = false;                // the loop waits for room
  bool in_waiting_ = false;            // a reader sleeps on in_cv_
};

struct Target {
  http::URL url;
  bool tls = false;
  std::string host;  // without port or brackets
  std::string port;
  std::string host_header;
  std::string target;
};

Result<Target> ParseTarget(std::string_view text) {
  CVQL_ASSIGN_OR_RETURN(http::URL url, http::URL::Parse(text));
  Target t;
  if (url.scheme == "wss") {
    t.tls = true;
  } else if (url.scheme != "ws") {
    return Unexpected(Errorf("websocket: unsupported scheme \"{}\"", url.scheme));
  }
  t.host = url.Hostname();
  if (t.host.empty()) return Unexpected(Errorf("websocket: no host in \"{}\"", url.Redacted()));
  t.port = url.Port();
  if (t.port.empty()) t.port = t.tls ? "443" : "80";
  t.host_header = url.host;
  t.target = url.RequestURI();
  t.url = std::move(url);
  return t;
}

// Where a dial stands, shared with the timer and the cancel callback, all of
// which run on the io thread.
struct DialState {
  tcp::socket* socket = nullptr;
  PlainSocket* plain = nullptr;
  tcp::resolver* resolver = nullptr;
  bool finished = false;
  bool timed_out = false;
  bool cancelled = false;
  bool aborted = false;
  bool answer_too_large = false;  // the upgrade's answer went past its bound
  std::string tls_failure;        // why the TLS handshake failed

  // Closing a socket that is not open yet ends nothing: the opening looks
  // at `aborted` before each step that opens one.
  void Abort() {
    if (finished) return;
    aborted = true;
    error_code ec;
    if (resolver != nullptr) resolver->cancel();
    if (socket != nullptr) socket->close(ec);
    if (plain != nullptr) plain->close(ec);
  }
  void ThrowIfAborted() const {
    if (aborted) throw boost::system::system_error(asio::error::operation_aborted);
  }
};

asio::awaitable<void> ConnectTcp(tcp::socket& sock, tcp::resolver& resolver, const std::string& host,
                                 const std::string& port, const DialState& state) {
  state.ThrowIfAborted();
  auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
  state.ThrowIfAborted();  // an abort between the look-up's end and this
  co_await asio::async_connect(sock, endpoints, asio::use_awaitable);
}

struct Handshaken {
  std::shared_ptr<asio::ssl::context> tls;
  std::unique_ptr<PlainStream> plain;
  std::unique_ptr<TlsStream> secure;
};

template <typename Stream>
void Configure(Stream& ws, const http::Header& headers, size_t max_message) {
  ws.set_option(bws::stream_base::timeout{bws::stream_base::none(), bws::stream_base::none(), false});
  ws.set_option(bws::stream_base::decorator([headers](bws::request_type& req) {
    req.set(bhttp::field::user_agent, "cvql");
    for (const auto& [k, v] : headers.fields()) req.set(k, v);
  }));
  ws.read_message_max(max_message);
}

void Refused(const bws::response_type& res, HandshakeResponse& refusal);
void CutShort(std::string_view seen, const Error& failure, HandshakeResponse& refusal);

// Sends the upgrade request and reads its answer, the answer bounded.
template <typename Stream>
asio::awaitable<void> Upgrade(Stream& ws, bws::response_type& res, const Target& t, DialState& state,
                              HandshakeResponse& refusal) {
  ws.next_layer().Bound(kUpgradeAnswerLimit);
  error_code ec;
  co_await ws.async_handshake(res, t.host_header, t.target, asio::redirect_error(asio::use_awaitable, ec));
  ws.next_layer().Unbound();
  const std::string seen = ws.next_layer().TakeSeen();
  if (ws.next_layer().Exhausted()) {
    state.answer_too_large = true;
    std::string text =
        fmt::format("answer to the upgrade larger than {}", http::net::SizeText(kUpgradeAnswerLimit));
    CutShort(seen, Error(text), refusal);
    throw std::runtime_error(text);
  }
  if (!ec) co_return;
  // Beast checks the answer in the WebSocket category only once it has
  // read it whole; any other failure came while reading it.
  if (ec.category() == bws::make_error_code(bws::error::upgrade_declined).category()) {
    Refused(res, refusal);
  } else {
    CutShort(seen, Error(http::net::Message(ec)), refusal);
  }
  throw boost::system::system_error(ec);
}

// Keeps the server's answer when the upgrade failed on what it said: a
// status other than 101, or a 101 that does not switch properly.
void Refused(const bws::response_type& res, HandshakeResponse& refusal) {
  refusal.status_code = res.result_int();
  for (const auto& f : res) refusal.header.Add(f.name_string(), f.value());
  refusal.body = res.body();
}

// Keeps an answer whose head came whole but whose body did not: its status,
// its fields, the body so far and why the body ended.
void CutShort(std::string_view seen, const Error& failure, HandshakeResponse& refusal) {
  bhttp::response_parser<bhttp::string_body> parser;  // Beast's own limits
  parser.eager(true);
  asio::const_buffer rest(seen.data(), seen.size());
  while (rest.size() > 0 && !parser.is_done()) {
    error_code ec;
    const size_t used = parser.put(rest, ec);
    if ((ec && ec != bhttp::error::need_more) || used == 0) break;
    rest += used;
  }
  if (!parser.is_header_done()) return;
  Refused(parser.get(), refusal);
  refusal.body_error = Wrapf(failure, "websocket: reading the body of the {} answer", refusal.status_code);
}

// The whole opening: TCP, proxy, TLS, upgrade. Throws on failure (the
// caller turns it into an Error); `refusal` gets the server's answer when
// the upgrade failed on it, or its head when its body could not be read.
asio::awaitable<void> Handshake(asio::io_context::executor_type io_executor, std::shared_ptr<DialState> state,
                                Handshaken& out, const Target t, const std::optional<http::URL> proxy,
                                const http::Header headers, const DialOptions opts,
                                HandshakeResponse& refusal) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  tcp::socket sock(ex);
  state->resolver = &resolver;
  state->socket = &sock;
  struct Unhook {
    DialState* s;
    ~Unhook() {
      s->resolver = nullptr;
      s->socket = nullptr;
      s->plain = nullptr;
    }
  } unhook{state.get()};

  if (proxy) {
    // Named arguments: GCC 12 destroys temporaries in a co_await twice.
    std::string proxy_host = proxy->Hostname();
    std::string proxy_port = proxy->Port().empty() ? "80" : proxy->Port();
    std::string authority = http::net::Authority(t.url, t.port);
    co_await ConnectTcp(sock, resolver, proxy_host, proxy_port, *state);
    co_await http::net::ProxyConnect(sock, *proxy, authority);
  } else {
    co_await ConnectTcp(sock, resolver, t.host, t.port, *state);
  }
  sock.set_option(tcp::no_delay(true));
  http::net::SetKeepAlive(sock, opts.keep_alive);

  bws::response_type res;
  if (!t.tls) {
    PlainSocket plain(io_executor);
    const auto protocol = sock.local_endpoint().protocol();
    plain.assign(protocol, sock.release());
    auto ws = std::make_unique<PlainStream>(std::move(plain));
    state->socket = nullptr;
    state->plain = &ws->next_layer();
    Configure(*ws, headers, opts.max_message_size);
    ws->next_layer().SetCloseTimeout(opts.close_timeout);
    co_await Upgrade(*ws, res, t, *state, refusal);
    out.plain = std::move(ws);
    co_return;
  }

  auto tls = http::net::NewTlsContext(opts.insecure_skip_verify, opts.ca_pem);
  if (!tls) throw std::runtime_error(tls.error().message());
  out.tls = std::move(*tls);
  auto ws = std::make_unique<TlsStream>(std::move(sock), *out.tls);
  state->socket = &beast::get_lowest_layer(*ws);
  asio::ssl::stream<tcp::socket>& ssl = ws->next_layer();
  if (Status prepared = http::net::PrepareTls(ssl, t.host, opts.insecure_skip_verify); !prepared) {
    throw std::runtime_error(prepared.error().message());
  }
  try {
    co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  } catch (...) {
    state->tls_failure =
        http::net::TlsFailure(ssl, t.host, opts.insecure_skip_verify, std::current_exception());
    throw;
  }
  Configure(*ws, headers, opts.max_message_size);
  ws->next_layer().SetCloseTimeout(opts.close_timeout);
  co_await Upgrade(*ws, res, t, *state, refusal);
  out.secure = std::move(ws);
}

}  // namespace

CVQL_FIXED_ERROR(ErrClosedValue, "websocket: connection closed")
CVQL_FIXED_ERROR(ErrHandshakeTimeoutValue, "websocket: handshake timed out")
const Error& ErrClosed() { return ErrClosedValue(); }
const Error& ErrHandshakeTimeout() { return ErrHandshakeTimeoutValue(); }

Status Conn::WriteJSON(const Context& ctx, const nlohmann::json& value) {
  return WriteText(ctx, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Result<nlohmann::json> Conn::ReadJSON(const Context& ctx) {
  CVQL_ASSIGN_OR_RETURN(std::string text, ReadText(ctx));
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Unexpected(Error("websocket: message is not JSON"));
  return j;
}

Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view url, const http::Header& headers,
                                   const DialOptions& options) {
  CVQL_ASSIGN_OR_RETURN(Target target, ParseTarget(url));
  if (auto host = http::CheckHost(target.url.host); !host) {
    return Unexpected(Wrap(host.error(), "websocket: invalid host"));
  }
  // Every field of the upgrade request, checked before any byte goes out.
  for (const auto& [name, value] : headers.fields()) {
    if (Status ok = http::net::CheckHeaderField(name, value); !ok) {
      return Unexpected(Wrap(ok.error(), "websocket"));
    }
  }
  if (Status ok = http::net::CheckHeaderField("Host", target.host_header); !ok) {
    return Unexpected(Wrap(ok.error(), "websocket"));
  }
  if (target.target.find_first_of(std::string_view(" \r\n\0", 4)) != std::string::npos) {
    return Unexpected(Error("websocket: invalid request target"));
  }
  std::optional<http::URL> proxy;
  if (options.proxy_from_environment) {
    CVQL_ASSIGN_OR_RETURN(proxy, http::ProxyFromEnvironment(target.url));
    if (proxy && proxy->scheme != "http") {
      return Unexpected(Errorf("websocket: unsupported proxy scheme \"{}\"", proxy->scheme));
    }
  }
  if (auto err = ctx.Err()) return Unexpected(*err);

  auto io = std::make_unique<IoThread>();
  auto state = std::make_shared<DialState>();
  Handshaken out;
  HandshakeResponse refusal;
  std::promise<std::exception_ptr> done;
  auto fut = done.get_future();

  auto timer = std::make_unique<asio::steady_timer>(io->ioc());
  RunOn<void>(*io, [&] {
    timer->expires_after(options.handshake_timeout);
    timer->async_wait([state](error_code ec) {
      if (ec) return;
      state->timed_out = true;
      state->Abort();
    });
    auto finish = [&done, state, t = timer.get()](std::exception_ptr e) {
      if (state->finished) return;
      state->finished = true;
      t->cancel();
      done.set_value(e);
    };
    // A library call that throws outside the coroutine's frame ends the
    // dial too, instead of leaving it waiting for ever.
    io->OnThrow([finish, state](std::exception_ptr e) {
      state->Abort();
      finish(e);
    });
    asio::co_spawn(io->ioc(),
                   Handshake(io->ioc().get_executor(), state, out, target, proxy, headers, options, refusal),
                   finish);
  });
  std::exception_ptr failure;
  {
    IoThread* io_ptr = io.get();
    auto reg = ctx.OnCancel([io_ptr, state] {
      asio::post(io_ptr->ioc(), [state] {
        state->cancelled = true;
        state->Abort();
      });
    });
    failure = fut.get();
  }
  // The cancel callback may have posted an abort that has not run yet; it
  // finds the dial finished and does nothing, but must run before `state`'s
  // owners here go away: drain it on the io thread, where the timer is
  // dropped too.
  RunOn<void>(*io, [&] {
    io->OnThrow(nullptr);
    timer.reset();
  });

  if (failure) {
    auto [timed_out, tls_failure] = RunOn<std::pair<bool, std::string>>(
        *io, [&] { return std::pair(state->timed_out, state->tls_failure); });
    if (auto err = ctx.Err()) return Unexpected(*err);
    if (timed_out) {
      if (!refusal.body_error) return Unexpected(ErrHandshakeTimeout());
      // The head came, the rest of the body did not in time.
      refusal.body_error =
          Wrapf(ErrHandshakeTimeout(), "websocket: reading the body of the {} answer", refusal.status_code);
      return Unexpected(
          Error::WithDetail(std::move(refusal), ErrHandshakeTimeout().message(), ErrHandshakeTimeout()));
    }
    std::string text = tls_failure.empty() ? http::net::Message(failure) : tls_failure;
    std::string msg = fmt::format("websocket: dial {}: {}", target.url.Redacted(), text);
    if (refusal.status_code != 0 && refusal.status_code != 101 && !refusal.body_error) {
      msg = fmt::format("websocket: bad handshake (status {})", refusal.status_code);
    }
    if (refusal.status_code != 0) return Unexpected(Error::WithDetail(std::move(refusal), std::move(msg)));
    return Unexpected(Error(std::move(msg)));
  }
  if (out.secure) {
    return std::unique_ptr<Conn>(
        new WsConn<TlsStream>(std::move(io), std::move(out.tls), std::move(out.secure)));
  }
  return std::unique_ptr<Conn>(new WsConn<PlainStream>(std::move(io), nullptr, std::move(out.plain)));
}

}  // namespace cvql::websocket
