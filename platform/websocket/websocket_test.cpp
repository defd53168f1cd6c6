// The WebSocket client against the stand-in service over loopback sockets.
#include "platform/websocket/websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/raw_test_server.h"
#include "platform/http/tls_test_server.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::websocket {
namespace {

using http::testing::ClearProxyEnvironment;

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = ::cvql::fakeservice;
using namespace std::chrono_literals;

// A listening socket whose connections the kernel accepts and nobody
// ever answers.
class SilentListener {
 public:
  // Binding port 0 lets the kernel pick a free loopback port, which getsockname then reads back.
  // The backlog of 8 lets the kernel complete TCP connects with no accept call, so a client's
  // connect succeeds and its next step (TLS or the upgrade) waits with no answer.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  // The same silent port serves both schemes. With "ws" the client waits for the upgrade's answer,
  // and with "wss" it waits for the TLS handshake, so one listener covers both openings.
  std::string Url(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/stream";
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Lengths at the edges of the frame header's three forms, among many small
// frames.
std::vector<std::string> BurstFrames() {
  std::vector<std::string> frames;
  // These sizes straddle the payload-length forms. 0 to 125 fit the 7-bit field, 126 to 65535 take
  // the 16-bit extension, and 65536 and 70001 take the 64-bit one. 0 also checks an empty message.
  for (size_t size : {0, 1, 125, 126, 127, 65535, 65536, 70001}) frames.push_back(std::string(size, 'a'));
  // 3000 small rows, {"row":0} through {"row":2999}, so that many messages reach the client in one
  // read and ReadMessages has to split them.
  for (int i = 0; i < 3000; ++i) frames.push_back("{\"row\":" + std::to_string(i) + "}");
  return frames;
}

class WebSocketTest : public ::testing::Test {
 protected:
  // The proxy variables are cleared first so that Dial goes straight to the loopback server
  // whatever the test runner's environment holds.
  void SetUp() override {
    ClearProxyEnvironment();
    // The query parameter chooses the server's behaviour. A request with none of refuse, silent,
    // burst or big falls through to the echo loop at the end.
    server_.HandleWebSocket("/stream", [](const fs::Request& r, fs::WebSocketSession& s) {
      if (r.Query("refuse")) {
        (void)s.Refuse(fs::Response::Text(401, "token expired"));
        return;
      }
      (void)s.Accept();
      // Accepts the upgrade and then sends nothing until the session's context ends. Reads on this
      // connection block until they are cancelled or closed.
      if (r.Query("silent")) {
        s.context().WaitDone();
        return;
      }
      if (r.Query("burst")) {
        // Frames of every length encoding, back to back, then a normal close.
        (void)s.WriteFrames(BurstFrames());
        (void)s.Close(1000, "burst done");
        return;
      }
      // One 4096-byte message: above the 1024-byte limit of one dial in
      // PeerCloseAndOversizedMessagesEndReads and below the default limit of another.
      if (r.Query("big")) {
        (void)s.Write(std::string(4096, 'x'));
        s.context().WaitDone();
        return;
      }
      // Echo JSON frames, each wrapped, until the client goes away; "bye"
      // closes the session from the server side.
      while (auto text = s.Read()) {
        // The newline is part of the match because the test sends "bye\n" through WriteText, which
        // sends it unchanged. The close code 1000 and the reason "done here" are what the
        // peer-close test expects in the read's error.
        if (*text == "bye\n") {
          (void)s.Close(1000, "done here");
          return;
        }
        (void)s.Write("{\"echo\":" + *text + "}");
      }
    });
    // A fatal failure in SetUp stops the test body from running, so no test dials a server that
    // failed to start.
    ASSERT_TRUE(server_.Start());
  }
  // The query is appended as given, so callers include the leading "?".
  std::string Url(std::string_view query = "") const {
    return server_.WebSocketBaseUrl() + "/stream" + std::string(query);
  }

  fs::Server server_;
  // Never cancelled. Tests that need a cancel derive their own context from it with WithCancel.
  Context ctx_ = Context::Background();
};

TEST_F(WebSocketTest, ExchangesJsonFramesWithHeaders) {
  http::Header headers;
  headers.Set("cv-session-id", "sess-1");
  auto ws = Dial(ctx_, Url("?x=1"), headers, DialOptions{});
  ASSERT_TRUE(ws) << ws.error().message();
  // The token's <, > and & must come back unchanged in the echo, so the JSON must pass through the
  // write and the read unaltered.
  nlohmann::json auth = {{"type", "auth"}, {"accessToken", "t<o>&k"}, {"sessionId", "sess-1"}};
  ASSERT_TRUE((*ws)->WriteJSON(ctx_, auth));
  auto reply = (*ws)->ReadJSON(ctx_);
  ASSERT_TRUE(reply) << reply.error().message();
  // The server embeds the received text, JSON plus newline, as the value of "echo". That result is
  // still valid JSON, so reply["echo"] parses back equal to `auth`.
  EXPECT_EQ((*reply)["echo"], auth);
  for (int i = 0; i < 3; ++i) {
    // Bare digits are valid JSON, so the echo of "0" is {"echo":0}, which ReadText returns as raw
    // text.
    ASSERT_TRUE((*ws)->WriteText(ctx_, std::to_string(i)));
    auto text = (*ws)->ReadText(ctx_);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\"echo\":" + std::to_string(i) + "}");
  }

  // The first frame the server recorded is the auth message. This checks that WriteJSON sends the
  // compact dump and its newline as a single message.
  auto frames = server_.WebSocketFrames();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0].text, auth.dump() + "\n");  // one message, JSON and a newline
  // The upgrade is the only request to /stream. Its header and query show that the extra headers
  // and the URL's query reached the server.
  auto upgrade = server_.RequestsTo("/stream");
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_EQ(upgrade[0].headers.Value("cv-session-id"), "sess-1");
  EXPECT_EQ(upgrade[0].Query("x"), "1");
}

// This process's one connection to `port` on loopback, as the client holds
// it; -1 when there is none.
int ClientSocketTo(uint16_t port) {
  // Walks this process's open descriptors. Those that are not sockets, or whose peer is not IPv4,
  // fail the getpeername check and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in remote{};
    socklen_t len = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0 || remote.sin_family != AF_INET) {
      continue;
    }
    // Only the client's socket has the server's port as its peer; the server's accepted socket
    // sees the client's ephemeral port. The match assumes one open connection to `port`, which is
    // why each case closes its connection.
    if (ntohs(remote.sin_port) == port) return fd;
  }
  return -1;
}

// A stream can wait a long time for its next row: its connection has TCP
// keep-alive, so that a link a NAT forgot ends with an error.
TEST_F(WebSocketTest, TheConnectionHasTcpKeepAlive) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> option;  // nullopt: the default
    // The test expects both fields of KeepAlive to equal this number of seconds.
    int idle;                                    // 0: off
  };
  // The cases are the default of 15 s, an explicit 4 s, and 0 s, which turns keep-alive off so
  // that both fields read 0.
  const Case cases[] = {
      {"by default", std::nullopt, 15},
      {"4 s", 4s, 4},
      {"off", 0s, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialOptions options;
    if (c.option) options.keep_alive = *c.option;
    // The silent server keeps the connection open and idle while its descriptor is inspected.
    auto ws = Dial(ctx_, Url("?silent=1"), http::Header{}, options);
    ASSERT_TRUE(ws) << ws.error().message();
    const int fd = ClientSocketTo(server_.port());
    ASSERT_GE(fd, 0);
    // KeepAliveOf reads the settings from the client's descriptor, so this checks what Dial
    // applied to the socket itself.
    EXPECT_EQ(http::testing::KeepAliveOf(fd), (http::testing::KeepAlive{c.idle, c.idle}));
    (void)(*ws)->Close();
  }
}

TEST_F(WebSocketTest, PeerCloseAndOversizedMessagesEndReads) {
  auto ws = Dial(ctx_, Url(), {}, DialOptions{});
  ASSERT_TRUE(ws);
  // "bye\n" makes the echo handler close with 1000 "done here". The read then ends with an error
  // that names the code and the reason.
  ASSERT_TRUE((*ws)->WriteText(ctx_, "bye\n"));
  auto closed = (*ws)->ReadText(ctx_);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "websocket: close 1000: done here");

  DialOptions small;
  // 1024 is below the 4096-byte message the "big" handler sends, so the first read must fail with
  // a message that names the limit.
  small.max_message_size = 1024;
  auto big = Dial(ctx_, Url("?big=1"), {}, small);
  ASSERT_TRUE(big);
  auto too_big = (*big)->ReadText(ctx_);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "websocket: message larger than 1024 bytes");
  // The default limit takes it.
  auto fine = Dial(ctx_, Url("?big=1"), {}, DialOptions{});
  ASSERT_TRUE(fine);
  auto got = (*fine)->ReadText(ctx_);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 4096u);
}

TEST_F(WebSocketTest, BatchedFramesArriveWholeAndInOrder) {
  auto ws = Dial(ctx_, Url("?burst=1"), {}, DialOptions{});
  ASSERT_TRUE(ws);
  std::vector<std::string> got;
  Messages batch;
  Status end;
  // Each ReadMessages call appends at least one message. The loop ends on the first error, which
  // must be the server's normal close and must come only after every frame arrived.
  for (;;) {
    // clear() keeps the capacity, so the buffers grow once and are reused, and indices start at 0
    // in every batch.
    batch.clear();
    end = (*ws)->ReadMessages(ctx_, batch);
    if (!end) break;
    ASSERT_FALSE(batch.empty());
    for (size_t i = 0; i < batch.size(); ++i) got.emplace_back(batch[i]);
  }
  EXPECT_EQ(end.error().message(), "websocket: close 1000: burst done");
  // Equality with BurstFrames checks the order and each message whole, the empty frame and the
  // 70001-byte one included.
  EXPECT_EQ(got, BurstFrames());
}

TEST_F(WebSocketTest, RefusedUpgradeCarriesStatusAndBody) {
  auto ws = Dial(ctx_, Url("?refuse=1"), {}, DialOptions{});
  ASSERT_FALSE(ws);
  // The refusal's details travel as a HandshakeResponse attached to the error. The message itself
  // names only the status.
  const HandshakeResponse* refusal = As<HandshakeResponse>(ws.error());
  ASSERT_NE(refusal, nullptr) << ws.error().message();
  EXPECT_EQ(refusal->status_code, 401);
  EXPECT_EQ(refusal->body, "token expired");
  EXPECT_EQ(ws.error().message(), "websocket: bad handshake (status 401)");
}

TEST_F(WebSocketTest, CancelOrCloseEndsABlockedRead) {
  // Cancelled context: the read returns with the context's error and the
  // connection is closed.
  {
    auto ws = Dial(ctx_, Url("?silent=1"), {}, DialOptions{});
    ASSERT_TRUE(ws);
    // Only the derived ctx is cancelled. ctx_ stays live, so the later calls on ctx_ show that the
    // connection itself was closed.
    auto [ctx, cancel] = WithCancel(ctx_);
    std::jthread canceller([cancel = cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = (*ws)->ReadText(ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCanceled()));
    // Reads have no time-out of their own, so returning well under 5 s shows that the cancel woke
    // the read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // After the cancel, the connection is closed. Later calls with a live context get ErrClosed,
    // not ErrCanceled.
    EXPECT_TRUE(Is((*ws)->ReadText(ctx_).error(), ErrClosed()));
    EXPECT_TRUE(Is((*ws)->WriteText(ctx_, "x").error(), ErrClosed()));
  }
  // Close() from another thread, the way a consumer stops a reader thread.
  {
    auto ws = Dial(ctx_, Url("?silent=1"), {}, DialOptions{});
    ASSERT_TRUE(ws);
    std::promise<Result<std::string>> got;
    // ReadText blocks on the silent connection. The promise hands its result back to the test
    // thread.
    std::jthread reader([&] { got.set_value((*ws)->ReadText(ctx_)); });
    // The pause gives the reader time to block before Close. If Close came first, the read would
    // still end with ErrClosed, since every operation after Close() does.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE((*ws)->Close());
    ASSERT_TRUE((*ws)->Close());  // idempotent
    auto fut = got.get_future();
    // The 5 s bound shows that Close woke the blocked reader instead of it waiting for data that
    // never comes.
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    auto r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrClosed()));
  }
}

TEST(WebSocketDialTest, HandshakeLimitAndCancelAgainstASilentServer) {
  ClearProxyEnvironment();
  SilentListener silent;
  for (const char* scheme : {"ws", "wss"}) {
    SCOPED_TRACE(scheme);
    DialOptions opts;
    // 200 ms bounds connect, TLS and upgrade together. The silent listener stalls TLS for wss and
    // the upgrade for ws, so both end with ErrHandshakeTimeout, and not before 200 ms has elapsed.
    opts.handshake_timeout = 200ms;
    auto start = std::chrono::steady_clock::now();
    auto ws = Dial(Context::Background(), silent.Url(scheme), {}, opts);
    ASSERT_FALSE(ws);
    EXPECT_TRUE(Is(ws.error(), ErrHandshakeTimeout())) << ws.error().message();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  }
  // The caller's context ends the opening too, with its own error.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  // The default 45 s bound leaves the 100 ms cancel as the only thing that can end this dial soon,
  // and the error must be the context's, not the time-out.
  auto ws = Dial(ctx, silent.Url("ws"), {}, DialOptions{});
  ASSERT_FALSE(ws);
  EXPECT_TRUE(Is(ws.error(), ErrCanceled())) << ws.error().message();
}

// A cancel from another thread at moments spread over the opening, from
// before the connection exists to the wait for the upgrade's answer: each
// one ends the dial with the context's error.
TEST(WebSocketDialTest, ACancelAtAnyMomentEndsTheDial) {
  ClearProxyEnvironment();
  SilentListener silent;
  DialOptions opts;
  opts.handshake_timeout = 10s;  // what a cancel that is lost costs
  // 300 dials with the delay cycling through 0 to 149 µs, each delay used twice, so the cancel
  // lands at many points between before the connect and during the wait for the upgrade's answer.
  for (int i = 0; i < 300; ++i) {
    const auto delay = std::chrono::microseconds(i % 150);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread canceller([delay, cancel = cancel] {
      std::this_thread::sleep_for(delay);
      cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto ws = Dial(ctx, silent.Url("ws"), {}, opts);
    ASSERT_FALSE(ws);
    EXPECT_TRUE(Is(ws.error(), ErrCanceled())) << delay.count() << " us: " << ws.error().message();
    // A dial that missed its cancel would run to the 10 s handshake bound. 3 s separates a cancel
    // that was honoured from one that was lost.
    ASSERT_LT(std::chrono::steady_clock::now() - start, 3s) << "cancelled " << delay.count() << " us in";
  }
}

TEST(WebSocketDialTest, BadUrlsAndRefusedConnections) {
  ClearProxyEnvironment();
  // Both URLs are rejected before any connection: an unsupported scheme, and a ws URL with an
  // empty host.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1/x", "websocket: unsupported scheme \"http\""},
      {"ws:///nohost", "websocket: no host in \"ws:///nohost\""},
  };
  for (const auto& [url, text] : cases) {
    auto ws = Dial(Context::Background(), url, {}, DialOptions{});
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().message(), text);
  }
  fs::Server gone;
  ASSERT_TRUE(gone.Start());
  std::string url = gone.WebSocketBaseUrl() + "/stream";
  // The port was live a moment ago and its server is now stopped. The dial fails at connect, and
  // the error starts with "websocket: dial" and the URL.
  gone.Stop();
  auto ws = Dial(Context::Background(), url, {}, DialOptions{});
  ASSERT_FALSE(ws);
  EXPECT_THAT(ws.error().message(), HasSubstr("websocket: dial " + url));
}

// What a user reads when a dial fails is the failure itself, not where in
// the libraries it was noticed.
TEST(WebSocketDialTest, FailuresReadWithoutLibraryLocations) {
  ClearProxyEnvironment();
  struct Case {
    std::string answer;
    bool through_proxy;
    std::string text;
  };
  // In the expected texts, {} is replaced by the URL through fmt::runtime. The cases are a 101
  // with a wrong Sec-WebSocket-Accept, no answer at all so the stream ends, and a proxy that
  // answers CONNECT with 407.
  const Case cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: wrong\r\n\r\n",
       false, "websocket: dial {}: The WebSocket handshake Sec-WebSocket-Accept field is invalid"},
      {"", false, "websocket: dial {}: end of stream"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", true,
       "websocket: dial {}: proxy refused CONNECT: 407 Proxy Authentication Required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The handler sends the case's answer once it has read a request head. With an empty answer it
    // sends nothing, and the connection ends when the handler returns.
    http::testing::RawServer server([&](int fd) {
      if (!http::testing::RawServer::ReadHead(fd).empty()) http::testing::RawServer::Send(fd, c.answer);
    });
    std::string url = server.Url("ws", "/stream");
    if (c.through_proxy) {
      // With https_proxy pointing at the raw server, a wss URL on a .invalid host can only reach
      // that server, through CONNECT.
      setenv("https_proxy", server.Url("http").c_str(), 1);
      url = "wss://service.invalid/stream";
    }
    auto ws = Dial(Context::Background(), url, {}, DialOptions{});
    // The variables are cleared before the assertions, so a failing case does not leave a proxy
    // set for the next case or test.
    ClearProxyEnvironment();
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().message(), fmt::format(fmt::runtime(c.text), url));
    // The message must not carry library source locations such as ".hpp" file names.
    EXPECT_THAT(ws.error().message(), Not(HasSubstr(".hpp"))) << "no source locations";
  }
}

TEST(WebSocketDialTest, UpgradeFieldsThatWouldSplitTheRequestAreRefused) {
  ClearProxyEnvironment();
  std::atomic<int> connections = 0;
  http::testing::RawServer server([&](int fd) {
    // Counts the connections that arrive. Zero at the end shows that each bad field is rejected
    // before any connect.
    ++connections;
    http::testing::RawServer::ReadHead(fd);
  });
  // The cases are a CRLF, a bare LF and a NUL in the value, a space in the name, and a CRLF in the
  // name: each one could end or split the request line by line.
  const std::pair<std::string, std::string> cases[] = {
      {"cv-session-id", "sid\r\nX-Injected: 1"},  {"cv-session-id", "sid\nX-Injected: 1"},
      {"cv-session-id", std::string("sid\0", 4)}, {"cv session id", "sid"},
      {"cv-session-id\r\nX-Injected", "1"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    http::Header headers;
    headers.Add(name, value);
    auto ws = Dial(Context::Background(), server.Url("ws", "/stream"), headers, DialOptions{});
    ASSERT_FALSE(ws);
    EXPECT_THAT(ws.error().message(), HasSubstr("websocket: invalid header field"));
    // The error must not repeat the rejected value: "sid" appears only in the values.
    EXPECT_THAT(ws.error().message(), Not(HasSubstr("sid")));
  }
  EXPECT_EQ(connections.load(), 0) << "nothing was sent";
}

// Beast reads the answer to the upgrade itself; whatever it holds, the dial
// ends with an error instead of ending the process.
TEST(WebSocketDialTest, HostileAnswersToTheUpgradeEndTheDial) {
  ClearProxyEnvironment();
  // 70,000 bytes is above the 61440-byte bound that the body and trailer errors name.
  const std::string big(70 * 1000, 'v');
  struct Case {
    std::string name;
    std::string answer;
    std::string error;
  };
  // The 101 case carries its large field in the head, which Beast rejects with "header limit". The
  // 401 cases have a head within bounds and overrun while the body is read: the chunked trailer,
  // the chunk extension, and a 1 MiB body delimited only by the connection's end.
  const Case cases[] = {
      {"field of 70 KB", "HTTP/1.1 101 Switching Protocols\r\nX-Big: " + big + "\r\n\r\n", "header limit"},
      {"trailer of 70 KB",
       "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\nX-Big: " + big +
           "\r\n\r\n",
       "answer to the upgrade larger than 61440 bytes"},
      {"chunk extension of 70 KB",
       "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n2;x=" + big + "\r\nno\r\n0\r\n\r\n",
       "answer to the upgrade larger than 61440 bytes"},
      {"endless body", "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n" + std::string(1 << 20, 'x'),
       "answer to the upgrade larger than 61440 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::testing::RawServer server([&](int fd) {
      if (!http::testing::RawServer::ReadHead(fd).empty()) http::testing::RawServer::Send(fd, c.answer);
    });
    auto ws = Dial(Context::Background(), server.Url("ws", "/stream"), {}, DialOptions{});
    ASSERT_FALSE(ws);
    EXPECT_THAT(ws.error().message(), HasSubstr(c.error));
  }
  // A refusal within the bound still carries its answer.
  http::testing::RawServer refusing([&](int fd) {
    if (http::testing::RawServer::ReadHead(fd).empty()) return;
    http::testing::RawServer::Send(
        fd,
        "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nexpired\r\n0\r\nX-T: 1\r\n\r\n");
  });
  auto ws = Dial(Context::Background(), refusing.Url("ws", "/stream"), {}, DialOptions{});
  ASSERT_FALSE(ws);
  const HandshakeResponse* refusal = As<HandshakeResponse>(ws.error());
  ASSERT_NE(refusal, nullptr) << ws.error().message();
  EXPECT_EQ(refusal->body, "expired");
}

// The server's end of one connection, plain or TLS, written by hand so
// that it can do what no library server does.
struct Wire {
  // send is true when every byte was written. recv returns the count read, or 0 or less at the
  // end. Together they let one server routine run over a plain socket or a TLS session.
  std::function<bool(std::string_view)> send;
  std::function<ssize_t(char*, size_t)> recv;
};

Wire PlainWire(int fd) {
  return {[fd](std::string_view data) { return http::testing::RawServer::Send(fd, data); },
          [fd](char* buf, size_t n) { return ::recv(fd, buf, n, 0); }};
}

Wire TlsWire(SSL* ssl) {
  return {[ssl](std::string_view data) {
            // A partial write counts as failure, so send is true only when the whole frame went
            // out.
            return SSL_write(ssl, data.data(), static_cast<int>(data.size())) ==
                   static_cast<int>(data.size());
          },
          [ssl](char* buf, size_t n) -> ssize_t { return SSL_read(ssl, buf, static_cast<int>(n)); }};
}

bool AcceptUpgrade(const Wire& wire) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && wire.recv(&c, 1) == 1) head += c;
  // Case-insensitive, because header names are, and the value runs up to the CR.
  static const std::regex kKey("\r\nsec-websocket-key: *([^\r]+)\r\n", std::regex::icase);
  std::smatch key;
  // With no key the upgrade is not answered, and the caller sends no frames.
  if (!std::regex_search(head, key, kKey)) return false;
  // The accept value is the base64 of the SHA-1 of the key followed by the protocol's fixed
  // suffix, so the client's check of Sec-WebSocket-Accept passes.
  const std::string salted = key[1].str() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(salted.data()), salted.size(), digest);
  // Base64 of the 20-byte digest is 4 * ((20 + 2) / 3) = 28 characters, plus the NUL that
  // EVP_EncodeBlock writes, which the char* use below relies on.
  unsigned char accept[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
  return wire.send(
      std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
      "Sec-WebSocket-Accept: " + reinterpret_cast<const char*>(accept) + "\r\n\r\n");
}

// An unmasked frame from the server, FIN set, payload below 126 bytes.
std::string ServerFrame(unsigned char first, std::string_view payload) {
  // The first byte holds FIN, the reserved bits and the opcode as given: 0x81 is a text frame,
  // 0x88 a close, and 0xc1 a text frame with a reserved bit set. The second byte is the length
  // with the mask bit clear, which is valid only below 126.
  return std::string{static_cast<char>(first), static_cast<char>(payload.size())} + std::string(payload);
}

std::string CloseFrame(uint16_t code, std::string_view reason) {
  // A close payload is the code as two big-endian bytes followed by the reason. For example, 1000
  // becomes 0x03 0xE8.
  return ServerFrame(
      0x88, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + std::string(reason));
}

// A server that closes, or breaks the protocol, and then neither finishes
// the closing handshake nor ends the connection: the client still answers
// with its own close, gives up after the close bound, and the read ends
// with what caused it. The server's close reason is shown whole, escaped,
// on one line.
TEST(WebSocketDialTest, AServerSilentAfterItsCloseOrAFaultEndsTheReadWithTheCause) {
  ClearProxyEnvironment();
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string frames;
    std::string error;
  };
  // The s suffix keeps the embedded NUL in the reason. The expected text shows the newline, the
  // NUL and U+202E escaped, and an empty reason gives "close 1001" with no colon.
  const Case cases[] = {
      {"close", CloseFrame(1000, "going"), "websocket: close 1000: going"},
      {"close with controls in its reason", CloseFrame(1011, "bad\nFAKE: ok\0\u202e!"s),
       "websocket: close 1011: bad\\nFAKE: ok\\x00\\u202e!"},
      {"close after a row", ServerFrame(0x81, "row") + CloseFrame(1001, ""), "websocket: close 1001"},
      {"reserved bit", ServerFrame(0xc1, "a"), "The WebSocket frame contained illegal reserved bits"},
      {"text that is not UTF-8", ServerFrame(0x81, "\xc3\x28"),
       "The WebSocket frame payload was not valid utf8"},
  };
  const http::testing::TestCertificate cert = http::testing::MakeCertificate({});
  // Every case runs over plain TCP and over TLS, since a close or a protocol error can arrive
  // through either stream.
  for (const bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (tls ? " over TLS" : ""));
      std::promise<bool> client_closed;
      // Reads what the client sends until it ends the connection, answering
      // nothing.
      auto serve = [&](const Wire& wire) {
        if (!AcceptUpgrade(wire) || !wire.send(c.frames)) return;
        std::string got;
        char buf[512];
        // The server answers nothing and reads until the client ends the connection, which happens
        // only after the client's 100 ms close bound.
        for (ssize_t n; (n = wire.recv(buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        // The low four bits of the first byte are the opcode, and 0x8 is close. So the first thing
        // the client sent after the upgrade must be its own close frame.
        client_closed.set_value(!got.empty() && (got[0] & 0x0f) == 0x8);
      };
      std::optional<http::testing::RawServer> plain;
      std::optional<http::testing::TlsServer> secure;
      DialOptions opts;
      // 100 ms keeps each case short. The 60 s waits below only catch a client that never gives
      // up.
      opts.close_timeout = 100ms;
      std::string url;
      if (tls) {
        secure.emplace(cert,
                       http::testing::TlsServerOptions{.serve = [&](SSL* ssl, int) { serve(TlsWire(ssl)); }});
        opts.ca_pem = cert.Pem();
        url = secure->Url("wss");
      } else {
        plain.emplace([&](int fd) { serve(PlainWire(fd)); });
        url = plain->Url("ws", "/");
      }
      auto ws = Dial(Context::Background(), url, {}, opts);
      ASSERT_TRUE(ws) << ws.error().message();
      // Reads until the first error, so the row sent before the close in "close after a row" is
      // consumed and the error is the close's.
      auto read = std::async(std::launch::async, [&] {
        Result<std::string> r;
        while ((r = (*ws)->ReadText(Context::Background()))) {
        }
        return r;
      });
      if (read.wait_for(60s) != std::future_status::ready) {
        (void)(*ws)->Close();
        FAIL() << "the read waited for the server to end the connection";
      }
      Result<std::string> r = read.get();
      EXPECT_EQ(r.error().message(), c.error);
      auto sent_close = client_closed.get_future();
      ASSERT_EQ(sent_close.wait_for(60s), std::future_status::ready);
      EXPECT_TRUE(sent_close.get()) << "the client's first frame was not its close";
    }
  }
}

// An answer to the upgrade whose head came whole is kept, the body so far
// with it; when the body could not be read whole, the answer says why.
TEST(WebSocketDialTest, AnswersToTheUpgradeAreKeptWhenTheirBodyIsCutShort) {
  ClearProxyEnvironment();
  struct Case {
    std::string name;
    std::string answer;
    bool stall;  // the server then waits for the client to go
    int status;  // 0: no answer kept
    std::string body;
    std::string body_error;  // "": read whole
    std::string text;        // of the dial's error, {} the URL
  };
  const std::string accept_wrong =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: wrong\r\n\r\n";
  // The cases are: Content-Length read whole; Content-Length 100 with only 4 bytes before the
  // server ends the connection; a chunk cut short; a slow body that the 100 ms bound ends; a 101
  // that fails the accept check and keeps its status with an empty body; and a head cut short,
  // which keeps no answer.
  const Case cases[] = {
      {"refusal read whole", "HTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope", false, 403, "nope",
       "", "websocket: bad handshake (status 403)"},
      {"body cut short", "HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\nnope", false, 403, "nope",
       "websocket: reading the body of the 403 answer: partial message",
       "websocket: dial {}: partial message"},
      {"chunk cut short", "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nexp", false,
       401, "exp", "websocket: reading the body of the 401 answer: partial message",
       "websocket: dial {}: partial message"},
      {"body too slow", "HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\nno", true, 403, "no",
       "websocket: reading the body of the 403 answer: websocket: handshake timed out",
       "websocket: handshake timed out"},
      {"101 that fails the handshake", accept_wrong, false, 101, "", "",
       "websocket: dial {}: The WebSocket handshake Sec-WebSocket-Accept field is invalid"},
      {"head cut short", "HTTP/1.1 403 Forb", false, 0, "", "", "websocket: dial {}: partial message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::testing::RawServer server([&](int fd) {
      if (http::testing::RawServer::ReadHead(fd).empty()) return;
      http::testing::RawServer::Send(fd, c.answer);
      char byte = 0;
      // In the stall case the server blocks until the client goes, so the body never completes and
      // only the handshake bound ends the dial.
      if (c.stall) (void)::recv(fd, &byte, 1, 0);
    });
    DialOptions opts;
    if (c.stall) opts.handshake_timeout = 100ms;
    const std::string url = server.Url("ws", "/stream");
    auto ws = Dial(Context::Background(), url, {}, opts);
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().message(), fmt::format(fmt::runtime(c.text), url));
    const HandshakeResponse* answer = As<HandshakeResponse>(ws.error());
    // A status of 0 in a case means no HandshakeResponse may be attached.
    if (c.status == 0) {
      EXPECT_EQ(answer, nullptr);
      continue;
    }
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->status_code, c.status);
    EXPECT_EQ(answer->body, c.body);
    ASSERT_EQ(answer->body_error.has_value(), !c.body_error.empty());
    if (answer->body_error) {
      EXPECT_EQ(answer->body_error->message(), c.body_error);
    }
    // Only the stalled case ends with ErrHandshakeTimeout; the others fail on the body or the
    // handshake itself.
    EXPECT_EQ(c.stall, Is(ws.error(), ErrHandshakeTimeout()));
  }
}

TEST(WebSocketDialTest, ARefusedCertificateSaysWhy) {
  ClearProxyEnvironment();
  const http::testing::TestCertificate other = http::testing::MakeCertificate({});
  struct Case {
    std::string name;
    http::testing::CertificateSpec spec;
    bool trust;
    std::string host;
    std::string error;
  };
  // In the self-signed case the trusted authority is `other`, an unrelated certificate, so the
  // server's own certificate is not trusted. In the "other name" case the certificate is trusted
  // but names other.invalid while the dial uses localhost.
  const Case cases[] = {
      {"expired", {.not_before = -7200, .not_after = -3600}, true, "127.0.0.1", "certificate has expired"},
      {"self-signed", {}, false, "127.0.0.1", "self-signed certificate"},
      {"other name",
       {.san = "DNS:other.invalid"},
       true,
       "localhost",
       "certificate does not match host name \"localhost\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const http::testing::TestCertificate cert = http::testing::MakeCertificate(c.spec);
    http::testing::TlsServer server(cert);
    DialOptions opts;
    opts.ca_pem = (c.trust ? cert : other).Pem();
    auto ws = Dial(Context::Background(), server.Url("wss", c.host), {}, opts);
    ASSERT_FALSE(ws);
    EXPECT_THAT(ws.error().message(), HasSubstr("certificate verify failed: " + c.error));
  }
}

TEST(WebSocketDialTest, TlsBelowVersion1_2IsRefusedWhateverTheSystemAllows) {
  ClearProxyEnvironment();
  // A system configuration that lets TLS 1.0 and 1.1 through, read when the
  // process makes its first context.
  const std::string path = ::testing::TempDir() + "/lax-openssl.cnf";
  // The configuration lowers the system default to TLSv1 with security level 0. It goes through
  // OPENSSL_CONF before the process makes its first context.
  std::ofstream(path) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = lax\n"
                         "[lax]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";
  setenv("OPENSSL_CONF", path.c_str(), 1);
  const http::testing::TestCertificate cert = http::testing::MakeCertificate({});
  // The server speaks at most TLS 1.1, with ciphers that only security level 0 allows.
  http::testing::TlsServer old(cert, {.max_version = TLS1_1_VERSION, .ciphers = "DEFAULT:@SECLEVEL=0"});
  // Both dials must fail with a protocol error: skipping verification drops the certificate checks
  // but not the floor of TLS 1.2.
  for (bool insecure : {false, true}) {
    SCOPED_TRACE(insecure ? "insecure" : "verifying");
    DialOptions opts;
    opts.ca_pem = cert.Pem();
    opts.insecure_skip_verify = insecure;
    auto ws = Dial(Context::Background(), old.Url("wss"), {}, opts);
    ASSERT_FALSE(ws);
    EXPECT_THAT(ws.error().message(), HasSubstr("protocol"));
  }
}

class SecureWebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    fs::Options opts;
    opts.tls = true;
    server_ = std::make_unique<fs::Server>(opts);
    // Echoes one message with the prefix "secure ", then the session ends.
    server_->HandleWebSocket("/stream", [](const fs::Request&, fs::WebSocketSession& s) {
      if (auto text = s.Read()) (void)s.Write("secure " + *text);
    });
    ASSERT_TRUE(server_->Start());
  }
  std::unique_ptr<fs::Server> server_;
};

TEST_F(SecureWebSocketTest, CertificateIsCheckedUnlessSkipped) {
  const std::string by_ip = server_->WebSocketBaseUrl() + "/stream";
  // A localhost name instead of the IP exercises SNI and the host-name check against the server's
  // certificate.
  const std::string by_name = "wss://localhost:" + std::to_string(server_->port()) + "/stream";
  struct Case {
    std::string url;
    bool trust;
    bool skip;
    bool ok;
  };
  const Case cases[] = {
      {by_ip, false, false, false},  // self-signed: refused
      {by_ip, true, false, true},    // trusted: by address
      {by_name, true, false, true},  // and by name (SNI, host-name check)
      {by_ip, false, true, true},    // told to skip the check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.trust ? " trusted" : "") + (c.skip ? " skip" : ""));
    DialOptions opts;
    // Trusting the server's own PEM makes its self-signed certificate pass verification.
    if (c.trust) opts.ca_pem = server_->CertificatePem();
    opts.insecure_skip_verify = c.skip;
    auto ws = Dial(Context::Background(), c.url, {}, opts);
    // Only the untrusted case with no skip fails. It must fail on the certificate check, not on
    // some other step.
    if (!c.ok) {
      ASSERT_FALSE(ws);
      EXPECT_THAT(ws.error().message(), HasSubstr("certificate verify failed"));
      continue;
    }
    ASSERT_TRUE(ws) << ws.error().message();
    ASSERT_TRUE((*ws)->WriteText(Context::Background(), "hi"));
    auto r = (*ws)->ReadText(Context::Background());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "secure hi");
  }
}

}  // namespace
}  // namespace cvql::websocket
