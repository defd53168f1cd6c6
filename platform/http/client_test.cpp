// The client against the stand-in service over loopback sockets.
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define CVQL_TEST_ASAN 1
#endif
#endif

#include "platform/http/http.h"
#include "platform/http/raw_test_server.h"
#include "platform/json/limits.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::http {
namespace {

using testing::ClearProxyEnvironment;
using testing::ConnectLoopback;
using testing::Pipe;

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = ::cvql::fakeservice;

// Clears the proxy variables so requests go straight to the loopback fake service, and starts a
// fresh server for each test.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    ASSERT_TRUE(server_.Start());
  }
  std::string Url(std::string_view path) const { return server_.BaseUrl() + std::string(path); }

  fs::Server server_;
  Client client_;  // the shared default transport
  Context ctx_ = Context::Background();
};

TEST_F(ClientTest, GetAndPostCarryHeadersBodyAndAnswer) {
  server_.Handle("POST", "/v2/echo", [](const fs::Request& r) {
    fs::Response resp = fs::Response::Json(201, "{\"got\":\"" + r.body + "\"}");
    resp.headers.Add("X-Seen-Type", r.headers.Value("Content-Type"));
    return resp;
  });
  // The empty sessionID value must reach the server as an empty parameter.
  auto req = NewRequest(ctx_, "POST", Url("/v2/echo?partitionID=0&sessionID="), "abc");
  ASSERT_TRUE(req);
  // Set is given a lower-case name while the handler reads Content-Type, so header names must
  // match regardless of case.
  req->header.Set("content-type", "text/plain");
  req->header.Add("x-multi", "1");
  // Two Adds whose names differ only in case go out as one header with both values, in the order
  // they were added.
  req->header.Add("X-Multi", "2");
  auto resp = client_.Do(std::move(*req));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status_code, 201);
  // The status line is made of the code and its phrase, so 201 gives "201 Created".
  EXPECT_EQ(resp->status, "201 Created");
  EXPECT_EQ(resp->header.Get("x-seen-type"), "text/plain");
  EXPECT_EQ(*resp->body.ReadAll(), "{\"got\":\"abc\"}");

  auto seen = server_.RequestsTo("/v2/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Query("sessionID"), "");
  EXPECT_EQ(seen[0].headers.GetAll("X-Multi"), (std::vector<std::string>{"1", "2"}));
  // No defaults that a plain client would not send.
  EXPECT_FALSE(seen[0].headers.Has("Expect"));
  EXPECT_FALSE(seen[0].headers.Has("Accept"));

  // A form post is sorted, escaped and typed.
  server_.Handle("POST", "/oauth/token", [](const fs::Request& r) {
    return fs::Response::Text(200, r.headers.Value("Content-Type") + "|" + r.body);
  });
  Values form;
  // The space and the ampersand test escaping, while the key order tests sorting: client_id comes
  // before scope, & becomes %26 and the space becomes +.
  form.Set("scope", "openid profile");
  form.Set("client_id", "c&d");
  auto posted = client_.PostForm(ctx_, Url("/oauth/token"), form);
  ASSERT_TRUE(posted);
  EXPECT_EQ(*posted->body.ReadAll(),
            "application/x-www-form-urlencoded|client_id=c%26d&scope=openid+profile");
}

TEST_F(ClientTest, SequentialRequestsReuseTheConnection) {
  server_.Handle("GET", "/v2/version", [](const fs::Request&) { return fs::Response::Json(200, "{}"); });
  for (int i = 0; i < 3; ++i) {
    auto resp = client_.Get(ctx_, Url("/v2/version"));
    ASSERT_TRUE(resp);
    // Each body is read to its end so the connection can be used again for the next request.
    ASSERT_TRUE(resp->body.ReadAll());
  }
  auto seen = server_.RequestsTo("/v2/version");
  ASSERT_EQ(seen.size(), 3u);
  // The first and third requests sharing a connection id shows the connection was kept across all
  // three.
  EXPECT_EQ(seen[0].connection_id, seen[2].connection_id);
}

TEST_F(ClientTest, CancelEndsTransferBeforeAndDuringTheBody) {
  std::promise<void> first_sent;
  server_.HandleStream("GET", "/slow-body", [&](const fs::Request&, fs::ResponseStream& s) {
    s.Write("first chunk");
    first_sent.set_value();
    // Keeps the body open without sending more, until s.Sleep returns false.
    while (s.Sleep(std::chrono::milliseconds(20))) {
    }
  });
  server_.Handle("GET", "/slow-head", [](const fs::Request& r) {
    // Holds back the headers for up to 30 s unless the request's context ends first.
    r.context.Wait(std::chrono::seconds(30));
    return fs::Response::Text(200, "late");
  });

  // Mid-body: the read blocks until the cancel wakes it.
  {
    auto [ctx, cancel] = WithCancel(ctx_);
    auto resp = client_.Get(ctx, Url("/slow-body"));
    ASSERT_TRUE(resp) << resp.error().message();
    std::string got;
    char buf[64];
    // 11 is the length of "first chunk"; the loop is there because a single read may return only
    // part of it.
    while (got.size() < 11) {
      auto n = resp->body.Read(buf);
      ASSERT_TRUE(n && *n > 0);
      got.append(buf, *n);
    }
    EXPECT_EQ(got, "first chunk");
    // The cancel comes 100 ms later, while the Read below is blocked. The jthread joins at the end
    // of the block.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto n = resp->body.Read(buf);
    ASSERT_FALSE(n);
    EXPECT_TRUE(Is(n.error(), ErrCanceled()));
    // Five seconds bounds how long a blocked read may take to notice the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The transfer stays ended.
    EXPECT_TRUE(Is(resp->body.Read(buf).error(), ErrCanceled()));
  }
  // Before the headers: Do itself returns with the wrapped context error.
  {
    auto [ctx, cancel] = WithCancel(ctx_);
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel();
    });
    auto resp = client_.Get(ctx, Url("/slow-head"));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(Is(resp.error(), ErrCanceled()));
    // The message is built from OpName's "Get", the URL and the context's cause.
    EXPECT_EQ(resp.error().message(), "Get \"" + Url("/slow-head") + "\": context canceled");
  }
  // A deadline reads as such; a client time-out bounds the exchange too.
  {
    auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(100));
    auto resp = client_.Get(ctx, Url("/slow-head"));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(Is(resp.error(), ErrDeadlineExceeded()));
    // This client has no transport of its own but has a 100 ms timeout, so the deadline comes from
    // Do rather than from the caller.
    Client bounded(nullptr, std::chrono::milliseconds(100));
    auto timed = bounded.Get(ctx_, Url("/slow-head"));
    ASSERT_FALSE(timed);
    EXPECT_TRUE(Is(timed.error(), ErrDeadlineExceeded()));
  }
}

TEST_F(ClientTest, ServerSentEventsArriveOneByOne) {
  std::promise<void> first_read;
  auto first_read_future = first_read.get_future();
  server_.HandleStream("GET", "/agent/v2/event", [&](const fs::Request&, fs::ResponseStream& s) {
    s.BeginEvents();
    // The handler sends the first event and then waits on a future that the client sets only after
    // reading that event.
    s.WriteEvent("", R"({"type":"message.part.delta","delta":"Hel"})");
    // The next event only goes out once the client has read the first: a
    // client that waited for the whole body would stall here.
    if (first_read_future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
    s.WriteEvent("", R"({"type":"session.status","status":{"type":"idle"}})");
  });
  auto resp = client_.Get(ctx_, Url("/agent/v2/event"));
  ASSERT_TRUE(resp);
  EXPECT_THAT(resp->header.Get("Content-Type"), StartsWith("text/event-stream"));
  std::vector<std::string> data;
  while (true) {
    // Allows lines of up to 1 MiB; an empty optional means the body has ended.
    auto line = resp->body.ReadLine(1 << 20);
    ASSERT_TRUE(line) << line.error().message();
    if (!*line) break;
    // Skips every line that is not a data line, such as the blank line between events.
    if (!(*line)->starts_with("data: ")) continue;
    // Drops the six-character "data: " prefix.
    data.push_back((*line)->substr(6));
    // Releasing the handler here is what lets the second event be sent.
    if (data.size() == 1) first_read.set_value();
  }
  ASSERT_EQ(data.size(), 2u);
  EXPECT_THAT(data[0], HasSubstr("Hel"));
  EXPECT_THAT(data[1], HasSubstr("idle"));
}

TEST_F(ClientTest, LargeBodiesAndStreamedUploadsArriveWhole) {
  // 5 MiB of repeating a to z, so a byte that is lost or moved changes the content.
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  server_.Handle("GET", "/download", [&](const fs::Request&) { return fs::Response::Text(200, big); });
  server_.Handle("POST", "/upload", [](const fs::Request& r) {
    return fs::Response::Text(200,
                              std::to_string(r.body.size()) + ":" + r.headers.Value("Transfer-Encoding"));
  });
  auto resp = client_.Get(ctx_, Url("/download"));
  ASSERT_TRUE(resp);
  // The declared length is reported before any of the body is read.
  EXPECT_EQ(resp->content_length, static_cast<int64_t>(big.size()));
  // Read slowly in small pieces while the server sends ahead.
  std::string got;
  char buf[4096];
  while (true) {
    auto n = resp->body.Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf, *n);
  }
  // Comparing with == keeps a failure from printing both 5 MiB strings.
  EXPECT_TRUE(got == big);

  // A body pulled from a reader, size unknown: sent chunked.
  auto req = NewRequest(ctx_, "POST", Url("/upload"));
  ASSERT_TRUE(req);
  // The reader fills each span it is given with 'z' until 300000 bytes have gone, and after that
  // it returns 0.
  size_t left = 300000;
  req->body_reader = [&](std::span<char> out) -> Result<size_t> {
    size_t n = std::min(left, out.size());
    std::fill_n(out.data(), n, 'z');
    left -= n;
    return n;
  };
  auto up = client_.Do(std::move(*req));
  ASSERT_TRUE(up) << up.error().message();
  // The server echoes the byte count it got and the Transfer-Encoding header it saw.
  EXPECT_EQ(*up->body.ReadAll(), "300000:chunked");

  // A reader that fails ends the request with its error.
  auto broken = NewRequest(ctx_, "POST", Url("/upload"));
  ASSERT_TRUE(broken);
  // Fails on the first call, so no byte of the body is ever produced.
  broken->body_reader = [](std::span<char>) -> Result<size_t> { return Unexpected(Error("disk gone")); };
  auto failed = client_.Do(std::move(*broken));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("disk gone"));
}

// A statement upload over the service's body limit: it answers 413 after
// the head and reads little more. The client gives that answer instead of
// waiting for ever to send the rest.
TEST_F(ClientTest, AnUploadOverTheServicesLimitGetsItsAnswer) {
  // The handler would answer 200; the expected 413 therefore comes from the service's own limit,
  // not from this handler.
  server_.Handle("POST", "/v2/statements", [](const fs::Request&) { return fs::Response::Json(200, "{}"); });
  auto resp = client_.Post(ctx_, Url("/v2/statements"), "multipart/form-data; boundary=b",
                           std::string(70 << 20, 'x'));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status_code, 413);
  EXPECT_EQ(*resp->body.ReadAll(), "request body too large");
  // The oversized request is still recorded once.
  EXPECT_EQ(server_.RequestsTo("/v2/statements").size(), 1u);
}

TEST_F(ClientTest, HooksSeeEveryRequestAndAnswer) {
  server_.Handle("GET", "/v2/version", [](const fs::Request& r) {
    return fs::Response::Json(200, "{\"maintenance\":\"" + r.headers.Value("Corvane-Maintenance") + "\"}");
  });
  std::vector<std::string> dumps;
  std::mutex mu;
  std::shared_ptr<Transport> base = DefaultTransport();
  // Dumps the request, sends it on the default transport, then dumps the answer. The lock guards
  // the vector the test reads.
  auto dump = std::make_shared<TransportFunc>([&, base](Request& r) -> Result<Response> {
    // Dumping before the round trip captures the header that the outer transport has just added.
    auto out = DumpRequestOut(r, true);
    auto resp = base->RoundTrip(r);
    std::lock_guard lock(mu);
    if (out) dumps.push_back("request: " + *out);
    if (resp) {
      auto in = DumpResponse(*resp, true);
      if (in) dumps.push_back("response: " + *in);
    }
    return resp;
  });
  // Chains maintenance, then dump, then the default transport; the added header then reaches the
  // server.
  auto maintenance = std::make_shared<TransportFunc>([dump](Request& r) {
    r.header.Add("corvane-maintenance", "yes");
    return dump->RoundTrip(r);
  });
  Client hooked(maintenance);
  for (int i = 0; i < 2; ++i) {
    auto resp = hooked.Get(ctx_, Url("/v2/version"));
    ASSERT_TRUE(resp);
    // The dump read the body; the caller still gets it.
    EXPECT_EQ(*resp->body.ReadAll(), "{\"maintenance\":\"yes\"}");
  }
  // Each of the two requests adds one request dump and one response dump.
  ASSERT_EQ(dumps.size(), 4u);
  // The dump shows the path form of the target and a Host header with the loopback address.
  EXPECT_THAT(dumps[0], StartsWith("request: GET /v2/version HTTP/1.1\r\nHost: 127.0.0.1:"));
  EXPECT_THAT(dumps[0], HasSubstr("\r\nCorvane-Maintenance: yes\r\n"));
  EXPECT_THAT(dumps[1], StartsWith("response: HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(dumps[1], HasSubstr("\r\n\r\n{\"maintenance\":\"yes\"}"));
  EXPECT_EQ(server_.RequestsTo("/v2/version").size(), 2u);
}

TEST_F(ClientTest, MultipartBodyParsesBackOnTheServer) {
  server_.Handle("POST", "/v2/statements", [](const fs::Request&) { return fs::Response::Json(200, "{}"); });
  MultipartWriter w;
  const std::string json = "{\"parameters\":{},\"statement\":\"LIST ORGANIZATIONS;\"}\n";
  ASSERT_TRUE(w.CreatePart(
      {{"Content-Disposition", "form-data; name=\"request\";"}, {"Content-Type", "application/json"}}, json));
  // The filename has a slash, a space and quotes. The content has a NUL byte and CR LF, and the
  // length 5 keeps the NUL.
  ASSERT_TRUE(w.CreateFormFile("attachments", "@dir/a \"b\".csv", std::string("x\0y\r\n", 5)));
  auto resp = client_.Post(ctx_, Url("/v2/statements"), w.FormDataContentType(), w.Finish());
  ASSERT_TRUE(resp);
  auto seen = server_.RequestsTo("/v2/statements");
  ASSERT_EQ(seen.size(), 1u);
  auto parts = fs::ParseMultipart(seen[0]);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].raw,
            "Content-Disposition: form-data; name=\"request\";\r\n"
            "Content-Type: application/json\r\n\r\n" +
                json);
  EXPECT_EQ((*parts)[0].name, "request");
  EXPECT_EQ((*parts)[1].name, "attachments");
  EXPECT_EQ((*parts)[1].filename, "@dir/a \"b\".csv");
  // CreateFormFile gives file parts the generic binary type.
  EXPECT_EQ((*parts)[1].content_type, "application/octet-stream");
  EXPECT_EQ((*parts)[1].content, std::string("x\0y\r\n", 5));
}

TEST_F(ClientTest, OnlyHttpAndNoRedirects) {
  // Each of these schemes is refused by the client with an unsupported-scheme error.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    auto resp = client_.Get(ctx_, url);
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp.error().message(), HasSubstr("unsupported protocol scheme"));
  }
  server_.Handle("GET", "/moved", [](const fs::Request& r) {
    fs::Response resp = fs::Response::Empty(302);
    // The redirect target comes from the to query parameter, or is /target when that is absent.
    resp.headers.Add("Location", r.Query("to").value_or("/target"));
    return resp;
  });
  server_.Handle("GET", "/target", [](const fs::Request&) { return fs::Response::Text(200, "t"); });
  for (const char* to : {"/target", "file:///etc/passwd"}) {
    SCOPED_TRACE(to);
    auto resp = client_.Get(ctx_, Url("/moved?to=") + QueryEscape(to));
    ASSERT_TRUE(resp) << resp.error().message();
    // The client hands back the 302 itself instead of following it, whatever the Location says.
    EXPECT_EQ(resp->status_code, 302);
    EXPECT_EQ(resp->header.Get("Location"), to);
  }
  // No request reached /target, so neither redirect was followed.
  EXPECT_TRUE(server_.RequestsTo("/target").empty());
}

TEST_F(ClientTest, TransportFailuresNameTheRequest) {
  fs::Server gone;
  ASSERT_TRUE(gone.Start());
  std::string url = gone.BaseUrl() + "/v2/version";
  // Once the server is stopped, its port is expected to refuse connections, so the transport
  // itself fails.
  gone.Stop();
  auto resp = client_.Get(ctx_, url);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().message(), StartsWith("Get \"" + url + "\": "));
  // A password in the URL is not repeated in the error.
  auto secret = client_.Get(ctx_, "http://user:hunter2@" + url.substr(7));
  ASSERT_FALSE(secret);
  EXPECT_THAT(secret.error().message(), ::testing::Not(HasSubstr("hunter2")));
  // Headers that would break the request are refused before sending.
  auto req = NewRequest(ctx_, "GET", Url("/x"));
  ASSERT_TRUE(req);
  // CR LF in a header value must stop Do before anything is sent.
  req->header.Set("X-Bad", "a\r\nInjected: 1");
  EXPECT_FALSE(client_.Do(std::move(*req)));
  // The space makes the method fail IsToken.
  EXPECT_FALSE(NewRequest(ctx_, "GE T", Url("/x")));
  // A port that is not a number fails URL parsing.
  EXPECT_FALSE(NewRequest(ctx_, "GET", "http://h:bad/"));
}

class TlsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    fs::Options opts;
    opts.tls = true;
    server_ = std::make_unique<fs::Server>(opts);
    server_->Handle("GET", "/v2/version",
                    [](const fs::Request&) { return fs::Response::Json(200, "{\"version\":\"1\"}"); });
    ASSERT_TRUE(server_->Start());
  }
  // Turns verification back on in the shared transport so that later tests are not affected, even
  // after a failed assertion.
  void TearDown() override { DefaultTransport()->SetInsecureSkipVerify(false); }
  std::unique_ptr<fs::Server> server_;
};

TEST_F(TlsClientTest, CertificateSwitchOnTheSharedTransport) {
  const std::string url = server_->BaseUrl() + "/v2/version";
  // a has no transport and b names the default explicitly; both therefore see the same
  // verification switch.
  Client a, b(DefaultTransport());  // two users of the shared transport
  ASSERT_FALSE(DefaultTransport()->InsecureSkipVerify());
  auto refused = a.Get(Context::Background(), url);
  ASSERT_FALSE(refused);
  // Fails because the default transport does not trust the test server's certificate.
  EXPECT_THAT(refused.error().message(), HasSubstr("certificate"));

  DefaultTransport()->SetInsecureSkipVerify(true);
  for (Client* c : {&a, &b}) {
    auto ok = c->Get(Context::Background(), url);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok->body.ReadAll(), "{\"version\":\"1\"}");
  }
  DefaultTransport()->SetInsecureSkipVerify(false);
  EXPECT_FALSE(a.Get(Context::Background(), url));

  // A transport of its own that trusts the server's certificate verifies
  // it, by address and by name.
  auto trusting = std::make_shared<HttpTransport>(
      TransportOptions{.http1_only = true, .max_idle_conns = 10, .ca_pem = server_->CertificatePem()});
  Client c(trusting);
  auto by_ip = c.Get(Context::Background(), url);
  ASSERT_TRUE(by_ip) << by_ip.error().message();
  EXPECT_EQ(by_ip->proto, "HTTP/1.1");
  auto by_name =
      c.Get(Context::Background(), "https://localhost:" + std::to_string(server_->port()) + "/v2/version");
  EXPECT_TRUE(by_name) << by_name.error().message();
}

// The memory held, in KiB: the peak resident size, or under AddressSanitizer
// (whose quarantine keeps freed blocks resident) the live heap, which the
// caller samples as it goes.
long MemoryKiB() {
#ifdef CVQL_TEST_ASAN
  // Shifting right by 10 turns bytes into KiB.
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() >> 10);
#else
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // ru_maxrss is already a peak, so sampling it during the reads changes nothing in this mode.
  return u.ru_maxrss;
#endif
}

// A server sending an endless body as fast as it can: the read ends at the
// limit with an error naming it, and the memory stays bounded.
TEST(BodyLimitTest, EndlessFastBodiesEndAtTheLimit) {
  ClearProxyEnvironment();
  // The head is sent as raw bytes. chunked makes the server frame each piece, limit becomes
  // max_body_bytes, and error is the text the failure must contain.
  struct Case {
    const char* name;
    const char* head;
    bool chunked;
    size_t limit;
    const char* error;
  };
  // A smaller limit keeps the endless cases quick; a declared length over
  // the default one is refused before any byte of the body is read.
  const Case cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, 16 << 20,
       "answer body larger than 16 MiB"},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, 16 << 20,
       "answer body larger than 16 MiB"},
      {"declared too long", "HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n", false,
       json::kMaxMessageBytes, "answer body larger than 256 MiB"},
  };
  // Each send carries 1 MiB (1 << 20 bytes).
  const std::string piece(1 << 20, 'x');
  const long before = MemoryKiB();
  long peak = before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawServer server([&](int fd) {
      if (testing::RawServer::ReadHead(fd).empty() || !testing::RawServer::Send(fd, c.head)) return;
      // The chunk size is hexadecimal: 100000 hex is 1048576, the size of piece.
      std::string chunk = c.chunked ? "100000\r\n" + piece + "\r\n" : piece;
      // Sends until a send fails, which happens once the client closes the connection.
      while (testing::RawServer::Send(fd, chunk)) {
      }
    });
    Client client(std::make_shared<HttpTransport>(TransportOptions{.max_body_bytes = c.limit}));
    auto resp = client.Get(Context::Background(), server.Url("http", "/endless"));
    std::optional<Error> failure;
    size_t total = 0;
    // The declared-length case may fail in Get itself, before any body is read.
    if (!resp) {
      failure = resp.error();
    } else {
      std::vector<char> buf(256 << 10);
      while (true) {
        auto n = resp->body.Read(buf);
        if (!n) {
          failure = n.error();
          break;
        }
        // A zero read means the body ended without the limit error, and that fails the test.
        ASSERT_GT(*n, 0u) << "the body ended";
        total += *n;
        // Samples after every read because, under AddressSanitizer, MemoryKiB reports the current
        // heap rather than a peak.
        peak = std::max(peak, MemoryKiB());
      }
    }
    ASSERT_TRUE(failure);
    EXPECT_THAT(failure->message(), HasSubstr(c.error));
    // The bytes delivered never go past the limit.
    EXPECT_LE(total, c.limit);
  }
  // 32 << 10 KiB allows at most 32 MiB of growth across all three cases.
  EXPECT_LT(std::max(peak, MemoryKiB()) - before, 32 << 10) << "KiB more at the peak";
}

// Clears the proxy variables both before and after each test, so proxy settings cannot leak into
// other tests. The recorded heads are guarded because the proxy's handler runs on another thread.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }
  void TearDown() override { ClearProxyEnvironment(); }

  // The request heads the proxy saw.
  std::vector<std::string> Heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }
  void Record(const std::string& head) {
    std::lock_guard lock(mu_);
    heads_.push_back(head);
  }

  std::mutex mu_;
  std::vector<std::string> heads_;
};

TEST_F(ProxyTest, HttpGoesByAbsoluteUrlAndHttpsThroughATunnel) {
  fs::Options opts;
  opts.tls = true;
  fs::Server secure(opts);
  secure.Handle("GET", "/v2/version",
                [](const fs::Request&) { return fs::Response::Json(200, "{\"version\":\"1\"}"); });
  ASSERT_TRUE(secure.Start());
  testing::RawServer proxy([&](int fd) {
    std::string head = testing::RawServer::ReadHead(fd);
    Record(head);
    // CONNECT requests are tunnelled to the TLS server, or refused with 407 when the target
    // contains "refuse". Any other request gets its own request line back as the body.
    if (head.starts_with("CONNECT ")) {
      if (head.find("refuse") != std::string::npos) {
        testing::RawServer::Send(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
        return;
      }
      int up = ConnectLoopback(secure.port());
      if (up < 0) return;
      // The pipe starts only after the 200 is sent, and it carries the client's TLS straight to
      // the server.
      if (testing::RawServer::Send(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) Pipe(fd, up);
      ::close(up);
      return;
    }
    std::string line = head.substr(0, head.find("\r\n"));
    testing::RawServer::Send(
        fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) + "\r\n\r\n" + line);
  });
  // The http proxy address carries credentials, while the https one has no credentials and no
  // scheme.
  setenv("http_proxy", ("http://u:p@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  setenv("https_proxy", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  Client client(std::make_shared<HttpTransport>(TransportOptions{.ca_pem = secure.CertificatePem()}));
  const Context ctx = Context::Background();

  // The .invalid host is never resolved by the client; the proxy receives the absolute URL as the
  // request target.
  auto plain = client.Get(ctx, "http://service.invalid/v2/x?y=1");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain->body.ReadAll(), "GET http://service.invalid/v2/x?y=1 HTTP/1.1");
  ASSERT_EQ(Heads().size(), 1u);
  // A plain request sent through the proxy carries a Basic Proxy-Authorization header.
  EXPECT_THAT(Heads()[0], HasSubstr("\r\nProxy-Authorization: Basic dTpw\r\n"));

  // The tunnel carries TLS checked against the name asked for.
  const std::string authority = "localhost:" + std::to_string(secure.port());
  auto tunnelled = client.Get(ctx, "https://" + authority + "/v2/version");
  ASSERT_TRUE(tunnelled) << tunnelled.error().message();
  EXPECT_EQ(*tunnelled->body.ReadAll(), "{\"version\":\"1\"}");
  ASSERT_EQ(Heads().size(), 2u);
  // The tunnel is opened to host:port, with the same authority in the Host header.
  EXPECT_THAT(Heads()[1], StartsWith("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority));
  // The https proxy setting had no credentials, so none are sent on CONNECT.
  EXPECT_THAT(Heads()[1], ::testing::Not(HasSubstr("Proxy-Authorization")));

  auto refused = client.Get(ctx, "https://refuse.invalid/");
  ASSERT_FALSE(refused);
  // The proxy's 407 to CONNECT becomes an error that names the status.
  EXPECT_THAT(refused.error().message(), HasSubstr("proxy refused CONNECT: 407"));

  // Hosts named in no_proxy go direct.
  setenv("no_proxy", "localhost", 1);
  auto direct = client.Get(ctx, "https://" + authority + "/v2/version");
  ASSERT_TRUE(direct) << direct.error().message();
  // The count stays at 3 (plain, tunnel, refused), so the request skipped the proxy and went
  // straight to the server.
  EXPECT_EQ(Heads().size(), 3u);
}

// A host that decodes to CR LF, or one set by hand, never reaches the
// proxy: neither in a CONNECT line nor in an absolute request target.
TEST_F(ProxyTest, HostileHostsNeverReachTheProxy) {
  testing::RawServer proxy([&](int fd) {
    Record(testing::RawServer::ReadHead(fd));
    // Every request that reaches the proxy is recorded and answered with 502.
    testing::RawServer::Send(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", address.c_str(), 1);
  setenv("https_proxy", address.c_str(), 1);
  Client client(std::make_shared<HttpTransport>(TransportOptions{}));
  const Context ctx = Context::Background();
  for (const std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    // Percent-encoded CR LF in the host must fail URL parsing.
    auto parsed = client.Get(ctx, scheme + "://evil.example%0d%0aX-Injected:%201/oauth/token");
    ASSERT_FALSE(parsed);
    auto escaped = client.Get(ctx, scheme + "://evil.example%0d%0aX-Injected/oauth/token");
    ASSERT_FALSE(escaped);
    // The error names the escape it rejected.
    EXPECT_THAT(escaped.error().message(), HasSubstr("invalid URL escape \"%0d\""));
    for (const std::string host : {"evil.example\r\nX-Injected: 1", "a b", "h/x", "u@h"}) {
      auto req = NewRequest(ctx, "GET", scheme + "://placeholder/x");
      ASSERT_TRUE(req);
      // Setting the host by hand skips parsing, so Do must reject it itself.
      req->url.host = host;
      auto resp = client.Do(std::move(*req));
      ASSERT_FALSE(resp) << host;
      EXPECT_THAT(resp.error().message(), HasSubstr("http: invalid host: invalid ")) << host;
      // The rejection message must not repeat the CR it refused.
      EXPECT_THAT(resp.error().message(), ::testing::Not(HasSubstr("\r"))) << host;
    }
  }
  // The proxy recorded nothing for any host, with either scheme.
  EXPECT_TRUE(Heads().empty()) << Heads().front();
}

TEST(DefaultClientTest, SetAndGetTheProcessWideClient) {
  auto original = DefaultClient();
  ASSERT_NE(original, nullptr);
  // The lazily built default client sends through the shared default transport.
  EXPECT_EQ(original->EffectiveTransport(), DefaultTransport());
  auto mine = std::make_shared<Client>(std::make_shared<TransportFunc>(
      [](Request&) -> Result<Response> { return Unexpected(Error("mine")); }));
  SetDefaultClient(mine);
  EXPECT_EQ(DefaultClient(), mine);
  // Puts the original back so that later tests in the process use the usual client.
  SetDefaultClient(original);
  EXPECT_EQ(DefaultClient(), original);
}

}  // namespace
}  // namespace cvql::http
