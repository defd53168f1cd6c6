#include "driver/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/test_fixture.h"

namespace cvql::driver::testing {
namespace {

using ::testing::HasSubstr;

// A login method that hands out numbered tokens from the stand-in's list.
class FakeLogin : public AuthClient {
 public:
  Result<TokenInfo> Login(const Context&) override {
    ++logins;
    if (fail) return Unexpected(Error("login failed"));
    return TokenInfo{"login-token", refresh_token, "Bearer", expires_at};
  }
  Result<TokenInfo> RefreshToken(const Context&, const std::string& refresh) override {
    ++refreshes;
    last_refresh = refresh;
    if (fail) return Unexpected(fatal);
    return TokenInfo{"refreshed-token", refresh_token, "Bearer", expires_at};
  }
  int logins = 0, refreshes = 0;
  bool fail = false;
  std::string refresh_token = "refresh-1";
  uint64_t expires_at = 0;
  std::string last_refresh;
  Error fatal{"session expired, please log in again"};
};

class ConnectorTest : public ServiceTest {};

TEST_F(ConnectorTest, LogsInBeforeTheFirstRequestAndRefreshesExpiredTokens) {
  auto login = std::make_shared<FakeLogin>();
  login->expires_at = 4102444800;  // far ahead
  state_->SetAcceptedTokens({"login-token", "refreshed-token"});
  auto connector = ConnectorWithOptions(
      Context::Background(), {WithHTTPClient(http_client_), WithServer(ServerUrl()), WithAuthClient(login)});
  ASSERT_TRUE(connector);
  auto conn = (*connector)->Connect(Context::Background());
  EXPECT_EQ(login->logins, 0);  // connecting sends nothing
  ASSERT_TRUE((*conn)->ExecContext(Context::Background(), "A;", {}));
  ASSERT_TRUE((*conn)->ExecContext(Context::Background(), "B;", {}));
  EXPECT_EQ(login->logins, 1);
  EXPECT_EQ(login->refreshes, 0);
  EXPECT_EQ(state_->Submissions().back().bearer, "login-token");

  // Tokens that expired long ago: every request refreshes first; a refresh
  // failure reaches the caller along the chain of the transport error.
  login = std::make_shared<FakeLogin>();
  login->expires_at = 1;
  connector = ConnectorWithOptions(
      Context::Background(), {WithHTTPClient(http_client_), WithServer(ServerUrl()), WithAuthClient(login)});
  ASSERT_TRUE(connector);
  conn = (*connector)->Connect(Context::Background());
  ASSERT_TRUE((*conn)->ExecContext(Context::Background(), "C;", {}));
  EXPECT_EQ(login->logins, 1);
  EXPECT_EQ(login->refreshes, 0);
  ASSERT_TRUE((*conn)->ExecContext(Context::Background(), "C;", {}));
  EXPECT_EQ(login->refreshes, 1);
  EXPECT_EQ(login->last_refresh, "refresh-1");
  EXPECT_EQ(state_->Submissions().back().bearer, "refreshed-token");
  login->fail = true;
  size_t sent = server_.Requests().size();
  auto failed = (*conn)->ExecContext(Context::Background(), "D;", {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), login->fatal));
  EXPECT_EQ(failed.error().message(), "session expired, please log in again");
  ASSERT_NE(As<ErrInterfaceError>(failed.error()), nullptr);
  EXPECT_EQ(server_.Requests().size(), sent);  // nothing went out
}

// A login whose tokens the service may refuse before they expire: each
// login hands out a new one.
class RenewableLogin : public AuthClient {
 public:
  Result<TokenInfo> Login(const Context&) override {
    ++logins;
    return TokenInfo{"login-" + std::to_string(logins), "refresh", "Bearer", 4102444800};
  }
  Result<TokenInfo> RefreshToken(const Context&, const std::string&) override {
    return Unexpected(Error("not refreshed here"));
  }
  bool Expire(const Context&, const TokenInfo& refused) override {
    expired.push_back(refused.AccessToken);
    return renewable;
  }
  int logins = 0;
  bool renewable = true;
  std::vector<std::string> expired;
};

// A refused request goes once more after the login is renewed, and only
// when it can be; a second refusal is the error.
TEST_F(ConnectorTest, RefusedTokenIsRenewedAndTheRequestSentOnceMore) {
  struct Case {
    const char* name;
    bool login, renewable;
    std::vector<std::string> revoked;
    bool ok;
    size_t posts;
    int logins;
  };
  const Case cases[] = {
      {"renewed", true, true, {"login-1"}, true, 2, 2},
      {"refused again", true, true, {"login-1", "login-2"}, false, 2, 2},
      {"not renewable", true, false, {"login-1"}, false, 1, 1},
      {"fixed token", false, false, {"fixed"}, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRecord();
    state_->SetRevokedTokens(c.revoked);
    auto login = std::make_shared<RenewableLogin>();
    login->renewable = c.renewable;
    std::vector<ConnectionOption> opts{WithHTTPClient(http_client_), WithServer(ServerUrl())};
    opts.push_back(c.login ? WithAuthClient(login) : WithStaticToken("fixed"));
    auto connector = ConnectorWithOptions(Context::Background(), opts);
    ASSERT_TRUE(connector);
    auto conn = (*connector)->Connect(Context::Background());
    auto done = (*conn)->ExecContext(Context::Background(), "A;", {});
    EXPECT_EQ(done.has_value(), c.ok) << (done ? "" : done.error().message());
    if (!done) {
      EXPECT_EQ(done.error().message(), "unexpected response from server. status code: 401");
    }
    auto posts = server_.RequestsTo("/v2/statements");
    ASSERT_EQ(posts.size(), c.posts);
    // The same statement each time, with the token of the latest login.
    for (size_t i = 0; i < posts.size(); ++i) {
      EXPECT_EQ(posts[i].body, posts[0].body);
      EXPECT_EQ(posts[i].headers.Value("Authorization"),
                "Bearer " + (c.login ? "login-" + std::to_string(i + 1) : std::string("fixed")));
    }
    EXPECT_EQ(login->logins, c.logins);
    EXPECT_EQ(login->expired, c.login ? std::vector<std::string>{"login-1"} : std::vector<std::string>{});
  }
}

TEST_F(ConnectorTest, TokenSourcesAndServerAddresses) {
  auto login = std::make_shared<FakeLogin>();
  // The static token wins and the login is never called.
  auto both =
      ConnectorWithOptions(Context::Background(), {WithHTTPClient(http_client_), WithServer(ServerUrl()),
                                                   WithAuthClient(login), WithStaticToken("static")});
  ASSERT_TRUE(both);
  ASSERT_TRUE((*both)->Connect(Context::Background()).value()->ExecContext(Context::Background(), "A;", {}));
  EXPECT_EQ(login->logins, 0);
  EXPECT_EQ(state_->Submissions().back().bearer, "static");

  EXPECT_TRUE(DefaultServer().starts_with("https://") && DefaultServer().ends_with("/v2")) << DefaultServer();
  auto none = ConnectorWithOptions(Context::Background(), {WithStaticToken("")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no api token provided");
  EXPECT_NE(As<ErrClientError>(none.error()), nullptr);

  auto bad = ConnectorWithOptions(Context::Background(), {WithServer("http://[::1"), WithStaticToken("t")});
  ASSERT_FALSE(bad);
  ASSERT_NE(As<ErrClientError>(bad.error()), nullptr);
  EXPECT_EQ(As<ErrClientError>(bad.error())->message, "invalid server url");

  // Credentials, query and fragment are dropped; the path stays.
  std::string base = server_.BaseUrl();
  const std::pair<std::string, std::string> addresses[] = {
      {"http://u:p@" + base.substr(7) + "/v2?x=1#frag", "/v2/statements"},
      {base + "/v2/", "/v2/statements"},
      {base, "/statements"},
  };
  for (const auto& [address, path] : addresses) {
    SCOPED_TRACE(address);
    server_.ClearRecord();
    auto c = ConnectorWithOptions(Context::Background(),
                                  {WithHTTPClient(http_client_), WithServer(address), WithStaticToken("t")});
    ASSERT_TRUE(c);
    (void)(*c)->Connect(Context::Background()).value()->ExecContext(Context::Background(), "A;", {});
    auto reqs = server_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, path);
  }
}

// A program that links the driver may turn certificate checks off. The
// connector then uses a transport of its own that skips them, for requests
// and streams alike, and leaves the client it was given, and the shared
// transport, as they were.
TEST_F(ConnectorTest, InsecureTLSAcceptsASelfSignedServiceOverTheDefaultTransportOnly) {
  fakeservice::Options tls_options;
  tls_options.tls = true;
  fakeservice::Server secure(tls_options);
  corvane::InstallCorvaneRoutes(secure, state_);
  ASSERT_TRUE(secure.Start().has_value());
  corvane::StreamScript stream;
  stream.frames = {corvane::MetadataFrame({{"id", false, "BIGINT", 0, 0, 0}}), corvane::DataFrame({"1"})};
  state_->SetStream("s", stream);
  auto rs = corvane::MakeResultSet({}, {});
  rs.Metadata.DataplaneRequest =
      corvane::DataplaneRequest{std::nullopt, "print-topic", "", "t", secure.BaseUrl() + "/stream/s"};
  state_->SetStatement("PRINT s;", {corvane::Answer::Rows(rs)});

  const ConnectionOption insecure = [](ConnectionOptions& o) { o.insecureTLS = true; };
  auto connect = [&](std::vector<ConnectionOption> opts) {
    opts.push_back(WithServer(secure.BaseUrl() + "/v2"));
    opts.push_back(WithStaticToken(kToken));
    return ConnectorWithOptions(Context::Background(), opts);
  };
  const Context bg = Context::Background();

  auto verifying = connect({WithHTTPClient(http_client_)});
  ASSERT_TRUE(verifying);
  auto refused = (*verifying)->Connect(bg).value()->ExecContext(bg, "A;", {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("self-signed certificate"));

  const std::pair<const char*, std::vector<ConnectionOption>> accepted[] = {
      {"given client", {WithHTTPClient(http_client_), insecure}},
      {"process default", {insecure}},
  };
  for (const auto& [name, opts] : accepted) {
    SCOPED_TRACE(name);
    secure.ClearRecord();
    auto connector = connect(opts);
    ASSERT_TRUE(connector) << connector.error().message();
    auto conn = (*connector)->Connect(bg).value();
    auto rows = conn->QueryContext(bg, "PRINT s;", {});
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<sql::Value> row(1);
    ASSERT_TRUE((*rows)->Next(row).value());
    EXPECT_EQ(std::get<sql::BigInt>(row[0]).decimal, "1");
    auto upgrades = secure.RequestsTo("/stream/s");
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_TRUE(upgrades[0].tls);
  }
  EXPECT_EQ(http_client_->transport(), nullptr);
  EXPECT_FALSE(http::DefaultTransport()->InsecureSkipVerify());

  // A transport the caller chose is refused, a hook over the shared one too.
  const std::shared_ptr<http::Transport> own[] = {
      std::make_shared<http::HttpTransport>(),
      std::make_shared<http::TransportFunc>(
          [](http::Request& r) { return http::DefaultTransport()->RoundTrip(r); }),
  };
  for (const auto& transport : own) {
    auto mixed = connect({WithHTTPClient(std::make_shared<http::Client>(transport)), insecure});
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().message(), "cannot use insecureTLS with custom httpClient.Transport");
    EXPECT_NE(As<ErrClientError>(mixed.error()), nullptr);
  }
}

TEST_F(ConnectorTest, RegisteredUnderCorvaneAndOpenedFromConnectionStrings) {
  ASSERT_TRUE(Register());
  ASSERT_TRUE(Register());  // once is enough; a second call is harmless
  EXPECT_THAT(sql::Drivers(), ::testing::Contains("corvane"));

  std::string hostport = server_.BaseUrl().substr(7);
  auto db = sql::Open("corvane", "http://user:secret@" + hostport + "/v2?sessionID=&dataplaneHost=h:1");
  ASSERT_TRUE(db) << db.error().message();
  auto conn = db->Conn(Context::Background());
  ASSERT_TRUE(conn);
  auto rows = conn->Query(Context::Background(), "HELLO;");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(std::get<std::string>(rows->Values()[0]), "HELLO;");
  EXPECT_FALSE(rows->Next());
  auto sub = state_->Submissions().back();
  EXPECT_EQ(sub.bearer, "secret");
  EXPECT_EQ(sub.parts[0].content, "{\"parameters\":{\"sessionID\":\"\"},\"statement\":\"HELLO;\"}\n");

  // Reached through the layer's raw access for its session context.
  ASSERT_TRUE(conn->RawAs<Conn>([](Conn& c) -> Status {
    EXPECT_EQ(c.GetContext(), ResultSetContext{});
    return {};
  }));

  for (const char* dsn : {"http://user@h/v2", "http://h/v2", "http://user:@h/v2"}) {
    auto r = GetDriver()->OpenConnector(dsn);
    ASSERT_FALSE(r) << dsn;
    EXPECT_EQ(r.error().message(), "no api token provided");
  }
  auto unparsable = GetDriver()->OpenConnector("http://[::1");
  ASSERT_FALSE(unparsable);
  EXPECT_THAT(unparsable.error().message(), HasSubstr("invalid uri: "));
}

}  // namespace
}  // namespace cvql::driver::testing
