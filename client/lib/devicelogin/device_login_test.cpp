/*
 * Exercises the device-code login client against a TLS fake identity service. It covers the full
 * device flow, the stored token file (reuse, refresh, expiry marking, private mode, secret
 * masking), checks on domains and browser addresses, cancellation, and how concurrent logins share
 * one result, both within one client and across two stores of one file. The fixture starts a fresh
 * server per test and points a config store at a temporary file. Its clients record printed text
 * and opened addresses instead of launching a browser. Each test scripts the fake service's
 * answers, stalls or raw numeric texts, then checks the login result against the requests the
 * service recorded. The environment's `second` scales every protocol second, so a five-second
 * interval costs only milliseconds here.
 */
#include "client/lib/devicelogin/device_login.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "client/lib/devicelogin/browser.h"
#include "client/lib/http_client.h"
#include "driver/auth.h"
#include "platform/error/fatal_error.h"
#include "platform/http/raw_test_server.h"
#include "platform/saturate/saturate.h"
#include "platform/strings/escape.h"
#include "platform/strings/scope_guard.h"
#include "testing/fakeservice/corvane/identity.h"

namespace cvql::devicelogin {
namespace {

namespace fs = std::filesystem;
using fakeservice::corvane::IdentityState;

// Wall-clock seconds since the Unix epoch. Expected ExpiresAt values and stored tokens are built
// from it, so they are in real seconds and are not scaled by the environment's `second`.
uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Returns the whole file as text, so a test can inspect the raw stored config rather than what the
// store parses back.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own TLS fake server with identity routes, a temporary directory holding the
// config file, and a store bound to that file. The store starts empty because it is never read in
// here.
class DeviceLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables from the surrounding environment would send the local HTTPS requests
    // elsewhere. The domain test sets its own and clears them again afterwards.
    http::testing::ClearProxyEnvironment();
    // The pid and the test name keep parallel processes and different tests from sharing one
    // config file.
    dir_ = fs::temp_directory_path() / ("devicelogin-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes anything left by an earlier run with the same pid and name, so no stored login leaks
    // into this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    config_file_ = dir_ / ".corvane.yaml";
    store_.SetConfigFile(config_file_.string());
    // Routes go in before Start, but the domain can only be set after Start, because it needs the
    // port the server was given.
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    ASSERT_TRUE(server_.Start());
    // Pointing the identity domain back at this same server means the device-code and token
    // requests land on the fake service, next to cli_config.
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    // The 600 is the code lifetime that the prompt reports ("next 600 seconds"); the 1 is the poll
    // interval.
    identity_->SetDeviceCode(600, 1);
    server_url_ = server_.BaseUrl() + "/v2";
    // The transport trusts the server's own certificate via ca_pem, so TLS verification stays on
    // while reaching 127.0.0.1.
    transport_ =
        std::make_shared<http::HttpTransport>(http::TransportOptions{.ca_pem = server_.CertificatePem()});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Wraps the given transport in a new client, falling back to the fixture's plain transport;
  // tests pass a debug transport here to capture traffic.
  std::shared_ptr<http::Client> Client(std::shared_ptr<http::Transport> t = nullptr) {
    return std::make_shared<http::Client>(t ? t : transport_);
  }

  // Builds a login client on the fixture's store and output. The default 20 ms second turns a
  // 1-second interval into 20 ms between polls.
  std::unique_ptr<auth0Client> Login(std::shared_ptr<http::Client> client = nullptr,
                                     std::chrono::milliseconds second = std::chrono::milliseconds(20)) {
    LoginEnvironment env;
    env.store = &store_;
    env.out = &out_;
    env.console = false;
    env.second = second;
    // Records the address and reports success instead of launching anything, so tests can assert
    // exactly what would have been opened.
    env.open_browser = [this](const std::string& url) -> Status {
      opened_.push_back(url);
      return {};
    };
    // The function is copied into the environment when the client is built, so now_ must be set
    // before Login() runs. A lambda that reads a variable by reference still follows later changes
    // to that variable.
    env.now = now_;
    return std::make_unique<auth0Client>(client ? client : Client(), server_url_, env);
  }

  // The domain, client id and audience the fake service's cli_config is expected to hand out.
  // After a device login, the stored config must equal this.
  Auth0Config ServerConfig() const { return {identity_->Domain(), "cvql-cli", "https://api.corvane.test"}; }

  // Writes a token, with or without the server config, under server_url_'s key. A failed ASSERT
  // here only returns from this helper, so the calling test goes on.
  void Store(driver::TokenInfo token, bool with_config = true) {
    ASSERT_TRUE(WriteTokenConfig(store_, server_url_, token,
                                 with_config ? std::optional(ServerConfig()) : std::nullopt));
  }

  fakeservice::Server server_{fakeservice::Options{.tls = true}};
  // Tests that need clean counters swap in a new state and reinstall the routes, so the server
  // answers from the new state from then on.
  std::shared_ptr<IdentityState> identity_ = std::make_shared<IdentityState>();
  std::shared_ptr<http::HttpTransport> transport_;
  std::string server_url_;
  fs::path dir_, config_file_;
  // Bound to config_file_ in SetUp; the other stores in these tests read the same file to check
  // what was written.
  config::Store store_;
  std::ostringstream out_;
  // Every address handed to open_browser, in order; a login opens at most one.
  std::vector<std::string> opened_;
  std::function<uint64_t()> now_;  // the system clock when empty
};

// Each script entry is the answer to one token poll, and "" means a token is issued. The number of
// polls is therefore the index of the first terminal answer plus one.
TEST_F(DeviceLoginTest, DeviceCodeFlowOutcomes) {
  struct Case {
    std::vector<std::string> script;
    std::string error;  // "" for success
    size_t polls;
    int unhandled_lines;
  };
  // For example, the first case answers pending twice and then issues a token, giving 3 polls. The
  // unknown code is printed as an unhandled line each time and polling goes on, giving 2 lines and
  // 3 polls.
  const Case cases[] = {
      {{"authorization_pending", "authorization_pending", ""}, "", 3, 0},
      {{"slow_down", ""}, "", 2, 0},
      {{"expired_token"}, "failed to verify in time", 1, 0},
      {{"access_denied"}, "access denied", 1, 0},
      {{"mystery_code", "mystery_code", ""}, "", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.front());
    // A fresh state per case keeps the previous case's recorded polls and leftover script out of
    // the counts checked below.
    auto fresh = std::make_shared<IdentityState>();
    identity_ = fresh;
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    identity_->SetDeviceCode(600, 1);
    identity_->SetPollScript(c.script);
    // Clears the stored login, otherwise Login would return the previous case's token and never
    // start a device flow.
    store_.Set(TokenConfigKey(server_url_), config::Tree::object());
    out_.str("");
    opened_.clear();

    auto got = Login()->Login(Context::Background());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->AccessToken, "access-1");
      EXPECT_EQ(got->RefreshToken, "refresh-1");
      EXPECT_EQ(got->TokenType, "Bearer");
      // The fake service issues tokens for 3600 seconds; the 2-second tolerance covers the time
      // the login itself takes.
      EXPECT_NEAR(static_cast<double>(got->ExpiresAt), static_cast<double>(Now() + 3600), 2);
      StoredLogin stored = ReadTokenConfig(store_, server_url_);
      ASSERT_TRUE(stored.token);
      EXPECT_EQ(*stored.token, *got);
      EXPECT_EQ(stored.config, ServerConfig());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      // Device-flow failures are ordinary errors, unlike the refresh failures further down, which
      // are fatal.
      EXPECT_FALSE(HoldsFatalError(got.error()));
    }
    auto polls = identity_->TokenRequests();
    EXPECT_EQ(polls.size(), c.polls);
    // Every poll in every case uses the OAuth device-code grant type, never a refresh.
    for (const auto& p : polls) EXPECT_EQ(p.grant_type, "urn:ietf:params:oauth:grant-type:device_code");
    std::string text = out_.str();
    // The prompt with the complete verification address must be the very first thing printed.
    EXPECT_EQ(text.find("Please verify in the next 600 seconds at https://" + identity_->Domain() +
                        "/activate?user_code=USER-1\n"),
              0u)
        << text;
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], "https://" + identity_->Domain() + "/activate?user_code=USER-1");
    int unhandled = 0;
    // Moving `at` one past each match lets the next search find the next, separate occurrence
    // instead of the same one again.
    for (size_t at = 0;
         (at = text.find("internal error - unhandled mystery_code\n", at)) != std::string::npos; ++at)
      ++unhandled;
    EXPECT_EQ(unhandled, c.unhandled_lines);
    // The device code is a secret used only in polls; only the user code may appear in the output.
    EXPECT_EQ(text.find("device-1"), std::string::npos) << "device code must not be shown";
  }
}

// Starting at interval 1: poll 0 gets slow_down, making it 6; poll 1 follows at least 6 later and
// gets pending; poll 2 also comes 6 later, since pending keeps the interval; it gets slow_down,
// making it 11; poll 3 comes at least 11 later. A 250 ms second keeps timer jitter well below the
// 5-second step.
TEST_F(DeviceLoginTest, SlowDownLengthensThisAndEveryLaterPoll) {
  // A second long enough that a request slowed by a loaded machine cannot
  // make up the five seconds of a slow_down.
  const auto second = std::chrono::milliseconds(250);
  // With strict polling, a poll that arrives before its interval is up is answered with slow_down
  // rather than from the script, so the gaps below prove the client waited.
  identity_->SetStrictPolling(second);
  // A client that polls too early is slowed down until the code expires.
  identity_->SetDeviceCode(80, 1);
  identity_->SetPollScript({"slow_down", "authorization_pending", "slow_down", ""});
  auto got = Login(nullptr, second)->Login(Context::Background());
  ASSERT_TRUE(got) << got.error().message();
  // Each poll was answered from the script: none came sooner than the
  // stand-in's interval.
  auto polls = identity_->TokenRequests();
  // Exactly four polls, one per script entry, shows that strict polling never had to slow the
  // client down.
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_GE(polls[1].at - polls[0].at, 6 * second);
  EXPECT_GE(polls[2].at - polls[1].at, 6 * second);  // kept after the slow_down
  EXPECT_GE(polls[3].at - polls[2].at, 11 * second);
  EXPECT_LT(polls[2].at - polls[1].at, 11 * second);  // only a slow_down lengthens it

  // The stand-in does hold a client to it: a poll at once is slowed down.
  http::Values form;
  // Sends the last poll's form again right away. Coming well within the interval, it must be
  // refused with a 400 carrying slow_down.
  for (const auto& [key, value] : polls.back().form) form.Set(key, value);
  auto req = http::NewRequest(Context::Background(), "POST",
                              "https://" + identity_->Domain() + "/oauth/token", form.Encode());
  ASSERT_TRUE(req);
  req->header.Set("Content-Type", "application/x-www-form-urlencoded");
  auto resp = Client()->Do(std::move(*req));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status_code, 400);
  auto body = resp->body.ReadAll();
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("\"slow_down\""), std::string::npos) << *body;
}

// With no complete verification address, the prompt shows the base address and the user code, and
// the base address is what gets opened.
TEST_F(DeviceLoginTest, WithoutTheCompleteAddressTheCodeIsShown) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // the stand-in's own when absent
    bool real_launcher;
    std::string says;
    std::vector<std::string> opened;
  };
  const std::string domain = identity_->Domain();
  // The second answer carries control characters in its text. They must appear as \x escapes in
  // the prompt, and its file address must not be opened.
  const Case cases[] = {
      {"web address",
       std::nullopt,
       false,
       "Please verify in the next 600 seconds at https://" + domain + "/activate and enter the code USER-1\n",
       {"https://" + domain + "/activate"}},
      {"outside text escaped, not a web address",
       R"({"device_code":"d","user_code":"AB\u001b[2J","verification_uri":"file:///x\u0007",)"
       R"("expires_in":0,"interval":1})",
       true,
       "Please verify in the next 0 seconds at file:///x\\x07 and enter the code AB\\x1b[2J\n"
       "\nunable to launch browser\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    identity_->SetWithoutCompleteVerificationUri(true);
    // Only the second case replaces the device-code answer; the first keeps the service's own,
    // which stays in place for the next case.
    if (c.answer) identity_->SetDeviceCodeAnswer(fakeservice::Response::Json(200, *c.answer));
    store_.Set(TokenConfigKey(server_url_), config::Tree::object());
    out_.str("");
    opened_.clear();
    auto login = Login();
    // This environment has no open_browser, so the client uses its own launcher. That launcher
    // refuses the file address and prints the failure line checked in `says`.
    if (c.real_launcher) {
      LoginEnvironment env{
          .store = &store_, .out = &out_, .console = false, .second = std::chrono::milliseconds(10)};
      login = std::make_unique<auth0Client>(Client(), server_url_, env);
    }
    auto got = login->Login(Context::Background());
    // Only the service's own answer succeeds; the custom one has a lifetime of 0, so that login
    // ends without a token.
    EXPECT_EQ(got.has_value(), !c.answer);
    EXPECT_EQ(out_.str().find(c.says), 0u) << out_.str();
    EXPECT_EQ(opened_, c.opened);
  }
}

// The domain that a server hands out, or the file holds, names a host and
// nothing else: an address built on it may not lead anywhere but there.
TEST_F(DeviceLoginTest, IdentityDomainIsAHostWithAnOptionalPort) {
  // A proxy keeps the head of every request to another identity service
  // and refuses it; the stand-in on 127.0.0.1 is reached directly.
  std::mutex mu;
  std::vector<std::string> heads;
  // Runs on the raw server's connection threads, so the shared list is guarded by the mutex. The
  // 502 makes each proxied login fail right after its first request.
  http::testing::RawServer proxy([&](int fd) {
    std::string head = http::testing::RawServer::ReadHead(fd);
    {
      std::lock_guard lock(mu);
      heads.push_back(head);
    }
    http::testing::RawServer::Send(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  });
  // Takes and empties the recorded request heads under the lock, so each check sees only its own
  // attempt.
  auto proxied = [&] {
    std::lock_guard lock(mu);
    return std::exchange(heads, {});
  };
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  setenv("no_proxy", "127.0.0.1", 1);
  // Clears the proxy variables when the test leaves, even after a failed ASSERT, so later tests
  // reach the server directly.
  ScopeGuard unset([] { http::testing::ClearProxyEnvironment(); });
  const std::string port = std::to_string(server_.port());
  const std::string self = "127.0.0.1:" + port;

  const std::pair<std::string, std::string> good[] = {
      {"id.example", "id.example:443"},
      {"id.example:8443", "id.example:8443"},
      {"127.0.0.5:" + port, "127.0.0.5:" + port},
      {"[::1]:" + port, "[::1]:" + port},
  };
  for (const auto& [domain, target] : good) {
    SCOPED_TRACE(domain);
    identity_->SetDomain(domain);
    store_.Set(TokenConfigKey(server_url_), config::Tree::object());
    auto got = Login()->Login(Context::Background());
    ASSERT_FALSE(got);
    // The failure comes from the proxy's 502 on the device-code request, which shows the domain
    // was accepted and used as given.
    EXPECT_EQ(got.error().message().find("error sending code request: "), 0u) << got.error().message();
    auto seen = proxied();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].find("CONNECT " + target + " HTTP/1.1\r\n"), 0u) << seen[0];
  }

  // The stand-in itself stands for the host after an "@", and before a
  // path, a query or a fragment.
  const std::string bad[] = {"127.0.0.3:1@" + self,
                             self + "/x",
                             self + "?q",
                             self + "#f",
                             "a b",
                             "id.example\x1b[2J",
                             "",
                             "id.example:65536",
                             "127.0.0.1:" + port + "%2e",
                             "%2e"};
  // Each domain is refused before any request goes to the host it names. Both the error and the
  // absence of proxied requests are checked.
  for (const std::string& domain : bad) {
    SCOPED_TRACE(strings::Quote(domain));
    const std::string says = "invalid identity service domain " + strings::Quote(domain) + ": ";
    // Handed out by the server, and read from the file.
    for (bool stored : {false, true}) {
      store_.Set(TokenConfigKey(server_url_), config::Tree::object());
      identity_->SetDomain(domain);
      if (stored) {
        ASSERT_TRUE(WriteTokenConfig(store_, server_url_, std::nullopt,
                                     Auth0Config{domain, "cvql-cli", "https://api.corvane.test"}));
      }
      // Clears the server's request log so the counts below cover only this attempt.
      server_.ClearRecord();
      auto got = Login()->Login(Context::Background());
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message().find(says), 0u) << got.error().message();
      // The domain is quoted in the message, so control bytes and spaces in it reach the output
      // only in escaped form.
      EXPECT_FALSE(strings::NeedsEscape(got.error().message())) << got.error().message();
      auto reqs = server_.Requests();
      EXPECT_EQ(reqs.size(), stored ? 0u : 1u);
      for (const auto& r : reqs) EXPECT_EQ(r.path, "/v2/cli_config");
      EXPECT_TRUE(proxied().empty());
    }
  }
  // Across all the refused domains, neither the device-code endpoint nor the token endpoint was
  // ever asked.
  EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
  EXPECT_TRUE(identity_->TokenRequests().empty());
}

// A zero lifetime ends the flow before the first poll, and since no token was issued, nothing is
// stored.
TEST_F(DeviceLoginTest, ZeroLifetimeTimesOutWithoutPolling) {
  identity_->SetDeviceCode(0, 1);
  auto got = Login()->Login(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "operation timeout");
  EXPECT_TRUE(identity_->TokenRequests().empty());
  EXPECT_FALSE(ReadTokenConfig(store_, server_url_).token);
}

TEST_F(DeviceLoginTest, UnbrowsableAddressIsNotOpened) {
  // The complete address is a file address, which the client's own launcher refuses. The zero
  // lifetime then ends the login without polling.
  identity_->SetDeviceCodeAnswer(fakeservice::Response::Json(
      200,
      R"({"device_code":"d","verification_uri_complete":"file:///etc/passwd","expires_in":0,"interval":1})"));
  struct Case {
    bool console;
    std::string line;
  };
  // With console on, the failure line is wrapped in terminal escape sequences. Without it, the
  // plain line is printed and the output contains no escape byte at all.
  const Case cases[] = {{true, "\n\x1b[36munable to launch browser\x1b[0m\n"},
                        {false, "\nunable to launch browser\n"}};
  for (const Case& c : cases) {
    out_.str("");
    LoginEnvironment env{
        .store = &store_, .out = &out_, .console = c.console, .second = std::chrono::milliseconds(10)};
    auth0Client login(Client(), server_url_, env);  // the real launcher
    auto got = login.Login(Context::Background());
    ASSERT_FALSE(got);
    EXPECT_NE(out_.str().find(c.line), std::string::npos) << out_.str();
    if (!c.console) {
      EXPECT_EQ(out_.str().find('\x1b'), std::string::npos) << out_.str();
    }
  }
}

// With a 10 ms second, a five-second fallback interval is 50 ms and the 12-second lifetime is 120
// ms. Polls fall near 50 and 100 ms, so one or two happen depending on timing.
TEST_F(DeviceLoginTest, IntervalMissingZeroOrNegativeMeansFiveSeconds) {
  // A lifetime of 12 "seconds" leaves room for two polls five apart.
  const std::string answers[] = {
      R"({"device_code":"device-x","verification_uri_complete":"https://id.test/a","expires_in":12})",
      R"({"device_code":"device-x","verification_uri_complete":"https://id.test/a","expires_in":12,"interval":0})",
      R"({"device_code":"device-x","verification_uri_complete":"https://id.test/a","expires_in":12,"interval":-3})",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    // A new state per answer keeps the earlier answers' polls out of the count.
    auto fresh = std::make_shared<IdentityState>();
    identity_ = fresh;
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    identity_->SetDeviceCodeAnswer(fakeservice::Response::Json(200, answer));
    LoginEnvironment env{.store = &store_,
                         .out = &out_,
                         .open_browser = [](const std::string&) -> Status { return {}; },
                         .console = false,
                         .second = std::chrono::milliseconds(10)};
    // The device code never leaves pending, so every answer must end in the timeout.
    auto got = auth0Client(Client(), server_url_, env).Login(Context::Background());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "operation timeout");
    auto polls = identity_->TokenRequests();
    EXPECT_GE(polls.size(), 1u);
    EXPECT_LE(polls.size(), 2u);
    for (size_t i = 1; i < polls.size(); ++i)
      EXPECT_GE(polls[i].at - polls[i - 1].at, std::chrono::milliseconds(50));
  }
}

// Outside numbers at the edges of the range, as a service may write them.
const char* const kBoundaryValues[] = {"0",
                                       "-1",
                                       "2147483648",
                                       "9007199254740992",
                                       "9223372036854775807",
                                       "9223372036854775808",
                                       "18446744073709551616",
                                       "1e308",
                                       "\"NaN\"",
                                       "NaN"};

// Both a quoted and a bare NaN fail to decode as a JSON number, so these values make decoding the
// answer fail.
bool IsNumber(std::string_view v) { return v.find("NaN") == std::string_view::npos; }

// The effective interval in seconds when `v` is a number: missing, zero or
// negative means five, anything past the range is longer than any test.
int64_t PollSeconds(std::string_view v) {
  // Only 0 and -1 fall back to five seconds. Every other listed number is at least 2^31 seconds,
  // far longer than any run, so INT64_MAX here means no poll is expected.
  if (v == "0" || v == "-1") return 5;
  return INT64_MAX;
}

// With a 100 ms second and a 2 s run, a five-second interval allows about four polls. The huge
// intervals allow none, and the NaN values fail before any poll.
TEST_F(DeviceLoginTest, PollsAreSpacedByTheIntervalAtEveryBoundary) {
  // Each value polls its own stand-in for the same two seconds; a poll
  // waits its interval before its request, so a loaded machine can only
  // make fewer requests.
  constexpr auto kSecond = std::chrono::milliseconds(100);
  constexpr auto kRun = std::chrono::seconds(2);
  // Each run owns its server and identity state, so the recorded polls are per value. Keeping runs
  // behind unique_ptr keeps the raw pointers handed to threads valid while the vector grows.
  struct Run {
    std::string value;
    fakeservice::Server server{fakeservice::Options{.tls = true}};
    std::shared_ptr<IdentityState> identity = std::make_shared<IdentityState>();
    std::optional<Result<driver::TokenInfo>> got;
    std::chrono::steady_clock::duration took{};
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const char* v : kBoundaryValues) {
    auto run = std::make_unique<Run>();
    run->value = v;
    fakeservice::corvane::InstallIdentityRoutes(run->server, run->identity);
    ASSERT_TRUE(run->server.Start());
    run->identity->SetDomain("127.0.0.1:" + std::to_string(run->server.port()));
    // The lifetime is a plain 600, and the interval is written into the JSON exactly as the
    // boundary text.
    run->identity->SetDeviceCodeText("600", v);
    run->identity->SetPollScript({"authorization_pending"});
    runs.push_back(std::move(run));
  }
  // One cancellation ends every run still waiting; the runs that fail to decode never look at it.
  auto [ctx, cancel] = WithCancel(Context::Background());
  {
    // Runs whose interval is not a number end on their own, however slow
    // the machine: only the others are cancelled.
    std::vector<std::jthread> waiting, failing;
    for (size_t i = 0; i < runs.size(); ++i) {
      // The jthreads join when their vectors are destroyed. Splitting them lets the failing ones
      // be joined before cancel, so their error stays the decode error and not a cancellation.
      auto& threads = IsNumber(runs[i]->value) ? waiting : failing;
      // Each thread builds its own transport, store file and output, so the only things the runs
      // share are the context and the fixture directory.
      threads.emplace_back([&, i, r = runs[i].get()] {
        auto transport = std::make_shared<http::HttpTransport>(
            http::TransportOptions{.ca_pem = r->server.CertificatePem()});
        config::Store store;
        store.SetConfigFile((dir_ / ("store-" + std::to_string(i) + ".yaml")).string());
        std::ostringstream out;
        LoginEnvironment env{.store = &store,
                             .out = &out,
                             .open_browser = [](const std::string&) -> Status { return {}; },
                             .console = false,
                             .second = kSecond};
        auth0Client login(std::make_shared<http::Client>(transport), r->server.BaseUrl() + "/v2", env);
        auto start = std::chrono::steady_clock::now();
        r->got = login.Login(ctx);
        r->took = std::chrono::steady_clock::now() - start;
      });
    }
    std::this_thread::sleep_for(kRun);
    // Destroying these jthreads joins them; their runs must already have finished without any help
    // from the cancellation.
    failing.clear();
    cancel();
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run->value);
    // Every thread wrote its result before being joined, including the waiting ones, which end at
    // cancel() and are joined when the block closes.
    ASSERT_TRUE(run->got);
    ASSERT_FALSE(*run->got);
    const size_t polls = run->identity->TokenRequests().size();
    if (!IsNumber(run->value)) {
      EXPECT_EQ(run->got->error().message().find("error unmarshal code body: "), 0u)
          << run->got->error().message();
      EXPECT_EQ(polls, 0u);
      continue;
    }
    // Still waiting when cancelled: never a busy loop, never a time-out.
    EXPECT_TRUE(Is(run->got->error(), ErrCanceled())) << run->got->error().message();
    const int64_t seconds = PollSeconds(run->value);
    const auto spacing =
        seconds == INT64_MAX ? std::chrono::steady_clock::duration::max() : kSecond * seconds;
    // For example, a 2.05 s run at 500 ms spacing allows at most 4 polls. With the maximum
    // duration the quotient is 0, so any poll fails the check.
    EXPECT_LE(polls, static_cast<size_t>(run->took / spacing)) << "in " << run->took.count() << " ns";
  }
}

TEST_F(DeviceLoginTest, CodeLifetimeAtEveryBoundary) {
  // Pending, then a token; the script is consumed by each login and is set again at the end of
  // every iteration.
  identity_->SetPollScript({"authorization_pending", ""});
  for (const char* v : kBoundaryValues) {
    SCOPED_TRACE(v);
    identity_->SetDeviceCodeText(v, "1");
    store_.Set(TokenConfigKey(server_url_), config::Tree::object());
    // The identity state is shared across iterations, so polls are counted as the difference from
    // before this login.
    const size_t polls_before = identity_->TokenRequests().size();
    auto got = Login()->Login(Context::Background());
    const size_t polls = identity_->TokenRequests().size() - polls_before;
    if (!IsNumber(v)) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message().find("error unmarshal code body: "), 0u) << got.error().message();
      EXPECT_EQ(polls, 0u);
    } else if (std::string_view(v) == "0" || std::string_view(v) == "-1") {
      ASSERT_FALSE(got);  // ended before any poll
      EXPECT_EQ(got.error().message(), "operation timeout");
      EXPECT_EQ(polls, 0u);
    } else {
      ASSERT_TRUE(got) << got.error().message();  // long-lived: polled until confirmed
      EXPECT_EQ(polls, 2u);
    }
    identity_->SetPollScript({"authorization_pending", ""});
  }
}

TEST_F(DeviceLoginTest, TokenLifetimeAtEveryBoundary) {
  for (const char* v : kBoundaryValues) {
    SCOPED_TRACE(v);
    // The token's expires_in is written as the raw boundary text, while the device flow itself
    // runs normally.
    identity_->SetTokenLifetimeText(v);
    store_.Set(TokenConfigKey(server_url_), config::Tree::object());
    const uint64_t before = Now();
    auto got = Login()->Login(Context::Background());
    const uint64_t after = Now();
    if (!IsNumber(v)) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message().find("error unmarshal token response: "), 0u) << got.error().message();
      EXPECT_FALSE(ReadTokenConfig(store_, server_url_).token);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // Past 64 bits the lifetime clamps to the largest; it never wraps into the past.
    int64_t lifetime = INT64_MAX;
    auto [end, ec] = std::from_chars(v, v + std::strlen(v), lifetime);
    if (ec != std::errc() || end != v + std::strlen(v)) lifetime = INT64_MAX;
    EXPECT_GE(got->ExpiresAt, saturate::Add(before, lifetime));
    EXPECT_LE(got->ExpiresAt, saturate::Add(after, lifetime));
    // And so it reads back from the file, past 2^63 included.
    config::Store reread;
    reread.SetConfigFile(config_file_.string());
    // A separate store reading the file parses the written value again instead of reusing the
    // in-memory tree.
    ASSERT_TRUE(reread.ReadInConfig());
    StoredLogin stored = ReadTokenConfig(reread, server_url_);
    ASSERT_TRUE(stored.token);
    EXPECT_EQ(stored.token->ExpiresAt, got->ExpiresAt);
  }
}

// With a 400 ms second and interval 5, the first wait is 2 s. After the slow_down it becomes 10
// seconds, or 4 s.
TEST_F(DeviceLoginTest, CancelledContextEndsTheWaitAtOnce) {
  // Each wait is two seconds or more; the cancellation comes once the
  // stand-in has seen `polls` token requests, so a loaded machine only makes
  // it later.
  constexpr auto kSecond = std::chrono::milliseconds(400);
  // During the first wait, and during the longer wait after a slow_down.
  for (size_t polls : {0u, 1u}) {
    SCOPED_TRACE(polls);
    auto fresh = std::make_shared<IdentityState>();
    identity_ = fresh;
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    // The 900-second lifetime keeps expiry far away, so only the cancellation can end these
    // logins.
    identity_->SetDeviceCode(900, 5);
    identity_->SetPollScript({"slow_down", "authorization_pending"});
    LoginEnvironment env{.store = &store_,
                         .out = &out_,
                         .open_browser = [](const std::string&) -> Status { return {}; },
                         .console = false,
                         .second = kSecond};
    auth0Client login(Client(), server_url_, env);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::chrono::steady_clock::time_point cancelled_at;
    // Takes its own copy of cancel, and is joined explicitly right after Login returns, before
    // cancelled_at is read.
    std::jthread canceller([&, cancel = cancel] {
      auto reached = [&] {
        return identity_->DeviceCodeRequests() == 1 && identity_->TokenRequests().size() == polls;
      };
      // Waits until the service has seen the device-code request and `polls` token polls, giving
      // up after about 30 s (6000 × 5 ms).
      for (int i = 0; i < 6000 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // A short pause after the request is recorded, so the client has moved on into its wait
      // before the cancellation arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancelled_at = std::chrono::steady_clock::now();
      cancel();
    });
    auto got = login.Login(ctx);
    auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrCanceled())) << got.error().message();
    // Returning within two scaled seconds of the cancellation shows the wait was interrupted
    // rather than run to its end.
    EXPECT_LT(returned - cancelled_at, 2 * kSecond);
    // No poll was sent after the cancellation.
    EXPECT_EQ(identity_->TokenRequests().size(), polls);
  }
}

// The chosen endpoint is held for 60 s, so each case only passes if cancellation aborts the
// request in flight, well within 10 s.
TEST_F(DeviceLoginTest, CancelledContextEndsAStalledRequest) {
  using fakeservice::corvane::IdentityEndpoint;
  enum class Call { kLogin, kRefreshToken };
  struct Case {
    const char* name;
    IdentityEndpoint stall;
    bool stored_expired_token;  // Login then refreshes first
    Call call;
  };
  const Case cases[] = {
      {"cli_config", IdentityEndpoint::kCliConfig, false, Call::kLogin},
      {"device code", IdentityEndpoint::kDeviceCode, false, Call::kLogin},
      {"token poll", IdentityEndpoint::kDevicePoll, false, Call::kLogin},
      {"refresh inside Login", IdentityEndpoint::kRefresh, true, Call::kLogin},
      {"refresh asked by the driver", IdentityEndpoint::kRefresh, false, Call::kRefreshToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    identity_ = std::make_shared<IdentityState>();
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    identity_->SetDeviceCode(600, 1);
    store_.Set(TokenConfigKey(server_url_), config::Tree::object());
    auto login = Login();
    if (c.stored_expired_token) {
      identity_->AddRefreshToken("refresh-x");
      // Expired 10 s ago, so Login tries this refresh token before anything else.
      Store({"stored-access", "refresh-x", "Bearer", Now() - 10});
    }
    if (c.call == Call::kRefreshToken) {
      ASSERT_TRUE(login->Login(Context::Background()));  // sets the endpoints
    }
    // Set after the setup login, so only the call under test hits the held endpoint.
    identity_->SetStall(c.stall, std::chrono::seconds(60));

    auto [ctx, cancel] = WithCancel(Context::Background());
    std::chrono::steady_clock::time_point cancelled_at;
    std::jthread canceller([&, cancel = cancel] {
      // Cancels only once the service is actually holding a request, so the cancellation always
      // lands mid-request.
      EXPECT_TRUE(identity_->WaitForStall(std::chrono::seconds(10)));
      cancelled_at = std::chrono::steady_clock::now();
      cancel();
    });
    // refresh-1 is the refresh token issued by the setup login.
    auto got = c.call == Call::kLogin ? login->Login(ctx) : login->RefreshToken(ctx, "refresh-1");
    auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrCanceled())) << got.error().message();
    EXPECT_FALSE(HoldsFatalError(got.error())) << got.error().message();
    EXPECT_LT(returned - cancelled_at, std::chrono::seconds(10));
    if (c.stored_expired_token) {
      // Cancelling the refresh inside Login must end the login, not fall through to a device flow.
      EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
    }
  }
}

TEST_F(DeviceLoginTest, StoredTokenLifecycle) {
  // Not yet expired: returned as stored, no traffic at all.
  driver::TokenInfo valid{"stored-access", "refresh-x", "Bearer", Now() + 100};
  Store(valid);
  auto got = Login()->Login(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, valid);
  // The stored config and an unexpired token make Login answer from the file alone, without even a
  // cli_config request.
  EXPECT_TRUE(server_.Requests().empty());

  // Expiring this very second: refreshed with the stored refresh token.
  identity_->AddRefreshToken("refresh-x");
  // An ExpiresAt equal to the current second counts as expired.
  Store({"stored-access", "refresh-x", "Bearer", Now()});
  got = Login()->Login(Context::Background());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->AccessToken, "access-1");
  auto reqs = identity_->TokenRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].grant_type, "refresh_token");
  EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
  // The refreshed token replaces the stored one in the store.
  EXPECT_EQ(ReadTokenConfig(store_, server_url_).token, *got);

  // Refresh refused inside Login: silently falls back to the device code.
  Store({"stored-access", "unknown-refresh", "Bearer", Now() - 10});
  // The stored refresh token was never issued, so the refresh is refused and the login continues
  // with a device flow.
  got = Login()->Login(Context::Background());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(identity_->DeviceCodeRequests(), 1);
  EXPECT_EQ(ReadTokenConfig(store_, server_url_).token, *got);
}

// An unattended login gives what the stored login gives, renewed where
// the identity service renews it; where only the device-code login could
// give a token, it fails and the user is asked nothing.
TEST_F(DeviceLoginTest, UnattendedLoginRenewsButNeverAsksTheUser) {
  // Only refresh-x is known to the service; unknown-refresh is refused.
  identity_->AddRefreshToken("refresh-x");
  struct Case {
    const char* name;
    std::optional<driver::TokenInfo> stored;
    std::string access;  // "": fails, needing the user
  };
  const Case cases[] = {
      {"valid", driver::TokenInfo{"stored-access", "refresh-x", "Bearer", Now() + 100}, "stored-access"},
      {"expired", driver::TokenInfo{"stored-access", "refresh-x", "Bearer", Now() - 10}, "access-1"},
      {"renewal refused", driver::TokenInfo{"stored-access", "unknown-refresh", "Bearer", Now() - 10}, ""},
      {"none stored", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the token, or with nullopt only the server config, so the "none stored" case has
    // settings but no token.
    ASSERT_TRUE(WriteTokenConfig(store_, server_url_, c.stored, ServerConfig()));
    auto got = Login()->LoginUnattended(Context::Background());
    if (c.access.empty()) {
      ASSERT_FALSE(got);
      // Where only a device login could help, the unattended call fails with ErrLoginNeedsUser
      // instead of starting one.
      EXPECT_TRUE(Is(got.error(), driver::ErrLoginNeedsUser())) << got.error().message();
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->AccessToken, c.access);
    }
  }
  // Across all cases, no device code was requested, no address was opened and nothing was printed.
  EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(DeviceLoginTest, TokenWithoutStoredSettingsFetchesThem) {
  // The token is still valid, but without stored settings the login must ask cli_config once.
  Store({"stored-access", "r", "Bearer", Now() + 100}, /*with_config=*/false);
  auto got = Login()->Login(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccessToken, "stored-access");
  EXPECT_EQ(identity_->CliConfigRequests(), 1);
}

TEST_F(DeviceLoginTest, CliConfigFailures) {
  struct Case {
    fakeservice::Response answer;
    std::string error;
  };
  const Case cases[] = {
      {fakeservice::Response::Text(404, "nope"),
       "invalid response from server. please verify your server address"},
      {fakeservice::Response::Text(200, "<html>"), "error decoding cli config: invalid JSON"},
      {fakeservice::Response::Json(200, R"({"domain":7})"),
       "error decoding cli config: json: cannot read number of field domain as string"},
  };
  for (const Case& c : cases) {
    identity_->SetCliConfigAnswer(c.answer);
    auto got = Login()->Login(Context::Background());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
  // Port 1 on localhost is expected to refuse the connection, so the lookup fails before any
  // answer arrives.
  server_url_ = "http://127.0.0.1:1/v2";
  auto got = Login()->Login(Context::Background());
  ASSERT_FALSE(got);
  // rfind with position 0 only matches at the start, making this a starts-with check.
  EXPECT_EQ(got.error().message().rfind("error looking up cli config: ", 0), 0u) << got.error().message();
}

// Unlike device-flow failures, every refresh failure here is fatal, so the caller does not go on
// with a token it cannot renew.
TEST_F(DeviceLoginTest, RefreshFailuresAreFatal) {
  struct Case {
    std::optional<fakeservice::Response> answer;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "please login again, your login has expired"},
      {fakeservice::Response::Json(403, R"({"error":"unauthorized_client"})"),
       "non-200 response(403) when using refresh token due to unauthorized_client"},
      {fakeservice::Response::Text(403, "denied"), "error unmarshal refresh 403 response: invalid JSON"},
      {fakeservice::Response::Text(500, "boom"), "non-200 response(500) when fetching refresh token"},
      {fakeservice::Response::Json(200, R"({"access_token":"secret-a","expires_in":"soon"})"),
       "error unmarshal refresh non-200 response: json: cannot read string of field expires_in as integer"},
  };
  for (const Case& c : cases) {
    // Answers set here stay in place for the later cases; the first case leaves the service's own
    // refusal of an unknown token.
    if (c.answer) identity_->SetRefreshAnswer(*c.answer);
    auto login = Login();
    ASSERT_TRUE(login->Login(Context::Background()));  // sets the endpoints
    // The token was never issued, so without a scripted answer the service refuses it.
    auto got = login->RefreshToken(Context::Background(), "not-issued");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_TRUE(HoldsFatalError(got.error())) << c.error;
  }
}

// The refresh returns a new refresh token, refresh-2, and the new token is written to the store.
TEST_F(DeviceLoginTest, RefreshStoresTokenAndFailureToStoreIsNotFatal) {
  auto login = Login();
  ASSERT_TRUE(login->Login(Context::Background()));
  auto got = login->RefreshToken(Context::Background(), "refresh-1");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->RefreshToken, "refresh-2");
  EXPECT_EQ(ReadTokenConfig(store_, server_url_).token, *got);

  // The parent directory does not exist, so the write fails. The refresh as a whole then fails,
  // but not fatally.
  store_.SetConfigFile((dir_ / "missing-dir" / "c.yaml").string());
  got = login->RefreshToken(Context::Background(), "refresh-1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().rfind("error writing token to config: ", 0), 0u) << got.error().message();
  EXPECT_FALSE(HoldsFatalError(got.error()));
}

// An identity service that keeps its refresh tokens answers a refresh
// without one: the driver's token manager and the file go on with the one
// sent, so that each later expiry is refreshed with it again, never
// answered with the expired access token or a new device login.
TEST_F(DeviceLoginTest, RefreshAnswerWithoutARefreshTokenKeepsTheOneSent) {
  using fakeservice::corvane::RefreshTokenReply;
  // A manual clock read by reference, both by the client through now_ and by the token manager, so
  // adding 3601 expires the token without waiting.
  uint64_t now = Now();
  now_ = [&now] { return now; };
  for (RefreshTokenReply reply : {RefreshTokenReply::kLeftOut, RefreshTokenReply::kEmpty}) {
    SCOPED_TRACE(reply == RefreshTokenReply::kLeftOut ? "left out" : "empty");
    identity_ = std::make_shared<IdentityState>();
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    identity_->SetDeviceCode(600, 1);
    identity_->SetRefreshTokenReply(reply);
    store_.Set(TokenConfigKey(server_url_), config::Tree::object());
    std::shared_ptr<auth0Client> login = Login();
    // The manager gets its tokens from the login client and uses the same manual clock to decide
    // when to refresh.
    driver::DriverTokenManager tokens(login, {}, Context::Background(),
                                      [&now] { return static_cast<int64_t>(now); });
    // The first request for a token runs the device flow, which issues access-1 and refresh-1.
    ASSERT_EQ(tokens.GetToken(Context::Background()).value(), "access-1");
    for (const char* access : {"access-2", "access-3"}) {
      now += 3601;  // past the token's lifetime
      auto got = tokens.GetToken(Context::Background());
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, access);
      // Whether the answer leaves the field out or empty, the manager keeps the refresh token it
      // sent.
      EXPECT_EQ(tokens.Current().RefreshToken, "refresh-1");
      config::Store file;
      file.SetConfigFile(config_file_.string());
      ASSERT_TRUE(file.ReadInConfig());
      // A separate read of the file shows the stored token matches the manager's current one,
      // refresh token included.
      EXPECT_EQ(ReadTokenConfig(file, server_url_).token, tokens.Current());
    }
    // Both renewals sent refresh-1; neither sent an empty or missing token.
    EXPECT_EQ(identity_->RefreshTokensSent(), (std::vector<std::string>{"refresh-1", "refresh-1"}));
    // The one device login is the initial one; no later expiry led to another.
    EXPECT_EQ(identity_->DeviceCodeRequests(), 1);
  }
}

TEST_F(DeviceLoginTest, StoredFileIsPrivateAndDumpMasksSecrets) {
  std::string dump;
  // The debug transport passes requests through to the real one and appends its text dump of the
  // traffic to `dump`.
  auto debug = std::make_shared<client::debugTransport>(transport_, [&](std::string_view s) { dump += s; });
  auto got = Login(Client(debug))->Login(Context::Background());
  ASSERT_TRUE(got) << got.error().message();

  struct stat st {};
  ASSERT_EQ(stat(config_file_.c_str(), &st), 0);
  // Only the owner may read or write the stored login file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string file = ReadFile(config_file_);
  EXPECT_NE(file.find(TokenConfigKey(server_url_)), std::string::npos) << file;
  // The lower-case key names the file is expected to contain for the config and the token.
  for (const char* field : {"client_config", "domain", "clientid", "audience", "token_data", "accesstoken",
                            "refreshtoken", "tokentype", "expiresat"}) {
    EXPECT_NE(file.find(field), std::string::npos) << field;
  }
  EXPECT_NE(dump.find("/oauth/token"), std::string::npos);
  // The access, refresh, id and device values must be masked in the traffic dump and absent from
  // the printed output.
  for (const char* secret : {"access-1", "refresh-1", "id-1", "device-1"}) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
    EXPECT_EQ(out_.str().find(secret), std::string::npos) << secret;
  }
}

TEST_F(DeviceLoginTest, ConcurrentLoginsConfirmOnce) {
  identity_->SetPollScript({"authorization_pending", ""});
  auto login = Login();
  // Both results start as an error, so a thread that never assigned its result fails the asserts
  // below.
  Result<driver::TokenInfo> a = Unexpected(Error("unset")), b = a;
  {
    // The jthreads join at the end of the block, before the results are read.
    std::jthread t1([&] { a = login->Login(Context::Background()); });
    std::jthread t2([&] { b = login->Login(Context::Background()); });
  }
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  // Both calls got the same token from a single device flow.
  EXPECT_EQ(identity_->DeviceCodeRequests(), 1);
}

TEST_F(DeviceLoginTest, CallerWaitingForAnotherThreadsLoginGivesUpWithItsContext) {
  // The device-code request is held, so the first login stays in progress for the whole test.
  identity_->SetStall(fakeservice::corvane::IdentityEndpoint::kDeviceCode, std::chrono::seconds(60));
  auto login = Login();
  auto [first_ctx, cancel_first] = WithCancel(Context::Background());
  // Cancels the first login if the test leaves early, so the std::async future's blocking
  // destructor does not wait out the 60 s stall.
  ScopeGuard end_first([cancel = cancel_first] { cancel(); });
  auto first = std::async(std::launch::async, [&, ctx = first_ctx] { return login->Login(ctx); });
  // The second caller starts only once the first login is held inside the device-code request.
  ASSERT_TRUE(identity_->WaitForStall(std::chrono::seconds(10)));

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel();
  });
  // This call waits for the first login's result, but its own context ends the wait after about
  // 300 ms.
  auto got = login->Login(ctx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCanceled())) << got.error().message();
  // Given up while the other login is still under way.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  cancel_first();
  // Cancelling the first login ends its stalled request with a cancellation error.
  EXPECT_TRUE(Is(first.get().error(), ErrCanceled()));
}

// Two stores of one file stand for two processes with the same stored
// login. Where the identity service rotates refresh tokens, a refresh token
// sent twice would end the login. A renewal may change only one of the two
// tokens: a service that keeps its refresh tokens sends none back, and one
// may renew with the same access token.
struct RenewalService {
  // Printed by PrintTo and used as the parameterised test's name suffix.
  const char* name;
  // Whether the service issues a new refresh token with each refresh.
  bool rotate;
  // Whether a refresh returns the already stored access token.
  bool same_access_token;
};

// Lets gtest print the parameter by name in failure messages.
void PrintTo(const RenewalService& service, std::ostream* os) { *os << service.name; }

class TwoProcessesTest : public DeviceLoginTest, public ::testing::WithParamInterface<RenewalService> {};

// Two clients, one per store, over one file. Refreshes are held for 1 s, so the second client asks
// while the first refresh is in progress. Exactly one refresh request per round is expected, with
// both clients getting the same token.
TEST_P(TwoProcessesTest, OfTwoProcessesOneRenewsTheStoredLoginAndTheOtherTakesIt) {
  const RenewalService service = GetParam();
  identity_->SetRotateRefreshTokens(service.rotate);
  // A service that keeps its refresh tokens leaves the field out of its answer.
  if (!service.rotate) identity_->SetRefreshTokenReply(fakeservice::corvane::RefreshTokenReply::kLeftOut);
  if (service.same_access_token) identity_->SetRefreshAccessToken("stored-access");
  identity_->AddRefreshToken("refresh-x");
  Store({"stored-access", "refresh-x", "Bearer", Now() - 10});
  config::Store other_store;
  other_store.SetConfigFile(config_file_.string());
  // The second store reads the file only after Store wrote the expired token, so both start from
  // the same login.
  ASSERT_TRUE(other_store.ReadInConfig());
  LoginEnvironment other_env{.store = &other_store,
                             .out = &out_,
                             .open_browser = [](const std::string&) -> Status { return {}; },
                             .console = false,
                             .second = std::chrono::milliseconds(20)};
  auto mine = Login();
  auto theirs = std::make_unique<auth0Client>(Client(), server_url_, other_env);
  // Slow enough that the second asks while the first refreshes.
  identity_->SetStall(fakeservice::corvane::IdentityEndpoint::kRefresh, std::chrono::seconds(1));
  // Counts only refresh grants among all token requests.
  auto refreshes = [&] {
    size_t n = 0;
    for (const auto& r : identity_->TokenRequests()) n += r.grant_type == "refresh_token" ? 1 : 0;
    return n;
  };
  // Both find it expired at start (Login), then both find the renewal
  // expired as the driver asks them to refresh it (RefreshToken).
  for (bool by_login : {true, false}) {
    SCOPED_TRACE(by_login ? "Login" : "RefreshToken");
    const size_t before = refreshes();
    std::string spent;
    // In the second round, the renewal from the first round is marked expired in the file, and its
    // refresh token is what both clients are asked to spend.
    if (!by_login) {
      driver::TokenInfo renewal = *ReadTokenConfig(store_, server_url_).token;
      spent = renewal.RefreshToken;
      Store({renewal.AccessToken, spent, "Bearer", Now() - 10});
    }
    auto run = [&](auth0Client& client) {
      return by_login ? client.Login(Context::Background())
                      : client.RefreshToken(Context::Background(), spent);
    };
    auto a = std::async(std::launch::async, [&] { return run(*mine); });
    auto b = std::async(std::launch::async, [&] { return run(*theirs); });
    auto got_a = a.get(), got_b = b.get();
    ASSERT_TRUE(got_a) << got_a.error().message();
    ASSERT_TRUE(got_b) << got_b.error().message();
    EXPECT_EQ(*got_a, *got_b);
    // Exactly one refresh per round: the other client took the renewal from the file instead of
    // sending the refresh token again.
    EXPECT_EQ(refreshes(), before + 1);
    EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
    config::Store fresh;
    fresh.SetConfigFile(config_file_.string());
    ASSERT_TRUE(fresh.ReadInConfig());
    EXPECT_EQ(ReadTokenConfig(fresh, server_url_).token, *got_a);
  }
}

// The name generator uses each service's name as the test suffix.
INSTANTIATE_TEST_SUITE_P(RefreshTokens, TwoProcessesTest,
                         ::testing::Values(RenewalService{"Rotated", true, false},
                                           RenewalService{"Kept", false, false},
                                           RenewalService{"RotatedWithTheSameAccessToken", true, true}),
                         [](const ::testing::TestParamInfo<RenewalService>& info) {
                           return info.param.name;
                         });

TEST_F(DeviceLoginTest, RefusedLoginIsMarkedExpiredInTheFileAndRefreshedOnce) {
  identity_->AddRefreshToken("refresh-x");
  const driver::TokenInfo stored{"stored-access", "refresh-x", "Bearer", Now() + 1000};
  Store(stored);
  auto login = Login();
  // Still valid, so the stored token comes back unchanged.
  ASSERT_EQ(login->Login(Context::Background()).value(), stored);
  auto in_file = [&] {
    config::Store fresh;
    fresh.SetConfigFile(config_file_.string());
    EXPECT_TRUE(fresh.ReadInConfig());
    return ReadTokenConfig(fresh, server_url_).token;
  };
  // A refusal of another token than the stored one changes nothing.
  EXPECT_TRUE(login->Expire(Context::Background(), {"other-access", "refresh-y", "Bearer", Now() + 1000}));
  EXPECT_EQ(in_file(), stored);

  EXPECT_TRUE(login->Expire(Context::Background(), stored));
  driver::TokenInfo expired = stored;
  // The matching token is kept in the file with ExpiresAt set to 0, which forces the next login to
  // renew it.
  expired.ExpiresAt = 0;
  EXPECT_EQ(in_file(), expired);
  auto renewed = login->Login(Context::Background());
  ASSERT_TRUE(renewed) << renewed.error().message();
  EXPECT_EQ(renewed->AccessToken, "access-1");
  // The renewal used the stored refresh token once, with no device flow.
  ASSERT_EQ(identity_->TokenRequests().size(), 1u);
  EXPECT_EQ(identity_->TokenRequests()[0].grant_type, "refresh_token");
  EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
  EXPECT_EQ(in_file(), *renewed);
}

// Keys are the server address in base64, lower-cased and without padding. A trailing slash gives a
// different key, and an empty address gives an empty key.
TEST(TokenConfigKeyTest, Base64LowerCasedWithoutPadding) {
  struct Case {
    std::string server, key;
  };
  const Case cases[] = {{"abc", "ywjj"},
                        {"ab", "ywi"},
                        {"a", "yq"},
                        {"", ""},
                        {"https://x/v2", "ahr0chm6ly94l3yy"},
                        {"https://x/v2/", "ahr0chm6ly94l3yylw"}};
  for (const Case& c : cases) EXPECT_EQ(TokenConfigKey(c.server), c.key) << c.server;
}

TEST(TokenConfigTest, UndecodableRecordsAreAbsent) {
  config::Store store;
  const std::string server = "https://x/v2";
  // The config is plain text, which cannot decode, while the token uses capitalised keys and a
  // numeric string for ExpiresAt.
  store.Set(
      TokenConfigKey(server),
      config::Tree{{"client_config", "text"}, {"token_data", {{"AccessToken", "a"}, {"ExpiresAt", "12"}}}});
  StoredLogin got = ReadTokenConfig(store, server);
  // An undecodable config is reported absent, but the token next to it is still read.
  EXPECT_FALSE(got.config);
  ASSERT_TRUE(got.token);
  EXPECT_EQ(got.token->AccessToken, "a");
  EXPECT_EQ(got.token->ExpiresAt, 12u);

  // A negative expiry, or a record that is not an object, makes the token absent.
  store.Set(TokenConfigKey(server), config::Tree{{"token_data", {{"expiresat", -1}}}});
  EXPECT_FALSE(ReadTokenConfig(store, server).token);
  store.Set(TokenConfigKey(server), "garbage");
  EXPECT_FALSE(ReadTokenConfig(store, server).token);
}

TEST(BrowserTest, OnlyWebAddressesAreOpened) {
  struct Case {
    std::string url;
    bool ok;
  };
  // Only http and https addresses with a host are browsable, in any case of the scheme. Spaces,
  // line breaks, C1 controls, bytes that are not UTF-8 and reordering marks are refused. Accented
  // letters, a no-break space, Hebrew and its direction mark are allowed.
  const Case cases[] = {{"https://id.example/activate?user_code=AB-CD", true},
                        {"HTTP://id.example", true},
                        {"file:///etc/passwd", false},
                        {"javascript:alert(1)", false},
                        {"--help", false},
                        {"https://", false},
                        {"https:///path", false},
                        {"https://id.example/a b", false},
                        {"https://id.example/\nx", false},
                        {"https://id.example/\xc2\x9b"
                         "2J",
                         false},  // U+009B, a C1 control
                        {"https://id.example/\xc2\x85", false},
                        {"https://id.example/\x9b"
                         "2J",
                         false},  // its single byte, not UTF-8
                        {"https://id.example/caf\xc3\xa9?\xc2\xa0", true},
                        {"https://id.example/\xe2\x80\xae"
                         "exe.txt",
                         false},                                            // U+202E reorders what follows
                        {"https://id.example/\xd7\xa9\xe2\x80\x8f", true},  // Hebrew and its mark
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsBrowsableURL(c.url), c.ok) << c.url;
  // The launcher itself refuses an address that is not browsable and reports failure.
  EXPECT_FALSE(OpenBrowser("file:///etc/passwd"));
}

}  // namespace
}  // namespace cvql::devicelogin
