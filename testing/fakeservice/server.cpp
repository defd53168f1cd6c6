/*
 * Runs the loopback-only fake server. Start checks the host, builds a TLS context from a fresh
 * self-signed certificate when asked, binds the acceptor and starts an accept thread. That thread
 * gives each socket its own jthread running ServeConnection. The slots live in conns under
 * conns_mu and are reaped once their done flag is set. Stop wakes the acceptor, shuts the
 * connections, cancels the base context and joins every thread. Registration, middleware and
 * record calls are forwarded to the router, middleware list and recorder held in ServerCore.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>

#include "testing/fakeservice/certificate.h"
#include "testing/fakeservice/core.h"

namespace cvql::fakeservice {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

}  // namespace

namespace internal {

// The list is copied under the lock and run outside it, so a middleware may call Use without
// deadlocking. The first answer, in registration order, ends the loop. nullopt means none
// answered.
std::optional<Response> ServerCore::RunMiddlewares(const Request& request) {
  std::vector<Middleware> copy;
  {
    std::lock_guard lock(middleware_mu);
    copy = middlewares;
  }
  for (const Middleware& m : copy) {
    if (auto answer = m(request)) return answer;
  }
  return std::nullopt;
}

}  // namespace internal

struct Server::Impl : internal::ServerCore {
  struct Slot {
    std::shared_ptr<internal::Connection> conn;
    // Shared by the slot and the connection thread, which sets it once ServeConnection returns.
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  void AcceptLoop();
  // Joins the threads of finished connections; call with conns_mu held.
  void ReapLocked();

  std::string certificate_pem;
  net::io_context accept_ioc{1};
  std::optional<tcp::acceptor> acceptor;
  std::string url_host;
  uint16_t port = 0;
  std::jthread accept_thread;

  std::mutex state_mu;  // Start/Stop
  bool started = false;
  bool stopped = false;
  std::atomic<bool> stopping = false;

  mutable std::mutex conns_mu;
  std::map<uint64_t, Slot> conns;
  uint64_t next_connection = 1;
};

// Only threads that have flagged done are joined, so each join returns promptly.
void Server::Impl::ReapLocked() {
  for (auto it = conns.begin(); it != conns.end();) {
    if (it->second.done->load()) {
      it->second.thread.join();
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::Impl::AcceptLoop() {
  while (!stopping) {
    uint64_t id;
    {
      std::lock_guard lock(conns_mu);
      // The id is taken before accept, so a failed accept uses up one: ids stay unique but can
      // skip values.
      id = next_connection++;
    }
    auto conn = std::make_shared<internal::Connection>(id);
    boost::system::error_code ec;
    acceptor->accept(conn->socket, ec);
    // Stop sets stopping before it shuts the socket, so an accept it woke ends here and the fresh
    // conn is dropped.
    if (stopping) return;
    if (ec) {
      // Out of descriptors or an aborted handshake: try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    conn->Accepted();
    // A failure to set no_delay lands in ec and is ignored.
    conn->socket.set_option(tcp::no_delay(true), ec);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(conns_mu);
    // Reaping runs only when a connection arrives, so finished slots stay until then.
    // OpenConnections therefore counts done flags rather than map entries.
    ReapLocked();
    Slot& slot = conns[id];
    slot.conn = conn;
    slot.done = done;
    // The lambda holds conn and done by shared_ptr, so both outlive the slot being erased or
    // swapped out by Stop.
    slot.thread = std::jthread([this, conn, done] {
      internal::ServeConnection(*this, *conn);
      done->store(true);
    });
  }
}

Server::Server(Options options) : impl_(std::make_shared<Impl>()) { impl_->options = std::move(options); }

// Stopping first joins every thread that uses impl_ before it is destroyed.
Server::~Server() { Stop(); }

void Server::Handle(std::string method, std::string pattern, Handler handler) {
  impl_->router.Add(std::move(method), pattern, std::move(handler), false);
}

void Server::HandleStream(std::string method, std::string pattern, StreamHandler handler) {
  impl_->router.Add(std::move(method), pattern, std::move(handler), false);
}

void Server::HandleWebSocket(std::string pattern, WebSocketHandler handler) {
  // Registered with method "", which accepts any method.
  impl_->router.Add("", pattern, std::move(handler), true);
}

void Server::Use(Middleware middleware) {
  std::lock_guard lock(impl_->middleware_mu);
  impl_->middlewares.push_back(std::move(middleware));
}

// state_mu is held throughout. A failure leaves started false. After a Stop, started stays true,
// so Start is refused.
Status Server::Start() {
  Impl& s = *impl_;
  std::lock_guard lock(s.state_mu);
  if (s.started) return Unexpected(Errorf("fake service: already started"));

  // Only the exact name "localhost" is mapped. Any other name fails make_address and gets the
  // loopback error.
  std::string host = s.options.host == "localhost" ? "127.0.0.1" : s.options.host;
  boost::system::error_code ec;
  net::ip::address address = net::ip::make_address(host, ec);
  if (ec || !address.is_loopback()) {
    return Unexpected(
        Errorf("fake service: refusing to listen on {:?}: loopback addresses only", s.options.host));
  }
  // IPv6 is bracketed for URLs: "::1" becomes "[::1]".
  s.url_host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();

  if (s.options.tls) {
    CVQL_ASSIGN_OR_RETURN(internal::Certificate cert, internal::MakeSelfSignedCertificate());
    try {
      auto ctx = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
      ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                       net::ssl::context::no_tlsv1_1);
      ctx->use_certificate_chain(net::buffer(cert.certificate_pem));
      ctx->use_private_key(net::buffer(cert.private_key_pem), net::ssl::context::pem);
      s.tls = std::move(ctx);
    } catch (const std::exception& e) {
      return Unexpected(Errorf("fake service: TLS set-up: {}", e.what()));
    }
    // Kept so that CertificatePem can hand clients the certificate to trust.
    s.certificate_pem = std::move(cert.certificate_pem);
  }

  tcp::endpoint endpoint(address, s.options.port);
  s.acceptor.emplace(s.accept_ioc);
  s.acceptor->open(endpoint.protocol(), ec);
  // Each step runs only if the last one succeeded. A port that another live listener holds still
  // fails, which the busy-port test expects.
  if (!ec) s.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor->bind(endpoint, ec);
  if (!ec) s.acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    s.acceptor.reset();
    return Unexpected(
        Errorf("fake service: cannot listen on {}:{}: {}", s.url_host, s.options.port, ec.message()));
  }
  // Read back from the socket so that port() and BaseUrl report the bound port even when
  // options.port leaves the choice to the system.
  s.port = s.acceptor->local_endpoint().port();

  auto [ctx, cancel] = WithCancel(Context::Background());
  s.base_context = ctx;
  s.cancel_all = cancel;
  CVQL_RETURN_IF_ERROR(s.watcher.Start());
  // Set only after every step has succeeded, just before the accept thread starts.
  s.started = true;
  s.accept_thread = std::jthread([&s] { s.AcceptLoop(); });
  return {};
}

// Does nothing unless started and not yet stopped, so a second call, or a call on a server that
// never started, returns at once.
void Server::Stop() {
  Impl& s = *impl_;
  std::lock_guard lock(s.state_mu);
  if (!s.started || s.stopped) return;
  s.stopped = true;
  s.stopping = true;

  // Shutting a listening socket down wakes a blocked accept on Linux.
  ::shutdown(s.acceptor->native_handle(), SHUT_RDWR);
  // Joined before close, so the accept thread never touches a closed acceptor.
  s.accept_thread.join();
  boost::system::error_code ec;
  s.acceptor->close(ec);

  // Sockets first, contexts second: a handler woken by the cancel must find
  // its connection gone, so that nothing is answered after Stop began.
  std::map<uint64_t, Impl::Slot> conns;
  {
    std::lock_guard conns_lock(s.conns_mu);
    // The accept thread has already ended, so no slot can be added after this swap. The threads
    // are joined after conns_mu is released.
    for (auto& [id, slot] : s.conns) slot.conn->Shutdown();
    conns.swap(s.conns);
  }
  s.cancel_all();
  for (auto& [id, slot] : conns) slot.thread.join();
  // The watcher stops last, after every connection thread has ended.
  s.watcher.Stop();
}

// 0 until Start succeeds.
uint16_t Server::port() const { return impl_->port; }

std::string Server::BaseUrl() const {
  return fmt::format("{}://{}:{}", impl_->options.tls ? "https" : "http", impl_->url_host, impl_->port);
}

std::string Server::WebSocketBaseUrl() const {
  return fmt::format("{}://{}:{}", impl_->options.tls ? "wss" : "ws", impl_->url_host, impl_->port);
}

const std::string& Server::CertificatePem() const { return impl_->certificate_pem; }

std::vector<Request> Server::Requests() const { return impl_->recorder.Requests(); }

// Compares the decoded path without its query, so "/v2/things/t%201" is found as "/v2/things/t 1".
std::vector<Request> Server::RequestsTo(std::string_view path) const {
  std::vector<Request> out;
  for (Request& r : impl_->recorder.Requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::vector<WebSocketFrame> Server::WebSocketFrames() const { return impl_->recorder.Frames(); }

void Server::ClearRecord() { impl_->recorder.Clear(); }

std::optional<Request> Server::WaitForRequest(std::function<bool(const Request&)> pred,
                                              std::chrono::steady_clock::duration timeout) const {
  return impl_->recorder.WaitForRequest(pred, timeout);
}

bool Server::WaitForRequestCount(std::size_t count, std::chrono::steady_clock::duration timeout) const {
  return impl_->recorder.WaitForRequestCount(count, timeout);
}

bool Server::WaitForFrameCount(std::size_t count, std::chrono::steady_clock::duration timeout) const {
  return impl_->recorder.WaitForFrameCount(count, timeout);
}

// Counts slots whose thread has not finished. After Stop the map is empty, so the count is 0.
std::size_t Server::OpenConnections() const {
  std::lock_guard lock(impl_->conns_mu);
  std::size_t open = 0;
  for (const auto& [id, slot] : impl_->conns) {
    if (!slot.done->load()) ++open;
  }
  return open;
}

}  // namespace cvql::fakeservice
