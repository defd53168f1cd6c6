/*
 * Tests the fake service's WebSocket support end to end over loopback: a Boost.Beast client
 * connects to a started Server, whose HandleWebSocket handler gets a Request and a
 * WebSocketSession, and each test checks what both ends see. The tests cover echo with upgrade
 * headers and the recorded frames, server writes from a second thread and a close with a code,
 * refusals and unknown paths answered as plain HTTP, hand-built bad frames that must draw a close
 * frame with a given code, and Stop ending a session blocked in Read. Handlers run off the test
 * thread, so they report back through promises or a mutex-guarded vector.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "testing/fakeservice/fakeservice.h"
#include "testing/fakeservice/test_client.h"

namespace cvql::fakeservice {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Synchronous client; `ws` is built from `ioc`, so `ioc` has to stay declared above it.
struct Client {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  // Filled by the handshake with the server's answer, including status and body when the upgrade
  // is declined, which the refusal test reads.
  websocket::response_type response;

  // Returns the first error from the TCP connect or the upgrade, so a falsy result means the
  // session is open.
  beast::error_code Connect(uint16_t port, const std::string& target,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    beast::error_code ec;
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return ec;
    // The decorator copies `headers` because it runs later, during the handshake, and adds each
    // pair to the upgrade request.
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    ws.handshake(response, "127.0.0.1", target, ec);
    return ec;
  }
  // Reads exactly one whole message into a fresh buffer; on failure `ec` is set and the returned
  // text is whatever the buffer held.
  std::string Read(beast::error_code& ec) {
    beast::flat_buffer buf;
    ws.read(buf, ec);
    return beast::buffers_to_string(buf.data());
  }
};

// The handler echoes each text message with an "echo:" prefix until Read yields no value, then
// reports the peer's close code and reason through a promise.
TEST(WebSocketTest, EchoWithHeadersRecordAndPeerClose) {
  Server server;
  std::promise<std::pair<uint16_t, std::string>> peer_close;
  std::promise<std::string> session_header;
  server.HandleWebSocket("/v2/stream/{id}", [&](const Request& r, WebSocketSession& s) {
    // For target "/v2/stream/q1" and header "cv-session-id: sess-9" this yields "sess-9 q1".
    session_header.set_value(r.headers.Value("cv-session-id") + " " + r.Param("id"));
    ASSERT_TRUE(s.Accept(Headers{{"X-Accepted", "yes"}}).has_value());
    while (auto text = s.Read()) {
      ASSERT_TRUE(s.Write("echo:" + *text).has_value());
    }
    // With no close frame seen, the pair (0, "") is reported, which fails the check against (1000,
    // "bye").
    peer_close.set_value(s.PeerClose().value_or(std::make_pair(uint16_t{0}, std::string())));
  });
  ASSERT_TRUE(server.Start().has_value());

  Client c;
  ASSERT_FALSE(c.Connect(server.port(), "/v2/stream/q1", {{"cv-session-id", "sess-9"}}));
  EXPECT_EQ(c.response["X-Accepted"], "yes");
  EXPECT_EQ(session_header.get_future().get(), "sess-9 q1");
  // A JSON message, an empty one and non-ASCII UTF-8 text; each must come back echoed before the
  // next is sent.
  for (std::string msg : {R"({"type":"auth","accessToken":"t"})", "", "ünïcødé"}) {
    beast::error_code ec;
    c.ws.write(net::buffer(msg), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(c.Read(ec), "echo:" + msg);
    ASSERT_FALSE(ec) << ec.message();
  }
  // A normal close carries code 1000, so the handler's PeerClose should report 1000 and "bye".
  c.ws.close(websocket::close_reason(websocket::close_code::normal, "bye"));
  EXPECT_EQ(peer_close.get_future().get(), std::make_pair(uint16_t{1000}, std::string("bye")));

  // Only the three client messages are recorded, in order, each tied to the path and to the
  // connection id of the upgrade request.
  auto frames = server.WebSocketFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].text, R"({"type":"auth","accessToken":"t"})");
  EXPECT_EQ(frames[0].path, "/v2/stream/q1");
  auto upgrade = server.RequestsTo("/v2/stream/q1");
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_TRUE(upgrade[0].websocket);
  EXPECT_EQ(frames[2].connection_id, upgrade[0].connection_id);
  // Three frames are already recorded, so this returns true without waiting.
  EXPECT_TRUE(server.WaitForFrameCount(3, 1s));
}

// The client sends nothing, so the 20ms Read must fail with a "timed out" error; the handler then
// writes three rows from another thread and closes with code 4000.
TEST(WebSocketTest, ServerWritesFromAnotherThreadAndClosesWithACode) {
  Server server;
  server.HandleWebSocket("/stream", [&](const Request&, WebSocketSession& s) {
    auto timed_out = s.Read(20ms);
    EXPECT_FALSE(timed_out.has_value());
    if (!timed_out) {
      EXPECT_THAT(timed_out.error().message(), HasSubstr("timed out"));
    }
    // The writer is joined before Close, so all three rows go out ahead of the close frame.
    std::jthread writer([&] {
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.Write("row " + std::to_string(i)).has_value());
    });
    writer.join();
    EXPECT_TRUE(s.Close(4000, "done").has_value());
    // Once the session is closed, further writes must fail.
    EXPECT_FALSE(s.Write("after close").has_value());
  });
  ASSERT_TRUE(server.Start().has_value());
  Client c;
  ASSERT_FALSE(c.Connect(server.port(), "/stream"));
  beast::error_code ec;
  // The rows arrive in order, then the next read reports the server's close.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Read(ec), "row " + std::to_string(i));
  c.Read(ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(c.ws.reason().code, 4000);
  EXPECT_EQ(std::string(c.ws.reason().reason.c_str()), "done");
}

// A refusal from the handler and a path with no route both reach the client as a declined upgrade
// carrying an HTTP status and body.
TEST(WebSocketTest, RefusalAndUnknownPathAnswerOverHttp) {
  Server server;
  server.HandleWebSocket("/v2/stream", [](const Request& r, WebSocketSession& s) {
    // Neither case sends this header, so this handler always refuses.
    if (r.headers.Value("cv-session-id").empty()) {
      (void)s.Refuse(Response::Text(403, "dataplane refused the stream"));
    }
  });
  ASSERT_TRUE(server.Start().has_value());
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"/v2/stream", 403, "dataplane refused the stream"},
                                         {"/elsewhere", 404, "no route for GET /elsewhere"}}) {
    SCOPED_TRACE(c.target);
    Client client;
    beast::error_code ec = client.Connect(server.port(), c.target);
    // Beast reports any non-101 answer as upgrade_declined, keeping the status and body in
    // `response`.
    EXPECT_EQ(ec, websocket::error::upgrade_declined);
    EXPECT_EQ(client.response.result_int(), c.status);
    EXPECT_EQ(client.response.body(), c.body);
  }
}

// A client frame built by hand: FIN, opcode, mask bit and key, payload.
std::string Frame(uint8_t opcode, std::string_view payload, bool masked = true) {
  // Only the 7-bit and 16-bit length forms are built, so payloads must stay under 65536 bytes.
  std::string f;
  // Top bit is FIN, a single unfragmented message; the opcode fills the low bits.
  f.push_back(static_cast<char>(0x80 | opcode));
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  uint8_t mask_bit = masked ? 0x80 : 0;
  // E.g. 100 bytes of 'a' fits the one-byte form: 0x80 | 100 gives 0xE4; 200 bytes would give 0xFE
  // then 0x00 0xC8.
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(mask_bit | payload.size()));
  } else {
    f.push_back(static_cast<char>(mask_bit | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  }
  // The four key bytes follow the length, then payload byte i is XORed with key[i % 4].
  if (masked) f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f.push_back(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
  }
  return f;
}

// Each bad frame goes over a raw socket; the server must answer with a close frame carrying the
// expected code, the handler's Read must fail, and the server must keep serving.
TEST(WebSocketTest, BadFramesCloseWithAReasonAndLeaveTheServerRunning) {
  // Declared before the server: its session threads write them until it stops.
  std::mutex mu;
  // Signalled each time the handler appends an error, so the loop can wait for each case in turn.
  std::condition_variable read_done;
  std::vector<std::string> read_errors;
  Options options;
  // 64 bytes, so the 100-byte payload below is over the limit.
  options.websocket_message_limit = 64;
  Server server(options);
  // The handler reads once and records the outcome, then returns.
  server.HandleWebSocket("/ws", [&](const Request&, WebSocketSession& s) {
    auto r = s.Read();
    std::lock_guard lock(mu);
    // Successes are recorded with a "got " prefix, which the final check forbids.
    read_errors.push_back(r ? "got " + *r : r.error().message());
    read_done.notify_all();
  });
  server.Handle("GET", "/alive", [](const Request&) { return Response::Text(200, "yes"); });
  ASSERT_TRUE(server.Start().has_value());

  struct Case {
    std::string label;
    std::string frame;
    uint16_t close_code;
  };
  // Close codes: binary frame 1003, unmasked client frame 1002, invalid UTF-8 1007, too big 1009,
  // reserved opcode 0x3 1002.
  std::vector<Case> cases = {
      {"binary frame", Frame(0x2, "\x01\x02"), 1003},
      {"unmasked client frame", Frame(0x1, "hi", false), 1002},
      {"invalid UTF-8 in a text frame", Frame(0x1, "\xff\xfe"), 1007},
      {"message over the limit", Frame(0x1, std::string(100, 'a')), 1009},
      {"reserved opcode", Frame(0x3, ""), 1002},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    {
      // The socket lives only in this block, so it is closed before the wait for the handler's
      // error below.
      testing::RawSocket raw(server.port());
      ASSERT_TRUE(raw.ok());
      raw.Send(
          "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
      std::string head = raw.ReadUntil("\r\n\r\n", 5s);
      ASSERT_THAT(head, HasSubstr("101 Switching Protocols"));
      // The handshake answer must end at its blank line, so the next bytes read are the server's
      // close frame.
      ASSERT_EQ(head.find("\r\n\r\n") + 4, head.size()) << "nothing after the handshake yet";
      raw.Send(c.frame);
      // The close frame's head and code; we hang up without answering it.
      std::string frames = raw.ReadBytes(4, 5s);
      ASSERT_GE(frames.size(), 4u);
      // 0x88 is FIN plus opcode 8, a close frame.
      EXPECT_EQ(static_cast<uint8_t>(frames[0]), 0x88) << "a close frame";
      // Byte 1 is the unmasked length; bytes 2 and 3 hold the code big-endian, e.g. 0x03 0xEB
      // gives 1003.
      uint16_t code =
          static_cast<uint16_t>((static_cast<uint8_t>(frames[2]) << 8) | static_cast<uint8_t>(frames[3]));
      EXPECT_EQ(code, c.close_code);
    }  // hangs up: a session waiting for the close answer reads its end
    // The handler records its error after the close frame has left.
    std::unique_lock lock(mu);
    // Waits for exactly i + 1 errors, so each case's error is in place before the next case
    // starts.
    ASSERT_TRUE(read_done.wait_for(lock, 5s, [&] { return read_errors.size() == i + 1; }));
  }
  // A plain HTTP route still answers after all the bad frames.
  EXPECT_EQ(testing::Fetch(server.BaseUrl() + "/alive").status, 200);
  // None of the bad frames is recorded as a message.
  EXPECT_TRUE(server.WebSocketFrames().empty());
  std::lock_guard lock(mu);
  ASSERT_EQ(read_errors.size(), cases.size());
  // The binary frame's error names the rule it broke.
  EXPECT_THAT(read_errors[0], HasSubstr("only text frames are accepted"));
  for (const std::string& e : read_errors) EXPECT_THAT(e, ::testing::Not(HasSubstr("got ")));
}

// Stop must end a handler blocked in Read within a second with an error, and the client's next
// read must fail.
TEST(WebSocketTest, StopEndsSessionsBlockedInRead) {
  Server server;
  std::promise<void> reading;
  std::promise<std::string> result;
  server.HandleWebSocket("/ws", [&](const Request&, WebSocketSession& s) {
    (void)s.Accept();
    reading.set_value();
    auto r = s.Read();
    result.set_value(r ? *r : r.error().message());
  });
  ASSERT_TRUE(server.Start().has_value());
  Client c;
  ASSERT_FALSE(c.Connect(server.port(), "/ws"));
  // Stop is called only once the handler is about to block in Read.
  reading.get_future().wait();
  server.Stop();
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(1s), std::future_status::ready);
  // The client sent nothing, so a non-empty result is the error message.
  EXPECT_FALSE(f.get().empty());
  beast::error_code ec;
  c.Read(ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace cvql::fakeservice
