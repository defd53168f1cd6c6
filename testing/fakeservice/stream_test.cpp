/*
 * Tests the server's streaming handlers end to end through a libcurl client. The tests check that
 * server-sent events reach the client one at a time while the handler is still running, and that
 * the handler notices when the client disconnects. They also cover refusals, empty streams and
 * throwing handlers, and check that Stop ends a stream that would otherwise never finish. A
 * promise links the handler thread and the client callback, so each test controls when the server
 * may go on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "testing/fakeservice/fakeservice.h"
#include "testing/fakeservice/test_client.h"

namespace cvql::fakeservice {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The handler holds back its second event until the client callback has seen the first complete
// event. This proves the first event was flushed before the handler returned, not just buffered.
TEST(StreamTest, EventsArriveOneByOneWhileTheHandlerRuns) {
  Server server;
  std::promise<void> first_seen;
  auto first_seen_future = first_seen.get_future().share();
  server.HandleStream("GET", "/agent/v2/event", [&](const Request&, ResponseStream& out) {
    ASSERT_TRUE(out.BeginEvents());
    out.WriteEvent("", R"({"type":"session.status"})");
    // The next event goes out only after the client has seen the first one.
    if (first_seen_future.wait_for(5s) != std::future_status::ready) return;
    out.WriteEvent("message", "line one\nline two");
    out.Write(": comment\n\n");
  });
  ASSERT_TRUE(server.Start().has_value());

  bool signalled = false;
  testing::FetchOptions opt;
  opt.headers = {"Accept: text/event-stream"};
  std::string seen;
  opt.on_data = [&](std::string_view piece) {
    seen.append(piece);
    // A blank line ends an event, so "\n\n" marks the first whole event. The signalled flag makes
    // sure the promise is set only once, because a second set_value would throw.
    if (!signalled && seen.find("\n\n") != std::string::npos) {
      signalled = true;
      first_seen.set_value();
    }
    return true;
  };
  auto res = testing::Fetch(server.BaseUrl() + "/agent/v2/event", opt);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.headers, HasSubstr("Content-Type: text/event-stream"));
  // The expected body shows three things. An empty event name produces no "event:" line, a
  // two-line payload becomes two "data:" lines, and Write sends raw bytes unchanged.
  EXPECT_EQ(res.body,
            "data: {\"type\":\"session.status\"}\n\n"
            "event: message\ndata: line one\ndata: line two\n\n"
            ": comment\n\n");
}

TEST(StreamTest, HandlerLearnsThatTheClientWentAway) {
  Server server;
  std::promise<int> writes_until_gone;
  server.HandleStream("GET", "/events", [&](const Request&, ResponseStream& out) {
    int n = 0;
    // The loop stops as soon as WriteEvent or Sleep reports that the client is gone. The bound of
    // 10000 only keeps a broken stream from running forever.
    while (out.WriteEvent("", "tick " + std::to_string(n)) && n < 10000) {
      ++n;
      if (!out.Sleep(5ms)) break;
    }
    writes_until_gone.set_value(n);
  });
  ASSERT_TRUE(server.Start().has_value());
  testing::FetchOptions opt;
  int pieces = 0;
  // Returning false on the third piece makes libcurl abort the transfer, which closes the
  // connection from the client side.
  opt.on_data = [&](std::string_view) { return ++pieces < 3; };  // hang up after a few
  auto res = testing::Fetch(server.BaseUrl() + "/events", opt);
  EXPECT_EQ(res.code, CURLE_WRITE_ERROR);
  auto done = writes_until_gone.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  // A count below the bound shows that the loop ended because the client disconnected, not because
  // it ran out of iterations.
  EXPECT_LT(done.get(), 10000);
}

TEST(StreamTest, RefusalsAndEmptyStreams) {
  Server server;
  server.HandleStream("GET", "/refuse", [](const Request&, ResponseStream& out) {
    out.Respond(Response::Text(401, "no token"));
  });
  server.HandleStream("GET", "/empty", [](const Request&, ResponseStream&) {});
  server.HandleStream("GET", "/throws",
                      [](const Request&, ResponseStream&) { throw std::runtime_error("broken stream"); });
  ASSERT_TRUE(server.Start().has_value());
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  // There are three outcomes to check. Responding before any event sends a plain response, a
  // handler that writes nothing gives 200 with an empty body, and an exception becomes 500 with
  // its message in the body.
  for (const Case& c : std::vector<Case>{{"/refuse", 401, "no token"},
                                         {"/empty", 200, ""},
                                         {"/throws", 500, "fake service: handler failed: broken stream"}}) {
    SCOPED_TRACE(c.path);
    auto res = testing::Fetch(server.BaseUrl() + c.path);
    ASSERT_EQ(res.code, CURLE_OK) << res.error;
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
  }
}

TEST(StreamTest, StopEndsAStreamThatNeverFinishes) {
  Server server;
  std::promise<void> started;
  server.HandleStream("GET", "/forever", [&](const Request&, ResponseStream& out) {
    out.BeginEvents();
    started.set_value();
    // This loop only ends once Sleep returns false, which in this test has to come from Stop.
    while (out.Sleep(10ms)) {
    }
  });
  ASSERT_TRUE(server.Start().has_value());
  // The fetch runs on its own thread because it blocks until the stream ends.
  auto client = std::async(std::launch::async, [&] { return testing::Fetch(server.BaseUrl() + "/forever"); });
  // Waiting for this makes sure Stop hits a stream that is already open, not one that has not
  // started yet.
  started.get_future().wait();
  server.Stop();
  EXPECT_EQ(client.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace cvql::fakeservice
