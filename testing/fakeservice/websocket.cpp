/*
 * Runs the server side of an upgraded WebSocket connection on two threads. RunWebSocket creates a
 * Session, starts the handler on its own thread, and runs the connection's io_context on the
 * calling thread. Handler-side calls such as Read, Write and Close hand their work to the I/O
 * thread with post and wait on a promise or the condition variable. The I/O thread runs the read
 * loop, the outbox and the close. Under Beast's stream, WriteBehind batches all outgoing bytes
 * into one socket write at a time and holds writers back once 256 KiB are queued. A session moves
 * from pending through accepting to open and then ended, or from pending to refused.
 */
#include "testing/fakeservice/websocket.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

namespace cvql::fakeservice::internal {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using beast::error_code;

// How long Close waits for the peer's close frame before dropping the socket.
constexpr auto kCloseWait = std::chrono::seconds(2);

// Bytes queued for the socket beyond which writers wait for the send in
// flight to finish.
constexpr std::size_t kWriteHighWater = 256 * 1024;

// The layer under the WebSocket stream: writes land in a buffer that goes
// out with one socket write while the previous one is in flight, so frames
// queued back to back (Beast's own control frames included) share system
// calls and never interleave. I/O thread only, once the upgrade is done;
// synchronous calls (the upgrade, a refusal) go straight through.
template <class Stream>
class WriteBehind {
 public:
  using next_layer_type = std::remove_reference_t<Stream>;
  using executor_type = typename next_layer_type::executor_type;

  // Keeps only a reference to the stream, so the caller's stream must outlive this layer.
  explicit WriteBehind(Stream& next) : next_(next) {}

  executor_type get_executor() { return next_.get_executor(); }
  next_layer_type& next_layer() { return next_; }

  // The synchronous calls bypass the buffer. The upgrade and a refusal use them before any
  // asynchronous write has started.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return next_.read_some(buffers);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return next_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return next_.write_some(buffers);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    return next_.write_some(buffers, ec);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Takes every byte at once (after waiting for room).
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    // All bytes are appended at once, so a successful call always reports the full size. After a
    // failure it reports 0 bytes with the stored error. The completion is posted, so the handler
    // never runs inside the call that started it.
    return net::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          WhenRoom([this, buffers, handler = std::move(handler)](error_code ec) mutable {
            std::size_t n = 0;
            if (!ec) {
              for (auto b : beast::buffers_range_ref(buffers)) {
                pending_.append(static_cast<const char*>(b.data()), b.size());
                n += b.size();
              }
              Send();
            }
            net::post(get_executor(), beast::bind_front_handler(std::move(handler), ec, n));
          });
        },
        token, buffers);
  }

  // Queues ready-made frames; `done` runs once they are queued.
  void AsyncAppend(std::shared_ptr<const std::string> bytes, std::move_only_function<void(error_code)> done) {
    // The shared pointer keeps the frames alive until WhenRoom runs the lambda and copies them.
    WhenRoom([this, bytes = std::move(bytes), done = std::move(done)](error_code ec) mutable {
      if (!ec) {
        pending_ += *bytes;
        Send();
      }
      net::post(get_executor(), [done = std::move(done), ec]() mutable { done(ec); });
    });
  }

  // `done` runs once everything queued is on the socket (or failed).
  void AsyncDrain(std::move_only_function<void(error_code)> done) {
    // If the layer has failed or nothing is queued or in flight, `done` is posted right away with
    // the stored error, which is empty when the layer has not failed.
    if (failed_ || (!sending_ && pending_.empty())) {
      net::post(get_executor(), [done = std::move(done), ec = failed_]() mutable { done(ec); });
      return;
    }
    drained_.push_back(std::move(done));
  }

  bool Idle() const { return !sending_ && pending_.empty(); }

 private:
  // Runs `fn` now when there is room (or the layer failed), else after the
  // send in flight.
  void WhenRoom(std::move_only_function<void(error_code)> fn) {
    // Only the size before the append is checked, so pending_ can grow past the limit. For
    // example, 200 KiB queued plus a 100 KiB frame gives 300 KiB, and any later writer then waits
    // in room_.
    if (failed_ || pending_.size() < kWriteHighWater) {
      fn(failed_);
      return;
    }
    room_.push_back(std::move(fn));
  }

  // At most one async_write is in flight. Swapping into in_flight_ keeps that buffer stable while
  // new bytes collect in pending_.
  void Send() {
    if (sending_ || failed_ || pending_.empty()) return;
    sending_ = true;
    in_flight_.swap(pending_);
    pending_.clear();
    net::async_write(next_, net::buffer(in_flight_), [this](error_code ec, std::size_t) {
      sending_ = false;
      in_flight_.clear();
      if (ec) failed_ = ec;
      // room_ is emptied before the waiters are retried, so a waiter that still finds the buffer
      // full can queue itself again.
      auto room = std::move(room_);
      room_.clear();
      for (auto& fn : room) WhenRoom(std::move(fn));
      Send();
      // Drain waiters run only when nothing is left to send, or once the layer has failed.
      if (failed_ || Idle()) {
        auto drained = std::move(drained_);
        drained_.clear();
        for (auto& fn : drained) fn(failed_);
      }
    });
  }

  Stream& next_;
  std::string pending_;
  std::string in_flight_;
  bool sending_ = false;
  error_code failed_;
  std::vector<std::move_only_function<void(error_code)>> room_;
  std::vector<std::move_only_function<void(error_code)>> drained_;
};

// The WebSocket close ends with a teardown of the layer below: what is
// still queued goes out first.
template <class Stream>
void teardown(beast::role_type role, WriteBehind<Stream>& layer, error_code& ec) {
  using beast::teardown;
  using beast::websocket::teardown;
  // The synchronous teardown goes straight to the lower layer. The using-declarations let
  // argument-dependent lookup pick the teardown for a plain socket or for an SSL stream.
  teardown(role, layer.next_layer(), ec);
}

template <class Stream, class Handler>
void async_teardown(beast::role_type role, WriteBehind<Stream>& layer, Handler&& handler) {
  // The drain result is ignored, so the lower layer is torn down even after a failed write.
  layer.AsyncDrain([&layer, role, handler = std::forward<Handler>(handler)](error_code) mutable {
    using beast::async_teardown;
    using beast::websocket::async_teardown;
    async_teardown(role, layer.next_layer(), std::move(handler));
  });
}

// A server's text frame: unmasked, unfragmented.
void AppendTextFrame(std::string& out, std::string_view text) {
  // Under the WebSocket standard, 0x81 marks a final frame with the text opcode. Server frames
  // carry no mask.
  out.push_back(static_cast<char>(0x81));
  const uint64_t n = text.size();
  // A 300-byte text encodes its length as 126 followed by 0x01 0x2C. Texts of 65536 bytes or more
  // use 127 followed by eight length bytes, most significant first.
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(text);
}

// Session state is guarded by `mu_`; the Beast stream is touched only on the
// connection's I/O thread once the upgrade is accepted (Beast objects are not
// thread-safe), and on the handler's thread before that, while nothing else
// uses it.
template <class Stream>
class Session final : public WebSocketSession {
 public:
  // The session's context is derived from the server's base context. Cancelling it, for example
  // when the server stops, wakes any Read waiting on changed_.
  Session(ServerCore& core, Connection& conn, Stream& stream, UpgradeRequest& upgrade, const Request& request)
      : core_(core), conn_(conn), ws_(stream), upgrade_(upgrade), path_(request.path) {
    auto [ctx, cancel] = WithCancel(core.base_context);
    ctx_ = ctx;
    cancel_ = cancel;
    // Stop ends blocked reads too.
    wake_on_cancel_ = ctx_.OnCancel([this] {
      std::lock_guard lock(mu_);
      changed_.notify_all();
    });
  }

  // The registration is declared before mu_ and changed_, so as a member it would be destroyed
  // after them. Resetting it here drops it while they still exist.
  ~Session() override { wake_on_cancel_ = CancelRegistration(); }

  // A refusal is possible only while pending. The response is written synchronously through the
  // lower layer with keep-alive off, so the connection closes afterwards. A status outside 100 to
  // 999, such as 42, becomes 500. The lock is released before the write so other threads are not
  // blocked during it.
  Status Refuse(Response response) override {
    std::unique_lock lock(mu_);
    if (phase_ != Phase::kPending) return Unexpected(Errorf("websocket: already {}", PhaseText()));
    phase_ = Phase::kRefused;
    lock.unlock();
    try {
      http::response<http::string_body> res;
      res.version(upgrade_.version());
      res.result(
          static_cast<unsigned>(response.status >= 100 && response.status <= 999 ? response.status : 500));
      for (const auto& f : response.headers.fields()) res.insert(f.name, f.value);
      res.body() = response.body;
      res.keep_alive(false);
      res.prepare_payload();
      error_code ec;
      http::write(ws_.next_layer(), res, ec);
      if (ec) return Unexpected(Errorf("websocket refusal: {}", ec.message()));
    } catch (const std::exception& e) {
      return Unexpected(Errorf("websocket refusal: {}", e.what()));
    }
    End("websocket was refused");
    return {};
  }

  // Accept does nothing if the session is already open. The accepting phase makes a concurrent
  // Accept or Refuse fail with "already accepting". The handshake runs synchronously on the
  // handler thread, which is allowed because the read loop has not started yet.
  Status Accept(Headers headers) override {
    std::unique_lock lock(mu_);
    if (phase_ == Phase::kOpen) return {};
    if (phase_ != Phase::kPending) return Unexpected(Errorf("websocket: already {}", PhaseText()));
    phase_ = Phase::kAccepting;
    lock.unlock();

    error_code ec;
    ws_.read_message_max(core_.options.websocket_message_limit);
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::response_type& res) {
      for (const auto& f : headers.fields()) res.set(f.name, f.value);
    }));
    ws_.accept(upgrade_, ec);

    lock.lock();
    if (ec) {
      phase_ = Phase::kEnded;
      end_reason_ = fmt::format("websocket handshake failed: {}", ec.message());
      lock.unlock();
      End(end_reason_);
      return Unexpected(Errorf("{}", end_reason_));
    }
    phase_ = Phase::kOpen;
    // reading_ is set before the read loop is posted, so WaitIdle always waits for that loop to
    // end.
    reading_ = true;
    lock.unlock();
    net::post(conn_.ioc, [this] { DoRead(); });
    return {};
  }

  // A pending session is accepted automatically first. Queued messages are still returned after
  // the session has ended, because the inbox is checked before the phase.
  Result<std::string> Read(std::optional<std::chrono::steady_clock::duration> timeout) override {
    CVQL_RETURN_IF_ERROR(EnsureAccepted());
    std::unique_lock lock(mu_);
    auto ready = [&] { return !inbox_.empty() || phase_ != Phase::kOpen || ctx_.Done(); };
    if (timeout) {
      if (!changed_.wait_for(lock, *timeout, ready)) {
        return Unexpected(Errorf("websocket read timed out"));
      }
    } else {
      changed_.wait(lock, ready);
    }
    if (!inbox_.empty()) {
      std::string text = std::move(inbox_.front());
      inbox_.pop_front();
      return text;
    }
    if (phase_ != Phase::kOpen) return Unexpected(Errorf("{}", end_reason_));
    return Unexpected(Errorf("websocket: server stopping"));
  }

  // The text is copied, and the call blocks until the I/O thread has written it or failed it.
  Status Write(std::string_view text) override {
    CVQL_RETURN_IF_ERROR(EnsureAccepted());
    std::promise<Status> done;
    auto result = done.get_future();
    {
      std::lock_guard lock(mu_);
      if (phase_ != Phase::kOpen || close_requested_) {
        return Unexpected(
            Errorf("websocket write after close: {}", end_reason_.empty() ? "closing" : end_reason_));
      }
    }
    net::post(conn_.ioc, [this, item = Outgoing{std::string(text), nullptr, std::move(done)}]() mutable {
      outbox_.push_back(std::move(item));
      if (!writing_) DoWrite();
    });
    return result.get();
  }

  // All texts are encoded as raw frames into one buffer and appended in one go, bypassing Beast's
  // own framing.
  Status WriteFrames(std::span<const std::string> texts) override {
    CVQL_RETURN_IF_ERROR(EnsureAccepted());
    {
      std::lock_guard lock(mu_);
      if (phase_ != Phase::kOpen || close_requested_) {
        return Unexpected(
            Errorf("websocket write after close: {}", end_reason_.empty() ? "closing" : end_reason_));
      }
    }
    auto wire = std::make_shared<std::string>();
    for (const auto& text : texts) AppendTextFrame(*wire, text);
    std::promise<Status> done;
    auto result = done.get_future();
    net::post(conn_.ioc, [this, item = Outgoing{{}, std::move(wire), std::move(done)}]() mutable {
      outbox_.push_back(std::move(item));
      if (!writing_) DoWrite();
    });
    return result.get();
  }

  // Only the first call on an open session posts the close frame. Every call then waits for the
  // read loop to end, which normally happens when the peer's close frame arrives.
  Status Close(uint16_t code, std::string_view reason) override {
    CVQL_RETURN_IF_ERROR(EnsureAccepted());
    {
      std::lock_guard lock(mu_);
      if (phase_ == Phase::kOpen && !close_requested_) {
        close_requested_ = true;
        net::post(conn_.ioc, [this, cr = websocket::close_reason(static_cast<websocket::close_code>(code),
                                                                 std::string(reason))] {
          // If a write is in progress, DoWrite starts the close once the outbox is empty, so the
          // close frame comes after all queued messages.
          pending_close_ = cr;
          if (!writing_) DoClose();
        });
      }
    }
    WaitIdle();
    return {};
  }

  void Abort() override {
    // What was written goes out before the connection drops.
    bool open = false;
    {
      std::lock_guard lock(mu_);
      open = phase_ == Phase::kOpen;
    }
    if (open) {
      auto drained = std::make_shared<std::promise<void>>();
      auto fut = drained->get_future();
      net::post(conn_.ioc, [this, drained] {
        ws_.next_layer().AsyncDrain([drained](error_code) { drained->set_value(); });
      });
      // Waits at most kCloseWait for queued bytes to go out, then shuts the connection down either
      // way.
      fut.wait_for(kCloseWait);
    }
    conn_.Shutdown();
    End("websocket aborted by the server");
  }

  std::optional<std::pair<uint16_t, std::string>> PeerClose() const override {
    std::lock_guard lock(mu_);
    return peer_close_;
  }

  const Context& context() const override { return ctx_; }

  // After the handler returned: close normally unless already done, and let
  // the I/O thread run dry.
  void Finish() {
    Phase phase;
    {
      std::lock_guard lock(mu_);
      phase = phase_;
    }
    if (phase == Phase::kPending || phase == Phase::kOpen) {
      (void)Close(1000, "");
    }
    WaitIdle();
    cancel_();
  }

 private:
  enum class Phase { kPending, kAccepting, kOpen, kRefused, kEnded };
  // One message through Beast, or ready-made frames.
  struct Outgoing {
    // A non-null frames pointer selects the raw-frame path; otherwise the text is sent as one
    // Beast message.
    std::string text;
    std::shared_ptr<const std::string> frames;
    std::promise<Status> done;
  };

  std::string PhaseText() const {
    switch (phase_) {
      case Phase::kAccepting: return "accepting";
      case Phase::kOpen: return "accepted";
      case Phase::kRefused: return "refused";
      case Phase::kEnded: return "ended";
      default: return "pending";
    }
  }

  // Both the accepting and the ended phases return success here, leaving later checks to report
  // the actual state.
  Status EnsureAccepted() {
    Phase phase;
    {
      std::lock_guard lock(mu_);
      phase = phase_;
    }
    if (phase == Phase::kPending) return Accept({});
    if (phase == Phase::kRefused) return Unexpected(Errorf("websocket was refused"));
    return {};
  }

  // Marks the session over (first reason wins) and wakes every waiter.
  void End(std::string reason) {
    {
      std::lock_guard lock(mu_);
      if (phase_ != Phase::kRefused) phase_ = Phase::kEnded;
      if (end_reason_.empty()) end_reason_ = std::move(reason);
    }
    changed_.notify_all();
    cancel_();
  }

  // Waits until no read is pending on the I/O thread; drops the socket when
  // the peer does not finish the close handshake in time.
  void WaitIdle() {
    // If the read loop has not ended within kCloseWait, the shutdown forces the pending read to
    // fail. OnRead then clears reading_, which ends the second wait, which has no time limit.
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, kCloseWait, [&] { return !reading_; })) {
      lock.unlock();
      conn_.Shutdown();
      lock.lock();
      changed_.wait(lock, [&] { return !reading_; });
    }
  }

  // I/O thread only from here on.
  void DoRead() {
    ws_.async_read(buffer_, [this](error_code ec, std::size_t) { OnRead(ec); });
  }

  // The closed error means the peer sent a close frame, whose code and reason are saved for
  // PeerClose. close_started_ marks a close that this side began. Queued writes are failed before
  // reading_ is cleared and the session is ended.
  void OnRead(error_code ec) {
    if (ec) {
      std::string reason;
      if (ec == websocket::error::closed) {
        const auto& cr = ws_.reason();
        std::lock_guard lock(mu_);
        peer_close_ = std::make_pair(static_cast<uint16_t>(cr.code), std::string(cr.reason.c_str()));
        reason = fmt::format("websocket closed by peer: {} {}", peer_close_->first, peer_close_->second);
      } else if (close_started_) {
        reason = "websocket closed by the server";
      } else {
        reason = fmt::format("websocket read failed: {}", ec.message());
      }
      FailWrites();
      {
        std::lock_guard lock(mu_);
        reading_ = false;
      }
      End(std::move(reason));
      return;
    }
    // The close uses the unknown_data code. Writes are refused from now on, because
    // close_requested_ is set.
    if (!ws_.got_text()) {
      buffer_.consume(buffer_.size());
      // Only text frames are part of the protocol; refuse the rest plainly.
      {
        std::lock_guard lock(mu_);
        if (end_reason_.empty()) end_reason_ = "binary frame received: only text frames are accepted";
        phase_ = Phase::kEnded;
        close_requested_ = true;
      }
      changed_.notify_all();
      pending_close_ = websocket::close_reason(websocket::close_code::unknown_data, "text frames only");
      if (!writing_) DoClose();
      // Keep reading: the peer's close frame ends the read loop.
      DoRead();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // Each text frame is recorded with its connection ID and path before the handler can read it.
    core_.recorder.AddFrame(WebSocketFrame{conn_.id, path_, text});
    {
      std::lock_guard lock(mu_);
      inbox_.push_back(std::move(text));
    }
    changed_.notify_all();
    DoRead();
  }

  // writing_ stays true for the whole time the outbox is being drained, which keeps exactly one
  // write chain running.
  void DoWrite() {
    if (outbox_.empty()) {
      writing_ = false;
      if (pending_close_) DoClose();
      return;
    }
    writing_ = true;
    // The size parameter is defaulted because AsyncAppend's callback receives only the error code,
    // while async_write also passes a byte count.
    auto written = [this](error_code ec, std::size_t = 0) {
      outbox_.front().done.set_value(
          ec ? Status(Unexpected(Errorf("websocket write failed: {}", ec.message()))) : Status());
      outbox_.pop_front();
      DoWrite();
    };
    if (outbox_.front().frames) {
      ws_.next_layer().AsyncAppend(outbox_.front().frames, written);
      return;
    }
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front().text), written);
  }

  void DoClose() {
    // The close starts at most once, and only after a close reason has been set.
    if (close_started_ || !pending_close_) return;
    close_started_ = true;
    // The completion result is ignored; the outcome shows up as the read loop's final error.
    ws_.async_close(*pending_close_, [](error_code) {});
  }

  // Resolves queued writes with an error, front first, but only while no write is in flight.
  void FailWrites() {
    // Writes still queued can no longer go out.
    while (!writing_ && !outbox_.empty()) {
      outbox_.front().done.set_value(Unexpected(Errorf("websocket closed")));
      outbox_.pop_front();
    }
  }

  ServerCore& core_;
  Connection& conn_;
  websocket::stream<WriteBehind<Stream>> ws_;
  UpgradeRequest& upgrade_;
  std::string path_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  CancelRegistration wake_on_cancel_;

  // The mutex is mutable so that the const PeerClose can lock it.
  mutable std::mutex mu_;
  std::condition_variable changed_;
  Phase phase_ = Phase::kPending;
  std::deque<std::string> inbox_;
  std::string end_reason_;
  std::optional<std::pair<uint16_t, std::string>> peer_close_;
  bool close_requested_ = false;
  // reading_ is true from acceptance until the read loop has ended.
  bool reading_ = false;

  // I/O thread only.
  beast::flat_buffer buffer_;
  std::deque<Outgoing> outbox_;
  bool writing_ = false;
  bool close_started_ = false;
  std::optional<websocket::close_reason> pending_close_;
};

}  // namespace

// The session lives on this stack frame, so it outlives both threads. The work guard keeps
// ioc.run() from returning while the handler is idle and no I/O is pending. The guard is released
// only after Finish, so run() returns once the handler is done and pending I/O has finished.
template <class Stream>
void RunWebSocket(ServerCore& core, Connection& conn, Stream& stream, UpgradeRequest& upgrade,
                  const Request& request, const WebSocketHandler& handler) {
  Session<Stream> session(core, conn, stream, upgrade, request);
  auto work = net::make_work_guard(conn.ioc);
  std::jthread handler_thread([&] {
    // The request is copied so the handler sees the session's cancellable context.
    Request req = request;
    req.context = session.context();
    try {
      handler(req, session);
    } catch (...) {
      // A throwing handler still gets its session closed below.
    }
    session.Finish();
    // The guard is reset by a task posted to the io_context, so it is released on the thread that
    // runs it.
    net::post(conn.ioc, [&work] { work.reset(); });
  });
  conn.ioc.run();
  handler_thread.join();
}

// Explicit instantiations for the plain and TLS stream types.
template void RunWebSocket<PlainStream>(ServerCore&, Connection&, PlainStream&, UpgradeRequest&,
                                        const Request&, const WebSocketHandler&);
template void RunWebSocket<TlsStream>(ServerCore&, Connection&, TlsStream&, UpgradeRequest&, const Request&,
                                      const WebSocketHandler&);

}  // namespace cvql::fakeservice::internal
