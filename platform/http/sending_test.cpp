// A request whose answer is lost or comes early, against loopback peers:
// a kept connection that breaks after the peer read the request sends a
// statement at most once; one the peer closed while idle costs nothing;
// and an answer while the body goes out ends the sending.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/http.h"
#include "platform/http/raw_test_server.h"
#include "platform/http/tls_test_server.h"

namespace cvql::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::KeepAlive;
using testing::KeepAliveOf;
using testing::RawServer;

// One accepted connection, plain or TLS.
struct Wire {
  int fd;
  SSL* ssl = nullptr;

  ssize_t Recv(char* buf, size_t n) {
    if (ssl == nullptr) return ::recv(fd, buf, n, 0);
    int got = SSL_read(ssl, buf, static_cast<int>(n));
    return got > 0 ? got : -1;
  }
  bool Send(std::string_view data) {
    if (ssl == nullptr) return RawServer::Send(fd, data);
    return SSL_write(ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
  }
  // The head of the next request ("" at its end), and up to `body_bytes`
  // of its body (all of it when its Content-Length is smaller).
  std::string ReadRequest(size_t body_bytes = SIZE_MAX) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n")) {
      if (Recv(&c, 1) != 1) return "";
      head += c;
    }
    size_t length = 0;
    if (size_t at = head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(head.substr(at + 16));
    }
    char buf[16384];
    for (size_t left = std::min(length, body_bytes); left > 0;) {
      ssize_t n = Recv(buf, std::min(left, sizeof buf));
      if (n <= 0) return "";
      left -= static_cast<size_t>(n);
    }
    return head;
  }
  // Sends its end of the stream (close_notify first under TLS) and waits
  // until the client's side took it: a client that looks at the
  // connection after this sees it closed.
  void CloseAndAwaitTheClient() {
    if (ssl != nullptr) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_RDWR);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      tcp_info info{};
      socklen_t len = sizeof info;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_FIN_WAIT1) {
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
};

// "GET /x HTTP/1.1..." -> "GET /x".
std::string RequestLine(const std::string& head) { return head.substr(0, head.find(" HTTP/")); }

// A loopback peer, plain or TLS, that hands each connection and its number
// (1 for the first) to `handle`, and counts the requests it was given.
class Peer {
 public:
  using Handler = std::function<void(Wire&, int conn)>;
  Peer(bool tls, Handler handle) : handle_(std::move(handle)) {
    if (tls) {
      tls_ = std::make_unique<testing::TlsServer>(
          cert_, testing::TlsServerOptions{.serve = [this](SSL* ssl, int fd) {
            // OpenSSL writes without MSG_NOSIGNAL: a client that went
            // first gives this thread an EPIPE, not the process a SIGPIPE.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            Wire w{fd, ssl};
            Run(w);
          }});
    } else {
      raw_ = std::make_unique<RawServer>([this](int fd) {
        Wire w{fd};
        Run(w);
      });
    }
  }
  ~Peer() {
    raw_.reset();
    tls_.reset();
  }

  std::string Url(std::string_view path) const {
    const int port = raw_ ? raw_->port() : tls_->port();
    return std::string(raw_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port) + std::string(path);
  }
  std::shared_ptr<HttpTransport> NewTransport(TransportOptions options = {}) const {
    options.ca_pem = cert_.Pem();
    return std::make_shared<HttpTransport>(std::move(options));
  }

  void Count(const std::string& head) {
    std::lock_guard lock(mu_);
    ++seen_[RequestLine(head)];
  }
  int Seen(const std::string& line) {
    std::lock_guard lock(mu_);
    return seen_[line];
  }
  int Connections() const { return connections_.load(); }

  // Answers every request of the connection with "again".
  void ServeAll(Wire& w) {
    for (std::string head = w.ReadRequest(); !head.empty(); head = w.ReadRequest()) {
      Count(head);
      if (!w.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain")) return;
    }
  }

 private:
  void Run(Wire& w) { handle_(w, ++connections_); }

  Handler handle_;
  const testing::TestCertificate cert_ = testing::MakeCertificate({});
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::map<std::string, int> seen_;
  std::unique_ptr<RawServer> raw_;
  std::unique_ptr<testing::TlsServer> tls_;
};

const char kKeptAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Sends the first request of a case, so that its connection is kept.
void WarmUp(Client& client, const Peer& peer) {
  auto warm = client.Get(Context::Background(), peer.Url("/warm"));
  ASSERT_TRUE(warm) << warm.error().message();
  auto body = warm->body.ReadAll();
  ASSERT_TRUE(body) << body.error().message();
}

class SendingTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearProxyEnvironment(); }
};

// The peer reads the second request of a kept connection whole, then
// breaks the connection without a byte of an answer.
TEST_F(SendingTest, ARequestLostOnAKeptConnectionGoesAgainOnlyWhenHarmless) {
  struct Case {
    std::string method;
    bool reset;         // else a close
    std::string error;  // "" when sent again and answered
  };
  const Case cases[] = {
      {"POST", true, "may have been carried out: Connection reset by peer"},
      {"POST", false, "may have been carried out: the server closed the connection"},
      {"GET", true, ""},
      {"GET", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + (c.reset ? " reset" : " closed"));
    Peer peer(false, [&](Wire& w, int conn) {
      if (conn > 1) return peer.ServeAll(w);
      if (w.ReadRequest().empty() || !w.Send(kKeptAnswer)) return;
      std::string head = w.ReadRequest();
      if (head.empty()) return;
      peer.Count(head);
      if (c.reset) RawServer::Reset(w.fd);
    });
    Client client(peer.NewTransport());
    WarmUp(client, peer);
    if (HasFatalFailure()) return;
    auto req = NewRequest(Context::Background(), c.method, peer.Url("/x"),
                          c.method == "POST" ? "{\"sql\":\"INSERT INTO t VALUES (1);\"}" : "");
    ASSERT_TRUE(req);
    auto resp = client.Do(std::move(*req));
    const std::string line = c.method + " /x";
    if (c.error.empty()) {
      ASSERT_TRUE(resp) << resp.error().message();
      EXPECT_EQ(*resp->body.ReadAll(), "again");
      EXPECT_EQ(peer.Seen(line), 2) << "sent again once";
      EXPECT_EQ(peer.Connections(), 2);
      continue;
    }
    ASSERT_FALSE(resp) << "answered: " << resp->status;
    EXPECT_THAT(
        resp.error().message(),
        HasSubstr("http: the connection closed before any answer came; the request was sent and " + c.error));
    EXPECT_EQ(peer.Seen(line), 1) << "sent once";
    EXPECT_EQ(peer.Connections(), 1);
  }
}

// An answer without "Connection: close", then a close: the next request,
// a statement, goes out once over a new connection.
TEST_F(SendingTest, AConnectionClosedWhileIdleIsNotUsedAgain) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "tcp");
    std::atomic<bool> closed = false;
    Peer peer(tls, [&](Wire& w, int conn) {
      if (conn > 1) return peer.ServeAll(w);
      if (!w.ReadRequest().empty() && w.Send(kKeptAnswer)) w.CloseAndAwaitTheClient();
      closed = true;
      closed.notify_all();
    });
    Client client(peer.NewTransport());
    WarmUp(client, peer);
    if (HasFatalFailure()) return;
    closed.wait(false);
    auto resp = client.Post(Context::Background(), peer.Url("/x"), "application/json", "{}");
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(*resp->body.ReadAll(), "again");
    EXPECT_EQ(peer.Seen("POST /x"), 1);
    EXPECT_EQ(peer.Connections(), 2);
  }
}

// Past the transport's idle limit a kept connection is closed, not used:
// the next request, a statement, goes out once over a new connection.
// Within the limit the connection is used again.
TEST_F(SendingTest, AConnectionIdleTooLongIsNotUsedAgain) {
  struct Case {
    const char* name;
    bool tls;
    std::chrono::milliseconds limit, idle;
    int connections;
  };
  const Case cases[] = {
      {"tcp, within the limit", false, 30s, 0ms, 1},
      {"tcp, past the limit", false, 50ms, 200ms, 2},
      {"tls, past the limit", true, 50ms, 200ms, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> first_closed = false;
    Peer peer(c.tls, [&](Wire& w, int conn) {
      peer.ServeAll(w);
      if (conn == 1) first_closed = true;
    });
    Client client(peer.NewTransport({.idle_conn_timeout = c.limit}));
    WarmUp(client, peer);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(c.idle);
    auto resp = client.Post(Context::Background(), peer.Url("/x"), "application/json", "{}");
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(*resp->body.ReadAll(), "again");
    EXPECT_EQ(peer.Seen("POST /x"), 1);
    EXPECT_EQ(peer.Connections(), c.connections);
    if (c.connections == 1) continue;
    // Closed by the client, while the client still lives.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!first_closed.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(first_closed.load());
  }
}

// This process's end of the connection that the peer holds as
// `server_fd`; -1 when there is none.
int ClientEndOf(int server_fd) {
  sockaddr_in server{}, client{};
  socklen_t len = sizeof server;
  if (::getsockname(server_fd, reinterpret_cast<sockaddr*>(&server), &len) != 0) return -1;
  len = sizeof client;
  if (::getpeername(server_fd, reinterpret_cast<sockaddr*>(&client), &len) != 0) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, remote{};
    len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) {
      continue;
    }
    len = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0) continue;
    if (local.sin_port == client.sin_port && remote.sin_port == server.sin_port) return fd;
  }
  return -1;
}

// Every connection the transport makes, plain or TLS, has TCP keep-alive
// as the options ask, 15 s unless told otherwise.
TEST_F(SendingTest, ConnectionsHaveTcpKeepAlive) {
  struct Case {
    const char* name;
    bool tls;
    std::optional<std::chrono::seconds> option;  // nullopt: the default
    int idle;                                    // 0: off
  };
  const Case cases[] = {
      {"tcp, by default", false, std::nullopt, 15},
      {"tls, by default", true, std::nullopt, 15},
      {"tcp, 3 s", false, 3s, 3},
      {"tcp, off", false, 0s, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> server_fd = -1;
    Peer peer(c.tls, [&](Wire& w, int) {
      server_fd = w.fd;
      peer.ServeAll(w);
    });
    TransportOptions options;
    if (c.option) options.keep_alive = *c.option;
    Client client(peer.NewTransport(options));
    WarmUp(client, peer);  // the connection stays, kept
    if (HasFatalFailure()) return;
    const int fd = ClientEndOf(server_fd.load());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(KeepAliveOf(fd), (KeepAlive{c.idle, c.idle}));
  }
}

// The peer reads the head and a little of a body over its limit, answers
// 413 and reads no more: it holds the connection open, or closes it. The
// client stops sending and gives the answer.
TEST_F(SendingTest, AnAnswerWhileTheBodyGoesOutEndsTheSending) {
  enum class Body { kString, kReader, kChunkedReader };
  struct Case {
    const char* name;
    bool tls;
    Body body;
    bool hold;  // else close after the answer
  };
  const Case cases[] = {
      {"tcp, string, held", false, Body::kString, true},
      {"tcp, reader, closed", false, Body::kReader, false},
      {"tcp, chunked reader, held", false, Body::kChunkedReader, true},
      {"tls, string, closed", true, Body::kString, false},
      {"tls, reader, held", true, Body::kReader, true},
  };
  constexpr size_t kSize = 70 << 20;
  const std::string refusal =
      "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\n"
      "request body too large";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> released = false;
    Peer peer(c.tls, [&](Wire& w, int conn) {
      if (conn > 1) return peer.ServeAll(w);
      std::string head = w.ReadRequest(64 << 10);
      if (head.empty()) return;
      peer.Count(head);
      if (!w.Send(refusal)) return;
      if (!c.hold) return w.CloseAndAwaitTheClient();
      // Bounded, so that a client that keeps writing fails instead of
      // waiting for ever.
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (!released.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
      RawServer::Reset(w.fd);
    });
    struct Release {
      std::atomic<bool>& released;
      ~Release() { released = true; }
    } release{released};
    Client client(peer.NewTransport());
    auto req = NewRequest(Context::Background(), "POST", peer.Url("/v2/statements"));
    ASSERT_TRUE(req);
    size_t pulled = 0;
    if (c.body == Body::kString) {
      req->body.assign(kSize, 'x');
    } else {
      req->content_length = c.body == Body::kReader ? static_cast<int64_t>(kSize) : -1;
      req->body_reader = [&](std::span<char> buf) -> Result<size_t> {
        const size_t n = std::min(buf.size(), kSize - pulled);
        std::fill_n(buf.begin(), n, 'x');
        pulled += n;
        return n;
      };
    }
    const auto start = std::chrono::steady_clock::now();
    auto resp = client.Do(std::move(*req));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, "413 Payload Too Large");
    EXPECT_EQ(*resp->body.ReadAll(), "request body too large");
    EXPECT_LT(took, 20s);
    if (c.body != Body::kString) {
      EXPECT_LT(pulled, kSize) << "the sending went on";
    }

    // The connection is not kept: a request after it opens a new one.
    auto after = client.Get(Context::Background(), peer.Url("/after"));
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(*after->body.ReadAll(), "again");
    EXPECT_EQ(peer.Connections(), 2);
  }
}

// Interim answers that come while the body goes out (a server may send
// 100 Continue unasked), or a success that comes early, do not end the
// sending: the body goes out whole.
TEST_F(SendingTest, InterimOrSuccessAnswersWhileTheBodyGoesOutLetItGoOn) {
  struct Case {
    const char* name;
    std::string early, later, last;  // sent after the head, after a pause, after the body
    int status;
  };
  const Case cases[] = {
      {"interim answers, one in pieces",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 1",
       "03 Early Hints\r\nLink: </a>\r\n\r\n", "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone", 201},
      {"a success", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone", "", "", 200},
  };
  constexpr size_t kSize = 8 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<size_t> received = SIZE_MAX;
    Peer peer(false, [&](Wire& w, int) {
      size_t got = 0;
      if (!w.ReadRequest(0).empty() && w.Send(c.early)) {
        // A pause while the client's buffers fill, so that the rest of an
        // interim head comes while it sends.
        std::this_thread::sleep_for(50ms);
        char buf[16384];
        const bool sent = w.Send(c.later);
        while (sent && got < kSize) {
          ssize_t n = w.Recv(buf, std::min(sizeof buf, kSize - got));
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        if (got == kSize) w.Send(c.last);
      }
      received = got;
      received.notify_all();
    });
    Client client(peer.NewTransport());
    auto resp =
        client.Post(Context::Background(), peer.Url("/upload"), "text/plain", std::string(kSize, 'x'));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status_code, c.status);
    EXPECT_EQ(*resp->body.ReadAll(), "done");
    received.wait(SIZE_MAX);
    EXPECT_EQ(received.load(), kSize);
  }
}

}  // namespace
}  // namespace cvql::http
