// The transport against hostile and odd peers on loopback: header fields
// that would split a request, answers the parser must survive, proxies'
// answers to CONNECT, and the reasons a TLS handshake is refused.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/http.h"
#include "platform/http/net.h"
#include "platform/http/raw_test_server.h"
#include "platform/http/tls_test_server.h"
#include "testing/pty/piped.h"
#include "testing/pty/sanitized.h"

namespace cvql::http {
namespace {

using testing::ClearProxyEnvironment;
using testing::ConnectLoopback;
using testing::Pipe;

using pty::kSanitized;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawServer;

// Sends `data` one byte per write, so that the client sees it in pieces.
void SendBytewise(int fd, std::string_view data) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (char c : data) {
    if (!RawServer::Send(fd, std::string_view(&c, 1))) return;
  }
}

// The body whole, or the error that ended it.
Result<std::string> Fetch(Client& client, const std::string& url, int* status = nullptr,
                          std::string* status_text = nullptr) {
  CVQL_ASSIGN_OR_RETURN(Response resp, client.Get(Context::Background(), url));
  if (status != nullptr) *status = resp.status_code;
  if (status_text != nullptr) *status_text = resp.status;
  return resp.body.ReadAll();
}

TEST(HeaderFieldTest, FieldsThatWouldSplitTheRequestAreRefusedBeforeSending) {
  ClearProxyEnvironment();
  struct Case {
    std::string name, value;
    bool ok;
  };
  const Case cases[] = {
      {"Cv-Session-Id", "sid\r\nX-Injected: 1", false},
      {"X-Value", "a\nb", false},
      {"X-Value", "a\rb", false},
      {"X-Value", std::string("a\0b", 3), false},
      {"X-Bad Name", "v", false},
      {"X-Bad:Name", "v", false},
      {"X-Bad\r\nName", "v", false},
      {"", "v", false},
      {"X-Fine", "tab\tand spaces, \xc3\xa9 and \"quotes\"", true},
      {"X-Empty", "", true},
  };
  std::atomic<int> connections = 0;
  std::mutex mu;
  std::string last_head;
  RawServer server([&](int fd) {
    ++connections;
    std::string head = RawServer::ReadHead(fd);
    {
      std::lock_guard lock(mu);
      last_head = head;
    }
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  Client client(std::make_shared<HttpTransport>(TransportOptions{}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = NewRequest(Context::Background(), "GET", server.Url("http", "/x"));
    ASSERT_TRUE(req);
    req->header.Add(c.name, c.value);
    const int before = connections.load();
    auto resp = client.Do(std::move(*req));
    if (c.ok) {
      ASSERT_TRUE(resp) << resp.error().message();
      std::lock_guard lock(mu);
      EXPECT_THAT(last_head, HasSubstr("\r\n" + CanonicalHeaderKey(c.name) + ": " + c.value + "\r\n"));
      continue;
    }
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp.error().message(), HasSubstr("http: invalid header field"));
    EXPECT_THAT(resp.error().message(), Not(HasSubstr("\r"))) << "the name is shown escaped";
    EXPECT_THAT(resp.error().message(), Not(HasSubstr("sid"))) << "the value is not shown";
    EXPECT_EQ(connections.load(), before) << "nothing was sent";
  }
}

TEST(HeaderFieldTest, TheConnectRequestTakesOnlyCheckedFields) {
  ClearProxyEnvironment();
  std::mutex mu;
  std::vector<std::string> heads;
  RawServer proxy([&](int fd) {
    std::string head = RawServer::ReadHead(fd);
    std::lock_guard lock(mu);
    heads.push_back(head);
  });
  setenv("https_proxy", proxy.Url("http", "").c_str(), 1);
  Client client(std::make_shared<HttpTransport>(TransportOptions{}));
  auto resp = client.Get(Context::Background(), "https://evil%0d%0aX-Injected%3a1.example/");
  ClearProxyEnvironment();
  ASSERT_FALSE(resp);
  {
    std::lock_guard lock(mu);
    for (const std::string& head : heads) EXPECT_THAT(head, Not(HasSubstr("X-Injected")));
  }

  // The request itself, whatever reaches it: the authority is the Host
  // field's value, and user information goes out encoded.
  auto proxy_url = URL::Parse("http://u%0d%0aX:p%0a@127.0.0.1:3128");
  ASSERT_TRUE(proxy_url);
  EXPECT_FALSE(net::ConnectRequest(*proxy_url, "evil\r\nX-Injected: 1:443"));
  auto fine = net::ConnectRequest(*proxy_url, "service.example:443");
  ASSERT_TRUE(fine) << fine.error().message();
  EXPECT_EQ(*fine,
            "CONNECT service.example:443 HTTP/1.1\r\nHost: service.example:443\r\n"
            "Proxy-Authorization: Basic dQ0KWDpwCg==\r\n\r\n");
}

// What the client makes of an answer, from its first byte to its last.
TEST(AnswerTest, OddAndHostileAnswersEndAsErrorsOfTheirRequest) {
  ClearProxyEnvironment();
  const std::string big(70 * 1000, 'v');
  const std::string huge(2 << 20, 'v');
  struct Case {
    std::string name;
    std::string answer;
    bool bytewise;
    int status;  // 0: no answer head
    std::string status_text;
    std::string body;   // when no error
    std::string error;  // of the head or the body
  };
  const Case cases[] = {
      {"no reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", false, 200, "200 OK", "ok", ""},
      {"empty reason", "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok", false, 200, "200 OK", "ok", ""},
      {"no reason, in pieces", "HTTP/1.1 201\r\nContent-Length: 2\r\n\r\nok", true, 201, "201 Created", "ok",
       ""},
      {"no reason, interim first", "HTTP/1.1 100\r\n\r\nHTTP/1.1 404\r\nContent-Length: 1\r\n\r\nx", false,
       404, "404 Not Found", "x", ""},
      {"no reason, HTTP/1.0 until close", "HTTP/1.0 200\r\n\r\nall of it", false, 200, "200 OK", "all of it",
       ""},
      {"status line cut short", "HTTP/1.1 20", false, 0, "", "", "partial message"},
      {"bad status", "HTTP/1.1 2x0\r\n\r\n", false, 0, "", "", "bad status"},
      {"field of 70 KB", "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nContent-Length: 0\r\n\r\n", false, 0, "",
       "", "field larger than 65532 bytes"},
      {"header of 2 MiB", "HTTP/1.1 200 OK\r\nX-Big: " + huge + "\r\n\r\n", false, 0, "", "",
       "answer header larger than 1 MiB"},
      {"trailer of 70 KB",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Big: " + big + "\r\n\r\n",
       false, 200, "200 OK", "", "field larger than 65532 bytes"},
      {"trailer of 2 MiB",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Big: " + huge + "\r\n\r\n",
       false, 200, "200 OK", "", "chunk header or trailer of the answer larger than 1 MiB"},
      {"chunk extension of 2 MiB",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=" + huge + "\r\nok\r\n0\r\n\r\n", false, 200,
       "200 OK", "", "chunk header or trailer of the answer larger than 1 MiB"},
      {"trailers in pieces",
       "HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n2;ext=1\r\nok\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n",
       true, 200, "200 OK", "ok!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](int fd) {
      if (RawServer::ReadHead(fd).empty()) return;
      if (c.bytewise) {
        SendBytewise(fd, c.answer);
      } else {
        RawServer::Send(fd, c.answer);
      }
    });
    Client client(std::make_shared<HttpTransport>(TransportOptions{}));
    auto resp = client.Get(Context::Background(), server.Url("http", "/odd"));
    if (c.status == 0) {
      ASSERT_FALSE(resp);
      EXPECT_THAT(resp.error().message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status_code, c.status);
    EXPECT_EQ(resp->status, c.status_text);
    auto body = resp->body.ReadAll();
    if (c.error.empty()) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(*body, c.body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_THAT(body.error().message(), HasSubstr(c.error));
    }
  }
}

TEST(AnswerTest, ProxyAnswersToConnect) {
  ClearProxyEnvironment();
  const testing::TestCertificate cert = testing::MakeCertificate({});
  testing::TlsServer secure(cert);
  struct Case {
    std::string name;
    std::string answer;
    std::string error;  // "" when the tunnel works
  };
  const Case cases[] = {
      {"reason", "HTTP/1.1 200 Connection established\r\n\r\n", ""},
      {"no reason", "HTTP/1.1 200\r\n\r\n", ""},
      {"empty reason", "HTTP/1.1 200 \r\n\r\n", ""},
      {"HTTP/1.0, no reason", "HTTP/1.0 200\r\nProxy-Agent: x\r\n\r\n", ""},
      {"refused, no reason", "HTTP/1.1 407\r\n\r\n", "proxy refused CONNECT: 407 "},
      {"field of 70 KB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'v') + "\r\n\r\n",
       "proxy's answer to CONNECT larger than 65536 bytes"},
      {"head without end", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'v'),
       "proxy's answer to CONNECT larger than 65536 bytes"},
      {"cut short", "HTTP/1.1 200 OK\r\nX: 1\r\n", "reading the proxy's answer to CONNECT: partial message"},
      {"garbage", "SSH-2.0-OpenSSH\r\n\r\n", "reading the proxy's answer to CONNECT: bad version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer proxy([&](int fd) {
      if (RawServer::ReadHead(fd).empty() || !RawServer::Send(fd, c.answer) || !c.error.empty()) return;
      int up = ConnectLoopback(secure.port());
      if (up < 0) return;
      Pipe(fd, up);
      ::close(up);
    });
    setenv("https_proxy", proxy.Url("http", "").c_str(), 1);
    Client client(std::make_shared<HttpTransport>(TransportOptions{.ca_pem = cert.Pem()}));
    auto body = Fetch(client, secure.Url("https"));
    ClearProxyEnvironment();
    if (c.error.empty()) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(*body, "ok");
    } else {
      ASSERT_FALSE(body);
      EXPECT_THAT(body.error().message(), HasSubstr(c.error));
    }
  }
}

// A failed connection set-up under the bounds of its steps: the timer goes
// before the connection it waits on.
TEST(AnswerTest, FailedSetUpUnderAConnectTimeout) {
  ClearProxyEnvironment();
  RawServer not_tls([](int fd) {
    if (!RawServer::ReadHead(fd).empty()) RawServer::Send(fd, "HTTP/1.1 200\r\n\r\n");
  });
  setenv("https_proxy", not_tls.Url("http", "").c_str(), 1);
  Client client(std::make_shared<HttpTransport>(TransportOptions{.dial_timeout = std::chrono::seconds(5)}));
  auto body = Fetch(client, "https://service.invalid/");
  ClearProxyEnvironment();
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().message(), HasSubstr("http: connect to proxy"));
}

// A listener whose queue of connections is full and never taken from: a
// further connect gets no answer to its SYN and waits.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 2; ++i) {
      int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(filler);
    }
  }
  ~FullListener() {
    for (int f : fillers_) ::close(f);
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Reads whatever comes and answers nothing, until the client goes.
void StaySilent(int fd) {
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

// Each step of setting a connection up has a bound of its own, and a
// cancel ends it before that bound.
TEST(SetUpTest, AStalledStepEndsAtItsBoundOrAtACancel) {
  using namespace std::chrono_literals;
  ClearProxyEnvironment();
  FullListener full;
  RawServer silent(StaySilent);
  RawServer silent_proxy(StaySilent);
  const std::string silent_where = "127.0.0.1:" + std::to_string(silent.port());
  const std::string proxy_where = "proxy 127.0.0.1:" + std::to_string(silent_proxy.port());
  const std::string full_where = full.Url().substr(7, full.Url().size() - 8);
  struct Case {
    std::string name;
    std::string url;
    bool via_proxy;
    TransportOptions short_bound;
    std::string error;
  };
  const Case cases[] = {
      {"dial",
       full.Url(),
       false,
       {.dial_timeout = 100ms},
       "http: connect to " + full_where + ": dial timed out after 100ms"},
      {"proxy's answer to CONNECT",
       "https://service.invalid/",
       true,
       {.proxy_answer_timeout = 100ms},
       "http: connect to " + proxy_where + ": proxy did not answer CONNECT within 100ms"},
      {"TLS handshake",
       silent.Url("https"),
       false,
       {.tls_handshake_timeout = 100ms},
       "http: connect to " + silent_where + ": TLS handshake timed out after 100ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.via_proxy) setenv("https_proxy", silent_proxy.Url("http", "").c_str(), 1);
    {
      Client client(std::make_shared<HttpTransport>(c.short_bound));
      const auto start = std::chrono::steady_clock::now();
      auto resp = client.Get(Context::Background(), c.url);
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(resp);
      EXPECT_THAT(resp.error().message(), HasSubstr(c.error));
      EXPECT_GE(took, 100ms);
      EXPECT_LT(took, 10s);
    }
    {
      // Under the standard bounds, which a test cannot wait for.
      Client client(std::make_shared<HttpTransport>());
      auto [ctx, cancel] = WithCancel(Context::Background());
      std::jthread canceller([cancel = cancel] {
        std::this_thread::sleep_for(100ms);
        cancel();
      });
      const auto start = std::chrono::steady_clock::now();
      auto resp = client.Get(ctx, c.url);
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(resp);
      EXPECT_TRUE(Is(resp.error(), ErrCanceled())) << resp.error().message();
      EXPECT_LT(took, 10s);
    }
    ClearProxyEnvironment();
  }
}

TEST(SetUpTest, TheStandardBoundsHoldByDefault) {
  using namespace std::chrono_literals;
  for (const TransportOptions& o : {TransportOptions{}, DefaultTransport()->options()}) {
    EXPECT_EQ(o.dial_timeout, 30s);
    EXPECT_EQ(o.tls_handshake_timeout, 10s);
    EXPECT_EQ(o.proxy_answer_timeout, 1min);
    EXPECT_EQ(o.idle_conn_timeout, 90s);
    EXPECT_EQ(o.keep_alive, 15s);
  }
}

// What the process has mapped now, in bytes.
rlim_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return rlim_t{std::stoull(line.substr(7))} << 10;
  }
  return 0;
}

// A name look-up starts a thread of its own; one that cannot start is the
// machine's limit, not the network's.
TEST(AnswerTest, ALookUpThatCannotStartItsThreadIsOutOfMemory) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer maps more than any limit here";
  ClearProxyEnvironment();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Room for small allocations, not for a thread's stack.
    rlim_t room = MappedBytes() + (rlim_t{2} << 20);
    rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    Client client(std::make_shared<HttpTransport>(TransportOptions{}));
    auto resp = client.Get(Context::Background(), "http://localhost:1/");
    std::string text = resp ? "answered" : resp.error().message();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(text, HasSubstr("out of memory connecting to localhost:1: could not start a thread"));
}

// The test server's answer when `error` is empty, else the refusal that
// names it.
void ExpectVerified(const Result<std::string>& body, const std::string& error) {
  if (error.empty()) {
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "ok");
    return;
  }
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().message(), HasSubstr("certificate verify failed: " + error));
}

TEST(TlsTest, ARefusedCertificateSaysWhy) {
  ClearProxyEnvironment();
  const testing::TestCertificate ca = testing::MakeCertificate({.ca = true});
  const testing::TestCertificate other = testing::MakeCertificate({});
  struct Case {
    std::string name;
    testing::CertificateSpec spec;
    bool trust;  // the client trusts the certificate (or its issuer)
    std::string host;
    std::string error;  // "" when it is accepted
  };
  const Case cases[] = {
      {"valid and trusted", {}, true, "127.0.0.1", ""},
      {"valid, by name", {}, true, "localhost", ""},
      {"issued by a trusted authority", {.issuer = &ca}, true, "localhost", ""},
      {"expired", {.not_before = -7200, .not_after = -3600}, true, "127.0.0.1", "certificate has expired"},
      {"not yet valid",
       {.not_before = 3600, .not_after = 7200},
       true,
       "127.0.0.1",
       "certificate is not yet valid"},
      {"self-signed", {}, false, "127.0.0.1", "self-signed certificate"},
      {"unknown authority", {.issuer = &ca}, false, "127.0.0.1", "unable to get local issuer certificate"},
      {"other name",
       {.san = "DNS:other.invalid"},
       true,
       "localhost",
       "certificate does not match host name \"localhost\""},
      {"other address",
       {.san = "IP:10.1.2.3"},
       true,
       "127.0.0.1",
       "certificate does not match host name \"127.0.0.1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TestCertificate cert = testing::MakeCertificate(c.spec);
    testing::TlsServer server(cert);
    const testing::TestCertificate& anchor = c.spec.issuer != nullptr ? ca : cert;
    Client client(
        std::make_shared<HttpTransport>(TransportOptions{.ca_pem = (c.trust ? anchor : other).Pem()}));
    ExpectVerified(Fetch(client, server.Url("https", c.host)), c.error);
  }
}

// Sets the trust variables for a scope and puts back what was there.
class TrustEnvironment {
 public:
  TrustEnvironment(std::optional<std::string> file, std::optional<std::string> dir) {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    Set("SSL_CERT_FILE", file);
    Set("SSL_CERT_DIR", dir);
  }
  ~TrustEnvironment() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }

 private:
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A folder of its own under the test's temporary folder, emptied first.
std::string FreshFolder(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Trust files as users have them: a company's issuing authority alone, in
// the options, in SSL_CERT_FILE or in an SSL_CERT_DIR of hashed names.
TEST(TlsTest, AnIssuingAuthorityThatIsTrustedIsAnAnchor) {
  ClearProxyEnvironment();
  const testing::TestCertificate root = testing::MakeCertificate({.ca = true, .cn = "cvql test root"});
  const testing::TestCertificate issuing =
      testing::MakeCertificate({.ca = true, .issuer = &root, .cn = "cvql test issuing authority"});
  const testing::TestCertificate other = testing::MakeCertificate({.ca = true, .cn = "cvql test other"});
  enum class Source { kOptions, kFile, kFolder };
  struct Case {
    std::string name;
    const testing::TestCertificate* trusted;
    testing::CertificateSpec leaf;
    bool sends_issuer;  // the server sends the issuing authority after its certificate
    std::string error;  // "" when accepted
  };
  const Case cases[] = {
      {"issuing authority trusted", &issuing, {.issuer = &issuing}, false, ""},
      {"issuing authority trusted and sent", &issuing, {.issuer = &issuing}, true, ""},
      {"root trusted, issuing authority sent", &root, {.issuer = &issuing}, true, ""},
      {"root trusted, issuing authority not sent",
       &root,
       {.issuer = &issuing},
       false,
       "unable to get local issuer certificate"},
      {"another authority trusted",
       &other,
       {.issuer = &issuing},
       true,
       "unable to get local issuer certificate"},
      {"issuing authority trusted, certificate expired",
       &issuing,
       {.not_before = -7200, .not_after = -3600, .issuer = &issuing},
       false,
       "certificate has expired"},
      {"issuing authority trusted, other name",
       &issuing,
       {.san = "DNS:other.invalid", .issuer = &issuing},
       false,
       "certificate does not match host name"},
  };
  const std::string folder = FreshFolder("trust-anchors");
  for (const Case& c : cases) {
    const testing::TestCertificate leaf = testing::MakeCertificate(c.leaf);
    testing::TlsServerOptions server_options;
    if (c.sends_issuer) server_options.chain = {&issuing};
    testing::TlsServer server(leaf, server_options);
    const std::string file = folder + "/ca.pem";
    std::ofstream(file) << c.trusted->Pem();
    const std::string hashed = FreshFolder("trust-anchors-hashed");
    std::ofstream(fmt::format("{}/{:08x}.0", hashed, X509_subject_name_hash(c.trusted->cert.get())))
        << c.trusted->Pem();
    for (Source source : {Source::kOptions, Source::kFile, Source::kFolder}) {
      SCOPED_TRACE(c.name + (source == Source::kOptions ? ", in the options"
                             : source == Source::kFile  ? ", in SSL_CERT_FILE"
                                                        : ", in SSL_CERT_DIR"));
      // Neither the system's file nor its folder: only what the case trusts.
      TrustEnvironment env(source == Source::kFile ? file : "", source == Source::kFolder ? hashed : folder);
      TransportOptions options;
      if (source == Source::kOptions) options.ca_pem = c.trusted->Pem();
      Client client(std::make_shared<HttpTransport>(options));
      ExpectVerified(Fetch(client, server.Url("https", "localhost")), c.error);
    }
  }
}

// A trust file or folder named in the environment that cannot be used
// fails the request before anything goes out, and says which and why.
TEST(TlsTest, ATrustFileThatCannotBeUsedIsNamed) {
  ClearProxyEnvironment();
  const std::string folder = FreshFolder("trust-unusable");
  const std::string missing = folder + "/missing.pem";
  const std::string empty = folder + "/empty.pem";
  const std::string garbage = folder + "/garbage.pem";
  const std::string unreadable = folder + "/unreadable.pem";
  const std::string cert = folder + "/cert.pem";
  std::ofstream(empty).close();
  std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  std::ofstream(unreadable) << testing::MakeCertificate({.ca = true}).Pem();
  ::chmod(unreadable.c_str(), 0);
  std::ofstream(cert) << testing::MakeCertificate({.ca = true}).Pem();
  struct Case {
    std::string name;
    std::optional<std::string> file, dir;
    std::string error;
    bool as_root = true;  // whether the case holds for root too
  };
  const Case cases[] = {
      {"missing file", missing, std::nullopt, "tls: SSL_CERT_FILE: open " + missing + ": no such file"},
      {"empty file", empty, std::nullopt, "tls: SSL_CERT_FILE: " + empty + ": the file is empty"},
      {"no certificate", garbage, std::nullopt,
       "tls: SSL_CERT_FILE: " + garbage + ": holds no certificate that can be read"},
      {"a folder", folder, std::nullopt, "tls: SSL_CERT_FILE: read " + folder + ": is a directory"},
      {"unreadable file", unreadable, std::nullopt,
       "tls: SSL_CERT_FILE: open " + unreadable + ": permission denied", false},
      {"missing folder", cert, folder + ":" + folder + "/gone",
       "tls: SSL_CERT_DIR: " + folder + "/gone: no such file or directory"},
      {"a file as folder", std::nullopt, cert, "tls: SSL_CERT_DIR: " + cert + ": not a directory"},
  };
  std::atomic<int> connections = 0;
  RawServer server([&](int) { ++connections; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.as_root && ::geteuid() == 0) continue;  // root reads any file
    TrustEnvironment env(c.file, c.dir);
    Client client(std::make_shared<HttpTransport>());
    auto body = Fetch(client, server.Url("https"));
    ASSERT_FALSE(body);
    EXPECT_THAT(body.error().message(), HasSubstr(c.error));
    EXPECT_EQ(connections.load(), 0) << "nothing was sent";
  }
}

// A system OpenSSL configuration that lets TLS 1.0 and 1.1 through, read by
// the library when this process first makes a context.
void UseLaxOpenSslConfiguration() {
  const std::string path = ::testing::TempDir() + "/lax-openssl.cnf";
  std::ofstream(path) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = lax\n"
                         "[lax]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";
  setenv("OPENSSL_CONF", path.c_str(), 1);
}

TEST(TlsTest, TlsBelowVersion1_2IsRefusedWhateverTheSystemAllows) {
  ClearProxyEnvironment();
  UseLaxOpenSslConfiguration();
  const testing::TestCertificate cert = testing::MakeCertificate({});
  testing::TlsServer old(cert, {.max_version = TLS1_1_VERSION, .ciphers = "DEFAULT:@SECLEVEL=0"});
  testing::TlsServer current(cert);
  for (bool insecure : {false, true}) {
    SCOPED_TRACE(insecure ? "insecure" : "verifying");
    Client client(std::make_shared<HttpTransport>(
        TransportOptions{.insecure_skip_verify = insecure, .ca_pem = cert.Pem()}));
    auto refused = Fetch(client, old.Url("https"));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("protocol"));
    auto fine = Fetch(client, current.Url("https"));
    ASSERT_TRUE(fine) << fine.error().message();
  }
}

// OpenSSL frees its state at exit unless started without that, while threads
// that a program never joined may still be setting up TLS.
TEST(TlsTest, AProgramMayReturnFromMainWhileItsThreadsSetUpTls) {
  using namespace std::chrono_literals;
  auto failed = pty::FirstFailedRun(CVQL_HTTP_TLS_MAIN_RETURNS, {.args = {"30"}, .silence = 60s}, 20);
  EXPECT_FALSE(failed) << "status " << failed->status << ":\n" << failed->err;
}

}  // namespace
}  // namespace cvql::http
