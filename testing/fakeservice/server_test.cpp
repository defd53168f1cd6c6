/*
 * Drives the fake server over real loopback sockets with the test client's Fetch and RawSocket.
 * The fixture starts one server per test, and the other tests build their own Server from Options.
 * The tests cover route ranking and the 404/405/400 answers, what a handler and the record see,
 * keep-alive, thrown handlers and middleware, limits and malformed input, 100-continue and HEAD,
 * start refusals, Stop ending blocked work, hang-ups ending a handler's context, and waiting on
 * the record.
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

// Answers with what the handler saw: name and parameters of the route.
Handler Echo(std::string name) {
  // Parameters come out in pattern order, because matching appends them left to right.
  return [name](const Request& r) {
    std::string body = name;
    for (const auto& [k, v] : r.params) body += " " + k + "=" + v;
    return Response::Text(200, body);
  };
}

class ServerTest : public ::testing::Test {
 protected:
  // An ASSERT here aborts the test before its body. The Server destructor stops the server.
  void SetUp() override { ASSERT_TRUE(server_.Start().has_value()); }
  std::string Url(std::string_view target) { return server_.BaseUrl() + std::string(target); }
  Server server_;
};

TEST_F(ServerTest, RoutesByMethodAndPattern) {
  server_.Handle("POST", "/v2/statements", Echo("submit"));
  server_.Handle("GET", "/v2/statements/{id}", Echo("status"));
  server_.Handle("GET", "/v2/statements/special", Echo("special"));
  server_.Handle("GET", "/download/{type}/{org}/{name}", Echo("download"));
  // The empty method lets DELETE reach this route.
  server_.Handle("", "/files/{rest...}", Echo("files"));
  server_.Handle("GET", "/", Echo("root"));
  // Registered later, same literals: the earlier one wins.
  server_.Handle("GET", "/v2/statements/{other}", Echo("shadowed"));

  struct Case {
    std::string method;
    std::string target;
    long status;
    std::string body;  // substring
  };
  // "abc-1" reaches "{id}" because it was registered before "{other}". "special" wins by being
  // exact. "a%2Fb.proto" stays one segment. "/v2/statements/" ends in an empty segment that no
  // parameter takes. "/files" has nothing for the rest part. DELETE matches the POST route by path
  // only, so it gets 405. "%zz" cannot be decoded, so it gets 400.
  std::vector<Case> cases = {
      {"POST", "/v2/statements", 200, "submit"},
      {"GET", "/v2/statements/abc-1", 200, "status id=abc-1"},
      {"GET", "/v2/statements/special", 200, "special"},
      {"GET", "/download/descriptor/org%201/a%2Fb.proto", 200,
       "download type=descriptor org=org 1 name=a/b.proto"},
      {"DELETE", "/files/a/b/c.txt", 200, "files rest=a/b/c.txt"},
      {"GET", "/", 200, "root"},
      {"GET", "/v2/statements/", 404, "no route for GET /v2/statements/"},
      {"GET", "/files", 404, "no route for GET /files"},
      {"GET", "/nowhere?x=1", 404, "no route for GET /nowhere"},
      {"DELETE", "/v2/statements", 405, "method DELETE not allowed for /v2/statements"},
      {"GET", "/bad%zzpath", 400, "malformed request path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    testing::FetchOptions opt;
    opt.method = c.method;
    auto res = testing::Fetch(Url(c.target), opt);
    // SCOPED_TRACE names the failing case. An ASSERT ends the whole test at the first transport
    // error.
    ASSERT_EQ(res.code, CURLE_OK) << res.error;
    EXPECT_EQ(res.status, c.status);
    EXPECT_THAT(res.body, HasSubstr(c.body));
  }
  testing::FetchOptions del;
  del.method = "DELETE";
  // Allow lists the methods of the routes that matched by path, which here is only POST.
  EXPECT_THAT(testing::Fetch(Url("/v2/statements"), del).headers, HasSubstr("Allow: POST"));
}

TEST_F(ServerTest, HandlerSeesTheWholeRequestAndTheRecordKeepsIt) {
  Request seen;
  // Fetch returns only after the response, so seen is filled before the checks below.
  server_.Handle("PUT", "/v2/things/{id}", [&](const Request& r) {
    seen = r;
    Response res = Response::Json(201, R"({"ok":true})");
    res.headers.Set("X-Answer", "42");
    return res;
  });
  testing::FetchOptions opt;
  opt.method = "PUT";
  opt.headers = {"Authorization: Bearer tok-123", "X-Multi: one", "x-multi: two"};
  // The explicit length keeps the embedded NUL, which a C-string constructor would cut at, so the
  // body is checked byte for byte.
  opt.body = std::string("line1\nline2\0end", 15);
  // "%2B" decodes to '+' while a plain '+' decodes to a space. Repeated "tag" keys keep both
  // values in order.
  auto res = testing::Fetch(Url("/v2/things/t%201?sessionID=s%2B1&tag=a+b&tag=c"), opt);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, R"({"ok":true})");
  EXPECT_THAT(res.headers, HasSubstr("X-Answer: 42"));
  EXPECT_THAT(res.headers, HasSubstr("Content-Type: application/json"));

  EXPECT_EQ(seen.method, "PUT");
  // path is decoded, while target and raw_query keep the bytes as sent.
  EXPECT_EQ(seen.path, "/v2/things/t 1");
  EXPECT_EQ(seen.target, "/v2/things/t%201?sessionID=s%2B1&tag=a+b&tag=c");
  EXPECT_EQ(seen.raw_query, "sessionID=s%2B1&tag=a+b&tag=c");
  EXPECT_EQ(seen.Query("sessionID"), "s+1");
  EXPECT_EQ(seen.QueryAll("tag"), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(seen.Query("missing"), std::nullopt);
  EXPECT_EQ(seen.Param("id"), "t 1");
  EXPECT_EQ(seen.BearerToken(), "tok-123");
  // Names match without regard to case. Two differently cased X-Multi headers are kept as two
  // values, and Value returns the first.
  EXPECT_EQ(seen.headers.Value("AUTHORIZATION"), "Bearer tok-123");
  EXPECT_EQ(seen.headers.GetAll("X-MULTI"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(seen.body, *opt.body);
  EXPECT_FALSE(seen.tls);

  // A request the server cannot route is recorded too.
  testing::Fetch(Url("/unknown"));
  // The routed PUT comes first and the 404 second.
  auto record = server_.Requests();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].body, *opt.body);
  EXPECT_EQ(record[0].headers.Value("x-multi"), "one");
  EXPECT_EQ(record[1].path, "/unknown");
  EXPECT_EQ(server_.RequestsTo("/unknown").size(), 1u);
  server_.ClearRecord();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  server_.Handle("GET", "/ping", [](const Request&) { return Response::Text(200, "pong"); });
  // One curl handle reuses its connection, so all three requests share a connection_id.
  CURL* handle = curl_easy_init();
  testing::FetchOptions opt;
  opt.handle = handle;
  for (int i = 0; i < 3; ++i) {
    auto res = testing::Fetch(Url("/ping"), opt);
    ASSERT_EQ(res.code, CURLE_OK) << res.error;
    EXPECT_EQ(res.body, "pong");
  }
  curl_easy_cleanup(handle);
  auto record = server_.Requests();
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[0].connection_id, record[2].connection_id);
}

TEST_F(ServerTest, FailuresOfHandlersAndMiddlewareAnswers) {
  // A thrown exception becomes a 500 with its message. Status 7 also becomes a 500, but its body
  // "x" is kept.
  server_.Handle("GET", "/throws", [](const Request&) -> Response { throw std::runtime_error("boom"); });
  server_.Handle("GET", "/bad-status", [](const Request&) { return Response::Text(7, "x"); });
  server_.Handle("GET", "/open", [](const Request&) { return Response::Text(200, "open"); });
  // The middleware answers 401 for "/open" unless the token is "good", and otherwise lets routing
  // go on.
  server_.Use([](const Request& r) -> std::optional<Response> {
    if (r.path == "/open" && r.BearerToken() != "good") return Response::Text(401, "unauthorized");
    return std::nullopt;
  });
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    long status;
    std::string body;
  };
  std::vector<Case> cases = {
      {"/throws", {}, 500, "handler failed: boom"},
      {"/bad-status", {}, 500, "x"},
      {"/open", {}, 401, "unauthorized"},
      {"/open", {"Authorization: Bearer good"}, 200, "open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    testing::FetchOptions opt;
    opt.headers = c.headers;
    auto res = testing::Fetch(Url(c.target), opt);
    ASSERT_EQ(res.code, CURLE_OK) << res.error;
    EXPECT_EQ(res.status, c.status);
    EXPECT_THAT(res.body, HasSubstr(c.body));
  }
}

TEST(ServerLimitsTest, OversizedAndMalformedRequestsGetAnAnswerAndTheServerGoesOn) {
  Options options;
  // The 4096-byte POST is over this limit, so it gets 413 and is recorded without its body.
  options.body_limit = 1024;
  Server server(options);
  server.Handle("", "/any", [](const Request&) { return Response::Text(200, "fine"); });
  ASSERT_TRUE(server.Start().has_value());

  testing::FetchOptions big;
  big.method = "POST";
  big.body = std::string(4096, 'x');
  auto res = testing::Fetch(server.BaseUrl() + "/any", big);
  EXPECT_EQ(res.status, 413) << res.error;

  testing::RawSocket raw(server.port());
  ASSERT_TRUE(raw.ok());
  raw.Send("GARBAGE\r\n\r\n");
  // The 400 answer shows that unparsable input is answered, and the GET below shows that accepting
  // goes on.
  EXPECT_THAT(raw.ReadAll(5s), HasSubstr("400 Bad Request"));

  {
    // The client gives up halfway through its body: nothing is routed.
    testing::RawSocket cut(server.port());
    // The socket closes after 3 of the 10 body bytes, so this request never enters the record.
    cut.Send("POST /any HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  }
  auto ok = testing::Fetch(server.BaseUrl() + "/any");
  EXPECT_EQ(ok.status, 200);
  auto record = server.RequestsTo("/any");
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].method, "POST");  // the refused one, without its body
  EXPECT_EQ(record[0].headers.Value("Content-Length"), "4096");
  EXPECT_EQ(record[1].method, "GET");
}

TEST(ServerProtocolTest, ContinueBeforeTheBodyAndHeadWithoutABody) {
  Server server;
  server.Handle("", "/echo", [](const Request& r) { return Response::Text(200, "got " + r.body); });
  ASSERT_TRUE(server.Start().has_value());

  // A client that waits for the go-ahead before sending its body.
  testing::RawSocket raw(server.port());
  ASSERT_TRUE(raw.ok());
  // The server must send the interim 100 before it reads the body. Reading up to the blank line
  // takes only that interim reply.
  raw.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_THAT(raw.ReadUntil("\r\n\r\n", 5s), HasSubstr("HTTP/1.1 100 Continue"));
  raw.Send("hello");
  EXPECT_THAT(raw.ReadUntil("got hello", 5s), HasSubstr("200 OK"));

  testing::FetchOptions head;
  head.method = "HEAD";
  CURL* handle = curl_easy_init();
  head.handle = handle;
  auto res = testing::Fetch(server.BaseUrl() + "/echo", head);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  // HEAD reports the length a GET would send ("got " is 4 bytes) but sends no body.
  EXPECT_THAT(res.headers, HasSubstr("Content-Length: 4"));
  EXPECT_EQ(res.body, "");
  // The connection is still in step: no stray body bytes were sent.
  testing::FetchOptions get;
  get.handle = handle;
  get.method = "GET";
  // Reset on the shared handle so that the GET reads its body.
  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  EXPECT_EQ(testing::Fetch(server.BaseUrl() + "/echo", get).body, "got ");
  curl_easy_cleanup(handle);
}

TEST(ServerStartTest, RefusesNonLoopbackAndBusyPorts) {
  for (std::string host : {"0.0.0.0", "192.168.1.10", "example.com", "::"}) {
    Options options;
    options.host = host;
    Server server(options);
    auto st = server.Start();
    ASSERT_FALSE(st.has_value()) << host;
    EXPECT_THAT(st.error().message(), HasSubstr("loopback addresses only"));
  }
  Server first;
  ASSERT_TRUE(first.Start().has_value());
  Options same;
  // The first server is still listening, so binding its port again fails with "cannot listen".
  same.port = first.port();
  Server second(same);
  auto st = second.Start();
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), HasSubstr("cannot listen"));

  Options local;
  local.host = "localhost";
  Server by_name(local);
  ASSERT_TRUE(by_name.Start().has_value());
  // BaseUrl shows the mapped address, not the name "localhost".
  EXPECT_EQ(by_name.BaseUrl(), "http://127.0.0.1:" + std::to_string(by_name.port()));
}

TEST(ServerStopTest, EndsBlockedHandlersAndOpenConnections) {
  Server server;
  std::promise<void> entered;
  std::atomic<bool> saw_stop = false;
  server.Handle("GET", "/never", [&](const Request& r) {
    // Signals that the handler is running, so Stop below meets a blocked handler.
    entered.set_value();
    r.context.WaitDone();  // never answers on its own
    saw_stop = true;
    return Response::Text(200, "late");
  });
  ASSERT_TRUE(server.Start().has_value());
  auto client = std::async(std::launch::async, [&] { return testing::Fetch(server.BaseUrl() + "/never"); });
  entered.get_future().wait();
  // It never sends, so only Stop's shutdown can end it.
  testing::RawSocket idle(server.port());  // an idle keep-alive connection
  ASSERT_TRUE(idle.ok());
  auto start = std::chrono::steady_clock::now();
  // Stop has to wake the acceptor, shut both connections, cancel the handler's context and join
  // every thread, all within 3 s.
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Stop joins the handler's thread, so the flag is already set.
  EXPECT_TRUE(saw_stop);
  // Sockets are shut before the cancel, so the late 200 never reaches the client.
  EXPECT_NE(client.get().status, 200);
  EXPECT_EQ(server.OpenConnections(), 0u);
  // The second Stop returns at once.
  server.Stop();  // twice is fine
}

TEST(ServerStopTest, HandlerContextEndsWhenTheClientHangsUp) {
  Server server;
  std::promise<void> gone;
  server.Handle("GET", "/slow", [&](const Request& r) {
    if (!r.context.Wait(20s)) gone.set_value();
    return Response::Text(200, "too late");
  });
  ASSERT_TRUE(server.Start().has_value());
  testing::FetchOptions opt;
  // The client gives up after 200ms and closes, and the test expects the handler's 20s wait to end
  // within 5s of that.
  opt.timeout = 200ms;
  auto res = testing::Fetch(server.BaseUrl() + "/slow", opt);
  EXPECT_EQ(res.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(gone.get_future().wait_for(5s), std::future_status::ready);
}

TEST(ServerRecordTest, WaitsForRequestsFromOtherThreads) {
  Server server;
  server.Handle("POST", "/v2/statements", [](const Request&) { return Response::Empty(202); });
  ASSERT_TRUE(server.Start().has_value());
  // Nothing has been sent yet, so the wait times out after 50ms and returns false.
  EXPECT_FALSE(server.WaitForRequestCount(1, 50ms));
  // The jthread joins at the end of the scope, after the waits below.
  std::jthread client([&] {
    for (int i = 0; i < 3; ++i) {
      testing::FetchOptions opt;
      opt.method = "POST";
      opt.body = "n=" + std::to_string(i);
      testing::Fetch(server.BaseUrl() + "/v2/statements", opt);
    }
  });
  // Blocks across threads until the third POST, the one with body "n=2", is recorded.
  auto third = server.WaitForRequest([](const Request& r) { return r.body == "n=2"; }, 5s);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->method, "POST");
  EXPECT_TRUE(server.WaitForRequestCount(3, 5s));
  // Nothing matches "n=9", so nullopt comes back after 50ms.
  EXPECT_FALSE(server.WaitForRequest([](const Request& r) { return r.body == "n=9"; }, 50ms));
}

}  // namespace
}  // namespace cvql::fakeservice
