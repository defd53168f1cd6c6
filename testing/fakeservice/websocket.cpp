#include "testing/fakeservice/websocket.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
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

// Session state is guarded by `mu_`; the Beast stream is touched only on the
// connection's I/O thread once the upgrade is accepted (Beast objects are not
// thread-safe), and on the handler's thread before that, while nothing else
// uses it.
template <class Stream>
class Session final : public WebSocketSession {
 public:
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

  ~Session() override { wake_on_cancel_ = CancelRegistration(); }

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
    reading_ = true;
    lock.unlock();
    net::post(conn_.ioc, [this] { DoRead(); });
    return {};
  }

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
    net::post(conn_.ioc, [this, item = Outgoing{std::string(text), std::move(done)}]() mutable {
      outbox_.push_back(std::move(item));
      if (!writing_) DoWrite();
    });
    return result.get();
  }

  Status Close(uint16_t code, std::string_view reason) override {
    CVQL_RETURN_IF_ERROR(EnsureAccepted());
    {
      std::lock_guard lock(mu_);
      if (phase_ == Phase::kOpen && !close_requested_) {
        close_requested_ = true;
        net::post(conn_.ioc, [this, cr = websocket::close_reason(static_cast<websocket::close_code>(code),
                                                                 std::string(reason))] {
          pending_close_ = cr;
          if (!writing_) DoClose();
        });
      }
    }
    WaitIdle();
    return {};
  }

  void Abort() override {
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
  struct Outgoing {
    std::string text;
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
    core_.recorder.AddFrame(WebSocketFrame{conn_.id, path_, text});
    {
      std::lock_guard lock(mu_);
      inbox_.push_back(std::move(text));
    }
    changed_.notify_all();
    DoRead();
  }

  void DoWrite() {
    if (outbox_.empty()) {
      writing_ = false;
      if (pending_close_) DoClose();
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front().text), [this](error_code ec, std::size_t) {
      outbox_.front().done.set_value(
          ec ? Status(Unexpected(Errorf("websocket write failed: {}", ec.message()))) : Status());
      outbox_.pop_front();
      DoWrite();
    });
  }

  void DoClose() {
    if (close_started_ || !pending_close_) return;
    close_started_ = true;
    ws_.async_close(*pending_close_, [](error_code) {});
  }

  void FailWrites() {
    // Writes still queued can no longer go out.
    while (!writing_ && !outbox_.empty()) {
      outbox_.front().done.set_value(Unexpected(Errorf("websocket closed")));
      outbox_.pop_front();
    }
  }

  ServerCore& core_;
  Connection& conn_;
  websocket::stream<Stream&> ws_;
  UpgradeRequest& upgrade_;
  std::string path_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  CancelRegistration wake_on_cancel_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  Phase phase_ = Phase::kPending;
  std::deque<std::string> inbox_;
  std::string end_reason_;
  std::optional<std::pair<uint16_t, std::string>> peer_close_;
  bool close_requested_ = false;
  bool reading_ = false;

  // I/O thread only.
  beast::flat_buffer buffer_;
  std::deque<Outgoing> outbox_;
  bool writing_ = false;
  bool close_started_ = false;
  std::optional<websocket::close_reason> pending_close_;
};

}  // namespace

template <class Stream>
void RunWebSocket(ServerCore& core, Connection& conn, Stream& stream, UpgradeRequest& upgrade,
                  const Request& request, const WebSocketHandler& handler) {
  Session<Stream> session(core, conn, stream, upgrade, request);
  auto work = net::make_work_guard(conn.ioc);
  std::jthread handler_thread([&] {
    Request req = request;
    req.context = session.context();
    try {
      handler(req, session);
    } catch (...) {
      // A throwing handler still gets its session closed below.
    }
    session.Finish();
    net::post(conn.ioc, [&work] { work.reset(); });
  });
  conn.ioc.run();
  handler_thread.join();
}

template void RunWebSocket<PlainStream>(ServerCore&, Connection&, PlainStream&, UpgradeRequest&,
                                        const Request&, const WebSocketHandler&);
template void RunWebSocket<TlsStream>(ServerCore&, Connection&, TlsStream&, UpgradeRequest&, const Request&,
                                      const WebSocketHandler&);

}  // namespace cvql::fakeservice::internal
