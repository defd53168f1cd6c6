#include "driver/auth.h"

#include <gtest/gtest.h>

namespace cvql::driver {
namespace {

// Records calls and hands out numbered tokens.
class CountingAuth : public AuthClient {
 public:
  Result<TokenInfo> Login(const Context&) override {
    ++logins;
    if (fail_login) return Unexpected(Error("login refused"));
    return TokenInfo{"access" + std::to_string(logins), refresh, "Bearer", expires_at};
  }
  Result<TokenInfo> RefreshToken(const Context&, const std::string& token) override {
    ++refreshes;
    last_refresh_token = token;
    if (fail_refresh) return Unexpected(refresh_error);
    return TokenInfo{"refreshed" + std::to_string(refreshes), refresh, "Bearer", expires_at};
  }
  int logins = 0, refreshes = 0;
  bool fail_login = false, fail_refresh = false;
  Error refresh_error{"refresh refused"};
  std::string refresh = "r";
  uint64_t expires_at = 0;
  std::string last_refresh_token;
};

TEST(TokenManagerTest, LogsInOnceThenRefreshesOnlyWhenExpired) {
  auto auth = std::make_shared<CountingAuth>();
  int64_t now = 1000;
  auth->expires_at = 1000;  // expires at the present second: still valid
  DriverTokenManager tm(auth, {}, Context::Background(), [&] { return now; });
  auto ctx = Context::Background();

  EXPECT_EQ(tm.GetToken(ctx).value(), "access1");
  EXPECT_EQ(tm.GetToken(ctx).value(), "access1");
  EXPECT_EQ(auth->logins, 1);
  EXPECT_EQ(auth->refreshes, 0);

  now = 1001;
  EXPECT_EQ(tm.GetToken(ctx).value(), "refreshed1");
  EXPECT_EQ(auth->last_refresh_token, "r");
  // The refreshed token expires at 1000 too, so every request refreshes.
  EXPECT_EQ(tm.GetToken(ctx).value(), "refreshed2");

  // A failed refresh is handed back unchanged and keeps the old token.
  auth->fail_refresh = true;
  auth->refresh_error = Error("fatal: refresh refused");
  auto failed = tm.GetToken(ctx);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), auth->refresh_error));
  EXPECT_EQ(tm.Current().AccessToken, "refreshed2");
}

TEST(TokenManagerTest, FailedLoginIsRetriedAndTokenWithoutRefreshIsKept) {
  auto auth = std::make_shared<CountingAuth>();
  auth->fail_login = true;
  auth->refresh = "";
  DriverTokenManager tm(auth, {}, Context::Background(), [] { return int64_t{5000}; });
  auto ctx = Context::Background();
  EXPECT_EQ(tm.GetToken(ctx).error().message(), "login refused");
  EXPECT_TRUE(tm.Current().AccessToken.empty());
  auth->fail_login = false;
  EXPECT_EQ(tm.GetToken(ctx).value(), "access2");
  // Expired long ago, but without refresh token it is used as it is.
  EXPECT_EQ(tm.GetToken(ctx).value(), "access2");
  EXPECT_EQ(auth->refreshes, 0);

  auto token = tm.Token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->access_token, "access2");
}

TEST(TokenManagerTest, LongLivedTokensAreNotRefreshedAndExpireAtTheEndOfTime) {
  using std::chrono::system_clock;
  struct Case {
    uint64_t expires_at;
    system_clock::time_point expiry;
  };
  const Case cases[] = {
      {1700000000, system_clock::time_point(std::chrono::seconds(1700000000))},
      {10000000000, system_clock::time_point::max()},  // past 2262, the last second in nanoseconds
      {uint64_t{1} << 63, system_clock::time_point::max()},
      {UINT64_MAX, system_clock::time_point::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_at);
    auto auth = std::make_shared<CountingAuth>();
    auth->expires_at = c.expires_at;
    DriverTokenManager tm(auth, {}, Context::Background(), [] { return int64_t{1600000000}; });
    EXPECT_EQ(tm.GetToken(Context::Background()).value(), "access1");
    EXPECT_EQ(tm.GetToken(Context::Background()).value(), "access1");
    EXPECT_EQ(auth->refreshes, 0);
    auto token = tm.Token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->expiry, c.expiry);
  }
}

TEST(TokenManagerTest, StaticTokenIsNeverRenewed) {
  DriverTokenManager tm(nullptr, TokenInfo{"static", "", "", 0}, Context::Background());
  EXPECT_EQ(tm.GetToken(Context::Background()).value(), "static");
}

}  // namespace
}  // namespace cvql::driver
